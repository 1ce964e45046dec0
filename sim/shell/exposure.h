// One shutter on the simulator's own thread: waits the exposure, produces the data and
// hands it to the registered data function, delivery by delivery.
#pragma once

#include "brix_sdk.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/core/profile.h"
#include "sim/shell/logger.h"
#include "sim/shell/simulator.h"

namespace brix::sim {

enum class AcquisitionKind { Frame, ToaTot, EventItot, DataDriven };

struct ExposurePlan {
    AcquisitionKind kind = AcquisitionKind::Frame;
    BrixDataFunc func = nullptr;
    void* user = nullptr;
    SourceSetup source;
    Pacing pacing = Pacing::Realtime;
    std::uint64_t readoutBufferBytes = kDefaultReadoutBufferBytes;
    double seconds = 0.0;
    std::uint64_t risingTicks = 0;
    std::uint64_t generation = 0;
};

// State shared by the API calls and the exposure thread.
class Exposure {
public:
    void requestStop();
    // Waits until the thread has delivered everything; returns the acquisition's status.
    int waitDone();
    bool done() const;
    bool onOwnThread() const;
    void start(ExposurePlan plan, std::shared_ptr<Readout> readout, std::shared_ptr<Logger> logger);
    // Joins the finished thread; only after waitDone.
    void join();

    // Worker side.
    bool stopRequested() const;
    // Sleeps until deadline; false when stopped or unplugged meanwhile.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline, const Readout& readout,
                    std::uint64_t generation);
    void finish(int status);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool done_ = false;
    int status_ = 0;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace brix::sim
