#pragma once
// A temporary home directory for the duration of a test, handed to the writers
// in a context. The process's own HOME points at a decoy directory that must
// stay empty: the writers never look at the process's home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace hooks_test {

namespace stdfs = std::filesystem;

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i])
        setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      else
        unsetenv(names_[i].c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

inline std::string read(const stdfs::path& p) { return zelk_test::read_text(p); }
inline void write(const stdfs::path& p, const std::string& text) { zelk_test::write_file(p, text); }

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home = base / "home dir";  // a space, as on many machines
    repo = base / "repo";
    decoy = base / "process home";
    for (const auto& dir : {home, repo, decoy}) stdfs::create_directories(dir);
    setenv("HOME", decoy.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (decoy / ".config").c_str(), 1);
    ctx.home = home;
    ctx.cwd = repo;
  }
  void TearDown() override { EXPECT_TRUE(stdfs::is_empty(decoy)) << "written under the process's HOME"; }

  EnvGuard guard{{"HOME", "XDG_CONFIG_HOME", "PATH"}};
  zelk_test::TempDir tmp{"zelk-hooks"};
  stdfs::path base = tmp.path(), home, repo, decoy;
  zelk::repo::Context ctx;  // the caller's home and variables
};

}  // namespace hooks_test
