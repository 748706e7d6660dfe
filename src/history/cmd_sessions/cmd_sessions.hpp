#pragma once
// `zelk sessions`: one table of the agent sessions of this checkout, the
// recorded ones joined with the sessions the intent log shows, newest first.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"

namespace zelk::cmd_sessions {

// A session as the intent log's rows show it.
struct DerivedSession {
  std::string session_id;  // trimmed
  // The first agent id that is not blank, "unknown" or "hook_auto", as
  // written; empty when no row had one.
  std::string agent;
  // The headline: the earliest intent a person wrote, else the earliest one.
  std::string intent;
  std::optional<std::string> developer;  // the first non-blank value seen
  std::optional<std::string> developer_handle;
  std::uint64_t intent_ts = 0;  // of the row the headline came from
  std::uint64_t intents = 0;    // rows folded in: the session's logged steps
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::set<std::string> files;  // named by `file` or `writes_paths`
  bool intent_by_person = false;
};

// One per session id, in id order; rows without a non-blank string
// `session_id` or a non-zero unsigned `timestamp` do not count.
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

// Who a row shows as its developer: the record's handle, else its developer,
// else the derived session's; the part before an "@"; none when blank.
std::optional<std::string> developer_of(const Row& row);

struct Setup {
  const repo::Context& context;
  const session::SessionDerudur& store;
  std::ostream& out;
  bool colour = false;  // terminal styles on the output
  std::function<bool(std::uint32_t)> alive = {};  // the process probe; the system's when empty
};
// The list, newest first, at most 20 entries; with `prune` first the ended
// records quiet for a week go, without it they are only counted.
void run(const Setup& setup, bool prune);

}  // namespace zelk::cmd_sessions
