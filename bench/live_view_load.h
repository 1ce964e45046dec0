// The live view's work beside a benchmark's acquisition, as qnhost does it with four pages
// open: five times a second a status and an image from the device's preview go to the board,
// and four clients take the status and the image from the server as the page does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/kit/data_driven_session.h"
#include "host/live/live_board.h"
#include "host/live/live_server.h"
#include "qn/ihwdev.h"

namespace bench {

class LiveViewLoad {
public:
    LiveViewLoad(qn::IHwDevTpx3& dev, const hostkit::DataDrivenSession& session);
    ~LiveViewLoad();
    LiveViewLoad(const LiveViewLoad&) = delete;
    LiveViewLoad& operator=(const LiveViewLoad&) = delete;

    /// Images published, and images the clients received.
    std::uint64_t images() const { return images_.load(); }
    std::uint64_t imagesServed() const { return served_.load(); }

private:
    void feed(qn::IHwDevTpx3& dev, const hostkit::DataDrivenSession& session);
    void page(int port);
    bool pause();  ///< waits one update period; false once stopping

    hostlive::LiveBoard board_;
    hostlive::LiveServer server_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<std::uint64_t> images_{0};
    std::atomic<std::uint64_t> served_{0};
    std::vector<std::thread> threads_;
};

}  // namespace bench
