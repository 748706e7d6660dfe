#pragma once
// The local web dashboard: one page and JSON endpoints over the repository in
// the working directory, on 127.0.0.1. A request must name the loopback host
// and the port it came to (a page elsewhere that rebinds its own name to
// 127.0.0.1 is refused), no cross-origin header is ever sent, and the routes
// that change files need the bearer token kept in ~/.zelk/dashboard.token.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "zelk/error.hpp"
#include "zelk/httpd.hpp"
#include "zelk/repo.hpp"

namespace zelk::server {

inline constexpr std::uint16_t kDefaultPort = 8090;

// The token of the POST routes: read from `<home>/.zelk/dashboard.token`, or
// made there (0600, 64 hex digits) at the first start.
Result<std::string> ensure_token(const std::filesystem::path& home);

// The routes. `port` is the port the server listens on, looked at per request
// (so a server bound to port 0 can fill it in after binding).
// `console` gets the rollback webhook's lines; the caller keeps it alive and
// writes nothing else to it while the server runs.
httpd::Router build_router(const repo::Context& process, std::string token,
                           std::shared_ptr<const std::uint16_t> port, std::ostream* console);

// The page at "/".
const std::string& page();

struct Running {
  std::unique_ptr<httpd::Server> server;
  std::uint16_t port = 0;
};
// Binds 127.0.0.1:`port` (0: any) and starts serving; the start-up lines go
// to `out` first, as they appear also when the bind fails.
Result<Running> start_dashboard(const repo::Context& process, std::uint16_t port, std::ostream& out, bool colour);

}  // namespace zelk::server
