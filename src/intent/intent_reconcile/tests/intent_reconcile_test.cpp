// Reconciliation at commit on real repositories: declared and undeclared
// writes of a real staged commit, the open signed block gaining its actual
// writes while its signature still checks with openssl, the printed lines,
// and the selection rules for rows and blocks.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "intent/intent_block/intent_block.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_reconcile/intent_reconcile.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_blocks/block.hpp"
#include "zelk_blocks/canonicalization.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::intent_reconcile {
namespace {

namespace stdfs = std::filesystem;
namespace blk = zelk_blocks::block;

// The date of the fixture's first commit, and so the `since` that check_commit derives; rows and
// blocks are placed before or after it.
constexpr std::uint64_t T0 = 1'700'000'000;

blk::Timestamp at(std::uint64_t s) {
  return blk::Timestamp::from_utc(std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(s)));
}

class ReconcileRepo : public ::testing::Test {
 protected:
  ReconcileRepo() {
    repo.write("README.md", "start\n");
    repo.git({"add", "-A"});
    zelk_test::GitRun how;
    how.at = T0;
    repo.git({"commit", "-q", "-m", "start"}, how);
  }
  void row(std::uint64_t ts, const std::string& intent, const std::vector<std::string>& writes) {
    ASSERT_TRUE(intent_log::append(repo.root(), Json{{"timestamp", ts}, {"agent_id", "claude"}, {"intent", intent},
                                                     {"writes_paths", writes}})
                    .has_value());
  }
  // A signed intent block declaring `writes`, created at `created`.
  std::string block(const std::string& summary, const std::vector<std::string>& writes, std::uint64_t created) {
    // Needs `key` to hold a value, so the tests assert that before calling. The declared writes
    // are set before signing, so the persisted file carries them.
    auto b = intent_block::build_intent_block(summary, "claude", std::nullopt, "box", at(created), std::nullopt);
    b.declared_impacts.writes_paths = writes;
    auto persisted = intent_block::sign_and_persist(b, *key, repo.root() / ".zelk/blocks");
    EXPECT_TRUE(persisted.has_value());
    return persisted ? persisted->id : "";
  }
  std::string blocks_text() const {
    std::string all;
    for (const auto& e : stdfs::directory_iterator(repo.root() / ".zelk/blocks")) all += *fs::read_file(e.path());
    return all;
  }
  zelk_test::GitRepo repo;
  // Its initialiser uses `repo`, so it must stay declared after it. The key file lies outside the
  // checkout, and a failed load leaves it empty.
  std::optional<zelk_attestation::SigningKey> key = [this] {
    auto k = zelk_attestation::keyfile::load_or_create(repo.outside() / "keys" / "signing.key");
    return k ? std::optional(std::move(*k)) : std::nullopt;
  }();
};

TEST_F(ReconcileRepo, ARealCommitWithDeclaredAndUndeclaredWrites) {
  ASSERT_TRUE(key);
  const std::string id = block("teach the parser commas", {"src/parser.rs"}, T0 + 50);
  row(T0 - 10, "before the last commit", {"docs/old.md"});  // ignored: logged before HEAD
  // "./tests/" becomes "tests", which covers nothing below it; tests/parser_test.rs is covered by
  // the second entry, a suffix after a slash.
  row(T0 + 10, "tests too", {"./tests/", "parser_test.rs"});
  repo.write("src/parser.rs", "fn parse() {}\n");
  repo.write("tests/parser_test.rs", "#[test] fn t() {}\n");
  repo.write("src/lexer.rs", "fn lex() {}\n");
  repo.write("docs/old.md", "x\n");
  // Names the directories, so the `.zelk` files stay out of the staged list.
  repo.git({"add", "src", "tests", "docs"});

  // Declared are src/parser.rs from the block and tests and parser_test.rs from the row at T0 +
  // 10, hence 3. The row at T0 - 10 is before `since`, so docs/old.md joins src/lexer.rs as
  // undeclared.
  CommitReport report = check_commit(repo.root(), false, false, at(T0 + 100));
  EXPECT_FALSE(report.halt);
  EXPECT_EQ(report.lines, (std::vector<std::string>{
                              "",
                              "⚠ Intent Scope Divergence: the change went beyond what was declared.",
                              "  ↳ You said (intent): teach the parser commas",
                              "  ↳ Declared 3 file(s); commit also touched 2 undeclared file(s):",
                              "    ✗ 1. docs/old.md",
                              "    ✗ 2. src/lexer.rs",
                              "",
                              "  ℹ Strict mode is OFF — recording the divergence and proceeding.",
                              "  ↳ To block undeclared writes, run: zelk config set strict-mode true",
                          }));

  // The open block now records the actual writes; its signature still holds.
  auto loaded = intent_block::load_signed_block(repo.root() / ".zelk/blocks" / (id + ".json"));
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->actual_impacts);
  EXPECT_EQ(loaded->actual_impacts->writes_paths,
            (std::vector<std::string>{"docs/old.md", "src/lexer.rs", "src/parser.rs", "tests/parser_test.rs"}));
  EXPECT_TRUE(loaded->actual_impacts->reads_paths.empty());
  EXPECT_EQ(loaded->updated_at, at(T0 + 100));
  EXPECT_EQ(*fs::read_file(repo.root() / ".zelk/attest" / (id + ".json")),
            *fs::read_file(repo.root() / ".zelk/blocks" / (id + ".json")));
  // The bytes to verify are rebuilt from the rewritten block, so the check fails if actual_impacts
  // or updated_at entered the signed form.
  auto canon = zelk_blocks::canonicalization::canonicalize_for_signing(*loaded);
  ASSERT_TRUE(canon);
  auto sig = crypto::base64_decode(loaded->provenance.signature->sig_b64);
  ASSERT_TRUE(sig);
  const auto& pub = key->public_key();
  // The raw public key follows a fixed prefix and is wrapped as PEM, the form openssl reads here.
  std::string spki = *crypto::hex_decode("302a300506032b6570032100");
  spki.append(reinterpret_cast<const char*>(pub.data()), pub.size());
  const stdfs::path d = repo.outside();
  ASSERT_TRUE(fs::write_bytes(d / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" + crypto::base64_encode(spki) +
                                                 "\n-----END PUBLIC KEY-----\n")
                  .has_value());
  ASSERT_TRUE(fs::write_bytes(d / "canon.bin", zelk_blocks::canonicalization::to_string(*canon)).has_value());
  ASSERT_TRUE(fs::write_bytes(d / "sig.bin", *sig).has_value());
  // A separate program does the check, so it does not rest on the project's own signing code.
  // `-rawin` hands over the message itself, not a digest.
  proc::Command verify;
  verify.program = "openssl";
  verify.args = {"pkeyutl", "-verify", "-pubin", "-inkey", (d / "pub.pem").string(), "-rawin", "-in",
                 (d / "canon.bin").string(), "-sigfile", (d / "sig.bin").string()};
  auto v = proc::run(verify);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->exit_code, 0) << v->out << v->err;

  // Reconciled once: the next commit passes the block by and the log rows decide.
  const std::string before = blocks_text();
  // With `since` 0 and no log, the block's date would let it in; only its stored actual writes
  // keep it out.
  auto next = reconcile_commit(repo.root() / ".zelk/blocks", {"src/parser.rs"}, "", 0, at(T0 + 200));
  EXPECT_FALSE(next);
  EXPECT_EQ(blocks_text(), before);

  // Nothing was committed in between, so HEAD and the index are as before and the row at T0 + 10
  // still counts.
  CommitReport strict = check_commit(repo.root(), true, false, at(T0 + 300));
  EXPECT_TRUE(strict.halt);
  EXPECT_EQ(strict.lines.back(), "✗ Commit halted — undeclared writes in strict mode.");
  EXPECT_EQ(strict.lines[2], "  ↳ You said (intent): tests too");  // no open block is left: the log row speaks
}

TEST_F(ReconcileRepo, SelectionRules) {
  const auto dir = repo.root() / ".zelk/blocks";
  // No rows since the commit and no block: nothing, and no file written.
  EXPECT_FALSE(reconcile_commit(dir, {"a.rs"}, "", T0, at(T0)));
  EXPECT_FALSE(stdfs::exists(dir));

  // `writes` is Json, not a string list, so that rows can hold numbers and blank entries.
  auto line = [](std::uint64_t ts, const std::string& intent, const Json& writes) {
    return json::dump(Json{{"timestamp", ts}, {"agent_id", "a"}, {"intent", intent}, {"writes_paths", writes}}) + "\n";
  };
  // With `since` 10 the row at 5 is out. The row at 20 gives "main.rs" and loses 7 and the blanks;
  // the row at 30 repeats that path and so adds only its intent; the empty list at 40 leaves
  // "second" in place.
  const std::string log = line(5, "old", Json::array({"x.rs"})) + line(20, "first", Json::array({"main.rs", 7, "  "})) +
                          "not json\n" + line(30, "second", Json::array({"main.rs/"})) + line(40, "none", Json::array());
  auto r = reconcile_commit(dir, {"src/main.rs", "./lib/x.rs", "src", "", "src/xmain.rs"}, log, 10, at(T0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->block_id, "");
  EXPECT_EQ(r->intent, "second");
  EXPECT_EQ(r->declared, std::vector<std::string>{"main.rs"});
  EXPECT_EQ(r->actual, (std::vector<std::string>{"src/main.rs", "./lib/x.rs", "src", "", "src/xmain.rs"}));
  // "./lib/x.rs" is reported normalised, the empty path is passed over, and "src/xmain.rs" fails
  // because no slash stands before "main.rs".
  EXPECT_EQ(r->undeclared, (std::vector<std::string>{"lib/x.rs", "src", "src/xmain.rs"}));
  // Without a commit every row counts.
  EXPECT_EQ(reconcile_commit(dir, {"x.rs"}, log, 0, at(T0))->undeclared, std::vector<std::string>{});

  ASSERT_TRUE(key);
  block("empty declaration", {}, T0 + 10);   // never chosen
  block("too old", {"a.rs"}, T0 - 10);         // created before HEAD
  // Persisted ahead of the older block, so the choice must come from the creation time and not
  // from the order of saving.
  const std::string newer = block("newer", {"b.rs"}, T0 + 30);
  block("older", {"a.rs"}, T0 + 20);
  auto chosen = reconcile_commit(dir, {"b.rs"}, "", T0, at(T0 + 40));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->block_id, newer);
  EXPECT_TRUE(chosen->undeclared.empty());  // the block is rewritten all the same
  EXPECT_TRUE(intent_block::load_signed_block(dir / (newer + ".json"))->actual_impacts);
  // The first call closed the newer block, so the same arguments now reach the older one.
  auto then = reconcile_commit(dir, {"b.rs"}, "", T0, at(T0 + 50));
  ASSERT_TRUE(then);
  EXPECT_EQ(then->intent, "older");

  EXPECT_TRUE(covered_by({"main.rs"}, "src/main.rs"));
  EXPECT_FALSE(covered_by({"src"}, "src/main.rs"));
  EXPECT_EQ(normalize_path("  ././a/b//  "), "a/b");
}

TEST_F(ReconcileRepo, ABlockRewrittenMeanwhileKeepsBothChanges) {
  ASSERT_TRUE(key);
  const auto dir = repo.root() / ".zelk/blocks";
  const std::string id = block("open", {"a.rs"}, T0 + 10);
  const auto file = dir / (id + ".json");
  // Another rewrite of the block holds the lock: the reconciliation waits
  // for it and builds on what it wrote.
  auto taken = fs::FileLock::acquire(intent_block::blocks_lock(dir));
  ASSERT_TRUE(taken);
  // Held in an optional so that reset() can release it at a chosen point.
  std::optional<fs::FileLock> held(std::move(*taken));
  std::optional<Reconciliation> result;
  std::thread commit([&] { result = reconcile_commit(dir, {"a.rs"}, "", T0, at(T0 + 20)); });
  // Only once the thread is queued on the lock is the file changed, so the change falls between
  // its start and its read. The outcome is checked after the join.
  const bool waited = zelk_test::wait_for_flock_waiters(intent_block::blocks_lock(dir), 1, std::chrono::seconds(10));
  auto doc = json::parse(*fs::read_file(file));
  ASSERT_TRUE(doc);
  (*doc)["attestations"]["rekor"] = Json{{"uuid", "entry-1"}, {"log_index", 7}};
  ASSERT_TRUE(fs::write_bytes(file, json::dump_pretty(*doc)));
  // Lets the thread go on; `result` is read only after the join, so it needs no guard of its own.
  held.reset();
  commit.join();
  ASSERT_TRUE(waited) << "the reconciliation never waited for the blocks' lock";
  ASSERT_TRUE(result);
  EXPECT_EQ(result->block_id, id);
  auto stored = intent_block::load_signed_block(file);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->actual_impacts);
  // Present only if the block was loaded after the lock was gained; an earlier copy written back
  // would have lost it.
  ASSERT_TRUE(stored->attestations.rekor);
  EXPECT_EQ((*stored->attestations.rekor)["uuid"], "entry-1");
}

TEST(ReconcileReport, FifteenPathsAndTheRest) {
  Reconciliation r;
  r.intent = "x";
  for (int i = 1; i <= 16; ++i) r.undeclared.push_back("f" + std::to_string(i));
  CommitReport rep = divergence_report(r, false, false);
  EXPECT_EQ(rep.lines[4], "    ✗ 1. f1");
  EXPECT_EQ(rep.lines[18], "    ✗ 15. f15");
  EXPECT_EQ(rep.lines[19], "    ↳ ... and 1 more");
  EXPECT_TRUE(divergence_report(Reconciliation{}, true, false).lines.empty());
  EXPECT_TRUE(divergence_report(std::nullopt, true, false).lines.empty());
}

}  // namespace
}  // namespace zelk::intent_reconcile
