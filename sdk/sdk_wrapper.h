// The plug-in's face of the device SDK for one readout: context, log, boards, identity,
// monitors, chip controls and the collection of frames, packet lists and raw blocks.
// Every SDK status is passed up unchanged; nothing here throws on one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brix_sdk.h"
#include "sdk/acquisition_types.h"
#include "sdk/sdk_log_sink.h"

namespace brix {

struct Board {
    const char* name = nullptr;  // owned by the SDK
    std::uint32_t powered = 0;
};

struct FrameResult {
    std::vector<std::uint16_t> frames;
    std::uint64_t frameCount = 0;
    int status = 0;
};

template <typename Packet>
struct PacketResult {
    std::vector<Packet> packets;
    std::uint64_t packetCount = 0;
    int status = 0;
};
using ToaTotResult = PacketResult<ToaTotPacket>;
using EventItotResult = PacketResult<EventItotPacket>;

struct DataDrivenResult {
    std::function<void(std::span<const std::uint8_t>)> sink;
    std::uint64_t packetCount = 0;
    std::uint64_t shutterRisingTicks = 0;
    int status = 0;
};

using AcquisitionResult =
    std::variant<FrameResult, ToaTotResult, EventItotResult, DataDrivenResult>;

class SdkWrapper {
public:
    /// The slice a data-driven read waits before it lets its caller re-check.
    static constexpr std::chrono::milliseconds kReadSlice{100};
    /// Bytes of delivered raw blocks held for the reader until the device sets its own bound.
    static constexpr std::size_t kDefaultRawQueueLimit = 32 * 1105920;

    explicit SdkWrapper(std::string_view logPath);
    ~SdkWrapper();
    SdkWrapper(const SdkWrapper&) = delete;
    SdkWrapper& operator=(const SdkWrapper&) = delete;

    // Readout and boards.
    /// connectionString must be zero-terminated: it is handed on as a C string.
    int openDevice(std::string_view connectionString);
    /// Releases the context on success; a closed wrapper is not opened again.
    int closeDevice();
    int findAndPowerOnBoards();
    int powerOnBoards();
    int powerOffBoards();
    int getBoardsName();
    int refreshChip();
    const std::vector<Board>& getBoards() const { return boards_; }

    // Identity texts; each falls back to a fixed text when the SDK cannot answer.
    std::string getFirmwareVersion() const;
    std::string getDeviceFirmwareVersion() const;
    std::string getProductName() const;
    std::string getDeviceSerial() const;
    std::string getChipID() const;
    bool isSuperSpeed() const;
    /// Whether the open readout still answers; false once it was unplugged.
    bool isReachable() const;

    // Monitors.
    int getMonitorCount(int& count);
    int getMonitorName(int index, std::string& name);
    int getMonitorValue(const char* name, float& value) const;
    int getMonitor(const char* name, float& value) const;
    int getMonitor(int index, float& value) const;
    int getDeviceTemperature(float& value);

    // Chip controls; DACs, sense DACs, the bias supply and trigger modes are looked up by
    // index first.
    int setDac(int index, int value);
    int getDac(int index, int* value);
    int getDacCount(int& count);
    /// The count, or -1 when the SDK cannot tell.
    int senseDacCount();
    int selectSenseDac(int index);
    int setBiasVoltage(float volts);
    int getBiasRange(float& min, float& max) const;
    int setPolarity(bool flag);
    int setTriggerMode(int mode);
    int setShutterDuration(float seconds);
    int trigger();
    int acqusitionBegin();
    int acuisitionEnd();
    int acquisitionAbort();
    /// matrix must hold a whole chip matrix in the chip's layout; its length is not passed.
    int loadConfiguration(std::span<const std::uint8_t> matrix);
    const std::vector<int>& getBadPixels() const { return badPixels_; }

    // Acquisition set-up.
    int configureAcquisition(AcquisitionMode mode, DeviceType type, AcquisitionDataMode dataMode);
    int configureSequentialAcquisition(DeviceType type, AcquisitionDataMode dataMode);
    int configureDataDrivenAcquisition(DeviceType type, AcquisitionDataMode dataMode);
    int configureTpx1Acquisition();
    int configureTpx3SequentialAcquisition(AcquisitionDataMode dataMode);
    int configureTpx3DataDrivenAcquisition();
    void DDAcquisitionPrepare();

    /// A copy of the frames (uint16) or the packet list; throws std::bad_variant_access when
    /// the last acquisition collected another kind.
    template <typename T>
    std::vector<T> getAcquisitionPackets() const;
    /// Calls use(std::span<const T>) with the frames or packets while no delivery can change
    /// them; false, without calling it, when the result holds another kind.
    template <typename T, typename Use>
    bool withAcquisitionPackets(Use&& use) const {
        std::lock_guard lock(resultMutex_);
        const std::vector<T>* packets = findAcquisitionPacketsLocked<T>();
        if (packets == nullptr) return false;
        use(std::span<const T>(*packets));
        return true;
    }
    /// The status of the last failed frame or packet delivery, cleared; 0 when none failed
    /// since the last call. A failed delivery leaves the earlier frame's data in place.
    int takeDeliveryStatus();

    // Data-driven stream. Delivered blocks wait in a queue of at most rawQueueLimit bytes
    // (a single larger block is let in when the queue is empty); a delivery that finds it full
    // waits in the SDK's thread until the reader makes room, which holds the SDK back instead
    // of growing without bound. Only closeRawStream ends that wait; the block is then counted
    // in refusedRawBytes.
    /// Takes effect from the next block; at least one byte.
    void setRawQueueLimit(std::size_t bytes);
    std::size_t rawQueueLimit() const;
    /// The most bytes the queue held since the stream was configured.
    std::size_t rawQueuePeak() const;
    /// The reader has given the stream up: deliveries from now on are refused and counted,
    /// a waiting delivery returns, and the stream counts as ended once the queue is empty.
    void closeRawStream();
    /// The reader is gone for good: closes the stream and drops every block still queued,
    /// counting its bytes in refusedRawBytes, so that a delivery that came after the reader's
    /// last read is reported lost rather than forgotten.
    void discardRawStream();
    /// Blocks queued for the reader since the stream was configured.
    std::uint64_t acceptedRawBlocks() const { return acceptedRawBlocks_.load(); }
    /// Bytes of deliveries refused after closeRawStream, or dropped by discardRawStream, since
    /// the stream was configured.
    std::uint64_t refusedRawBytes() const { return refusedRawBytes_.load(); }
    /// The oldest delivered block not yet taken. Empty when nothing arrived within timeout
    /// (the caller re-checks its own conditions and asks again), when the stream has ended
    /// and every block was taken, or after a failure.
    std::vector<std::uint8_t> getRawData(std::chrono::milliseconds timeout = kReadSlice);
    /// Hands a block taken with getRawData back for reuse by later deliveries.
    void recycleRawData(std::vector<std::uint8_t>&& block);
    /// Ends the stream and records its status; returns status.
    int checkAndSetDDResult(int status);
    /// True while the stream goes on or delivered blocks wait to be taken.
    bool isDataReadable() const;
    /// Waits until the stream has ended; false when timeout passed first.
    bool waitForDataEnd(std::chrono::milliseconds timeout = kReadSlice) const;
    /// Deliveries the SDK reported as failed; each one was dropped, the others kept.
    std::uint64_t failedDeliveries() const { return failedDeliveries_.load(); }

private:
    struct ContextDeleter {
        void operator()(BrixContext* ctx) const noexcept { brix_ctx_delete(ctx); }
    };

    static void onFrames(BrixAcquisition* acquisition, void* user) noexcept;
    template <typename Packet>
    static void onPackets(BrixAcquisition* acquisition, void* user) noexcept;
    static void onRawData(BrixAcquisition* acquisition, void* user) noexcept;
    static void onBadPixels(const int* pixels, int count, void* user) noexcept;
    void storeRawBlock(std::span<const std::uint8_t> block);
    void resetResult(AcquisitionResult result);
    template <typename Packet>
    int selectSequential(BrixDataFunc callback, const char* chipMode);

    SdkLogSink logSink_;
    std::vector<Board> boards_;
    // Owned by the SDK. Set by the worker that configures an acquisition, read by a host
    // thread that aborts it.
    std::atomic<const char*> channel_{nullptr};
    // Written by the SDK's delivery callbacks, reset by the next configuration and read by
    // withAcquisitionPackets: a delivery may outlive its acquisition when brix_acq_end
    // failed, so all of them take resultMutex.
    template <typename T>
    const std::vector<T>* findAcquisitionPacketsLocked() const;
    mutable std::mutex resultMutex_;
    AcquisitionResult result_;
    std::vector<int> badPixels_;

    // Data-driven state; dataMutex guards the queues and their sizes.
    mutable std::mutex dataMutex_;
    mutable std::condition_variable dataCondition_;  // a block arrived or the stream ended
    std::condition_variable roomCondition_;          // the reader made room or closed the stream
    std::deque<std::vector<std::uint8_t>> pendingBlocks_;
    std::vector<std::vector<std::uint8_t>> spareBlocks_;
    std::size_t queuedBytes_ = 0;
    std::size_t queueLimit_ = kDefaultRawQueueLimit;
    std::size_t queuePeak_ = 0;
    bool accepting_ = false;              // deliveries are kept; false once the stream was closed
    std::atomic<bool> dataReady_{false};  // a delivered block waits
    std::atomic<bool> acquisitionError_{false};  // the stream ended with a failure
    std::atomic<bool> dataReadable_{false};      // the stream goes on
    std::atomic<std::uint64_t> failedDeliveries_{0};
    std::atomic<std::uint64_t> refusedRawBytes_{0};
    std::atomic<std::uint64_t> acceptedRawBlocks_{0};

    // Declared last so it goes first: the SDK may log or deliver from its threads until the
    // context is deleted, and both land in the members above.
    std::unique_ptr<BrixContext, ContextDeleter> context_;
};

}  // namespace brix
