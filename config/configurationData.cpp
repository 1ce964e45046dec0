// Case-insensitive lookups over a parsed detector configuration.
#include "brix/config/configurationData.h"

#include "brix/config/DetectorConfigFactory.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace KoraYamlParser {
namespace {

using RiriDetectorConfig::ChipConfiguration;
using RiriDetectorConfig::IDetectorConfiguration;

// Answers lookups over a parsed configuration by scanning its chips, then one chip's DACs or
// parameters, for a name that matches when letter case is ignored. Parse creates a configuration,
// lets a reader fill it and hands it to a ConfigurationData, which owns it from then on. Each
// getter goes through Held, which refuses an empty object, then finds the chip and, except for the
// matrix, the named entry; the first step that finds nothing throws NodeMissingException. Numbers
// come back as copies, the matrix as a reference into the held configuration.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    // With both end iterators given, texts of different length compare unequal, so "THL" does not
    // match "THLFine" and neither text is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // std::tolower is undefined for negative values other than EOF, and a byte above 0x7F is
        // negative where char is signed, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// The result refers into the list inside config, so it holds only while that list is neither
// changed nor destroyed.
const ChipConfiguration& FindChipConfigOrThrow(IDetectorConfiguration& config,
                                               const std::string& chipId) {
    for (const ChipConfiguration& chip : config.GetConfig()) {
        if (EqualIgnoringCase(chip.id, chipId)) {
            return chip;
        }
    }
    // The "s" after the id is part of the established message text.
    throw NodeMissingException("Chip configuration for id " + Quoted(chipId + "s") + " not found");
}

// Walks the map in its byte-wise key order, so of names differing only in case the
// byte-wise smallest wins.
template <typename Value>
const Value* FindIgnoringCase(const std::map<std::string, Value>& values, const std::string& name) {
    // The map's own find is case-sensitive and would miss "Ikrum" when asked for "ikrum", hence
    // the full walk. With both "DISC" and "Disc" stored, "DISC" is met first because 'I' (0x49)
    // sorts before 'i' (0x69).
    for (const auto& [key, value] : values) {
        if (EqualIgnoringCase(key, name)) {
            return &value;
        }
    }
    // Null instead of an exception lets each caller word its own message and name the chip.
    return nullptr;
}

unsigned int FindChipDacOrThrow(IDetectorConfiguration& config, const std::string& chipId,
                                const std::string& dacName) {
    // A missing chip throws here, so the message below is only reached for a chip that exists but
    // lacks the DAC.
    const ChipConfiguration& chip = FindChipConfigOrThrow(config, chipId);
    // The test is on the pointer, not the value: a DAC stored as 0 counts as found and is
    // returned.
    if (const unsigned int* value = FindIgnoringCase(chip.dacs, dacName)) {
        return *value;
    }
    throw NodeMissingException("DAC " + Quoted(dacName) + " for chip id " + Quoted(chipId) +
                               " is missing");
}

// Same steps as FindChipDacOrThrow, but over params, so a name listed only among the DACs is
// reported missing.
double FindChipParamOrThrow(IDetectorConfiguration& config, const std::string& chipId,
                            const std::string& paramName) {
    const ChipConfiguration& chip = FindChipConfigOrThrow(config, chipId);
    if (const double* value = FindIgnoringCase(chip.params, paramName)) {
        return *value;
    }
    throw NodeMissingException("Parameter " + Quoted(paramName) + " for chip id " + Quoted(chipId) +
                               " is missing");
}

// Any std::exception of the reader becomes a ParseException with the same text; the
// configuration is released on every path by its owner.
template <typename Read>
ConfigurationData Parse(Read read) {
    std::unique_ptr<IDetectorConfiguration> config =
        RiriDetectorConfig::DetectorConfigFactory::Create();
    // A reader may fail after storing some chips. The throw below leaves before the
    // ConfigurationData is built, so callers never see such a partial list.
    try {
        read(*config);
    } catch (const std::exception& error) {
        throw ParseException(error.what());
    }
    return ConfigurationData(std::move(config));
}

}  // namespace

ParseException::~ParseException() = default;
NodeMissingException::~NodeMissingException() = default;

// A null config is accepted here and only reported by Held at the first getter call.
ConfigurationData::ConfigurationData(
    std::unique_ptr<RiriDetectorConfig::IDetectorConfiguration> config)
    : config_(std::move(config)) {}

// Leaves other without a configuration, so its getters throw from then on.
ConfigurationData::ConfigurationData(ConfigurationData&& other) noexcept
    : config_(std::move(other.config_)) {}

// Only the pointers are exchanged. A matrix reference taken from this object earlier stays valid,
// but from now on depends on the lifetime of other.
ConfigurationData& ConfigurationData::operator=(ConfigurationData&& other) noexcept {
    std::swap(config_, other.config_);
    return *this;
}

ConfigurationData::~ConfigurationData() = default;

ConfigurationData ConfigurationData::ParseFromFile(const std::string& path) {
    // Capturing by reference is enough because Parse runs the lambda before it returns.
    return Parse([&](IDetectorConfiguration& config) { config.DeserializeFromFile(path); });
}

ConfigurationData ConfigurationData::ParseFromData(const std::string& text) {
    return Parse([&](IDetectorConfiguration& config) { config.DeserializeFromData(text); });
}

// Hands out a mutable reference from a const method because GetConfig is not const. The getters
// must only read through it, since they may run on several threads at once.
IDetectorConfiguration& ConfigurationData::Held() const {
    if (!config_) {
        throw NodeMissingException("Configuration data holds no configuration");
    }
    return *config_;
}

const std::vector<uint8_t>& ConfigurationData::getPixelConfig(const std::string& chipId) const {
    return FindChipConfigOrThrow(Held(), chipId).matrix;
}

// DACs are read as int and kept as unsigned, so a document value of -1 comes back as 4294967295
// where int has 32 bits.
unsigned int ConfigurationData::getIkrum(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "Ikrum");
}

unsigned int ConfigurationData::getDisc(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "Disc");
}

unsigned int ConfigurationData::getPreamp(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "Preamp");
}

unsigned int ConfigurationData::getBuffAnalogA(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "BuffAnalogA");
}

unsigned int ConfigurationData::getBuffAnalogB(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "BuffAnalogB");
}

unsigned int ConfigurationData::getHist(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "Hist");
}

unsigned int ConfigurationData::getTHLFine(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "THLFine");
}

unsigned int ConfigurationData::getTHLCoarse(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "THLCoarse");
}

unsigned int ConfigurationData::getVcas(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "Vcas");
}

unsigned int ConfigurationData::getFBK(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "FBK");
}

unsigned int ConfigurationData::getGND(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "GND");
}

unsigned int ConfigurationData::getTHS(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "THS");
}

unsigned int ConfigurationData::getBiasLVDS(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "BiasLVDS");
}

unsigned int ConfigurationData::getRefLVDS(const std::string& chipId) const {
    return FindChipDacOrThrow(Held(), chipId, "RefLVDS");
}

double ConfigurationData::getA(const std::string& chipId) const {
    return FindChipParamOrThrow(Held(), chipId, "A");
}

double ConfigurationData::getB(const std::string& chipId) const {
    return FindChipParamOrThrow(Held(), chipId, "B");
}

double ConfigurationData::getW(const std::string& chipId) const {
    return FindChipParamOrThrow(Held(), chipId, "W");
}

double ConfigurationData::getT(const std::string& chipId) const {
    return FindChipParamOrThrow(Held(), chipId, "T");
}

// Looked up among the parameters as a double, unlike THLFine and THLCoarse, which are DACs.
double ConfigurationData::getMinTHL(const std::string& chipId) const {
    return FindChipParamOrThrow(Held(), chipId, "MinTHL");
}

}  // namespace KoraYamlParser
