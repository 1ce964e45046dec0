// Creation of configuration objects behind the lookup API.
#include "brix/config/DetectorConfigFactory.h"

#include "brix/config/DetectorConfiguration.h"

namespace RiriDetectorConfig {

std::unique_ptr<IDetectorConfiguration> DetectorConfigFactory::Create() {
    return std::make_unique<DetectorConfiguration>();
}

}  // namespace RiriDetectorConfig
