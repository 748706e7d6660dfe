#pragma once
// Test fixtures of the snapshot and rewind tests: a temporary directory that
// is also the working directory and HOME, files, and real git repositories.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/repo.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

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

// The working directory as a context whose repository root it is.
inline repo::Context here_context() {
  repo::Context c;
  c.cwd = stdfs::current_path();
  c.root = c.cwd;
  return c;
}

// Runs `body` in a child that file permissions bind and returns its exit
// code. Permissions do not bind the superuser, so as root (in CI) the
// workspace is handed to `nobody` and the child becomes `nobody`; 10 and 11
// mean it could not.
inline int run_unprivileged(const Workspace& ws, const std::function<int()>& body) {
  std::optional<std::pair<uid_t, gid_t>> nobody;
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return 10;
    nobody = {pw->pw_uid, pw->pw_gid};
    if (::chown(ws.root().c_str(), pw->pw_uid, pw->pw_gid) != 0) return 10;
    for (const auto& entry : stdfs::recursive_directory_iterator(ws.root()))
      if (::lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return 10;
  }
  return zelk_test::run_bounded([&] {
    if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->second) != 0 || ::setuid(nobody->first) != 0))
      return 10;
    if (::geteuid() == 0) return 11;
    return body();
  });
}

}  // namespace zelk::rewind_testing
