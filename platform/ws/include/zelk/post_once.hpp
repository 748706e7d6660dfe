#pragma once
// One HTTP/1.1 POST over Boost.Beast and the OpenSSL the program links, for
// an event a command sends on a thread of its own while it runs. The HTTP
// client (zelk/http.hpp) opens libcurl and the thirty libraries it needs on
// first use, which stay mapped for the rest of the process: several MiB of a
// long command's memory for one request whose answer nobody reads.
//
// Only http and https, no proxy, no redirect; an https server must show a
// certificate that verifies against the system's roots and names the host.
// The look-up, connect, handshake, request and the answer's head all end within
// `timeout`; nothing is sent after it, though a name look-up the system's
// resolver holds longer keeps the call until the resolver lets go.

#include <chrono>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::ws {

// The status of the answer's head; its body is not read.
Result<int> post_once(std::string_view url, std::string_view content_type, std::string_view body,
                      std::chrono::milliseconds timeout);

}  // namespace zelk::ws
