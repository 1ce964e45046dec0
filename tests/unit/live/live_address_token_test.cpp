// Where the live view listens, and the token that guards Stop.
#include <gtest/gtest.h>

#include <set>

#include "host/live/access_token.h"
#include "host/live/listen_address.h"

namespace hostlive {
namespace {

TEST(ListenAddress, ReadsPortAndOptionalNumericAddress) {
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
    } cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0", "127.0.0.1", 0},
        {"0.0.0.0:9000", "0.0.0.0", 9000},
        {"[::1]:65535", "::1", 65535},
        {"192.168.1.7:1", "192.168.1.7", 1},
        {"65536", nullptr, 0},
        {"-1", nullptr, 0},
        {"", nullptr, 0},
        {"80a", nullptr, 0},
        {"localhost:80", nullptr, 0},
        {"example.org:80", nullptr, 0},
        {":80", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"999999999999999999999", nullptr, 0},
        {"1.2.3.4.5:80", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto address = parseListenAddress(c.text, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(address);
            EXPECT_FALSE(error.empty());
            // A refused text has no address to look into, but it must come with an error message.
            continue;
        }
        ASSERT_TRUE(address) << error;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
}

TEST(ListenAddress, OnlyLoopbackCountsAsThisMachineAlone) {
    EXPECT_TRUE(isLoopback("127.0.0.1"));
    EXPECT_TRUE(isLoopback("127.1.2.3"));
    EXPECT_TRUE(isLoopback("::1"));
    EXPECT_FALSE(isLoopback("0.0.0.0"));
    EXPECT_FALSE(isLoopback("::"));
    EXPECT_FALSE(isLoopback("10.0.0.1"));
}

TEST(ListenAddress, OnlyLoopbackNamesWithThePortAddressALoopbackView) {
    const struct {
        const char* host;
        bool named;
    } cases[] = {
        {"127.0.0.1:8123", true},
        {"localhost:8123", true},
        {"LocalHost:8123", true},
        {"[::1]:8123", true},
        {"127.9.9.9:8123", true},
        {"127.0.0.1:8124", false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"rebound.example:8123", false},
        {"localhost.example:8123", false},
        {"10.0.0.1:8123", false},
        {"[::1]", false},
        {"[::1:8123", false},
        {"[::1]x8123", false},
        {"", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:08123x", false},
        {":8123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Both halves must fit: a loopback name in any letter case, with IPv6 in brackets, and
        // exactly port 8123. "localhost.example:8123" shows that a matching beginning is not
        // enough.
        EXPECT_EQ(namesLoopbackView(c.host, 8123), c.named);
    }
    // In HTTP a Host without a port means port 80, so bare "localhost" fits here but was refused
    // for 8123 above.
    EXPECT_TRUE(namesLoopbackView("localhost", 80));  // no port: the default one
}

TEST(AccessToken, IsFreshHexEveryTime) {
    std::set<std::string> tokens;
    for (int i = 0; i < 100; ++i) {
        const std::string token = newAccessToken();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        tokens.insert(token);
    }
    // The set drops repeats, so 100 entries mean that no two of the 100 tokens were equal. Each
    // has 32 hex digits, which is 128 bits.
    EXPECT_EQ(tokens.size(), 100u);
}

TEST(AccessToken, MatchesOnlyTheWholeToken) {
    const std::string token = "00112233445566778899aabbccddeeff";
    EXPECT_TRUE(sameToken(token, token));
    EXPECT_FALSE(sameToken("", token));
    EXPECT_FALSE(sameToken(token.substr(0, 31), token));
    EXPECT_FALSE(sameToken(token + "0", token));
    // Only the first character differs.
    EXPECT_FALSE(sameToken("10112233445566778899aabbccddeeff", token));
    // The explicit length 32 keeps the NUL in the string: 31 matching characters, then a zero
    // byte. The sizes are equal, so the comparison must reach the last byte and must not stop as a
    // C string would.
    EXPECT_FALSE(sameToken(std::string("00112233445566778899aabbccddeef\0", 32), token));
    EXPECT_FALSE(sameToken("", "")) << "no token set lets nothing through";
}

}  // namespace
}  // namespace hostlive
