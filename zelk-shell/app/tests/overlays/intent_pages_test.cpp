// The intent log and save point readers of the overlays, over small logs and
// hostile `.zelk` trees.

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

// Builds a small `.zelk` tree in a temporary folder and reads it back through the intent log
// commands: the whole list, pages and today's count. The log is written straight to disk, so
// broken lines, links and FIFOs can be put in its place. SavePoints reuses the same tree and adds
// a folder of snapshots, whose reader also draws on the log for its reasons.
class IntentPages : public HistoryCommands {
 protected:
  stdfs::path zelk() const { return dir.path() / ".zelk"; }
  stdfs::path log() const { return zelk() / "intent_log.jsonl"; }
  std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["id"]);
    return out;
  }
  // Extra keys are copied one by one, so a key set to null is sent as null while one left out
  // stays absent. The tests rely on that difference.
  Json page(Json extra) {
    Json body{{"repoRoot", root()}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return ok("zelk_read_intent_log_v2", body);
  }
};

// Line 0 a row, 1 blank, 2 broken, 3 agent_id only, 4 a row without id,
// 5 a repeated key (no row), 6 a row with a changeset, 7 a null changeset.
constexpr std::string_view kLog =
    R"({"id":"a","timestamp":100,"agent":"claude","intent":"first","branch":"main","commit":"c1","status":"ok","extra":1})"
    "\n\n"
    "  not json  \r\n"
    R"({"id":"b","timestamp":300,"agent_id":"codex","intent":"third"})"
    "\n"
    R"({"timestamp":200,"agent":"claude","intent":"no id"})"
    "\n"
    R"({"id":"d","id":"e","timestamp":400})"
    "\n"
    R"({"id":"f","timestamp":300,"agent":"claude","changeset":{"files":["a.rs"]}})"
    "\n"
    R"({"id":"g","timestamp":50,"agent":null,"changeset":null})"
    "\n";

TEST_F(IntentPages, EveryRowNewestFirstWithLinesThatAreNoRowShownByIndex) {
  // No log has been written yet, and that is an empty list rather than an error.
  EXPECT_EQ(ok("zelk_read_intent_log", {{"repoRoot", root()}}), Json::array());
  spit(log(), kLog);
  const Json rows = ok("zelk_read_intent_log", {{"repoRoot", root()}});
  // b and f share 300 and keep their order in the file. A row without a usable id is named after
  // its zero-based line, with blank lines counted, hence i4, i2 and i5. The last two have no time
  // of their own and sort as 0.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "f", "i4", "a", "g", "i2", "i5"}));
  // The agent is taken from agent_id when there is no agent key, and missing text fields come back
  // as empty strings.
  EXPECT_EQ(rows[0].dump(), R"({"id":"b","timestamp":300,"agent":"codex","intent":"third","branch":"","commit":"","status":""})");
  EXPECT_EQ(rows[1]["changeset"], Json::parse(R"({"files":["a.rs"]})"));
  EXPECT_EQ(rows[3].dump(),
            R"({"id":"a","timestamp":100,"agent":"claude","intent":"first","branch":"main","commit":"c1","status":"ok"})");
  EXPECT_FALSE(rows[4].contains("changeset"));
  EXPECT_EQ(rows[5]["intent"], "not json");
  // The repeated key spoils the whole line: its text is shown as the intent and its time is 0,
  // although 400 is written in it.
  EXPECT_EQ(rows[6]["intent"], R"({"id":"d","id":"e","timestamp":400})");
  EXPECT_EQ(rows[6]["timestamp"], 0);
}

TEST_F(IntentPages, PagesWalkBackFromTheLastLineByCursorAndAgent) {
  spit(log(), kLog);
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> ids;
    bool has_more;
    std::int64_t oldest;
  };
  // Pages follow the file from its last line upwards, not the timestamps. oldest_ts is the time of
  // the last entry on the page, not the smallest: "two" holds g at 50 and f at 300 and reports
  // 300. The cursor is strict, so 300 drops f and b; after g and i5 the line i4 at 200 is still
  // left, which makes has_more true.
  const Case cases[] = {
      {"limit 0 is one", {{"limit", 0}}, {"g"}, true, 50},
      {"two", {{"limit", 2}}, {"g", "f"}, true, 300},
      {"all", {{"limit", 50}}, {"g", "f", "i5", "i4", "b", "i2", "a"}, false, 100},
      {"cursor keeps older only", {{"limit", 2}, {"beforeTs", 300}}, {"g", "i5"}, true, 0},
      {"null cursor is none", {{"limit", 1}, {"beforeTs", nullptr}}, {"g"}, true, 50},
      {"agent", {{"limit", 5}, {"agent", "claude"}}, {"f", "i4", "a"}, false, 100},
      {"agent from agent_id", {{"limit", 5}, {"agent", "codex"}}, {"b"}, false, 300},
      {"null agent is every agent", {{"limit", 1}, {"agent", nullptr}}, {"g"}, true, 50},
  };
  for (const Case& c : cases) {
    const Json p = page(c.args);
    EXPECT_EQ(ids(p["entries"]), c.ids) << c.name;
    EXPECT_EQ(p["has_more"], c.has_more) << c.name;
    EXPECT_EQ(p["oldest_ts"], c.oldest) << c.name;
  }
  EXPECT_NE(err("zelk_read_intent_log_v2", {{"repoRoot", root()}}).find("invalid args `limit`"), std::string::npos);
  EXPECT_NE(err("zelk_read_intent_log_v2", {{"repoRoot", root()}, {"limit", 1}, {"beforeTs", "x"}})
                .find("invalid args `beforeTs`"),
            std::string::npos);
}

TEST_F(IntentPages, TodaysCountTakesTheWrittenTimestampAndTheAgent) {
  clock_secs = 86400 * 3 + 500;  // day start 259200
  EXPECT_EQ(ok("zelk_count_intents_today", {{"repoRoot", root()}}), 0);
  // From 259200 on, the first line counts because the bound is inclusive, and the second counts by
  // its time alone. The third is one second early, the fourth is judged by its nested 1, and the
  // last two give no numeric time, which makes 2.
  spit(log(), R"({"timestamp": 259200,"agent":"claude"})"
              "\n"
              R"({"intent":"x","timestamp" : : 259300,"agent":"codex"})"  // no row, but a time
              "\n"
              R"({"agent":"claude","timestamp":259199})"
              "\n"
              R"({"agent":"claude","nested":{"timestamp":1},"timestamp":259400})"  // the first word counts
              "\n"
              "not json at all\n"
              R"({"timestamp":"259500","agent":"claude"})"  // a text time: read as a row
              "\n");
  struct Case {
    Json args;
    std::uint32_t want;
  };
  // With sinceTs 0 all six lines count, even those without a time. Naming an agent demands a
  // readable row as well, so claude then gets the first, third and fourth lines.
  const Case cases[] = {
      {Json::object(), 2},
      {{{"agent", nullptr}}, 2},
      {{{"agent", "claude"}}, 1},
      {{{"agent", "codex"}}, 0},  // its line is no row
      {{{"sinceTs", 0}}, 6},
      {{{"sinceTs", 0}, {"agent", "claude"}}, 3},  // a text time makes no row
  };
  for (const Case& c : cases) {
    Json body{{"repoRoot", root()}};
    for (auto& [k, v] : c.args.items()) body[k] = v;
    EXPECT_EQ(ok("zelk_count_intents_today", body), c.want) << c.args.dump();
  }
}

TEST_F(IntentPages, ALogThatIsNoRegularFileUnderZelkIsNoLogAndNeverHangs) {
  zelk_test::TempDir outside;
  spit(outside / "log.jsonl", R"({"id":"secret","timestamp":1})"
                              "\n");
  stdfs::create_directories(zelk());
  stdfs::create_symlink(outside / "log.jsonl", log());
  EXPECT_EQ(ok("zelk_read_intent_log", {{"repoRoot", root()}}), Json::array());
  stdfs::remove(log());
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // reader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
  EXPECT_EQ(ok("zelk_read_intent_log", {{"repoRoot", root()}}), Json::array());
  EXPECT_EQ(page({{"limit", 1}})["entries"], Json::array());
  // From time 0 even a line without a timestamp would count, so 0 shows that nothing was read.
  EXPECT_EQ(ok("zelk_count_intents_today", {{"repoRoot", root()}, {"sinceTs", 0}}), 0);
  stdfs::remove(log());
  // This remove takes only an empty folder, so the log has to go first.
  stdfs::remove(zelk());
  stdfs::create_directory_symlink(outside.path(), zelk());  // `.zelk` itself a link
  // A regular log now sits behind the link, so the empty answer can only be due to `.zelk` being a
  // link.
  spit(outside / "intent_log.jsonl", R"({"id":"secret","timestamp":1})"
                                     "\n");
  EXPECT_EQ(ok("zelk_read_intent_log", {{"repoRoot", root()}}), Json::array());
}

// Adds snapshot files with fixed modification times to the log fixture, since paging sorts and
// cuts by those times.
class SavePoints : public IntentPages {
 protected:
  // The times are set after the write, because writing would move the modification time to now.
  void file_at(const stdfs::path& p, std::string_view text, std::int64_t secs) {
    spit(p, text);
    const timeval times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
  }
  stdfs::path snaps() const { return zelk() / "snapshots"; }
  Json read(const std::string& name) { return ok("zelk_read_snapshot", {{"repoRoot", root()}, {"file", name}}); }
  std::string refused(const std::string& name) { return err("zelk_read_snapshot", {{"repoRoot", root()}, {"file", name}}); }
};

TEST_F(SavePoints, ASavePointIsFoundByNameAndCarriesTheReasonLoggedNearIt) {
  file_at(snaps() / "s1.json",
          R"({"file_path":"src/a.rs","content":"fn a() {}","timestamp":1700000000500,"trigger":"save","agent_id":"claude"})",
          10);
  // Found by its bare name two folders down. Values of the wrong type and missing ones fall back
  // to the defaults checked at the end.
  file_at(snaps() / "deep" / "deeper" / "s2.json", R"({"file_path":7,"timestamp":"x"})", 20);
  // Has the same name and a newer time, yet the file at the top of the folder is the one returned.
  file_at(snaps() / "other" / "s1.json", R"({"file_path":"not this one"})", 30);
  // The save point's time is in milliseconds and the log's in seconds, so the target is about
  // 1700000000. "near" is 30 seconds away. The placeholder reason and the row without a change key
  // are passed over although they are closest. "nearest" is placed by why_stated_at, given as
  // text, and wins at 10 seconds despite its timestamp of 1.
  spit(log(),
       // too far away (more than two minutes)
       R"({"change":"edit","file":"./src/a.rs","intent":"far","timestamp":1699999000})"
       "\n"
       R"({"change":"edit","file":"a.rs","intent":"  near  ","timestamp":1700000030})"
       "\n"
       R"({"change":"edit","file":"src/a.rs","intent":"Edited src/a.rs — no reason was stated","timestamp":1700000000})"
       "\n"
       R"({"change":"edit","file":"/repo/src/a.rs","intent":"nearest","why_stated_at":"1700000010","timestamp":1})"
       "\n"
       R"({"file":"src/a.rs","intent":"no change key","timestamp":1700000000})"
       "\n");
  EXPECT_EQ(read("s1.json").dump(),
            R"({"file_path":"src/a.rs","content":"fn a() {}","timestamp":1700000000500,"trigger":"save","agent_id":"claude","why":"nearest"})");
  EXPECT_EQ(read("s2.json").dump(),
            R"({"file_path":"","content":"","timestamp":0,"trigger":"unknown","agent_id":"unknown","why":null})");
}

TEST_F(SavePoints, NamesThatLeaveTheFolderLinksAndBrokenFilesAreRefused) {
  zelk_test::TempDir outside;
  spit(outside / "secret.json", R"({"file_path":"x","content":"secret"})");
  file_at(snaps() / "bad.json", "{not json", 10);
  stdfs::create_symlink(outside / "secret.json", snaps() / "link.json");
  stdfs::create_directory_symlink(outside.path(), snaps() / "out");
  // A search that followed this link would come back to its own starting folder again and again.
  stdfs::create_directory_symlink(snaps(), snaps() / "loop");
  ASSERT_EQ(::mkfifo((snaps() / "pipe.json").c_str(), 0600), 0);
  struct Case {
    std::string name, error;
  };
  // The first five are refused for their form: empty, with either kind of slash, or with two dots
  // anywhere. The rest are proper names that lead to no regular file inside the folder.
  const Case cases[] = {
      {"", "that is not a save point name"},
      {"a/b.json", "that is not a save point name"},
      {"a\\b.json", "that is not a save point name"},
      {"..", "that is not a save point name"},
      {"x..json", "that is not a save point name"},
      {"missing.json", "that save point is no longer on disk"},
      {"link.json", "that save point is no longer on disk"},    // a link is not followed
      {"secret.json", "that save point is no longer on disk"},  // nor a linked folder
      {"pipe.json", "that save point is no longer on disk"},    // nor a FIFO opened
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.name), c.error) << c.name;
  // This file is found but does not parse, so it gets a different error from a missing one.
  EXPECT_TRUE(refused("bad.json").starts_with("could not make sense of it: ")) << refused("bad.json");
}

TEST_F(SavePoints, PagesRunNewestFirstAndALinkLoopIsOneEntry) {
  file_at(snaps() / "a.json", "{}", 100);
  file_at(snaps() / "d" / "b.json", "{}", 300);
  file_at(snaps() / "d" / "c.json", "{}", 200);
  file_at(snaps() / "e.json", "{}", 200);
  stdfs::create_directory_symlink(snaps(), snaps() / "d" / "loop");
  ::timeval t[2] = {{50, 0}, {50, 0}};
  // lutimes dates the link itself; utimes would follow it and date the snapshots folder instead.
  ASSERT_EQ(::lutimes((snaps() / "d" / "loop").c_str(), t), 0);
  auto page_of = [&](Json extra) {
    Json body{{"repoRoot", root()}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return ok("zelk_list_snapshots_v2", body);
  };
  auto files = [](const Json& p) {
    std::vector<std::string> out;
    for (const Json& e : p["entries"]) out.push_back(e["file"]);
    return out;
  };
  Json p = page_of({{"limit", 0}});
  EXPECT_EQ(files(p), std::vector<std::string>{"b.json"});
  EXPECT_EQ(p["has_more"], true);
  EXPECT_EQ(p["oldest_mtime"], 300);
  p = page_of({{"limit", 10}});
  // Four files and the link, which is listed once as an entry and not entered.
  ASSERT_EQ(p["entries"].size(), 5u);
  EXPECT_EQ(p["entries"][4], Json({{"id", "loop"}, {"file", "loop"}, {"mtime", 50}}));
  EXPECT_EQ(p["has_more"], false);
  // The cursor leaves out b at 300 itself. c and e tie at 200, so their order is not checked; a
  // and the link are still to come, hence has_more.
  p = page_of({{"limit", 2}, {"beforeMtime", 300}});
  EXPECT_EQ(p["entries"].size(), 2u);
  EXPECT_EQ(p["entries"][1]["mtime"], 200);
  EXPECT_EQ(p["oldest_mtime"], 200);
  EXPECT_EQ(p["has_more"], true);
  p = page_of({{"limit", 5}, {"beforeMtime", 100}});
  EXPECT_EQ(files(p), std::vector<std::string>{"loop"});
  EXPECT_EQ(p["has_more"], false);
  EXPECT_NE(err("zelk_list_snapshots_v2", {{"repoRoot", root()}}).find("invalid args `limit`"), std::string::npos);
  // Removing the tree deletes the links without following them. A missing folder then reads as an
  // empty page with zeros.
  stdfs::remove_all(snaps());
  EXPECT_EQ(page_of({{"limit", 3}}).dump(), R"({"entries":[],"has_more":false,"oldest_mtime":0})");
}

}  // namespace
}  // namespace zelk_shell
