/*
 * Runs the snapshot, wave and orchestration listing commands over files laid out under `.zelk` in
 * a scratch repository and compares the JSON they answer with. Listings are ordered by
 * modification time, so `file_at` gives files small fixed times; links and FIFOs left unstamped
 * carry the present time and sort first. Each test asks once while its folder is still absent,
 * expecting an empty array, and then fills the folder.
 */
#include "cmd_zelk_fs/coordination.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

class Coordination : public HistoryCommands {
 protected:
  void file_at(const stdfs::path& p, std::string_view text, std::int64_t secs) {
    // Written before it is stamped, since writing sets the modification time to now.
    spit(p, text);
    const timeval times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
  }
  stdfs::path zelk() const { return dir.path() / ".zelk"; }
};

TEST_F(Coordination, SnapshotsListNewestFirstWithoutEnteringLinks) {
  EXPECT_EQ(ok("zelk_list_snapshots", {{"repoRoot", root()}}), Json::array());
  file_at(zelk() / "snapshots" / "a.snap.json", "x", 100);
  file_at(zelk() / "snapshots" / "deep" / "b.json", "x", 300);
  file_at(zelk() / "snapshots" / "noext", "x", 200);
  // The link points back at the folder being listed, so a walk that entered it would meet the same
  // files again. It is made now and so sorts ahead of the entries stamped 100 to 300.
  stdfs::create_directory_symlink(zelk() / "snapshots", zelk() / "snapshots" / "deep" / "loop");
  const Json rows = ok("zelk_list_snapshots", {{"repoRoot", root()}});
  ASSERT_EQ(rows.size(), 4u);  // the loop is one entry, never entered
  EXPECT_EQ(rows[0]["file"], "loop");
  EXPECT_EQ(rows[1], Json({{"id", "b"}, {"file", "b.json"}, {"mtime", 300}}));
  EXPECT_EQ(rows[2], Json({{"id", "noext"}, {"file", "noext"}, {"mtime", 200}}));
  // An id loses only its last extension: `a.snap.json` gives `a.snap`, while `noext` keeps its
  // whole name.
  EXPECT_EQ(rows[3], Json({{"id", "a.snap"}, {"file", "a.snap.json"}, {"mtime", 100}}));
}

TEST_F(Coordination, WavePlansCountTheirWavesAndTakeTheFirstStatusByRank) {
  EXPECT_EQ(ok("zelk_list_waves", {{"repoRoot", root()}}), Json::array());
  // Expected below as 3 waves, so `<waves/>` counts beside the two `<wave` tags. The status is
  // `locked` although `done` comes earlier in the text: rank decides, not position.
  file_at(zelk() / "waves" / "one.xml", R"(<plan><wave status="done"/><wave status="locked"/><waves/></plan>)", 10);
  file_at(zelk() / "waves" / "two.xml", R"(<wave status="completed"/>)", 30);
  file_at(zelk() / "waves" / "three.xml", "", 20);
  // The newest stamp of all, yet the count of 4 rows shows that a file without the `.xml` ending
  // is left out.
  file_at(zelk() / "waves" / "notes.txt", "<wave status=\"active\"/>", 40);
  // Opening a FIFO to read blocks until a writer comes, so a listing that opened this one would
  // hang the test.
  ASSERT_EQ(::mkfifo((zelk() / "waves" / "pipe.xml").c_str(), 0600), 0);  // never opened
  const Json rows = ok("zelk_list_waves", {{"repoRoot", root()}});
  std::vector<std::string> names;
  for (const Json& r : rows) names.push_back(r["name"]);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["name"], "pipe.xml");  // made now
  EXPECT_EQ(rows[0]["waves"], 0);
  // `completed` in the file is reported as `done`.
  EXPECT_EQ(rows[1], Json({{"name", "two.xml"}, {"path", (zelk() / "waves" / "two.xml").string()}, {"waves", 1},
                           {"status", "done"}, {"mtime", 30}}));
  EXPECT_EQ(rows[2]["status"], "unknown");
  EXPECT_EQ(rows[3]["waves"], 3);
  EXPECT_EQ(rows[3]["status"], "locked");

  // A waves folder that links elsewhere is not listed.
  zelk_test::TempDir outside;
  file_at(outside / "x.xml", "<wave/>", 5);
  // The real folder has to go first, as the link takes over its name.
  stdfs::remove_all(zelk() / "waves");
  stdfs::create_directory_symlink(outside.path(), zelk() / "waves");
  EXPECT_EQ(ok("zelk_list_waves", {{"repoRoot", root()}}), Json::array());
}

}  // namespace
}  // namespace zelk_shell

namespace zelk_shell {
namespace {

TEST_F(Coordination, OrchestrationAgentsComeFromListsOrSingleRecords) {
  EXPECT_EQ(ok("zelk_read_orchestrate", {{"repoRoot", root()}}), Json::array());
  spit(zelk() / "orchestrate" / "run.json", R"([{"id":"a","role":"lead","progress":0.5},{"id":"b","status":"idle"}])");
  spit(zelk() / "orchestrate" / "bad.json", R"([{"id":"c"},{"id":7}])");  // one bad agent spoils the list
  spit(zelk() / "orchestrate" / "other.txt", R"({"id":"d"})");
  ASSERT_EQ(::mkfifo((zelk() / "orchestrate" / "pipe.json").c_str(), 0600), 0);
  const Json agents = ok("zelk_read_orchestrate", {{"repoRoot", root()}});
  ASSERT_EQ(agents.size(), 2u);
  // Text keys missing from a record are filled in as empty strings.
  EXPECT_EQ(agents[0], Json::parse(R"({"id":"a","role":"lead","current_task":"","status":"","progress":0.5})"));
  EXPECT_EQ(agents[1]["status"], "idle");
  // Replaces the list with one bare object; the answer is still an array, now holding that one
  // agent.
  spit(zelk() / "orchestrate" / "run.json", R"({"id":"solo"})");
  EXPECT_EQ(ok("zelk_read_orchestrate", {{"repoRoot", root()}})[0]["id"], "solo");
}

}  // namespace
}  // namespace zelk_shell
