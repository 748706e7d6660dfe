#pragma once
// Temporary directories, environment and working-directory overrides, and
// small git repositories with fixed commit times.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace zelk::why_test {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "zelk-why-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = stdfs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }
  stdfs::path operator/(const stdfs::path& p) const { return path_ / p; }

 private:
  stdfs::path path_;
};

// Sets a variable (or unsets it with nullopt) until destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory until destruction.
class ScopedCwd {
 public:
  explicit ScopedCwd(const stdfs::path& dir) : old_(stdfs::current_path()) { stdfs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    stdfs::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  stdfs::path old_;
};

// A git repository in a temporary directory, committed with fixed times by a
// fixed author, under a temporary HOME so no user configuration leaks in.
class GitRepo {
 public:
  GitRepo() : home_("HOME", (dir_ / "home").string()) {
    stdfs::create_directories(dir_ / "home");
    stdfs::create_directories(root());
    git({"init", "-q", "-b", "main"});
  }
  stdfs::path root() const { return dir_ / "repo"; }
  stdfs::path outside() const { return dir_.path(); }

  // Runs git in the repository; `at` fixes author and committer time.
  std::string git(const std::vector<std::string>& args, std::optional<std::uint64_t> at = std::nullopt) const {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = args;
    cmd.cwd = root();
    cmd.env = {{"GIT_AUTHOR_NAME", "Ada Lovelace"},   {"GIT_AUTHOR_EMAIL", "ada@example.com"},
               {"GIT_COMMITTER_NAME", "Ada Lovelace"}, {"GIT_COMMITTER_EMAIL", "ada@example.com"},
               {"GIT_CONFIG_NOSYSTEM", "1"}};
    if (at) {
      std::string date = "@" + std::to_string(*at) + " +0000";
      cmd.env.emplace_back("GIT_AUTHOR_DATE", date);
      cmd.env.emplace_back("GIT_COMMITTER_DATE", date);
    }
    auto out = proc::run(cmd);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    EXPECT_TRUE(out->success()) << "git failed: " << out->err;
    return out->out;
  }

  void write(const std::string& rel, const std::string& text) const {
    stdfs::create_directories((root() / rel).parent_path());
    ASSERT_TRUE(fs::write_bytes(root() / rel, text).has_value());
  }

  // Stages everything and commits at the given time; returns the commit id.
  std::string commit(const std::string& subject, std::uint64_t at) const {
    git({"add", "-A"});
    git({"commit", "-q", "-m", subject}, at);
    std::string id = git({"rev-parse", "HEAD"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }

 private:
  TempDir dir_;
  ScopedEnv home_;
};

}  // namespace zelk::why_test
