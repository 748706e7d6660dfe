/*
 * Checks the intent log from single lines up to whole files: parsing, the display and stored forms
 * of a row, appending, reading forwards and from the end, and sorting. Expected rows start from
 * `row_of` and are compared whole, while the rows from `writer_cases` are dumped, appended, and
 * read back both by the record and by the line parser. Tests that touch the file system do so in a
 * TempDir of their own, so no state passes between tests and their order does not matter. The last
 * test holds no expected values: it takes the general parser's answer for each line as the right
 * one and compares the faster readers with it.
 */
#include "intent/intent_log/intent_log.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "intent/intent_log/tail.hpp"
#include "intent/intent_log/tests/test_support.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::intent_log {
namespace {

namespace stdfs = std::filesystem;
using intent_test::read_text;
using intent_test::TempDir;
using intent_test::write_text;

// One line and the row it must give; a `want` of nullopt means the line must be refused, which is
// different from a row whose fields are all at their defaults.
struct LineCase {
  const char* name;
  std::string line;
  std::optional<IntentRow> want;
};

// A row with only its intent set. The rest keeps the defaults a parsed line has for absent keys:
// timestamp 0, agent "unknown", and no value in the optional fields.
IntentRow row_of(std::string intent) {
  IntentRow r;
  r.intent = std::move(intent);
  return r;
}

// Rows are compared with the defaulted `==`, which covers every field. A value that turns up in a
// field the case does not mention, `branch` for instance, therefore fails the case too.
TEST(IntentLineParse, TableOfLines) {
  // The matching line also carries an `extra` array, so this case shows as well that an unknown
  // key does not cost the row.
  IntentRow full = row_of("fix the parser");
  full.timestamp = 1700000000;
  full.agent_id = "claude";
  full.intent_type = "BugFix";
  full.signed_block_id = "b1";
  full.key_id = "k1";
  full.source = "hook_auto";
  full.file = "src/a.rs";
  full.session_id = "s1";
  full.change = "edit a";
  full.tool = "Edit";
  full.why_stated_at = 1699999999;

  // Empty strings are treated in two ways. The five fields set here stay as empty texts, while
  // `file`, `session_id`, `change` and `tool`, which are empty in the same line, must come back as
  // absent and so are not set.
  IntentRow empties = row_of("x");
  empties.agent_id = "";
  empties.intent_type = "";
  empties.signed_block_id = "";
  empties.key_id = "";
  empties.source = "";

  // A `source` key inside `changeset` beats the row's own by being there, whatever its value:
  // "desktop" replaces "top", and null leaves the row with no source at all. Only a changeset
  // without that key lets "top" through, which is what `top_source` expects.
  IntentRow with_cs = row_of("x");
  with_cs.source = "desktop";
  IntentRow top_source = row_of("x");
  top_source.source = "top";

  // A number that is not a non-negative integer counts as missing and does not spoil the row: -5,
  // 1.5 and "12" all give timestamp 0, and a `why_stated_at` of -1 gives no value. An `agent_id`
  // of 7 likewise falls back to "unknown". Only `intent` is strict, since without a string there
  // the line is no row.
  const std::vector<LineCase> cases = {
      {"only intent", R"({"intent":"hello"})", row_of("hello")},
      {"surrounding spaces", "  \t{\"intent\":\"hello\"}  ", row_of("hello")},
      {"every field",
       R"({"intent":"fix the parser","timestamp":1700000000,"agent_id":"claude","intent_type":"BugFix",)"
       R"("signed_block_id":"b1","key_id":"k1","source":"hook_auto","file":"src/a.rs","session_id":"s1",)"
       R"("change":"edit a","tool":"Edit","why_stated_at":1699999999,"extra":[1,2]})",
       full},
      {"empty texts kept or dropped",
       R"({"intent":"x","agent_id":"","intent_type":"","signed_block_id":"","key_id":"","source":"",)"
       R"("file":"","session_id":"","change":"","tool":""})",
       empties},
      {"negative timestamp", R"({"intent":"x","timestamp":-5})", row_of("x")},
      {"fractional timestamp", R"({"intent":"x","timestamp":1.5})", row_of("x")},
      {"quoted timestamp", R"({"intent":"x","timestamp":"12"})", row_of("x")},
      {"negative why_stated_at", R"({"intent":"x","why_stated_at":-1})", row_of("x")},
      {"non-string agent", R"({"intent":"x","agent_id":7})", row_of("x")},
      {"changeset source wins", R"({"intent":"x","source":"top","changeset":{"source":"desktop"}})", with_cs},
      {"changeset without source", R"({"intent":"x","source":"top","changeset":{"files":[]}})", top_source},
      {"changeset source null", R"({"intent":"x","source":"top","changeset":{"source":null}})", row_of("x")},
      {"intent is a number", R"({"intent":5})", std::nullopt},
      {"array", R"(["intent","x"])", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"garbage", "{not json", std::nullopt},
      {"torn", R"({"intent":"half)", std::nullopt},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining cases run after a mismatch, and the name says which case failed.
    EXPECT_EQ(parse_intent_line(c.line), c.want) << c.name;
  }
}

// Covers the three kinds of automatic row and, for each, a close neighbour that must still count
// as a stated reason.
TEST(IntentLineParse, StatedReasonRules) {
  struct Case {
    const char* name;
    std::string intent;
    std::optional<std::string> tool, change;
    std::optional<std::uint64_t> why_stated_at;
    bool want;
  };
  // The comparison of intent and change ignores surrounding spaces: " edit a.rs " repeats "edit
  // a.rs" and is not a reason. The same repetition with `why_stated_at` 100 is one, because a
  // recorded time says the reason was given earlier. The placeholder is recognised with spaces
  // around it, with "by the agent" added and with extra dots at the end.
  const std::vector<Case> cases = {
      {"ordinary sentence", "Make the cache thread safe", {}, {}, {}, true},
      {"placeholder", "Edited src/a.rs — no reason was stated", {}, {}, {}, false},
      {"placeholder by the agent and dots", "  Changed a. No reason was stated by the agent..  ", {}, {}, {}, false},
      {"tool without change", "Edit on a.rs", "Edit", {}, {}, false},
      {"tool with distinct change", "keep the lock short", "Edit", "edit a.rs", {}, true},
      {"change repeats intent", " edit a.rs ", {}, "edit a.rs", {}, false},
      {"change repeats intent but reason stated earlier", "edit a.rs", {}, "edit a.rs", 100, true},
      {"change differs", "speed up lookups", {}, "edit a.rs", {}, true},
  };
  for (const auto& c : cases) {
    IntentRow r = row_of(c.intent);
    r.tool = c.tool;
    r.change = c.change;
    r.why_stated_at = c.why_stated_at;
    EXPECT_EQ(r.is_stated_reason(), c.want) << c.name;
  }
}

// The dumped text is compared, not the JSON value, so a changed key order fails even when the
// members are equal.
TEST(IntentRowJson, KeyOrderAndAbsentFields) {
  // The timestamp and the agent are shown even when the row has neither, as 0 and "unknown",
  // whereas absent optional fields leave no key behind.
  EXPECT_EQ(json::dump(row_of("hi").to_json()),
            R"({"timestamp":0,"agent_id":"unknown","intent":"hi","stated_reason":true})");
  // The fields are set in nearly the reverse of the expected output, which shows that the key
  // order comes from `to_json` and not from the order of assignment. The change "c" differs from
  // the intent "why", so the row with a tool still counts as stated.
  IntentRow r = row_of("why");
  r.timestamp = 5;
  r.agent_id = "a";
  r.change = "c";
  r.tool = "Edit";
  r.why_stated_at = 4;
  r.session_id = "s";
  r.file = "f";
  r.source = "src";
  r.key_id = "k";
  r.signed_block_id = "b";
  r.intent_type = "Docs";
  EXPECT_EQ(json::dump(r.to_json()),
            R"({"timestamp":5,"agent_id":"a","intent":"why","intent_type":"Docs","signed_block_id":"b",)"
            R"("key_id":"k","source":"src","file":"f","session_id":"s","why_stated_at":4,"tool":"Edit",)"
            R"("change":"c","stated_reason":true})");
}

// Each writer's row as it was built by hand before the member table, key by
// key; the record must give the same bytes for the same fields.
struct WriterCase {
  const char* name;
  IntentRow row;
  // Keys are inserted in the order they must appear in the stored line. Json keeps that order when
  // dumped, so moving one of the assignments below changes what the test demands.
  Json by_hand;
};

// Each block fills an IntentRow and, next to it, the JSON expected for it. A field added to one
// side must be added to the other, at the place `row_record` gives it.
std::vector<WriterCase> writer_cases() {
  // One value serves both sides of a case, so the nested object is bound to match and the case
  // tests only that `scope` is written, and written last.
  const Json scope = {{"scope_version", 1}, {"agent", "claude"}, {"session_id", "s-1"}};
  std::vector<WriterCase> out;
  {  // zelk log-intent, every field it can write
    IntentRow r;
    r.agent_id = "claude";
    r.intent = "bound the retry loop";
    r.timestamp = 1'750'000'000;
    r.source = "hook_auto";
    r.change = "Edit src/a.rs";
    r.why_stated_at = 1'749'999'940;
    r.file = "src/a.rs";
    r.writes_paths = {"src/a.rs", "docs/x.md"};
    r.tool = "Edit";
    r.session_id = "s-1";
    r.intent_type = "BugFix";
    r.subagent_id = "worker-1";
    // Set before `developer` and `scope` but after `intent_type`, as the stored order has it; the
    // row itself does not care about the order of these assignments.
    r.subagent_type = "subagent";
    r.developer = "dev@example.com";
    r.developer_handle = "dev";
    r.scope = scope;
    Json j = Json::object();
    j["agent_id"] = "claude";
    j["intent"] = "bound the retry loop";
    j["timestamp"] = std::uint64_t{1'750'000'000};
    j["source"] = "hook_auto";
    j["change"] = "Edit src/a.rs";
    j["why_stated_at"] = std::uint64_t{1'749'999'940};
    j["file"] = "src/a.rs";
    j["writes_paths"] = std::vector<std::string>{"src/a.rs", "docs/x.md"};
    j["tool"] = "Edit";
    j["session_id"] = "s-1";
    j["intent_type"] = "BugFix";
    j["subagent_id"] = "worker-1";
    j["subagent_type"] = "subagent";
    j["developer"] = "dev@example.com";
    j["developer_handle"] = "dev";
    j["scope"] = scope;
    out.push_back({"log-intent, full", std::move(r), std::move(j)});
  }
  {  // zelk log-intent, the least it writes
    // `writes_paths` stays empty here and must leave no key, not an empty array; the expected
    // object has four keys only.
    IntentRow r;
    r.agent_id = "hook_auto";
    r.intent = "x";
    r.timestamp = 7;
    r.source = "hook_auto";
    Json j = Json::object();
    j["agent_id"] = "hook_auto";
    j["intent"] = "x";
    j["timestamp"] = std::uint64_t{7};
    j["source"] = "hook_auto";
    out.push_back({"log-intent, bare", std::move(r), std::move(j)});
  }
  {  // the MCP tool's row, sealed, typed and with its task
    IntentRow r;
    r.agent_id = "codex";
    r.intent = "Cache the lookups";
    r.timestamp = 9;
    r.session_id = "mcp-session";
    r.signed_block_id = "blk-1";
    r.key_id = "key-1";
    r.rekor_uuid = "24296fb2";
    // A negative index is an ordinary value for this signed field: it must be written as -1 and
    // read back as -1, not dropped as a negative timestamp is.
    r.rekor_log_index = -1;
    r.rekor_url = "https://rekor.example.invalid";
    r.intent_type = "Performance";
    r.task_id = "T-7";
    r.task_seq = 7;
    r.scope = scope;
    Json j = Json::object();
    j["agent_id"] = "codex";
    j["intent"] = "Cache the lookups";
    j["timestamp"] = std::uint64_t{9};
    j["session_id"] = "mcp-session";
    j["signed_block_id"] = "blk-1";
    j["key_id"] = "key-1";
    j["rekor_uuid"] = "24296fb2";
    j["rekor_log_index"] = std::int64_t{-1};
    j["rekor_url"] = "https://rekor.example.invalid";
    j["intent_type"] = "Performance";
    j["task_id"] = "T-7";
    j["task_seq"] = std::uint64_t{7};
    j["scope"] = scope;
    out.push_back({"mcp log intent", std::move(r), std::move(j)});
  }
  {  // an imported prompt
    IntentRow r;
    r.agent_id = "claude";
    r.intent = "Please add retries";
    r.timestamp = 1'700'000'000;
    r.source = "import";
    // `kind` is stored right after `source` and before `session_id`, so the expected object below
    // inserts it there.
    r.kind = "prompt";
    r.session_id = "abc-123";
    r.imported_from = "claude session abc-123";
    r.branch = "feature/x";
    r.developer = "dev@example.com";
    r.developer_handle = "dev";
    Json j = Json::object();
    j["agent_id"] = "claude";
    j["intent"] = "Please add retries";
    j["timestamp"] = std::uint64_t{1'700'000'000};
    j["source"] = "import";
    j["kind"] = "prompt";
    j["session_id"] = "abc-123";
    j["imported_from"] = "claude session abc-123";
    j["branch"] = "feature/x";
    j["developer"] = "dev@example.com";
    j["developer_handle"] = "dev";
    out.push_back({"import", std::move(r), std::move(j)});
  }
  {  // zelk save, with the message not UTF-8 already made valid
    IntentRow r;
    r.agent_id = "user";
    // The bytes EF BF BD are U+FFFD, the replacement character, in UTF-8. The text is thus valid
    // as it stands and must reach the line unchanged.
    r.intent = "save \xef\xbf\xbd point";
    // A timestamp of 0 is still written, although the reader gives 0 for a missing one too. The
    // expected value is a signed 0 where the other cases use unsigned numbers; both dump as the
    // same text.
    r.timestamp = 0;
    r.developer = "me@example.com";
    r.developer_handle = "me";
    r.scope = scope;
    Json j = Json::object();
    j["agent_id"] = "user";
    j["intent"] = "save \xef\xbf\xbd point";
    j["timestamp"] = std::int64_t{0};
    j["developer"] = "me@example.com";
    j["developer_handle"] = "me";
    j["scope"] = scope;
    out.push_back({"save", std::move(r), std::move(j)});
  }
  return out;
}

// Takes each case through the whole path: row to line, line to file, and line back to row.
TEST(IntentRowRecord, WritersRowsKeepTheirBytesAndReadBack) {
  for (const auto& c : writer_cases()) {
    const std::string line = json::dump(stored_json(c.row));
    EXPECT_EQ(line, json::dump(c.by_hand)) << c.name;
    // The appended line is the same text.
    TempDir dir;
    // The directory is new for each case, so the file must hold this one line and nothing else,
    // which the exact comparison below relies on.
    ASSERT_TRUE(append(dir.path(), c.row)) << c.name;
    EXPECT_EQ(read_text(log_path(dir.path())), line + "\n") << c.name;
    // And the record reads it back into the same row.
    auto node = json::parse_node(line);
    ASSERT_TRUE(node) << c.name;
    // The record restores every stored member, so the whole row can be compared here.
    // `parse_intent_line` fills the fields only up to `why_stated_at`, which is why the checks
    // after it look at single fields.
    auto back = row_record().read(*node);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message;
    EXPECT_EQ(*back, c.row) << c.name;
    // What the readers take from the line agrees with the row.
    auto parsed = parse_intent_line(line);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->intent, c.row.intent) << c.name;
    EXPECT_EQ(parsed->session_id, c.row.session_id) << c.name;
    EXPECT_EQ(parsed->intent_type, c.row.intent_type) << c.name;
  }
}

TEST(IntentLogFile, BrokenLinesAreSkippedAlone) {
  TempDir dir;
  const auto path = log_path(dir.path());
  // Eight pieces, two of them rows. Between "one" and "two" lie an empty line, a line of spaces, a
  // string with bytes that are not UTF-8, a lone lead byte followed by garbage, and an array; a
  // torn row without its newline ends the file. Each may cost only itself, so "two" must still be
  // found.
  write_text(path, std::string(R"({"intent":"one","timestamp":1})") + "\n" + "\n" + "   \n" +
                       "{\"intent\":\"bad \xff\xfe utf8\"}\n" + "\xc3(garbage\n" + R"([1,2])" + "\n" +
                       R"({"intent":"two","timestamp":2})" + "\n" + R"({"intent":"torn","time)");
  const auto rows = read_all_rows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].intent, "one");
  EXPECT_EQ(rows[1].intent, "two");
  // A file that does not exist gives the same answer as an empty log, not an error.
  EXPECT_TRUE(read_all_rows(dir / "missing.jsonl").empty());
}

TEST(IntentLogFile, AppendWritesOneCompactLinePerRowAndCreatesTheDirectory) {
  TempDir dir;
  // Neither `deep` nor `repo` exists yet, so the append has to create the whole chain down to
  // `.zelk`.
  const auto root = dir / "deep" / "repo";
  // The newline inside the intent must be written as the two characters \n. Written raw, it would
  // split the row into two lines, neither of them JSON; the read below gets the real newline back.
  Json a = {{"agent_id", "x"}, {"intent", "multi\nline"}, {"timestamp", 3}};
  ASSERT_TRUE(append(root, a).has_value());
  ASSERT_TRUE(append(root, Json{{"intent", "second"}}).has_value());
  EXPECT_EQ(read_text(log_path(root)),
            "{\"agent_id\":\"x\",\"intent\":\"multi\\nline\",\"timestamp\":3}\n{\"intent\":\"second\"}\n");
  const auto rows = read_all_rows(log_path(root));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].intent, "multi\nline");
}

TEST(IntentLogFile, AppendReportsTheOperatingSystemError) {
  TempDir dir;
  // With a regular file in the place of `.zelk` the directory cannot be created, and the error
  // must name the path so that the user can find it.
  write_text(dir / ".zelk", "a file where the directory should be");
  auto r = append(dir.path(), Json{{"intent", "x"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find(".zelk"), std::string::npos);

  // A log that is a symbolic link (committed into the repository, say) is
  // neither appended to nor rewritten through.
  TempDir repo, elsewhere;
  write_text(elsewhere / "profile", "keep me\n");
  std::filesystem::create_directories(repo / ".zelk");
  std::ofstream(repo / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  std::filesystem::create_symlink(elsewhere / "profile", log_path(repo.path()));
  r = append(repo.path(), Json{{"intent", "$(touch pwned)"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos) << r.error().message;
  // Even a transform that changes nothing must fail here. The result has to be an error and not
  // `false`, which stands for a missing log.
  EXPECT_FALSE(rewrite_log(log_path(repo.path()), [](const std::vector<std::string>& l) { return l; }).has_value());
  // Checked last, after both the append and the rewrite were refused: the link's target must still
  // hold its first bytes.
  EXPECT_EQ(read_text(elsewhere / "profile"), "keep me\n");
}

// A cloned repository's `.zelk` may be a link to a directory elsewhere that
// holds a log of someone's choosing: every reader of the log, the gate's tail
// reader included, reads nothing through it.
TEST(IntentLogFile, ReadersFollowNoLinkedZelk) {
  TempDir dir;
  const stdfs::path outside = dir.path() / "outside";
  const stdfs::path root = dir.path() / "repo";
  // The outside log is written by `append` itself, so it is a proper log and differs from a normal
  // one only in how `repo` reaches it.
  ASSERT_TRUE(append(outside, Json{{"intent", "planted"}, {"timestamp", 1800000000}}));
  stdfs::create_directories(root);
  stdfs::create_directory_symlink(outside / ".zelk", root / ".zelk");
  // Makes sure the row can be read by its direct path. Without this, the empty answers below could
  // come from a bad fixture instead of from the link.
  ASSERT_EQ(read_all_rows(log_path(outside)).size(), 1u);

  EXPECT_TRUE(read_all_rows(log_path(root)).empty());
  EXPECT_FALSE(read_latest_logged_intent(root).intent);
  // A `since` of 0 puts the cutoff at 0, so no row could be left out for its age. Unlike
  // `read_all_rows`, which gives an empty log for a file it cannot read, this reader reports the
  // link as an error.
  auto tail = read_rows_since(log_path(root), 0);
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().message, log_path(root).string() + " is a link, which is not followed");
}

// A crash mid-write leaves a row without its line feed; the next append starts
// a line of its own, so only the torn row is lost.
TEST(IntentLogFile, AppendAfterATornRowKeepsTheNewRow) {
  TempDir dir;
  ASSERT_TRUE(append(dir.path(), Json{{"intent", "first"}}));
  // Writes the old content back with half a row and no newline at the end. If the next append went
  // straight on from there, the two would form one line that is not JSON and the new row would be
  // lost with the torn one.
  write_text(log_path(dir.path()), read_text(log_path(dir.path())) + R"({"intent":"torn)");
  ASSERT_TRUE(append(dir.path(), Json{{"intent", "after"}}));
  const auto rows = read_all_rows(log_path(dir.path()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].intent, "first");
  EXPECT_EQ(rows[1].intent, "after");
}

// Processes that start together and append rows larger than a pipe's buffer
// and a page: every row lands whole, once. The strength is in the contention
// (all writers released at one moment, rows that no single small write covers),
// not in the volume.
TEST(IntentLogFile, ConcurrentProcessesAppendWholeLines) {
  TempDir dir;
  constexpr int kProcs = 16;
  constexpr int kRows = 25;
  const std::string filler(64 * 1024, 'w');
  // Start signal for the children, each of which blocks in a read on the pipe. Nothing is ever
  // written: the read ends when the last write end is closed. Each child must therefore close its
  // inherited copy of `gate[1]`, or it would hold the pipe open and wait for ever.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      // Only a return of 0, the end of the pipe, is the signal. Data or a read error ends the
      // child with status 2, which the parent counts as a failure.
      if (::read(gate[0], &go, 1) != 0) ::_exit(2);  // end of file: every writer starts now
      // A failed EXPECT in a child would be recorded in the child's memory only, so failures are
      // counted and handed over as the exit status. The child leaves by `_exit`, which keeps it
      // from running on into the parent's part of the test or destroying its copy of `dir`.
      int failures = 0;
      for (int i = 0; i < kRows; ++i) {
        // The text before the second colon, such as "3:12" for process 3 and row 12, is unique to
        // the row; the check below uses it to recognise each one.
        Json row = {{"agent_id", "p" + std::to_string(p)},
                    {"intent", std::to_string(p) + ":" + std::to_string(i) + ":" + filler},
                    {"timestamp", i}};
        if (!append(dir.path(), row)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // All children are waited for before the log is read, so the text below is final. The pipe was
  // closed before this loop, since waiting first would leave both sides blocked.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string text = read_text(log_path(dir.path()));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The line count and this set work together. With 16 times 25 rows both must be 400: a lost row
  // lowers both, and a row written twice raises the count above the size of the set.
  std::set<std::string> seen;
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    auto row = parse_intent_line(std::string_view(text).substr(start, nl - start));
    ASSERT_TRUE(row.has_value()) << "line " << lines << " does not parse";
    // For "3:12:www" the inner search finds the colon at 1 and the outer one, starting at 2, finds
    // the one at 4. The key is then the first 4 characters and the filler starts at 5.
    const std::size_t second = row->intent.find(':', row->intent.find(':') + 1);
    // Comparing the full filler catches bytes of another row mixed into this one, even where the
    // line still parses.
    EXPECT_EQ(row->intent.substr(second + 1), filler);
    seen.insert(row->intent.substr(0, second));
    ++lines;
    start = nl + 1;
  }
  EXPECT_EQ(lines, std::size_t{kProcs * kRows});
  EXPECT_EQ(seen.size(), std::size_t{kProcs * kRows});
  EXPECT_EQ(read_all_rows(log_path(dir.path())).size(), std::size_t{kProcs * kRows});
}

TEST(IntentLatestLoggedIntent, LooksOnlyAtTheLastNonBlankLine) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no log at all
    std::optional<std::string> intent;
    std::vector<std::string> paths;
  };
  // The blank lines after the last row, one with a carriage return before it, are passed over, and
  // the number 3 among the paths is dropped while "a" and "b" stay. An empty intent is an answer
  // and differs from none. A last line that is garbage or an array gives nothing, although the row
  // before it is good.
  const std::vector<Case> cases = {
      {"no log", std::nullopt, std::nullopt, {}},
      {"last row with paths", "{\"intent\":\"old\"}\n{\"intent\":\"new\",\"writes_paths\":[\"a\",3,\"b\"]}\r\n\n  \n",
       "new", {"a", "b"}},
      {"empty intent kept", "{\"intent\":\"\"}\n", "", {}},
      {"garbage last line hides older rows", "{\"intent\":\"old\"}\nnot json\n", std::nullopt, {}},
      {"last is not an object", "{\"intent\":\"old\"}\n[1]\n", std::nullopt, {}},
      {"intent not a string, paths not an array", "{\"intent\":1,\"writes_paths\":\"a\"}\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write_text(log_path(dir.path()), *c.content);
    const LatestIntent got = read_latest_logged_intent(dir.path());
    EXPECT_EQ(got.intent, c.intent) << c.name;
    EXPECT_EQ(got.paths, c.paths) << c.name;
  }
}

TEST(IntentLatestLoggedIntent, ReadsTheLastLineOfALongLog) {
  // The last row lies across the pieces read from the end, after many rows.
  TempDir dir;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "{\"intent\":\"row " + std::to_string(i) + "\"}\n";
  // About 100,000 characters on one line, followed by blank lines, so the reader has to pass the
  // blanks first and then find where this long line begins.
  const std::string last = "{\"intent\":\"" + std::string(100000, 'x') + "\",\"writes_paths\":[\"p\"]}";
  write_text(log_path(dir.path()), content + last + "\n\n   \n");
  LatestIntent got = read_latest_logged_intent(dir.path());
  ASSERT_TRUE(got.intent);
  // The size shows that the line was put together completely, with no piece lost or repeated;
  // `paths` comes from its very end.
  EXPECT_EQ(got.intent->size(), 100000u);
  EXPECT_EQ(got.paths, std::vector<std::string>{"p"});
  // A blank first line and nothing else.
  write_text(log_path(dir.path()), "  \n");
  EXPECT_FALSE(read_latest_logged_intent(dir.path()).intent);
  // The log is not followed through a link.
  TempDir other;
  write_text(other.path() / "elsewhere.jsonl", "{\"intent\":\"outside\"}\n");
  std::filesystem::remove(log_path(dir.path()));
  std::filesystem::create_symlink(other.path() / "elsewhere.jsonl", log_path(dir.path()));
  EXPECT_FALSE(read_latest_logged_intent(dir.path()).intent);
  EXPECT_TRUE(read_all_rows(log_path(dir.path())).empty());
}

TEST(IntentRowOrder, StableByTimestamp) {
  std::vector<IntentRow> rows;
  // "a" and "c" share timestamp 2, which makes the order of equal rows visible in both sorts.
  for (auto [name, ts] : std::vector<std::pair<std::string, std::uint64_t>>{{"a", 2}, {"b", 1}, {"c", 2}, {"d", 0}}) {
    IntentRow r = row_of(name);
    r.timestamp = ts;
    rows.push_back(r);
  }
  auto names = [](const std::vector<IntentRow>& rs) {
    std::string s;
    for (const auto& r : rs) s += r.intent;
    return s;
  };
  // The sorts work in place, so each gets a fresh copy in file order.
  auto newest = rows;
  sort_newest_first(newest);
  EXPECT_EQ(names(newest), "acbd");
  auto oldest = rows;
  // Expected "dbac", not "dbca": "a" stays before "c" here too, so oldest first is not simply
  // newest first reversed.
  sort_oldest_first(oldest);
  EXPECT_EQ(names(oldest), "dbac");
}

}  // namespace
}  // namespace zelk::intent_log

namespace zelk::intent_log {
namespace {

// The reader of plain lines decides every line as the general parser does:
// rows in many shapes, each cut short at every byte and with every byte
// replaced by characters that matter to the grammar.
TEST(IntentParseLine, PlainReaderAgreesWithTheGeneralParser) {
  // The timestamps include the largest 64-bit unsigned value and the number one above it. Other
  // rows repeat a key, put `source` at several depths in and outside the changeset, or carry
  // escapes and spaces, all places where a reader with its own grammar could stray from the
  // general one.
  const std::vector<std::string> bases = {
      R"({"agent_id":"a","intent":"fix it","timestamp":17,"intent_type":"BugFix","file":"src/a.py"})",
      R"({"intent":"x","timestamp":18446744073709551615,"why_stated_at":0,"change":"c","tool":"Edit"})",
      R"({"intent":"x","timestamp":18446744073709551616,"session_id":"","source":"s"})",
      R"({"intent":"x","timestamp":-1,"agent_id":7,"key_id":"k","signed_block_id":"b"})",
      R"({"intent":"x","timestamp":1.5e3,"changeset":{"source":"cs","n":[1,2,{"source":"deep"}]},"source":"top"})",
      R"({"intent":"x","changeset":{"source":3},"source":"top"})",
      R"({"intent":"x","changeset":{"source":"a"},"changeset":[],"source":"top"})",
      R"({"intent":"x","changeset":"no","changeset":{"other":1},"source":"top"})",
      R"({"intent":"first","intent":"second","file":"a","file":"","timestamp":0})",
      R"({"intent":1,"intent":"later wins"})",
      R"({"intent":"later loses","intent":null})",
      R"( { "intent" : "spaced" , "timestamp" : 5 , "x" : [ true , false , null , -0 , 0.25 , 1E+2 ] } )",
      R"({"intent":"nested","scope":{"a":{"b":{"c":[[[[{}]]]]}}}})",
      R"({"intent":"esc \" aped","file":"caf\u00e9"})",
      R"({"intent":"x","intent_type":"Bug\"Fix","file":"src\\a\/b.py","session_id":"s\t1"})",
      R"({"intent":"utf8 café","timestamp":3})",
      R"([{"intent":"in an array"}])",
      R"("just a string")",
      R"(42)",
      R"({})",
      R"({"timestamp":1})",
      R"({"intent":"x","changeset":{},"source":"top","e":[],"o":{}})",
      R"({"intent":"x","changeset":{"a":[],"source":"cs","b":{},"c":[{"source":"no"}]},"x":[[],{},[1]]})",
      R"({"intent":"x","a":[{"source":"no"}],"changeset":{"n":{"source":"deep"}},"source":"top"})",
      R"({"intent":"x","changeset":[{"source":"in an array"}],"source":"top","timestamp":9})",
      R"({"intent":"x","changeset":{"a":{}},"o":{"source":"not the changeset's"},"source":"top"})",
      // Longer than a few blocks of sixteen bytes, quotes falling on every lane.
      R"({"agent_id":"claude-code","intent":"Make the cache keep its entries, step 7","timestamp":1797428944,)"
      R"("source":"hook_auto","file":"src/pkg0/mod0.py","session_id":"sess-0","intent_type":"FeatureAdd",)"
      R"("scope":{"scope_version":1,"repo_id":"9f2c61d0","session_id":"sess-0","agent":"claude-code"}})",
  };
  // Quotes, brackets and number characters change the structure of a line. The tab is allowed
  // between tokens but not raw in a string, 0x01 is allowed in neither, 0xC3 starts a UTF-8
  // sequence that the next byte may not finish, and 0x7F is legal in a string.
  const std::string replacements = std::string("\"\\},]:1-0.eE x\t") + '\x01' + '\xc3' + '\x7f';
  std::size_t lines = 0;
  // Reuse is part of the test: a flag or text left over from the line before would show up as a
  // difference on the next one.
  RowKeys keys;  // one for every line, as the readers reuse theirs
  RowKeys texts;  // the same, asking for the intent too
  texts.with_intent = true;
  // An ASSERT in this lambda returns from the lambda only, so a failing line skips its remaining
  // checks and the loops go on with the next.
  auto check = [&](const std::string& line) {
    ++lines;
    const auto general = parse_intent_line_generic(line);
    EXPECT_EQ(parse_intent_line(line), general) << line;
    EXPECT_EQ(row_timestamp(line), general ? std::optional<std::uint64_t>(general->timestamp) : std::nullopt) << line;
    ASSERT_EQ(read_row_keys(line, keys), general.has_value()) << line;
    if (!general) return;
    // Turns a flag and a view into the optional the row holds. The view counts only when its flag
    // is set, and it is copied while the line and the buffers are still unchanged.
    auto given = [](bool has, std::string_view text) { return has ? std::optional<std::string>(text) : std::nullopt; };
    EXPECT_EQ(keys.timestamp, general->timestamp) << line;
    EXPECT_EQ(given(keys.has_intent_type, keys.intent_type), general->intent_type) << line;
    EXPECT_EQ(given(keys.has_file, keys.file), general->file) << line;
    EXPECT_EQ(given(keys.has_session_id, keys.session_id), general->session_id) << line;
    ASSERT_TRUE(read_row_keys(line, texts)) << line;
    // The intent has no flag of its own, since a line that reads as a row always has one.
    EXPECT_EQ(texts.intent, general->intent) << line;
    EXPECT_EQ(texts.timestamp, general->timestamp) << line;
    EXPECT_EQ(given(texts.has_file, texts.file), general->file) << line;
  };
  for (const std::string& base : bases) {
    check(base);
    // Starts at length 0, so the empty line is checked as well; the full line has been checked
    // just before.
    for (std::size_t cut = 0; cut < base.size(); ++cut) check(base.substr(0, cut));
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (char c : replacements) {
        // Each variant starts from the unchanged base, so it differs in one byte at most. A base
        // of n bytes thus gives 1 + n + 18n lines, which is 39 for the two-byte `{}`.
        std::string changed = base;
        changed[at] = c;
        check(changed);
      }
    }
  }
  // With the outer object this nests 131 levels deep, and the line after it 101. What the general
  // parser decides at each depth is not fixed here, only that the other readers decide the same.
  std::string deep = R"({"intent":"deep","a":)";
  for (int i = 0; i < 130; ++i) deep += "[";
  check(deep + std::string(130, ']') + "}");
  check(R"({"intent":"deep","a":)" + std::string(100, '[') + std::string(100, ']') + "}");
  // Guards against a test that passes because its loops hardly ran, for example after the bases
  // were cut down.
  EXPECT_GT(lines, 10000u);
}

}  // namespace
}  // namespace zelk::intent_log
