// Prints a detector-configuration file; the configuration API throws, the command does not.
#include "host/cli/config_command.h"

#include "brix/config/DetectorConfigFactory.h"

#include <exception>
#include <map>
#include <memory>
#include <ostream>

namespace hostcli {
namespace {

template <typename Value>
void printValues(std::ostream& out, const char* label, const std::map<std::string, Value>& values) {
    out << "  " << label << ':';
    if (values.empty()) {
        out << " none";
    }
    for (const auto& [name, value] : values) {
        out << ' ' << name << '=' << value;
    }
    out << '\n';
}

}  // namespace

int printDetectorConfiguration(const std::string& path, std::ostream& out, std::ostream& err) {
    std::unique_ptr<RiriDetectorConfig::IDetectorConfiguration> config;
    try {
        config = RiriDetectorConfig::DetectorConfigFactory::Create();
        config->DeserializeFromFile(path);
    } catch (const std::exception& error) {
        err << "qnhost: cannot read configuration \"" << path << "\": " << error.what() << '\n';
        return 1;
    }

    const auto& chips = config->GetConfig();
    // The reader takes any YAML document, and one without chips for an empty configuration.
    if (chips.empty()) {
        err << "qnhost: \"" << path
            << "\" holds no detector configuration: a configuration is a YAML mapping whose "
               "\"chip\" key lists one or more chips\n";
        return 1;
    }
    out << path << ": " << chips.size() << (chips.size() == 1 ? " chip" : " chips") << '\n';
    const auto savedPrecision = out.precision(8);  // the precision the file is written with
    for (const auto& chip : chips) {
        out << "chip " << chip.id << '\n';
        printValues(out, "DACs", chip.dacs);
        printValues(out, "parameters", chip.params);
        out << "  matrix: " << chip.matrix.size() << " bytes\n";
    }
    out.precision(savedPrecision);
    return 0;
}

}  // namespace hostcli
