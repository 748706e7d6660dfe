/*
 * Takes grants through their whole life in a scratch git repository: issued at a simulated
 * terminal, stored as pending, judged against an action, spent once and reported. The fixture
 * fixes the clock at `kNow` and creates the repository key first, so expiry times, signatures and
 * messages can be compared exactly. Each test gets its grants through `issue_with`, then calls the
 * store, the check or the report directly with a time of its own choosing. Changes made to the
 * work tree or to the pending store carry over to the later steps of the same test, so the order
 * of the steps matters.
 */
#include "guard/grants/grants.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "identity/authority/authority.hpp"
#include "identity/repo_key/repo_key.hpp"
#include "intent/scope/repo_identity.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::grants {
namespace {

namespace stdfs = std::filesystem;
using validate_tool::GrantDecision;
using zelk_test::GitRepo;

constexpr std::uint64_t kNow = 1700000000;

class Grants : public ::testing::Test {
 protected:
  // The key has to exist before the first grant is issued, since grants are signed with it. The
  // frozen clock is what lets a test expect `kNow + 900` to the second.
  void SetUp() override {
    repo.write("src/old.rs", "fn old() {}\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    zelk_test::write_text(repo.root() / ".zelk" / ".gitignore", "awareness/\n");
    ASSERT_TRUE(repo_key::load_or_create(repo::Context::at(repo.root())));
    context = repo::Context::at(repo.root());
    context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }
  // Clears the prompt buffer first, so that `prompt` holds only what the latest call printed. The
  // typed answer is captured by copy and comes back as one line from `read_line`; the defaults are
  // a human, 900 seconds and a pinned target.
  Result<HumanGrant> issue_with(const std::string& typed, ProtectedOp op, const std::string& target, bool human = true,
                                std::uint64_t secs = 900, bool pin = true) {
    prompt.str("");
    Terminal t;
    t.human = human;
    t.out = &prompt;
    t.read_line = [typed]() -> Result<std::optional<std::string>> { return std::optional<std::string>(typed); };
    return issue(context, repo.root(), op, target, secs, pin, t);
  }
  // Counts the entries on disk rather than asking the code under test. A pending directory that
  // does not exist yet makes the iterator equal to its end, so the answer is 0 and not an
  // exception.
  std::size_t pending() const {
    std::size_t n = 0;
    std::error_code ec;
    for (stdfs::directory_iterator it(pending_dir(repo.root()), ec), end; !ec && it != end; ++it) ++n;
    return n;
  }
  GitRepo repo;
  repo::Context context;
  std::ostringstream prompt;
};

TEST_F(Grants, OnlyAHumanWhoTypesTheOperationBackIssues) {
  // The right word is typed but the terminal is not a human's. The empty prompt checked below
  // shows that the refusal comes before anything is asked.
  auto agent = issue_with("delete", ProtectedOp::Delete, "src/old.rs", false);
  ASSERT_FALSE(agent);
  EXPECT_TRUE(agent.error().message.starts_with("`zelk grant issue` only runs for a human at an interactive terminal"));
  EXPECT_EQ(prompt.str(), "");
  // The confirmation is case-sensitive: `Delete` does not confirm `delete`. The prompt was shown
  // this time, with the 900 seconds given as 15 minutes.
  auto wrong = issue_with("Delete", ProtectedOp::Delete, "src/old.rs");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "confirmation mismatch — expected `delete`, got `Delete`; no grant issued");
  EXPECT_EQ(prompt.str(), "About to grant `delete` on `src/old.rs` for 15 minute(s).\nType the operation (delete) to confirm:\n");
  EXPECT_FALSE(issue_with("delete", ProtectedOp::Delete, "  "));
  // The three refusals above, the last one for a blank target, must have left nothing in the
  // pending store.
  EXPECT_EQ(pending(), 0u);

  // Blanks around the typed word are tolerated. The pin of a file target is the SHA-256 of its
  // current content.
  auto g = issue_with(" delete ", ProtectedOp::Delete, "src/old.rs");
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->expected_hash, crypto::sha256_hex("fn old() {}\n"));
  EXPECT_EQ(g->expires_at, kNow + 900);
  EXPECT_EQ(pending(), 1u);
  auto listed = list_pending(repo.root());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(json::dump(listed[0].to_json()), json::dump(g->to_json()));
  // `parse_op` accepts other case, underscores and outer blanks. A lifetime of 0 seconds is raised
  // to 60, and a pinned push takes the HEAD commit as its hash instead of a file's digest.
  auto brief = issue_with("force-push", *parse_op(" Force_Push "), "git push --force", true, 0, true);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->operation, "force-push");
  EXPECT_EQ(brief->expires_at, kNow + 60);
  EXPECT_EQ(brief->expected_hash, repo.git({"rev-parse", "HEAD"}));
  // The largest lifetime added to `kNow` would wrap round to a time in the past; the expiry has to
  // stop at the maximum instead. Without a pin the payload carries `-` on the line of the hash.
  auto huge = issue_with("reset", ProtectedOp::Reset, "git reset --hard", true, ~std::uint64_t{0}, false);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->expires_at, ~std::uint64_t{0});
  EXPECT_FALSE(huge->expected_hash);
  EXPECT_EQ(grant_payload(*huge).substr(0, 11), "zelk-grant\n");
  EXPECT_NE(grant_payload(*huge).find("\ngit reset --hard\n-\n"), std::string::npos);

  // An id that names no grant, even one shaped like a path, is a plain `false` and not an error.
  // `value_or(true)` makes an error fail the comparison too, and `value_or(false)` does the same
  // for the real id below.
  EXPECT_EQ(revoke(repo.root(), "../pending").value_or(true), false);
  EXPECT_EQ(revoke(repo.root(), "nope").value_or(true), false);
  EXPECT_EQ(revoke(repo.root(), huge->grant_id).value_or(false), true);
}

// Has the `openssl` command judge the signature, so the payload and the encodings are checked by
// something other than the code that produced them.
TEST_F(Grants, OpensslAcceptsTheGrantSignatureAndRefusesAnEditedGrant) {
  auto g = issue_with("delete", ProtectedOp::Delete, "src/old.rs");
  ASSERT_TRUE(g);
  auto pk = crypto::base64url_decode_strict(g->pubkey);
  auto sig = crypto::base64_decode_strict(g->sig);
  ASSERT_TRUE(pk && sig);
  const stdfs::path d = repo.outside();
  // The length 12 is given because the prefix ends in a zero byte, which a string built from the
  // bare literal would drop.
  zelk_test::write_text(d / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" +
                                           crypto::base64_encode(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + *pk) +
                                           "\n-----END PUBLIC KEY-----\n");
  zelk_test::write_text(d / "sig", *sig);
  // Rewrites only the message file; key and signature stay as they were, so a different verdict
  // can come only from the payload. `-rawin` passes the message itself instead of a digest.
  auto judge = [&](const HumanGrant& grant) {
    zelk_test::write_text(d / "msg", grant_payload(grant));
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (d / "pub.pem").string(), "-rawin",
                                      "-in", (d / "msg").string(), "-sigfile", (d / "sig").string()})
        .exit_code;
  };
  EXPECT_EQ(judge(*g), 0);
  // Removing the pin changes the payload, so a pinned grant cannot be turned into an unpinned one
  // under the same signature.
  HumanGrant edited = *g;
  edited.expected_hash.reset();
  EXPECT_NE(judge(edited), 0);
}

TEST_F(Grants, EveryCheckHasItsReason) {
  auto g = issue_with("delete", ProtectedOp::Delete, "src/old.rs");
  ASSERT_TRUE(g);
  const std::vector<std::string> targets{"src/old.rs"};
  // Folds both outcomes into one string, the verifier on success and the reason on refusal, so
  // that each case below is a single comparison.
  auto check = [&](const HumanGrant& grant, std::uint64_t now) {
    auto r = check_grant(repo.root(), grant, ProtectedOp::Delete, targets, now);
    return r ? *r : r.error().message;
  };
  const std::string verifier = "ed25519:" + g->key_id;
  EXPECT_EQ(check(*g, kNow), verifier);
  // The last second counts as valid: a grant is accepted at `expires_at` and refused one second
  // later.
  EXPECT_EQ(check(*g, g->expires_at), verifier);
  EXPECT_EQ(check(*g, g->expires_at + 1), "grant expired 1 second(s) ago");
  HumanGrant ahead = *g;
  ahead.issued_at = kNow + 100;
  // Signed again after the edit, so the signature cannot be what decides. An issue time 100
  // seconds ahead is tolerated and one 200 seconds ahead is refused.
  ahead.sig = repo_key::load(context)->sign(grant_payload(ahead)).to_b64();
  EXPECT_EQ(check(ahead, kNow), verifier);
  ahead.issued_at = kNow + 200;
  ahead.sig = repo_key::load(context)->sign(grant_payload(ahead)).to_b64();
  EXPECT_EQ(check(ahead, kNow), "grant is issued in the future");
  HumanGrant edited = *g;
  // The signature no longer fits this edited grant either, yet the target is the reason reported,
  // so the target is judged before the signature.
  edited.target = "src/other.rs";
  EXPECT_EQ(check(edited, kNow), "grant targets `src/other.rs`, not this action");
  edited = *g;
  edited.issued_by = "mallory";
  EXPECT_EQ(check(edited, kNow), "grant signature does not verify against the repo identity key");
  edited.sig = "!!";
  EXPECT_EQ(check(edited, kNow), "grant signature is malformed");
  edited = *g;
  edited.checkout_id = "wtr-000000000000";
  EXPECT_EQ(check(edited, kNow), "grant is bound to checkout `wtr-000000000000`, this checkout is `" +
                                     scope::checkout_id(repo.root()) + "`");
  edited = *g;
  edited.version = 2;
  EXPECT_EQ(check(edited, kNow), "unsupported grant version 2");
  // From here on the work tree itself changes, so the cases that need the pinned content have to
  // come earlier. The message shows the first 12 hex digits of each hash.
  repo.write("src/old.rs", "fn changed() {}\n");
  EXPECT_EQ(check(*g, kNow), "content pin mismatch — grant pinned " + g->expected_hash->substr(0, 12) +
                                 ", current is " + crypto::sha256_hex("fn changed() {}\n").substr(0, 12));
  stdfs::remove(repo.root() / "src" / "old.rs");
  EXPECT_EQ(check(*g, kNow), "content pin set but the target no longer resolves");
}

// Eight threads share one service and race for a single grant. One of them may win, and the log of
// spent grants must hold one line, whichever thread came first.
TEST_F(Grants, EightConcurrentGateRunsSpendOneGrantOnce) {
  auto g = issue_with("delete", ProtectedOp::Delete, "src/old.rs", true, 900, false);
  ASSERT_TRUE(g);
  constexpr int kRuns = 8;
  std::atomic<int> granted{0};
  std::vector<std::thread> runs;
  FileGrantService service([] { return kNow; });
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&] {
      auto d = service.find_and_consume(repo.root(), ProtectedOp::Delete, {"src/old.rs"});
      if (d.kind == GrantDecision::Kind::Granted) ++granted;
    });
  for (auto& t : runs) t.join();
  EXPECT_EQ(granted.load(), 1);
  auto lines = zelk_test::read_text(consumed_path(repo.root()));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  EXPECT_EQ(consumed_ids(repo.root()), std::vector<std::string>{g->grant_id});
  // The spent grant has left the pending store, so a later call finds nothing to judge and answers
  // `None` rather than `Refused`.
  auto again = find_and_consume(repo.root(), ProtectedOp::Delete, {"src/old.rs"}, kNow);
  EXPECT_EQ(again.kind, GrantDecision::Kind::None);

  // A copy of the spent grant put back is refused: the log is authoritative.
  ASSERT_TRUE(store_issued(repo.root(), *g));
  auto replay = find_and_consume(repo.root(), ProtectedOp::Delete, {"src/old.rs"}, kNow);
  ASSERT_EQ(replay.kind, GrantDecision::Kind::Refused);
  ASSERT_EQ(replay.refusals.size(), 1u);
  EXPECT_EQ(replay.refusals[0], "grant " + g->grant_id.substr(0, 8) + ": grant was already used — grants are one-time");
}

TEST_F(Grants, TheAuthorityReportListsPendingGrantsWithTheirValidity) {
  auto live = issue_with("delete", ProtectedOp::Delete, "src/old.rs", true, 600, false);
  ASSERT_TRUE(live);
  authority::AuthorityInputs in;
  in.root = repo.root();
  in.hooks_dir = repo.root() / ".git" / "hooks";
  EXPECT_TRUE(authority::read(in).grants.empty());  // no time given: not judged
  // The states are computed for a given time and handed in. At `kNow` the grant has its full 600
  // seconds left; at `kNow + 601` it is still listed, but with the reason it no longer counts.
  auto report = authority::read(in, grant_states(repo.root(), kNow));
  ASSERT_EQ(report.grants.size(), 1u);
  EXPECT_TRUE(report.grants[0].live());
  EXPECT_EQ(report.grants[0].expires_in, 600);
  report = authority::read(in, grant_states(repo.root(), kNow + 601));
  ASSERT_EQ(report.grants.size(), 1u);
  EXPECT_FALSE(report.grants[0].live());
  EXPECT_EQ(report.grants[0].problem, "grant expired 1 second(s) ago");
}

}  // namespace
}  // namespace zelk::grants
