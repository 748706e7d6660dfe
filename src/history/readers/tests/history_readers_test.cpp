// The history readers over fixture homes written in the agents' own formats.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <fmt/format.h>

#include <set>

#include <nlohmann/json.hpp>

#include "history/readers/dialects.hpp"
#include "history/readers/history.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::history;
using zelk::Json;

// Sets access and modification time to the same whole second. `ASSERT_EQ` returns from this helper
// only, so the calling test runs on after a failure.
void set_mtime(const stdfs::path& p, std::uint64_t secs) {
  struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// The parse result is dereferenced unchecked, so the literal must be valid JSON.
Json j(const char* text) { return *zelk::json::parse(text); }

// Large numbers are read as milliseconds: 1700000000123 becomes 1700000000, while the eleven
// digits of 99999999999 stay seconds. Offsets are applied, so 12:00+02:00 equals 10:00Z. Negative,
// pre-1970, overflowing and unreadable values all give 0.
TEST(HistoryHelpers, ParseTsReadsSecondsMillisAndRfc3339) {
  struct Case {
    const char* json;
    std::uint64_t want;
  } cases[] = {
      {"1700000000", 1700000000},
      {"1700000000123", 1700000000},
      {"99999999999", 99999999999},
      {"-5", 0},
      {"1700000000.9", 1700000000},
      {R"("1700000000")", 1700000000},
      {R"("+1700000000000")", 1700000000},
      {R"("2024-05-01T10:00:00Z")", 1714557600},
      {R"("2024-05-01T12:00:00+02:00")", 1714557600},
      {R"("1969-12-31T23:59:59Z")", 0},
      {R"("soon")", 0},
      {R"("99999999999999999999999")", 0},
      {"null", 0},
      {"true", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ts(j(c.json)), c.want) << c.json;
}

// Array items that render are joined by a line feed; an image item and a "text" that is no string
// drop out, which leaves "a\nb". Results are trimmed, and a value without any text gives an empty
// string, not an error.
TEST(HistoryHelpers, MessageTextRendersStringsArraysAndObjects) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"("  hi  ")", "hi"},
      {R"(["a", {"type":"text","text":"b"}, {"type":"image","text":"c"}, {"type":"text","text":3}])", "a\nb"},
      {R"({"content":"  c "})", "c"},
      {R"({"content":[{"type":"text","text":" x "}]})", "x"},
      {R"({"text":" t "})", "t"},
      {R"({"role":"user"})", ""},
      {"42", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(message_text(j(c.json)), c.want) << c.json;
}

// Two ways lead to true. Text made up entirely of closed tags counts, and words after the last tag
// undo that. Some known openings count by themselves: "<system-reminder>x" is never closed yet is
// injected, while "<foo>never closed" is not.
TEST(HistoryHelpers, InjectedTextIsMarkupOrAgentEchoes) {
  struct Case {
    const char* text;
    bool injected;
  } cases[] = {
      {"  <command-name>/clear</command-name>", true},
      {"<system-reminder>x", true},
      {"Caveat: The messages below were generated", true},
      {"<foo>a</foo>\n <bar-1>b</bar-1>", true},
      {"<foo>a</foo> then words", false},
      {"<foo>never closed", false},
      {"<>x</>", false},
      {"fix the <b> tag", false},
      {"", false},
      {"   ", false},
      {"please fix the bug", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_injected_text(c.text), c.injected) << c.text;
}

TEST(HistoryHelpers, RevLinesHandsLongLinesWholeFromTheEnd) {
  zelk_test::TempDir dir;
  const std::string big(300 * 1024, 'x');  // past one backward block
  // The closing line feed must not produce an empty first line, so exactly three lines are
  // expected below.
  zelk_test::write_text(dir.path() / "f", "first\n" + big + "\nlast\n");
  std::vector<std::string> seen;
  rev_lines(dir.path() / "f", [&](std::string_view l) {
    seen.emplace_back(l);
    return true;
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "last");
  EXPECT_EQ(seen[1], big);
  EXPECT_EQ(seen[2], "first");
}

// Builds one log row as a line. `extra` is raw JSON members without a leading comma, which lets a
// test add fields such as `"isMeta":true`.
std::string claude_line(const std::string& type, const std::string& text, const std::string& ts,
                        const std::string& extra = "") {
  Json row = Json::object();
  row["type"] = type;
  row["sessionId"] = "s";
  row["timestamp"] = ts;
  row["cwd"] = "/work/app";
  row["message"] = {{"role", type}, {"content", text}};
  std::string out = zelk::json::dump(row);
  // The dumped row ends in its closing brace, so inserting one character before the end puts the
  // extra members inside the object.
  if (!extra.empty()) out.insert(out.size() - 1, "," + extra);
  return out + "\n";
}

struct ClaudeHome {
  zelk_test::TempDir home;
  stdfs::path projects() const { return home.path() / ".claude" / "projects"; }
  // The time is set after the write, because writing would replace it with the current time.
  stdfs::path log(const std::string& folder, const std::string& id, const std::string& body, std::uint64_t mtime) {
    const stdfs::path p = projects() / folder / (id + ".jsonl");
    zelk_test::write_text(p, body);
    set_mtime(p, mtime);
    return p;
  }
};

// Folder name and recorded directory must both fit the scope. "-work-apple" shares the name prefix
// but its directory is not inside /work/app; "-other" records a fitting directory but sits under
// the wrong folder name.
TEST(ClaudeHistory, IndexesByFolderPrefixAndCwd) {
  ClaudeHome h;
  auto body = [](const char* cwd) {
    // Doubled braces are fmt's escape for literal ones; only the single pair after "cwd" is filled
    // in.
    return fmt::format(R"({{"type":"user","cwd":"{}","gitBranch":"main","timestamp":"2024-05-01T10:00:00Z","message":{{"content":"go"}}}})"
                       "\n",
                       cwd);
  };
  h.log("-work-app", "a", body("/work/app"), 300);
  h.log("-work-app-api", "b", body("/work/app/api"), 100);
  h.log("-work-apple", "c", body("/work/apple"), 200);
  h.log("-other", "d", body("/work/app"), 50);  // outside the prefix: never opened
  // The extension is compared with its case, so this log is not listed although folder and
  // directory fit.
  zelk_test::write_text(h.projects() / "-work-app" / "notes.JSONL", body("/work/app"));
  auto claude_reader = claude(h.home.path());
  ASSERT_TRUE(claude_reader->root());
  Scope scope;
  // The trailing slash must make no difference to the match.
  scope.directory = "/work/app/";
  auto got = claude_reader->index(scope);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "b");  // ascending activity
  EXPECT_EQ(got[1].id, "a");
  EXPECT_EQ(got[1].branch, "main");
  EXPECT_EQ(got[1].started_at, 1714557600u);
  // The index takes activity from the file's modification time, 300, and not from the much later
  // timestamp in the row.
  EXPECT_EQ(got[1].last_activity_at, 300u);
  EXPECT_FALSE(got[1].prompts);

  // Session b, modified at 100, now falls away; c at 200 would meet the limit but is still outside
  // the directory.
  scope.since = 200;
  got = claude_reader->index(scope);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "a");
}

// Rows that look like prompts but are not: a tool result even when its value is null, a true
// `isMeta`, a command echo and blank text. The string "true" in `isMeta` does not hide a row.
TEST(ClaudeHistory, CountsPromptsStepsAndReadsPromptsBefore) {
  ClaudeHome h;
  std::string body;
  body += claude_line("user", "one", "2024-05-01T10:00:01Z");
  body += claude_line("assistant", "ok", "2024-05-01T10:00:02Z");
  body += claude_line("user", "tool out", "2024-05-01T10:00:03Z", R"("toolUseResult":null)");
  body += claude_line("user", "meta as text", "2024-05-01T10:00:04Z", R"("isMeta":"true")");
  body += claude_line("user", "meta", "2024-05-01T10:00:05Z", R"("isMeta":true)");
  body += claude_line("user", "<command-name>/x</command-name>", "2024-05-01T10:00:06Z");
  body += claude_line("user", "   ", "2024-05-01T10:00:07Z", R"("gitBranch":"feat")");
  body += claude_line("user", "three", "2024-05-01T10:00:08Z");
  body += claude_line("user", "four", "2024-05-01T10:00:09Z");
  body += claude_line("user", "five", "2024-05-01T10:00:10Z");
  // A broken row that still contains "user" in quotes must be skipped without ending the read.
  body += "not json at all \"user\"\n";
  body += R"({"type":"ai-title","aiTitle":"First"})" "\n";
  body += R"({"type":"ai-title","aiTitle":"Second"})" "\n";
  h.log("-work-app", "s1", body, 500);
  auto r = claude(h.home.path());
  auto s = r->session_by_id("s1");
  ASSERT_TRUE(s);
  // This path would lead back to the same log, but an id is no path and must not be followed.
  EXPECT_FALSE(r->session_by_id("../-work-app/s1"));
  const Session c = r->count(*s);
  EXPECT_EQ(c.prompts, 5u);  // one, meta as text, three, four, five
  EXPECT_EQ(c.steps, 1u);
  // The last title row wins, and the branch below comes from the blank prompt's row, so rows that
  // are no prompts still supply details.
  EXPECT_EQ(c.title, "Second");
  EXPECT_EQ(c.branch, "feat");
  EXPECT_EQ(c.started_at, 1714557601u);
  // Counting replaces the modification time of 500 with the time of the newest dated row,
  // 10:00:10.
  EXPECT_EQ(c.last_activity_at, 1714557610u);

  auto prompts = r->prompts(*s);
  ASSERT_EQ(prompts.size(), 5u);
  EXPECT_EQ(prompts[0].text, "one");
  EXPECT_EQ(prompts[1].text, "meta as text");

  // Between the third and fourth of five dated prompts: the third, two later.
  auto hit = r->prompt_before(*s, 1714557608);
  // The given time equals that of "three", so a prompt at exactly that second counts as before it.
  // "four" and "five" remain as the two later ones.
  ASSERT_TRUE(hit && hit->prompt);
  EXPECT_EQ(hit->prompt->text, "three");
  EXPECT_EQ(hit->later, 2u);
  hit = r->prompt_before(*s, 100);  // before all: the last one, none later
  ASSERT_TRUE(hit && hit->prompt);
  EXPECT_EQ(hit->prompt->text, "five");
  EXPECT_EQ(hit->later, 0u);
  hit = r->prompt_before(*s, 0);
  EXPECT_EQ(hit->prompt->text, "five");
}

// The prompt is 307200 bytes long, so it checks that neither the forward listing nor the lookup of
// the last prompt cuts a row short.
TEST(ClaudeHistory, AThreeHundredKibPromptReadsWhole) {
  ClaudeHome h;
  const std::string big(300 * 1024, 'p');
  h.log("-work-app", "big", claude_line("user", "small", "2024-05-01T10:00:00Z") +
                                claude_line("user", big, "2024-05-01T10:00:01Z"),
        10);
  auto r = claude(h.home.path());
  auto s = r->session_by_id("big");
  ASSERT_TRUE(s);
  auto prompts = r->prompts(*s);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].text, big);
  auto hit = r->prompt_before(*s, 0);
  ASSERT_TRUE(hit && hit->prompt);
  EXPECT_EQ(hit->prompt->text, big);
}

// `id` is inserted as raw JSON and must bring its own quotes, while `cwd` is quoted here.
std::string codex_meta(const char* id, const char* cwd) {
  return fmt::format(R"({{"timestamp":"2024-05-01T10:00:00Z","type":"session_meta","payload":{{"id":{},"cwd":"{}"}}}})"
                     "\n",
                     id, cwd);
}
// The text goes in unescaped, so it must hold no quotes, backslashes or line feeds.
std::string codex_prompt(const char* text, const char* ts) {
  return fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"user_message","message":"{}"}}}})"
                     "\n",
                     ts, text);
}

TEST(CodexHistory, FindsRolloutsFourLevelsDownAndReadsIds) {
  zelk_test::TempDir home;
  const stdfs::path root = home.path() / ".codex" / "sessions";
  // Four folders below the root is still found. There is no meta row, so the id "abc" comes from
  // the end of the file name.
  zelk_test::write_text(root / "2024" / "05" / "01" / "x" / "rollout-2024-05-01T10-00-00-abc.jsonl",
                        codex_prompt("hello", "2024-05-01T10:00:01Z"));
  // One folder deeper than the walk goes, so "deep" must be missing from the result.
  zelk_test::write_text(root / "a" / "b" / "c" / "d" / "e" / "rollout-deep-zzz.jsonl", codex_meta(R"("deep")", "/w"));
  // A numeric `id` is not replaced by `session_id`; the name's last piece, "fallback", is used. In
  // the next file `id` is absent altogether, and there `session_id` does count.
  zelk_test::write_text(root / "rollout-num-fallback.jsonl",
                        R"({"type":"session_meta","payload":{"id":7,"session_id":"named","cwd":"/w"}})" "\n");
  zelk_test::write_text(root / "rollout-sid.jsonl",
                        R"({"type":"session_meta","payload":{"session_id":"named2","cwd":"/w"}})" "\n");
  // The name must start with "rollout-" and end in ".jsonl"; this file and the next each break one
  // of the two.
  zelk_test::write_text(root / "session-x.jsonl", codex_meta(R"("no")", "/w"));
  zelk_test::write_text(root / "rollout-x.json", codex_meta(R"("no2")", "/w"));
  auto r = codex(home.path());
  std::set<std::string> ids;
  for (const Session& s : r->index({})) ids.insert(s.id);
  EXPECT_EQ(ids, (std::set<std::string>{"abc", "fallback", "named2"}));
  auto s = r->session_by_id("abc");
  ASSERT_TRUE(s);
  const Session c = r->count(*s);
  EXPECT_EQ(c.prompts, 1u);
  EXPECT_EQ(c.last_activity_at, 1714557601u);
  // Only meta lines: no counts, the session unchanged.
  auto meta_only = r->session_by_id("sid");  // by the file name; the id inside is named2
  ASSERT_TRUE(meta_only);
  EXPECT_FALSE(r->count(*meta_only).prompts);
}

TEST(CodexHistory, PromptsAndPromptBefore) {
  zelk_test::TempDir home;
  const stdfs::path file = home.path() / ".codex" / "sessions" / "rollout-1-s9.jsonl";
  zelk_test::write_text(file, codex_meta(R"("s9")", "/work/app") + codex_prompt("first", "2024-05-01T10:00:01Z") +
                                  codex_prompt("   ", "2024-05-01T10:00:02Z") +
                                  codex_prompt("second", "2024-05-01T10:00:03Z"));
  auto r = codex(home.path());
  Scope scope;
  scope.directory = "/work/app";
  auto sessions = r->index(scope);
  ASSERT_EQ(sessions.size(), 1u);
  auto prompts = r->prompts(sessions[0]);
  ASSERT_EQ(prompts.size(), 2u);
  // The time is that of the blank prompt. Had it been kept, it would be the answer; instead
  // "first" is, with "second" later.
  auto hit = r->prompt_before(sessions[0], 1714557602);
  ASSERT_TRUE(hit && hit->prompt);
  EXPECT_EQ(hit->prompt->text, "first");
  EXPECT_EQ(hit->later, 1u);
  // A longer name with the same beginning is a different directory, not a child of /work/app.
  scope.directory = "/work/apple";
  EXPECT_TRUE(r->index(scope).empty());
}

// Only the folder for one agent exists, so one reader is installed, while `dialects` lists all
// four built-in ones whether or not their folders exist.
TEST(HistoryDialects, InstalledAndWhySeamFindTheSession) {
  ClaudeHome h;
  h.log("-work-app", "s1", claude_line("user", "make it fast", "2024-05-01T10:00:01Z"), 1714557601);
  zelk::repo::Context ctx;
  ctx.home = h.home.path();
  auto inst = installed(ctx);
  ASSERT_EQ(inst.size(), 1u);
  EXPECT_EQ(inst[0]->id(), "claude");
  EXPECT_EQ(dialects(ctx).size(), 4u);
  WhyHistories why(ctx);
  auto found = why.find_session("s1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second.dialect, "claude");
  // The pair holds the reader and its session, so the lookup goes on through the same reader. The
  // time asked for is 99 seconds after the prompt.
  auto hit = found->first->prompt_before(found->second, 1714557700);
  ASSERT_TRUE(hit.prompt);
  EXPECT_EQ(hit.prompt->text, "make it fast");
  EXPECT_FALSE(why.find_session("nope"));
}

}  // namespace
