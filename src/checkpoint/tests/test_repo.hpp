/*
 * Gives checkpoint tests a throwaway world to run in and short builders for the data they compare.
 * The scoped classes change something in their constructor and undo it in their destructor, so a
 * test cleans up even when it returns early. GitRepo combines them: it points HOME at an empty
 * directory, creates a repository in another, and runs each git command there with a fixed
 * identity. Since HOME and the working directory belong to the whole process, tests using these
 * classes must not overlap within one process.
 */
#pragma once
// Shared helpers of the checkpoint tests: temporary directories, a temporary
// HOME and working directory, and real git repositories driven by the git
// program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "checkpoint/checkpoint.hpp"
#include "parser/models.hpp"
#include "zelk/proc.hpp"

namespace zelk::checkpoint::testing {

namespace stdfs = std::filesystem;

// Owns a new directory and deletes it with its contents at the end. Copying is off because two
// owners would delete the same directory.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = stdfs::temp_directory_path() / ("zelk-ckpt-test-" + std::to_string(rd()) + std::to_string(rd()));
    stdfs::create_directories(path_);
    // The system's temporary directory may be reached through a symbolic link, as on macOS.
    // Resolving it here lets tests compare this path with the real paths that other programs
    // report.
    path_ = stdfs::canonical(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the test program.
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

inline void write_file(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that can't be opened reads as an empty string, so a test that cares about the difference
// must check for existence itself.
inline std::string read_all(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv runs, because the pointer from getenv may no longer be valid after the
    // change.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  // Empty when the variable was not set, so the destructor can unset it again instead of leaving
  // it set to an empty string.
  std::optional<std::string> old_;
};

// Changes the working directory for the object's lifetime.
class ScopedCwd {
 public:
  // old_ is initialised before the body runs, so it holds the directory from before the change.
  // Declare this after the TempDir it enters, so that the process leaves the directory before it
  // is deleted.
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

// A git repository in a temporary directory, with a temporary HOME so that
// neither git nor libgit2 sees the user's configuration.
class GitRepo {
 public:
  GitRepo() : home_env_("HOME", home_.path().string()) {
    root_ = dir_.path() / "repo";
    stdfs::create_directories(root_);
    // Naming the branch makes tests independent of git's default. root_ must exist by now, as
    // run_git uses it as the working directory.
    git({"init", "-q", "-b", "main"});
  }

  const stdfs::path& root() const { return root_; }

  // Fails the test only when git can't be run at all, and then returns a default Output. A
  // non-zero exit comes back to the caller, so commands that are meant to fail can be tested.
  proc::Output run_git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = args;
    cmd.cwd = root_;
    // The identity comes from variables because the temporary HOME holds no user.name or
    // user.email, without which git refuses to commit. With prompts off, git fails instead of
    // waiting for input.
    cmd.env = {{"GIT_CONFIG_NOSYSTEM", "1"},        {"HOME", home_.path().string()},
               {"GIT_AUTHOR_NAME", "Test"},         {"GIT_AUTHOR_EMAIL", "test@example.com"},
               {"GIT_COMMITTER_NAME", "Test"},      {"GIT_COMMITTER_EMAIL", "test@example.com"},
               {"GIT_TERMINAL_PROMPT", "0"}};
    cmd.timeout = std::chrono::seconds(120);
    cmd.stdin_data = std::move(input);
    auto out = proc::run(cmd);
    if (!out) {
      ADD_FAILURE() << "cannot run git: " << out.error().message;
      return {};
    }
    return *out;
  }

  // Runs git and expects success; returns standard output without its final newline.
  std::string git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    auto out = run_git(args, std::move(input));
    EXPECT_TRUE(out.success()) << "git " << (args.empty() ? "" : args[0]) << ": " << out.err;
    std::string text = out.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Writes the files, commits them and returns the new commit's id.
  std::string commit(const std::string& message, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [path, text] : files) {
      write_file(root_ / path, text);
      // The "--" keeps a path that begins with a hyphen from being read as an option.
      git({"add", "--", path});
    }
    // Commits the whole index, so anything a test staged earlier goes in as well. --allow-empty
    // lets a call without files still make a commit.
    git({"commit", "-q", "--allow-empty", "-m", message});
    return git({"rev-parse", "HEAD"});
  }

 private:
  // The order of these members matters. home_env_ reads home_ when it is built, and destruction in
  // reverse order restores HOME before the directory it named is deleted.
  TempDir home_;
  ScopedEnv home_env_;
  TempDir dir_;
  stdfs::path root_;
};

// Every node gets the same content hash and full confidence; a test about changed content must set
// content_hash itself. Without start and end the node has no line range.
inline models::AstNode make_node(std::string id, std::string identifier, std::string file,
                                 std::optional<std::uint32_t> start = std::nullopt,
                                 std::optional<std::uint32_t> end = std::nullopt, std::string kind = "function_item") {
  models::AstNode n;
  n.node_id = std::move(id);
  n.kind = std::move(kind);
  n.identifier = std::move(identifier);
  n.content_hash = "ast1_0000000000000000";
  n.confidence = 1.0f;
  n.file_path = std::move(file);
  n.start_line = start;
  n.end_line = end;
  return n;
}

inline CheckpointData make_checkpoint(std::string id, std::uint64_t timestamp,
                                      std::vector<models::AstNode> nodes = {}) {
  CheckpointData cp;
  cp.id = std::move(id);
  cp.agent_id = "tester";
  cp.intent = "test change";
  cp.ast_nodes = std::move(nodes);
  cp.timestamp = timestamp;
  return cp;
}

// Keeps the order of the list, so one comparison checks both which checkpoints came back and how
// they were sorted.
inline std::vector<std::string> ids_of(const std::vector<CheckpointData>& list) {
  std::vector<std::string> out;
  for (const auto& cp : list) out.push_back(cp.id);
  return out;
}

}  // namespace zelk::checkpoint::testing
