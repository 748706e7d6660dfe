// zelk meta and zelk refs end to end: the built binary against real git, a bare remote and two
// clones of it, each with its own intent log.
#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

class CliMetaE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir / "home";
    stdfs::create_directories(home);
    zelk_test::git(dir.path(), {"init", "-q", "--bare", "remote.git"});
    zelk_test::git(dir.path(), {"clone", "-q", (dir / "remote.git").string(), "a"});
    a = dir / "a";
    zelk_test::write_text(a / "README.md", "hello\n");
    zelk_test::git(a, {"add", "."});
    zelk_test::git(a, {"commit", "-qm", "first"});
    zelk_test::git(a, {"push", "-q", "origin", "HEAD:main"});
    zelk_test::git(dir.path(), {"clone", "-q", "-b", "main", (dir / "remote.git").string(), "b"});
    b = dir / "b";
    head = zelk_test::chomp(zelk_test::git(a, {"rev-parse", "HEAD"}).out);
  }
  zelk::proc::Output zelk(const stdfs::path& cwd, const std::vector<std::string>& args) const {
    return zelk_e2e::run_zelk(args, cwd, home);
  }
  void log_row(const stdfs::path& clone, const std::string& agent, const std::string& intent) const {
    const stdfs::path log = clone / ".zelk" / "intent_log.jsonl";
    std::string text = zelk_test::read_text(log);
    text += R"({"agent_id":")" + agent + R"(","intent":")" + intent + R"(","timestamp":4000000000})" "\n";
    zelk_test::write_text(log, text);
  }
  std::string tip(const stdfs::path& repo, const std::string& ref) const {
    return zelk_test::chomp(zelk_test::git(repo, {"rev-parse", ref}).out);
  }
  bool has_ref(const stdfs::path& repo, const std::string& ref) const {
    return zelk_test::run("git", {"-C", repo.string(), "rev-parse", "-q", "--verify", ref}).exit_code == 0;
  }

  zelk_test::TempDir dir;
  stdfs::path home, a, b;
  std::string head;
};

TEST_F(CliMetaE2E, BothClonesPushAndPullEachOthersLinesByteForByte) {
  log_row(a, "ann", "state the reason");
  auto pushed = zelk(a, {"meta", "push"});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
  EXPECT_EQ(pushed.out,
            "meta push 1 commit(s) in range · 1 noted · 1 row(s) attached (0 windowed, 1 unmatched→newest) · 0 "
            "already noted\n"
            "  · proof: 0 commit(s) proven · 0 snapshot(s) written\n"
            "  ✓ pushed refs/notes/zelk-intent → origin\n"
            "  · nothing to push — no refs/notes/zelk-proof ref yet\n");

  // The second clone writes its own line on the same commit, then pulls and pushes.
  log_row(b, "bob", "a second reason");
  auto b_push = zelk(b, {"meta", "push", "--json"});
  EXPECT_EQ(b_push.exit_code, 1) << b_push.out;
  auto report = zelk::json::parse(b_push.out);
  ASSERT_TRUE(report) << b_push.out;
  EXPECT_EQ((*report)["pushed"], false);
  EXPECT_TRUE(report->contains("push_error"));
  EXPECT_NE(b_push.err.find("hint: run `zelk meta pull --remote origin` to merge the remote's notes first, then "
                            "push again"),
            std::string::npos)
      << b_push.err;

  auto pulled = zelk(b, {"meta", "pull"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
  EXPECT_EQ(pulled.out,
            "meta pull 1 noted commit(s) fetched · 1 updated · 1 line(s) merged\n"
            "  · no refs/notes/zelk-proof on 'origin' yet\n");
  EXPECT_FALSE(has_ref(b, "refs/notes/zelk-intent-incoming"));
  const std::string after_pull = tip(b, "refs/notes/zelk-intent");
  auto again = zelk(b, {"meta", "pull", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ((*zelk::json::parse(again.out))["commits_updated"], 0);
  EXPECT_EQ(tip(b, "refs/notes/zelk-intent"), after_pull);  // a repeated pull writes nothing

  auto b_again = zelk(b, {"meta", "push"});
  ASSERT_EQ(b_again.exit_code, 0) << b_again.out << b_again.err;
  auto a_pull = zelk(a, {"meta", "pull"});
  ASSERT_EQ(a_pull.exit_code, 0) << a_pull.err;

  const std::string both =
      R"({"ts":4000000000,"agent_id":"bob","intent":"a second reason"})" "\n"
      R"({"ts":4000000000,"agent_id":"ann","intent":"state the reason"})" "\n";
  EXPECT_EQ(zelk_test::git(b, {"notes", "--ref=zelk-intent", "show", head}).out, both);
  EXPECT_EQ(zelk_test::git(a, {"notes", "--ref=zelk-intent", "show", head}).out, both);
  EXPECT_EQ(zelk_test::git(dir / "remote.git", {"notes", "--ref=zelk-intent", "show", head}).out, both);
  for (const auto& repo : {a, b, dir / "remote.git"}) {
    auto fsck = zelk_test::run("git", {"-C", repo.string(), "fsck", "--strict"});
    EXPECT_EQ(fsck.exit_code, 0) << repo << fsck.out << fsck.err;
    EXPECT_FALSE(has_ref(repo, "refs/notes/zelk-intent-incoming"));
    EXPECT_FALSE(has_ref(repo, "refs/notes/zelk-proof-incoming"));
  }

  auto log = zelk(a, {"meta", "log"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  // Equal times keep the note's order.
  EXPECT_EQ(log.out, head.substr(0, 7) + "  first\n         bob · a second reason · untyped\n"
                                          "         ann · state the reason · untyped\n");
}

TEST_F(CliMetaE2E, ProofNotesTravelBetweenClonesLikeIntentNotes) {
  zelk_test::write_text(a / ".zelk" / "goals.jsonl",
                        R"({"id":"g1","text":"login works","acceptance":[],"runs":[{"run_key":"k1","verdict":"verified",)"
                        R"("ok":2,"total":2,"commit":")" + head + R"(","files":[],"at":100}],"created_at":1,"updated_at":1})"
                        "\n");
  auto pushed = zelk(a, {"meta", "push"});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
  EXPECT_NE(pushed.out.find("  · proof: 1 commit(s) proven · 1 snapshot(s) written\n"), std::string::npos) << pushed.out;
  EXPECT_NE(pushed.out.find("  ✓ pushed refs/notes/zelk-proof → origin\n"), std::string::npos) << pushed.out;
  const std::string proof = zelk_test::git(a, {"notes", "--ref=zelk-proof", "show", head}).out;
  ASSERT_NE(proof.find(R"("verdict":"verified")"), std::string::npos) << proof;

  auto pulled = zelk(b, {"meta", "pull", "--json"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
  EXPECT_EQ(zelk_test::git(b, {"notes", "--ref=zelk-proof", "show", head}).out, proof);
  EXPECT_EQ(zelk_test::git(dir / "remote.git", {"notes", "--ref=zelk-proof", "show", head}).out, proof);
  const std::string after_pull = tip(b, "refs/notes/zelk-proof");
  auto again = zelk(b, {"meta", "pull"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(tip(b, "refs/notes/zelk-proof"), after_pull);  // a repeated pull writes nothing
  for (const auto& repo : {a, b, dir / "remote.git"}) {
    auto fsck = zelk_test::run("git", {"-C", repo.string(), "fsck", "--strict"});
    EXPECT_EQ(fsck.exit_code, 0) << repo << fsck.out << fsck.err;
    EXPECT_FALSE(has_ref(repo, "refs/notes/zelk-proof-incoming"));
  }
  // The pulled proof is what the second clone's audit reads.
  auto verified = zelk(b, {"meta", "verify", "--strict"});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

TEST_F(CliMetaE2E, EndorsementsTravelBetweenClonesAndVerifyOnEach) {
  // Each clone has its own repository key.
  for (const auto& clone : {a, b}) {
    auto none = zelk(clone, {"refs", "sign"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("no signing identity at "), std::string::npos) << none.err;
  }
  auto make_key = [&](const stdfs::path& clone, char fill) {
    zelk_test::write_text(clone / ".zelk" / "awareness" / "identity.key", std::string(32, fill));
  };
  make_key(a, 'a');
  make_key(b, 'b');
  auto pushed_nothing = zelk(a, {"refs", "push", "--json"});
  ASSERT_EQ(pushed_nothing.exit_code, 0) << pushed_nothing.err;
  EXPECT_EQ((*zelk::json::parse(pushed_nothing.out))["ref_exists"], false);

  ASSERT_EQ(zelk(a, {"refs", "sign"}).exit_code, 0);
  ASSERT_EQ(zelk(a, {"refs", "push"}).exit_code, 0);
  ASSERT_EQ(zelk(b, {"refs", "sign", "--ref", "main"}).exit_code, 0);
  auto rejected = zelk(b, {"refs", "push"});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_NE(rejected.err.find("hint: run `zelk refs pull --remote origin` to merge the remote's endorsements first"),
            std::string::npos)
      << rejected.err;
  auto pulled = zelk(b, {"refs", "pull"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(pulled.out, "refs pull 1 noted commit(s) fetched · 1 updated · 1 endorsement(s) merged\n");
  const std::string after = tip(b, "refs/notes/zelk-sigs");
  auto again = zelk(b, {"refs", "pull"});
  EXPECT_EQ(again.out, "refs pull 1 noted commit(s) fetched · 0 updated · 0 endorsement(s) merged\n");
  EXPECT_EQ(tip(b, "refs/notes/zelk-sigs"), after);
  ASSERT_EQ(zelk(b, {"refs", "push"}).exit_code, 0);
  ASSERT_EQ(zelk(a, {"refs", "pull"}).exit_code, 0);
  for (const auto& clone : {a, b}) {
    auto verified = zelk(clone, {"refs", "verify", "--json"});
    ASSERT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    auto report = zelk::json::parse(verified.out);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["status"], "valid");
    EXPECT_EQ((*report)["signatures"].size(), 2u);
  }
  EXPECT_EQ(zelk_test::git(a, {"notes", "--ref=zelk-sigs", "show", head}).out,
            zelk_test::git(b, {"notes", "--ref=zelk-sigs", "show", head}).out);
  for (const auto& repo : {a, b, dir / "remote.git"}) {
    EXPECT_EQ(zelk_test::run("git", {"-C", repo.string(), "fsck", "--strict"}).exit_code, 0) << repo;
    EXPECT_FALSE(has_ref(repo, "refs/notes/zelk-sigs-incoming"));
  }
  auto quorum = zelk(a, {"refs", "quorum", "show"});
  EXPECT_EQ(quorum.exit_code, 1);
  EXPECT_NE(quorum.err.find("no quorum policy at "), std::string::npos) << quorum.err;
}

TEST_F(CliMetaE2E, ARemoteThatLooksLikeAnOptionRunsNothing) {
  log_row(a, "ann", "x");
  ASSERT_EQ(zelk(a, {"meta", "push", "--no-push"}).exit_code, 0);
  zelk_test::write_text(a / ".zelk" / "awareness" / "identity.key", std::string(32, 'k'));
  ASSERT_EQ(zelk(a, {"refs", "sign"}).exit_code, 0);
  const stdfs::path marker = dir / "ran";
  for (const std::string& remote : {"--receive-pack=touch " + marker.string(), "--upload-pack=touch " + marker.string()}) {
    for (const char* command : {"meta", "refs"}) {
      for (const char* verb : {"push", "pull"}) {
        auto r = zelk(a, {command, verb, "--remote=" + remote});
        EXPECT_NE(r.exit_code, 0) << command << verb << r.out;
        EXPECT_FALSE(stdfs::exists(marker)) << command << verb << " ran " << remote;
      }
    }
  }
}

TEST_F(CliMetaE2E, PullFromARemoteWithoutNotesAndVerifyOutcomes) {
  auto pulled = zelk(a, {"meta", "pull"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.err;
  EXPECT_EQ(pulled.out,
            "meta pull no refs/notes/zelk-intent on 'origin' yet — nothing to merge\n"
            "  · no refs/notes/zelk-proof on 'origin' yet\n");
  auto empty_log = zelk(a, {"meta", "log", "--limit", "0", "--json"});
  EXPECT_EQ(empty_log.out, "[]\n");

  auto strict = zelk(a, {"meta", "verify", "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("verify --strict: 1 of 1 commit(s) lack a proof note"), std::string::npos) << strict.err;
  auto plain = zelk(a, {"meta", "verify"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, head.substr(0, 7) + "  first  no-intent · · unproven\nmeta verify 1 commits · 0 with intent · 0 proven\n");

  auto outside = zelk(home, {"meta", "log"});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_NE(outside.err.find("not inside a git repository ("), std::string::npos) << outside.err;
}

}  // namespace
