/*
 * Gives tests throwaway directories, scoped changes to the environment and working directory, and
 * helpers that write files and run programs. The scoped types save the old state in the
 * constructor and put it back in the destructor, so nested ones must end in reverse order.
 * Programs go through `zelk::proc::run`, and problems are reported as gtest failures. `GitRepo`
 * keeps a repository and a separate home directory inside one temporary directory.
 */
#include "zelk_test/support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "zelk/fs.hpp"

namespace zelk_test {

// `mkdtemp` fills in the X's within `tmpl` itself, which is why it needs a writable string. The
// path is made canonical so that it matches paths the tested code has resolved, for instance where
// the temporary directory is reached through a link. On failure `path_` stays empty, and the
// destructor then removes nothing.
TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = (stdfs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr) << "cannot create a temporary directory from " << tmpl;
  std::error_code ec;
  path_ = made ? stdfs::canonical(tmpl, ec) : stdfs::path();
  if (ec) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Directories a test made read-only must be writable again to go.
  std::error_code ec;
  // The top directory comes first, or the walk could not open it. The walk yields a directory
  // before it descends into it, so each one is opened up in time.
  stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  for (stdfs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
  ec.clear();
  stdfs::remove_all(path_, ec);
}

// The old value is copied before the change, since `setenv` may invalidate the pointer from
// `getenv`. An unset variable leaves `old_` empty, so the destructor unsets it again and does not
// set it to "". Passing no value unsets the variable for the scope.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// `home_` takes its value from `dir_`, so `dir_` has to be declared first in the class.
ScopedHome::ScopedHome() : dir_("zelk-home"), home_("HOME", dir_.path().string()) {}

ScopedCwd::ScopedCwd(const stdfs::path& dir) : old_(stdfs::current_path()) { stdfs::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  // The error code overload keeps the destructor from throwing when the old directory is gone.
  std::error_code ec;
  stdfs::current_path(old_, ec);
}

void write_text(const stdfs::path& path, const std::string& text) {
  auto ok = zelk::fs::write_bytes(path, text);
  ASSERT_TRUE(ok) << ok.error().message;
}

// Unlike `write_text`, this creates the parent directories.
void write_file(const stdfs::path& path, const std::string& text) {
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be read gives the same empty string as an empty file.
std::string read_text(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  return text ? *text : std::string();
}

// Only a failure reported by `zelk::proc::run` fails the test here; a program's exit code is left
// for the caller to check.
zelk::proc::Output run(const std::string& program, std::vector<std::string> args, const std::optional<stdfs::path>& cwd) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  cmd.timeout = std::chrono::milliseconds(30000);
  auto out = zelk::proc::run(cmd);
  EXPECT_TRUE(out) << program << ": " << (out ? "" : out.error().message);
  return out ? *out : zelk::proc::Output{};
}

std::string chomp(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

zelk::proc::Output git(const stdfs::path& dir, std::vector<std::string> args) {
  // The -c settings stand before the subcommand and outrank the configuration files, so commits
  // need no identity or signing key from the user's setup.
  std::vector<std::string> full = {"-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
                                   "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  full.insert(full.end(), args.begin(), args.end());
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = full;
  cmd.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  auto out = zelk::proc::run(cmd);
  EXPECT_TRUE(out.has_value());
  EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
  return out ? *out : zelk::proc::Output{};
}

void git_init(const stdfs::path& dir) {
  auto out = run("git", {"init", "-q", dir.string()});
  ASSERT_TRUE(out.success()) << out.err;
}

std::string init_repo_with_commit(const stdfs::path& dir) {
  git(dir, {"init", "-q"});
  write_text(dir / "README.md", "hello\n");
  git(dir, {"add", "README.md"});
  git(dir, {"commit", "-q", "-m", "first"});
  return chomp(git(dir, {"rev-parse", "HEAD"}).out);
}

GitRepo::GitRepo(GitIdentity who)
    : dir_("zelk-repo"),
      root_(dir_.path() / "repo"),
      home_dir_(dir_.path() / "home"),
      home_env_("HOME", home_dir_.string()),
      who_(std::move(who)) {
  // Both directories must exist before the first git command, which runs with `root_` as its
  // working directory.
  stdfs::create_directories(home_dir_);
  stdfs::create_directories(root_);
  git({"init", "-q", "-b", "main"});
}

// Returns git's result without judging its exit code, for tests that expect a failure; `git` adds
// the check for success.
zelk::proc::Output GitRepo::run_git(const std::vector<std::string>& args, const GitRun& how) const {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.cwd = root_;
  cmd.env = {{"GIT_CONFIG_NOSYSTEM", "1"},           {"HOME", home_dir_.string()},
             {"GIT_AUTHOR_NAME", who_.name},         {"GIT_AUTHOR_EMAIL", who_.email},
             {"GIT_COMMITTER_NAME", who_.name},      {"GIT_COMMITTER_EMAIL", who_.email},
             {"GIT_TERMINAL_PROMPT", "0"}};
  if (how.at) {
    // Git reads "@" and a number as seconds since the epoch: 1700000000 becomes "@1700000000
    // +0000". Setting both dates makes the commit hash repeatable for equal content and identity.
    const std::string date = "@" + std::to_string(*how.at) + " +0000";
    cmd.env.emplace_back("GIT_AUTHOR_DATE", date);
    cmd.env.emplace_back("GIT_COMMITTER_DATE", date);
  }
  cmd.timeout = std::chrono::seconds(120);
  cmd.stdin_data = how.input;
  auto out = zelk::proc::run(cmd);
  if (!out) {
    ADD_FAILURE() << "cannot run git: " << out.error().message;
    return {};
  }
  return *out;
}

std::string GitRepo::git(const std::vector<std::string>& args, const GitRun& how) const {
  auto out = run_git(args, how);
  EXPECT_TRUE(out.success()) << "git " << (args.empty() ? "" : args[0]) << ": " << out.err;
  return chomp(out.out);
}

void GitRepo::write(const std::string& rel, const std::string& text) const { write_text(root_ / rel, text); }

}  // namespace zelk_test
