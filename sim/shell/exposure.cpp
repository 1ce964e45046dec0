/*
 * Runs one acquisition, from opening the shutter to its final status, on a thread of its own.
 * Exposure::start moves the plan into that thread, where a Worker waits, builds the data and calls
 * the data function; finish() then publishes the status to waiting callers. The frame kinds
 * deliver once after the shutter time, while data-driven runs go chunk by chunk, directly or, in
 * real time, through a ReadoutBuffer that a second thread empties. Results add up in the readout's
 * lastStats under the readout's mutex. To end an exposure, call requestStop, waitDone and join in
 * that order.
 */
#include "sim/shell/exposure.h"

#include "brix_sim.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/core/chunk_stream.h"
#include "sim/core/frame_builder.h"
#include "sim/shell/context.h"
#include "sim/shell/readout_buffer.h"

namespace brix::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How often a sleeping exposure looks at the plug state.
constexpr auto kPlugPoll = std::chrono::milliseconds(5);

// The generation shows a replug that fell between two looks: a plan of generation 4 finds plugged
// true again but generation 5, and its exposure ends.
bool alive(const Readout& readout, std::uint64_t generation) {
    return readout.plugged && readout.generation == generation;
}

Clock::duration wallTime(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Serves a single run, since its counters and status_ are not reset. It shares ownership of the
// readout and the logger but only refers to the Exposure, which must outlive it.
class Worker {
public:
    Worker(Exposure& exposure, ExposurePlan plan, std::shared_ptr<Readout> readout,
           std::shared_ptr<Logger> logger)
        : exposure_(exposure),
          plan_(std::move(plan)),
          readout_(std::move(readout)),
          logger_(std::move(logger)) {}

    int run() {
        // Adding 0.5 rounds to the nearest tick, so a quotient just below a whole number does not
        // lose one. With ticks of 25 ns, 0.001 s gives 40000.
        durationTicks_ = static_cast<std::uint64_t>(plan_.seconds / kTickSeconds + 0.5);
        const int status = plan_.kind == AcquisitionKind::DataDriven ? stream() : frame();
        logger_->log(status ? BRIX_SEVERITY_ERROR : BRIX_SEVERITY_INFO, "acquisition",
                     "acquisition ended with status " + std::to_string(status));
        return status;
    }

private:
    // The readout's clock starts here, once whatever it needs is ready.
    void openShutter() {
        wallStart_ = Clock::now();
        logger_->log(BRIX_SEVERITY_INFO, "acquisition",
                     "shutter open for " + std::to_string(plan_.seconds) + " s at tick " +
                         std::to_string(plan_.risingTicks));
    }

    // False when the exposure must end now; status_ then tells why.
    bool waitUntil(Clock::time_point deadline) {
        // The result of sleepUntil is not needed: check() looks again and tells an unplug, which
        // sets status_, from a stop, which leaves it at 0.
        if (plan_.pacing == Pacing::Realtime)
            exposure_.sleepUntil(deadline, *readout_, plan_.generation);
        return check();
    }

    bool check() {
        // The plug is tested before the stop, so an unplugged readout is reported even if a stop
        // came too. A status_ already set keeps the message from being logged twice.
        if (!alive(*readout_, plan_.generation)) {
            if (status_ == 0) logger_->log(BRIX_SEVERITY_ERROR, "acquisition", "readout unplugged");
            status_ = BRIX_SIM_E_UNPLUGGED;
            return false;
        }
        return !exposure_.stopRequested();
    }

    // True when the stream stalls before its next delivery; returns once the stall was
    // cleared or the exposure stopped, and the stream then ends.
    bool stalled() {
        if (!Simulator::instance().deliveryStalls(deliveries_ + 1)) return false;
        logger_->log(BRIX_SEVERITY_WARNING, "acquisition",
                     "delivery " + std::to_string(deliveries_ + 1) + " stalls");
        setStalled(1);
        // Asks again every 5 ms, as clearing the stall wakes nobody; a stop or an unplug makes
        // sleepUntil return false and ends the wait.
        while (Simulator::instance().deliveryStalls(deliveries_ + 1) &&
               exposure_.sleepUntil(Clock::now() + kPlugPoll, *readout_, plan_.generation)) {}
        setStalled(0);
        return true;
    }

    void setStalled(int stalled) {
        std::lock_guard lock(readout_->mutex);
        readout_->lastStats.stalled = stalled;
    }

    // Runs on the exposure's thread, or on the delivery thread in real time. A delivery made to
    // fail still reaches the data function, with its status set, but counts only in failed_blocks:
    // three deliveries with the second failing give blocks 2 and failed_blocks 1.
    void deliver(BrixAcquisition& acq, const ChunkStats& stats) {
        ++deliveries_;
        acq.status = Simulator::instance().deliveryFault(deliveries_);
        acq.risingTicks = plan_.risingTicks;
        // Called before the readout's mutex is taken, so the function may itself call something
        // that locks it, such as brix_sim_last_stats.
        if (plan_.func) plan_.func(&acq, plan_.user);
        std::lock_guard lock(readout_->mutex);
        BrixSimStats& s = readout_->lastStats;
        if (acq.status) {
            ++s.failed_blocks;
            logger_->log(BRIX_SEVERITY_WARNING, "acquisition",
                         "delivery " + std::to_string(deliveries_) + " failed");
            return;
        }
        s.hits += stats.hits;
        s.packets += stats.packets;
        s.bytes += stats.bytes;
        s.checksum += stats.checksum;
        ++s.blocks;
    }

    int frame() {
        openShutter();
        // A stop or an unplug during the shutter time means no delivery at all; after a stop the
        // status is 0.
        if (!waitUntil(wallStart_ + wallTime(plan_.seconds))) return status_;
        auto hits = makeShutterHitSource(plan_.source, plan_.risingTicks, durationTicks_);
        ChunkStats stats;
        BrixAcquisition acq;
        if (plan_.kind == AcquisitionKind::Frame) {
            const auto counts = buildCountingFrame(*hits, stats);
            // The delivery points into counts without a copy, so deliver() has to run while that
            // local is alive, and the pointer is good only during the call.
            acq.frames = counts.data();
            acq.frameCount = 1;
            deliver(acq, stats);
        } else {
            const auto records = plan_.kind == AcquisitionKind::ToaTot
                                     ? buildToaTotRecords(*hits, plan_.risingTicks, stats)
                                     : buildEventItotRecords(*hits, stats);
            acq.records = records.data();
            acq.recordCount = records.size() / kRecordBytes;
            deliver(acq, stats);
        }
        return status_;
    }

    int stream() {
        std::unique_ptr<ChunkStream> chunks;
        const bool realTime = plan_.pacing == Pacing::Realtime;
        std::size_t chunkBytes = BRIX_SIM_CHUNK_BYTES;
        // A source that cannot be opened ends here with BRIX_SIM_E_IO, before the shutter opens.
        // An exception later, from next(), leaves run() and becomes BRIX_SIM_E_INTERNAL in
        // start().
        try {
            if (realTime) chunkBytes = realTimeChunkBytes(plan_.source, BRIX_SIM_CHUNK_BYTES);
            chunks = makeChunkStream(plan_.source, plan_.risingTicks, durationTicks_, chunkBytes,
                                     realTime ? kMostTicksPerChunk : 0);
        } catch (const std::exception& e) {
            logger_->log(BRIX_SEVERITY_ERROR, "acquisition", e.what());
            return BRIX_SIM_E_IO;
        }
        if (realTime) return streamInRealTime(*chunks, chunkBytes);
        openShutter();
        // As fast as possible: the readout waits for every delivery, so nothing is lost.
        while (check()) {
            const auto chunk = chunks->next();
            if (chunk.empty()) break;
            if (stalled()) return status_;
            deliverChunk(chunk, chunks->chunkStats());
        }
        // An empty chunk leaves the loop after its last look at the plug; this one catches an
        // unplug that came while next() ran.
        if (status_ == 0 && !exposure_.stopRequested()) check();
        return status_;
    }

    // The readout's clock never waits for the host: each chunk goes into the readout's buffer
    // when its hits have come, and a delivery thread hands the buffer on as fast as the host
    // takes it. A chunk that finds the buffer full is lost.
    int streamInRealTime(ChunkStream& chunks, std::size_t chunkBytes) {
        {
            ReadoutBuffer buffer(plan_.readoutBufferBytes, chunkBytes);
            openShutter();
            std::thread delivery([&] { deliverFromBuffer(buffer); });
            // Declared after the buffer and the thread, so it is destroyed first: close() lets
            // pop() hand out what is left and then report the end, and join() waits for that.
            // Without it, an exception from produce() would destroy a joinable thread and
            // terminate the program.
            struct Drained {  // also when the source fails
                ReadoutBuffer& buffer;
                std::thread& thread;
                ~Drained() {
                    buffer.close();
                    thread.join();
                }
            } drained{buffer, delivery};
            produce(chunks, buffer);
        }
        // Measured after the block above has joined the delivery thread, so it includes emptying
        // the buffer. A 2 s exposure whose last delivery returns after 2.3 s gives a lag_us of
        // 300000; an early stop gives a negative lag, which is not stored.
        const auto lag = Clock::now() - (wallStart_ + wallTime(plan_.seconds));
        if (lag > Clock::duration::zero()) {
            std::lock_guard lock(readout_->mutex);
            readout_->lastStats.lag_us = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(lag).count());
        }
        if (droppedChunks_ != 0) {
            logger_->log(BRIX_SEVERITY_WARNING, "acquisition",
                         std::to_string(droppedChunks_.load()) +
                             " chunks lost: the readout buffer was full or the stream ended");
        }
        return status_;
    }

    void produce(ChunkStream& chunks, ReadoutBuffer& buffer) {
        const auto shutterEnd = wallStart_ + wallTime(plan_.seconds);
        // The delivery thread sets streamEnded_ when it stalls, and production then stops too.
        while (check() && !streamEnded_) {
            const auto chunk = chunks.next();
            if (chunk.empty()) break;
            // Counted from the shutter's opening and not from the previous chunk, so delays do not
            // add up: 40000 elapsed ticks are due 1 ms after it. A chunk due later than the
            // shutter's end is pushed at that end.
            const auto due = wallStart_ + std::chrono::nanoseconds(chunks.chunkElapsedTicks() * 25);
            if (!waitUntil(std::min(due, shutterEnd))) break;
            // push() does not wait for room. An empty buffer takes even a chunk larger than its
            // capacity, so only a chunk that finds others stored can be refused.
            if (!buffer.push(chunk, chunks.chunkStats())) drop(chunks.chunkStats(), 1);
        }
        // The source may run out of hits early; the exposure still lasts its full time and still
        // notices an unplug.
        if (status_ == 0 && !exposure_.stopRequested() && !streamEnded_) waitUntil(shutterEnd);
        // A stop or an unplug ends the stream: what the buffer still holds is not sent.
        if (status_ != 0 || exposure_.stopRequested()) streamEnded_ = true;
    }

    void deliverFromBuffer(ReadoutBuffer& buffer) {
        while (std::optional<BufferedChunk> chunk = buffer.pop()) {
            // Uses alive() and not check(), because status_ belongs to the exposure's thread.
            // stalled() comes last as it can block, and once streamEnded_ is set it is not asked
            // again.
            if (streamEnded_ || exposure_.stopRequested() || !alive(*readout_, plan_.generation) ||
                stalled()) {
                // The stream has ended without the rest of its data.
                streamEnded_ = true;
                drop(chunk->stats, 1);
                // Goes on popping instead of returning, so that each chunk left in the buffer is
                // counted as dropped.
                continue;
            }
            deliverChunk(chunk->bytes, chunk->stats);
            // The memory goes back for a later chunk, so the data function must not keep the raw
            // pointer.
            buffer.recycle(std::move(chunk->bytes));
        }
    }

    void deliverChunk(std::span<const std::uint8_t> chunk, const ChunkStats& stats) {
        BrixAcquisition acq;
        acq.raw = chunk.data();
        acq.rawSize = chunk.size();
        deliver(acq, stats);
        logger_->log(BRIX_SEVERITY_CHATTER, "acquisition",
                     "delivered chunk " + std::to_string(deliveries_) + " of " +
                         std::to_string(chunk.size()) + " bytes");
    }

    void drop(const ChunkStats& stats, std::uint64_t chunks) {
        // fetch_add returns the count from before, so just one caller sees 0 and logs, even when
        // both threads drop at once; the total is logged when the stream ends.
        if (droppedChunks_.fetch_add(chunks) == 0) {
            logger_->log(BRIX_SEVERITY_WARNING, "acquisition",
                         "the readout buffer is full or the stream ended: data is lost");
        }
        std::lock_guard lock(readout_->mutex);
        BrixSimStats& s = readout_->lastStats;
        s.dropped_hits += stats.hits;
        s.dropped_packets += stats.packets;
        s.dropped_bytes += stats.bytes;
        s.dropped_checksum += stats.checksum;
        s.dropped_blocks += chunks;
    }

    Exposure& exposure_;
    ExposurePlan plan_;
    std::shared_ptr<Readout> readout_;
    std::shared_ptr<Logger> logger_;
    std::uint64_t durationTicks_ = 0;
    Clock::time_point wallStart_;
    std::uint64_t deliveries_ = 0;  // the delivering thread's
    int status_ = 0;                // the exposure thread's
    // Real-time pacing, shared by the exposure and the delivery thread.
    std::atomic<bool> streamEnded_{false};
    std::atomic<std::uint64_t> droppedChunks_{0};
};

}  // namespace

void Exposure::requestStop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a sleeper between its test and its wait cannot miss the wake-up.
        stop_ = true;
    }
    cv_.notify_all();
}

bool Exposure::stopRequested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool Exposure::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool Exposure::onOwnThread() const {
    std::lock_guard lock(mutex_);
    // start() holds the mutex until threadId_ is stored, so a call from the new thread waits for a
    // valid id.
    return threadId_ == std::this_thread::get_id();
}

// Returns at once if the run is already over. Only finish() sets done_, so on an exposure that was
// not started this waits forever.
int Exposure::waitDone() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return status_;
}

bool Exposure::sleepUntil(Clock::time_point deadline, const Readout& readout,
                          std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    while (!stop_ && alive(readout, generation)) {
        const auto now = Clock::now();
        if (now >= deadline) return true;
        // A stop notifies the condition but an unplug does not, hence the short steps: a deadline
        // 12 ms away is reached in waits of about 5, 5 and 2 ms.
        cv_.wait_until(lock, std::min(deadline, now + kPlugPoll));
    }
    return false;
}

void Exposure::finish(int status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        done_ = true;
    }
    cv_.notify_all();
}

void Exposure::start(ExposurePlan plan, std::shared_ptr<Readout> readout,
                     std::shared_ptr<Logger> logger) {
    std::lock_guard lock(mutex_);
    thread_ = std::thread([this, plan = std::move(plan), readout = std::move(readout),
                           logger = std::move(logger)]() mutable {
        int status = BRIX_SIM_E_INTERNAL;
        try {
            // The readout and the logger are passed as copies, because this thread needs both
            // after the Worker is gone.
            status = Worker(*this, std::move(plan), readout, logger).run();
        } catch (const std::exception& e) {
            logger->log(BRIX_SEVERITY_ERROR, "acquisition", e.what());
        }
        {
            // Written before finish(), so a caller back from waitDone() finds the final status and
            // finished set.
            std::lock_guard statsLock(readout->mutex);
            readout->lastStats.status = status;
            readout->lastStats.finished = 1;
        }
        finish(status);
    });
    threadId_ = thread_.get_id();
}

void Exposure::join() {
    std::lock_guard lock(mutex_);
    // Joins with the mutex held, which works only because finish() is the thread's last use of it;
    // joining earlier would deadlock. A second call finds the thread no longer joinable and does
    // nothing.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace brix::sim
