#pragma once
// `zelk crew` (also `zelk loop`): the work-loop graph of `.zelk/a2a/` driven
// from the command line. Its views (ready, list, show, status), its edits
// (add, dep, set, offer, pause, resume), crews and the run history, the
// planning verbs, the git sync of the graph and the bridge to the cloud task
// board and the whole-graph mirror to it. The loop runner and the plan seeder
// are another module's; their verbs are records here only.
//
// The graph is the repository's: the working tree of the repository around
// the context's directory (the one the MCP crew tools open), or that directory
// itself outside a repository. A run from a subdirectory works on the same
// graph as one from the root.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::crew_cmd {

// ---- the verbs, in declaration order ------------------------------------------

struct Add {
  std::string title;
  std::string input;
  std::string priority = "medium";
  std::string kind = "task";
  std::vector<std::string> deps;
  std::optional<std::string> ac;
  std::optional<std::string> agent;
  std::optional<std::string> place;
  std::string tags;
  bool json = false;
};
struct Dep {
  std::string id;
  std::string on;
  bool rm = false;
  bool json = false;
};
struct Ready {
  bool json = false;
};
struct List {
  bool json = false;
};
struct Show {
  std::string id;
  bool json = false;
};
struct Status {
  bool json = false;
};
struct Set {
  std::string id;
  std::string status;
  bool json = false;
};
struct Offer {
  std::string id;
  bool json = false;
};
struct Pause {
  std::optional<std::string> id;
  std::optional<std::string> goal;
  std::optional<std::string> crew;
  bool json = false;
};
struct Resume {
  std::optional<std::string> id;
  std::optional<std::string> goal;
  std::optional<std::string> crew;
  bool json = false;
};
struct Runs {
  std::uint64_t limit = 20;
  bool json = false;
};
struct Crews {
  bool json = false;
};
struct Spawn {
  std::string title;
  std::optional<std::string> description;
  std::vector<std::string> tasks;
  bool json = false;
};
struct Run {
  std::string agent = "claude";
  std::int64_t lease_secs = 1800;
  std::uint64_t max = 0;
  std::optional<std::string> verify;
  bool dry_run = false;
  bool watch = false;
  std::uint64_t jobs = 1;
  bool rollback = false;
  std::optional<std::string> goal;
  std::optional<std::string> crew;
  std::string place = "local";
  bool json = false;
};
struct Seed {
  std::optional<std::string> from;
  std::string agent = "claude";
  bool json = false;
};
struct PlanContext {
  bool json = false;
};
struct PlanApply {
  std::optional<std::string> file;
  bool json = false;
};
struct Review {
  std::uint64_t commits = 40;
  bool json = false;
};
struct AttachTargets {
  bool json = false;
};
struct Push {
  std::optional<std::string> crew;
  bool dry_run = false;
  std::optional<std::uint64_t> limit;
  bool json = false;
};
struct Sync {
  bool pull_only = false;
  bool push_only = false;
  std::string remote = "origin";
  bool json = false;
};
struct CloudSync {
  bool pull = false;
  bool push = false;
  std::optional<std::string> repo;
  std::string agent = "claude";
  std::int64_t limit = 50;
  bool json = false;
};

using LoopSubcommands = std::variant<Add, Dep, Ready, List, Show, Status, Set, Offer, Pause, Resume, Runs, Crews, Spawn,
                                     Run, Seed, PlanContext, PlanApply, Review, AttachTargets, Push, Sync, CloudSync>;

// ---- running a verb ---------------------------------------------------------------

// Mirrors one changed node (its full id) to the cloud board; best effort and
// silent. The program passes `mirror_one`; a test may watch the calls.
using Mirror = std::function<void(const std::filesystem::path& root, const std::string& id)>;

struct Io {
  std::ostream& out;
  bool colour = false;         // styles on `out`
  std::istream* in = nullptr;  // plan-apply's plan without --file; none reads as empty
  Mirror mirror;               // none: nothing is mirrored
};

// The graph's root for the context: the repository's working tree, else the directory.
std::filesystem::path store_root(const repo::Context& context);

// Whether the verb's body lives in this module; `run` and `seed` do not.
bool is_built(const LoopSubcommands& command);

// Runs one verb. Output goes to `io.out` only after the change it reports has
// been made; errors come back with nothing printed for them.
Result<void> handle(const LoopSubcommands& command, const repo::Context& context, const Io& io);

// Sends the current state of one node to the cloud board: a row made on the
// first call (its id kept as the node's remote id), its status after that.
// Nothing happens when ZELK_NO_CLOUD_MIRROR holds anything but "" or "0", or
// without a cloud token; every failure is swallowed.
void mirror_one(const repo::Context& context, const std::filesystem::path& root, const std::string& id);

// The cloud board's row id as it may stand in a request path: only ASCII
// letters, digits, "-" and "_" kept.
std::string a2a_safe_id(std::string_view id);

}  // namespace zelk::crew_cmd
