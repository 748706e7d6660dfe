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
};

}  // namespace zelk::why_test
