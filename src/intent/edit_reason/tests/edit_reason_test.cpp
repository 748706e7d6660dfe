#include "intent/edit_reason/edit_reason.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "intent/intent_log/tests/test_support.hpp"
#include "zelk/json.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::edit_reason {
namespace {

namespace stdfs = std::filesystem;
using intent_test::read_text;
using intent_test::TempDir;
using intent_test::write_text;

constexpr std::uint64_t kNow = 1'700'000'000;

TEST(IntentEditReason, KeptThirtyMinutesThenDropped) {
  TempDir repo;
  write_text(repo / "src" / "a.rs", "fn a() {}\n");
  EXPECT_TRUE(record(repo.path(), "src/a.rs", "  tighten the bounds  ", std::string("s1"), kNow));
  EXPECT_TRUE(record(repo.path(), "src/b.rs", "old reason", std::nullopt, kNow - 1));

  // At exactly 1800 seconds a.rs is still there, b.rs (1801 seconds) is gone.
  const ReasonMap at_limit = load(repo.path(), kNow + kLifetimeSeconds);
  ASSERT_EQ(at_limit.size(), 1u);
  EXPECT_EQ(at_limit.at("src/a.rs"), (Reason{"tighten the bounds", kNow, "s1"}));
  // Loading does not write the pruning back.
  EXPECT_NE(read_text(reasons_path(repo.path())).find("src/b.rs"), std::string::npos);

  auto taken = take(repo.path(), repo / "src" / "a.rs", kNow + kLifetimeSeconds);
  EXPECT_EQ(taken, (Reason{"tighten the bounds", kNow, "s1"}));
  EXPECT_EQ(take(repo.path(), "src/a.rs", kNow + kLifetimeSeconds), std::nullopt);
  EXPECT_EQ(read_text(reasons_path(repo.path())), "{}");

  EXPECT_TRUE(record(repo.path(), "src/a.rs", "again", std::nullopt, kNow));
  EXPECT_EQ(take(repo.path(), "src/a.rs", kNow + kLifetimeSeconds + 1), std::nullopt);
}

TEST(IntentEditReason, FileFormatAndSessionRules) {
  TempDir repo;
  EXPECT_TRUE(record(repo.path(), "z.txt", "last key", std::string(""), kNow));
  EXPECT_TRUE(record(repo.path(), "a.txt", "first key", std::string("sess"), kNow + 1));
  EXPECT_EQ(read_text(reasons_path(repo.path())),
            "{\n  \"a.txt\": {\n    \"why\": \"first key\",\n    \"at\": 1700000001,\n    \"session\": \"sess\"\n  },\n"
            "  \"z.txt\": {\n    \"why\": \"last key\",\n    \"at\": 1700000000\n  }\n}");
  EXPECT_FALSE(stdfs::exists(repo / ".zelk" / fmt::format("edit_reasons.json.tmp{}", ::getpid())));
}

// The `.zelk` directory travels with the repository, so whatever stands at
// the temporary file's name may have been planted there.
TEST(IntentEditReason, PlantedTemporaryLinkIsNeverFollowed) {
  TempDir repo;
  TempDir elsewhere;
  const stdfs::path victim = elsewhere / "victim.txt";
  write_text(victim, "keep me\n");
  stdfs::create_directories(repo / ".zelk");
  const stdfs::path temp = repo / ".zelk" / fmt::format("edit_reasons.json.tmp{}", ::getpid());
  stdfs::create_symlink(victim, temp);

  EXPECT_TRUE(record(repo.path(), "a.txt", "why", std::nullopt, kNow));
  EXPECT_EQ(read_text(victim), "keep me\n");
  EXPECT_FALSE(stdfs::is_symlink(reasons_path(repo.path())));
  EXPECT_EQ(load(repo.path(), kNow).at("a.txt").why, "why");
}

// Recording and taking against what a cloned `.zelk` may hold where the
// reasons belong: nothing outside the repository changes and nothing hangs.
// A `.zelk` that is itself a link, or a reasons file whose directory is one,
// used to receive the rewrite.
TEST(IntentEditReason, HostileReasonsFileNeverLeadsTheWriteOut) {
  for (zelk_test::Hostile kind : zelk_test::all_hostile()) {
    zelk_test::TempDir tmp;
    const stdfs::path root = tmp.path() / "repo";
    const stdfs::path outside = tmp.path() / "outside";
    zelk_test::plant(kind, root, reasons_path(root), outside);
    const auto before = zelk_test::snapshot(outside);
    const int code = zelk_test::run_bounded([&] {
      EXPECT_TRUE(record(root, "a.txt", "why", std::nullopt, kNow));
      (void)take(root, "a.txt", kNow);
      return 0;
    });
    ASSERT_EQ(code, 0) << zelk_test::hostile_name(kind) << ": hung or crashed";
    EXPECT_EQ(zelk_test::snapshot(outside), before) << zelk_test::hostile_name(kind) << ": wrote outside";
  }
}

TEST(IntentEditReason, BlankWhyTouchesNothing) {
  TempDir repo;
  EXPECT_TRUE(record(repo.path(), "a.txt", " \t\n", std::nullopt, kNow));
  EXPECT_FALSE(stdfs::exists(reasons_path(repo.path())));
  EXPECT_TRUE(record(repo.path(), "a.txt", "kept", std::nullopt, kNow));
  const std::string before = read_text(reasons_path(repo.path()));
  EXPECT_TRUE(record(repo.path(), "a.txt", "   ", std::nullopt, kNow + 5));
  EXPECT_EQ(read_text(reasons_path(repo.path())), before);
}

TEST(IntentEditReason, AWriteThatFailsIsReportedAndTakesNothing) {
  TempDir repo;
  // A directory at the reasons' name: the rename over it fails.
  stdfs::create_directories(reasons_path(repo.path()));
  auto refused = record(repo.path(), "a.txt", "why", std::nullopt, kNow);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("edit_reasons.json"), std::string::npos) << refused.error().message;
  stdfs::remove(reasons_path(repo.path()));

  ASSERT_TRUE(record(repo.path(), "a.txt", "kept", std::nullopt, kNow));
  if (::geteuid() == 0) return;  // permission bits do not stop root
  // A folder that takes no new file: the reason cannot be removed, so it is
  // not handed out, and stays for a later take.
  const std::string before = read_text(reasons_path(repo.path()));
  stdfs::permissions(repo / ".zelk", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  EXPECT_EQ(take(repo.path(), "a.txt", kNow), std::nullopt);
  stdfs::permissions(repo / ".zelk", stdfs::perms::owner_all);
  EXPECT_EQ(read_text(reasons_path(repo.path())), before);
  EXPECT_EQ(take(repo.path(), "a.txt", kNow)->why, "kept");
}

TEST(IntentEditReason, TakeWithoutAReasonLeavesTheFileAlone) {
  TempDir repo;
  write_text(reasons_path(repo.path()), "{not json");
  EXPECT_EQ(take(repo.path(), "a.txt", kNow), std::nullopt);
  EXPECT_EQ(read_text(reasons_path(repo.path())), "{not json");
  EXPECT_FALSE(stdfs::exists(repo / ".zelk" / ".edit_reasons.lock"));
  // Another file's reason, expired or not, stays as it was written.
  EXPECT_TRUE(record(repo.path(), "b.txt", "old", std::nullopt, kNow - kLifetimeSeconds - 1));
  const std::string before = read_text(reasons_path(repo.path()));
  EXPECT_EQ(take(repo.path(), "a.txt", kNow), std::nullopt);
  EXPECT_EQ(read_text(reasons_path(repo.path())), before);
  // Taking one rewrites the file without it, and prunes what has expired.
  EXPECT_TRUE(record(repo.path(), "a.txt", "now", std::nullopt, kNow));
  EXPECT_EQ(take(repo.path(), "a.txt", kNow)->why, "now");
  EXPECT_EQ(read_text(reasons_path(repo.path())), "{}");

  const std::vector<std::string> damaged = {
      R"({"a.txt":{"why":"x"}})",                        // at missing
      R"({"a.txt":{"why":"x","at":-1}})",                 // at negative
      R"([])",
  };
  for (const auto& text : damaged) {
    write_text(reasons_path(repo.path()), text);
    EXPECT_TRUE(load(repo.path(), 2).empty()) << text;
  }
  write_text(reasons_path(repo.path()), R"({"a.txt":{"why":"x","at":1,"extra":true,"session":null}})");
  EXPECT_EQ(load(repo.path(), 2).at("a.txt"), (Reason{"x", 1, std::nullopt}));
  write_text(reasons_path(repo.path()), R"({"a.txt":{"why":"x","at":1},"a.txt":{"why":"y","at":2}})");
  EXPECT_EQ(load(repo.path(), 2).at("a.txt").why, "y");
}

TEST(IntentEditReason, KeysOfRelativeAbsoluteAndOutsidePaths) {
  TempDir repo;
  write_text(repo / "src" / "main.rs", "fn main() {}\n");
  EXPECT_EQ(key_for(repo.path(), "src/main.rs"), "src/main.rs");
  EXPECT_EQ(key_for(repo.path(), "./src/main.rs"), "src/main.rs");
  EXPECT_EQ(key_for(repo.path(), repo / "src" / "main.rs"), "src/main.rs");
  EXPECT_EQ(key_for(repo.path(), "src/new.rs"), "src/new.rs");  // not there yet, canonical root
  TempDir other;
  write_text(other / "x.txt", "x");
  EXPECT_EQ(key_for(repo.path(), other / "x.txt"), (other / "x.txt").string().substr(1));

  EXPECT_TRUE(record(repo.path(), "src/main.rs", "first", std::nullopt, kNow));
  EXPECT_TRUE(record(repo.path(), repo / "src" / "main.rs", "second", std::nullopt, kNow));
  const ReasonMap map = load(repo.path(), kNow);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("src/main.rs").why, "second");

  // With a relative root a file that does not exist yet keeps the joined path.
  intent_test::ScopedCwd cwd(repo.path());
  EXPECT_EQ(key_for(".", "src/later.rs"), "./src/later.rs");
  EXPECT_EQ(key_for(".", "src/main.rs"), "src/main.rs");
}

TEST(IntentEditReason, OverlappingRecordersLoseNothing) {
  TempDir repo;
  constexpr int kProcs = 8;
  constexpr int kFiles = 10;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int f = 0; f < kFiles; ++f) EXPECT_TRUE(record(repo.path(), fmt::format("f{}_{}.txt", p, f), "why", std::nullopt, kNow));
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(load(repo.path(), kNow).size(), std::size_t{kProcs * kFiles});
}

}  // namespace
}  // namespace zelk::edit_reason
