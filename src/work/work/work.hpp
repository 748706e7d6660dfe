#pragma once
// `zelk work`: isolated git worktrees beside the repository, one per piece of
// work on its own branch `work/<slug>`, opened, listed, run in, merged back
// through the semantic merge driver with an intent recorded, or dropped. All
// git work runs the `git` program with explicit arguments.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::work {

struct New {
  std::optional<std::string> name;
  std::optional<std::string> from;
  bool quiet = false;
  bool no_setup = false;
};
struct Claude {
  std::optional<std::string> name;
  std::optional<std::string> from;
  bool no_setup = false;
};
struct Spawn {
  std::optional<std::string> name;
  std::optional<std::string> from;
  bool no_setup = false;
  std::vector<std::string> cmd;
};
struct List {
  bool json = false;
};
struct Run {
  std::string name;
};
struct Merge {
  std::string name;
  std::optional<std::string> verify;
  bool keep = false;
};
struct Drop {
  std::string name;
};
using WorkSubcommands = std::variant<New, Claude, Spawn, List, Run, Merge, Drop>;

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
};

// Finds the repository root from the context's directory and runs one subcommand.
Result<void> handle(const WorkSubcommands& command, const repo::Context& context, Streams streams);

struct WorkPaths {
  std::filesystem::path path;
  std::string branch;
};
// `<parent>/<dir>-work-<slug>` on `work/<slug>`; touches nothing.
WorkPaths paths_for(const std::filesystem::path& root, std::string_view slug);

// 3000 + FNV-1a(slug) mod 1000.
std::uint16_t work_port(std::string_view slug);

// ZELK_WORK_PORT, ZELK_WORK_NAME, ZELK_WORK_BRANCH.
std::vector<std::pair<std::string, std::string>> work_env(std::string_view slug, std::string_view branch);

// A start point that never names a piece of work: main, HEAD and the like, or a commit id.
bool generic_start_point(std::string_view slug);

}  // namespace zelk::work
