/*
 * Feeds a browser page with the progress of a data-driven run. open() comes first, since it alone
 * creates the server; without one, begin(), update(), end() and hold() return at once, so a caller
 * need not ask whether there is a live view. begin() keeps what stays fixed in run_, status()
 * copies that and fills in the current counts, and update() and end() publish the result on the
 * board that the server was built with.
 */
#include "host/cli/live_feed.h"

#include <csignal>
#include <iomanip>
#include <sstream>
#include <thread>

#include "host/cli/colour_map.h"
#include "host/cli/live_image.h"
#include "host/cli/saved_files.h"
#include "host/cli/stop_signals.h"
#include "host/live/access_token.h"
#include "host/live/live_page.h"

namespace hostcli {

namespace {

// Five images a second: the image seems to fill, at one preview per update.
constexpr auto kImageEvery = std::chrono::milliseconds(200);
// How often a held view looks for the signal that ends it.
constexpr auto kHoldCheck = std::chrono::milliseconds(250);

// Packs each colour as 0xRRGGBB, so {255, 128, 0} becomes 0xFF8000. Dividing by 255.0 makes entry
// 0 the scale's lower end 0.0 and entry 255 exactly 1.0.
std::vector<std::uint32_t> colourTable() {
    std::vector<std::uint32_t> table;
    for (int i = 0; i < 256; ++i) {
        const Rgb c = colourAt(i / 255.0);
        table.push_back(std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]);
    }
    return table;
}

// The precision counts significant digits, not decimals: 123.456 with " V" becomes "123.5 V", and
// 0.1 with " s" stays "0.1 s".
std::string text(double value, const char* unit) {
    std::ostringstream out;
    out << std::setprecision(4) << value << unit;
    return out.str();
}

// What the simulated readout lost so far; the device's own counts come at the end.
std::vector<std::string> readoutLosses(const std::optional<BrixSimStats>& sent) {
    std::vector<std::string> losses;
    // Without simulator statistics the list stays empty, which here means that nothing is known,
    // not that nothing was lost.
    if (!sent) return losses;
    if (sent->dropped_hits != 0 || sent->dropped_packets != 0)
        losses.push_back(std::to_string(sent->dropped_hits) + " hits (" +
                         std::to_string(sent->dropped_packets) +
                         " packets) dropped by the readout");
    if (sent->failed_blocks != 0)
        losses.push_back(std::to_string(sent->failed_blocks) + " failed deliveries");
    return losses;
}

}  // namespace

// Members are destroyed in reverse order of declaration, so server_ goes before board_, which it
// was given in open().
LiveFeed::~LiveFeed() = default;

bool LiveFeed::open(std::ostream& out, std::ostream& err) {
    // No address means no live view was asked for. That counts as success and leaves server_ null,
    // which turns the later calls into no-ops.
    if (options_.address.empty()) return true;
    std::string problem;
    const auto address = hostlive::parseListenAddress(options_.address, problem);
    try {
        // Thrown only to reach the handler below, so a bad address and a server that cannot start
        // are reported in the same way.
        if (!address) throw std::runtime_error(problem);
        hostlive::LiveServerOptions server;
        server.address = *address;
        server.token = hostlive::newAccessToken();
        server.page = hostlive::livePage(colourTable());
        // Copied first, because server is moved from on the next line and the address printed for
        // the user still needs the token.
        const std::string token = server.token;
        server_ = std::make_unique<hostlive::LiveServer>(board_, std::move(server));
        // An IPv6 host contains colons itself, so it needs brackets to keep it apart from the
        // port. The port is asked of the running server, since port 0 lets it pick one. The token
        // follows a '#', a part that browsers do not send with the request.
        const bool v6 = address->host.find(':') != std::string::npos;
        url_ = "http://" + (v6 ? "[" + address->host + "]" : address->host) + ":" +
               std::to_string(server_->port()) + "/#token=" + token;
        if (!hostlive::isLoopback(address->host)) {
            err << "qnhost: warning: the live view listens on " << address->host
                << ", not only this machine; anyone who can reach it sees the run\n";
        }
    } catch (const std::exception& e) {
        err << "qnhost: --live: " << e.what() << "\n";
        return false;
    }
    // Flushed at once: a script or a test waits for this line while the run goes on.
    out << "live:      " << url_ << std::endl;
    return true;
}

void LiveFeed::begin(Clock::time_point start, const RunStart& device, const std::string& deviceName,
                     const std::string& file) {
    if (!server_) return;
    start_ = start;
    images_ = PeriodicTimer(start, kImageEvery);
    file_ = file;
    run_.requestedSeconds = device.acqSeconds;
    // Decides what status() counts for the whole run: packets on disk for a raw file, hits of the
    // session for other files or none.
    run_.counted = file.ends_with("t3r") ? "packets" : "hits";
    run_.device = deviceName;
    auto& settings = run_.settings;
    // Assigning replaces earlier settings, and the rest is appended after them. The bias is left
    // out when the device gave none.
    settings = {{"kind", device.deviceKind}, {"serial", device.serial}, {"chips", device.chipIds}};
    if (device.biasVolts) settings.emplace_back("bias", text(*device.biasVolts, " V"));
    settings.emplace_back("shutter", text(device.acqSeconds, " s"));
    settings.emplace_back("ring", std::to_string(device.ringMiB) + " MiB");
    settings.emplace_back("read block", std::to_string(device.readBlockMiB) + " MiB");
    settings.emplace_back("file", file.empty() ? "none" : file);
    settings.emplace_back("started", device.startTimeUtc);
    settings.emplace_back("plug-in", device.pluginVersion);
    settings.emplace_back("firmware", device.firmware);
}

hostlive::LiveStatus LiveFeed::status(Clock::time_point now,
                                      const hostkit::DataDrivenSession& session) const {
    // Starts from the fixed part, so only the fields that change during the run are set below.
    hostlive::LiveStatus status = run_;
    status.elapsedSeconds = std::chrono::duration<double>(now - start_).count();
    status.dataReadyEvents = session.dataReadyEvents();
    status.bytesWritten = file_.empty() ? 0 : bytesOnDisk(file_);
    // A raw save decodes nothing: its packets on disk stand in for hits.
    status.count = run_.counted == "packets" ? rawPacketsOnDisk(file_) : session.hitsSoFar();
    return status;
}

void LiveFeed::update(Clock::time_point now, qn::IHwDevTpx3& dev,
                      const hostkit::DataDrivenSession& session,
                      const std::optional<BrixSimStats>& simulator, bool stopping,
                      std::optional<ClusterProgress> clusters) {
    if (!server_) return;
    hostlive::LiveStatus next = status(now, session);
    // The rate is computed from the count that status() just filled in, so this has to come after
    // it.
    next.perSecond = rate_.add(now, next.count);
    if (clusters) next.clusters = {clusters->clusters, clusterRate_.add(now, clusters->clusters)};
    next.phase = stopping ? hostlive::LivePhase::Stopping : hostlive::LivePhase::Running;
    next.losses = readoutLosses(simulator);
    board_.publish(next);
    if (images_.due(now)) {
        if (auto image = takeLiveImage(dev)) board_.publishImage(std::move(*image));
        // The timer gets the time after the image was taken, not now, and moves on even when the
        // device had no preview to give.
        images_.done(Clock::now());
    }
}

void LiveFeed::end(qn::IHwDevTpx3& dev, const hostkit::DataDrivenSession& session,
                   const std::string& lost, int code, int signal, bool stoppedFromPage) {
    if (!server_) return;
    if (auto image = takeLiveImage(dev)) board_.publishImage(std::move(*image));
    // Once the session has ended, its own end time is used, so the final elapsed time and rate
    // leave out the work done since then.
    const auto end = session.ended() ? session.endedAt() : Clock::now();
    hostlive::LiveStatus last = status(end, session);
    last.perSecond = rate_.add(end, last.count);
    last.phase = hostlive::LivePhase::Ended;
    if (!lost.empty()) last.losses = {lost};
    // The first match wins: a signal outranks a stop from the page, and both outrank the exit
    // code. A run interrupted by SIGINT with code 1 reads "interrupted by SIGINT", not "failed". A
    // signal other than SIGINT is reported as SIGTERM.
    last.outcome = signal == SIGINT  ? "interrupted by SIGINT"
                   : signal != 0     ? "interrupted by SIGTERM"
                   : stoppedFromPage ? "stopped from the live page"
                   : code == 0       ? "finished"
                                     : "failed: see qnhost's output";
    board_.publish(last);
}

void LiveFeed::hold(std::ostream& out) {
    if (!server_ || !options_.hold) return;
    out << "qnhost: the live view stays at " << url_ << " until Ctrl-C" << std::endl;
    // The value on entry is the baseline, so a signal that already ended the run does not end the
    // hold at once; only a change does.
    const int before = StopSignals::first();
    while (StopSignals::first() == before) std::this_thread::sleep_for(kHoldCheck);
}

}  // namespace hostcli
