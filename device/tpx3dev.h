// The Timepix3 device as the host sees it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/timepix_host_device.h"
#include "qn/ihwdev.h"
#include "qn/iquorin.h"

namespace HwDax {
class Tpx3PixelsDax;
}

namespace brix {

class Tpx3Dev : public TimepixHostDevice<qn::IHwDevTpx3> {
public:
    Tpx3Dev(std::string_view connectionString, std::string_view name, qn::IQuorin* host);

    // qn::IHwDev
    int deviceType() const noexcept override { return qn::kDeviceTypeTpx3; }
    qn::IData* lastData() noexcept override;
    const char* lastError() const noexcept override;
    void destroy() noexcept override {}

    // qn::IHwDevMpx
    int resetMedipix() noexcept override;
    int eraseMatrix() noexcept override;
    int startAcquisition(unsigned int frameCount, double seconds) noexcept override;
    int stopAcquisition() noexcept override;
    int setAcqMode(unsigned int) noexcept override { return 0; }
    double lastAcqTime() const noexcept override;
    int setDacs(const unsigned short*, std::size_t, int) noexcept override;
    int analogValue(unsigned int index, double* value) noexcept override;
    int setBias(double volts) noexcept override;
    int biasVoltageCurrentSense(double* voltage, double* current) const noexcept override;
    int doSensorRefresh() noexcept override;
    int setPolarity(int chip, bool positive) noexcept override;

    // qn::IHwDevTpx3
    int devTpx3Info(qn::_DevTpx3Info* info) const noexcept override;
    int readMatrix(unsigned long* data, std::size_t count) noexcept override;
    int setPixelCfg(const unsigned char* cfg, std::size_t size) noexcept override;
    int readPixelCfg(unsigned char* cfg, std::size_t size) noexcept override;
    int setDac(unsigned int chip, unsigned int dac, unsigned short value) noexcept override;
    int senseDac(unsigned int chip, unsigned int dac) noexcept override;
    int setGeneralConfig(qn::_Tpx3GeneralConfig config) noexcept override;
    int setTestPulseCfg(unsigned int, double, unsigned char, bool, bool,
                        const unsigned char*) noexcept override;
    double temperature() const noexcept override;
    double getShutterStartTime() const noexcept override { return 0.0; }
    double getShutterEndTime() const noexcept override { return 0.0; }

    /// Aborts a running acquisition and waits for its worker before the parts it uses go
    /// away. Never from the device's own event callback.
    virtual ~Tpx3Dev();

    // Used by the parameter callbacks and the acquisition threads.
    void setDeviceStatus(int newStatus, const char* text);
    int selectAndReadDac(int senseIndex, float& value);
    int getTemperatureFromSenseDac(float& out);
    static int paramReadSetFunc(qn::IParam* param, bool read, long user) noexcept;
    void onReadParam(qn::IParam* param);
    int readADCs();
    /// Convert one frame's packets into 64-bit host pixels, when operationMode matches.
    void convertPacketsToFrame(std::span<unsigned long> frame,
                               std::span<const EventItotPacket> packets) const;
    void convertPacketsToFrame(std::span<unsigned long> frame,
                               std::span<const ToaTotPacket> packets) const;

private:
    static constexpr const char* kSdkError = "BrixSdk error, see tpx3 log";
    // Seconds a host may free no ring room before chunks that find the ring full are dropped.
    static constexpr double kDefaultHostSilence = 30.0;

    static char createBinaryCell(const qn::_TPX3PixCfg& cell);
    static qn::_TPX3PixCfg unwrapBinaryCell(const char& code);
    void createParameters() override;
    void acqFunc();
    /// The acquisition worker's body.
    void runWorker() noexcept;
    // Data-driven acquisition.
    /// What the reader knows about the stream's progress.
    struct StreamWatch {
        std::chrono::steady_clock::time_point shutterEnd;
        std::chrono::steady_clock::time_point lastDelivery;
        std::optional<std::chrono::steady_clock::time_point> abortedAt;
        std::uint64_t acceptedAtAbort = 0;  // blocks the SDK connection had queued by then
        std::uint64_t taken = 0;            // blocks the reader took
        // The host's progress: when it last freed ring room, and the ring's read count then.
        std::chrono::steady_clock::time_point lastRoomFreed;
        std::size_t releasedSeen = 0;
        std::chrono::steady_clock::duration hostSilence{};  // "DDHostSilence"
    };
    /// What the last data-driven acquisition lost; each is reported to the host.
    struct StreamLosses {
        std::uint64_t failedDeliveries = 0;
        std::uint64_t droppedRawPackets = 0;
        std::uint64_t undecodedRawBytes = 0;
        std::uint64_t droppedPixels = 0;
        bool operator==(const StreamLosses&) const = default;
    };
    /// The ring the parameters ask for, in bytes of whole write blocks; readBlock is 0 when the
    /// divider leaves less than one write block.
    struct DataDrivenSizes {
        std::size_t buffer = 0;
        std::size_t readBlock = 0;
    };
    DataDrivenSizes dataDrivenSizes() const;
    /// Sizes the ring from the parameters; false when no ring of whole blocks results.
    bool initDataDrivenBuffer();
    void dataDrivenAcqFunc();
    void dataDrivenShutter();
    void dataDrivenReadData();
    void checkStreamAlive(StreamWatch& watch);
    void announceReadyBlocks(std::uint64_t& readyBlocks);
    void copyDataToDDBuffer(std::span<const std::uint8_t> chunk, StreamWatch& watch);
    void handOverRemainingBlocks();
    void hwEventFunc(unsigned int event, long data) override;
    StreamLosses collectStreamLosses() const;
    /// Metadata items of the pixel data object, and one host log line when anything was lost.
    void reportStreamLosses(const StreamLosses& losses);
    void setAbortEvent(std::string_view message);
    /// The worker's last act: a close asked for from its callback, then busy released.
    void releaseBusy();
    /// The ring and the pixel array of a closed device are given back at once.
    void releaseDataBuffers() override;
    void setLastError(const char* text) override { lastErrorText_ = text; }

    std::unique_ptr<HwDax::Tpx3PixelsDax> pixelData_;
    mutable std::mutex lock_;
    qn::_DevTpx3Info tpx3Info_{};
    std::atomic<std::uint32_t> operationMode_{0};
    std::atomic<bool> vcoEnabled_{false};
    std::atomic<bool> polarity_{true};
    std::atomic<bool> ddFailed_{false};
    std::atomic<bool> streamGivenUp_{false};  // the reader stopped waiting for the stream's end
    std::atomic<bool> dataDriven_{false};
    std::atomic<double> lastAcqDuration_{0.0};
    std::atomic<double> acqTime_{0.0};
    std::atomic<double> acqStartTime_{0.0};
    std::atomic<double> lastAdcRead_{0.0};
    mutable std::atomic<float> lastTemperature_{-273.15f};
    mutable std::atomic<const char*> lastErrorText_{nullptr};
    std::atomic<std::uint64_t> droppedRawBytes_{0};  // raw bytes that never reached the ring
};

}  // namespace brix
