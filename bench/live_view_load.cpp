/*
 * One thread publishes a status and preview image each period while the page threads poll a local
 * server fed by the same board. All of them start in the constructor and run until the destructor
 * joins them, so the device and session passed in must outlive the object. The shared pause() both
 * paces the loops and tells them to stop.
 */
#include "bench/live_view_load.h"

#include <httplib.h>

#include <chrono>

#include "host/cli/live_image.h"

namespace bench {

namespace {

constexpr auto kUpdateEvery = std::chrono::milliseconds(200);
constexpr int kPages = 4;

hostlive::LiveServerOptions serverOptions() {
    hostlive::LiveServerOptions options;
    options.token = "bench";
    options.page = "<!DOCTYPE html>";
    return options;
}

}  // namespace

LiveViewLoad::LiveViewLoad(qn::IHwDevTpx3& dev, const hostkit::DataDrivenSession& session)
    : server_(board_, serverOptions()) {
    threads_.emplace_back([this, &dev, &session] { feed(dev, session); });
    for (int i = 0; i < kPages; ++i) threads_.emplace_back([this] { page(server_.port()); });
}

LiveViewLoad::~LiveViewLoad() {
    {
        // Setting the flag under the mutex keeps a thread that has just tested it from missing the
        // wake-up and sleeping out a full period.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

bool LiveViewLoad::pause() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, kUpdateEvery, [&] { return stop_; });
}

void LiveViewLoad::feed(qn::IHwDevTpx3& dev, const hostkit::DataDrivenSession& session) {
    while (pause()) {
        hostlive::LiveStatus status;
        status.count = session.hitsSoFar();
        status.dataReadyEvents = session.dataReadyEvents();
        board_.publish(status);
        if (auto image = hostcli::takeLiveImage(dev)) {
            board_.publishImage(std::move(*image));
            ++images_;
        }
    }
}

void LiveViewLoad::page(int port) {
    httplib::Client client("127.0.0.1", port);
    std::uint64_t seen = 0;
    while (pause()) {
        client.Get("/status");
        const std::uint64_t version = board_.latest()->imageVersion;
        if (version == seen) continue;
        if (auto image = client.Get("/image"); image && image->status == 200) ++served_;
        // Marked as seen even when the fetch failed, so each version is requested at most once per
        // page.
        seen = version;
    }
}

}  // namespace bench
