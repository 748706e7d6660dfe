#pragma once
// A small HTTP/1.1 server: a few I/O threads multiplex every connection, and
// handlers run on a bounded pool of worker threads, so a blocking handler (a
// child process, a database) never stalls the I/O and the number of them in
// flight is capped. Routes are exact paths with `{name}` segments and one
// optional catch-all `{*name}` as the last segment. Every input is bounded:
// header bytes, body bytes, the time a request may take to arrive, idle
// keep-alive time and the number of open connections.
//
// Beast and Asio stay in the implementation; this header is light.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk::httpd {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent, upper case for the standard methods
  std::string target;  // the raw request target
  std::string path;    // the target before '?', not percent-decoded
  std::string query;   // the target after '?', empty when none
  Headers headers;
  std::string body;
  std::string remote;  // "address:port" of the peer
  // Path parameters of the matched route: `{id}` as "id", a catch-all
  // `{*rest}` as "rest" (the remaining raw path, without its leading '/').
  std::map<std::string, std::string, std::less<>> params;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // A path parameter, empty when the route has none of that name.
  std::string param(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;

  static Response text(unsigned status, std::string body);
  static Response json(unsigned status, const Json& value);
  Response& with_header(std::string name, std::string value);
  std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<Response(Request&)>;
// Middleware wraps the dispatch: it may answer itself or call `next`.
using Middleware = std::function<Response(Request&, const Handler& next)>;

class Router {
 public:
  // `pattern` starts with '/'; a segment "{name}" matches one non-empty
  // segment, a last segment "{*name}" matches the rest of the path (possibly
  // empty). Routes are tried in the order they were added.
  Router& add(std::string method, std::string pattern, Handler handler);
  Router& get(std::string pattern, Handler handler) { return add("GET", std::move(pattern), std::move(handler)); }
  Router& post(std::string pattern, Handler handler) { return add("POST", std::move(pattern), std::move(handler)); }
  Router& use(Middleware middleware);

  // Answers one request: the first route whose pattern and method match; HEAD
  // falls back to GET (the body is dropped when written); a path that some
  // route matches for other methods is 405 with `allow`; otherwise 404.
  Response dispatch(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool match(const Route& route, std::string_view path, std::map<std::string, std::string, std::less<>>& params);
  Response route(Request& request) const;

  std::vector<Route> routes_;
  std::vector<Middleware> middleware_;
};

struct Limits {
  std::size_t max_header_bytes = 8 * 1024;
  std::uint64_t max_body_bytes = 2 * 1024 * 1024;
  // From the first byte of a request to the end of its body.
  std::chrono::milliseconds request_deadline{30'000};
  // Waiting for the next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{60'000};
  // Writing one response.
  std::chrono::milliseconds write_deadline{60'000};
  std::size_t max_connections = 1024;
  // The text of the 413 answer to a body over the limit.
  std::string body_too_large = "request body too large";
};

struct Tls {
  std::string certificate_pem;  // the chain, leaf first
  std::string private_key_pem;
};

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the system chooses
  Limits limits;
  std::size_t io_threads = 2;
  std::size_t workers = 8;  // handlers in flight at most
  std::optional<Tls> tls;
};

class Server {
 public:
  // Binds and listens before returning, so port() is the chosen one and a
  // client may connect at once; serving starts with start().
  static Result<std::unique_ptr<Server>> bind(const Options& options, Router router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string address() const;  // the bound address, "127.0.0.1:<port>"
  void start();
  // Stops accepting, closes every connection and joins the threads.
  void stop();
  // Blocks until stop() is called from another thread.
  void wait();
  // Open connections at this moment.
  std::size_t connections() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- strict readers for request input ----------------------------------

// The body parsed as one JSON document by the strict reader (duplicate
// members kept for the record reader to refuse); a body that is not JSON is an
// error whose message the caller answers with 400.
Result<json::Node> json_body(const Request& request);

// The query as decoded name/value pairs in order ('+' is a space, %XX is a
// byte); a malformed escape or a result that is not UTF-8 is an error.
Result<std::vector<std::pair<std::string, std::string>>> query_pairs(std::string_view query);
// The query read against the names the route knows: an unknown name or one
// given twice is an error, so a typo is not silently ignored.
Result<std::map<std::string, std::string, std::less<>>> query_params(std::string_view query,
                                                                     const std::vector<std::string_view>& known);

// Percent-decoding of a path segment; no '+' rule. Errors like query_pairs.
Result<std::string> percent_decode(std::string_view text);
// Percent-encoding of everything outside the unreserved set (RFC 3986).
std::string percent_encode(std::string_view text);

}  // namespace zelk::httpd
