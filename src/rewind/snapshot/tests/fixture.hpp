#pragma once
// Test fixtures of the snapshot and rewind tests: a temporary directory that
// is also the working directory and HOME, files, and real git repositories.

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace zelk::rewind_testing {

namespace stdfs = std::filesystem;

using zelk_test::read_text;
using zelk_test::write_file;

// The file names in a directory, sorted; empty when it does not exist.
inline std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh directory that is the working directory and HOME while the object
// lives; both are restored afterwards.
class Workspace {
 public:
  Workspace()
      : dir_("zelk-rewind-test"), home_("HOME", home().string()), cwd_((make_dirs(root()), repo())) {}

  stdfs::path repo() const { return dir_.path() / "repo"; }
  stdfs::path home() const { return dir_.path() / "home"; }
  stdfs::path root() const { return dir_.path(); }

  // Runs git in the repository with a fixed identity; fails the test on error.
  std::string git(std::initializer_list<std::string> args) const {
    proc::Command c;
    c.program = "git";
    c.args = {"-c", "user.name=Tess Ter", "-c", "user.email=tess@example.com", "-c", "commit.gpgsign=false"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = repo();
    c.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    c.timeout = std::chrono::seconds(30);
    auto r = proc::run(c);
    EXPECT_TRUE(r && r->success()) << "git failed: " << (r ? r->err : r.error().message);
    return r ? r->out : std::string();
  }
  void init_repo() const { git({"init", "-q", "-b", "main"}); }
  // Writes the files and commits them.
  void commit(const std::string& path, const std::string& text, const std::string& message = "change") const {
    write_file(repo() / path, text);
    git({"add", "--", path});
    git({"commit", "-q", "-m", message});
  }

 private:
  static void make_dirs(const stdfs::path& root) {
    stdfs::create_directories(root / "home");
    stdfs::create_directories(root / "repo");
  }

  zelk_test::TempDir dir_;
  zelk_test::ScopedEnv home_;
  zelk_test::ScopedCwd cwd_;
};

}  // namespace zelk::rewind_testing
