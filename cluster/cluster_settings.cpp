#include "cluster/cluster_settings.h"

#include <cmath>
#include <stdexcept>

namespace brix::cluster {

namespace {

// The pixel division uses a 40-bit reciprocal: exact for indices below 2^24 and widths up to
// 2^16. Grid times are 32-bit, rebased long before they could wrap, which needs the window well
// inside that range; the disorder bound keeps the reorder buckets' time offsets within 30 bits.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;
constexpr std::uint32_t kMaxWidth = 1u << 16;
constexpr std::uint32_t kMaxRadius = 32;
constexpr std::int64_t kMaxWindow = std::int64_t{1} << 30;
constexpr std::int64_t kMaxDisorder = std::int64_t{1} << 40;

}  // namespace

std::int64_t timeUnitsWithin(double ns) {
    if (!(ns > 0.0)) return 0;
    const double units = std::floor(ns / kTimeUnitNs);
    if (units >= 9.0e18) return INT64_MAX;
    return static_cast<std::int64_t>(units);
}

std::string settingsProblem(const ClusterSettings& settings) {
    if (settings.width == 0 || settings.height == 0) return "the matrix needs at least one pixel";
    if (settings.width > kMaxWidth) return "the matrix may be at most 65536 pixels wide";
    if (std::uint64_t{settings.width} * settings.height > kMaxPixels)
        return "the matrix may hold at most 2^24 pixels (the width of a matrix index)";
    if (settings.radius > kMaxRadius) return "the neighbour radius may be at most 32 pixels";
    if (settings.window < 0 || settings.window > kMaxWindow)
        return "the time window must lie between 0 and 2^30 units (about 1.68 s)";
    if (settings.maxDisorder < 0 || settings.maxDisorder > kMaxDisorder)
        return "the disorder bound must lie between 0 and 2^40 units (about 1718 s)";
    return {};
}

const ClusterSettings& checkedSettings(const ClusterSettings& settings) {
    const std::string problem = settingsProblem(settings);
    if (!problem.empty()) throw std::invalid_argument(problem);
    return settings;
}

}  // namespace brix::cluster
