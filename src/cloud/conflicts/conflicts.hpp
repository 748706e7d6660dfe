#pragma once
// The conflicts the cloud's live sync keeps open when an incoming body of a
// function clashes with the one it holds: the list of open ones and the
// detail of one, as the service sends them, and the authenticated client
// that asks for them. Picking a winner is the resolve command's.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::conflicts {

struct ConflictSummary {
  std::string id;
  std::string branch;
  std::string file_path;
  std::string function_name;
  bool resolved = false;
  std::optional<std::string> created_at;
  friend bool operator==(const ConflictSummary&, const ConflictSummary&) = default;
};

struct ConflictDetail {
  std::string id;
  std::string branch;
  std::string file_path;
  std::string function_name;
  std::string local_body;   // what the service holds now
  std::string remote_body;  // the incoming body that clashed with it
  std::optional<std::string> local_hash;
  std::optional<std::string> remote_hash;
  friend bool operator==(const ConflictDetail&, const ConflictDetail&) = default;
};

// Keys in any order, unknown ones ignored; a missing required key is
// "missing field `k`", a repeated one "duplicate field `k`", a wrong type a
// type error.
Result<ConflictSummary> summary_from(const json::Node& node);
Result<ConflictDetail> detail_from(const json::Node& node);

// The service's address and token and the bound of every request.
struct Client {
  std::string origin;
  std::string token;
  std::chrono::milliseconds timeout{30000};
};

// The configured address ("not connected — run `zelk connect`" without one)
// and token ("no cloud token" without one).
Result<Client> client(const repo::Context& context);

// GET /api/v2/conflicts?resolved=false: the elements of the answer's
// `conflicts` array that read as summaries, in order (none when the member
// is missing or no array). Errors: the client's, "network: {}", "HTTP {}",
// "parse: {}".
Result<std::vector<ConflictSummary>> list_open(const repo::Context& context);
Result<std::vector<ConflictSummary>> list_open(const Client& client);

// GET /api/v2/conflicts/<id> (the id percent-encoded), read as a detail.
Result<ConflictDetail> fetch_detail(const Client& client, std::string_view id);

}  // namespace zelk::conflicts
