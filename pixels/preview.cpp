/*
 * Turns per-pixel accumulator cells into a host frame. buildPreviewFrame asks the factory for a
 * u64 frame, sets up the sub-frames that planesFor picks from the device's mode, and collects
 * typed views of their memory in PlaneViews. fillPlanes then converts one image of the cells, sum
 * or last, into the views that have memory, after which the device's hook may process the frame.
 * Adding, fading and filling work on the same cells without a lock, so callers must keep them from
 * overlapping.
 */
#include "pixels/preview.h"

#include "qn/data_types.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace brix {

namespace {

constexpr std::uint32_t kDefaultSide = 256;
constexpr std::uint64_t kSingleChipPixels = 65536;
constexpr double kTicksPerSecond = 4e7;

enum class Plane { ToaNs, ToaTicks, TotNs, Tot, Ftoa, Event };

struct PlaneLayout {
    Plane plane;
    const char* name;
    int dataType;
};

// The dataType must match the element type of the view that PlaneViews::of returns for the plane,
// since fill writes through that view. The two ToA layouts share a name but not a type, so a list
// holds at most one of them.
constexpr PlaneLayout kToaNs{Plane::ToaNs, "ToA", qn::kTypeDouble};
constexpr PlaneLayout kToaTicks{Plane::ToaTicks, "ToA", qn::kTypeU64};
constexpr PlaneLayout kTotNs{Plane::TotNs, "ToT", qn::kTypeDouble};
constexpr PlaneLayout kTot{Plane::Tot, "ToT", qn::kTypeI16};
constexpr PlaneLayout kFtoa{Plane::Ftoa, "FTOA", qn::kTypeI16};
constexpr PlaneLayout kEvent{Plane::Event, "Event", qn::kTypeU32};

// Sub-frames by ToA-in-time and operation mode (3 ToT only, 1 ToA only), in creation order.
std::initializer_list<PlaneLayout> planesFor(bool toaInTime, int mode) {
    // Static, because a copied initializer_list still points at the original's array; with a plain
    // local the returned list would dangle.
    static constexpr std::initializer_list<PlaneLayout> kTotOnly{kTotNs, kEvent};
    static constexpr std::initializer_list<PlaneLayout> kToaInTime{kToaNs, kEvent};
    static constexpr std::initializer_list<PlaneLayout> kToaTotInTime{kToaNs, kTot, kEvent};
    static constexpr std::initializer_list<PlaneLayout> kToa{kToaTicks, kFtoa, kEvent};
    static constexpr std::initializer_list<PlaneLayout> kToaTot{kToaTicks, kTot, kFtoa, kEvent};
    if (mode == 3) return kTotOnly;
    if (toaInTime) return mode == 1 ? kToaInTime : kToaTotInTime;
    return mode == 1 ? kToa : kToaTot;
}

// Typed views of the frame's planes; a plane the mode does not have stays empty.
struct PlaneViews {
    qn::RefDataBuff<std::uint64_t> main;
    qn::RefDataBuff<double> toaNs;
    qn::RefDataBuff<std::uint64_t> toaTicks;
    qn::RefDataBuff<double> totNs;
    qn::RefDataBuff<short> tot;
    qn::RefDataBuff<short> ftoa;
    qn::RefDataBuff<unsigned int> event;

    qn::IRefByteBuff* of(Plane plane) {
        switch (plane) {
            case Plane::ToaNs:
                return &toaNs;
            case Plane::ToaTicks:
                return &toaTicks;
            case Plane::TotNs:
                return &totNs;
            case Plane::Tot:
                return &tot;
            case Plane::Ftoa:
                return &ftoa;
            case Plane::Event:
                return &event;
        }
        return nullptr;
    }
};

// Packs ToA into bits 0-31, ToT into 32-41, FToA into 42-46 and hits into 48-63. Masking makes a
// large sum wrap within its field instead of spilling into the next. ToA 5, ToT 3, FToA 2 and 1
// hit give 0x0001080300000005.
std::uint64_t mainPixel(const PreviewPixel& p) noexcept {
    return (p.toa & 0xFFFFFFFFu) | (p.tot & 0x3FF) << 32 | std::uint64_t{p.ftoa & 0x1Fu} << 42 |
           std::uint64_t{p.hits & 0xFFFFu} << 48;
}

// Fine time counts back from the coarse tick: ToA 100 with FToA 4 is 2500 - 6.25 = 2493.75. Being
// linear, the formula also turns summed ticks into summed times.
double toaNs(const PreviewPixel& p) noexcept {
    return static_cast<double>(p.toa) * 25.0 - p.ftoa * 25.0 * 0.0625;
}

// Without the test an untouched pixel would come out as -0.5. ToT 20 with FToA 4 gives 19.75.
double totNs(const PreviewPixel& p) noexcept {
    return p.tot == 0 ? 0.0 : (p.ftoa - 8.0) * 0.0625 + static_cast<double>(p.tot);
}

// Big sums wrap: 70000 becomes 4464 and 40000 becomes -25536.
short low16(std::uint64_t value) noexcept {
    return static_cast<short>(static_cast<std::uint16_t>(value));
}

// One image of the cells.
struct ImagePixels {
    std::span<const PreviewCell> cells;
    PreviewImage image;
};

// Writes one plane: at most as many pixels as the view, the frame and the accumulator hold.
template <class T, class F>
void fill(qn::RefDataBuff<T>& view, ImagePixels pixels, std::uint64_t frameSize, F value) {
    T* out = view.data();
    // A plane that the mode lacks has no memory here, so fillPlanes can try views without asking
    // which exist.
    if (out == nullptr) return;
    const std::uint64_t n = std::min({view.size(), frameSize, std::uint64_t{pixels.cells.size()}});
    for (std::uint64_t i = 0; i < n; ++i) out[i] = value(pixels.cells[i].*pixels.image);
}

void fillPlanes(PlaneViews& views, ImagePixels pixels, std::uint64_t frameSize, int mode) {
    fill(views.main, pixels, frameSize, mainPixel);
    fill(views.event, pixels, frameSize, [](const PreviewPixel& p) { return p.hits; });
    if (mode == 3) {
        fill(views.totNs, pixels, frameSize, totNs);
        return;
    }
    fill(views.toaNs, pixels, frameSize, toaNs);
    fill(views.toaTicks, pixels, frameSize, [](const PreviewPixel& p) { return p.toa; });
    fill(views.tot, pixels, frameSize, [](const PreviewPixel& p) { return low16(p.tot); });
    fill(views.ftoa, pixels, frameSize, [](const PreviewPixel& p) { return low16(p.ftoa); });
}

// Frames of more than one chip are laid out by the host on update.
void updateLargeFrame(qn::IMpxFrame* frame) {
    if (frame->size() <= kSingleChipPixels) return;
    frame->update();
    qn::PtrList<qn::IMpxFrame*> subFrames;
    frame->subFrames(&subFrames);
    for (std::uint32_t i = 0; i < subFrames.size(); ++i) {
        if (subFrames.get(i) != nullptr) subFrames.get(i)->update();
    }
}

}  // namespace

void PreviewAccumulators::add(const qn::_RawTpx3Pixel& hit) noexcept {
    const std::uint32_t index = static_cast<std::uint32_t>(hit.index[0]) |
                                static_cast<std::uint32_t>(hit.index[1]) << 8 |
                                static_cast<std::uint32_t>(hit.index[2]) << 16;
    // 0x0289 splits into ToT 10, FToA 4 and an overflow bit of 1, which is not accumulated.
    const std::uint16_t ftoaTot = hit.ftoaTot;
    add(index, hit.toa, ftoaTot >> 6, (ftoaTot >> 1) & 31u);
}

void fadeLastHits(std::span<PreviewCell> cells, std::uint64_t now, double windowSeconds) noexcept {
    double windowTicks = std::trunc(kTicksPerSecond * windowSeconds);
    if (!(windowTicks >= 0.0))
        windowTicks = 0.0;  // a negative or NaN window: nothing older than now stays
    // Converting a double beyond the u64 range is undefined, so windows near 2^64 ticks (about
    // 1.845e19) and above are capped first.
    const std::uint64_t window =
        windowTicks >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(windowTicks);
    // The test keeps the subtraction from wrapping when the window reaches back past tick 0. With
    // now at 100000000 and a 1 s window the threshold is 60000000: a hit at 59999999 goes, one at
    // 60000000 stays.
    const std::uint64_t threshold = window >= now ? 0 : now - window;
    if (threshold == 0) return;
    for (PreviewCell& cell : cells) {
        if (cell.last.toa != 0 && cell.last.toa < threshold) cell.last = {};
    }
}

qn::IMpxFrame* buildPreviewFrame(const PreviewSource& source) {
    if (source.factory == nullptr) return nullptr;
    qn::IDevTpx3* device = source.device;
    const std::uint32_t width = device != nullptr ? device->width() : kDefaultSide;
    const std::uint32_t height = device != nullptr ? device->height() : kDefaultSide;
    const bool toaInTime = device == nullptr || device->toaInTime();
    const int mode = device != nullptr ? device->operationMode() : 0;

    qn::IMpxFrame* frame = source.factory->createFrame(width, height, qn::kTypeU64);
    if (frame == nullptr) return nullptr;
    frame->setDevice(device);
    frame->prepare();
    PlaneViews views;
    frame->data(&views.main, 0.0);
    for (const PlaneLayout& layout : planesFor(toaInTime, mode)) {
        qn::IMpxFrame* sub = frame->subFrame(layout.name);
        if (sub == nullptr) continue;
        sub->setup(frame->width(), frame->height(), layout.dataType);
        sub->data(views.of(layout.plane), 0.0);
        sub->prepare();
    }
    if (!source.cells.empty()) {
        fillPlanes(views, {source.cells, source.image}, frame->size(), mode);
    }
    // The hook runs after the fill so that it gets the filled pixels, and before updateLargeFrame
    // so that the update follows its changes.
    if (device != nullptr && device->frameHookEnabled() && device->frameHookReady()) {
        device->processFrame(frame);
    }
    updateLargeFrame(frame);
    return frame;
}

}  // namespace brix
