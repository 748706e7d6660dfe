// git-remote-zelk, the zelk program under the remote helper's name: real
// `git clone`, `push` and `fetch` of zelk:// URLs against a loopback
// `git http-backend`, checked by `git fsck --strict`; and the URL it hands to
// a stand-in git-remote-http.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_repo_test.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Ran;

// The loopback git server of tests/support, ended with the test.
class GitHttpHost {
 public:
  // Starts the server and blocks until it has printed its port. A constructor cannot use the
  // ASSERT macros, which return from the function, so a failed spawn is recorded with EXPECT and
  // leaves port_ empty for the test to assert on.
  explicit GitHttpHost(const stdfs::path& root) {
    zelk::proc::Command c;
    c.program = "python3";
    c.args = {std::string(ZELK_E2E_DIR) + "/../support/git_http/git_http_host.py", root.string()};
    auto child = zelk::proc::spawn(c);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    pid_ = child->pid();
    out_ = child->take_stdout();
    // The pid and the output stream are taken before this move, because child is a moved-from
    // object afterwards.
    child_.emplace(std::move(*child));
    // The first line is the port; reading it waits for the server to listen.
    std::string line;
    // Reading one byte at a time stops exactly at the newline. If the server exits before
    // printing, read returns 0 and the port stays empty.
    char ch = 0;
    while (::read(out_.get(), &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    port_ = line;
  }
  // The guard matters: pid_ starts at -1, and kill(-1, ...) would signal every process the user
  // may signal. Waiting afterwards reaps the child, so no zombie or listening server outlives the
  // test.
  ~GitHttpHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)child_->wait();
    }
  }
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  zelk::fs::UniqueFd out_;
  std::optional<zelk::proc::Child> child_;
  std::string port_;
};

class RemoteHelperE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    set_user("Test", "test@example.com");
    bin = repo.outside() / "bin";
    stdfs::create_directories(bin);
    // For a URL scheme it does not know, git runs git-remote-<scheme> from PATH. The link's name
    // is therefore both what git looks up and what tells the program to act as the helper.
    stdfs::create_symlink(ZELK_BIN, bin / "git-remote-zelk");
    // The new directory comes first, and the inherited PATH follows so that git itself is still
    // found. GIT_CONFIG_NOSYSTEM keeps the machine's own settings out, and GIT_TERMINAL_PROMPT=0
    // makes git fail instead of waiting for credentials, which the pushes and clones without a
    // token depend on. The identity variables let commits work without a configured user.
    path_env = {{"PATH", bin.string() + ":" + zelk::fs::env("PATH").value_or("/usr/bin:/bin")},
                {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_TERMINAL_PROMPT", "0"},
                {"GIT_AUTHOR_NAME", "Test"},
                {"GIT_AUTHOR_EMAIL", "test@example.com"},
                {"GIT_COMMITTER_NAME", "Test"},
                {"GIT_COMMITTER_EMAIL", "test@example.com"}};
  }
  // The exit status is handed back unchecked, because some callers expect git to be refused.
  Ran git_in(const stdfs::path& dir, const std::vector<std::string>& args, const zelk_e2e::Env& extra = {}) const {
    return run("git", args, zelk_e2e::joined(path_env, extra), dir);
  }
  // Writes a file in a checkout and commits it.
  void commit_in(const stdfs::path& dir, const std::string& file, const std::string& text) const {
    zelk_test::write_text(dir / file, text);
    EXPECT_EQ(git_in(dir, {"add", file}).status, 0);
    Ran committed = git_in(dir, {"commit", "-qm", "add " + file});
    EXPECT_EQ(committed.status, 0) << committed.err;
  }
  stdfs::path bin;
  zelk_e2e::Env path_env;
};

TEST_F(RemoteHelperE2E, CloneFetchAndPushThroughAGitNodeUrl) {
  const stdfs::path served = repo.outside() / "served";
  stdfs::create_directories(served);
  // Naming the branch fixes the bare repository's HEAD to main whatever init.defaultBranch says. A
  // later clone checks out what HEAD names, so a.txt would not appear if it pointed elsewhere.
  ASSERT_EQ(git_in(served, {"init", "-q", "--bare", "-b", "main", "r1.git"}).status, 0);
  GitHttpHost host(served);
  // Stops here when the server did not start; the URL below would otherwise have no port and every
  // later step would fail for a misleading reason.
  ASSERT_FALSE(host.port().empty());
  const std::string url = "zelk://127.0.0.1:" + host.port() + "/r1.git";

  repo.write("a.txt", "first\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "first"});
  Ran pushed = git_in(repo.root(), {"push", url, "main"});
  ASSERT_EQ(pushed.status, 0) << pushed.err;

  const stdfs::path clone = repo.outside() / "clone";
  Ran cloned = git_in(repo.outside(), {"clone", "-q", url, clone.string()});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  EXPECT_EQ(zelk_test::read_text(clone / "a.txt"), "first\n");
  Ran origin = git_in(clone, {"config", "--get", "remote.origin.url"});
  EXPECT_EQ(origin.out, url + "\n") << origin.err;

  repo.write("b.txt", "second\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "second"});
  ASSERT_EQ(git_in(repo.root(), {"push", url, "main"}).status, 0);
  Ran fetched = git_in(clone, {"fetch", "-q", "origin"});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  // Both sides print a commit hash and a newline, so equal text means the fetch moved the tracking
  // branch to the commit just pushed.
  EXPECT_EQ(git_in(clone, {"rev-parse", "origin/main"}).out, git_in(repo.root(), {"rev-parse", "main"}).out);

  // The clone pushes back through the same helper.
  ASSERT_EQ(git_in(clone, {"merge", "-q", "--ff-only", "origin/main"}).status, 0);
  // Committed on top of the tip merged above, so the push back is a fast-forward, which the server
  // accepts without force.
  commit_in(clone, "c.txt", "third\n");
  Ran back = git_in(clone, {"push", "-q", "origin", "main"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(git_in(served / "r1.git", {"rev-parse", "main"}).out, git_in(clone, {"rev-parse", "main"}).out);

  // Checks both ends: the served repository received its objects by push, the clone by clone and
  // fetch.
  for (const stdfs::path& d : {served / "r1.git", clone}) {
    Ran fsck = git_in(d, {"fsck", "--strict"});
    EXPECT_EQ(fsck.status, 0) << d << fsck.out << fsck.err;
  }
}

// `zelk node serve` on a port of its own, ended with the test; the banner is
// printed once the listener is bound.
class NodeServing {
 public:
  // Port 0 lets the system pick a free port, so test runs side by side cannot collide; the real
  // number is then read from the banner. Extra arguments go after the fixed ones.
  NodeServing(const zelk_e2e::Env& env, std::vector<std::string> args) {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = {"node", "serve", "--addr", "127.0.0.1:0"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env = env;
    auto child = zelk::proc::spawn(c);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    child_.emplace(std::move(*child));
    out_ = child_->take_stdout();
    char ch = 0;
    // A serving node keeps its output open, so reading to the end would block. The loop stops as
    // soon as one of the two banner endings is complete, or when the node exits early.
    while (::read(out_.get(), &ch, 1) == 1) {
      banner_.push_back(ch);
      if (banner_.find("repo(s) hosted:\n") != std::string::npos || banner_.ends_with("<branch>\n")) break;
    }
    std::smatch m;
    if (std::regex_search(banner_, m, std::regex("on http://127\\.0\\.0\\.1:([0-9]+)"))) port_ = m[1];
  }
  ~NodeServing() {
    if (child_) {
      ::kill(child_->pid(), SIGTERM);
      (void)child_->wait();
    }
  }
  const std::string& port() const { return port_; }
  const std::string& banner() const { return banner_; }

 private:
  std::optional<zelk::proc::Child> child_;
  zelk::fs::UniqueFd out_;
  std::string banner_, port_;
};

// Stock git against a running node through `zelk://localhost:<port>/<id>`,
// open and under `--require-auth` with the token as the URL's user
// information, which the helper hands on to git's HTTP transport.
TEST_F(RemoteHelperE2E, CloneFetchAndPushThroughARunningNode) {
  // Both rounds share one fixture, so each gets its own top directory; the open round's data,
  // source and clone cannot leak into the one with a token.
  for (const bool auth : {false, true}) {
    SCOPED_TRACE(auth ? "auth on" : "auth off");
    const stdfs::path top = repo.outside() / (auth ? "with-auth" : "open");
    const stdfs::path data = top / "data";
    stdfs::create_directories(top);
    const zelk_e2e::Env env = zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()), path_env);
    std::string userinfo;
    if (auth) {
      // The token is minted into the same data directory that the node serves afterwards, as the
      // node has to recognise it.
      Ran minted = run(ZELK_BIN, {"node", "token", "demo", "--push", "--data-dir", data.string()}, path_env);
      ASSERT_EQ(minted.status, 0) << minted.err;
      std::smatch m;
      // The token must stand alone on its line: the fixed prefix and two further parts separated
      // by dots. The newlines in the pattern keep a mention inside a sentence from matching.
      ASSERT_TRUE(std::regex_search(minted.out, m, std::regex("\n(zelkcap1\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+)\n")))
          << minted.out;
      userinfo = "x-access-token:" + std::string(m[1]) + "@";
    }
    std::vector<std::string> serve_args = {"--data-dir", data.string()};
    if (auth) serve_args.push_back("--require-auth");
    NodeServing node(env, serve_args);
    ASSERT_FALSE(node.port().empty()) << node.banner();
    const std::string bare = "zelk://localhost:" + node.port() + "/demo";
    const std::string url = "zelk://" + userinfo + "localhost:" + node.port() + "/demo";

    const stdfs::path src = top / "src";
    stdfs::create_directories(src);
    ASSERT_EQ(git_in(src, {"init", "-q", "-b", "main"}).status, 0);
    commit_in(src, "a.txt", "first\n");
    if (auth) {
      // Without the token the node turns git away and nothing lands.
      Ran refused = git_in(src, {"push", bare, "main"});
      // Git cannot prompt here, so the refusal ends in a failed exit instead of a hang. The count
      // in the ref log below also depends on this push leaving no entry.
      EXPECT_NE(refused.status, 0) << refused.err;
    }
    // In the open round no earlier step sets up demo, so this first push also shows that a node
    // takes a repository it has not been told about.
    Ran pushed = git_in(src, {"push", url, "main"});
    ASSERT_EQ(pushed.status, 0) << pushed.err;

    const stdfs::path clone = top / "clone";
    Ran cloned = git_in(top, {"clone", "-q", url, clone.string()});
    ASSERT_EQ(cloned.status, 0) << cloned.err;
    EXPECT_EQ(zelk_test::read_text(clone / "a.txt"), "first\n");
    if (auth) {
      // Reading needs the token as much as writing does.
      EXPECT_NE(git_in(top, {"clone", "-q", bare, (top / "no-token").string()}).status, 0);
    }

    commit_in(src, "b.txt", "second\n");
    ASSERT_EQ(git_in(src, {"push", url, "main"}).status, 0);
    Ran fetched = git_in(clone, {"fetch", "-q", "origin"});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(git_in(clone, {"rev-parse", "origin/main"}).out, git_in(src, {"rev-parse", "main"}).out);

    ASSERT_EQ(git_in(clone, {"merge", "-q", "--ff-only", "origin/main"}).status, 0);
    commit_in(clone, "c.txt", "third\n");
    Ran back = git_in(clone, {"push", "-q", "origin", "main"});
    ASSERT_EQ(back.status, 0) << back.err;
    Ran heads = git_in(src, {"ls-remote", url, "refs/heads/main"});
    // ls-remote prints hash, tab and ref name. The first 40 characters of rev-parse are the SHA-1
    // in hex without its newline, so the expected line can be built from them.
    EXPECT_EQ(heads.out, git_in(clone, {"rev-parse", "main"}).out.substr(0, 40) + "\trefs/heads/main\n") << heads.err;

    // Every accepted push is in the node's signed ref log.
    Ran log = run(ZELK_BIN, {"node", "reflog", "demo", "--data-dir", data.string()}, path_env);
    EXPECT_EQ(log.status, 0) << log.err;
    // Three updates were accepted in either round: two pushes from src and one from the clone. A
    // fourth entry would mean that the refused push had been logged.
    EXPECT_NE(log.out.find("✓ 3 signed update(s), chain verified"), std::string::npos) << log.out;

    // demo.git under the data directory is the node's own storage, checked directly and not over
    // the network.
    for (const stdfs::path& d : {data / "demo.git", clone}) {
      Ran fsck = git_in(d, {"fsck", "--strict"});
      EXPECT_EQ(fsck.status, 0) << d << fsck.out << fsck.err;
    }
  }
}

// A stand-in git whose exec directory holds a stand-in git-remote-http that
// prints what it was started with.
class StandInGit : public RemoteHelperE2E {
 protected:
  void SetUp() override {
    RemoteHelperE2E::SetUp();
    exec_dir = repo.outside() / "exec";
    fake_bin = repo.outside() / "fakebin";
    stdfs::create_directories(exec_dir);
    stdfs::create_directories(fake_bin);
    // Answers --exec-path with the directory padded by two spaces on each side, so the helper has
    // to trim what it reads. FAKE_GIT_STATUS turns the same answer into a failure, and a call with
    // any other first argument exits with 9.
    script(fake_bin / "git", "#!/bin/sh\n[ \"$1\" = --exec-path ] && { echo '  " + exec_dir.string() +
                                 "  '; exit \"${FAKE_GIT_STATUS:-0}\"; }\nexit 9\n");
    // Prints the argument count, the first two arguments and one environment variable. "2 [origin]
    // [...] seen" thus shows that nothing extra was passed and that the environment was handed on.
    script(exec_dir / "git-remote-http", "#!/bin/sh\necho \"$# [$1] [$2] $ZELK_SEEN\"\n");
    stdfs::create_symlink(ZELK_BIN, fake_bin / "git-remote-zelk");
  }
  static void script(const stdfs::path& p, const std::string& text) {
    zelk_test::write_text(p, text);
    // The owner's execute bit is needed, as these files are started as programs.
    stdfs::permissions(p, stdfs::perms::owner_all);
  }
  Ran helper(const std::vector<std::string>& args, zelk_e2e::Env extra = {}) const {
    extra.insert(extra.begin(), {"PATH", fake_bin.string()});
    return run((fake_bin / "git-remote-zelk").string(), args, extra);
  }
  stdfs::path exec_dir, fake_bin;
};

TEST_F(StandInGit, HandsGitRemoteHttpTheRewrittenUrl) {
  struct Case {
    std::vector<std::string> args;
    const char* insecure;  // nullptr: unset
    const char* out;
  };
  // Loopback hosts become plain http with port 9419 filled in; gitbox becomes https with no port
  // added. " TRUE " is trimmed and read without regard to case, moving gitbox to http on 9419,
  // while "0" leaves https on. A port in the URL is kept, a third argument is dropped, and a lone
  // argument serves as both remote name and URL.
  const Case cases[] = {
      {{"origin", "zelk://localhost/r1"}, nullptr, "2 [origin] [http://localhost:9419/r1] seen\n"},
      {{"origin", "zelk://gitbox/r1", "extra"}, nullptr, "2 [origin] [https://gitbox/r1] seen\n"},
      {{"origin", "zelk://gitbox/r1"}, " TRUE ", "2 [origin] [http://gitbox:9419/r1] seen\n"},
      {{"origin", "zelk://gitbox:8443/r1"}, "0", "2 [origin] [https://gitbox:8443/r1] seen\n"},
      {{"zelk://[::1]/r1"}, nullptr, "2 [zelk://[::1]/r1] [http://[::1]:9419/r1] seen\n"},
  };
  for (const Case& c : cases) {
    zelk_e2e::Env env = {{"ZELK_SEEN", "seen"}};
    // The variable is listed even when it has no value, so that a setting in the tester's own
    // shell cannot turn the https cases into http.
    env.emplace_back("ZELK_REMOTE_INSECURE", c.insecure ? std::optional<std::string>(c.insecure) : std::nullopt);
    Ran r = helper(c.args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(StandInGit, EachFailureHasItsReportAndRunsNothing) {
  struct Case {
    std::vector<std::string> args;
    zelk_e2e::Env env;
    std::string err;
  };
  const Case cases[] = {
      {{}, {},
       "git-remote-zelk: expected `<remote> <url>` from git — this is a git remote helper, not meant to be run "
       "directly. Try `git clone zelk://<host>/<repo-id>`.\n"},
      {{"o", "ZELK://gitbox/r1"}, {}, "git-remote-zelk: not an zelk:// URL: ZELK://gitbox/r1\n"},
      {{"o", "zelk://me@/r1"}, {}, "git-remote-zelk: zelk:// URL has no host: zelk://me@/r1\n"},
      {{"o", "zelk://gitbox/r1"}, {{"FAKE_GIT_STATUS", "1"}},
       "git-remote-zelk: `git --exec-path` failed — is git installed?\n"},
  };
  for (const Case& c : cases) {
    Ran r = helper(c.args, c.env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The last two failures need a file taken away, so they come after the table. Here git still
  // answers, and the message must name its directory without the padding.
  stdfs::remove(exec_dir / "git-remote-http");
  Ran missing = helper({"o", "zelk://gitbox/r1"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "git-remote-zelk: git-remote-http not found (looked in " + exec_dir.string() +
                             ") — it ships with a standard git install and is required to speak smart-HTTP to the "
                             "Zelk node\n");
  stdfs::remove(fake_bin / "git");
  Ran no_git = helper({"o", "zelk://gitbox/r1"});
  EXPECT_EQ(no_git.status, 2);
  // The message ends in a reason that may vary by system, so just its beginning is compared; rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(no_git.err.rfind("git-remote-zelk: could not run git (is it installed and on PATH?): ", 0), 0u)
      << no_git.err;
  // Under another name the program is zelk again.
  stdfs::create_symlink(ZELK_BIN, fake_bin / "git-remote-zelk2");
  // The helper's name has to match in full: with one more character the program answers --version
  // as usual.
  Ran other = run((fake_bin / "git-remote-zelk2").string(), {"--version"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out.rfind("zelk ", 0), 0u) << other.out;
}

}  // namespace
