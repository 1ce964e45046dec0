// Where the live view listens: `[ADDRESS:]PORT`, the loopback address unless another is named.
#pragma once

#include <optional>
#include <string>

namespace hostlive {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;  ///< 0: a free port the system picks
};

/// The address of "PORT", "ADDRESS:PORT" or "[IPV6]:PORT"; nothing, with the reason in error,
/// for anything else. The address is taken as a numeric one.
std::optional<ListenAddress> parseListenAddress(const std::string& text, std::string& error);

/// True for 127.0.0.0/8 and ::1: only this machine can reach the view.
bool isLoopback(const std::string& host);

/// Whether a request's Host header names a loopback view at port: a loopback address or
/// "localhost", with that port. A page of another site whose name was made to resolve to
/// 127.0.0.1 sends its own name, so a view on this machine alone does not answer it.
bool namesLoopbackView(const std::string& hostHeader, int port);

}  // namespace hostlive
