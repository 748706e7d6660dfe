/*
 * Tests the impact alerts kept as JSON lines in `.zelk/impacts.jsonl`: listing the open ones,
 * marking one resolved, and opening a conflict when a severe one is resolved. Most tests go
 * through the commands and look at both the answers and the exact bytes left in the file. The
 * concurrency test calls the functions directly, against a second thread appending to the same log
 * under its side lock.
 */
#include "cmd_zelk_fs/impacts.hpp"

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd_conflicts/conflicts.hpp"
#include "history/history_support.hpp"
#include "zelk/fs.hpp"

namespace zelk_shell {
namespace {

class Impacts : public HistoryCommands {
 protected:
  stdfs::path file() const { return dir.path() / ".zelk" / "impacts.jsonl"; }
  Json read() { return ok("zelk_read_impacts", {{"repoRoot", root()}}); }
  Json resolve(const std::string& id) { return ok("zelk_resolve_impact", {{"repoRoot", root()}, {"alertId", id}}); }
  Json conflicts() { return ok("zelk_conflicts_list", {{"repoRoot", root()}}); }
};

// Makes one line of the log. The resolving test compares the file with this output byte for byte,
// so the key order and spacing here must stay equal to what a rewritten alert looks like.
std::string alert(std::string_view id, std::string_view severity, std::int64_t ts, bool resolved = false,
                  std::string_view function = "parse") {
  return fmt::format(
      R"({{"id":"{}","severity":"{}","function":"{}","message":"m {}","branch":"feature","file":"src/p.rs","timestamp":{},"resolved":{}}})",
      id, severity, function, id, ts, resolved ? "true" : "false");
}

TEST_F(Impacts, WithoutAFileNothingIsListedOrWritten) {
  EXPECT_EQ(read(), Json::array());
  EXPECT_EQ(resolve("a"), Json(nullptr));
  // Resolving against an absent log must not create even its folder.
  EXPECT_FALSE(stdfs::exists(dir.path() / ".zelk"));
  EXPECT_TRUE(err("zelk_resolve_impact", {{"repoRoot", root()}}).starts_with("invalid args `alertId`"));
}

TEST_F(Impacts, OpenAlertsListNewestFirstAndUnreadableLinesAreSkipped) {
  // The lines in turn: one ended by CRLF, blank ones, broken JSON, a resolved alert, a duplicated
  // key, a timestamp of the wrong type and an unknown key. Only the last of these oddities still
  // leaves a listed alert, h.
  spit(file(), alert("a", "low", 10) + "\r\n\n  \n" + alert("b", "high", 30) + "\n{broken\n" + alert("c", "low", 40, true) +
                   "\n" + R"({"id":"d","id":"e","timestamp":50})" + "\n" + R"({"id":"f","timestamp":"soon"})" + "\n" +
                   alert("g", "critical", 10) + "\n" + R"({"id":"h","colour":"red"})" + "\n");
  const Json open = read();
  std::vector<std::string> ids;
  for (const Json& a : open) ids.push_back(a["id"]);
  // By timestamp: b at 30, then a and g, which tie at 10 and keep their order in the file, then h
  // at 0.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "g", "h"}));
  // Missing keys read as empty, 0 and false.
  EXPECT_EQ(open[3], Json::parse(R"({"id":"h","severity":"","function":"","message":"","branch":"","file":"","timestamp":0,"resolved":false})"));
}

TEST_F(Impacts, ResolvingASevereAlertOpensOneConflictAndKeepsEveryOtherLine) {
  // x and y share a file and a function, so they name the same conflict. The broken line is there
  // to see that a rewrite carries it over untouched.
  const std::string text = alert("x", "critical", 1) + "\n{broken\n" + alert("low", "low", 2) + "\n" +
                           alert("y", "high", 3) + "\n" + alert("caps", "High", 4) + "\n";
  spit(file(), text);
  // A set mode, so that a rewrite which gave the file fresh permissions would be noticed below.
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  EXPECT_EQ(resolve("nobody"), Json(nullptr));
  EXPECT_EQ(slurp(file()), text);

  EXPECT_EQ(resolve("x"), Json(nullptr));
  // Only x's `resolved` flag differs from the text before.
  EXPECT_EQ(slurp(file()), alert("x", "critical", 1, true) + "\n{broken\n" + alert("low", "low", 2) + "\n" +
                               alert("y", "high", 3) + "\n" + alert("caps", "High", 4) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  Json all = conflicts();
  ASSERT_EQ(all.size(), 1u);
  // How an alert turns into a conflict: its function is the identifier, its message is `theirs`,
  // and its branch fills both `base_hash` and `theirs_agent`. `ours` stays empty.
  EXPECT_EQ(all[0]["file"], "src/p.rs");
  EXPECT_EQ(all[0]["identifier"], "parse");
  EXPECT_EQ(all[0]["base_hash"], "feature");
  EXPECT_EQ(all[0]["ours"], "");
  EXPECT_EQ(all[0]["theirs"], "m x");
  EXPECT_EQ(all[0]["ours_agent"], "local");
  EXPECT_EQ(all[0]["theirs_agent"], "feature");

  // Again: nothing more. The same node while open: still one. Letter case:
  // resolved, but no conflict.
  EXPECT_EQ(resolve("x"), Json(nullptr));
  EXPECT_EQ(resolve("y"), Json(nullptr));
  EXPECT_EQ(resolve("caps"), Json(nullptr));
  EXPECT_EQ(conflicts().size(), 1u);
  std::vector<std::string> ids;
  for (const Json& a : read()) ids.push_back(a["id"]);
  // x, y and caps are resolved by now, so caps was closed even though it opened no conflict.
  EXPECT_EQ(ids, (std::vector<std::string>{"low"}));
}

// Alerts appended by a writer that takes the side lock while the page
// resolves others are all still in the file afterwards.
TEST_F(Impacts, AlertsAppendedDuringResolutionsAreKept) {
  constexpr int kEach = 40;
  std::string seed;
  for (int i = 0; i < kEach; ++i) seed += alert(fmt::format("old{}", i), "low", i) + "\n";
  spit(file(), seed);
  std::thread writer([&] {
    // Names the same side lock as the resolver. Without it, a line appended between the resolver's
    // read and its rewrite would be lost.
    const zelk::fs::LineLog log(file(), zelk::fs::side_lock_file(file()));
    for (int i = 0; i < kEach; ++i) {
      // Held for one append and let go at the end of each pass, which gives the resolver turns in
      // between.
      auto held = log.lock();
      ASSERT_TRUE(held);
      ASSERT_TRUE(held->append({alert(fmt::format("new{}", i), "low", 100 + i)}));
    }
  });
  for (int i = 0; i < kEach; ++i) {
    auto done = impacts::resolve(dir.path(), fmt::format("old{}", i));
    ASSERT_TRUE(done) << done.error();
  }
  writer.join();
  auto open = impacts::read_open(dir.path());
  ASSERT_TRUE(open);
  // All 40 old alerts are resolved and all 40 new ones are open, so exactly 40 remain; a lost
  // append would make it fewer, a lost resolution more.
  EXPECT_EQ(open->size(), static_cast<std::size_t>(kEach));
  for (const auto& a : *open) EXPECT_TRUE(a.id.starts_with("new")) << a.id;
}

// A FIFO is never opened; a link out of the repository is neither read nor
// replaced.
TEST_F(Impacts, NonRegularFilesAreNotOpened) {
  stdfs::create_directories(file().parent_path());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(read(), Json::array());
  EXPECT_EQ(resolve("x"), Json(nullptr));
  stdfs::remove(file());
  zelk_test::TempDir outside;
  // An open critical alert, so following the link would show in the list and change the file
  // outside.
  const std::string text = alert("x", "critical", 1) + "\n";
  spit(outside / "impacts.jsonl", text);
  stdfs::create_symlink(outside / "impacts.jsonl", file());
  EXPECT_EQ(read(), Json::array());
  EXPECT_EQ(resolve("x"), Json(nullptr));
  EXPECT_EQ(slurp(outside / "impacts.jsonl"), text);
  // A rewrite that renamed a new file over this path would have left a regular file in the link's
  // place.
  EXPECT_TRUE(stdfs::is_symlink(file()));
}

}  // namespace
}  // namespace zelk_shell
