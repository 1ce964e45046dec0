// qnhost: a small reference host that drives the hardware plug-in from the command line.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli/closest_names.h"
#include "host/cli/cluster_command.h"
#include "host/cli/config_command.h"
#include "host/cli/frames_command.h"
#include "host/cli/list_command.h"
#include "host/cli/live_options.h"
#include "host/cli/log_folder.h"
#include "host/cli/params_command.h"
#include "host/cli/plugin.h"
#include "host/cli/stream_command.h"
#include "host/cli/version_command.h"
#include "host/kit/quorin.h"

namespace {

// CLI11's range check lets NaN through; a time must be a real number of seconds.
CLI::Validator seconds(double most) {
    // CLI11 reads an empty string from a validator as acceptance and other text as the error to
    // show; regularFile(), mebibytes() and the name checks in main() follow the same convention.
    // The bound most is captured by value, because the check runs during app.parse(), long after
    // this function has returned.
    return CLI::Validator(
        [most](std::string& text) -> std::string {
            // Text that holds no number converts to 0 and fails the lower bound; "1e999" converts
            // to infinity and fails isfinite, as "nan" does.
            const double value = std::strtod(text.c_str(), nullptr);
            if (std::isfinite(value) && value > 0.0 && value <= most) return {};
            // %g prints at most six significant digits, so 32 bytes are ample; the limit 3600.0
            // comes out as "3600".
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", most);
            return std::string("must be a number of seconds above 0 and at most ") + limit;
        },
        "SECONDS");
}

// A FIFO, device or folder would leave the simulated readout waiting or failing mid-run.
CLI::Validator regularFile() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            // With an error_code the filesystem calls report a failure as false instead of
            // throwing out of the parse. The second question only picks the message: a missing
            // path, or one of another kind such as a folder.
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) return {};
            if (!std::filesystem::exists(path, error)) return "File does not exist: " + path;
            return path + " is not a regular file";
        },
        "FILE");
}

// Sizes in MiB: a zero would leave the device's ring without room; how much memory there is
// for one is the device's to say.
CLI::Validator mebibytes() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            // strtoul sets errno on overflow but does not clear it on success, so a value left by
            // an earlier call would refuse a good number.
            errno = 0;
            const unsigned long value = std::strtoul(text.c_str(), &end, 10);
            // Each condition stops a different input: "64k" leaves text at end, "-1" would be
            // wrapped to a huge unsigned value, and a number too large for unsigned long sets
            // errno. Empty text parses as 0 and falls below 1, while 4294967296 is one above
            // UINT32_MAX.
            if (*end == '\0' && text[0] != '-' && errno == 0 && value >= 1 && value <= UINT32_MAX)
                return {};
            return "must be a whole number of MiB from 1 to " + std::to_string(UINT32_MAX);
        },
        "MIB");
}

// Adds the options that measure and stream have in common. CLI11 keeps references to the fields
// and writes them during app.parse(), so options must live at least until then; main() holds a
// separate StreamOptions for each of the two subcommands.
void addDeviceOptions(CLI::App& command, hostcli::StreamOptions& options) {
    command.add_option("-t,--time", options.seconds, "shutter time")
        ->capture_default_str()
        ->check(seconds(3600.0));
    command.add_option("-d,--device", options.device, "device index from `qnhost list`");
    // The returned option is kept so that --preview-every can name it below: rewriting a preview
    // without a path to write to is refused at parse time.
    auto* preview = command.add_option("--preview", options.preview.path,
                                       "write the hit map as a PNG at the end");
    // A callback rather than a bound flag, since giving the option has to turn sums off. The count
    // CLI11 passes is ignored, so repeating the flag changes nothing.
    command.add_flag(
        "--preview-last", [&](std::int64_t) { options.preview.sums = false; },
        "preview the fading last hits instead of all hits since the start");
    command.add_flag("--preview-tot", options.preview.tot, "colour the preview by ToT, not counts");
    command.add_flag("--log-scale", options.preview.logScale, "logarithmic colour scale");
    command
        .add_option("--preview-every", options.preview.everySeconds,
                    "also rewrite the preview every SECONDS while the measurement runs")
        ->check(seconds(3600.0))
        ->needs(preview);
    command
        .add_option("--buffer-mib", options.bufferMiB,
                    "data-driven ring size in MiB (device default 600)")
        ->check(mebibytes());
    command
        .add_option("--block-mib", options.blockMiB,
                    "data-driven read block size in MiB: DataReady comes as each fills "
                    "(the device's default is 50)")
        ->capture_default_str()
        ->check(mebibytes());
    hostcli::addLiveOptions(command, options.live);
}

// How hits are grouped into clusters and where the clusters go; shared by stream and cluster.
void addClusterSettings(CLI::App& command, hostcli::ClusterOptions& options) {
    // The two callbacks below capture this reference and run during the parse, after this function
    // has returned; it stays valid because the ClusterOptions belongs to main().
    brix::cluster::ClusterSettings& settings = options.settings;
    command.add_option("--centroid-image", options.centroidImage,
                       "also write a PNG of the clusters' centroids, four times finer than the "
                       "pixels (1024 x 1024)");
    command
        .add_option("--cluster-radius", settings.radius,
                    "hits are neighbours up to this many pixels apart in x and in y")
        ->capture_default_str()
        ->check(CLI::Range(0u, 255u));
    // The user types nanoseconds but the setting is kept in the clusterer's own time units, hence
    // a callback that converts. It does not run when the option is absent, so the default of
    // ClusterSettings stands; with no variable bound for CLI11 to print, the help text has to
    // state that default itself.
    command
        .add_option_function<double>(
            "--cluster-window-ns",
            [&settings](double ns) { settings.window = brix::cluster::timeUnitsWithin(ns); },
            "... and up to this many ns apart in time (default 200)")
        ->check(CLI::Range(0.0, 1e9));
    command
        .add_option_function<double>(
            "--cluster-disorder-ms",
            [&settings](double ms) {
                // Milliseconds to nanoseconds before the conversion: 1 ms becomes 1,000,000 ns,
                // and the upper limit of 1e4 ms stands for ten seconds.
                settings.maxDisorder = brix::cluster::timeUnitsWithin(ms * 1e6);
            },
            "hits up to this many ms out of time order are clustered exactly; later ones are "
            "counted as late (default 1)")
        ->check(CLI::Range(0.0, 1e4));
    // The default shown is what defaultClusterThreads() gives for this machine: 1 on three cores,
    // 2 on four, 4 on eight. ClusterRun builds the single-pass Clusterer for 1 and a
    // ParallelClusterer for larger values.
    command
        .add_option("--cluster-threads", options.threads,
                    "threads that cluster: 1 clusters in one pass; more cluster ranges of the "
                    "stream's time side by side, beside the thread that feeds them")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
}

// What the plug-in told the user and logged: shown after the command, or live with -v.
void printHostMessages(hostkit::Quorin& host, bool logShownLive) {
    for (const auto& message : host.messages().messages()) {
        std::cerr << "qnhost: " << message.caption << ": " << message.text << "\n";
    }
    // With -v these lines have already gone to stderr through the host's echo, and printing them
    // again would double the log.
    if (logShownLive) return;
    for (const auto& line : host.logLines()) std::cerr << "plug-in: " << line.text << "\n";
}

// Every name a user may type: the subcommands, and each option's long form.
std::vector<std::string> knownNames(CLI::App& app, bool subcommands) {
    std::vector<std::string> names;
    // The root app is in the list too, so that options of qnhost itself, such as --plugin, are
    // known beside those of the subcommands.
    std::vector<CLI::App*> apps{&app};
    // The filter that accepts everything matters: called without one, get_subcommands() returns
    // just the subcommands found on the command line, which after a failed parse may be none.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (subcommands) names.push_back(command->get_name());
        apps.push_back(command);
    }
    if (subcommands) return names;
    for (CLI::App* command : apps) {
        for (const CLI::Option* option : command->get_options()) {
            // CLI11 stores long names without their dashes; they are put back so that the names
            // compare directly with the words as typed. An option shared by several subcommands,
            // such as --device, appears once for each of them.
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        }
    }
    return names;
}

// After a refused command line: the name each unknown word most likely stands for.
void suggestNames(CLI::App& app, int argc, char** argv, std::ostream& err) {
    // The options of all subcommands are pooled, so an option that exists but was given to the
    // wrong subcommand counts as known and gets no suggestion; CLI11's own message has to explain
    // that case.
    const auto subcommands = knownNames(app, true);
    const auto options = knownNames(app, false);
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        const bool option = word.starts_with("--");
        // Cuts off an attached value: "--tme=5" is looked up as "--tme". Without an equals sign
        // find() returns npos and the whole word stays.
        if (option) word = word.substr(0, word.find('='));
        const auto& known = option ? options : subcommands;
        if (std::find(known.begin(), known.end(), word) != known.end()) continue;
        const auto closest = hostcli::closestNames(word, known, 1);
        // A word with nothing close to it is passed over in silence, as app.exit() has already
        // printed why the line was refused.
        if (!closest.empty())
            err << "qnhost: unknown " << (option ? "option " : "subcommand ") << word
                << "; did you mean " << closest.front() << "?\n";
    }
}

}  // namespace

// Binds the options to local variables, lets app.parse() fill them and then runs the chosen
// subcommand. config and cluster work on files alone and return before the plug-in is loaded; the
// others share one host and one plug-in.
int main(int argc, char** argv) {
    CLI::App app{
        "qnhost: reference host for the Timepix hardware plug-in.\n"
        "Exit codes: 0 success, 1 the command failed, lost data or fell more than 1 s behind the\n"
        "shutter, 2 bad arguments.",
        "qnhost"};
    // Zero subcommands must be allowed for `qnhost --version` to parse; the check after the parse
    // refuses an empty command line without that flag. The upper limit of one means that at most
    // one of the command branches at the end runs.
    app.require_subcommand(0, 1);
    // The options of qnhost itself are taken before or after the subcommand.
    app.fallthrough();
    bool showVersion = false;
    app.add_flag("--version", showVersion, "print the versions of qnhost, the plug-in and the SDK");
    std::string pluginPath = hostcli::defaultPluginPath();
    std::string logFolder = hostcli::defaultLogFolder();
    bool verbose = false;
    app.add_option("--plugin", pluginPath, "hardware plug-in to load (or BRIX_HWLIB)")
        ->capture_default_str();
    app.add_option("--log-dir", logFolder, "folder for the devices' SDK logs")
        ->capture_default_str();
    app.add_flag("-v,--verbose", verbose, "print the plug-in's log as it comes");

    auto* list = app.add_subcommand("list", "list every device the plug-in finds");
    auto* config = app.add_subcommand("config", "print a detector-configuration file per chip");
    std::string configPath;
    config->add_option("file", configPath, "configuration file (YAML)")->required();

    hostcli::StreamOptions measureOptions;
    auto* measure = app.add_subcommand(
        "measure", "a data-driven measurement on a Timepix3 device: hits, rate and preview");
    addDeviceOptions(*measure, measureOptions);

    hostcli::StreamOptions streamOptions;
    auto* stream = app.add_subcommand(
        "stream", "a data-driven measurement saved to files block by block as it arrives");
    addDeviceOptions(*stream, streamOptions);
    stream
        ->add_option("-o,--out", streamOptions.file,
                     "save to FILE, by its ending: raw packets (.t3r), hits as text (.t3pa) or "
                     "as binary records (.t3p); one file per run: replay a raw file for the others")
        ->check([](const std::string& name) -> std::string {
            for (const char* end : {"t3r", "t3pa", "t3p"}) {
                if (name.ends_with(end)) return {};
            }
            return "the name must end in t3r, t3pa or t3p";
        });
    // A recording brings its own duration, so --replay and --time are refused together. The
    // exclusion looks at what was typed, so the default shutter time does not trigger it.
    stream
        ->add_option("--replay", streamOptions.replayFile,
                     "stream a recorded .t3r file through the simulated readout, for as long "
                     "as the recording lasts")
        ->check(regularFile())
        ->excludes(stream->get_option("--time"));

    // The name check keeps clusters from being written under an ending that marks a hit file
    // elsewhere in qnhost, where --out and the cluster subcommand go by those endings.
    stream
        ->add_option("--clusters", streamOptions.clusters.file,
                     "cluster the hits as they arrive and write the clusters to FILE: binary "
                     "records, or text when the name ends in .csv")
        ->check([](const std::string& name) -> std::string {
            return name.ends_with(".t3r") || name.ends_with(".t3p") || name.ends_with(".t3pa")
                       ? "a cluster file's name must not end like a hit file's"
                       : "";
        });
    addClusterSettings(*stream, streamOptions.clusters);
    // Has to follow both the --clusters option and addClusterSettings(), because CLI11 throws when
    // a name is looked up before it is added. An option newly added to addClusterSettings() needs
    // an entry here as well, or stream would accept it without a cluster file.
    for (const char* clusterOption : {"--centroid-image", "--cluster-radius", "--cluster-window-ns",
                                      "--cluster-disorder-ms", "--cluster-threads"})
        stream->get_option(clusterOption)->needs("--clusters");

    std::string clusterInput;
    hostcli::ClusterOptions clusterOptions;
    auto* cluster = app.add_subcommand(
        "cluster", "cluster the hits of a recorded .t3r, .t3p or .t3pa file as a live stream is");
    cluster->add_option("file", clusterInput, "the recording")->required()->check(regularFile());
    cluster
        ->add_option("-o,--out", clusterOptions.file,
                     "the cluster file: binary records, or text when the name ends in .csv")
        ->required();
    // Added here and not in addClusterSettings(), because stream already has a --log-scale from
    // addDeviceOptions() and CLI11 throws when a name is added twice to one command.
    cluster->add_flag("--log-scale", clusterOptions.logScale,
                      "logarithmic colour scale of the centroid image");
    addClusterSettings(*cluster, clusterOptions);

    hostcli::FramesOptions framesOptions;
    auto* frames = app.add_subcommand(
        "frames", "a frame series on a Timepix3 or Timepix device, saved as PNG and text");
    frames->add_option("-n,--count", framesOptions.count, "number of frames")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000u));
    frames->add_option("-t,--time", framesOptions.seconds, "shutter time per frame")
        ->capture_default_str()
        ->check(seconds(3600.0));
    frames->add_option("-d,--device", framesOptions.device, "device index from `qnhost list`");
    frames->add_option("-o,--out", framesOptions.outputDirectory, "folder for the frame files")
        ->required();
    frames->add_flag("--tot", framesOptions.tot, "Timepix3: ToA and ToT frames, images of ToT");
    frames->add_flag("--log-scale", framesOptions.logScale, "logarithmic colour scale");

    hostcli::ParamsOptions paramsOptions;
    auto* params = app.add_subcommand(
        "params",
        "a device's parameters, DACs and bias: list them, or set them and read them back");
    params->add_option("-d,--device", paramsOptions.device, "device index from `qnhost list`");
    params->add_option("-s,--set", paramsOptions.assignments, "set a parameter (repeatable)")
        ->type_name("NAME=VALUE");
    params
        ->add_option_function<std::vector<std::string>>(
            "--bias",
            [&](const std::vector<std::string>& volts) {
                // Given without a value, the option leaves an empty string, which stands for
                // reading only; `--bias 90` leaves "90", to be set first.
                paramsOptions.bias = volts.empty() ? std::string() : volts.front();
            },
            "read the bias voltage and current, or set VOLTS first")
        ->expected(0, 1)
        ->type_name("[VOLTS]");
    params
        ->add_option("--dac", paramsOptions.dacs,
                     "Timepix3: sense DAC INDEX (the readout's DAC order), or set it first")
        ->type_name("INDEX[=VALUE]");
    params
        ->add_option(
            "--dacs", paramsOptions.allDacs,
            "Timepix: set every DAC at once: Ikrum, Disc, Preamp, BuffAnalogA, "
            "BuffAnalogB, Hist, THLFine, THLCoarse, Vcas, FBK, GND, THS, BiasLVDS, RefLVDS")
        ->type_name("V,V,...");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit() prints the help or the error and returns CLI11's own code. Errors are mapped
        // to 2, the code the help promises for bad arguments, and the suggestions come after the
        // message they add to.
        if (app.exit(e) == 0) return 0;  // --help is a success
        suggestNames(app, argc, argv, std::cerr);
        return 2;
    }
    if (!showVersion && app.get_subcommands().empty()) {
        std::cerr << "qnhost: a subcommand is required\nRun with --help for more information.\n";
        return 2;
    }

    if (*config) return hostcli::printDetectorConfiguration(configPath, std::cout, std::cerr);
    if (*cluster) return hostcli::clusterFile(clusterInput, clusterOptions, std::cout, std::cerr);

    try {
        // Inside the try block because it throws when the folder cannot be made; a folder that
        // already exists is no error.
        std::filesystem::create_directories(logFolder);
        // Declared before the plug-in so that it is destroyed after it: the commands hand this
        // host to the plug-in's library.
        hostkit::Quorin host(logFolder);
        // Set before the plug-in is loaded, so that log lines from the loading are echoed too;
        // stderr keeps them apart from the results on stdout.
        if (verbose) host.setEcho(stderr);
        hostcli::Plugin plugin(pluginPath);
        int code = 0;
        // Not an either-or with the branches below: `qnhost --version list` prints the versions
        // and then the devices, and the exit code is that of the subcommand.
        if (showVersion)
            code = hostcli::printVersions(pluginPath, plugin.library(), host, std::cout);
        if (*list) code = hostcli::listDevices(plugin.library(), host, std::cout);
        // measure runs the same function as stream; it differs in its options, which offer no
        // output file, replay or clustering.
        if (*measure)
            code = hostcli::stream(plugin.library(), host, measureOptions, std::cout, std::cerr);
        if (*stream) {
            // Progress is shown when stdout is a terminal, so that output sent to a file or a pipe
            // is not filled with it.
            streamOptions.progress = isatty(STDOUT_FILENO) != 0;
            code = hostcli::stream(plugin.library(), host, streamOptions, std::cout, std::cerr);
        }
        if (*frames)
            code = hostcli::frames(plugin.library(), host, framesOptions, std::cout, std::cerr);
        if (*params)
            code = hostcli::params(plugin.library(), host, paramsOptions, std::cout, std::cerr);
        printHostMessages(host, verbose);
        return code;
    } catch (const std::exception& e) {
        // Failures thrown while making the folder, loading the plug-in or running a command end
        // here as one line and exit code 1.
        std::cerr << "qnhost: " << e.what() << "\n";
        return 1;
    }
}
