/*
 * Turns one published snapshot into what the page fetches: JSON text for the status and histories,
 * and a binary block for the pixels. The JSON carries the image's version and size only, and the
 * pixels travel separately through imagePayload. Both functions only read their argument and keep
 * no state.
 */
#include "host/live/snapshot_json.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

namespace hostlive {

namespace {

const char* phaseName(LivePhase phase) {
    switch (phase) {
        case LivePhase::Running:
            return "running";
        case LivePhase::Stopping:
            return "stopping";
        case LivePhase::Ended:
            return "ended";
    }
    return "running";
}

// Copies the value's bytes in the machine's own order, so it suits plain values such as the two
// u32 sizes.
template <typename T>
void append(std::string& out, const T& value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

}  // namespace

std::string snapshotJson(const LiveSnapshot& snapshot) {
    const LiveStatus& s = snapshot.status;
    // Starting from an array makes an empty list read as [] and not null; each setting becomes a
    // [name, value] pair, in order.
    nlohmann::json settings = nlohmann::json::array();
    for (const auto& [name, value] : s.settings) settings.push_back({name, value});
    nlohmann::json rates = nlohmann::json::array();
    for (const RatePoint& point : snapshot.rates) rates.push_back({point.seconds, point.perSecond});
    nlohmann::json json = {
        {"version", snapshot.version},
        {"phase", phaseName(s.phase)},
        {"elapsed", s.elapsedSeconds},
        {"requested", s.requestedSeconds},
        {"count", s.count},
        {"counted", s.counted},
        {"perSecond", s.perSecond},
        {"bytesWritten", s.bytesWritten},
        {"dataReady", s.dataReadyEvents},
        {"device", s.device},
        {"settings", settings},
        {"losses", s.losses},
        {"outcome", s.outcome},
        {"rates", rates},
        {"image", {{"version", snapshot.imageVersion}}},
        {"spectrum",
         {{"binWidth", snapshot.spectrum.binWidth}, {"pixels", snapshot.spectrum.pixels}}},
    };
    // Until an image is published, the object holds its version alone, without width and height.
    if (snapshot.image) {
        json["image"]["width"] = snapshot.image->width;
        json["image"]["height"] = snapshot.image->height;
    }
    if (s.clusters)
        json["clusters"] = {{"count", s.clusters->count}, {"perSecond", s.clusters->perSecond}};
    // Texts come from the device and the file system: invalid UTF-8 is replaced, not thrown.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string imagePayload(const LiveImage& image) {
    static_assert(std::endian::native == std::endian::little,
                  "the page reads little-endian planes");
    // Widened before multiplying, so the product is not computed in 32 bits.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    std::string out;
    // For 256 x 256 pixels: 8 bytes of sizes plus 2 x 65536 x 4, so 524296 bytes.
    out.reserve(8 + 2 * pixels * sizeof(float));
    append(out, image.width);
    append(out, image.height);
    // A plane shorter than the image is padded with zeros, so the page never reads past it.
    for (const std::vector<float>* plane : {&image.counts, &image.totSums}) {
        // A plane longer than the image is cut here, which keeps the second plane at its fixed
        // offset.
        const std::size_t given = std::min(pixels, plane->size());
        out.append(reinterpret_cast<const char*>(plane->data()), given * sizeof(float));
        out.append((pixels - given) * sizeof(float), '\0');
    }
    return out;
}

}  // namespace hostlive
