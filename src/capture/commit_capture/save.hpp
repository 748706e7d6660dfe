#pragma once
// `zelk save`: one command for "keep my work": a snapshot of every changed
// tracked file, an intent row with the message, and a git commit of the
// tracked changes made through the repository's own hooks.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "guard/verify_intent/style.hpp"
#include "zelk/repo.hpp"

struct git_repository;

namespace zelk::commit_capture {

// The paths that differ between HEAD's tree and the working directory with
// the index (untracked files are not among them), in diff order.
std::vector<std::string> changed_files_since_head(git_repository* repo);

struct SaveInput {
  std::filesystem::path cwd;
  std::string message;
  bool no_git = false;
  std::string developer_email;  // empty when unknown
  std::string developer_handle;
  std::chrono::system_clock::time_point now;
  verify_intent::Style style;
  // Where the save runs, for the command block of the local block store
  // (its host, user and shell come from this environment).
  repo::Context context;
  // Shares the saved files with the team (their function bodies and
  // scaffolds), printing its own lines; none where the program has no team sync.
  std::function<void(const std::vector<std::string>& files, std::ostream& out)> team_sync;
};

// Never fails: every step reports its own failure and the next one runs.
void run_save(const SaveInput& in, std::ostream& out, std::ostream& err);

}  // namespace zelk::commit_capture
