/*
 * Keeps the failures planned for a simulated run and answers, call by call and delivery by
 * delivery, whether one is due. Call rules count their own matches and are used up, whereas
 * delivery faults and the abort flag stay until replaced or cleared.
 */
#include "sim/core/fault_plan.h"

#include <algorithm>

namespace brix::sim {

void FaultPlan::failCall(std::string function, int nth, int status) {
    calls_.push_back({std::move(function), nth, 0, status});
}

void FaultPlan::failDelivery(int nth, int status) {
    deliveryNth_ = nth;
    deliveryStatus_ = status;
}

void FaultPlan::stallDelivery(int nth) { stallNth_ = nth; }

void FaultPlan::ignoreAbort(bool ignore) { abortIgnored_ = ignore; }

void FaultPlan::clear() {
    calls_.clear();
    deliveryNth_ = 0;
    deliveryStatus_ = 0;
    stallNth_ = 0;
    abortIgnored_ = false;
}

// The first due rule sets the status, yet later matches still count. An nth of 0 fails every call
// until clear.
int FaultPlan::onCall(std::string_view function) {
    int status = 0;
    for (auto& rule : calls_) {
        if (rule.function != function) continue;
        ++rule.seen;
        if (status == 0 && (rule.nth == 0 || rule.seen == rule.nth)) status = rule.status;
    }
    // Also drops a rule that came due on this call but lost to an earlier one.
    std::erase_if(calls_, [&](const CallRule& r) {
        return r.function == function && r.nth != 0 && r.seen >= r.nth;
    });
    return status;
}

// Deliveries count from 1, as 0 means no fault.
int FaultPlan::deliveryStatus(std::uint64_t delivery) const {
    return deliveryNth_ > 0 && delivery == static_cast<std::uint64_t>(deliveryNth_)
               ? deliveryStatus_
               : 0;
}

bool FaultPlan::stallsBefore(std::uint64_t delivery) const {
    return stallNth_ > 0 && delivery == static_cast<std::uint64_t>(stallNth_);
}

}  // namespace brix::sim
