// The YAML-backed detector configuration.
//
// Errors: every operation reports failure by throwing an exception; see IDetectorConfiguration.h.
#pragma once

#include "brix/config/IDetectorConfiguration.h"
#include "brix/config/export.h"

#include <string>
#include <vector>

namespace YAML {
class Node;
}

namespace RiriDetectorConfig {

class BRIX_CONFIG_API DetectorConfiguration : public IDetectorConfiguration {
public:
    DetectorConfiguration();
    ~DetectorConfiguration() override;

    std::vector<ChipConfiguration>& GetConfig() override;
    void SetConfig(const std::vector<ChipConfiguration>& chips) override;
    void DeserializeFromFile(const std::string& path) override;
    void DeserializeFromData(const std::string& text) override;
    void Serialize(const std::string& pathPrefix, const std::string& fileName) override;

    /// Replaces the list by the chips under root["chip"]. On the first DAC or parameter name
    /// given twice in one chip the first value stays; DAC values are read as int and stored as
    /// their unsigned bit pattern; matrix tokens keep their low 8 bits. The conversion work is
    /// bounded as for DeserializeFromFile.
    /// @throws std::exception as DeserializeFromFile.
    void Deserialize(YAML::Node& root);

private:
    std::vector<ChipConfiguration> chips_;
};

}  // namespace RiriDetectorConfig
