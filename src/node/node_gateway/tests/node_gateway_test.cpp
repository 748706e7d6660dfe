// The node's smart HTTP over a real listener, driven by stock git and curl.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "node/node_auth/auth.hpp"
#include "node/node_gateway/smart_http.hpp"
#include "node/node_reflog/reflog.hpp"
#include "node/node_tokens/tokens.hpp"
#include "zelk/crypto.hpp"
#include "zelk/httpd.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_gateway {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SigningKey;

// An unset PATH becomes nullopt, since a std::string cannot be built from the null pointer that
// getenv returns.
std::optional<std::string> env_path() {
  const char* p = std::getenv("PATH");
  return p ? std::optional<std::string>(p) : std::nullopt;
}

// A node serving a temporary data directory on 127.0.0.1 with a clock the
// test moves.
struct TestNode {
  // Declaration order matters in this struct: members are destroyed from last to first, so the
  // server goes before the log, mutex and clock that its service callbacks use, and the temporary
  // directory goes last of all.
  zelk_test::TempDir dir{"zelk-node"};
  stdfs::path data = dir / "data";
  SigningKey key = SigningKey::generate();
  std::shared_ptr<node_store::NodeStore> store;
  // Atomic because server threads read it through services.now while a test thread may be moving
  // it. The start value is in Unix seconds.
  std::atomic<std::int64_t> clock{1'700'000'000};
  // Guards logs, which services.log appends to while a test may be reading it.
  std::mutex log_mutex;
  std::vector<std::string> logs;
  Services services;
  std::unique_ptr<httpd::Server> server;

  // Builds the node in the order its parts depend on each other: data directory, store, services,
  // then the router. The router takes Services by value, so a later change to the services member
  // does not reach the running server. The callbacks capture this, so a TestNode has to stay where
  // it was built.
  explicit TestNode(bool require_auth = false, bool public_read = false) {
    stdfs::create_directories(data);
    store = std::make_shared<node_store::NodeStore>(data, key, require_auth, public_read);
    services.now = [this] { return clock.load(); };
    services.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      logs.push_back(line);
    };
    services.path_var = env_path();
    auto s = httpd::Server::bind({}, router(store, services));
    EXPECT_TRUE(s);
    server = std::move(*s);
    server->start();
  }
  std::string url(const std::string& repo, const std::string& creds = "") const {
    return "http://" + (creds.empty() ? "" : creds + "@") + "127.0.0.1:" + std::to_string(server->port()) + "/" + repo;
  }
  // Issues a token stamped with the test clock and signed by this node's key, or by the key passed
  // in with. An exp of 0 makes a token that does not expire, which the tests use for their working
  // credentials.
  std::string mint(const std::string& repo, std::vector<std::string> caps, std::int64_t exp = 0,
                   const SigningKey* with = nullptr) {
    node_auth::CapabilityToken t;
    t.repo_id = repo;
    t.caps = std::move(caps);
    t.iat = clock.load();
    t.exp = exp;
    const SigningKey& k = with ? *with : key;
    std::string text = *node_auth::CapabilityToken::issue(t, k);
    // Only tokens of this node go into its ledger. One signed by another key would not verify
    // against k_node's own key here, and the tests need it to be unknown to the node.
    if (!with) {
      EXPECT_TRUE(node_tokens::record_issue(data, text, "",
                                            *node_auth::CapabilityToken::parse_and_verify(text, k.verifying_key())));
    }
    return text;
  }
  // Reads the log straight from the bare repository on disk, not over HTTP. A read failure is
  // reported and yields an empty list, so the size checks of the caller fail as well.
  std::vector<node_reflog::SignedRefEntry> log_of(const std::string& repo) const {
    auto e = node_reflog::read_entries(data / (repo + ".git"));
    EXPECT_TRUE(e) << (e ? "" : e.error().message);
    return e ? *e : std::vector<node_reflog::SignedRefEntry>{};
  }
};

// The environment every git run of these tests has: a fresh HOME and no prompts.
struct GitEnv {
  // The three members restore the environment when they go out of scope, so a GitEnv has to live
  // as long as the git runs of its test. With prompts and askpass disabled, a refused request
  // makes git exit with an error instead of waiting for input.
  zelk_test::ScopedHome home;
  zelk_test::ScopedEnv no_prompt{"GIT_TERMINAL_PROMPT", std::string("0")};
  zelk_test::ScopedEnv no_askpass{"GIT_ASKPASS", std::string("/bin/false")};
};

// Runs git with a fixed identity, which commits need because the fresh HOME has no configuration.
// The -c options are global ones, so they must stand before the subcommand in args.
zelk::proc::Output git_in(const stdfs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> full = {"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c",
                                   "init.defaultBranch=main", "-c", "protocol.version=2"};
  full.insert(full.end(), args.begin(), args.end());
  return zelk_test::run("git", full, dir);
}

// A work repository with one commit, on main.
void seed_repo(const stdfs::path& dir) {
  stdfs::create_directories(dir);
  zelk_test::init_repo_with_commit(dir);
}

// Gives one "name id" line per ref, sorted by ref name as git does by default. replay() writes the
// same format, so the refs on disk and the refs in the log can be compared as plain strings.
std::string for_each_ref(const stdfs::path& bare) {
  return zelk_test::run("git", {"-C", bare.string(), "for-each-ref", "--format=%(refname) %(objectname)"}).out;
}

// Writes the refs that result from following a verified log in the line format of for_each_ref().
std::string replay(const node_reflog::ChainSummary& s) {
  std::string out;
  for (const auto& [ref, id] : s.refs) out += ref + " " + id + "\n";
  return out;
}

// Follows one repository through its first push, a clone, a second push and a pull, then checks
// that the signed log describes exactly the refs on disk.
TEST(NodeGit, CloneFetchAndPushWithoutAuth) {
  GitEnv env;
  TestNode node;
  zelk_test::TempDir work;
  seed_repo(work / "src");
  auto pushed = git_in(work / "src", {"push", node.url("demo"), "HEAD:refs/heads/main"});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
  // The first push made the repository; its clone checks out main.
  auto cloned = git_in(work.path(), {"clone", node.url("demo.git"), "copy"});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
  EXPECT_EQ(zelk_test::chomp(git_in(work / "copy", {"branch", "--show-current"}).out), "main");
  EXPECT_TRUE(stdfs::exists(work / "copy" / "README.md"));
  zelk_test::write_text(work / "src" / "two.txt", "2\n");
  git_in(work / "src", {"add", "two.txt"});
  git_in(work / "src", {"commit", "-q", "-m", "two"});
  ASSERT_EQ(git_in(work / "src", {"push", node.url("demo"), "HEAD:refs/heads/main"}).exit_code, 0);
  auto fetched = git_in(work / "copy", {"pull", "-q", "--ff-only"});
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  EXPECT_TRUE(stdfs::exists(work / "copy" / "two.txt"));
  // The URLs "demo" and "demo.git" used above both lead to this one directory.
  stdfs::path bare = node.data / "demo.git";
  auto fsck = zelk_test::run("git", {"-C", bare.string(), "fsck", "--strict"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.out << fsck.err;
  auto entries = node.log_of("demo");
  // One entry for the creation of main and one for its update.
  ASSERT_EQ(entries.size(), 2u);
  auto summary = node_reflog::verify_chain(entries, std::string("demo"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(replay(*summary), for_each_ref(bare));
  // The log vector is filled by the server's callback, so it is read under the same mutex.
  std::lock_guard lock(node.log_mutex);
  ASSERT_EQ(node.logs.size(), 2u);
  // A ref that did not exist before has the all-zero id as its old value, shortened to eight
  // digits in the operator's line.
  EXPECT_TRUE(node.logs[0].starts_with("zelk node: ref-log demo refs/heads/main 00000000→")) << node.logs[0];
  // A push that changes nothing records nothing.
  ASSERT_EQ(git_in(work / "src", {"push", node.url("demo"), "HEAD:refs/heads/main"}).exit_code, 0);
  EXPECT_EQ(node.log_of("demo").size(), 2u);
}

// Tries each way git can carry a token, first on a node that is closed to anonymous users and then
// on one that lets anyone read.
TEST(NodeGit, TokensGateCloneAndPushAsBearerAndBasic) {
  GitEnv env;
  zelk_test::TempDir work;
  seed_repo(work / "src");
  {
    TestNode node(true, false);
    std::string push = node.mint("demo", {"read", "push"});
    std::string read = node.mint("demo", {"read"});
    auto anon = git_in(work / "src", {"push", node.url("demo"), "HEAD:refs/heads/main"});
    EXPECT_NE(anon.exit_code, 0);
    // The gate answers before the repository is created, so a refused first push leaves nothing on
    // disk.
    EXPECT_FALSE(stdfs::exists(node.data / "demo.git"));
    auto ro = git_in(work / "src", {"push", node.url("demo", "x-access-token:" + read), "HEAD:refs/heads/main"});
    EXPECT_NE(ro.exit_code, 0);
    // A valid token without the push capability is 403, not 401: the node knows the token but does
    // not allow the action.
    EXPECT_NE(ro.err.find("403"), std::string::npos) << ro.err;
    // Basic authentication with the token in the password position.
    auto basic = git_in(work / "src", {"push", node.url("demo", "x-access-token:" + push), "HEAD:refs/heads/main"});
    ASSERT_EQ(basic.exit_code, 0) << basic.err;
    auto bearer = git_in(work.path(), {"-c", "http.extraHeader=Authorization: Bearer " + read, "clone",
                                       node.url("demo"), "by-bearer"});
    ASSERT_EQ(bearer.exit_code, 0) << bearer.err;
    // The token may also stand alone as the user name, with no password.
    auto user_only = git_in(work.path(), {"clone", node.url("demo", read), "by-user"});
    ASSERT_EQ(user_only.exit_code, 0) << user_only.err;
    auto none = git_in(work.path(), {"clone", node.url("demo"), "anon"});
    EXPECT_NE(none.exit_code, 0);
  }
  {
    TestNode node(true, true);
    // The scope "*" covers any repository, including "pub", which does not exist until this push
    // creates it.
    std::string push = node.mint("*", {"read", "push"});
    ASSERT_EQ(git_in(work / "src", {"push", node.url("pub", "t:" + push), "HEAD:refs/heads/main"}).exit_code, 0);
    auto anon_clone = git_in(work.path(), {"clone", node.url("pub"), "public"});
    EXPECT_EQ(anon_clone.exit_code, 0) << anon_clone.err;
    // public_read opens reading only; an anonymous push stays refused and, as the count below
    // shows, adds no log entry.
    auto anon_push = git_in(work / "src", {"push", node.url("pub"), "HEAD:refs/heads/other"});
    EXPECT_NE(anon_push.exit_code, 0);
    EXPECT_EQ(node.log_of("pub").size(), 1u);
  }
}

// A push refused for its size must leave both the refs and the ref log as they were, so both are
// captured before the large push and compared after it.
TEST(NodeGit, AnOversizePackIs413AndChangesNothing) {
  GitEnv env;
  TestNode node;
  zelk_test::TempDir work;
  seed_repo(work / "src");
  ASSERT_EQ(git_in(work / "src", {"push", node.url("big"), "HEAD:refs/heads/main"}).exit_code, 0);
  stdfs::path bare = node.data / "big.git";
  std::string refs_before = for_each_ref(bare);
  std::string log_before = zelk_test::read_text(node_reflog::log_path(bare));
  // Random bytes do not compress, so the pack stays at about 3 MiB. A file of repeated bytes would
  // shrink to almost nothing and pass.
  zelk_test::write_text(work / "src" / "noise.bin", crypto::random_bytes(3 * 1024 * 1024));
  git_in(work / "src", {"add", "noise.bin"});
  git_in(work / "src", {"commit", "-q", "-m", "big"});
  auto pushed = git_in(work / "src", {"push", node.url("big"), "HEAD:refs/heads/main"});
  EXPECT_NE(pushed.exit_code, 0);
  EXPECT_NE(pushed.err.find("413"), std::string::npos) << pushed.err;
  EXPECT_EQ(for_each_ref(bare), refs_before);
  EXPECT_EQ(zelk_test::read_text(node_reflog::log_path(bare)), log_before);
}

// Eight pushes at once must end up as one gapless, verifiable chain, with no entry lost and no
// sequence number used twice.
TEST(NodeGit, ParallelPushesKeepOneContiguousLog) {
  GitEnv env;
  TestNode node;
  zelk_test::TempDir work;
  seed_repo(work / "src");
  ASSERT_EQ(git_in(work / "src", {"push", node.url("par"), "HEAD:refs/heads/main"}).exit_code, 0);
  // The clones are prepared one after another so that only the pushes run in parallel. Each clone
  // commits different content, giving eight distinct commits.
  for (int i = 0; i < 8; ++i) {
    auto c = git_in(work.path(), {"clone", "-q", node.url("par"), "c" + std::to_string(i)});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    stdfs::path d = work / ("c" + std::to_string(i));
    zelk_test::write_text(d / "f.txt", std::to_string(i));
    git_in(d, {"add", "f.txt"});
    git_in(d, {"commit", "-q", "-m", "c" + std::to_string(i)});
  }
  std::vector<std::thread> pushers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread pushes its own branch, b0 to b7, so no push can be refused as a non-fast-forward of
    // another.
    pushers.emplace_back([&, i] {
      auto p = git_in(work / ("c" + std::to_string(i)), {"push", "-q", "origin", "HEAD:refs/heads/b" + std::to_string(i)});
      if (p.exit_code != 0) failures++;
    });
  }
  for (auto& t : pushers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto entries = node.log_of("par");
  // One entry for main and eight for the branches, numbered 0 to 8 in the order they were
  // appended.
  ASSERT_EQ(entries.size(), 9u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].seq, i);
  auto summary = node_reflog::verify_chain(entries, std::string("par"));
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(replay(*summary), for_each_ref(node.data / "par.git"));
}

// ---- the authorization matrix, answered in process --------------------

enum class Cred { none, garbage, other_node, other_repo, read_only, push_only, expired, revoked, right };
// The two git routes use the same path and differ only in the service query, which decides whether
// read or push is needed.
enum class Route { git_read, git_push, reflog, healthz };

// body_starts is compared as a prefix, so an empty string accepts any body. That suits the 200
// answers, whose content is not checked here.
struct Answer {
  unsigned status;
  std::string body_starts;
};

// What the rules say, written apart from the code under test.
Answer expected(bool require_auth, bool public_read, Route route, Cred cred) {
  // The health check and the ref log answer everyone, whatever the mode or the credential.
  if (route == Route::healthz) return {200, "ok"};
  if (route == Route::reflog) return {200, ""};
  bool push = route == Route::git_push;
  // Where no token is needed, a bad one does no harm: with public_read on, a read that carries a
  // revoked token is still answered 200.
  if (!require_auth || (!push && public_read)) return {200, ""};
  // A missing, malformed or wrongly signed token is 401. A token that this node did sign but that
  // is expired, revoked, out of scope or short of a capability is 403.
  switch (cred) {
    case Cred::none: return {401, "authentication required"};
    case Cred::garbage: return {401, "invalid token: not an Zelk capability token"};
    case Cred::other_node: return {401, "invalid token: token signature does not verify"};
    case Cred::expired: return {403, "token expired at "};
    case Cred::other_repo: return {403, "token is scoped to repo 'other', not 'demo'"};
    case Cred::read_only:
      return push ? Answer{403, "token does not grant 'push' on repo 'demo'"} : Answer{200, ""};
    case Cred::push_only:
      return push ? Answer{200, ""} : Answer{403, "token does not grant 'read' on repo 'demo'"};
    case Cred::revoked: return {403, "this token has been revoked"};
    case Cred::right: return {200, ""};
  }
  // Every Cred returns above. Status 0 matches no real answer, so a value added to the enum but
  // not handled here would fail the test.
  return {0, ""};
}

// Checks three modes by four routes by nine credentials, 108 answers, against expected().
// public_read is not tried without require_auth, because expected() already grants everything
// there.
TEST(NodeAuth, EveryRouteCredentialAndModeGetsItsAnswer) {
  GitEnv env;
  zelk_test::TempDir work;
  seed_repo(work / "src");
  int wrong_grants = 0;
  for (auto [require_auth, public_read] : {std::pair{false, false}, {true, false}, {true, true}}) {
    TestNode node(require_auth, public_read);
    {
      // Scoped so that this second node shuts down once its repository has been copied. Building
      // it there lets the node under test start with content in every mode, without a push that
      // its own gate would judge.
      TestNode seed;  // the repository, made without auth
      ASSERT_EQ(git_in(work / "src", {"push", seed.url("demo"), "HEAD:refs/heads/main"}).exit_code, 0);
      stdfs::copy(seed.data / "demo.git", node.data / "demo.git", stdfs::copy_options::recursive);
    }
    SigningKey stranger = SigningKey::generate();
    std::int64_t now = node.clock.load();
    // The expired token has an expiry equal to the current clock, so the test also fixes the
    // boundary: a token is no longer valid at the very second of its exp. The clock does not move
    // during this test.
    std::map<Cred, std::string> tokens = {
        {Cred::garbage, "zelkcap-garbage"},
        {Cred::other_node, node.mint("demo", {"read", "push"}, 0, &stranger)},
        {Cred::other_repo, node.mint("other", {"read", "push"})},
        {Cred::read_only, node.mint("demo", {"read"})},
        {Cred::push_only, node.mint("demo", {"push"})},
        {Cred::expired, node.mint("demo", {"read", "push"}, now)},
        // Another expiry, or it would be the very token of `right`: the text is
        // a deterministic signature of the payload.
        {Cred::revoked, node.mint("demo", {"read", "push"}, now + 86400)},
        {Cred::right, node.mint("demo", {"read", "push"})},
    };
    ASSERT_TRUE(node_tokens::revoke(node.data, node_tokens::token_id(tokens[Cred::revoked])));
    for (Route route : {Route::git_read, Route::git_push, Route::reflog, Route::healthz}) {
      for (Cred cred : {Cred::none, Cred::garbage, Cred::other_node, Cred::other_repo, Cred::read_only, Cred::push_only,
                        Cred::expired, Cred::revoked, Cred::right}) {
        // The request goes to git_cgi directly, without the listener or the router, so git_cgi has
        // to answer the health check itself too.
        httpd::Request q;
        q.method = "GET";
        q.path = route == Route::healthz  ? "/healthz"
                 : route == Route::reflog ? "/demo/zelk/reflog"
                                          : "/demo/info/refs";
        if (route == Route::git_read) q.query = "service=git-upload-pack";
        if (route == Route::git_push) q.query = "service=git-receive-pack";
        if (cred != Cred::none) q.headers.emplace_back("Authorization", "Bearer " + tokens[cred]);
        httpd::Response got = git_cgi(*node.store, node.services, q);
        Answer want = expected(require_auth, public_read, route, cred);
        std::string where = "auth=" + std::to_string(require_auth) + " public=" + std::to_string(public_read) +
                            " route=" + std::to_string(int(route)) + " cred=" + std::to_string(int(cred));
        EXPECT_EQ(got.status, want.status) << where << " body: " << got.body;
        // Counts only refusals that came back as 200, so access given by mistake stands out from a
        // merely different error code.
        if (want.status != 200 && got.status == 200) wrong_grants++;
        EXPECT_TRUE(got.body.starts_with(want.body_starts)) << where << " body: " << got.body;
        // The challenge header belongs to 401 and to nothing else. Git relies on it to know that
        // it should send credentials.
        EXPECT_EQ(got.header("www-authenticate").has_value(), got.status == 401) << where;
        if (got.status == 401) {
          EXPECT_EQ(*got.header("www-authenticate"), "Basic realm=\"zelk\", charset=\"UTF-8\"");
        }
      }
    }
  }
  EXPECT_EQ(wrong_grants, 0);
}

// Runs each path twice, over the wire and in process, so that a difference between the listener's
// handling and git_cgi's would show.
TEST(NodeAuth, PathsThatCouldEscapeAreRefused) {
  TestNode node;
  // The repository has to exist, or the cases that expect a route-level answer for "demo" would
  // stop at "no such repo".
  ASSERT_TRUE(node.store->open_or_init("demo"));
  // The cases fix several edges. An id of 128 letters is well formed and merely unknown (404),
  // while 129 is refused (400). Percent escapes in an id are not decoded, so "de%6do" does not
  // become "demo". Only one ".git" is taken off, which leaves "x.git", and that is not a valid id.
  struct Case {
    std::string path;
    unsigned status;
    std::string body;
  } cases[] = {
      {"/../demo/info/refs", 400, "invalid repo id"},
      {"/demo/../other.git/info/refs", 400, "invalid path"},
      {"/demo/./info/refs", 400, "invalid path"},
      {"/demo/objects/..%2f..%2fconfig", 400, "invalid path"},
      {"/demo/a\\b", 400, "invalid path"},
      {"/de%6do/info/refs", 400, "invalid repo id"},
      {"/" + std::string(129, 'a') + "/info/refs", 400, "invalid repo id"},
      {"/.git/info/refs", 400, "invalid repo id"},
      {"/x.git.git/info/refs", 400, "invalid repo id"},
      {"/" + std::string(128, 'a') + "/info/refs", 404, "no such repo"},
      {"/demo/zelk/other", 404, "unknown zelk route"},
      {"/demo/zelk/reflog/", 200, ""},
      {"/missing/zelk/reflog", 404, "no such repo"},
      {"//healthz", 200, "ok"},
  };
  for (const auto& c : cases) {
    // Through the wire, as curl sends it unnormalised.
    auto got = zelk_test::run("curl", {"-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                                       "http://127.0.0.1:" + std::to_string(node.server->port()) + c.path});
    // Curl writes the body to /dev/null, so only the status is compared here; the body is checked
    // on the in-process answer.
    EXPECT_EQ(got.out, std::to_string(c.status)) << c.path;
    httpd::Request q;
    q.method = "GET";
    q.path = c.path;
    auto answer = git_cgi(*node.store, node.services, q);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_TRUE(answer.body.starts_with(c.body)) << c.path << ": " << answer.body;
  }
}

// Each accepted use rewrites the token's ledger record, so a use that read the ledger before the
// revocation could write it back without the revoked mark. The test races the two and repeats the
// race three times, as a single round may miss the overlap.
TEST(NodeAuth, RevokeRacingFiftyUsesStaysRevoked) {
  for (int round = 0; round < 3; ++round) {
    TestNode node(true, false);
    std::string token = node.mint("*", {"read"});
    std::vector<std::thread> users;
    for (int i = 0; i < 50; ++i) {
      users.emplace_back([&] {
        httpd::Request q;
        q.method = "GET";
        // The repository does not exist, so an accepted token gives 404 and a revoked one 403,
        // without running git.
        q.path = "/absent/info/refs";
        q.query = "service=git-upload-pack";
        q.headers.emplace_back("Authorization", "Bearer " + token);
        // Each use a minute after the one before, so each one stamps the ledger.
        node.clock.fetch_add(60);
        auto r = git_cgi(*node.store, node.services, q);
        // Either answer is right during the race, depending on whether the use came before or
        // after the revocation.
        EXPECT_TRUE(r.status == 404 || r.status == 403) << r.status << r.body;
      });
    }
    ASSERT_TRUE(node_tokens::revoke(node.data, node_tokens::token_id(token)));
    for (auto& t : users) t.join();
    // Looked at only after all uses have finished, when a late write would already have landed.
    // The ledger holds just the one token minted above.
    EXPECT_TRUE(node_tokens::load(node.data)->tokens[0].revoked) << "round " << round;
    httpd::Request after;
    after.method = "GET";
    after.path = "/absent/info/refs";
    after.headers.emplace_back("Authorization", "Bearer " + token);
    EXPECT_EQ(git_cgi(*node.store, node.services, after).status, 403u);
  }
}

// Covers how the backend's header block is read, including malformed lines and line endings with
// and without a carriage return.
TEST(NodeCgi, BackendOutputBecomesTheResponse) {
  auto r = parse_cgi_output("Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\nmissing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404u);
  EXPECT_EQ(r->header("content-type"), "text/plain");
  EXPECT_EQ(r->body, "missing");
  // 42 is not a usable HTTP status, so the default of 200 stays.
  EXPECT_EQ(parse_cgi_output("Status: 42\n\nx")->status, 200u);
  EXPECT_EQ(parse_cgi_output("Status: +201\n\nx")->status, 201u);
  // The last Status line that parses wins, and those that do not parse leave the earlier value
  // alone.
  EXPECT_EQ(parse_cgi_output("Status: nope\nStatus: 500\nStatus: bad\n\nx")->status, 500u);
  // Without a blank line there is no header block, and the whole output becomes the body.
  auto raw = parse_cgi_output("no blank line here");
  EXPECT_EQ(raw->status, 200u);
  EXPECT_TRUE(raw->headers.empty());
  EXPECT_EQ(raw->body, "no blank line here");
  // Repeated headers are both kept, while the line without a colon is dropped, hence two.
  auto repeated = parse_cgi_output("X-A: 1\nX-A: 2\nbogus line\n\nb");
  EXPECT_EQ(repeated->headers.size(), 2u);
}

}  // namespace
}  // namespace zelk::node_gateway
