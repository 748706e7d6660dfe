#pragma once
// A temporary home directory for the duration of a test, with HOME and the
// other variables the writers read set for the test process and restored after.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    stdfs::create_directories(home);
    stdfs::create_directories(repo);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  EnvGuard guard{{"HOME", "XDG_CONFIG_HOME", "PATH"}};
  zelk_test::TempDir tmp{"zelk-hooks"};
  stdfs::path base = tmp.path(), home, repo;
};

}  // namespace hooks_test
