#pragma once
// The bodies of `zelk worktrees list`, `whoami`, `say`, `inbox`, `assign` and `mine`
// over the control plane. Each prints to the streams it is given and answers
// the exit status: 0, or 1 after the error line (not inside a git
// repository, an assignment refused).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::worktrees_cmd {

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
};

// Who speaks and reads: the active agent session (its id and agent), else
// the checkout's command-line session id ("cli:main", "cli:<checkout>") and
// the agent "cli", the same reader from one run to the next. `pid` is the
// process the session store acts for.
std::pair<std::string, std::string> sender(const repo::Context& ctx, std::uint32_t pid);

// The board of checkouts: as indented JSON, or rendered (`all` shows the
// clean checkouts nobody works in too).
int run_list(const repo::Context& ctx, std::uint32_t pid, bool json, bool no_git_status, bool all, Io io);
// The terminal form of a control-plane record, ages counted to `now` (Unix seconds).
void render_board(const Json& board, bool all, std::uint64_t now, bool colour, std::ostream& out);

int run_whoami(const repo::Context& ctx, bool json, Io io);
int run_say(const repo::Context& ctx, std::uint32_t pid, const std::string& message,
            const std::optional<std::string>& to, bool json, Io io);
// A limit of 0 lists every message.
int run_inbox(const repo::Context& ctx, std::uint32_t pid, std::size_t limit, const std::optional<std::string>& agent,
              bool json, Io io);
int run_assign(const repo::Context& ctx, std::uint32_t pid, const std::string& task, const std::optional<std::string>& to,
               const std::optional<std::string>& in_worktree, bool json, Io io);
int run_mine(const repo::Context& ctx, std::uint32_t pid, const std::optional<std::string>& agent, std::size_t limit,
             bool json, Io io);

}  // namespace zelk::worktrees_cmd
