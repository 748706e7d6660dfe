#pragma once
// Git's smart HTTP for the hosted repositories: each git request runs `git
// http-backend` once (on the server's bounded worker pool, which caps the
// children in flight), gated by capability tokens under `require_auth`; a
// push creates its repository on first use and every ref it changes is
// signed into the repository's ref log before the push is answered.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "node/node_store/node_store.hpp"
#include "zelk/error.hpp"
#include "zelk/httpd.hpp"

namespace zelk::node_gateway {

struct Services {
  std::function<std::int64_t()> now;  // Unix seconds
  // One line for the operator (the server's standard error).
  std::function<void(const std::string&)> log;
  // PATH for finding git, from the program's environment.
  std::optional<std::string> path_var;
  // Starts the forward of a bridged repository after an accepted push,
  // without waiting for it. Unset: the router starts it on a thread of its own.
  std::function<void(const std::string& repo)> forward;
  std::string version;  // the program's, for the read API's summary
};

// Failure text when git's http-backend is missing.
Result<void> ensure_http_backend(const std::optional<std::string>& path_var);

// The server's routes: GET /healthz, the read API under /.zelk/node/ and the
// catch-all of the git routes, in that order.
httpd::Router router(std::shared_ptr<const node_store::NodeStore> store, Services services);

// One request of the catch-all (the path as sent, without its leading '/').
httpd::Response git_cgi(const node_store::NodeStore& store, const Services& services, httpd::Request& request);

// A CGI answer turned into a response: Status line, headers, body.
Result<httpd::Response> parse_cgi_output(std::string_view output);

}  // namespace zelk::node_gateway
