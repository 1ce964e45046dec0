/*
 * Ranks known names by how few typing slips separate them from a mistyped one. Both sides are
 * lower-cased, an edit distance is taken for each candidate, and those within a tolerance, or
 * containing the typed text, are sorted and cut to the requested number. The names come back in
 * their original spelling.
 */
#include "host/cli/closest_names.h"

#include <algorithm>
#include <cctype>

namespace hostcli {
namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Letters inserted, removed or replaced, or two neighbours swapped, to turn a into b: a swap
// is one slip of the fingers, not two.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j of b, so row and
    // column 0 are plain deletions and insertions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replaced = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({replaced, d[i - 1][j] + 1, d[i][j - 1] + 1});
            // Swapped neighbours cost one step from before the pair: "ab" to "ba" takes d[0][0] +
            // 1 = 1, not two replacements.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> closestNames(std::string_view wanted,
                                      const std::vector<std::string>& names, std::size_t most) {
    const std::string key = lowerCase(wanted);
    // A third of the name may be wrong, at least one letter.
    const std::size_t tolerance = std::max<std::size_t>(1, key.size() / 3);
    std::vector<std::pair<std::size_t, std::string>> close;
    for (const std::string& name : names) {
        const std::string candidate = lowerCase(name);
        const std::size_t distance = editDistance(key, candidate);
        // An empty key would be found in every name, so it is excluded here.
        const bool contains = !key.empty() && candidate.find(key) != std::string::npos;
        // A containing name ranks as at most one slip: "cat" is 8 edits from "concatenate" but
        // counts as 1.
        if (distance <= tolerance || contains)
            close.emplace_back(contains ? std::min<std::size_t>(distance, 1) : distance, name);
    }
    // The stable sort keeps equally distant names in the caller's order.
    std::stable_sort(close.begin(), close.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> closest;
    for (std::size_t i = 0; i < close.size() && i < most; ++i) closest.push_back(close[i].second);
    return closest;
}

}  // namespace hostcli
