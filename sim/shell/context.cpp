/*
 * Ends a context's exposure: takes a reference under the lock, waits without it, then clears the
 * field only if it still holds that same exposure.
 */
#include "sim/shell/context.h"

#include "brix_sim.h"

namespace brix::sim {

int stopExposure(BrixContext& ctx) {
    std::shared_ptr<Exposure> exposure;
    {
        std::lock_guard lock(ctx.mutex);
        exposure = ctx.exposure;
    }
    if (!exposure) return 0;
    if (exposure->onOwnThread()) return BRIX_SIM_E_STATE;
    exposure->requestStop();
    exposure->waitDone();
    exposure->join();
    std::lock_guard lock(ctx.mutex);
    if (ctx.exposure == exposure) ctx.exposure.reset();
    return 0;
}

}  // namespace brix::sim
