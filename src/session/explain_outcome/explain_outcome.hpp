#pragma once
// Why a line of code looks as it does: the first line of a file that holds an
// identifier, blamed to its commit, and the agent session behind that commit
// (a recorded session, or one made of the commit's checkpoint note); and the
// report `zelk explain` prints of it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "session/session_store/session_record.hpp"
#include "session/session_store/session_store.hpp"

namespace zelk::explain_outcome {

struct Traced {
  session::AgentSession session;
  std::vector<session::TranscriptEntry> transcript;
};
struct Uncommitted {
  std::uint64_t line = 0;  // 1-based
};
struct NotFound {};
struct Unrecorded {
  std::string commit;  // 7 hex digits
};
struct Failed {
  std::string message;
};
using ExplainOutcome = std::variant<Traced, Uncommitted, NotFound, Unrecorded, Failed>;

// The outcome for `path` (as the user gave it, from `cwd`) and `identifier`.
// The repository is the one around `cwd`, so the command answers the same
// from any of its directories; blame and the sessions' touched files use the
// path from the repository's top. Sessions come from `sessions`, in its
// listing order.
ExplainOutcome explain_outcome(const session::SessionDerudur& sessions, const std::filesystem::path& cwd,
                               std::string_view path, std::string_view identifier);

// The explanation of an outcome that traces to nothing; empty for Traced.
std::string describe(const ExplainOutcome& outcome, std::string_view path, std::string_view identifier);

// What `zelk explain IDENTIFIER FILE` prints for the outcome, header included.
std::string render(const ExplainOutcome& outcome, std::string_view path, std::string_view identifier, bool colour);

}  // namespace zelk::explain_outcome
