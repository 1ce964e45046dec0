/*
 * Holds the latest state of the run as an immutable snapshot that readers share through a pointer.
 * Each publish copies the current snapshot, changes the copy and swaps it in with the next
 * version, so a reader keeps a consistent view for as long as it holds its pointer. Readers wait
 * in newerThan until the version passes the one they know.
 */
#include "host/live/live_board.h"

#include <functional>
#include <utility>

namespace hostlive {

namespace {

// A long run keeps every other point once the history is full: the plot keeps its whole span
// at a bounded size.
constexpr std::size_t kMostRatePoints = 1200;

// At 1200 points the even indices 0 to 1198 are kept, 600 in all, and the new point makes 601. The
// first point always survives, and older stretches grow sparser with each halving.
void addRatePoint(std::vector<RatePoint>& rates, RatePoint point) {
    if (rates.size() >= kMostRatePoints) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rates.size(); i += 2) rates[kept++] = rates[i];
        rates.resize(kept);
    }
    rates.push_back(point);
}

}  // namespace

LiveBoard::LiveBoard() : current_(std::make_shared<LiveSnapshot>()) {}

// The new snapshot is built outside the lock; the lock only swaps it in.
void LiveBoard::replace(const std::function<void(LiveSnapshot&)>& change) {
    // The copy starts from the snapshot current now, so publishers must take turns: of two
    // overlapping calls, the later swap would drop the other's change.
    auto next = std::make_shared<LiveSnapshot>(*latest());
    change(*next);
    {
        std::lock_guard lock(mutex_);
        next->version = current_->version + 1;
        current_ = std::move(next);
    }
    changed_.notify_all();
}

void LiveBoard::publish(const LiveStatus& status) {
    replace([&](LiveSnapshot& next) {
        next.status = status;
        addRatePoint(next.rates, {status.elapsedSeconds, status.perSecond});
    });
}

void LiveBoard::publishImage(LiveImage image) {
    auto shared = std::make_shared<const LiveImage>(std::move(image));
    // Computed before replace, so the spectrum and its image appear together in one snapshot.
    TotSpectrum spectrum = meanTotSpectrum(*shared);
    replace([&](LiveSnapshot& next) {
        next.image = shared;
        next.spectrum = std::move(spectrum);
        // Grows only with a new image, while version also grows with each status.
        ++next.imageVersion;
    });
}

std::shared_ptr<const LiveSnapshot> LiveBoard::latest() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// Returns the current snapshot on timeout or close too, so the caller must compare versions to see
// whether it is new. Versions published in between are skipped.
std::shared_ptr<const LiveSnapshot> LiveBoard::newerThan(std::uint64_t version,
                                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || current_->version > version; });
    return current_;
}

// Ends waits in newerThan, now and later; the last snapshot stays readable.
void LiveBoard::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool LiveBoard::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace hostlive
