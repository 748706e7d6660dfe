#pragma once
// The issue tracker's GraphQL client: a team's issues in given workflow states, moving an issue
// to a state by name, and comments. Immutable once made, so the issue daemon's loop and its
// workers share one without locks; each call is a blocking request on the caller's thread, with
// at most three attempts when the tracker answers 429 (waits of two and then four seconds).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::linear {

// The GraphQL endpoint: ZELK_LINEAR_URL of the context when set, else the tracker's own.
std::string endpoint(const repo::Context& ctx);

struct LinearIssue {
  std::string id;
  std::string identifier;
  std::string title;
  std::string state;
  std::string url;
  std::vector<std::string> labels;  // lower-cased
  std::optional<std::string> description;
  std::optional<std::string> branch_name;
  std::optional<std::string> assignee;
  std::optional<std::string> project;
  std::optional<std::string> cycle;
  std::optional<std::string> due_date;
  std::optional<std::string> parent_id;
  std::optional<std::int32_t> priority;
  std::optional<std::uint32_t> child_count;
  bool operator==(const LinearIssue&) const = default;
};

LinearIssue parse_issue_node(const Json& node);

struct ClientOptions {
  std::string endpoint;
  // The first wait after a 429; the second is twice as long.
  std::chrono::milliseconds backoff{2000};
  // Where the rate-limit notice goes (nothing when null).
  std::ostream* notices = nullptr;
  std::mutex* notices_lock = nullptr;
};

class LinearClient {
 public:
  LinearClient(std::string api_key, std::string team_key, ClientOptions options);

  Result<Json> graphql(std::string_view query, const Json& variables) const;
  // Sorted by priority (none counts as 99), then identifier.
  Result<std::vector<LinearIssue>> fetch_candidate_issues(const std::vector<std::string>& states) const;
  Result<void> update_issue_state(std::string_view issue_id, std::string_view state_name) const;
  Result<void> create_comment(std::string_view issue_id, std::string_view body) const;
  const std::string& team_key() const { return team_key_; }

 private:
  std::string api_key_;
  std::string team_key_;
  ClientOptions options_;
};

}  // namespace zelk::linear
