// Context, log, readout, boards, identity texts and monitors.
#include "sdk/sdk_wrapper.h"

#include <cstring>

namespace brix {

namespace {

// A successful getter is expected to hand out a text; a null one counts as a failure.
std::string textOr(int status, const char* text, const char* fallback) {
    // The null test must come before the string is built. The copy keeps the result usable after
    // the context and its texts are gone; an empty text counts as a success and is returned as it
    // is.
    return status == 0 && text != nullptr ? std::string(text) : std::string(fallback);
}

// Touches neither argument, which is why it can be registered with a null user pointer.
void noData(BrixAcquisition*, void*) noexcept {}

}  // namespace

// The SDK gets the address of logSink_ as the callback's user pointer, so the sink must stay in
// place for as long as the SDK can log.
SdkWrapper::SdkWrapper(std::string_view logPath) : logSink_(logPath), context_(brix_ctx_new()) {
    const BrixLogOptions options{{1, 0, 1, 1}};
    brix_log_set_func(context_.get(), &SdkLogSink::write, &logSink_, options);
}

// A delivery waiting for queue room would keep the SDK from ever deleting the context.
SdkWrapper::~SdkWrapper() { closeRawStream(); }

int SdkWrapper::openDevice(std::string_view connectionString) {
    // The SDK takes a plain C string without a length, so the view must end in a null character.
    return brix_dev_open(context_.get(), connectionString.data());
}

int SdkWrapper::closeDevice() {
    const int status = brix_dev_close(context_.get());
    if (status != 0) return status;
    // Given up only after a successful close, so a failed close can be tried again. Afterwards
    // context_ is null, and SDK texts such as channel_ no longer hold.
    context_.reset();
    return 0;
}

int SdkWrapper::findAndPowerOnBoards() {
    if (int status = brix_acq_set_data_callback(context_.get(), "CONF", noData, nullptr)) {
        return status;
    }
    int count = 0;
    if (int status = brix_board_count(context_.get(), &count)) return status;
    // A negative count is treated as no boards, since casting it to size_t would ask for a huge
    // vector.
    boards_.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    if (int status = getBoardsName()) return status;
    return powerOnBoards();
}

int SdkWrapper::getBoardsName() {
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        if (brix_board_id(context_.get(), static_cast<int>(i), &boards_[i].name) != 0) break;
    }
    return 0;
}

// Switches on just the boards that report being off. The first error ends the loop and is
// returned; boards already switched on stay on.
int SdkWrapper::powerOnBoards() {
    for (auto& board : boards_) {
        int powered = 0;
        if (int status = brix_board_is_powered(context_.get(), board.name, &powered)) {
            board.powered = 0;
            return status;
        }
        board.powered = static_cast<std::uint32_t>(powered);
        if (board.powered == 0) {
            if (int status = brix_board_power_on(context_.get(), board.name)) return status;
            // Set only after the SDK confirmed the switch, so a failed power-on leaves the flag at
            // 0.
            board.powered = 1;
        }
    }
    return 0;
}

int SdkWrapper::powerOffBoards() {
    // Goes backwards, so three boards are switched off in the order 2, 1, 0, the reverse of
    // powering on. Each board's state is asked again instead of relying on the stored flag.
    for (auto it = boards_.rbegin(); it != boards_.rend(); ++it) {
        int powered = 0;
        if (brix_board_is_powered(context_.get(), it->name, &powered) != 0) break;
        if (powered != 0 && brix_board_power_off(context_.get(), it->name) != 0) break;
    }
    // The list is emptied however the loop ended, so a second call finds no boards and does
    // nothing.
    boards_.clear();
    return 0;
}

int SdkWrapper::refreshChip() { return brix_chip_refresh(context_.get()); }

std::string SdkWrapper::getFirmwareVersion() const {
    const char* text = nullptr;
    const int status = brix_hw_version_string(context_.get(), "USB", &text);
    return textOr(status, text, "Unknown firmware version");
}

// Asks for the "FPGA" version, while getFirmwareVersion asks for the "USB" one.
std::string SdkWrapper::getDeviceFirmwareVersion() const {
    const char* text = nullptr;
    const int status = brix_hw_version_string(context_.get(), "FPGA", &text);
    return textOr(status, text, "Unknown interface firmware version");
}

std::string SdkWrapper::getProductName() const {
    const char* text = nullptr;
    const int status = brix_dev_prop_get_product(context_.get(), &text);
    return textOr(status, text, "Unknown device ID");
}

std::string SdkWrapper::getDeviceSerial() const {
    const char* manufacturer = nullptr;
    const char* serial = nullptr;
    const int first = brix_dev_prop_get_manufacturer(context_.get(), &manufacturer);
    const int second = brix_dev_prop_get_serial_number(context_.get(), &serial);
    // Both parts are required, so a caller gets either the full text or the fallback, never half
    // of it. Manufacturer "M" and serial "12" give "M 12".
    if (first != 0 || second != 0 || manufacturer == nullptr || serial == nullptr) {
        return "Unknown serial";
    }
    return std::string(manufacturer) + " " + serial;
}

std::string SdkWrapper::getChipID() const {
    const char* text = nullptr;
    const int status = brix_chip_id(context_.get(), 0, &text);
    // Unlike the other identity texts, an unreadable chip id gives an empty string.
    return textOr(status, text, "");
}

bool SdkWrapper::isSuperSpeed() const {
    int flag = 0;
    // A failed query counts as not super speed.
    return brix_dev_prop_usb_is_super_speed(context_.get(), &flag) == 0 && flag != 0;
}

// The board count serves as a probe: only whether the readout answers matters, and the number is
// dropped.
bool SdkWrapper::isReachable() const {
    int count = 0;
    return brix_board_count(context_.get(), &count) == 0;
}

int SdkWrapper::getMonitorCount(int& count) { return brix_mon_count(context_.get(), &count); }

int SdkWrapper::getMonitorName(int index, std::string& name) {
    const char* text = nullptr;
    const int status = brix_mon_id(context_.get(), index, &text);
    // A failed lookup leaves the caller's name as it was; a null text on success becomes an empty
    // one.
    if (status == 0) name = text != nullptr ? text : "";
    return status;
}

// The data type text decides which getter is called. With a null type or one that is neither
// "float" nor "int", the result is 0 and value stays unchanged, so callers should give it a start
// value.
int SdkWrapper::getMonitorValue(const char* name, float& value) const {
    const char* type = nullptr;
    if (int status = brix_mon_datatype(context_.get(), name, &type)) return status;
    if (type == nullptr) return 0;
    if (std::strcmp(type, "float") == 0) {
        float v = 0.0f;
        const int status = brix_mon_fetch_value_float(context_.get(), name, &v);
        value = v;
        return status;
    }
    if (std::strcmp(type, "int") == 0) {
        int i = 0;
        const int status = brix_mon_fetch_value_int(context_.get(), name, &i);
        // A float holds whole numbers exactly up to 16777216; 16777217 would be rounded to that.
        value = static_cast<float>(i);
        return status;
    }
    return 0;
}

int SdkWrapper::getMonitor(const char* name, float& value) const {
    return getMonitorValue(name, value);
}

int SdkWrapper::getMonitor(int index, float& value) const {
    const char* name = nullptr;
    if (int status = brix_mon_id(context_.get(), index, &name)) return status;
    if (name == nullptr) return 0;
    return getMonitorValue(name, value);
}

int SdkWrapper::getDeviceTemperature(float& value) {
    // Set first because getMonitorValue can return without writing; the caller then sees 0.0 and
    // not an old reading.
    value = 0.0f;
    return getMonitorValue("T_SENS", value);
}

}  // namespace brix
