// A data source as the control interface describes it, checked and turned into the model's set-up.
#pragma once

#include "brix_sim.h"

#include "sim/core/profile.h"

namespace brix::sim {

// 0 and wanted filled in; BRIX_SIM_E_RANGE for an unknown kind or a negative rate,
// BRIX_SIM_E_NULL for a replay without a file.
inline int sourceSetupOf(const BrixSimSource& source, SourceSetup& wanted) {
    if (source.kind < BRIX_SIM_SOURCE_UNIFORM || source.kind > BRIX_SIM_SOURCE_POOL ||
        !(source.hit_rate >= 0.0))
        return BRIX_SIM_E_RANGE;
    if (source.kind == BRIX_SIM_SOURCE_REPLAY && !source.replay_path) return BRIX_SIM_E_NULL;
    wanted.kind = static_cast<SourceKind>(source.kind);
    wanted.hitRate = source.hit_rate;
    wanted.seed = source.seed;
    wanted.replayPath = source.replay_path ? source.replay_path : "";
    wanted.startTicks = source.start_ticks;
    return 0;
}

}  // namespace brix::sim
