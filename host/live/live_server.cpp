#include "host/live/live_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <httplib.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/live/access_token.h"
#include "host/live/bounded_task_queue.h"
#include "host/live/snapshot_json.h"

namespace hostlive {

namespace {

// A request that changes the run carries the token in this header. A page of another site
// cannot send a custom header here without a CORS preflight, which this server never grants.
constexpr const char* kTokenHeader = "X-Live-Token";

// How long an idle event stream waits before a comment line proves the client still reads.
constexpr std::chrono::milliseconds kHeartbeat{1000};

// The image goes out in pieces, so a client that stops reading is noticed within one piece.
constexpr std::size_t kImagePiece = 64 * 1024;

// Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let another
// process listen on the same port and take a share of the page's requests. The send timeout
// passes to every accepted connection: the library checks that a socket takes data before it
// writes, but then sends blocking, and a client that stops reading halfway would hold that
// thread for good. The send buffer, passed on too, bounds what the kernel holds for one client:
// less than an image, so that a client that stops reading is noticed within the timeout.
void listenSocketOptions(socket_t socket, std::chrono::milliseconds sendTimeout) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int sendBuffer = 128 * 1024;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(sendTimeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(sendTimeout.count() % 1000 * 1000);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void noStore(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

LiveServer::LiveServer(LiveBoard& board, LiveServerOptions options)
    : board_(board), options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [threads = options_.threads,
                               backlog = options_.threads]() -> httplib::TaskQueue* {
        return new BoundedTaskQueue(threads, backlog);
    };
    server_->set_socket_options([timeout = options_.writeTimeout](socket_t socket) {
        listenSocketOptions(socket, timeout);
    });
    const auto write = options_.writeTimeout;
    server_->set_write_timeout(std::chrono::duration_cast<std::chrono::microseconds>(write));
    server_->set_read_timeout(std::chrono::seconds(2));
    server_->set_keep_alive_timeout(2);
    server_->set_payload_max_length(4096);
    route();
    const ListenAddress& address = options_.address;
    errno = 0;
    port_ = address.port == 0
                ? server_->bind_to_any_port(address.host)
                : (server_->bind_to_port(address.host, address.port) ? address.port : -1);
    if (port_ <= 0) {
        const int error = errno;
        throw std::runtime_error("cannot listen on " + address.host + ":" +
                                 std::to_string(address.port) +
                                 (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    listener_ = std::thread([this] { server_->listen_after_bind(); });
}

LiveServer::~LiveServer() {
    board_.close();
    server_->stop();
    listener_.join();
}

// A response not sent to its end: the client stopped reading (the write timed out) or left.
void LiveServer::countDrop(bool sent) {
    if (!sent) ++dropped_;
}

void LiveServer::route() {
    // A view on this machine alone answers only requests addressed to it by a loopback name:
    // otherwise a page of another site could read it through a name rebound to 127.0.0.1.
    if (isLoopback(options_.address.host)) {
        server_->set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                if (namesLoopbackView(request.get_header_value("Host"), port_))
                    return httplib::Server::HandlerResponse::Unhandled;
                response.status = 403;
                response.set_content("this view answers requests to 127.0.0.1 or localhost\n",
                                     "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            });
    }
    server_->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        noStore(response);
        response.set_content(options_.page, "text/html; charset=utf-8");
    });
    server_->Get("/status", [this](const httplib::Request&, httplib::Response& response) {
        noStore(response);
        response.set_content(snapshotJson(*board_.latest()), "application/json");
    });
    server_->Get("/image", [this](const httplib::Request&, httplib::Response& response) {
        noStore(response);
        const auto snapshot = board_.latest();
        if (!snapshot->image) {
            response.status = 204;
            return;
        }
        auto payload = std::make_shared<const std::string>(imagePayload(*snapshot->image));
        response.set_header("X-Image-Version", std::to_string(snapshot->imageVersion));
        response.set_content_provider(
            payload->size(), "application/octet-stream",
            [payload](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(payload->data() + offset, std::min(length, kImagePiece));
            },
            [this](bool sent) { countDrop(sent); });
    });
    server_->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        if (++eventStreams_ > options_.maxEventStreams) {
            --eventStreams_;
            response.status = 503;
            response.set_content("too many live pages open\n", "text/plain");
            return;
        }
        noStore(response);
        auto seen = std::make_shared<std::uint64_t>(0);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](std::size_t, httplib::DataSink& sink) {
                const auto snapshot = board_.newerThan(*seen, kHeartbeat);
                if (board_.closed()) {
                    sink.done();
                    return true;
                }
                std::string text = ": still here\n\n";
                if (snapshot->version > *seen) {
                    *seen = snapshot->version;
                    text = "data: " + snapshotJson(*snapshot) + "\n\n";
                }
                return sink.write(text.data(), text.size());
            },
            [this](bool sent) {
                --eventStreams_;
                countDrop(sent);
            });
    });
    server_->Post("/stop", [this](const httplib::Request& request, httplib::Response& response) {
        noStore(response);
        if (!sameToken(request.get_header_value(kTokenHeader), options_.token)) {
            response.status = 403;
            response.set_content("the page's token is missing or wrong\n", "text/plain");
            return;
        }
        board_.requestStop();
        response.status = 202;
        response.set_content("stopping\n", "text/plain");
    });
}

}  // namespace hostlive
