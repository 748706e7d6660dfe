#pragma once
// Sessions that are over or seem to hang, read from a checkout's session
// records: ended ones quiet for some days (and their removal), not-ended ones
// without activity for long, and whether a vanished branch went into a squash
// merge. Nothing here reports an error: what cannot be read gives fewer
// results. The readers only read: they make no directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"
#include "session/session_store/session_store.hpp"

namespace zelk::session_age {

// Every caller asks for the sessions quiet for a week.
inline constexpr std::uint64_t kStaleDays = 7;

// The ids of ended sessions whose last activity is more than `days` days
// before the context's clock (exactly `days` is not), in the order the
// records' folder lists their files; none when the clock reads before the
// epoch. Activity in the future counts as none idle.
std::vector<std::string> stale_sessions(const repo::Context& ctx, const session::SessionDerudur& store,
                                        std::uint64_t days);

// Deletes the stale sessions' records and transcripts; the number of records
// deleted (a missing transcript does not matter).
std::uint64_t cleanup_stale(const repo::Context& ctx, const session::SessionDerudur& store, std::uint64_t days);

struct StuckSession {
  session::AgentSession session;
  std::string reason;
};

// Active sessions quiet for more than an hour and idle ones quiet for more
// than a day, newest start first, each with why: "Active but no interaction
// for N minutes", "Idle for N hours".
std::vector<StuckSession> find_stuck_sessions(const repo::Context& ctx, const session::SessionDerudur& store);

// For a branch that no longer exists locally: the message of the first of
// the 50 commits from HEAD that names it or holds "(#" (a pull request's
// squash). The repository is the context's working directory itself.
std::optional<std::string> detect_squash_merge(const repo::Context& ctx, std::string_view branch);

}  // namespace zelk::session_age
