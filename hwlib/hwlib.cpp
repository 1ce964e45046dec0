/*
 * Keeps the device list in step with the readouts the SDK reports. Opening enumerates them and
 * lists each device that initialises; refreshing first retires the devices that are gone, then
 * adds readouts not yet listed. A device is built, initialised, listed, later closed and
 * destroyed, and finally deleted by the destructor, while one that never got listed is deleted at
 * once. The connection strings are kept beside the list, keyed by device, and must change together
 * with it.
 */
#include "hwlib/hwlib.h"

#include <algorithm>
#include <cstring>

#include "base/guarded.h"
#include "device/tpx1dev.h"
#include "device/tpx3dev.h"
#include "qn/status_codes.h"

namespace HwCyp {

namespace {

/// What the enumeration callback fills: the readouts, and the host to tell of a failure.
struct Listing {
    // Refers to the caller's vector, so entries delivered before a failed enumeration stay in it.
    std::vector<HwLib::EnumerateData>& readouts;
    qn::IQuorin* host;
};

void onReadout(BrixEnumeration* e, void* user) noexcept {
    auto* listing = static_cast<Listing*>(user);
    // Null to begin with, so a text the SDK does not fill in is still recognised as missing below.
    const char* connection = nullptr;
    const char* product = nullptr;
    const char* manufacturer = nullptr;
    brix_enum_get_connection_string(e, &connection);
    brix_enum_get_product(e, &product);
    brix_enum_get_manufacturer(e, &manufacturer);
    // Nothing may escape into the SDK: a readout that cannot be listed is left out.
    brix::guarded(listing->host, [&] {
        // A missing text reads as empty.
        listing->readouts.push_back({connection != nullptr ? connection : "",
                                     product != nullptr ? product : "",
                                     manufacturer != nullptr ? manufacturer : ""});
    });
}

}  // namespace

// A case-sensitive search anywhere in the name; a product without this text gets a Tpx1Dev.
bool isTimepix3Product(std::string_view product) {
    return product.find("Timepix3") != std::string_view::npos;
}

HwLib::HwLib() : context_(brix_ctx_new()) {}

// Retired devices were destroyed when they left the list, so they are only deleted here. The SDK
// context is a member and goes after this body, so it outlives every device.
HwLib::~HwLib() {
    for (qn::IHwDev* dev : devices_) dev->destroy();
    for (qn::IHwDev* dev : devices_) deleteDevice(dev);
    for (qn::IHwDev* dev : retired_) deleteDevice(dev);
}

void HwLib::deleteDevice(qn::IHwDev* dev) noexcept {
    // The device interfaces have no virtual destructor: delete through the concrete kind.
    if (dev == nullptr) return;
    // The reported type must agree with the class createDevice chose, and each cast retraces the
    // interface used there; a mismatch would delete through the wrong class.
    if (dev->deviceType() == qn::kDeviceTypeTpx3) {
        delete static_cast<brix::Tpx3Dev*>(static_cast<qn::IHwDevTpx3*>(dev));
    } else {
        delete static_cast<brix::Tpx1Dev*>(static_cast<qn::IHwDevMpx2*>(dev));
    }
}

qn::IHwDev* HwLib::createDevice(const EnumerateData& readout) noexcept {
    // A readout with a malformed connection string is skipped (and logged); the others go on.
    return brix::guarded(host_, static_cast<qn::IHwDev*>(nullptr), [&]() -> qn::IHwDev* {
        if (isTimepix3Product(readout.product)) {
            return static_cast<qn::IHwDevTpx3*>(
                new brix::Tpx3Dev(readout.connectionString, readout.product, host_));
        }
        return static_cast<qn::IHwDevMpx2*>(
            new brix::Tpx1Dev(readout.connectionString, readout.product, host_));
    });
}

int HwLib::enumerate(std::vector<EnumerateData>& out) {
    Listing listing{out, host_};
    return brix_dev_enumerate(context_.get(), onReadout, &listing, &enumerationOption_);
}

int HwLib::open(qn::IQuorin* hostCore) noexcept {
    host_ = hostCore;
    // A failure while listing keeps the devices found so far.
    return brix::guarded(host_, 0, [&] {
        std::vector<EnumerateData> readouts;
        // A failed enumeration ends the opening with its status, and no device is created from a
        // partial listing.
        if (int status = enumerate(readouts)) return status;
        for (const auto& readout : readouts) {
            qn::IHwDev* dev = createDevice(readout);
            if (dev == nullptr) continue;
            if (dev->initDevice() == 0) {
                addToList(dev, readout.connectionString);
            } else {
                deleteDevice(dev);
            }
        }
        return 0;
    });
}

int HwLib::close() noexcept {
    return brix::guarded(host_, qn::status::kConditionNotMet, [&] {
        // The base empties the device list, so strings left here would be keyed by devices no
        // longer listed.
        connectionStrings_.clear();
        return AHwLib::close();
    });
}

void HwLib::addToList(qn::IHwDev* dev, const std::string& connectionString) {
    devices_.push_back(dev);
    connectionStrings_[dev] = connectionString;
}

int HwLib::refreshDevices() noexcept {
    return brix::guarded(host_, 0, [&] {
        std::vector<EnumerateData> readouts;
        // A failure keeps what was delivered before it, but such a list may miss readouts.
        const bool complete = enumerate(readouts) == 0;
        // Runs before the new readouts are compared: a readout back under another connection
        // string has its old device retired first, so its serial number does not make the new one
        // look already listed.
        cleanActualDevices(complete ? &readouts : nullptr);
        for (const auto& readout : readouts) {
            // Even a known readout gets a temporary device, because the comparison needs the
            // family and serial number that devInfo reports.
            qn::IHwDev* dev = createDevice(readout);
            if (dev == nullptr) continue;
            // The check comes first, so a readout already in use is not initialised a second time
            // through another object.
            if (!deviceExists(dev) && dev->initDevice() == 0) {
                addToList(dev, readout.connectionString);
            } else {
                deleteDevice(dev);
            }
        }
        return 0;
    });
}

void HwLib::cleanActualDevices(const std::vector<EnumerateData>* listing) {
    std::vector<qn::IHwDev*> kept;
    for (qn::IHwDev* dev : devices_) {
        if (dev == nullptr) continue;
        if (!isGone(dev, listing)) {
            kept.push_back(dev);
        } else {
            dev->closeDevice();
            dev->destroy();
            connectionStrings_.erase(dev);
            retired_.push_back(dev);
        }
    }
    devices_ = std::move(kept);
}

bool HwLib::isGone(qn::IHwDev* dev, const std::vector<EnumerateData>* listing) const {
    if (listing != nullptr) {
        // A device without a recorded string counts as listed, so only its connection state can
        // retire it. With a complete listing of "a" and "b", a device recorded as "c" is gone
        // without being asked.
        const auto known = connectionStrings_.find(dev);
        const bool listed =
            known == connectionStrings_.end() ||
            std::any_of(listing->begin(), listing->end(), [&](const EnumerateData& readout) {
                return readout.connectionString == known->second;
            });
        if (!listed) return true;
    }
    // The second query runs only after the first says no: no then yes keeps the device, no twice
    // retires it.
    return !dev->isConnected() && !dev->isConnected();
}

// Searches the current list only, so a readout plugged in again gets a fresh device while its
// retired one stays untouched.
bool HwLib::deviceExists(qn::IHwDev* candidate) const {
    qn::_DevInfo wanted{};
    candidate->devInfo(&wanted);
    for (qn::IHwDev* dev : devices_) {
        qn::_DevInfo listed{};
        dev->devInfo(&listed);
        // Two missing names match, one missing name does not, and strcmp is reached only with both
        // present. Equal serial numbers in different families remain different devices.
        const bool sameFamily = (listed.familyName == nullptr && wanted.familyName == nullptr) ||
                                (listed.familyName != nullptr && wanted.familyName != nullptr &&
                                 std::strcmp(listed.familyName, wanted.familyName) == 0);
        if (sameFamily && listed.serialNumber == wanted.serialNumber) return true;
    }
    return false;
}

}  // namespace HwCyp
