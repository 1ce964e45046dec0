// The live view's server over real HTTP: each path the page uses, Stop and its token, what
// answers 404, and the bounds on clients (too many streams, a client that stops reading).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "host/live/live_server.h"
#include "tests/unit/live/raw_connection.h"

namespace hostlive {
namespace {

using namespace std::chrono_literals;

// An upper bound for waits that normally end much sooner; it is used up only when something fails.
constexpr auto kPatience = 10s;
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class LiveServerTest : public ::testing::Test {
protected:
    // Called by each test instead of a SetUp, so that a test can choose its own limits. The server
    // is created first because the client needs the port it got.
    void start(std::size_t maxEventStreams = 8, std::chrono::milliseconds writeTimeout = 1000ms) {
        LiveServerOptions options;
        options.token = kToken;
        options.page = "<!DOCTYPE html><title>live</title>";
        options.maxEventStreams = maxEventStreams;
        options.writeTimeout = writeTimeout;
        server_.emplace(board_, options);
        client_.emplace("127.0.0.1", server_->port());
        client_->set_read_timeout(5s);
    }

    // A GET as a raw connection sends it.
    std::string requestFor(const std::string& path) const {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
               "\r\n\r\n";
    }

    // Members are destroyed in reverse order: client, then server, then the board that the server
    // works on. Keep the board first.
    LiveBoard board_;
    std::optional<LiveServer> server_;
    std::optional<httplib::Client> client_;
};

LiveStatus someStatus(std::uint64_t count) {
    LiveStatus status;
    status.elapsedSeconds = 1.5;
    status.requestedSeconds = 10.0;
    status.count = count;
    status.perSecond = 2.0e6;
    // The byte 0xff never occurs in valid UTF-8, and nlohmann's dump throws on such text by
    // default. Each test that reads a status therefore also checks that the server copes with it.
    status.device = "Timepix3 \xff readout";  // device texts are not always UTF-8
    status.settings = {{"ring", "600 MiB"}};
    return status;
}

TEST_F(LiveServerTest, StatusAndImageShowWhatWasPublished) {
    start();
    auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!DOCTYPE html><title>live</title>");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto noImage = client_->Get("/image");
    ASSERT_TRUE(noImage);
    EXPECT_EQ(noImage->status, 204) << "no image was published yet";

    LiveStatus status = someStatus(1234);
    status.losses = {"7 hits dropped by the readout"};
    board_.publish(status);
    auto json = nlohmann::json::parse(client_->Get("/status")->body);
    EXPECT_EQ(json["count"], 1234);
    EXPECT_EQ(json["phase"], "running");
    EXPECT_EQ(json["losses"][0], "7 hits dropped by the readout");
    // Settings arrive as an array of name and value pairs, so [0][1] is the first value.
    EXPECT_EQ(json["settings"][0][1], "600 MiB");
    EXPECT_EQ(json["rates"].size(), 1u);
    EXPECT_FALSE(json.contains("clusters")) << "absent while the run does not cluster";
    status.clusters = LiveClusters{12, 3.5};
    board_.publish(status);
    json = nlohmann::json::parse(client_->Get("/status")->body);
    EXPECT_EQ(json["clusters"]["count"], 12);
    // Each publish adds one sample to the rate history.
    EXPECT_EQ(json["rates"].size(), 2u);

    board_.publishImage({2, 3, {0, 1, 2, 3, 4, 5}, {0, 10, 20, 30, 40, 50}});
    auto image = client_->Get("/image");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->status, 200);
    // Two 32-bit sizes, then two planes of 2 * 3 floats: 8 + 48 = 56 bytes.
    ASSERT_EQ(image->body.size(), 8u + 2 * 6 * sizeof(float));
    std::uint32_t size[2];
    std::memcpy(size, image->body.data(), sizeof size);
    EXPECT_EQ(size[0], 2u);
    EXPECT_EQ(size[1], 3u);
    float planes[12];
    // Copied out rather than cast, since the body is a char buffer with no promise of float
    // alignment. The second plane starts at float 6, so index 11 is its last value.
    std::memcpy(planes, image->body.data() + 8, sizeof planes);
    EXPECT_EQ(planes[5], 5.0f);
    EXPECT_EQ(planes[6 + 5], 50.0f);
    // Images have a version of their own: it is 1 here although two statuses were published
    // before.
    EXPECT_EQ(image->get_header_value("X-Image-Version"), "1");
}

TEST_F(LiveServerTest, EventsCarryEachNewSnapshot) {
    start();
    board_.publish(someStatus(1));
    std::promise<void> firstSeen;
    auto reader = std::async(std::launch::async, [&] {
        std::string received;
        bool announced = false;
        // The stream has no end of its own. The receiver returns false once the second snapshot is
        // in, which makes the client give up the request.
        client_->Get("/events", [&](const char* data, std::size_t length) {
            received.append(data, length);
            // An event may arrive in pieces, so the search runs over everything received. The
            // comma keeps a count such as 12 from matching, and the flag is needed because setting
            // a promise twice throws.
            if (!announced && received.find("\"count\":1,") != std::string::npos) {
                announced = true;
                firstSeen.set_value();
            }
            return received.find("\"count\":2,") == std::string::npos;
        });
        return received;
    });
    // The second snapshot waits until the first was seen; published earlier, it could replace the
    // first before the stream had sent it.
    ASSERT_EQ(firstSeen.get_future().wait_for(kPatience), std::future_status::ready);
    board_.publish(someStatus(2));
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    const std::string received = reader.get();
    // rfind from position 0 tests the beginning: the stream opens with a server-sent event whose
    // data is a JSON object.
    EXPECT_EQ(received.rfind("data: {", 0), 0u) << received;
    EXPECT_NE(received.find("\"count\":2,"), std::string::npos);
}

TEST_F(LiveServerTest, StopNeedsTheToken) {
    start();
    const struct {
        const char* name;
        std::optional<std::string> token;
        int status;
    } cases[] = {
        {"no token", std::nullopt, 403},
        {"empty", "", 403},
        {"wrong", "ffffffffffffffffffffffffffffffff", 403},
        {"a prefix of it", std::string(kToken).substr(0, 31), 403},
        {"longer", std::string(kToken) + "0", 403},
        {"the token", kToken, 202},
    };
    // The right token comes last, because all cases share one board and the earlier ones expect
    // that no stop was requested.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers;
        // A missing token sends no header at all, while the empty one sends a header without a
        // value; both must get 403.
        if (c.token) headers.emplace("X-Live-Token", *c.token);
        auto response = client_->Post("/stop", headers, "", "text/plain");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(board_.stopRequested(), c.status == 202);
    }
}

TEST_F(LiveServerTest, OnlyThePagesPathsAnswer) {
    start();
    const struct {
        const char* method;
        const char* path;
    } cases[] = {
        {"GET", "/index.html"}, {"GET", "/status/"},  {"GET", "/../etc/passwd"},
        {"GET", "/stop"},       {"POST", "/status"},  {"GET", "/events/1"},
        {"PUT", "/stop"},       {"OPTIONS", "/stop"}, {"DELETE", "/"},
        {"GET", "/image.png"},  {"GET", "//status"},  {"GET", "/%73tatus/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The request is built by hand so that one loop can send any method with any path.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        auto response = client_->send(request);
        ASSERT_TRUE(response);
        // A known path with the wrong method also answers 404, as GET /stop does, and near
        // spellings such as "/status/" are no aliases.
        EXPECT_EQ(response->status, 404);
    }
    EXPECT_FALSE(board_.stopRequested());
}

// A page of another site whose name was made to resolve to 127.0.0.1 reaches the server with
// its own name in Host: it reads nothing and stops nothing.
TEST_F(LiveServerTest, RequestsAddressedToAnotherNameAreRefused) {
    start();
    board_.publish(someStatus(7));
    const std::string port = std::to_string(server_->port());
    for (const char* path : {"/", "/status", "/image", "/events"}) {
        SCOPED_TRACE(path);
        // The Host given here replaces the one the client would fill in itself; the connection
        // still goes to 127.0.0.1.
        auto response = client_->Get(path, {{"Host", "rebound.example:" + port}});
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 403);
        // The refusal must not carry the published status in its body either.
        EXPECT_EQ(response->body.find("\"count\""), std::string::npos);
    }
    // The token is the right one, so the 403 can only come from the name in Host.
    auto stop = client_->Post(
        "/stop", {{"Host", "rebound.example:" + port}, {"X-Live-Token", kToken}}, "", "text/plain");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 403);
    EXPECT_FALSE(board_.stopRequested());
    // Also a Host set by hand, but a loopback name with the right port: it is the name that
    // decides.
    auto local = client_->Get("/status", {{"Host", "localhost:" + port}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);
}

TEST_F(LiveServerTest, TooManyEventStreamsAreRefusedUntilOneCloses) {
    start(2);
    const std::string request = requestFor("/events");
    // Optional, so that this one connection can be closed in mid-test while the second stays open.
    std::optional<test::RawConnection> first;
    first.emplace(server_->port());
    test::RawConnection second(server_->port());
    for (test::RawConnection* open : {&*first, &second}) {
        ASSERT_TRUE(open->send(request));
        // Waiting for each response header makes sure both places are taken before the third
        // client asks.
        EXPECT_NE(open->receiveUntil("\r\n\r\n", kPatience).find("200 OK"), std::string::npos);
    }
    test::RawConnection third(server_->port());
    ASSERT_TRUE(third.send(request));
    EXPECT_NE(third.receiveUntil("\r\n\r\n", kPatience).find("503"), std::string::npos);

    // The server notices the closed stream at its next heartbeat and frees its place.
    first.reset();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool accepted = false;
    // The place is freed some time after the close, so the request is repeated. Each pass uses a
    // new connection, which closes at the end of the pass.
    while (!accepted && std::chrono::steady_clock::now() < deadline) {
        test::RawConnection next(server_->port());
        ASSERT_TRUE(next.send(request));
        accepted = next.receiveUntil("\r\n\r\n", kPatience).find("200 OK") != std::string::npos;
    }
    EXPECT_TRUE(accepted);
}

TEST_F(LiveServerTest, AClientThatStopsReadingIsDroppedWhileOthersAreServed) {
    // The short write timeout lets the server give up on the stalled client soon.
    start(8, 200ms);
    const std::uint32_t side = 256;
    const std::vector<float> plane(side * side, 1.0f);
    // Two planes of 256 * 256 floats make 524288 bytes, far more than the 4096 asked for as the
    // stalled client's receive buffer.
    board_.publishImage({side, side, plane, plane});
    // An image asked for and never read: it does not fit the socket buffers.
    test::RawConnection stalled(server_->port(), 4096);
    ASSERT_TRUE(stalled.send(requestFor("/image")));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The loop waits for the drop and at the same time checks that another client is served all
    // along; its 5 s read timeout turns a blocked server into a failed request.
    while (server_->droppedClients() == 0 && std::chrono::steady_clock::now() < deadline) {
        auto status = client_->Get("/status");
        ASSERT_TRUE(status) << "a stalled client held up the others";
        EXPECT_EQ(status->status, 200);
    }
    // Exactly one: the client that kept reading must not be counted.
    EXPECT_EQ(server_->droppedClients(), 1u);
}

}  // namespace
}  // namespace hostlive
