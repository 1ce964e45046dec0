/*
 * Copies the device's preview frame into an image that owns its data. The preview is switched to
 * sums first, then the "Event" and "ToT" planes are copied out as floats, and only then is the
 * frame released.
 */
#include "host/cli/live_image.h"

#include "host/kit/frame.h"
#include "qn/idata.h"

namespace hostcli {

namespace {

std::vector<float> planeValues(hostkit::Frame& frame, const char* plane) {
    hostkit::Frame* values = frame.findSubFrame(plane);
    // A frame without this plane gives an empty vector, not an error.
    if (values == nullptr) return {};
    std::vector<float> out(values->size());
    for (std::uint64_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(values->pixel(i));
    return out;
}

}  // namespace

std::optional<hostlive::LiveImage> takeLiveImage(qn::IHwDevTpx3& dev) {
    auto* pixels = static_cast<qn::ITpx3Pixels*>(dev.lastData());
    if (pixels == nullptr) return std::nullopt;
    // The sums since the start: a page opened late still sees the whole run.
    pixels->setFrameType(0);
    // The cast gives null both for no preview and for a frame of another class.
    auto* frame = dynamic_cast<hostkit::Frame*>(pixels->previewMpxFrame());
    std::optional<hostlive::LiveImage> image;
    if (frame != nullptr) {
        image.emplace();
        image->width = frame->width();
        image->height = frame->height();
        image->counts = planeValues(*frame, "Event");
        image->totSums = planeValues(*frame, "ToT");
        // Gives up the reference only after both planes are copied, since their sub-frames are
        // read through this frame.
        frame->decRefCount();
    }
    return image;
}

}  // namespace hostcli
