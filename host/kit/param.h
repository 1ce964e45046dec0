// A host parameter: typed value, description, flags and a callback fired on every read.
#pragma once

#include <mutex>
#include <string>
#include <variant>

#include "qn/iquorin.h"

namespace hostkit {

class Param final : public qn::IParam {
public:
    using Value =
        std::variant<std::uint8_t, bool, std::uint16_t, std::uint32_t, float, double, std::string>;

    Param(std::string name, std::string description, Value value, qn::ParamCallback callback,
          long userData, int flags);

    const char* name() const override { return name_.c_str(); }
    bool getBool() override;
    std::uint32_t getU32() override;
    void setU32(std::uint32_t value) override;
    void setFloat(float value) override;
    void setDouble(double value) override;
    const char* description() const override { return description_.c_str(); }
    qn::ParamType type() const override { return type_; }
    int flags() const override { return flags_; }
    std::uint8_t getByte() override;
    std::uint16_t getU16() override;
    float getFloat() override;
    double getDouble() override;
    /// Valid until the value next changes.
    const char* getString() override;
    void setBool(bool value) override;
    void setByte(std::uint8_t value) override;
    void setU16(std::uint16_t value) override;
    void setString(const char* value) override;

    /// The value as text, after the read callback ran.
    std::string text();
    /// How often the read callback was fired.
    int readCallbacks() const;

private:
    // Values keep the parameter's own type: a setter of another type converts.
    template <typename T>
    void assign(T value);
    template <typename T>
    T read();
    void notifyRead();

    const std::string name_;
    const std::string description_;
    const qn::ParamType type_;
    const qn::ParamCallback callback_;
    const long userData_;
    const int flags_;
    mutable std::mutex mutex_;
    Value value_;
    int readCallbacks_ = 0;
};

}  // namespace hostkit
