/*
 * Gives tests scratch directories and process-wide settings that destructors undo, and helpers
 * that report failures to gtest. The environment and the working directory belong to the whole
 * process, so nested guards must be destroyed in reverse order to bring back the first state.
 * Programs run through one helper with a 30 second limit, and the git repository setup is built on
 * it.
 */
#pragma once
// Fixtures of the gate and intent-block tests: temporary directories, scoped
// environment variables and working directory, files and git repositories.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace zelk::gate_test {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "zelk-gate-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the buffer must be writable and holds the real name
    // afterwards.
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    // Resolved through symbolic links, so the path compares equal to one a program reports after
    // resolving it.
    path_ = stdfs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's access to this directory, and its entries could then
    // not be removed.
    stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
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
    // Copied at once, because the setenv below may invalidate the pointer.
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

// Enters a directory and returns to the previous one on destruction.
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

inline void write_text(const stdfs::path& path, const std::string& text) {
  auto ok = zelk::fs::write_bytes(path, text);
  // A fatal failure leaves only this function; the calling test goes on.
  ASSERT_TRUE(ok) << ok.error().message;
}

inline std::string read_text(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  return text ? *text : std::string();
}

inline zelk::proc::Output run(const std::string& program, std::vector<std::string> args,
                              const std::optional<stdfs::path>& cwd = std::nullopt) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  cmd.timeout = std::chrono::milliseconds(30000);
  auto out = zelk::proc::run(cmd);
  EXPECT_TRUE(out) << program;
  // A program that could not run has already failed the expectation; a nonzero exit status is left
  // to the caller.
  return out ? *out : zelk::proc::Output{};
}

inline void git_init(const stdfs::path& dir) {
  auto out = run("git", {"init", "-q", dir.string()});
  ASSERT_TRUE(out.success()) << out.err;
}

}  // namespace zelk::gate_test
