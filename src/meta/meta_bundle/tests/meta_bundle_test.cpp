/*
 * Drives export and import of signed bundles end to end on throwaway git repositories. The fixture
 * builds a source repository with two commits, one intent row, one goal and a signing key; its
 * helpers run the two commands against a chosen directory and capture what they print. From one
 * exported file the tests go on to verification elsewhere, altered copies, and merging into a
 * second clone. The last tests check the signature with the openssl program and the care taken
 * with a ledger that holds foreign lines.
 */
#include "meta/meta_bundle/meta_bundle.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "identity/repo_key/repo_key.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::meta::meta_bundle {
namespace {

namespace stdfs = std::filesystem;
using zelk_test::GitRepo;

// Pastes the id in without escaping, so it must hold no quote or backslash. The updated time is
// what the merge tests vary: the bundle's g1 carries 10 and the second clone's g1 carries 5.
std::string goal_line(const std::string& id, std::uint64_t updated) {
  return R"({"id":")" + id + R"(","text":"goal )" + id + R"(","acceptance":[],"runs":[],"created_at":1,"updated_at":)" +
         std::to_string(updated) + "}";
}

// Surrounding blanks and letter case do not matter when decoding, an odd length is refused with
// its count, and an empty text decodes to no bytes. Encoding writes lower case.
TEST(MetaBundle, HexCodec) {
  EXPECT_EQ(*from_hex("  AbCd\n"), "\xab\xcd");
  EXPECT_EQ(from_hex("abc").error().message, "odd hex length 3");
  EXPECT_EQ(from_hex("zz").error().message, "invalid hex char 'z'");
  EXPECT_EQ(*from_hex(""), "");
  EXPECT_EQ(to_hex(std::string(32, '\xff')), std::string(64, 'f'));
}

// Keeps the two streams apart so a test can tell the report from the failure text; exp leaves err
// empty because export has one stream.
struct Ran {
  Result<void> done;
  std::string out, err;
};

class Bundles : public ::testing::Test {
 protected:
  // The second commit is empty on purpose: the history then has two commits to count, and HEAD~1
  // names a range with exactly one.
  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    repo.git({"commit", "-q", "--allow-empty", "-m", "two"});
    // The quotes inside the intent make the row pass through JSON escaping on its way into the
    // signed bytes and back.
    zelk_test::write_text(repo.root() / ".zelk" / "intent_log.jsonl",
                          R"({"agent_id":"ann","intent":"why \"this\"","timestamp":5,"intent_type":"BugFix"})" "\n");
    zelk_test::write_text(repo.root() / ".zelk" / "goals.jsonl", goal_line("g1", 10) + "\n");
    // Export does not create a key itself, as the openssl test shows by deleting it, so the key
    // has to exist before the first export.
    ASSERT_TRUE(repo_key::load_or_create(repo::Context::at(repo.root())));
  }
  Ran exp(const stdfs::path& dir, ExportCommand c) {
    std::ostringstream out;
    auto done = run_export(repo::Context::at(dir), c, out, term::Paint{});
    return {done, out.str(), ""};
  }
  Ran imp(const stdfs::path& dir, ImportCommand c) {
    std::ostringstream out, err;
    auto done = run_import(repo::Context::at(dir), c, out, err, term::Paint{});
    return {done, out.str(), err.str()};
  }
  GitRepo repo;
};

TEST_F(Bundles, ExportVerifiesAnywhereAndApplyMergesOnce) {
  auto e = exp(repo.root(), {});
  ASSERT_TRUE(e.done) << e.done.error().message;
  EXPECT_EQ(e.out, "bundle export zelk-meaning-bundle.json · 2 commit(s) · 1 intent · 1 goal(s) · signed\n");
  const stdfs::path file = repo.root() / "zelk-meaning-bundle.json";
  // Verified offline, outside any repository.
  zelk_test::TempDir elsewhere;
  // Import gets a bare file name, which must be found from the context's directory.
  stdfs::copy_file(file, elsewhere / "b.json");
  auto v = imp(elsewhere.path(), {"b.json", false, false});
  ASSERT_TRUE(v.done) << v.done.error().message;
  EXPECT_EQ(v.out, "bundle import VALID · 2 commit(s) · 1 intent · 1 goal(s)\n  · verify-only — pass --apply to merge "
                   "into this clone\n");
  // Applying needs a repository to merge into, so the same bundle that just verified here is
  // refused with apply set.
  EXPECT_FALSE(imp(elsewhere.path(), {"b.json", true, false}).done);

  // Re-indented and with an extra key it still verifies; any changed value does not.
  auto doc = *json::parse(zelk_test::read_text(file));
  // The signature is checked over bytes rebuilt from the parsed fields, so layout and an unknown
  // key have no part in it.
  doc["extra"] = 1;
  zelk_test::write_text(elsewhere / "re.json", json::dump(doc));
  EXPECT_TRUE(imp(elsewhere.path(), {"re.json", false, false}).done);
  struct Edit {
    const char* name;
    std::function<void(Json&)> change;
    std::string says;
  };
  // The first two edits leave a well-formed bundle and fail at the signature itself. The others
  // must be reported by their own cause: 62 hex digits, for example, decode to 31 bytes, one short
  // of a key.
  const std::vector<Edit> edits = {
      {"intent", [](Json& d) { d["intent"][0]["intent"] = "other"; }, "signature does not verify over the bundle"},
      {"head", [](Json& d) { d["repo_head"] = std::string(40, '0'); }, "signature does not verify over the bundle"},
      {"version", [](Json& d) { d["version"] = 2; }, "unsupported bundle version 2 (this build reads v1)"},
      {"short key", [](Json& d) { d["pubkey_hex"] = std::string(62, 'a'); },
       "embedded pubkey is unusable: 31 bytes (expected 32)"},
      {"bad sig", [](Json& d) { d["signature_hex"] = "zz"; }, "embedded signature is malformed: invalid hex char 'z'"},
  };
  for (const auto& ed : edits) {
    SCOPED_TRACE(ed.name);
    // Each edit starts from a fresh copy, so one change cannot hide behind the one before.
    Json changed = doc;
    ed.change(changed);
    zelk_test::write_text(elsewhere / "x.json", json::dump(changed));
    auto r = imp(elsewhere.path(), {"x.json", false, true});
    ASSERT_FALSE(r.done);
    EXPECT_EQ(r.done.error().message, "bundle verification failed: " + (*json::parse(r.out))["error"].get<std::string>());
    EXPECT_TRUE(r.done.error().message.find(ed.says) != std::string::npos) << r.done.error().message;
    EXPECT_EQ((*json::parse(r.out))["valid"], false);
  }

  // A key given twice is refused wherever it stands, even when the signed
  // value is the one a reader that keeps the later would see.
  const std::string signed_text = zelk_test::read_text(file);
  // Relies on the exported file having a space after the colon; the assertions below stop the test
  // if that layout changes, since the insertion needs the text to be found.
  const std::string head_member = "\"repo_head\": " + json::dump(doc["repo_head"]);
  const std::string row_member = "\"agent_id\": \"ann\"";
  ASSERT_NE(signed_text.find(head_member), std::string::npos);
  ASSERT_NE(signed_text.find(row_member), std::string::npos);
  for (const auto& member : {head_member, row_member}) {
    SCOPED_TRACE(member);
    std::string twice = signed_text;
    // Puts the member in front of itself, so both copies hold the signed value. A parser that
    // keeps the last one would verify this file, which leaves the duplicate check as the sole
    // ground for refusal.
    twice.insert(twice.find(member), member + ", ");
    zelk_test::write_text(elsewhere / "twice.json", twice);
    auto r = imp(elsewhere.path(), {"twice.json", false, false});
    ASSERT_FALSE(r.done);
    EXPECT_NE(r.done.error().message.find("duplicate field `"), std::string::npos) << r.done.error().message;
  }

  // A second clone: rows and goals merge once.
  GitRepo other;
  other.write("b.txt", "b\n");
  other.git({"add", "."});
  other.git({"commit", "-qm", "x"});
  // The clone's g1 is older (5 against 10) and must be replaced, while g2 is unknown to the bundle
  // and must stay. That makes one goal upserted, not two.
  zelk_test::write_text(other.root() / ".zelk" / "goals.jsonl", goal_line("g1", 5) + "\n" + goal_line("g2", 1) + "\n");
  auto applied = imp(other.root(), {file.string(), true, true});
  ASSERT_TRUE(applied.done) << applied.done.error().message;
  EXPECT_EQ(json::dump((*json::parse(applied.out))["applied"]), R"({"intent_added":1,"goals_upserted":1})");
  const std::string log = zelk_test::read_text(other.root() / ".zelk" / "intent_log.jsonl");
  const std::string ledger = zelk_test::read_text(other.root() / ".zelk" / "goals.jsonl");
  EXPECT_NE(ledger.find(R"("updated_at":10)"), std::string::npos);
  EXPECT_LT(ledger.find(R"("id":"g1")"), ledger.find(R"("id":"g2")"));  // replaced in place
  // A repeated import must find nothing to do and leave both files byte for byte as they were.
  auto again = imp(other.root(), {file.string(), true, true});
  ASSERT_TRUE(again.done);
  EXPECT_EQ(json::dump((*json::parse(again.out))["applied"]), R"({"intent_added":0,"goals_upserted":0})");
  EXPECT_EQ(zelk_test::read_text(other.root() / ".zelk" / "intent_log.jsonl"), log);
  EXPECT_EQ(zelk_test::read_text(other.root() / ".zelk" / "goals.jsonl"), ledger);
}

// Checks the signature with an independent program, so an error shared by this code's signer and
// verifier would still show.
TEST_F(Bundles, OpensslAcceptsTheBundleSignatureOverItsCanonicalBytes) {
  ASSERT_TRUE(exp(repo.root(), {std::string("b.json"), std::string("HEAD~1"), false}).done);
  auto b = BundleV1::parse(zelk_test::read_text(repo.root() / "b.json"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->commits.size(), 1u);
  const std::string canonical = b->canonical_unsigned_bytes();
  EXPECT_TRUE(canonical.ends_with(R"("signature_hex":""})"));
  const stdfs::path d = repo.outside();
  // The length 12 is given because the prefix ends in a zero byte, which a plain C string would
  // lose. With the 32 key bytes that makes 44 bytes, or 60 base64 characters, so one line is
  // enough.
  zelk_test::write_text(d / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" +
                                           crypto::base64_encode(std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                                                                 *from_hex(b->pubkey_hex)) +
                                           "\n-----END PUBLIC KEY-----\n");
  zelk_test::write_text(d / "sig", *from_hex(b->signature_hex));
  auto judge = [&](const std::string& msg) {
    zelk_test::write_text(d / "msg", msg);
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (d / "pub.pem").string(), "-rawin",
                                      "-in", (d / "msg").string(), "-sigfile", (d / "sig").string()})
        .exit_code;
  };
  EXPECT_EQ(judge(canonical), 0);
  // One added space must break the signature, which shows that openssl really judged the message.
  EXPECT_NE(judge(canonical + " "), 0);
  stdfs::remove(repo.root() / ".zelk" / "awareness" / "identity.key");
  auto none = exp(repo.root(), {std::string("c.json"), std::nullopt, false});
  ASSERT_FALSE(none.done);
  EXPECT_TRUE(none.done.error().message.starts_with("no signing identity at "));
  // Without a key the export fails before it leaves an output file behind.
  EXPECT_FALSE(stdfs::exists(repo.root() / "c.json"));
}

// The ledger is shared with every goal writer: an apply rewrites it, so what this version does not
// read must come through as it was, and a ledger that does not read at all is left alone.
TEST_F(Bundles, ApplyKeepsLedgerLinesItDoesNotReadAndLeavesAnUnreadableLedgerAlone) {
  ASSERT_TRUE(exp(repo.root(), {}).done);
  const stdfs::path file = repo.root() / "zelk-meaning-bundle.json";
  struct Case {
    const char* name;
    std::string ledger;
    bool applies;
  };
  const std::string g2 = goal_line("g2", 1);
  // Valid JSON, but without the text and times of a goal line, so it stands for a record this
  // version cannot read as a goal.
  const std::string newer = R"({"id":"g7","format":3,"payload":{"x":1}})";
  const Case cases[] = {
      {"a newer writer's line and a hand edit", g2 + "\n" + newer + "\nhand edit, not JSON\n", true},
      {"not UTF-8", g2 + "\n{\"id\":\"g8\",\"text\":\"\xff\xfe\"}\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo other;
    other.write("b.txt", "b\n");
    other.git({"add", "."});
    other.git({"commit", "-qm", "x"});
    const stdfs::path ledger = other.root() / ".zelk" / "goals.jsonl";
    zelk_test::write_text(ledger, c.ledger);
    auto applied = imp(other.root(), {file.string(), true, true});
    const std::string after = zelk_test::read_text(ledger);
    if (!c.applies) {
      ASSERT_FALSE(applied.done);
      // The error has to name the ledger's path, so the user knows which file to repair.
      EXPECT_NE(applied.done.error().message.find(ledger.string()), std::string::npos) << applied.done.error().message;
      EXPECT_EQ(after, c.ledger);
      EXPECT_FALSE(stdfs::exists(other.root() / ".zelk" / "intent_log.jsonl"));  // nothing half applied
      continue;
    }
    ASSERT_TRUE(applied.done) << applied.done.error().message;
    // Every line it held is still there byte for byte, in its place; the bundle's goal follows.
    EXPECT_TRUE(after.starts_with(c.ledger)) << after;
    // The search starts past the old content, which proves the bundle's goal was appended after
    // it.
    EXPECT_NE(after.find(R"("id":"g1")", c.ledger.size()), std::string::npos) << after;
  }
}

}  // namespace
}  // namespace zelk::meta::meta_bundle
