/*
 * Appends lines to a queue that drops its oldest line when full, and joins them in order on
 * request.
 */
#include "sim/core/journal.h"

namespace brix::sim {

void Journal::add(std::string line) {
    if (lines_.size() == kMaxLines) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::string Journal::text() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace brix::sim
