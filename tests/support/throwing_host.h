// Host doubles that throw where a host could: a log that throws, and lists whose add throws.
// Whatever a host-callable operation does inside, the host must get a status back.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "host/kit/quorin.h"
#include "qn/containers.h"
#include "qn/iquorin.h"

namespace testsupport {

class ThrowingLogHost final : public qn::IQuorin {
public:
    explicit ThrowingLogHost(const std::string& logDir) : inner_(logDir) {}
    void logMsg(int, int, const char*, ...) override {
        throw std::runtime_error("host log failed");
    }
    qn::IParamList* createParamList() override { return inner_.createParamList(); }
    qn::IFrameFactory* frameFactory() override { return inner_.frameFactory(); }
    qn::IMessenger* messenger() override { return nullptr; }
    const char* logDirectory() override { return inner_.logDirectory(); }

private:
    hostkit::Quorin inner_;
};

class ThrowingStrList final : public qn::IStrList {
public:
    std::uint32_t size() const override { return 0; }
    const char* get(std::uint32_t) const override { return nullptr; }
    void add(const char*) override { throw std::bad_alloc(); }
    void clear() override {}
};

template <typename T>
class ThrowingPtrList final : public qn::IPtrList<T> {
public:
    std::uint32_t size() const override { return 0; }
    T get(std::uint32_t) const override { return T{}; }
    void add(T) override { throw std::bad_alloc(); }
    void insert(int, T) override { throw std::bad_alloc(); }
    int erase(std::uint32_t) override { return 0; }
    void clear() override {}
};

}  // namespace testsupport
