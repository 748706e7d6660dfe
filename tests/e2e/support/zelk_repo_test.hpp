#pragma once
// The fixture of the end-to-end tests that run zelk in one real git repository: the repository
// with its own HOME, and runs in it with the quiet settings of zelk_run.hpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace zelk_e2e {

class RepoTest : public ::testing::Test {
 protected:
  // `program` in the repository (or `cwd`) with the repository's HOME; `extra` is applied after
  // the quiet settings.
  Ran run(const std::string& program, const std::vector<std::string>& args, const Env& extra = {},
          const std::optional<std::filesystem::path>& cwd = std::nullopt,
          std::optional<std::string> input = std::nullopt) const {
    return run_program(program, args, cwd ? *cwd : repo.root(), joined(quiet_env(repo.home()), extra),
                       std::move(input));
  }
  Ran zelk(const std::vector<std::string>& args, const Env& extra = {},
           const std::optional<std::filesystem::path>& cwd = std::nullopt) const {
    return run(ZELK_BIN, args, extra, cwd);
  }

  // The author zelk reads from the repository's own configuration.
  void set_user(const std::string& name, const std::string& email) const {
    repo.git({"config", "user.name", name});
    repo.git({"config", "user.email", email});
  }

  zelk_test::GitRepo repo;
};

}  // namespace zelk_e2e
