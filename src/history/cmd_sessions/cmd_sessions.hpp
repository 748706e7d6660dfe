#pragma once
// `zelk sessions`: one table of the agent sessions of this checkout, the
// recorded ones joined with the sessions the intent log shows, newest first.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"

namespace zelk::cmd_sessions {

// A session as the intent log's rows show it.
struct DerivedSession {
  std::string session_id;
  std::uint64_t intents = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// One per session id, in id order; rows without a non-blank string
// `session_id` or a non-zero `timestamp` do not count.
std::map<std::string, DerivedSession> sessions_from_intents(std::string_view log_text);

struct Row {
  std::optional<session::AgentSession> recorded;
  std::optional<DerivedSession> derived;
  std::uint64_t activity = 0;
  std::string status;  // "ACTIVE", "IDLE", "ENDED"
};

// Recorded sessions in the store's order, then the derived ones left over in
// id order; then a stable sort by activity, newest first.
std::vector<Row> rows(const std::vector<session::AgentSession>& recorded,
                      std::map<std::string, DerivedSession> derived, std::uint64_t now,
                      const std::function<bool(std::uint32_t)>& alive);

struct Setup {
  const repo::Context& context;
  const session::SessionDerudur& store;
  std::ostream& out;
};
// The table; with `prune` first the ended records quiet for a week go.
void run(const Setup& setup, bool prune);

}  // namespace zelk::cmd_sessions
