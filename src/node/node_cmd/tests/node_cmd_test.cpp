// The built program: `zelk node serve` on a chosen port, and the commands
// that work on the same data directory from other processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>

#include "zelk/proc_spawn.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Environment for the child processes. HOME is the test's own directory, colour is off so that
// output can be compared as plain text, and service addresses point at the local machine. The
// cloud variables carry no value, so settings of the person running the tests do not leak in. Git
// fails instead of asking for a password.
Env quiet(const stdfs::path& home) {
  return {{"HOME", home.string()},          {"NO_COLOR", "1"},
          {"ZELK_TELEMETRY_OPTOUT", "1"},   {"ZELK_UPDATE_URL", "http://127.0.0.1:9/"},
          {"ZELK_TELEMETRY_URL", "http://127.0.0.1:9"}, {"ZELK_CLOUD_URL", std::nullopt},
          {"ZELK_CLOUD_TOKEN", std::nullopt}, {"GIT_TERMINAL_PROMPT", "0"}};
}

// Runs the built program to its end. A failed start is recorded with EXPECT, since ASSERT cannot
// be used in a function that returns a value, and an empty output is handed back.
zelk::proc::Output zelk_run(const stdfs::path& home, std::vector<std::string> args, const Env& extra = {}) {
  zelk::proc::Command c;
  c.program = ZELK_BIN;
  c.args = std::move(args);
  c.env = quiet(home);
  // Appended after the defaults. The cloud test depends on this order, because it sets variables
  // that quiet lists without a value.
  c.env.insert(c.env.end(), extra.begin(), extra.end());
  c.cwd = home;
  c.timeout = std::chrono::seconds(120);
  auto out = zelk::proc::run(c);
  EXPECT_TRUE(out);
  return out ? *out : zelk::proc::Output{};
}

// `zelk node serve` running in a child until the object goes.
struct Serving {
  // Empty when the program could not be started; the destructor then has nothing to stop.
  std::optional<zelk::proc::Child> child;
  std::string banner;
  std::string address;  // 127.0.0.1:<port>
  // Port 0 lets the system pick a free port, so tests do not collide. The constructor returns once
  // the banner has been read, and by then connections are accepted into the bound listener.
  Serving(const stdfs::path& home, std::vector<std::string> args, const std::string& addr = "127.0.0.1:0") {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = {"node", "serve", "--addr", addr};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env = quiet(home);
    auto spawned = zelk::proc::spawn(c);
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().message);
    if (!spawned) return;
    child.emplace(std::move(*spawned));
    auto out = child->take_stdout();
    // The banner ends with the repository lines; the listener is bound before it.
    char ch;
    // Reads one byte at a time, so it stops right at the marker and does not wait for more output.
    // If the child exits early, read returns 0, the loop ends and address stays empty, which
    // callers assert on.
    while (::read(out.get(), &ch, 1) == 1) {
      banner.push_back(ch);
      // The banner has two endings: the push example on an empty node, or the heading of the
      // repository list. In the second case the names that follow are not read.
      if (banner.ends_with("<branch>\n") || banner.find("repo(s) hosted:\n") != std::string::npos) break;
    }
    std::smatch m;
    if (std::regex_search(banner, m, std::regex("on http://(127\\.0\\.0\\.1:[0-9]+)"))) address = m[1];
  }
  ~Serving() {
    if (child) {
      ::kill(child->pid(), SIGTERM);
      (void)child->wait();
    }
  }
};

// Finds the minted token, which stands on a line of its own as three parts joined by dots. Returns
// an empty string when there is none, so callers must check before they use it.
std::string token_line(const std::string& out) {
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\n(zelkcap1\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+)\n"))) return m[1];
  return {};
}

// Follows one repository through its life, and the steps build on each other: the push creates it
// and its first log entry, the first verify stores a pin, the second compares with that pin, and
// list and reflog read the same directory from other processes.
TEST(NodeCommand, ServeOnAnyPortThenPushVerifyAndPin) {
  zelk_test::TempDir home;
  stdfs::path data = home / "data";
  Serving node(home.path(), {"--data-dir", data.string()});
  ASSERT_FALSE(node.address.empty()) << node.banner;
  // Shows that the banner names the port really bound, not the 0 that was asked for.
  EXPECT_NE(node.address, "127.0.0.1:0");
  EXPECT_NE(node.banner.find("• auth OFF · anyone who can reach this port can push"), std::string::npos) << node.banner;
  EXPECT_NE(node.banner.find("git push http://" + node.address + "/<repo-id> <branch>"), std::string::npos);
  auto health = zelk_test::run("curl", {"-s", "http://" + node.address + "/healthz"});
  EXPECT_EQ(health.out, "ok");
  stdfs::create_directories(home / "src");
  zelk_test::init_repo_with_commit(home / "src");
  // No repository exists yet; pushing to a new id creates it.
  auto push = zelk_test::git(home / "src", {"push", "http://" + node.address + "/demo", "HEAD:refs/heads/main"});
  ASSERT_EQ(push.exit_code, 0);
  auto verified = zelk_run(home.path(), {"node", "verify-log", "http://" + node.address + "/demo", "--pin"});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("✓ ref-log VERIFIED — every entry signed, chain intact"), std::string::npos) << verified.out;
  // The single push is the first log entry, and numbering starts at 0.
  EXPECT_NE(verified.out.find("pinned head seq 0 ("), std::string::npos) << verified.out;
  // Pins belong to the person who verifies, so they lie under HOME and not in the node's data
  // directory.
  EXPECT_TRUE(stdfs::exists(home / ".zelk" / "reflog-pins.json"));
  // Run without --pin: that flag stores a pin, while comparing with a stored one is the default.
  auto again = zelk_run(home.path(), {"node", "verify-log", "http://" + node.address + "/demo"});
  EXPECT_NE(again.out.find("rollback pin OK — head unchanged since last verify"), std::string::npos) << again.out;
  auto listed = zelk_run(home.path(), {"node", "list", "--data-dir", data.string()});
  EXPECT_EQ(listed.out, "◆ 1 repo(s) under " + data.string() + ":\n  → demo\n");
  auto log = zelk_run(home.path(), {"node", "reflog", "demo", "--data-dir", data.string()});
  EXPECT_EQ(log.exit_code, 0) << log.err;
  // Four spaces come from the two of the margin and the number padded to width three. The old side
  // is the zero id, which makes the entry a create.
  EXPECT_NE(log.out.find("    0  create  refs/heads/main  ∅.."), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("✓ 1 signed update(s), chain verified"), std::string::npos);
  // A body over 2 MiB is refused before git sees it.
  zelk_test::write_text(home / "big.bin", std::string(3 * 1024 * 1024, 'x'));
  // The body is 3145728 bytes against a limit of 2097152. The -w option appends a space and the
  // status to the body, so one comparison covers both.
  auto big = zelk_test::run("curl", {"-s", "-w", " %{http_code}", "-H", "Content-Type: application/x-git-receive-pack-request",
                                     "--data-binary", "@" + (home / "big.bin").string(),
                                     "http://" + node.address + "/demo/git-receive-pack"});
  EXPECT_EQ(big.out, "Failed to buffer the request body: length limit exceeded\n 413");
  auto missing = zelk_run(home.path(), {"node", "reflog", "nope", "--data-dir", data.string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no repo 'nope' hosted under " + data.string()), std::string::npos) << missing.err;
}

// Minting, listing and revoking each run as a separate process on the data directory, while the
// node serves from it. The token count further down depends on exactly two successful mints here.
TEST(NodeCommand, TokensMintListAndRevokeAgainstARunningNode) {
  zelk_test::TempDir home;
  stdfs::path data = home / "data";
  auto none = zelk_run(home.path(), {"node", "token", "demo", "--data-dir", data.string()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("grant at least one capability: --push and/or --read"), std::string::npos) << none.err;
  auto half = zelk_run(home.path(), {"node", "token", "demo", "--org", "o", "--data-dir", data.string()});
  EXPECT_NE(half.err.find("--org and --agent go together"), std::string::npos) << half.err;
  auto bad = zelk_run(home.path(), {"node", "token", std::string(129, 'a'), "--read", "--data-dir", data.string()});
  EXPECT_NE(bad.err.find("invalid repo id '"), std::string::npos);
  // Asking for push alone gives read as well, and the spaces around the label are cut.
  auto minted = zelk_run(home.path(), {"node", "token", "demo", "--push", "--label", " ci ", "--data-dir", data.string()});
  ASSERT_EQ(minted.exit_code, 0) << minted.err;
  EXPECT_NE(minted.out.find("  • caps   read, push\n"), std::string::npos) << minted.out;
  EXPECT_NE(minted.out.find("  • label  ci\n"), std::string::npos);
  std::string token = token_line(minted.out);
  ASSERT_FALSE(token.empty()) << minted.out;
  // The node keeps the id, never the token.
  EXPECT_EQ(zelk_test::read_text(data / ".node-tokens.json").find(token), std::string::npos);
  // A lifetime of 0 means no expiry. This is the second stored token, and it stays live when the
  // first is revoked.
  auto never = zelk_run(home.path(), {"node", "token", "--all-repos", "--read", "--ttl", "0", "--data-dir", data.string()});
  EXPECT_NE(never.out.find("  • repo   * (every repo on this node)\n"), std::string::npos) << never.out;
  EXPECT_NE(never.out.find("  • expiry never\n"), std::string::npos);
  EXPECT_NE(never.out.find("@<host>/<repo-id>"), std::string::npos);

  Serving node(home.path(), {"--data-dir", data.string(), "--require-auth"});
  ASSERT_FALSE(node.address.empty()) << node.banner;
  EXPECT_NE(node.banner.find("auth ON · push and clone/fetch require a capability token"), std::string::npos);
  stdfs::create_directories(home / "src");
  zelk_test::init_repo_with_commit(home / "src");
  // Git takes the part after the colon as the password, which is how the token reaches the node
  // without a prompt.
  std::string url = "http://x-access-token:" + token + "@" + node.address + "/demo";
  ASSERT_EQ(zelk_test::git(home / "src", {"push", url, "HEAD:refs/heads/main"}).exit_code, 0);
  auto listed = zelk_run(home.path(), {"node", "tokens", "--data-dir", data.string()});
  // The two tokens minted above and nothing else, so the three refused requests left no entry
  // behind.
  EXPECT_NE(listed.out.find("◆ 2 token(s):"), std::string::npos) << listed.out;
  std::smatch m;
  // Captures the sixteen hex digits of the id, which revoke needs; the token itself is not part of
  // the listing.
  ASSERT_TRUE(std::regex_search(listed.out, m, std::regex("→ ([0-9a-f]{16})  push    live   demo  ci")))
      << listed.out;
  std::string id = m[1];
  // The push above set this time. Only the first two digits of the year are compared, so the test
  // does not depend on the clock.
  EXPECT_NE(listed.out.find("· last used 20"), std::string::npos) << listed.out;
  // The id is passed with spaces around it and comes back without them.
  auto revoked = zelk_run(home.path(), {"node", "revoke", " " + id + " ", "--data-dir", data.string()});
  EXPECT_EQ(revoked.out, "✓ token " + id + " revoked · push on demo\n"
                         "  • a serving node picks this up on its next request — no restart needed\n");
  // The running node refuses it at once.
  auto refused = zelk_test::run("curl", {"-s", "-w", " %{http_code}", "-H", "Authorization: Bearer " + token,
                                         "http://" + node.address + "/demo/info/refs?service=git-upload-pack"});
  // The token that pushed a moment ago now gets 403 from the same process, without a restart.
  EXPECT_EQ(refused.out, "this token has been revoked 403");
  auto left = zelk_run(home.path(), {"node", "tokens", "--data-dir", data.string()});
  // The default listing leaves out revoked tokens; --all still shows them.
  EXPECT_NE(left.out.find("◆ 1 token(s):"), std::string::npos) << left.out;
  auto all = zelk_run(home.path(), {"node", "tokens", "--all", "--data-dir", data.string()});
  EXPECT_NE(all.out.find("revoked"), std::string::npos);
}

// Each row is refused before a port is bound, so these runs end by themselves. The mapped IPv6
// form is among them because it does not count as loopback.
TEST(NodeCommand, AddressPolicy) {
  zelk_test::TempDir home;
  struct Case {
    std::vector<std::string> args;
    // Only a part of the error text, so the advice that follows it can change without touching the
    // table.
    std::string error;
  } cases[] = {
      {{"--addr", "0.0.0.0:0"}, "refusing to bind non-loopback 0.0.0.0:0 without --allow-remote"},
      {{"--addr", "0.0.0.0:0", "--allow-remote"}, "refusing to expose 0.0.0.0:0 without auth"},
      {{"--addr", "[::ffff:127.0.0.1]:0"}, "refusing to bind non-loopback [::ffff:127.0.0.1]:0"},
      {{"--addr", "nonsense"}, "invalid --addr 'nonsense': "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"node", "serve", "--data-dir", (home / "d").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zelk_run(home.path(), args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Loopback in other spellings is served.
  Serving v4(home.path(), {"--data-dir", (home / "d").string()}, "127.5.6.7:0");
  // Any address in the 127 block is loopback and needs no extra flag. The port was chosen by the
  // system, so the match stops before it.
  EXPECT_NE(v4.banner.find("on http://127.5.6.7:"), std::string::npos) << v4.banner;
}

// Plays the cloud with a local stub and checks how its answers about a grant turn into a token or
// an error.
TEST(NodeCommand, TokensMintedFromACloudGrant) {
  zelk_test::TempDir home;
  std::string data = (home / "data").string();
  // The stub's handler refers to this string and to the status, so changing them before a run
  // changes the next answer. Both are declared before the server and so outlive it.
  std::string answer;
  int status = 200;
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    r.status = status;
    r.body = answer;
    return r;
  });
  Env env = {{"ZELK_CLOUD_URL", cloud.origin()}, {"ZELK_CLOUD_TOKEN", "cloud-secret"}};
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> flags;
    std::string expect;  // in the output, or in the error when the run fails
    bool ok;
  } cases[] = {
      {200, R"({"status":"active","scopes":["repo:read"],"grant_id":"g1"})", {}, "  • caps   read\n", true},
      {200, R"({"status":"active","scopes":["repo:read"]})", {"--push"}, "does not allow push (no repo:push)", false},
      {200, R"({"status":"active","scopes":["repo:push"],"grant_id":"g2","agent":"bot"})", {},
       "  • from   cloud grant g2 (agent bot)\n", true},
      {200, R"({"status":"expired","expires_at":"2020-01-01T00:00:00Z"})", {}, "lapsed at 2020-01-01T00:00:00Z", false},
      {200, R"({"status":"active","scopes":[]})", {}, "carries no scopes", false},
      {200, R"({"status":"active","scopes":["other"]})", {}, "carries no repo access", false},
      {200, R"({"status":"none"})", {}, "no grant for agent 'a/b' in org 'my org'", false},
      {403, R"({"detail":"forbidden"})", {}, "HTTP 403 Forbidden reading the grant: forbidden", false},
  };
  // Without capability flags the token takes what the grant allows. Asking for push on a read-only
  // grant is an error, not a quietly smaller token.
  for (const auto& c : cases) {
    status = c.status;
    answer = c.body;
    std::vector<std::string> args = {"node", "token", "demo", "--org", "my org", "--agent", "a/b", "--data-dir", data};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zelk_run(home.path(), args, env);
    EXPECT_EQ(r.exit_code == 0, c.ok) << c.body << r.err;
    EXPECT_NE((c.ok ? r.out : r.err).find(c.expect), std::string::npos) << c.body << "\n" << r.out << r.err;
    // The cloud secret must not appear in either stream, whether the run succeeds or fails.
    EXPECT_EQ((r.out + r.err).find("cloud-secret"), std::string::npos);
  }
  auto requests = cloud.requests();
  // Guards the index below, which would be undefined on an empty list.
  ASSERT_FALSE(requests.empty());
  // The org is one path segment and the agent one query value.
  EXPECT_EQ(requests[0].target, "/api/v2/orgs/my%20org/scopes/effective?agent=a%2Fb");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer cloud-secret");
  // A grant that lapses within the hour caps the token's lifetime.
  status = 200;
  answer = R"({"status":"active","scopes":["repo:read"],"expires_at":"2099-01-01T00:00:00Z"})";
  // A lifetime of 0 alone would mean no expiry, but the grant ends at the start of 2099, which is
  // 4070908800 in unix seconds, and the token takes that end.
  auto capped = zelk_run(home.path(), {"node", "token", "demo", "--org", "o", "--agent", "x", "--ttl", "0", "--data-dir", data}, env);
  EXPECT_NE(capped.out.find("(unix 4070908800)"), std::string::npos) << capped.out << capped.err;
}

// Goes through the states the target can be in: absent, already a link, a plain file, a plain file
// with --force, and finally a directory that does not exist.
TEST(NodeCommand, InstallHelperLinksOnceAndReplacesWithForce) {
  zelk_test::TempDir home;
  // The command does not create its target directory, so the test has to.
  stdfs::create_directories(home / "bin");
  std::string dir = (home / "bin").string();
  auto first = zelk_run(home.path(), {"node", "install-helper", "--dir", dir});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("✓ installed git-remote-zelk → "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("is not on your PATH"), std::string::npos);
  // The link is expected to hold the resolved path, since the command follows links to the binary
  // before it makes its own.
  EXPECT_EQ(stdfs::read_symlink(home / "bin" / "git-remote-zelk"), stdfs::canonical(ZELK_BIN));
  // Finding a link is a success and changes nothing; the message shows where it points.
  auto second = zelk_run(home.path(), {"node", "install-helper", "--dir", dir});
  EXPECT_NE(second.out.find("already installed at " + dir + "/git-remote-zelk (symlink → "), std::string::npos)
      << second.out;
  // The link must go before the write below, which would otherwise follow it and overwrite the
  // built program.
  stdfs::remove(home / "bin" / "git-remote-zelk");
  zelk_test::write_text(home / "bin" / "git-remote-zelk", "old");
  auto kept = zelk_run(home.path(), {"node", "install-helper", "--dir", dir});
  // A plain file is kept when --force is absent and is described differently from a link.
  EXPECT_NE(kept.out.find("(existing binary)"), std::string::npos) << kept.out;
  auto forced = zelk_run(home.path(), {"node", "install-helper", "--dir", dir, "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // The plain file has been replaced, not written through.
  EXPECT_TRUE(stdfs::is_symlink(home / "bin" / "git-remote-zelk"));
  auto missing = zelk_run(home.path(), {"node", "install-helper", "--dir", (home / "none").string()});
  EXPECT_NE(missing.err.find("target directory does not exist: "), std::string::npos);
}

}  // namespace
