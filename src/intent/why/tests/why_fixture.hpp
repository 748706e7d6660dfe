#pragma once
// The shared temporary directories, environment and working-directory
// overrides, and small git repositories with fixed commit times.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::why_test {

namespace stdfs = std::filesystem;

using zelk_test::ScopedCwd;
using zelk_test::ScopedEnv;

class TempDir : public zelk_test::TempDir {
 public:
  TempDir() : zelk_test::TempDir("zelk-why") {}
};

// A repository committed by a fixed author at times the test gives.
class GitRepo : public zelk_test::GitRepo {
 public:
  GitRepo() : zelk_test::GitRepo(zelk_test::GitIdentity{"Ada Lovelace", "ada@example.com"}) {}

  // Runs git in the repository; `at` fixes author and committer time.
  std::string git(const std::vector<std::string>& args, std::optional<std::uint64_t> at = std::nullopt) const {
    zelk_test::GitRun how;
    how.at = at;
    return zelk_test::GitRepo::git(args, how);
  }

  // Stages everything and commits at the given time; returns the commit id.
  std::string commit(const std::string& subject, std::uint64_t at) const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", subject}, at);
    return git({"rev-parse", "HEAD"});
  }

  // The former names `git log --follow` lists for the path, newest first;
  // `filter` is its --diff-filter (R for renames, RC with copies).
  std::vector<std::string> former_names(const std::string& path, const std::string& filter = "R") const {
    const std::string out = git({"-c", "core.quotePath=false", "log", "--follow", "--diff-filter=" + filter,
                                 "--name-status", "--format=", "--", path});
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t nl = out.find('\n', at);
      if (nl == std::string::npos) nl = out.size();
      const std::string line = out.substr(at, nl - at);
      at = nl + 1;
      if (!line.starts_with('R')) continue;
      const std::size_t tab = line.find('\t');
      names.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return names;
  }
};

}  // namespace zelk::why_test
