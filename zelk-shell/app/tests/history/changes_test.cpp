#include "cmd_changes/changes.hpp"

#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

TEST(ChangeIds, DeriveThePublishedVectors) {
  EXPECT_EQ(changes::derive_change_id("add login form", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"), "2zsbpqw35t");
  EXPECT_EQ(changes::derive_change_id("", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"), "jct7z5ln5q");
}

TEST(ChangeIds, TheGoverningIntentIsTheLastLoggedAtOrBeforeTheTime) {
  const std::vector<changes::IntentLogLine> sorted{{10, "a"}, {20, "b"}, {20, "c"}, {30, "d"}};
  struct Case {
    std::int64_t ts;
    std::string intent;
  };
  for (const Case& c : {Case{9, ""}, Case{10, "a"}, Case{19, "a"}, Case{20, "c"}, Case{29, "c"}, Case{30, "d"}, Case{99, "d"}})
    EXPECT_EQ(changes::governing_intent(sorted, c.ts), c.intent) << c.ts;
}

class Changes : public HistoryCommands {
 protected:
  Changes() {
    repo.write("a.txt", "one\n");
    repo.git({"add", "a.txt"});
    repo.git({"commit", "-qm", "first"}, {.at = 1000, .input = std::nullopt});
    first = repo.git({"rev-parse", "HEAD"});
    repo.write("a.txt", "two\n");
    repo.git({"commit", "-qam", "second"}, {.at = 2000, .input = std::nullopt});
    second = repo.git({"rev-parse", "HEAD"});
  }
  std::string root() const { return repo.root().string(); }
  std::string tree(const std::string& c) const { return repo.git({"rev-parse", c + "^{tree}"}); }
  void log(std::string_view text) const { spit(repo.root() / ".zelk" / "intent_log.jsonl", text); }
  Json list(const Json& shas) { return ok("zelk_changes_list", {{"repoRoot", root()}, {"commitShas", shas}}); }

  zelk_test::GitRepo repo;
  std::string first, second;
};

TEST_F(Changes, IdsFollowTreeAndGoverningIntentInAnyLogOrder) {
  // Out of time order, a line that is not JSON, one of a wrong type, an
  // intent logged exactly at the second commit's time.
  log("{\"timestamp\":2000,\"intent\":\"polish\"}\r\n\nnot json\n{\"timestamp\":\"x\",\"intent\":\"bad\"}\n"
      "{\"timestamp\":1500,\"intent\":\"start\",\"extra\":1}\n{\"timestamp\":2001,\"intent\":\"later\"}\n");
  const Json rows = list({first, "no-such-commit", "HEAD"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], Json({{"commit_sha", first}, {"change_id", changes::derive_change_id("", tree(first))}}));
  EXPECT_EQ(rows[1], Json({{"commit_sha", "HEAD"}, {"change_id", changes::derive_change_id("polish", tree(second))}}));
  EXPECT_EQ(list(Json::array()), Json::array());

  // Amending with the same tree at the same time keeps the id; the hash changes.
  repo.git({"commit", "-q", "--amend", "-m", "reworded"}, {.at = 2000, .input = std::nullopt});
  EXPECT_NE(repo.git({"rev-parse", "HEAD"}), second);
  EXPECT_EQ(ok("zelk_changes_resolve", {{"repoRoot", root()}, {"commitSha", "HEAD"}}), rows[1]);

  // One line that is not UTF-8 and the log counts for nothing.
  log("{\"timestamp\":2000,\"intent\":\"polish\"}\n{\"timestamp\":1,\"intent\":\"\xff\"}\n");
  EXPECT_EQ(list({"HEAD"})[0]["change_id"], changes::derive_change_id("", tree(second)));
}

// Commit names are data for git: option-like names resolve nothing and
// make git write nothing.
TEST_F(Changes, OptionLikeNamesReachGitAsRevisions) {
  const auto before = repo.git({"status", "--porcelain", "--ignored"});
  for (const std::string name : {"--output=x", "--git-dir=/tmp", "-h", "--all"}) {
    EXPECT_EQ(err("zelk_changes_resolve", {{"repoRoot", root()}, {"commitSha", name}}),
              "git: cannot resolve tree for " + name);
    EXPECT_EQ(list({name}), Json::array()) << name;
  }
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));
  EXPECT_EQ(repo.git({"status", "--porcelain", "--ignored"}), before);
  EXPECT_TRUE(err("zelk_changes_list", {{"repoRoot", root()}, {"commitShas", {1}}}).starts_with("invalid args `commitShas`"));
}

}  // namespace
}  // namespace zelk_shell
