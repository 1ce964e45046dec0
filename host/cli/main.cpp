// qnhost: a small reference host that drives the hardware plug-in from the command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/config_command.h"
#include "cli/list_command.h"
#include "cli/measure_command.h"
#include "cli/plugin.h"
#include "kit/quorin.h"

int main(int argc, char** argv) {
    CLI::App app{"qnhost: reference host for the Timepix hardware plug-in"};
    app.require_subcommand(1);
    std::string pluginPath = hostcli::defaultPluginPath();
    std::string logDirectory = ".";
    bool verbose = false;
    app.add_option("--plugin", pluginPath, "hardware plug-in to load")->capture_default_str();
    app.add_option("--log-dir", logDirectory, "folder for the devices' SDK log files")
        ->capture_default_str();
    app.add_flag("-v,--verbose", verbose, "print the host log");

    auto* list = app.add_subcommand("list", "list every device the plug-in finds");
    auto* config = app.add_subcommand("config", "print a detector-configuration file per chip");
    std::string configPath;
    config->add_option("file", configPath, "configuration file (YAML)")->required();
    auto* measure = app.add_subcommand(
        "measure", "one data-driven measurement on the first Timepix3 device");
    hostcli::MeasureOptions measureOptions;
    measure->add_option("-t,--time", measureOptions.seconds, "shutter time in seconds")
        ->capture_default_str()
        ->check(CLI::Range(1e-6, 3600.0));
    measure->add_option("--preview", measureOptions.previewPath, "write the hit map as a PNG");
    measure->add_option("--buffer-mib", measureOptions.bufferMiB,
                        "data-driven ring size in MiB (device default 600)");
    measure->add_option("--block-mib", measureOptions.blockMiB,
                        "data-driven read block size in MiB (device default 50)");

    CLI11_PARSE(app, argc, argv);

    if (*config) return hostcli::printDetectorConfiguration(configPath, std::cout, std::cerr);

    try {
        hostkit::Quorin host(logDirectory);
        if (verbose) host.setEcho(stderr);
        hostcli::Plugin plugin(pluginPath);
        if (*list) return hostcli::listDevices(plugin.library(), host, std::cout);
        if (*measure) return hostcli::measure(plugin.library(), host, measureOptions, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "qnhost: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
