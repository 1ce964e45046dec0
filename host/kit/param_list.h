// The host's parameter list: parameters in the order they were added, looked up by name.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/kit/param.h"

namespace hostkit {

// Owns its parameters and lends them out as raw pointers, which hold until clear() or the list's
// destruction. The add methods return a status code: kOk, kNullPointer for a null name or
// kAlreadyExists for a name in use.
class ParamList final : public qn::IParamList {
public:
    int addByte(const char* name, const char* desc, std::uint8_t def, qn::ParamCallback cb,
                long userData, int flags) override;
    int addBool(const char* name, const char* desc, bool def, qn::ParamCallback cb, long userData,
                int flags) override;
    int addU16(const char* name, const char* desc, std::uint16_t def, qn::ParamCallback cb,
               long userData, int flags) override;
    int addU32(const char* name, const char* desc, std::uint32_t def, qn::ParamCallback cb,
               long userData, int flags) override;
    int addFloat(const char* name, const char* desc, float def, qn::ParamCallback cb, long userData,
                 int flags) override;
    int addDouble(const char* name, const char* desc, double def, qn::ParamCallback cb,
                  long userData, int flags) override;
    int addString(const char* name, const char* desc, const char* def, qn::ParamCallback cb,
                  long userData, int flags) override;
    // Names match exactly, including case; null when there is none.
    qn::IParam* get(const char* name) override;
    std::uint32_t count() const override;
    void clear() override;
    // Index 0 is the parameter added first; clear() starts the numbering afresh.
    qn::IParam* at(std::uint32_t index) override;

    /// The concrete parameter, for host code that wants its text.
    Param* find(const char* name);

private:
    // Common end of the typed add methods; the alternative held in value fixes the parameter's
    // type for good.
    int add(const char* name, const char* desc, Param::Value value, qn::ParamCallback cb,
            long userData, int flags);

    // Guards the vector only; each Param locks its own value.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Param>> params_;
};

}  // namespace hostkit
