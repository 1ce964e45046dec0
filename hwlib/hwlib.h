// The plug-in's hardware library: enumerates the readouts and keeps one device per readout.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brix_sdk.h"
#include "hwlib/ahwlib.h"

namespace HwCyp {

class HwLib final : public AHwLib {
public:
    struct EnumerateData {
        std::string connectionString;
        std::string product;
        std::string manufacturer;
    };

    HwLib();
    ~HwLib() override;

    int open(qn::IQuorin* hostCore) noexcept override;
    int close() noexcept override;
    int refreshDevices() noexcept override;

    int enumerate(std::vector<EnumerateData>& out);
    /// Closes and drops every listed device that is gone: its readout missing from listing
    /// (null when the enumeration failed, so absence proves nothing), or the device
    /// reporting twice in a row that it is not connected (one failed query is no unplug).
    void cleanActualDevices(const std::vector<EnumerateData>* listing);
    bool deviceExists(qn::IHwDev* candidate) const;

private:
    struct ContextDeleter {
        void operator()(BrixContext* ctx) const noexcept { brix_ctx_delete(ctx); }
    };
    /// A new, not yet initialised device for the readout; null when it cannot be built.
    qn::IHwDev* createDevice(const EnumerateData& readout) noexcept;
    static void deleteDevice(qn::IHwDev* dev) noexcept;
    void addToList(qn::IHwDev* dev, const std::string& connectionString);
    bool isGone(qn::IHwDev* dev, const std::vector<EnumerateData>* listing) const;

    std::unique_ptr<BrixContext, ContextDeleter> context_;
    std::uint32_t enumerationOption_ = 0;
    std::map<const qn::IHwDev*, std::string> connectionStrings_;  // of the listed devices
};

/// True when the product names a Timepix3 readout.
bool isTimepix3Product(std::string_view product);

}  // namespace HwCyp
