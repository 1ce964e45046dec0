// Read-only, case-insensitive lookups of DACs, parameters and pixel configuration per chip.
//
// Errors: this API reports every failure as one of its two exceptions (both derive from
// std::runtime_error): ParseException when a document cannot be read, NodeMissingException
// when a chip, DAC or parameter is not there. Nothing returns a status.
#pragma once

#include "brix/config/IDetectorConfiguration.h"
#include "brix/config/export.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KoraYamlParser {

/// The document could not be read; what() is the underlying error's text, unchanged.
class BRIX_CONFIG_API ParseException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~ParseException() override;
};

/// A requested chip, DAC or parameter is not in the configuration.
class BRIX_CONFIG_API NodeMissingException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~NodeMissingException() override;
};

/// A parsed configuration that never changes; getters may run on several threads at once.
/// Chip ids, DAC names and parameter names match regardless of letter case; the first match
/// in document order (chips) or byte-wise name order (DACs, parameters) wins.
class BRIX_CONFIG_API ConfigurationData {
public:
    explicit ConfigurationData(std::unique_ptr<RiriDetectorConfig::IDetectorConfiguration> config);
    ConfigurationData(ConfigurationData&& other) noexcept;
    /// Exchanges the configurations: other ends up holding this object's former one.
    ConfigurationData& operator=(ConfigurationData&& other) noexcept;
    ConfigurationData(const ConfigurationData&) = delete;
    ConfigurationData& operator=(const ConfigurationData&) = delete;
    ~ConfigurationData();

    /// @throws ParseException with the underlying error's text
    static ConfigurationData ParseFromFile(const std::string& path);
    /// @throws ParseException with the underlying error's text
    static ConfigurationData ParseFromData(const std::string& text);

    // Every getter throws NodeMissingException when the chip (or the DAC, or the parameter)
    // is missing, and also when this object holds no configuration (it was moved from).

    /// The chip's matrix, valid as long as this object holds its configuration.
    const std::vector<uint8_t>& getPixelConfig(const std::string& chipId) const;

    // DACs, in the Timepix DAC order.
    unsigned int getIkrum(const std::string& chipId) const;
    unsigned int getDisc(const std::string& chipId) const;
    unsigned int getPreamp(const std::string& chipId) const;
    unsigned int getBuffAnalogA(const std::string& chipId) const;
    unsigned int getBuffAnalogB(const std::string& chipId) const;
    unsigned int getHist(const std::string& chipId) const;
    unsigned int getTHLFine(const std::string& chipId) const;
    unsigned int getTHLCoarse(const std::string& chipId) const;
    unsigned int getVcas(const std::string& chipId) const;
    unsigned int getFBK(const std::string& chipId) const;
    unsigned int getGND(const std::string& chipId) const;
    unsigned int getTHS(const std::string& chipId) const;
    unsigned int getBiasLVDS(const std::string& chipId) const;
    unsigned int getRefLVDS(const std::string& chipId) const;

    // Parameters.
    double getA(const std::string& chipId) const;
    double getB(const std::string& chipId) const;
    double getW(const std::string& chipId) const;
    double getT(const std::string& chipId) const;
    double getMinTHL(const std::string& chipId) const;

private:
    RiriDetectorConfig::IDetectorConfiguration& Held() const;

    std::unique_ptr<RiriDetectorConfig::IDetectorConfiguration> config_;
};

}  // namespace KoraYamlParser
