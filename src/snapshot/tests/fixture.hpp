#pragma once
// Test fixtures of the snapshot and rewind tests: a temporary directory that
// is also the working directory and HOME, files, and real git repositories.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/proc.hpp"

namespace zelk::rewind_testing {

namespace stdfs = std::filesystem;

inline void write_file(const stdfs::path& path, const std::string& text) {
  if (path.has_parent_path()) stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
  Workspace() {
    std::random_device rd;
    root_ = stdfs::temp_directory_path() / ("zelk-rewind-test-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(root_ / "home");
    stdfs::create_directories(root_ / "repo");
    root_ = stdfs::canonical(root_);
    old_cwd_ = stdfs::current_path();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    stdfs::current_path(repo());
  }
  ~Workspace() {
    std::error_code ec;
    stdfs::current_path(old_cwd_, ec);
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    // Directories a test made read-only must be writable again to go.
    for (stdfs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec)) stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(root_, ec);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  stdfs::path repo() const { return root_ / "repo"; }
  stdfs::path home() const { return root_ / "home"; }
  stdfs::path root() const { return root_; }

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
  stdfs::path root_;
  stdfs::path old_cwd_;
  std::optional<std::string> old_home_;
};

}  // namespace zelk::rewind_testing
