// Injected failures as data: which call of which function fails with which status, and
// which delivery of an acquisition fails or stalls, whether aborts are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brix::sim {

class FaultPlan {
public:
    // nth >= 1: the nth call from now fails once; nth == 0: every call fails.
    void failCall(std::string function, int nth, int status);
    void failDelivery(int nth, int status);
    // nth >= 1: the stream stalls before its nth delivery; 0: no stall.
    void stallDelivery(int nth);
    void ignoreAbort(bool ignore);
    void clear();
    // Counts one call of function; returns the status it must fail with, or 0.
    int onCall(std::string_view function);
    // Status for delivery number (from 1) of an acquisition, or 0.
    int deliveryStatus(std::uint64_t delivery) const;
    bool stallsBefore(std::uint64_t delivery) const;
    bool abortIgnored() const { return abortIgnored_; }

private:
    struct CallRule {
        std::string function;
        int nth;
        int seen;
        int status;
    };
    std::vector<CallRule> calls_;
    int deliveryNth_ = 0;
    int deliveryStatus_ = 0;
    int stallNth_ = 0;
    bool abortIgnored_ = false;
};

}  // namespace brix::sim
