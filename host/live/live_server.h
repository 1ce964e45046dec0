// The live view's HTTP server: the page, the snapshot as JSON, the image, a stream of updates
// (server-sent events) and Stop. It reads the board only; nothing it does waits for the
// acquisition, and no client is waited for beyond a short write timeout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/live/listen_address.h"
#include "host/live/live_board.h"

namespace httplib {
class Server;
}

namespace hostlive {

struct LiveServerOptions {
    ListenAddress address;
    std::string token;  ///< what a request that changes the run must carry
    std::string page;   ///< the HTML served at /
    std::size_t maxEventStreams = 8;
    std::size_t threads = 16;  ///< at least maxEventStreams and room for the other requests
    /// A client that takes no data for this long is dropped: long enough for a page on a
    /// machine busy with the acquisition itself.
    std::chrono::milliseconds writeTimeout{3000};
};

class LiveServer {
public:
    /// Listens and serves until destroyed. Throws std::runtime_error with the reason when it
    /// cannot listen on the address.
    LiveServer(LiveBoard& board, LiveServerOptions options);
    /// Closes the board, ends every stream and connection, and returns once every thread ended.
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    /// The port it listens on (the one the system picked for port 0).
    int port() const { return port_; }
    /// Clients dropped because they did not take the image or events sent to them (they
    /// stopped reading, or left).
    std::uint64_t droppedClients() const { return dropped_.load(); }

private:
    void route();
    void countDrop(bool sent);

    LiveBoard& board_;
    const LiveServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<std::size_t> eventStreams_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::thread listener_;
};

}  // namespace hostlive
