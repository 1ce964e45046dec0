// A host's side of a data-driven acquisition. On every DataReady the host either saves the
// ready read blocks to a file, or hands DataReady to the pixel data object (it decodes them)
// and reads the decoded hits; then it hands AcqError on ("the hits were taken", the array may
// be reused). AcqFinished or AcqAborted end the acquisition; so does AcqError, after which a
// data-driven device raises neither, though it may still hand over blocks: keep the session
// until the device is closed or has started another acquisition.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "host/kit/pixel_buffer.h"
#include "qn/idata.h"
#include "qn/ihwdev.h"
#include "qn/tpx3_pixel.h"

namespace hostkit {

class DataDrivenSession {
public:
    using PixelSink = std::function<void(std::span<const qn::_RawTpx3Pixel>)>;
    using FirstDataHook = std::function<void(qn::ITpx3Pixels&)>;

    /// file: saved on every DataReady (a name ending in t3r, t3pa or t3p); a save takes the
    /// blocks from the ring, so one file takes them all. Without a file the decoded hits are
    /// read and handed to sink, when there is one.
    DataDrivenSession(qn::IHwDevTpx3& device, std::string file = {}, PixelSink sink = {});
    /// Detaches from the device's events; the device must no longer call back (it was
    /// closed, or the acquisition ended with AcqFinished or AcqAborted).
    ~DataDrivenSession();
    DataDrivenSession(const DataDrivenSession&) = delete;
    DataDrivenSession& operator=(const DataDrivenSession&) = delete;

    /// Called on the event thread at the first DataReady of each acquisition, before anything
    /// is saved: the device has started its pixel data object afresh by then, so metadata
    /// attached here reaches the files' .info. Set it before start().
    void onFirstData(FirstDataHook hook) { firstData_ = std::move(hook); }

    /// Starts a data-driven acquisition, once the previous one of this session has ended;
    /// returns the device's status. The counts start again from zero; the hit buffer is kept,
    /// so later acquisitions map no new memory for it.
    int start(double seconds);
    /// True once AcqFinished, AcqAborted or AcqError arrived within timeout.
    bool waitForEnd(std::chrono::milliseconds timeout);

    bool ended() const;
    /// When start() was called, and when the end event came (the stream's end; a time before
    /// the start while it has not come): the span the hits took to arrive.
    std::chrono::steady_clock::time_point startedAt() const;
    std::chrono::steady_clock::time_point endedAt() const;
    bool aborted() const { return aborted_.load(); }
    bool failed() const { return failed_.load(); }
    /// Hits read or saved as pixels in this acquisition so far.
    std::uint64_t hits() const { return hits_.load(); }
    /// The same, with the hits of a save still under way: one save may take a while when the
    /// data comes as fast as it is written. For progress lines; it may lag for an instant.
    std::uint64_t hitsSoFar() const;
    std::uint64_t dataReadyEvents() const { return dataReadyEvents_.load(); }
    /// The first failing status of a save, 0 while every save succeeded.
    int saveStatus() const { return saveStatus_.load(); }
    /// Waits for a save in progress to end and keeps further saves out while the lock is held,
    /// so that a process may end at once with its file on whole records.
    std::unique_lock<std::mutex> holdSaves() { return std::unique_lock(saveMutex_); }

private:
    static void onEvent(unsigned int code, long data, void* user);
    void handle(unsigned int code);
    void takeData();

    qn::IHwDevTpx3& device_;
    const std::string file_;
    const PixelSink sink_;
    FirstDataHook firstData_;
    PixelBuffer buffer_;
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<bool> saving_{false};
    std::atomic<std::uint64_t> dataReadyEvents_{0};
    std::atomic<int> saveStatus_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> aborted_{false};
    std::mutex saveMutex_;
    mutable std::mutex mutex_;
    std::condition_variable endedSignal_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point endedAt_;
};

}  // namespace hostkit
