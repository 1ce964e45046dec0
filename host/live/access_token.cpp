#include "host/live/access_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace hostlive {

std::string newAccessToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "no random token");
        got += static_cast<std::size_t>(n);
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0xF];
    }
    return token;
}

bool sameToken(std::string_view given, std::string_view expected) {
    // Every byte of the expected token is compared whatever the given one holds, so the time
    // tells nothing of how many leading bytes were right.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto theirs = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= theirs ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0 && !expected.empty();
}

}  // namespace hostlive
