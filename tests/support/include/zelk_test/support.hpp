#pragma once
// Fixtures the test programs share: temporary directories, a temporary HOME,
// scoped environment variables and working directory, files, commands and real
// git repositories driven by the git program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/proc.hpp"

namespace zelk_test {

namespace stdfs = std::filesystem;

// A fresh directory under the system temporary directory (its canonical path),
// removed with everything in it on destruction, even where a test took away
// the owner's permissions.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zelk-test");
  ~TempDir();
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
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME at a fresh directory for the object's lifetime.
class ScopedHome {
 public:
  ScopedHome();
  const stdfs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_;
};

// Enters a directory and returns to the previous one on destruction.
class ScopedCwd {
 public:
  explicit ScopedCwd(const stdfs::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  stdfs::path old_;
};

// Writes a whole file through the atomic writer (creating its directory); a
// failure fails the test.
void write_text(const stdfs::path& path, const std::string& text);
// Writes a file in place (truncating it, creating its directory), keeping the
// file itself where one exists.
void write_file(const stdfs::path& path, const std::string& text);
// A file's bytes, or the empty text when it cannot be read.
std::string read_text(const stdfs::path& path);

// Runs a program (no shell) with a 30 s limit; a program that cannot be started
// fails the test and gives an empty output.
zelk::proc::Output run(const std::string& program, std::vector<std::string> args,
                       const std::optional<stdfs::path>& cwd = std::nullopt);

// The text without its trailing line ends.
std::string chomp(std::string text);

// Runs git in `dir` as "Test <test@example.com>", without the system
// configuration and with "main" as the first branch; expects success.
zelk::proc::Output git(const stdfs::path& dir, std::vector<std::string> args);
// `git init -q dir`; expects success.
void git_init(const stdfs::path& dir);
// A repository in `dir` with one commit of README.md; returns the commit's id.
std::string init_repo_with_commit(const stdfs::path& dir);

struct GitIdentity {
  std::string name = "Test";
  std::string email = "test@example.com";
};

struct GitRun {
  std::optional<std::uint64_t> at;     // author and committer time, seconds since the epoch (UTC)
  std::optional<std::string> input;    // standard input
};

// A git repository at <temp>/repo on branch main, with HOME at <temp>/home for
// the object's lifetime so neither git nor libgit2 sees the user's configuration;
// git runs as the given identity.
class GitRepo {
 public:
  explicit GitRepo(GitIdentity who = {});
  const stdfs::path& root() const { return root_; }
  // The temporary directory that holds the repository (and the home).
  const stdfs::path& outside() const { return dir_.path(); }
  const stdfs::path& home() const { return home_dir_; }

  // Runs git in the repository; a git that cannot be started fails the test.
  zelk::proc::Output run_git(const std::vector<std::string>& args, const GitRun& how = {}) const;
  // Runs git and expects success; returns standard output without its final line ends.
  std::string git(const std::vector<std::string>& args, const GitRun& how = {}) const;
  // Writes a file below the repository's root (creating its directory).
  void write(const std::string& rel, const std::string& text) const;

 private:
  TempDir dir_;
  stdfs::path root_;
  stdfs::path home_dir_;
  ScopedEnv home_env_;
  GitIdentity who_;
};

}  // namespace zelk_test
