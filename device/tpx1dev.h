// The Timepix (Timepix1) device as the host sees it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/timepix_host_device.h"
#include "qn/ihwdev.h"
#include "qn/iquorin.h"

namespace brix {

// Keeps one matrix of its own besides the shared device state: the last one written, which the
// next read returns with bad pixels marked. Failures show in status codes, as this kind keeps no
// error text.
class Tpx1Dev final : public TimepixHostDevice<qn::IHwDevMpx2> {
public:
    Tpx1Dev(std::string_view connectionString, std::string_view name, qn::IQuorin* host);
    /// Aborts a running series and waits for it first. Never from its own event callback.
    ~Tpx1Dev();

    // qn::IHwDev
    int deviceType() const noexcept override { return qn::kDeviceTypeTpx1; }
    // Null when the host offers no frame factory; otherwise a new frame for each call, not a
    // cached one.
    qn::IData* lastData() noexcept override;
    const char* lastError() const noexcept override { return ""; }
    // Closes the readout but does not delete the object.
    void destroy() noexcept override { closeDevice(); }

    // qn::IHwDevMpx
    int resetMedipix() noexcept override { return 0; }
    int eraseMatrix() noexcept override { return 0; }
    // Returns after the series has ended, or at once with kConditionNotMet from inside its own
    // callback.
    int startAcquisition(unsigned int frameCount, double seconds) noexcept override;
    int stopAcquisition() noexcept override;
    int setAcqMode(unsigned int mode) noexcept override;
    double lastAcqTime() const noexcept override { return 0.0; }
    int setDacs(const unsigned short* dacs, std::size_t count, int chip) noexcept override;
    int analogValue(unsigned int index, double* value) noexcept override;
    int setBias(double volts) noexcept override;
    int biasVoltageCurrentSense(double* voltage, double* current) const noexcept override;
    int doSensorRefresh() noexcept override;
    int setPolarity(int chip, bool positive) noexcept override;

    // qn::IHwDevMpx2
    int devMpx2Info(qn::_DevMpx2Info* info) const noexcept override;
    int setMpx2Dacs(const unsigned short*, std::size_t, int, int, int, int,
                    unsigned int) noexcept override;
    int setExtDacValue(double) noexcept override;
    int readMatrix(unsigned short* data, std::size_t count, bool) noexcept override;
    // Needs at least one whole matrix; surplus entries are ignored.
    int writeMatrix(const unsigned short* data, std::size_t count, bool) noexcept override;
    int setPixelCfg(const unsigned char* cfg, std::size_t size) noexcept override;
    int sendTestPulses(unsigned int, double, double) noexcept override;
    int setTimepixClock(double*) noexcept override;
    bool isTimepix() const noexcept override { return true; }

    // user carries the device pointer given at registration; writes return 0 without effect.
    static int monitorCallback(qn::IParam* param, bool isRead, long user) noexcept;
    int readMonitorToParameter(qn::IParam* param);

private:
    void createParameters() override;
    /// Runs the series on a worker and waits for it; releases busy afterwards.
    void runSeries();

    qn::_DevMpx2Info mpx2Info_{};
    // Sized once in the constructor, so a whole-matrix copy into it fits.
    std::vector<std::uint16_t> writtenMatrix_;
    // True from writeMatrix until the next read with a non-null buffer takes the copy.
    bool matrixWritten_ = false;
};

}  // namespace brix
