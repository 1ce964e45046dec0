// The one place where the acquisition and the live view's server meet: the acquisition
// publishes snapshots, the server's threads read them. Both sides hold its lock only to swap or
// copy a pointer, so neither ever waits for the other's work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/live/live_status.h"
#include "host/live/tot_spectrum.h"

namespace hostlive {

struct RatePoint {
    double seconds;  ///< since the start
    double perSecond;
};

/// Everything one update shows, never changed once published.
struct LiveSnapshot {
    std::uint64_t version = 0;  ///< grows with every publication
    LiveStatus status;
    std::vector<RatePoint> rates;    ///< the count's rate over the run, oldest first
    std::uint64_t imageVersion = 0;  ///< 0 while no image was published
    std::shared_ptr<const LiveImage> image;
    TotSpectrum spectrum;
};

class LiveBoard {
public:
    LiveBoard();

    /// The acquisition's side, from one thread: a new status (its rate joins the history), or a new
    /// image.
    void publish(const LiveStatus& status);
    void publishImage(LiveImage image);

    /// The server's side: the latest snapshot, or one newer than version within timeout (the
    /// latest again when none came or the board was closed).
    std::shared_ptr<const LiveSnapshot> latest() const;
    std::shared_ptr<const LiveSnapshot> newerThan(std::uint64_t version,
                                                  std::chrono::milliseconds timeout) const;

    /// Ends every wait: no more snapshots will come.
    void close();
    bool closed() const;

    /// A Stop from the page, noted for the acquisition's loop to act on.
    void requestStop() { stopRequested_ = true; }
    bool stopRequested() const { return stopRequested_.load(); }

private:
    void replace(const std::function<void(LiveSnapshot&)>& change);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const LiveSnapshot> current_;
    bool closed_ = false;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace hostlive
