// Bridges: accepted pushes forwarded to a bare downstream.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "node/node_bridge/bridge.hpp"
#include "node/node_gateway/smart_http.hpp"
#include "zelk/httpd.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_bridge {
namespace {

namespace stdfs = std::filesystem;

// getenv returns null for an unset variable, and building a std::string from null is undefined, so
// that case becomes an empty optional.
std::optional<std::string> env_path() {
  const char* p = std::getenv("PATH");
  return p ? std::optional<std::string>(p) : std::nullopt;
}

// Gives one line per ref with its name and object id. Git sorts them by name, so two equal strings
// mean that both repositories have the same refs at the same objects.
std::string refs(const stdfs::path& bare) {
  return zelk_test::run("git", {"-C", bare.string(), "for-each-ref", "--format=%(refname) %(objectname)"}).out;
}

TEST(NodeBridge, CredentialsInADownstreamAreRefused) {
  // The pairs mark the borders of the rule: a lone user name is refused over HTTP but allowed over
  // ssh, the scheme's case does not matter, and an "@" in the path is no credential.
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {{"https://token@github.com/o/r.git", false},  {"HTTPS://u@github.com/o/r.git", false},
               {"http://u:p@h/r.git", false},                 {"ssh://u:p@h/r.git", false},
               {"ssh://git@github.com/o/r.git", true},        {"git@github.com:o/r.git", true},
               {"https://github.com/o/r@x.git", true},        {"/srv/git/r.git", true}};
  for (const auto& c : cases) {
    auto r = check_downstream(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (!r) {
      EXPECT_TRUE(r.error().message.starts_with("that downstream URL carries a credential in it (")) << c.url;
    }
  }
}

// Runs a real server and real git pushes through the life of a bridge: before it exists, while it
// is active and after its removal. `forwards` counts calls of the hook, so it shows which pushes
// led to a forward.
TEST(NodeBridge, AcceptedPushesAreForwardedOncePerPush) {
  zelk_test::TempDir dir;
  stdfs::path data = dir / "data", down = dir / "down.git", work = dir / "work";
  stdfs::create_directories(data);
  stdfs::create_directories(work);
  zelk_test::init_repo_with_commit(work);
  zelk_test::run("git", {"init", "-q", "--bare", down.string()});
  auto store = std::make_shared<node_store::NodeStore>(data, zelk_attestation::SigningKey::generate());
  std::vector<std::string> notes;
  std::atomic<int> forwards{0};
  node_gateway::Services services;
  // The clock stands still at 1000, so the ages printed later are exactly 0s.
  services.now = [] { return std::int64_t{1000}; };
  // The server's log and the bridge's warnings share this sink, so `notes` is searched for a line
  // and not compared as a whole.
  services.log = [&](const std::string& l) { notes.push_back(l); };
  services.path_var = env_path();
  Env env{services.now, services.path_var, services.log};
  // Inline, so the test sees the forward's effect when the push returns.
  services.forward = [&](const std::string& repo) {
    forwards++;
    forward_after_push(*store, repo, env);
  };
  auto server = httpd::Server::bind({}, node_gateway::router(store, services));
  ASSERT_TRUE(server);
  (*server)->start();
  std::string url = "http://127.0.0.1:" + std::to_string((*server)->port()) + "/app";
  // This push creates the hosted repository that `add` needs. No bridge exists yet, so it must not
  // raise the count.
  zelk_test::git(work, {"push", "-q", url, "HEAD:refs/heads/main"});
  std::ostringstream out;
  auto not_hosted = node_bridge::add(*store, "nope", down.string(), true, env, out, false);
  EXPECT_EQ(not_hosted.error().message, "nope is not hosted on this node yet — push it first, or see `zelk node list`");
  ASSERT_TRUE(node_bridge::add(*store, "app", down.string(), false, env, out, false));
  EXPECT_NE(out.str().find("  ✓ forwarded to " + down.string()), std::string::npos) << out.str();
  // With `no_push` false, `add` forwards at once. It calls `forward_one` directly and not the
  // hook, so the count is still 0 here.
  EXPECT_EQ(refs(down), refs(data / "app.git"));
  EXPECT_EQ(node_bridge::add(*store, "app", "/elsewhere", true, env, out, false).error().message,
            "app already bridges to " + down.string() + " — remove it first with `zelk node bridge remove app`");
  zelk_test::write_text(work / "b.txt", "b");
  zelk_test::git(work, {"add", "b.txt"});
  zelk_test::git(work, {"commit", "-q", "-m", "b"});
  // Two branches travel in one push, and the count of 1 below shows that forwards follow pushes,
  // not refs.
  zelk_test::git(work, {"push", "-q", url, "HEAD:refs/heads/main", "HEAD:refs/heads/feature"});
  EXPECT_EQ(forwards.load(), 1);
  EXPECT_EQ(refs(down), refs(data / "app.git"));
  EXPECT_NE(std::find(notes.begin(), notes.end(), "zelk node: app forwarded to " + down.string()), notes.end());
  std::ostringstream listing;
  ASSERT_TRUE(node_bridge::list(*store, env, listing, false));
  EXPECT_NE(listing.str().find("      forwarded   0s ago\n"), std::string::npos) << listing.str();
  std::ostringstream removed;
  ASSERT_TRUE(node_bridge::remove(*store, "app", removed, false));
  // With the record gone the push is still accepted, but the count stays at 1 and the new branch
  // does not reach the downstream.
  zelk_test::git(work, {"push", "-q", url, "HEAD:refs/heads/after"});
  EXPECT_EQ(forwards.load(), 1);
  EXPECT_EQ(refs(down).find("refs/heads/after"), std::string::npos);
}

// Pairs a bridge that must fail with one that must work, to show that a sweep goes on after a
// failure and that the failure is kept on disk.
TEST(NodeBridge, FailedForwardsAreRecordedAndListed) {
  zelk_test::TempDir dir;
  stdfs::path data = dir / "data";
  node_store::NodeStore store(data);
  ASSERT_TRUE(store.open_or_init("a"));
  ASSERT_TRUE(store.open_or_init("b"));
  stdfs::create_directories(dir / "work");
  zelk_test::init_repo_with_commit(dir / "work");
  // Repository b gets a branch, so its forward has something to send.
  zelk_test::git(dir / "work", {"push", "-q", (data / "b.git").string(), "HEAD:refs/heads/main"});
  stdfs::path good = dir / "good.git";
  zelk_test::run("git", {"init", "-q", "--bare", good.string()});
  std::vector<std::string> notes;
  Env env{[] { return std::int64_t{500}; }, env_path(), [&](const std::string& l) { notes.push_back(l); }};
  std::ostringstream out;
  // The downstream path does not exist, and `add` does not check that. With `no_push` true the
  // failure first shows up in the sweep.
  ASSERT_TRUE(node_bridge::add(store, "a", (dir / "missing" / "nowhere.git").string(), true, env, out, false));
  ASSERT_TRUE(node_bridge::add(store, "b", good.string(), true, env, out, false));
  std::ostringstream swept;
  // No id is needed when `all` is set. In id order a comes first and fails, and b must still be
  // forwarded.
  auto r = node_bridge::sync(store, std::nullopt, true, env, swept, false);
  EXPECT_EQ(r.error().message, "1 bridge(s) failed to forward");
  EXPECT_NE(swept.str().find("  ✗ a — "), std::string::npos) << swept.str();
  EXPECT_NE(swept.str().find("  ✓ b → " + good.string()), std::string::npos) << swept.str();
  // Reads the record back from disk, so it proves that `forward_one` saved the failure and did not
  // just return it.
  auto config = read(data / "a.git");
  EXPECT_FALSE((*config)->last_push_ok);
  EXPECT_TRUE((*config)->last_error.has_value());
  std::ostringstream listing;
  ASSERT_TRUE(node_bridge::list(store, env, listing, false));
  // The clock is fixed at 500, so the age is 0s again. The text after "error" comes from git and
  // is left unchecked.
  EXPECT_NE(listing.str().find("      forwarded   0s ago · FAILED\n      error       "), std::string::npos)
      << listing.str();
  // A mirror is never bridged.
  zelk_test::write_text(data / "m.git" / "zelk-mirror.json", "{}");
  // The m.git directory holds nothing but the mirror's marker file. That is enough to get past the
  // hosted check, so the mirror refusal is the one that answers.
  auto mirror = node_bridge::add(store, "m", good.string(), true, env, out, false);
  EXPECT_TRUE(mirror.error().message.starts_with("m is a mirror — it follows an upstream")) << mirror.error().message;
}

}  // namespace
}  // namespace zelk::node_bridge
