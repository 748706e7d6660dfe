/*
 * Gives tests a private directory, temporary changes to the process's environment and working
 * directory, and real git repositories to work on. The scoped classes undo their change in the
 * destructor and cannot be copied, so each change is undone once. Environment and working
 * directory belong to the whole process, so tests that use them must not run on parallel threads.
 * The git and file helpers report failures through GoogleTest and so must be called from within a
 * test.
 */
#pragma once
// Fixtures shared by the intent-log module tests: temporary directories,
// environment and working-directory overrides, and small git repositories.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace zelk::intent_test {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "zelk-intent-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real name afterwards.
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    // Symbolic links are resolved here, so the path compares equal to one that a tool reports in
    // resolved form.
    path_ = stdfs::canonical(tmpl);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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

// Sets (or with nullopt unsets) a variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned. A
    // variable that was set but empty is restored as empty, not unset.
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

// Declare it after the TempDir it enters: destruction runs in reverse, so the working directory is
// restored before that directory is removed.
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

// Settings given with -c take precedence over configuration files, so identity, signing and the
// default branch do not depend on the machine. A failure marks the test failed but does not stop
// it; if git could not be run at all, an empty Output comes back.
inline proc::Output git(const stdfs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> full = {"-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
                                   "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  full.insert(full.end(), args.begin(), args.end());
  proc::Command cmd;
  cmd.program = "git";
  cmd.args = full;
  cmd.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  auto out = proc::run(cmd);
  EXPECT_TRUE(out.has_value());
  EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
  return out ? *out : proc::Output{};
}

// Must return void because ASSERT_TRUE returns from the enclosing function on failure; that ends
// this helper, not the test that called it.
inline void write_text(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  ASSERT_TRUE(fs::write_bytes(path, text).has_value());
}

// A file that cannot be read gives the same empty string as an empty file.
inline std::string read_text(const stdfs::path& path) {
  auto t = fs::read_file(path);
  return t ? *t : std::string();
}

// A repository with one commit; returns that commit's id.
inline std::string init_repo_with_commit(const stdfs::path& dir) {
  git(dir, {"init", "-q"});
  write_text(dir / "README.md", "hello\n");
  git(dir, {"add", "README.md"});
  git(dir, {"commit", "-q", "-m", "first"});
  // git ends the id with a line break, which is cut off so that the result compares equal to a
  // bare id.
  std::string head = git(dir, {"rev-parse", "HEAD"}).out;
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
  return head;
}

}  // namespace zelk::intent_test
