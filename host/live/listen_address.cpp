/*
 * Parses the address to listen on and judges whether an address or a Host header means this
 * machine. Addresses are checked with inet_pton, so no name is ever looked up; the one name
 * accepted is "localhost" in a Host header. Both parsers split off the port and pass it to the
 * same strict check.
 */
#include "host/live/listen_address.h"

#include <arpa/inet.h>

#include <cstdint>

namespace hostlive {

namespace {

// Digits only, so signs and spaces fail. Five characters at most keep the value within 99999,
// which cannot overflow an int; leading zeros pass, so "00080" is 80.
std::optional<int> port(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    return value;
}

bool numericAddress(const std::string& host) {
    // Large enough for an IPv6 address; an IPv4 one fills only 4 bytes.
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error) {
    ListenAddress address;
    std::string portText = text;
    // The last colon separates the port, as IPv6 addresses contain colons themselves: "[::1]:8080"
    // gives "[::1]" and "8080", then loses its brackets. Without a colon the default host stays;
    // ":8080" fails because its host is empty.
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
            address.host = address.host.substr(1, address.host.size() - 2);
        if (!numericAddress(address.host)) {
            error = "'" + address.host + "' is not a numeric IPv4 or IPv6 address";
            return std::nullopt;
        }
    }
    const auto number = port(portText);
    if (!number) {
        error = "'" + portText + "' is not a port from 0 to 65535";
        return std::nullopt;
    }
    address.port = *number;
    return address;
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool namesLoopbackView(const std::string& hostHeader, int port) {
    std::string name = hostHeader;
    std::string portText = "80";  // what a Host header without a port means
    const auto close = hostHeader.rfind(']');
    const auto colon = hostHeader.rfind(':');
    if (!hostHeader.empty() && hostHeader.front() == '[') {
        if (close == std::string::npos) return false;
        // For "[::1]:8080" the bracket closes at 4, so the name is the 3 characters from 1 and the
        // port starts at 6. Anything but a colon after the bracket is refused.
        name = hostHeader.substr(1, close - 1);
        if (close + 1 < hostHeader.size()) {
            if (hostHeader[close + 1] != ':') return false;
            portText = hostHeader.substr(close + 2);
        }
    } else if (colon != std::string::npos) {
        name = hostHeader.substr(0, colon);
        portText = hostHeader.substr(colon + 1);
    }
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Qualified because the parameter port hides the function. A header ending in a colon has an
    // empty port and is refused.
    const auto number = hostlive::port(portText);
    return number && *number == port && (lower == "localhost" || isLoopback(name));
}

}  // namespace hostlive
