#pragma once
// The cloud address and token of the rotation calls, and the one request
// that reads the rotation records back.

#include <expected>
#include <string>
#include <string_view>

#include "signed/key_chain/key_chain.hpp"
#include "zelk/http.hpp"

namespace zelk::key_chain::detail {

struct Target {
  std::string origin;  // without trailing "/"
  std::string token;
};

// The target, or the skipped report ("no_cloud_url" before "no_cloud_token").
std::expected<Target, Json> target(const CloudSetup& cloud);
// {"status": "skipped", "reason": reason}
Json skipped(std::string_view reason);
// {"status": "error", "error": text}
Json error_report(std::string text);
// A request with the bearer token (marked sensitive) and a 10-second time-out.
Result<http::Response> send(const CloudSetup& cloud, const Target& to, http::Request request);
// The "rotations" array of GET /api/v2/key-rotations?agent_id=<id>, or the
// error report ("network: ", "HTTP <n>", "parse: ", "response missing rotations[]").
std::expected<Json, Json> fetch_rotations(const CloudSetup& cloud, const Target& to, std::string_view agent_id);
// A name that names one file of its directory and nothing beside it.
bool plain_file_name(std::string_view name);

}  // namespace zelk::key_chain::detail
