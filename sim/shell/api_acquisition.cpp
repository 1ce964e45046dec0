// Trigger modes, shutter, channels and the begin / trigger / end / abort cycle.
#include <algorithm>

#include "sim/core/hit.h"
#include "sim/shell/api_call.h"

using namespace brix::sim;

namespace {

// The chip kind is decided first, so a Timepix yields frames whatever its chip mode says. A mode
// that matches neither string falls through to ToaTot.
AcquisitionKind kindFor(const ReadoutModel& m) {
    if (m.profile().kind == ChipKind::Timepix) return AcquisitionKind::Frame;
    if (m.chipMode() == "0:tpx3-dd-toa-tot") return AcquisitionKind::DataDriven;
    if (m.chipMode() == "0:tpx3-seq-itot-event") return AcquisitionKind::EventItot;
    return AcquisitionKind::ToaTot;
}

// The channel must exist; acquisitions run on the data channel (index 0) only.
int checkDataChannel(const ReadoutModel& m, const char* channel) {
    if (!channel) return BRIX_SIM_E_NULL;
    const auto& channels = m.profile().channels;
    if (std::find(channels.begin(), channels.end(), channel) == channels.end())
        return BRIX_SIM_E_NOT_FOUND;
    // front() needs no emptiness check, because the search above has already found the name in the
    // list. A channel that exists but is not first is reported as unsupported rather than unknown.
    return channels.front() == channel ? 0 : BRIX_SIM_E_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

int brix_trigger_mode_id(BrixContext* ctx, int mode, const char** id) {
    return sdkCall("brix_trigger_mode_id", args(ctx, mode, id), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            return nameAt(c, m.profile().triggerModes, mode, id,
                          [](const std::string& s) { return s; });
        });
    });
}

int brix_trigger_mode_select(BrixContext* ctx, const char* id) {
    return sdkCall("brix_trigger_mode_select", args(ctx, id), [&] {
        return withReadout(ctx, Power::Required,
                           [&](BrixContext&, ReadoutModel& m) { return m.selectTriggerMode(id); });
    });
}

int brix_trigger_set_shutter_duration(BrixContext* ctx, float seconds) {
    return sdkCall("brix_trigger_set_shutter_duration", args(ctx, seconds), [&] {
        return withReadout(ctx, Power::Required,
                           [&](BrixContext&, ReadoutModel& m) { return m.setShutter(seconds); });
    });
}

int brix_acq_ch_id(BrixContext* ctx, int index, const char** channel) {
    return sdkCall("brix_acq_ch_id", args(ctx, index, channel), [&] {
        return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
            return nameAt(c, m.profile().channels, index, channel,
                          [](const std::string& s) { return s; });
        });
    });
}

// Accepts any listed channel, although brix_acq_begin takes only the first. Registering again
// replaces the earlier pair. A null func is stored without complaint, and brix_acq_begin then
// refuses the channel with BRIX_SIM_E_STATE.
int brix_acq_set_data_callback(BrixContext* ctx, const char* channel, BrixDataFunc func,
                               void* user) {
    return sdkCall(
        "brix_acq_set_data_callback", args(ctx, channel, reinterpret_cast<void*>(func), user), [&] {
            return withReadout(ctx, Power::Any, [&](BrixContext& c, ReadoutModel& m) {
                if (!channel) return BRIX_SIM_E_NULL;
                const auto& channels = m.profile().channels;
                if (std::find(channels.begin(), channels.end(), channel) == channels.end())
                    return BRIX_SIM_E_NOT_FOUND;
                c.dataFuncs[channel] = {func, user};
                return 0;
            });
        });
}

int brix_acq_begin(BrixContext* ctx, const char* channel) {
    return sdkCall("brix_acq_begin", args(ctx, channel), [&] {
        if (!ctx) return BRIX_SIM_E_NULL;
        const auto live = Simulator::instance().context(ctx);
        if (!live) return BRIX_SIM_E_NOT_FOUND;
        {
            std::lock_guard lock(live->mutex);
            // Only a triggered exposure that nobody has asked to stop blocks a new begin. Before
            // the first trigger exposure is null, so a repeated begin passes and just sets the
            // channel and flags again.
            if (live->begun && live->exposure && !live->exposure->stopRequested())
                return BRIX_SIM_E_STATE;
        }
        // A previous acquisition that was aborted (or never ended) is wound up first.
        if (const int status = stopExposure(*live)) return status;
        return withReadout(ctx, Power::Required, [&](BrixContext& c, ReadoutModel& m) {
            if (const int status = checkDataChannel(m, channel)) return status;
            // Checked again because the mutex was released after the first check, so another
            // thread may have begun and triggered in between.
            if (c.exposure) return BRIX_SIM_E_STATE;
            const auto it = c.dataFuncs.find(channel);
            if (it == c.dataFuncs.end() || !it->second.func) return BRIX_SIM_E_STATE;
            c.begun = true;
            // An abort belongs to the acquisition it was called in; left set, it would make the
            // next trigger measure nothing.
            c.abortPending = false;
            c.acquisitionChannel = channel;
            return 0;
        });
    });
}

// One begin allows several triggers, each starting its own exposure once the previous one is done.
// The call returns right after the start; brix_acq_end does the waiting.
int brix_trigger(BrixContext* ctx) {
    return sdkCall("brix_trigger", args(ctx), [&] {
        return withReadout(ctx, Power::Required, [&](BrixContext& c, ReadoutModel& m) {
            if (!c.begun) return BRIX_SIM_E_STATE;
            if (c.exposure) {
                if (!c.exposure->done()) return BRIX_SIM_E_STATE;
                // The finished thread is joined before its exposure is let go and replaced by a
                // new one.
                c.exposure->join();
                c.exposure.reset();
            }
            // An abort came between begin and trigger, so the trigger succeeds without starting an
            // exposure and leaves empty, finished stats. The flag stays set until the next begin
            // or end, so further triggers do the same.
            if (c.abortPending) {
                c.readout->lastStats = {};
                c.readout->lastStats.finished = 1;
                return 0;
            }
            const auto& func = c.dataFuncs[c.acquisitionChannel];
            ExposurePlan plan;
            plan.kind = kindFor(m);
            // The callback is copied into the plan, so registering another one during the exposure
            // takes effect at the next trigger.
            plan.func = func.func;
            plan.user = func.user;
            plan.source = m.profile().source;
            plan.pacing = m.profile().pacing;
            plan.readoutBufferBytes = m.profile().readoutBufferBytes;
            plan.seconds = m.shutterSeconds();
            // Adding 0.5 before the cast rounds to the nearest tick instead of truncating:
            // 39999.99 ticks become 40000, not 39999.
            plan.risingTicks =
                m.takeShutter(static_cast<std::uint64_t>(plan.seconds / kTickSeconds + 0.5));
            plan.generation = c.generation;
            // The stats are reset before start(), because the exposure receives the same readout
            // and a later reset could wipe out what it reports.
            c.readout->lastStats = {};
            c.readout->lastStats.rising_ticks = plan.risingTicks;
            c.exposure = std::make_shared<Exposure>();
            c.exposure->start(std::move(plan), c.readout, c.logger);
            return 0;
        });
    });
}

// Waits for the exposure in three steps: take a shared reference under the lock, wait without it,
// then lock again to clear the state. A begin that was never triggered has no exposure and ends at
// once with 0.
int brix_acq_end(BrixContext* ctx, const char* channel) {
    return sdkCall("brix_acq_end", args(ctx, channel), [&] {
        if (!ctx || !channel) return BRIX_SIM_E_NULL;
        const auto live = Simulator::instance().context(ctx);
        if (!live) return BRIX_SIM_E_NOT_FOUND;
        std::shared_ptr<Exposure> exposure;
        {
            std::lock_guard lock(live->mutex);
            if (!live->readout) return BRIX_SIM_E_NOT_OPEN;
            if (!live->begun) return BRIX_SIM_E_STATE;
            if (live->acquisitionChannel != channel) return BRIX_SIM_E_NOT_FOUND;
            // The copy keeps the exposure alive while the mutex is free. Waiting with the mutex
            // held would shut out brix_acq_abort, which needs it to stop a stalled stream.
            exposure = live->exposure;
        }
        int status = 0;
        if (exposure) {
            // A data callback runs into this when it calls brix_acq_end on the exposure's thread,
            // which would otherwise wait for itself forever.
            if (exposure->onOwnThread()) return BRIX_SIM_E_STATE;
            status = exposure->waitDone();
            exposure->join();
        }
        std::lock_guard lock(live->mutex);
        // Cleared only if it is still the exposure waited for, since another thread may have
        // changed it while the mutex was free.
        if (live->exposure == exposure) live->exposure.reset();
        // Also cleared when the exposure failed, so a new brix_acq_begin is needed before the next
        // trigger.
        live->begun = false;
        live->abortPending = false;
        // A failure of the exposure itself takes precedence. Comparing generations also catches a
        // readout that is plugged in now but no longer has the generation this context holds.
        if (status == 0 && live->readout &&
            (!live->readout->plugged || live->readout->generation != live->generation))
            status = BRIX_SIM_E_UNPLUGGED;
        return status;
    });
}

// Only asks for the stop and does not wait for it. begun stays set, so brix_acq_end can still
// collect the status.
int brix_acq_abort(BrixContext* ctx, const char* channel) {
    return sdkCall("brix_acq_abort", args(ctx, channel), [&] {
        if (!ctx || !channel) return BRIX_SIM_E_NULL;
        const auto live = Simulator::instance().context(ctx);
        if (!live) return BRIX_SIM_E_NOT_FOUND;
        // Held to the end, with the readout's mutex taken inside it below; code that needs both
        // must keep this order to avoid a deadlock.
        std::lock_guard lock(live->mutex);
        if (!live->readout) return BRIX_SIM_E_NOT_OPEN;
        // Nothing running is nothing to abort.
        if (!live->begun) return 0;
        if (live->acquisitionChannel != channel) return BRIX_SIM_E_NOT_FOUND;
        // Tested after the argument and state checks, so those errors are still reported while
        // aborts are being ignored.
        if (Simulator::instance().abortIgnored()) {
            live->logger->log(BRIX_SEVERITY_INFO, "acquisition", "abort ignored");
            return 0;
        }
        if (live->exposure) {
            live->exposure->requestStop();
        } else {
            live->abortPending = true;
            // Stopped before its trigger: this acquisition measured nothing, and its stats say
            // so instead of still showing the previous acquisition's.
            std::lock_guard readoutLock(live->readout->mutex);
            live->readout->lastStats = {};
            live->readout->lastStats.finished = 1;
        }
        live->logger->log(BRIX_SEVERITY_INFO, "acquisition", "abort requested");
        return 0;
    });
}

}  // extern "C"
