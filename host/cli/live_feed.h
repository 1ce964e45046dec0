// What `--live` adds to a data-driven run: a web page that shows it as it goes. The run's loop
// feeds it (status each turn, an image from the device's preview five times a second); the
// server answers from its own threads and never holds the loop up.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/cli/periodic_timer.h"
#include "host/cli/progress_line.h"
#include "host/cli/run_metadata.h"
#include "host/cli/simulator_link.h"
#include "host/kit/data_driven_session.h"
#include "host/live/live_board.h"
#include "host/live/live_server.h"
#include "qn/ihwdev.h"

namespace hostcli {

struct LiveOptions {
    std::string address;  ///< "[ADDRESS:]PORT"; empty: no live view
    bool hold = false;    ///< keep serving after the run until a signal
};

class LiveFeed {
public:
    using Clock = std::chrono::steady_clock;

    explicit LiveFeed(LiveOptions options) : options_(std::move(options)) {}
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    /// Starts serving, when asked to, and prints the page's address with its token; false,
    /// with the reason on err, when it cannot listen.
    bool open(std::ostream& out, std::ostream& err);
    /// The run started: what the page shows of the device and the run's settings.
    void begin(Clock::time_point start, const RunStart& device, const std::string& deviceName,
               const std::string& file);
    /// When update() next has an image to publish; never while there is no page.
    Clock::time_point nextUpdate() const { return images_.next(); }
    /// Publishes the run's status and, when due, an image. simulator: the readout's losses so
    /// far; clusters: the clusters so far, when the run clusters its hits.
    void update(Clock::time_point now, qn::IHwDevTpx3& dev,
                const hostkit::DataDrivenSession& session,
                const std::optional<BrixSimStats>& simulator, bool stopping,
                std::optional<ClusterProgress> clusters = std::nullopt);
    /// The page asked to stop the run.
    bool stopRequested() const { return board_.stopRequested(); }
    /// The run is over: its last image, what it lost (the summary's text) and how it ended
    /// (qnhost's exit code so far, the signal that stopped it or a Stop from the page).
    void end(qn::IHwDevTpx3& dev, const hostkit::DataDrivenSession& session,
             const std::string& lost, int code, int signal, bool stoppedFromPage);
    /// With --live-hold, serves on until SIGINT or SIGTERM (a second one ends qnhost at once).
    void hold(std::ostream& out);

private:
    hostlive::LiveStatus status(Clock::time_point now,
                                const hostkit::DataDrivenSession& session) const;

    const LiveOptions options_;
    hostlive::LiveBoard board_;
    std::unique_ptr<hostlive::LiveServer> server_;
    std::string url_;
    Clock::time_point start_;
    PeriodicTimer images_{Clock::time_point::max(), Clock::duration::zero()};
    RecentRate rate_;
    RecentRate clusterRate_;
    hostlive::LiveStatus run_;  ///< what stays the same during the run
    std::string file_;
};

}  // namespace hostcli
