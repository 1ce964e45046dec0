// Creates detector-configuration objects.
#pragma once

#include "brix/config/IDetectorConfiguration.h"
#include "brix/config/export.h"

#include <memory>

namespace RiriDetectorConfig {

class BRIX_CONFIG_API DetectorConfigFactory {
public:
    /// A new, empty DetectorConfiguration. @throws std::bad_alloc
    static std::unique_ptr<IDetectorConfiguration> Create();
};

}  // namespace RiriDetectorConfig
