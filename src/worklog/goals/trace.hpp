#pragma once
// Tracing one goal sentence against the code of a checkpoint: its
// requirements (the ledger's curated ones, else asked of the model over the
// checkpoint's symbols and then remembered), matched against the newest
// checkpoint or the one of a commit, and the human report of the result.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worklog/goals/goals.hpp"

namespace zelk::atlas {
class ContentProvider;
}
namespace zelk::repo {
struct Context;
}

namespace zelk::goals::trace {

inline constexpr std::string_view kNoSnapshotAtCommit = "No snapshot of the code at that point to check against.";

// The ledger's requirements for the goal (matched by the goal's id, so case
// and white space do not matter), in canonical order; nothing when the ledger
// has none for it.
std::optional<std::vector<model::Requirement>> curated_requirements(const repo::Context& ctx, std::string_view goal);
// Stores model-made requirements as the goal's decomposition, adding the goal
// to the ledger when it is not there. Failures are ignored: the proof stands.
void remember_requirements(const repo::Context& ctx, std::string_view goal,
                           const std::vector<model::Requirement>& requirements);

// The proof result of the goal against the newest checkpoint of the
// repository at the context's directory.
Json prove_goal_structured(const repo::Context& ctx, atlas::ContentProvider* provider, std::string_view goal);
// The same against the checkpoint of `commit`, or the nearest one to it; the
// repository and the checkpoint are looked at before any model call.
Json prove_goal_structured_at(const repo::Context& ctx, atlas::ContentProvider* provider, std::string_view goal,
                              std::string_view commit);

// The "SEMANTIC PROOF REPORT" of a proof result, or its one error line.
void render_prove_report(std::ostream& err, bool colour, std::string_view goal, const Json& result);

struct Io {
  const repo::Context& ctx;
  std::ostream& out;
  std::ostream& err;
  bool colour_err = false;
  atlas::ContentProvider* provider = nullptr;
};

// The command body: the preamble and report on `err`, or the result as
// indented JSON on `out`. Every outcome is reported; nothing fails.
void goal_trace(const Io& io, std::string_view goal, const std::optional<std::string>& at, bool json);

}  // namespace zelk::goals::trace
