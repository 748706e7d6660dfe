#pragma once
// What agents in any checkout of a repository use to see and reach each
// other: the control plane (every checkout's card with the agents whose
// sentinel claims put them there, the symbols two sessions hold at once, the
// agents whose checkout git no longer lists, the newest messages), where the
// caller's own state lives, messages addressed by checkout, agent or both,
// the caller's inbox, and board tasks handed to another checkout. Every
// operation answers a JSON document ready for an agent; a problem is that
// document's `error`, never a failure, and outside a git repository every
// one answers "not inside a git repository" and changes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/sentinel/sentinel.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::worktree_plane {

// A message's target; all none reaches everyone, a session only itself.
struct Address {
  std::optional<std::string> session;
  std::optional<std::string> worktree;  // a checkout name; "main" is the main checkout
  std::optional<std::string> agent;
  friend bool operator==(const Address&, const Address&) = default;
};
// "agent@checkout", a checkout name (one of `checkouts` or "main", any case),
// else an agent name; blank is everyone.
Address parse_address(std::string_view text, const std::vector<std::string>& checkouts);
std::string describe(const Address& address);

// Who is calling: the active agent session, else "cli-<checkout>-<pid>" as "cli".
struct Caller {
  std::string session;
  std::string agent;
};

struct Env {
  const repo::Context& context;  // cwd locates the repository; clock stamps messages and tasks
  const sentinel::SentinelDerudur& sentinel;
  Caller caller;
  // The active session's agent, when there is one (whose tasks `mine` lists).
  std::optional<std::string> session_agent;
  std::function<bool(std::uint32_t)> alive;  // whether a claimed process lives
};

// The caller of a process: the active session's (session, agent), else the
// command line's identity for this checkout and process id.
Caller sender(const std::filesystem::path& cwd, const std::optional<std::pair<std::string, std::string>>& active,
              int pid);

// Messages on the shared plane, beyond the sentinel's own reads.
sentinel::SentinelMessage send_addressed(const Env& env, const Address& to, const std::string& content);
// Every message for the caller (or sent by it), newest first, each with
// whether this read was its first; all are marked read, the first `limit`
// returned.
std::vector<std::pair<sentinel::SentinelMessage, bool>> read_messages_as(const Env& env,
                                                                        const std::optional<std::string>& agent,
                                                                        std::uint64_t limit);
// Removes the messages more than an hour old, read or not; how many.
std::size_t cleanup_old_messages(const Env& env);
// How many claimed sessions an address reaches (a session address: 1).
std::uint64_t reach_of(const Env& env, const Address& to);

Json whoami(const Env& env);
Json plane(const Env& env, bool with_status);
Json say(const Env& env, const std::string& message, const std::optional<std::string>& to,
         const std::optional<std::string>& to_agent, const std::optional<std::string>& to_session);
Json inbox(const Env& env, std::uint64_t limit, const std::optional<std::string>& agent);

// Whether a board row is assigned to a checkout and agent: its worktree is
// the checkout (any case), its agent assignee absent or matched by the agent
// label, its status not "done".
bool assigned_to_checkout(const Json& row, std::string_view checkout, const std::optional<std::string>& agent);
Json mine(const Env& env, const std::optional<std::string>& agent, std::uint64_t limit);
Json assign(const Env& env, const std::string& task, const std::optional<std::string>& to,
            const std::optional<std::string>& worktree);

}  // namespace zelk::worktree_plane
