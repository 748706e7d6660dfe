#pragma once
// A safety snapshot records the whole working state of a repository before
// something risky: the checked-out commit (a branch `zelk/snapshot/<id>`) and
// the uncommitted changes to tracked files (a stash commit kept under
// `refs/zelk/snapshots/<id>/worktree`). Restoring resets to the commit, first
// keeping whatever is uncommitted now under `refs/zelk/before-restore/<suffix>`,
// then re-applies the snapshot's changes. Untracked files are in none of these
// and are never touched. All git work goes through `Git`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::safety_snapshot {

// Runs git in one repository: the trimmed standard output, or an error text.
class Git {
 public:
  virtual ~Git() = default;
  virtual Result<std::string> run(const std::vector<std::string>& args) = 0;
};

// Runs the `git` program with `-C <dir>`.
class RealGit : public Git {
 public:
  explicit RealGit(std::filesystem::path dir) : dir_(std::move(dir)) {}
  static RealGit here() { return RealGit("."); }
  Result<std::string> run(const std::vector<std::string>& args) override;

 private:
  std::filesystem::path dir_;
};

struct Taken {
  std::string id;
  std::string branch;
  std::vector<std::string> untracked;
  std::optional<std::string> worktree_ref;
};

struct Restored {
  std::string branch;
  std::optional<std::string> kept_ref;
  std::optional<std::string> left_in;
  bool reapplied = false;
};

// `pid` is the process id the last fallback id is made with.
Result<Taken> take(Git& git, std::string_view requested_id, long pid);
Result<Restored> restore(Git& git, std::string_view id, std::string_view suffix);
Result<std::optional<std::string>> reset_keeping_work(Git& git, std::string_view target,
                                                                         std::string_view suffix);

std::vector<std::string> taken_lines(const Taken& taken);
std::vector<std::string> restored_lines(const Restored& restored);

}  // namespace zelk::safety_snapshot
