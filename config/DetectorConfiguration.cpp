// Reading and writing the per-chip YAML configuration document.
#include "brix/config/DetectorConfiguration.h"

#include "config/document_limits.h"
#include "config/replace_file.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace RiriDetectorConfig {
namespace {

namespace Nodes = DetectorConfigFileNodes;

using brix::config::ConversionBudget;

// Each key lookup in a chip mapping compares the wanted key with every key's text in turn.
void ChargeKeyLookups(ConversionBudget& budget, const YAML::Node& element) {
    constexpr std::size_t kLookups = 4;
    for (const auto& entry : element) {
        budget.ChargeNode(entry.first, kLookups);
    }
}

ChipConfiguration ReadChip(const YAML::Node& element, ConversionBudget& budget) {
    budget.ChargeNode(element);
    if (element.IsMap()) {
        ChargeKeyLookups(budget, element);
    }
    // Const subscripts: a missing "id" or "matrix" fails with the library's invalid-node error
    // naming the key, where the mutable subscript would only report a bad conversion.
    ChipConfiguration chip;
    const YAML::Node id = element[Nodes::ChipId];
    budget.ChargeNode(id);
    chip.id = id.as<std::string>();
    const YAML::Node dacs = element[Nodes::ChipDacs];
    const YAML::Node params = element[Nodes::ChipParameters];
    const YAML::Node matrix = element[Nodes::ChipMatrix];
    budget.ChargeNode(matrix);
    const std::string matrixText = matrix.as<std::string>();

    for (const auto& entry : dacs) {
        budget.ChargeNode(entry.first);
        budget.ChargeNode(entry.second);
        std::string name = entry.first.as<std::string>();
        // Negative values keep their bit pattern, as the chip registers take them.
        const auto value = static_cast<unsigned int>(entry.second.as<int>());
        chip.dacs.emplace(std::move(name), value);  // a repeated name keeps its first value
    }
    for (const auto& entry : params) {
        budget.ChargeNode(entry.first);
        budget.ChargeNode(entry.second);
        std::string name = entry.first.as<std::string>();
        const auto value = entry.second.as<double>();
        chip.params.emplace(std::move(name), value);
    }

    std::istringstream tokens(matrixText);
    std::string token;
    while (tokens >> token) {
        chip.matrix.push_back(static_cast<uint8_t>(std::stoi(token) & 0xFF));
    }
    return chip;
}

// Every byte as a decimal number followed by one blank.
std::string MatrixText(const std::vector<uint8_t>& matrix) {
    std::string text;
    text.reserve(matrix.size() * 4);
    char digits[3];
    for (const uint8_t byte : matrix) {
        const auto end = std::to_chars(digits, digits + sizeof digits, unsigned{byte}).ptr;
        text.append(digits, end);
        text.push_back(' ');
    }
    return text;
}

void EmitChip(YAML::Emitter& out, const ChipConfiguration& chip) {
    out << YAML::BeginMap;
    out << YAML::Key << Nodes::ChipId << YAML::Value << chip.id;
    out << YAML::Key << Nodes::ChipDacs << YAML::Value << YAML::BeginMap;
    for (const auto& [name, value] : chip.dacs) {
        out << YAML::Key << name << YAML::Value << value;
    }
    out << YAML::EndMap;
    out << YAML::Key << Nodes::ChipParameters << YAML::Value << YAML::BeginMap;
    for (const auto& [name, value] : chip.params) {
        out << YAML::Key << name << YAML::Value << value;
    }
    out << YAML::EndMap;
    out << YAML::Key << Nodes::ChipMatrix << YAML::Value << MatrixText(chip.matrix);
    out << YAML::EndMap;
}

// Read here rather than by the YAML library's file loader: that loader leaks its read-ahead
// buffer when the first read fails (a directory, an I/O error), and reads without bound (a
// device such as /dev/zero until memory runs out). The errors stay the same: the library's
// bad-file error when the file cannot be opened, the stream's failure on a bad read.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw YAML::BadFile(path);
    }
    std::string text;
    std::array<char, 65536> chunk;
    // sgetn, unlike istream::read, lets a read error escape as the stream's failure.
    for (std::streamsize got; (got = in.rdbuf()->sgetn(chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(got));
        brix::config::CheckDocumentSize(text.size(), "configuration file \"" + path + "\"");
    }
    return text;
}

// Nodes are counted before any is built: building is what costs time and memory.
YAML::Node LoadBounded(const std::string& text) {
    brix::config::CheckDocumentNodeCount(text);
    return YAML::Load(text);
}

std::string TargetPath(const std::vector<ChipConfiguration>& chips, const std::string& pathPrefix,
                       const std::string& fileName) {
    std::string name = fileName;
    if (name.empty()) {
        if (chips.empty()) {
            throw std::invalid_argument(
                "cannot name the configuration file: no file name given and no chip id to use");
        }
        // The id may come from a document; it must not lead the file out of pathPrefix.
        if (chips.front().id.find('/') != std::string::npos) {
            throw std::invalid_argument("chip id \"" + chips.front().id +
                                        "\" cannot serve as a file name");
        }
        name = chips.front().id + ".yaml";
    }
    std::string path = pathPrefix + name;
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument("configuration file path holds a NUL byte");
    }
    return path;
}

}  // namespace

IDetectorConfiguration::~IDetectorConfiguration() = default;

DetectorConfiguration::DetectorConfiguration() = default;
DetectorConfiguration::~DetectorConfiguration() = default;

std::vector<ChipConfiguration>& DetectorConfiguration::GetConfig() { return chips_; }

void DetectorConfiguration::SetConfig(const std::vector<ChipConfiguration>& chips) {
    chips_ = chips;
}

void DetectorConfiguration::DeserializeFromFile(const std::string& path) {
    YAML::Node root = LoadBounded(ReadWholeFile(path));
    Deserialize(root);
}

void DetectorConfiguration::DeserializeFromData(const std::string& text) {
    brix::config::CheckDocumentSize(text.size(), "configuration text");
    YAML::Node root = LoadBounded(text);
    Deserialize(root);
}

void DetectorConfiguration::Deserialize(YAML::Node& root) {
    chips_.clear();
    ConversionBudget budget;
    const YAML::Node chipNodes = root[Nodes::Chip];
    for (const YAML::Node& element : chipNodes) {
        chips_.push_back(ReadChip(element, budget));
    }
}

void DetectorConfiguration::Serialize(const std::string& pathPrefix, const std::string& fileName) {
    const std::string path = TargetPath(chips_, pathPrefix, fileName);

    YAML::Emitter out;
    out.SetDoublePrecision(8);
    out << YAML::BeginMap << YAML::Key << Nodes::Chip << YAML::Value << YAML::BeginSeq;
    for (const ChipConfiguration& chip : chips_) {
        EmitChip(out, chip);
    }
    out << YAML::EndSeq << YAML::EndMap;
    if (!out.good()) {
        throw std::runtime_error("cannot write configuration file \"" + path +
                                 "\": " + out.GetLastError());
    }
    brix::config::ReplaceFileContents(path, std::string_view(out.c_str(), out.size()));
}

}  // namespace RiriDetectorConfig
