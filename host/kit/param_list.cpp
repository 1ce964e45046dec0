/*
 * Keeps parameters in a vector in insertion order and finds them by a linear, case-sensitive name
 * search. The typed add methods all end in add, which refuses null and duplicate names; get, find
 * and at hand out raw pointers to parameters the list still owns. One mutex guards the vector, but
 * not the use of a pointer after it was returned.
 */
#include "host/kit/param_list.h"

#include <cstring>

#include "qn/status_codes.h"

namespace hostkit {

// Check and insertion share one lock, so two threads adding the same name cannot both succeed. On
// a duplicate the first parameter keeps its value, callback and flags.
int ParamList::add(const char* name, const char* desc, Param::Value value, qn::ParamCallback cb,
                   long userData, int flags) {
    if (name == nullptr) return qn::status::kNullPointer;
    std::lock_guard lock(mutex_);
    for (const auto& p : params_) {
        if (std::strcmp(p->name(), name) == 0) return qn::status::kAlreadyExists;
    }
    // Each Param has its own allocation, so pointers handed out earlier stay valid when the vector
    // grows.
    params_.push_back(std::make_unique<Param>(name, desc != nullptr ? desc : "", std::move(value),
                                              cb, userData, flags));
    return qn::status::kOk;
}

int ParamList::addByte(const char* name, const char* desc, std::uint8_t def, qn::ParamCallback cb,
                       long userData, int flags) {
    // The static type of def picks the variant alternative and with it the parameter's type, so
    // def must reach add without being widened.
    return add(name, desc, def, cb, userData, flags);
}
int ParamList::addBool(const char* name, const char* desc, bool def, qn::ParamCallback cb,
                       long userData, int flags) {
    return add(name, desc, def, cb, userData, flags);
}
int ParamList::addU16(const char* name, const char* desc, std::uint16_t def, qn::ParamCallback cb,
                      long userData, int flags) {
    return add(name, desc, def, cb, userData, flags);
}
int ParamList::addU32(const char* name, const char* desc, std::uint32_t def, qn::ParamCallback cb,
                      long userData, int flags) {
    return add(name, desc, def, cb, userData, flags);
}
int ParamList::addFloat(const char* name, const char* desc, float def, qn::ParamCallback cb,
                        long userData, int flags) {
    return add(name, desc, def, cb, userData, flags);
}
int ParamList::addDouble(const char* name, const char* desc, double def, qn::ParamCallback cb,
                         long userData, int flags) {
    return add(name, desc, def, cb, userData, flags);
}
int ParamList::addString(const char* name, const char* desc, const char* def, qn::ParamCallback cb,
                         long userData, int flags) {
    // A std::string cannot be built from a null pointer, so a null default becomes an empty
    // string.
    return add(name, desc, std::string(def != nullptr ? def : ""), cb, userData, flags);
}

// Gives null for a null or unknown name. The read callback does not fire here, only when the value
// is read.
Param* ParamList::find(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& p : params_) {
        if (std::strcmp(p->name(), name) == 0) return p.get();
    }
    return nullptr;
}

qn::IParam* ParamList::get(const char* name) { return find(name); }

std::uint32_t ParamList::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(params_.size());
}

// Destroys the parameters, so pointers from get, find or at must no longer be used afterwards.
void ParamList::clear() {
    std::lock_guard lock(mutex_);
    params_.clear();
}

qn::IParam* ParamList::at(std::uint32_t index) {
    std::lock_guard lock(mutex_);
    // An index past the end gives null. A caller looping up to count() needs this, since the list
    // may be cleared between the two calls.
    return index < params_.size() ? params_[index].get() : nullptr;
}

}  // namespace hostkit
