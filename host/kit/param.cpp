/*
 * Stores one typed value and converts it on the way in and out, so callers may use a getter or
 * setter of another type. Every value read goes through notifyRead first, which lets the callback
 * refresh the value; only then is the mutex taken and the value read. Setters take the mutex and
 * fire no callback.
 */
#include "host/kit/param.h"

#include <sstream>

namespace hostkit {

// The type is the index of the alternative held, so the order of Value's alternatives must match
// the numbering of qn::ParamType: a uint8_t gives 0, a string 6.
Param::Param(std::string name, std::string description, Value value, qn::ParamCallback callback,
             long userData, int flags)
    : name_(std::move(name)),
      description_(std::move(description)),
      type_(static_cast<qn::ParamType>(value.index())),
      callback_(callback),
      userData_(userData),
      flags_(flags),
      value_(std::move(value)) {}

// Called by the getters before they lock. The mutex is not recursive, so a callback that sets this
// parameter would deadlock if it were held here. A callback must not read its own parameter
// through a getter, as that would fire it again without end.
void Param::notifyRead() {
    {
        std::lock_guard lock(mutex_);
        ++readCallbacks_;
    }
    // Not under the lock: the callback usually sets this very parameter.
    if (callback_ != nullptr) callback_(this, true, userData_);
}

int Param::readCallbacks() const {
    std::lock_guard lock(mutex_);
    return readCallbacks_;
}

// A string parameter reads as zero or false through the numeric getters. Numbers convert as by
// static_cast: a uint32_t of 300 read as a byte gives 44, and as a bool gives true.
template <typename T>
T Param::read() {
    notifyRead();
    std::lock_guard lock(mutex_);
    return std::visit(
        [](const auto& v) -> T {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return T{};
            } else {
                return static_cast<T>(v);
            }
        },
        value_);
}

// The alternative held never changes, so type() stays right: setDouble(2.9) on a uint32_t
// parameter stores 2. On a string parameter the call does nothing.
template <typename T>
void Param::assign(T value) {
    std::lock_guard lock(mutex_);
    std::visit(
        [value](auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (!std::is_same_v<V, std::string>) v = static_cast<V>(value);
        },
        value_);
}

void Param::setU32(std::uint32_t value) { assign(value); }
void Param::setFloat(float value) { assign(value); }
void Param::setDouble(double value) { assign(value); }
void Param::setBool(bool value) { assign(value); }
void Param::setByte(std::uint8_t value) { assign(value); }
void Param::setU16(std::uint16_t value) { assign(value); }

bool Param::getBool() { return read<bool>(); }
std::uint32_t Param::getU32() { return read<std::uint32_t>(); }
std::uint8_t Param::getByte() { return read<std::uint8_t>(); }
std::uint16_t Param::getU16() { return read<std::uint16_t>(); }
float Param::getFloat() { return read<float>(); }
double Param::getDouble() { return read<double>(); }

const char* Param::getString() {
    notifyRead();
    std::lock_guard lock(mutex_);
    const auto* text = std::get_if<std::string>(&value_);
    // The pointer leads into the stored string and is used after the lock is gone; a parameter of
    // another type gives an empty string.
    return text != nullptr ? text->c_str() : "";
}

void Param::setString(const char* value) {
    std::lock_guard lock(mutex_);
    // Null stores an empty string; a parameter that holds no string is left as it is.
    if (auto* text = std::get_if<std::string>(&value_)) *text = value != nullptr ? value : "";
}

std::string Param::text() {
    notifyRead();
    std::lock_guard lock(mutex_);
    return std::visit(
        [](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            std::ostringstream out;
            if constexpr (std::is_same_v<V, std::uint8_t>) {
                // A uint8_t would be streamed as a character: 65 has to come out as "65", not "A".
                out << static_cast<unsigned>(v);
            } else if constexpr (std::is_same_v<V, bool>) {
                out << (v ? "true" : "false");
            } else {
                // Floating-point values get the stream's default six significant digits, so
                // 0.1234567 becomes "0.123457".
                out << v;
            }
            return out.str();
        },
        value_);
}

}  // namespace hostkit
