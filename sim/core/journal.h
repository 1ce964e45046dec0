// Journal of SDK calls as text lines, bounded so that a long stream cannot exhaust memory.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace brix::sim {

class Journal {
public:
    static constexpr std::size_t kMaxLines = 100000;

    void add(std::string line);
    void clear() { lines_.clear(); }
    // All lines, each ended by '\n'; the oldest are gone once more than kMaxLines were added.
    std::string text() const;

private:
    std::deque<std::string> lines_;
};

}  // namespace brix::sim
