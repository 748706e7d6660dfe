#pragma once
// The one HTTP client: blocking requests with a whole-request and a connect
// time-out always set, no redirect followed unless the request opts in (a
// bearer token must not travel to another host), only http and https, and
// error texts that never carry a header value.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown, not even in a failure text
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{20000};
  std::chrono::milliseconds connect_timeout{10000};
  std::size_t max_body = 16u << 20;  // larger replies fail
  // Redirects followed, at most this many; 0 follows none. A request that
  // starts on https is never redirected to http.
  int max_redirects = 0;
  // Instead: a larger reply keeps its first max_body bytes, is marked
  // truncated, and no more of it is read.
  bool keep_prefix = false;
  // Looked at while the request runs; when it turns true the request stops.
  const std::atomic<bool>* cancel = nullptr;
  // SHA-256 of one server certificate (64 hex digits, any case, colons
  // allowed) trusted although it does not verify against the system's roots:
  // a self-hosted server's own certificate. A certificate that verifies is
  // still checked against the host name; every other one is refused.
  std::optional<std::string> pinned_cert_sha256;
  // Trust on first use: when set, any server certificate is accepted and its
  // SHA-256 (64 lower-case hex digits) is written here, for a caller that
  // shows it and pins it for every later request. Ignored when a pin is given.
  std::string* record_peer_cert = nullptr;
};

struct Response {
  long status = 0;
  std::string body;
  std::string content_type;  // the Content-Type header's value; empty without one
  bool truncated = false;    // keep_prefix cut the body at max_body
  std::string location;      // a redirect's target, resolved against the request's URL; empty without one
};

// Sets up the HTTP library. `send` does it on first use; a program that
// starts threads making requests calls it once before them.
void global_init();

// A JSON post whose whole exchange, connecting included, ends within
// `timeout`; replies are read up to 1 MiB.
Request json_post(std::string url, std::string body, std::chrono::milliseconds timeout);

// Transport failures are errors (reason "cancelled" when the cancel flag
// stopped the request, "timeout" on a time-out); any HTTP status is a response.
Result<Response> send(const Request& request);

// The standard reason phrase of a status code ("Not Found"); none for a code
// that has none.
std::optional<std::string_view> reason_phrase(long status);
// "404 Not Found": the status and its standard reason phrase (the bare number
// without one).
std::string status_text(long status);
// Every byte outside A-Z, a-z, 0-9, "-", ".", "_" and "~" as %XX.
std::string percent_encode_unreserved(std::string_view text);

}  // namespace zelk::http
