// Ref-log pins and verify-log against served logs: growth, unchanged, shrink,
// rewrite, empty and two keys.

#include <gtest/gtest.h>

#include <sstream>

#include "node/node_pins/pins.hpp"
#include "node/node_reflog/reflog.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_pins {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SigningKey;

// The all-zero object id. As the old id it marks a ref that did not exist before the change, so
// each entry these tests append is a creation.
const std::string kZero(node_store::kZeroId);

// A served repository in miniature: a real signed log on disk, and apart from it the body that the
// fetch callback returns. Keeping the two apart lets a test serve a shortened, emptied or foreign
// log while the pins recorded by an earlier verify stay under dir/home.
struct Served {
  zelk_test::TempDir dir;
  SigningKey key = SigningKey::generate();
  std::string body;  // what the node serves now
  std::int64_t now = 5000;
  std::vector<std::string> fetched;

  // Ids and timestamps restart on each call, but append_changes reads the file first and continues
  // the chain: grow(3) then grow(2) gives seq 0 to 4. The served body is refreshed once at the
  // end, so any edit a test made to it is overwritten here.
  void grow(int n, const SigningKey* with = nullptr) {
    for (int i = 0; i < n; ++i) {
      std::string id(40, static_cast<char>('a' + (i % 6)));
      ASSERT_TRUE(node_reflog::append_changes(dir.path(), "abc", {{"refs/heads/main", kZero, id}}, 100 + i,
                                              with ? *with : key));
    }
    body = zelk_test::read_text(node_reflog::log_path(dir.path()));
  }
  // The callbacks capture this, so a context must not outlive its Served object. In return they
  // read now and body at call time, and a test can change either between two runs.
  VerifyContext context() {
    VerifyContext vc;
    vc.home = (dir / "home").string();
    vc.now = [this] { return now; };
    vc.fetch = [this](const std::string& url) -> Result<std::string> {
      fetched.push_back(url);
      return body;
    };
    return vc;
  }
  // Each call builds new options and a new context, so what carries over from one run to the next
  // is the pin store under home. The output is kept before returning, so a failing run can be
  // inspected too.
  Result<void> verify(bool pin, bool pin_check = true, std::optional<std::string> expect = std::nullopt) {
    VerifyOptions o;
    o.url = "zelk://localhost/abc";
    o.pin = pin;
    o.pin_check = pin_check;
    o.expect_key = expect;
    std::ostringstream out;
    auto r = run_verify_log(o, context(), out, false);
    last_output = out.str();
    return r;
  }
  std::string last_output;
  stdfs::path store() { return default_pins_path((dir / "home").string()); }
};

TEST(RefLogPins, FirstPinThenUnchangedThenGrowth) {
  Served node;
  node.grow(3);
  ASSERT_TRUE(node.verify(true));
  EXPECT_EQ(node.fetched.at(0), "http://localhost:9419/abc/zelk/reflog");
  EXPECT_NE(node.last_output.find("no rollback pin yet for this repo · recording one now"), std::string::npos);
  // Three entries carry seq 0, 1 and 2, so the head is seq 2 while the pin's count is 3.
  EXPECT_NE(node.last_output.find("pinned head seq 2 ("), std::string::npos) << node.last_output;
  auto pins = load(node.store());
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 1u);
  EXPECT_EQ((*pins)[0].count, 3u);
  EXPECT_EQ((*pins)[0].source, "http://localhost:9419/abc");
  node.now = 6000;
  ASSERT_TRUE(node.verify(true));
  EXPECT_NE(node.last_output.find("rollback pin OK — head unchanged since last verify"), std::string::npos);
  // Pinning an unchanged head again moves last_seen to the new clock value and must leave
  // first_seen at the time of the first pin.
  EXPECT_EQ((*load(node.store()))[0].first_seen, 5000);
  EXPECT_EQ((*load(node.store()))[0].last_seen, 6000);
  // Five entries are served against a pin that counted three, hence the two new entries in the
  // message.
  node.grow(2);
  ASSERT_TRUE(node.verify(false));
  EXPECT_NE(node.last_output.find("append-only (2 new entries since pin)"), std::string::npos) << node.last_output;
}

// Each case pins a four-entry log at seq 3 and then changes what is served. The shrunk and
// rewritten logs are still validly signed chains, so the pin is what has to notice.
TEST(RefLogPins, RollbacksAreCaught) {
  struct Case {
    const char* what;
    std::function<void(Served&)> change;
    std::string message;
  } cases[] = {
      {"shrink",
       [](Served& n) {
         // The first two lines are seq 0 and 1, a complete chain in itself. The served head is
         // then seq 1 against the pinned 3, which makes the two missing entries of the message.
         auto lines = zelk_test::run("head", {"-n", "2", node_reflog::log_path(n.dir.path()).string()});
         n.body = lines.out;
       },
       "ROLLBACK DETECTED — served head is at seq 1, but seq 3 was pinned — history shrank by 2 entries"},
      {"empty", [](Served& n) { n.body = ""; },
       "ROLLBACK DETECTED — log is now empty, but a head at seq 3 was pinned (4 entries seen before)"},
      {"rewrite",
       [](Served& n) {
         // Same key, same repository name and same length as the pinned log, so seq 3 exists but
         // hashes differently. The expected message stops at "(now " because the hash depends on a
         // key generated for this run.
         zelk_test::TempDir other;
         for (int i = 0; i < 4; ++i)
           ASSERT_TRUE(node_reflog::append_changes(other.path(), "abc", {{"refs/heads/x", kZero, std::string(40, 'f')}},
                                                   7, n.key));
         n.body = zelk_test::read_text(node_reflog::log_path(other.path()));
       },
       "ROLLBACK DETECTED — entry at seq 3 was rewritten (now "},
  };
  for (const auto& c : cases) {
    Served node;
    node.grow(4);
    ASSERT_TRUE(node.verify(true));
    c.change(node);
    // Run with pinning on, so that the unchanged seq checked below shows the failure itself kept
    // the store from being updated.
    auto r = node.verify(true);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.what << ": " << r.error().message;
    // No pin is recorded by a failing run.
    EXPECT_EQ((*load(node.store()))[0].seq, 3u) << c.what;
    // The operator's override re-pins what is served now.
    if (std::string(c.what) != "empty") {
      ASSERT_TRUE(node.verify(true, false)) << c.what;
    }
  }
}

TEST(RefLogPins, ExpectedKeyAndTwoSigners) {
  Served node;
  node.grow(1);
  SigningKey second = SigningKey::generate();
  // One chain with two signers: seq 0 by the node's key, seq 1 by the second. The chain is valid
  // because each entry carries its own public key, and signers are listed in the order they first
  // appear.
  node.grow(1, &second);
  ASSERT_TRUE(node.verify(false));
  EXPECT_NE(node.last_output.find("signed by " + node.key.key_id() + ", " + second.key_id()), std::string::npos);
  // An expected key must be the sole signer. That it signed some of the entries is not enough.
  auto r = node.verify(false, true, node.key.key_id());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "signer pin failed: ref-log is signed by [\"" + node.key.key_id() + "\", \"" +
                                   second.key_id() + "\"], expected only " + node.key.key_id());
  // Nothing was grown, so the body is empty and has no signers. That fails an expected key, yet
  // passes without one, and even with pinning on there is no head to record, so no store file
  // appears.
  Served empty;
  auto none = empty.verify(false, true, empty.key.key_id());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "signer pin failed: ref-log is signed by [], expected only " + empty.key.key_id());
  ASSERT_TRUE(empty.verify(true));
  EXPECT_NE(empty.last_output.find("0 signed update(s)"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(empty.store()));
}

TEST(RefLogPins, ALogOfAnotherRepositoryFails) {
  Served node;
  node.grow(1);
  VerifyOptions o;
  // The expected repository name comes from the last path part without the slash and ".git",
  // giving "other", while the fetched address keeps ".git". The callback ignores the address and
  // still serves the log of "abc".
  o.url = "https://node.example/other.git/";
  std::ostringstream out;
  auto vc = node.context();
  auto r = run_verify_log(o, vc, out, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(node.fetched.at(0), "https://node.example/other.git/zelk/reflog");
  EXPECT_EQ(r.error().message, "seq 0: repo_id abc does not match expected other");
}

TEST(RefLogPins, StoreFiles) {
  zelk_test::TempDir dir;
  // A store holding nothing but whitespace counts as having no pins. "{}" below is valid JSON of
  // the wrong shape and must be an error that names the file.
  zelk_test::write_text(dir / "p.json", "  \n");
  EXPECT_TRUE(load(dir / "p.json")->empty());
  zelk_test::write_text(dir / "p.json", "{}");
  auto bad = load(dir / "p.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parse pin store " + (dir / "p.json").string() + ": ")) << bad.error().message;
  // --no-pin-check alone never reads the store.
  Served node;
  node.grow(1);
  zelk_test::write_text(node.store(), "garbage");
  EXPECT_TRUE(node.verify(false, false));
}

// Loopback hosts get http and port 9419 by default, other hosts https without a port. The second
// argument moves another host to http on 9419, and its value is accepted in mixed case with a
// trailing space. A port in the URL is kept, credentials do not hide a loopback host, and https
// URLs pass through unchanged.
TEST(RefLogPins, UrlResolution) {
  struct Case {
    std::string url;
    std::optional<std::string> insecure;
    std::string resolved;
  } cases[] = {
      {"zelk://localhost/abc", std::nullopt, "http://localhost:9419/abc"},
      {"zelk://node.example/abc", std::nullopt, "https://node.example/abc"},
      {"zelk://node.example/abc", std::string("Yes "), "http://node.example:9419/abc"},
      {"zelk://[::1]/abc", std::nullopt, "http://[::1]:9419/abc"},
      {"zelk://localhost:8080/abc", std::nullopt, "http://localhost:8080/abc"},
      {"zelk://x-access-token:t@LOCALHOST/abc", std::nullopt, "http://x-access-token:t@LOCALHOST:9419/abc"},
      {"https://h/abc.git/", std::nullopt, "https://h/abc.git/"},
  };
  for (const auto& c : cases) {
    auto r = resolve_url(c.url, c.insecure);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(*r, c.resolved) << c.url;
  }
  EXPECT_EQ(resolve_url("zelk:///abc", std::nullopt).error().message, "zelk:// URL has no host: zelk:///abc");
  // The scheme is matched by case, so upper-case HTTP is refused like an unknown scheme.
  EXPECT_EQ(resolve_url("HTTP://h/abc", std::nullopt).error().message,
            "unsupported node URL 'HTTP://h/abc' — use zelk://, http://, or https://");
  EXPECT_FALSE(resolve_url("ftp://h/abc", std::nullopt));
}

}  // namespace
}  // namespace zelk::node_pins
