#pragma once
// The `zelk meta` body, and the two services the commands of the notes layer
// share: finding the repository and running git for a fetch or a push.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/git.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"

namespace zelk::meta {

// The repository around the context's directory: "not inside a git
// repository (<libgit2's message>)" when there is none.
Result<git::Repository> open_repo(const repo::Context& context);

// Where git runs for the repository: its working tree, else its git directory.
std::filesystem::path git_cwd(git_repository* repo);

// One run of git with exactly these arguments (no shell), standard input
// empty; `text` is its standard error, trimmed. `ok` when it ended with 0.
// "failed to spawn git: <why>" when it could not be started.
struct GitRun {
  bool ok = false;
  std::string text;
};
GitRun git_transport(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// `git push|fetch [options] --end-of-options <remote> <refspecs>`: a remote
// beginning with "-" is a remote name for git, never one of its options.
std::vector<std::string> remote_args(std::string_view verb, const std::vector<std::string>& options,
                                     const std::string& remote, const std::vector<std::string>& refspecs);

// Whether a fetch failed because the remote has no such ref.
bool missing_remote_ref(std::string_view git_message);

struct MetaCommand {
  enum class Kind { push, pull, log, verify };
  Kind kind = Kind::log;
  std::string remote = "origin";
  std::optional<std::string> range;
  bool no_push = false;
  bool json = false;
  std::uint64_t limit = 20;
  bool strict = false;
};

// Runs the subcommand; the report goes to `out` (also when an error follows
// it: a failed push, a failed audit).
Result<void> run_meta(const repo::Context& context, const MetaCommand& command, std::ostream& out,
                      const term::Paint& paint);

}  // namespace zelk::meta
