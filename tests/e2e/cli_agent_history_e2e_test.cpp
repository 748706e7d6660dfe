// Agent histories end to end: turn usage recorded by many processes at once,
// `zelk import` from a fixture home (resuming, and two runs at once), `why`
// finding the prompt behind a change, and `zelk dialects`.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <map>
#include <ctime>
#include <thread>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_zelk;

// The whole rows of an intent log that an import wrote, by their intent; a
// row torn by a failed write is no row.
std::map<std::string, int> imported_rows(const std::string& log) {
  // Counts rows per intent instead of collecting a set, so a prompt imported twice shows as 2 and
  // fails a comparison with 1.
  std::map<std::string, int> out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t nl = log.find('\n', at);
    // The last line may lack its newline. Its end is then the end of the text, and `at` moves one
    // past it, which ends the loop.
    if (nl == std::string::npos) nl = log.size();
    auto row = zelk::json::parse(std::string_view(log).substr(at, nl - at));
    at = nl + 1;
    // A row without `source` yields an empty string and is passed over, so rows written by other
    // commands do not count.
    if (row && row->is_object() && row->value("source", "") == "import") ++out[row->value("intent", "")];
  }
  return out;
}

// Counts occurrences, not lines: two hits in one line add two. It equals the number of rows only
// for a needle that appears once per row.
int count_lines(const std::string& text, std::string_view needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Twenty processes update one session file at the same time. An update that read the file before
// another had written it would lose that turn, and the sums below would come out short.
TEST(CliAgentHistoryE2E, TwentyConcurrentTurnsAllCount) {
  zelk_test::GitRepo repo;
  std::vector<std::thread> runs;
  // Each thread writes only its own element and the vector never grows, so no lock is needed. A
  // slot still at -1 would mean its run never reported.
  std::vector<int> status(20, -1);
  for (int i = 0; i < 20; ++i)
    runs.emplace_back([&, i] {
      // The input count is i + 1, different in each run, so a wrong sum also gives a hint about
      // which turns were lost.
      auto r = run_zelk({"usage-record", "--session", "chat-1", "--agent", "claude", "--model", "claude-sonnet",
                         "--input", std::to_string(i + 1), "--output", "10", "--cache", "2"},
                        repo.root(), repo.home());
      status[static_cast<std::size_t>(i)] = r.exit_code;
    });
  // The statuses and the session file may be read only after the last thread has finished.
  for (auto& t : runs) t.join();
  for (int s : status) EXPECT_EQ(s, 0);
  auto doc = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk" / "sessions" / "chat-1.json"));
  ASSERT_TRUE(doc);
  const auto& u = (*doc)["token_usage"];
  EXPECT_EQ(u["input_tokens"], 210u);  // 1 + 2 + ... + 20
  // 20 runs of 10 output tokens; the cache figure below is 20 runs of 2, and the call count rises
  // by one per run.
  EXPECT_EQ(u["output_tokens"], 200u);
  EXPECT_EQ(u["cache_read_tokens"], 40u);
  EXPECT_EQ(u["api_call_count"], 20u);
  EXPECT_EQ((*doc)["model_name"], "claude-sonnet");

  // All zeros: nothing written, status 0.
  auto zero = run_zelk({"usage-record", "--session", "chat-2", "--agent", "a"}, repo.root(), repo.home());
  EXPECT_EQ(zero.exit_code, 0) << zero.err;
  EXPECT_EQ(zero.out, "");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "sessions" / "chat-2.json"));
}

// The session id becomes a file name under `.zelk/sessions`, so separators and parent references
// must be refused before a path is built from them.
TEST(CliAgentHistoryE2E, UsageRecordRefusesIdsThatNameOtherFiles) {
  zelk_test::GitRepo repo;
  repo.write(".zelk/intent_log.jsonl", "{\"agent_id\":\"a\",\"intent\":\"keep\",\"timestamp\":1}\n");
  // The last id contains a single backslash; the doubled one is only C++ escaping.
  for (const char* id : {"../intent_log", "..", "a\\b"}) {
    auto r = run_zelk({"usage-record", "--session", id, "--agent", "a", "--input", "5"}, repo.root(), repo.home());
    EXPECT_EQ(r.exit_code, 1) << id;
    EXPECT_NE(r.err.find("cannot name a session record"), std::string::npos) << r.err;
  }
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl"),
            "{\"agent_id\":\"a\",\"intent\":\"keep\",\"timestamp\":1}\n");
  // This is where `../intent_log` with the `.json` ending would have landed, one folder above the
  // session records.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "intent_log.json"));
}

// The built program lists a recorded session beside one only the intent log
// knows, each with its state, agent and counts.
TEST(CliAgentHistoryE2E, SessionsListsRecordedAndLoggedSessions) {
  // One session comes from a recorded turn and the other only from a log row, so the listing has
  // to merge two sources.
  zelk_test::GitRepo repo;
  auto recorded = run_zelk({"usage-record", "--session", "chat-9", "--agent", "claude", "--model", "claude-sonnet",
                            "--input", "1500", "--output", "500"},
                           repo.root(), repo.home());
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  // The logged row is dated 4000 seconds back, a little over an hour, and that session is expected
  // as ended. The time is taken from the clock because the state depends on age.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  repo.write(".zelk/intent_log.jsonl",
             fmt::format(R"({{"session_id":"logged-1","timestamp":{},"agent_id":"codex","intent":"split the parser","file":"p.py"}})"
                         "\n",
                         now - 4000));
  auto r = run_zelk({"sessions"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The text is matched up to the opening bracket and picked up again behind the closing one, so
  // the state word of the recorded session is left open.
  EXPECT_TRUE(r.out.starts_with("\n📋 Zelk Agent Sessions\n\n  ● chat-9 [")) << r.out;
  // The total adds both directions: 1500 input and 500 output tokens are printed as 2k.
  EXPECT_NE(r.out.find("] — claude (0 files, 0 checkpoints | 2k tokens)\n    ↳ model: claude-sonnet\n"), std::string::npos)
      << r.out;
  // A session known only from the log gets its counts from its rows: one row naming `p.py` gives
  // one file and one step.
  EXPECT_NE(r.out.find("  ● logged-1 [ENDED] — codex (1 files, 0 checkpoints)\n    ↳ \"split the parser\"\n"
                       "    ↳ from 1 logged step — no app or account was involved\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\x1b["), std::string::npos) << "no styles when the output is not a terminal";
}

// A cap that cannot be saved is an error, never "Budget updated:", and the
// report it came with is not run.
TEST(CliAgentHistoryE2E, ABudgetThatCannotBeSavedIsAnError) {
  zelk_test::GitRepo repo;
  // ~/.zelk is a file: the global configuration can be neither locked nor written.
  zelk_test::write_text(repo.home() / ".zelk", "not a folder\n");
  auto r = run_zelk({"usage", "--budget-daily", "5"}, repo.root(), repo.home());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("Budget updated"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Usage Report"), std::string::npos) << r.out;
  // The path in the message is the file inside the blocked folder, so the user sees what could not
  // be saved.
  EXPECT_NE(r.err.find("  ✗ Could not save " + (repo.home() / ".zelk" / "credentials.json").string() + ": "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(zelk_test::read_text(repo.home() / ".zelk"), "not a folder\n");
}

// A Claude Code log of the repository with three typed prompts a minute apart.
void claude_log(const zelk_test::GitRepo& repo, const std::string& id, std::uint64_t first_at, int prompts) {
  // Builds the project folder name from the checkout path, with a dash for each character that is
  // not a letter or digit: `/tmp/r.1` becomes `-tmp-r-1`. The importer must arrive at the same
  // name to find the log.
  std::string folder;
  for (char c : repo.root().string())
    folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  std::string body;
  std::uint64_t last = first_at;
  for (int i = 0; i < prompts; ++i) {
    // Prompt i is stamped 60 * i seconds after the first and its reply one second later, so three
    // prompts span 120 seconds. Calling again with a larger count repeats the earlier lines
    // exactly and adds new ones at the end.
    last = first_at + 60 * static_cast<std::uint64_t>(i);
    body += fmt::format(R"({{"type":"user","sessionId":"{}","cwd":"{}","timestamp":{},"message":{{"role":"user","content":"prompt {} of {}"}}}})"
                        "\n",
                        id, repo.root().string(), last, i + 1, id);
    body += fmt::format(R"({{"type":"assistant","timestamp":{},"message":{{"content":[{{"type":"text","text":"done"}}]}}}})"
                        "\n",
                        last + 1);
  }
  const stdfs::path p = repo.home() / ".claude" / "projects" / folder / (id + ".jsonl");
  zelk_test::write_text(p, body);
  // Sets the modification time to that of the last reply, so the file looks as old as its contents
  // and not as if it had just been written.
  struct timeval tv[2] = {{static_cast<time_t>(last + 1), 0}, {static_cast<time_t>(last + 1), 0}};
  // A fatal check leaves only this helper; the calling test goes on, with the failure recorded.
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// Walks through the life of an import in one repository: a dry run, the first import, a repeat
// with nothing new, one added prompt, and then refused arguments.
TEST(CliAgentHistoryE2E, ImportTwiceImportsOnce) {
  zelk_test::GitRepo repo;
  claude_log(repo, "sess-a", 1714557600, 3);
  claude_log(repo, "sess-b", 1714560000, 2);
  // The dry run counts the 3 and 2 prompts of both sessions but must not create the intent log.
  auto dry = run_zelk({"import", "--dry-run", "--json"}, repo.root(), repo.home());
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  auto dry_doc = zelk::json::parse(dry.out);
  ASSERT_TRUE(dry_doc) << dry.out;
  EXPECT_EQ((*dry_doc)["prompts"], 5u);
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "intent_log.jsonl"));

  auto first = run_zelk({"import", "--json"}, repo.root(), repo.home());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto doc = zelk::json::parse(first.out);
  ASSERT_TRUE(doc);
  // The dump is compared as text, so the order of the keys matters too. `latest` is the second
  // prompt of `sess-b`, 1714560000 + 60.
  EXPECT_EQ(zelk::json::dump(*doc),
            R"({"dry_run":false,"sessions":2,"prompts":5,"unchanged_sessions":0,"outside_since":0,"pushed":0,)"
            R"("by_dialect":{"claude":{"sessions":2,"prompts":5,"unchanged_sessions":0,"outside_since":0,)"
            R"("earliest":1714557600,"latest":1714560060}}})");
  zelk_test::write_text(repo.outside() / "import.json", first.out);
  // With `-e` jq exits nonzero when the expression is false. `keys_unsorted` keeps the order of
  // the document, and the last clause checks that the total equals the sum over the dialects.
  auto jq = zelk_test::run(
      "jq", {"-e",
             R"(keys_unsorted == ["dry_run","sessions","prompts","unchanged_sessions","outside_since","pushed","by_dialect"])"
             R"( and (.by_dialect.claude | keys_unsorted) == ["sessions","prompts","unchanged_sessions","outside_since","earliest","latest"])"
             R"( and .prompts == ([.by_dialect[].prompts] | add))",
             (repo.outside() / "import.json").string()});
  EXPECT_EQ(jq.exit_code, 0) << jq.out << jq.err;
  const std::string log = zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl");
  EXPECT_EQ(count_lines(log, "\"source\":\"import\""), 5);
  EXPECT_NE(log.find("\"imported_from\":\"claude session sess-a\""), std::string::npos) << log;
  auto marks = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk" / "imported.json"));
  ASSERT_TRUE(marks);
  // A mark keeps the time of the last imported prompt and the number of rows: `sess-a` reaches
  // 1714557600 + 120 after 3 rows. The next import resumes from these marks.
  EXPECT_EQ(zelk::json::dump(*marks),
            R"({"claude/sess-a":{"through":1714557720,"rows":3},"claude/sess-b":{"through":1714560060,"rows":2}})");

  auto second = run_zelk({"import"}, repo.root(), repo.home());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("Imported 0 prompt(s) from 0 session(s)"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("2 session(s) unchanged since the last import"), std::string::npos) << second.out;
  // Byte equality shows that the repeat neither appended nor rewrote anything.
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl"), log);

  // One more prompt in a session: only it comes in.
  claude_log(repo, "sess-b", 1714560000, 3);
  auto third = run_zelk({"import", "--json"}, repo.root(), repo.home());
  auto third_doc = zelk::json::parse(third.out);
  ASSERT_TRUE(third_doc) << third.out << third.err;
  EXPECT_EQ((*third_doc)["prompts"], 1u);
  EXPECT_EQ((*third_doc)["unchanged_sessions"], 1u);

  // A failed import without `--json` writes only to standard error, which keeps standard output
  // empty for scripts.
  auto unknown = run_zelk({"import", "--dialect", "nope"}, repo.root(), repo.home());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "✗ no agent history `nope` on this machine (`zelk dialects` lists them)\n");
  // With --json the failure is a document of its own on standard output.
  auto unknown_json = run_zelk({"import", "--dialect", "nope", "--json"}, repo.root(), repo.home());
  EXPECT_EQ(unknown_json.exit_code, 1);
  EXPECT_EQ(unknown_json.out, R"j({"error":"no agent history `nope` on this machine (`zelk dialects` lists them)"})j" "\n");
  EXPECT_EQ(unknown_json.err, "");
  auto bad_since = run_zelk({"import", "--since", "soon"}, repo.root(), repo.home());
  EXPECT_EQ(bad_since.exit_code, 1);
}

// Both processes start with no marks and see the same 8 sessions of 4 prompts. Unless reading the
// marks and appending rows exclude the other process, rows would be doubled.
TEST(CliAgentHistoryE2E, TwoImportsAtOnceAddNoDuplicate) {
  zelk_test::GitRepo repo;
  for (int i = 0; i < 8; ++i) claude_log(repo, fmt::format("s{}", i), 1714557600 + 1000 * i, 4);
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i)
    runs.emplace_back([&] {
      auto r = run_zelk({"import"}, repo.root(), repo.home());
      EXPECT_EQ(r.exit_code, 0) << r.err;
    });
  for (auto& t : runs) t.join();
  // Exactly 32: more would mean duplicates, fewer would mean one run overwrote rows of the other.
  EXPECT_EQ(count_lines(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl"), "\"source\":\"import\""),
            32);
}

// The intent log stops taking rows part way (a file size limit): the rows
// written are marked, so the next import adds only the rest.
TEST(CliAgentHistoryE2E, AnImportCutShortResumesWithoutDuplicates) {
  zelk_test::GitRepo repo;
  for (int i = 0; i < 8; ++i) claude_log(repo, fmt::format("s{}", i), 1714557600 + 1000 * i, 4);
  const zelk_e2e::Env env = zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()), {});
  // In bash the limit of 4 blocks is 4 KiB per file. Ignoring XFSZ makes the write fail with an
  // error instead of killing the process, and an ignored signal stays ignored across `exec`. The
  // program path arrives as `$0`.
  auto cut = zelk_e2e::run_program("bash", {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" import", ZELK_BIN},
                                   repo.root(), env);
  EXPECT_EQ(cut.exit_code, 1) << cut.out << cut.err;
  EXPECT_TRUE(cut.err.starts_with("✗ imported ")) << cut.err;
  EXPECT_NE(cut.err.find(" row(s), then could not write the intent log: "), std::string::npos) << cut.err;
  int written = 0;
  for (const auto& [intent, n] : imported_rows(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl")))
    written += n;
  // Both bounds are needed: with 0 rows or all 32 written, the run would not have been cut in the
  // middle and the resume below would prove nothing.
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 32);
  auto marks = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk" / "imported.json"));
  ASSERT_TRUE(marks) << "the rows written before the failure are marked";
  std::uint64_t marked = 0;
  for (const auto& [key, m] : marks->items()) marked += m["rows"].get<std::uint64_t>();
  // The marks must agree with the whole rows on disk. A higher count would make the next import
  // skip prompts that were never written; a lower one would repeat some.
  EXPECT_EQ(marked, static_cast<std::uint64_t>(written));

  auto rest = run_zelk({"import"}, repo.root(), repo.home());
  ASSERT_EQ(rest.exit_code, 0) << rest.err;
  std::map<std::string, int> want;
  // Each of the 32 prompts is expected exactly once. Comparing whole maps catches missing, doubled
  // and unexpected rows alike, while a torn line left by the cut run is passed over by the reader.
  for (int i = 0; i < 8; ++i)
    for (int k = 1; k <= 4; ++k) want[fmt::format("prompt {} of s{}", k, i)] = 1;
  EXPECT_EQ(imported_rows(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl")), want);
}

TEST(CliAgentHistoryE2E, WhyShowsThePromptBehindAChange) {
  zelk_test::GitRepo repo;
  repo.write("src/a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "add a"});
  // The commit's own time anchors the other records. Git prints a newline after the number, where
  // the conversion simply stops.
  const std::uint64_t t = std::stoull(repo.git({"log", "-1", "--format=%ct"}));
  // The two prompts fall 120 and 60 seconds before the commit, so the second is the closest one
  // preceding the change.
  claude_log(repo, "sess-why", t - 120, 2);
  // This row is the link between the two sides: it names the file at the commit's time and the
  // session in which the prompts were typed.
  repo.write(".zelk/intent_log.jsonl",
             fmt::format(R"({{"agent_id":"claude","intent":"add the file","timestamp":{},"session_id":"sess-why","file":"src/a.txt"}})"
                         "\n",
                         t));
  auto r = run_zelk({"why", "src/a.txt:1", "--json"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("prompt 2 of sess-why"), std::string::npos) << r.out;
}

TEST(CliAgentHistoryE2E, DialectsListsTheReadersAndTheirRoots) {
  zelk_test::GitRepo repo;
  // Only the Codex folder is created, so Claude is expected as not installed, and the root
  // reported for Codex must be this path.
  stdfs::create_directories(repo.home() / ".codex" / "sessions");
  const stdfs::path manifests = repo.outside() / "dialects";
  // A manifest in the extra folder adds a reader of its own. Its root under the home folder does
  // not exist here, so it is listed but not installed.
  zelk_test::write_text(manifests / "wire.json",
                        R"({"id":"wire","display":"Wire","root":"~/wire","sessions":{"glob":"*.jsonl"},)"
                        R"("prompt":{"when":{"kind":"human"},"text":"body"}})");
  // This manifest takes the id of a known reader and leaves out most fields. It must be named on
  // standard error without failing the command or disturbing the Codex entry.
  zelk_test::write_text(manifests / "broken.json", R"({"id":"codex","display":"x"})");
  const zelk_e2e::Env env = {{"ZELK_DIALECTS_DIR", manifests.string()}};
  auto r = run_zelk({"dialects", "--json"}, repo.root(), repo.home(), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc && doc->is_array()) << r.out;
  // Four readers come with the program and one from the manifest. The check is fatal because the
  // loop below indexes five elements.
  ASSERT_EQ(doc->size(), 5u);
  const char* ids[] = {"claude", "codex", "kimi", "opencode", "wire"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*doc)[i]["id"], ids[i]);
  EXPECT_EQ((*doc)[0]["installed"], false);
  EXPECT_EQ((*doc)[1]["root"], (repo.home() / ".codex" / "sessions").string());
  EXPECT_EQ((*doc)[4]["installed"], false);
  EXPECT_NE(r.err.find((manifests / "broken.json").string() + ": "), std::string::npos) << r.err;
  zelk_test::write_text(repo.outside() / "dialects.json", r.out);
  // The range builds five copies of the key list, so each entry must have the same four keys in
  // the same order.
  auto jq = zelk_test::run("jq", {"-e",
                                  R"(map(.id) == ["claude","codex","kimi","opencode","wire"])"
                                  R"( and map(keys_unsorted) == [range(5) | ["id","display","root","installed"]])",
                                  (repo.outside() / "dialects.json").string()});
  EXPECT_EQ(jq.exit_code, 0) << jq.out << jq.err;
}

TEST(CliAgentHistoryE2E, ImportReadsOpenCodeAndManifestHistories) {
  zelk_test::GitRepo repo;
  // OpenCode keeps a session and its messages in separate files. The folder under `message`
  // carries the session id, and the session file supplies the directory that ties it to this
  // repository.
  const stdfs::path oc = repo.home() / ".local" / "share" / "opencode" / "storage";
  zelk_test::write_text(oc / "session" / "p" / "o1.json",
                        fmt::format(R"({{"id":"o1","directory":"{}","time":{{"created":1714557600,"updated":1714557700}}}})",
                                    repo.root().string()));
  zelk_test::write_text(oc / "message" / "o1" / "m1.json",
                        R"({"id":"m1","role":"user","content":"tidy the parser","time":{"created":1714557601}})");
  const stdfs::path manifests = repo.outside() / "dialects";
  // The manifest maps names for the importer: folder from `cwd`, time from `ts`, prompt text from
  // `body`, and only lines whose `kind` is `human` are prompts.
  zelk_test::write_text(manifests / "wire.json",
                        R"({"id":"wire","display":"Wire","root":"~/wire","sessions":{"glob":"*.jsonl"},)"
                        R"("fields":{"cwd":"cwd","timestamp":"ts"},"prompt":{"when":{"kind":"human"},"text":"body"}})");
  zelk_test::write_text(repo.home() / "wire" / "w1.jsonl",
                        fmt::format(R"({{"cwd":"{}","kind":"human","body":"rename the flag","ts":1714557650}})" "\n",
                                    repo.root().string()));
  const zelk_e2e::Env env = {{"ZELK_DIALECTS_DIR", manifests.string()}};
  auto r = run_zelk({"import", "--json"}, repo.root(), repo.home(), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  // One prompt from each history; the counts per dialect below show that neither reader picked up
  // both.
  EXPECT_EQ((*doc)["prompts"], 2u);
  EXPECT_EQ((*doc)["by_dialect"]["opencode"]["prompts"], 1u);
  EXPECT_EQ((*doc)["by_dialect"]["wire"]["prompts"], 1u);
  const std::string log = zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl");
  EXPECT_NE(log.find("tidy the parser"), std::string::npos) << log;
  EXPECT_NE(log.find("rename the flag"), std::string::npos) << log;
}

// With --push each row written goes to the cloud as it is appended, and only
// those: a second run sends nothing; a dry run sends nothing.
TEST(CliAgentHistoryE2E, ImportPushSendsEachNewRowOnce) {
  zelk_test::GitRepo repo;
  claude_log(repo, "sess-p", 1714557600, 3);
  // Accepts whatever it is sent, so the number of requests depends only on what the command
  // decides to send.
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "{}", {}}; });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  auto dry = run_zelk({"import", "--push", "--dry-run"}, repo.root(), repo.home(), cloud);
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(stub.requests().empty());
  auto first = run_zelk({"import", "--push"}, repo.root(), repo.home(), cloud);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("3 row(s) sent to the team\n"), std::string::npos) << first.out;
  const auto reqs = stub.requests();
  // One request per row. The fatal check protects the indexing below, which also expects the
  // prompts in the order they were typed.
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].headers.at("authorization"), "Bearer tok");
    auto body = zelk::json::parse(reqs[i].body);
    ASSERT_TRUE(body) << reqs[i].body;
    EXPECT_NE(reqs[i].body.find(fmt::format("prompt {} of sess-p", i + 1)), std::string::npos) << reqs[i].body;
    EXPECT_NE(reqs[i].body.find("\"source\":\"import\""), std::string::npos) << reqs[i].body;
  }
  auto again = run_zelk({"import", "--push", "--json"}, repo.root(), repo.home(), cloud);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ((*zelk::json::parse(again.out))["pushed"], 0u);
  // Still the three requests of the first push: the repeat found no new rows, and rows already in
  // the log are not sent again.
  EXPECT_EQ(stub.requests().size(), 3u);
}

// `subagents --push` reports every run of the session and counts the accepted ones.
TEST(CliAgentHistoryE2E, SubagentsPushReportsEachRun) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "a"});
  repo.git({"checkout", "-q", "-b", "feature/x"});
  // The runs of a transcript lie in a folder named after it without its extension: `sess.jsonl`
  // has its agents under `sess/subagents`.
  const stdfs::path t = repo.outside() / "sess.jsonl";
  zelk_test::write_text(t, "{}\n");
  zelk_test::write_text(repo.outside() / "sess" / "subagents" / "agent-w1.jsonl", "{}\n");
  zelk_test::write_text(repo.outside() / "sess" / "subagents" / "agent-w1.meta.json",
                        R"({"agentType":"Explore","description":"look around"})");
  // This run has no meta file beside it, so it exercises the fallbacks for type and description.
  zelk_test::write_text(repo.outside() / "sess" / "subagents" / "agent-w2.jsonl", "{}\n");
  // Atomic because the stub's handler may run on a thread other than the test's.
  std::atomic<int> seen{0};
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    // The first run is accepted with 201 and the second refused with 500, which gives the 1/2
    // below. The refusal does not change the exit status.
    return ++seen == 1 ? zelk_test::StubResponse{201, "{}", {}} : zelk_test::StubResponse{500, "{}", {}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin() + "/"}, {"ZELK_CLOUD_TOKEN", "tok"}};
  auto r = run_zelk({"subagents", "--transcript", t.string(), "--session", "s-9", "--push", "--json"},
                    repo.root() / "", repo.home(), cloud);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The count follows the JSON array on a line of its own, so with `--push` the output as a whole
  // is not one JSON document.
  EXPECT_TRUE(r.out.ends_with("]\npushed 1/2\n")) << r.out;
  const auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v2/subagent-runs");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer tok");
  auto body = zelk::json::parse(reqs[0].body);
  ASSERT_TRUE(body) << reqs[0].body;
  EXPECT_EQ((*body)["agent_id"], "w1");
  EXPECT_EQ((*body)["agent_type"], "Explore");
  EXPECT_EQ((*body)["session_id"], "s-9");
  EXPECT_EQ((*body)["branch"], "feature/x");
  EXPECT_TRUE(body->contains("repo_full_name"));
  // The transcript holds just an empty object, so there is no last message, and the field is left
  // out instead of being sent empty.
  EXPECT_FALSE(body->contains("last_message"));

  // No token: nothing is sent, nothing accepted, still status 0.
  auto none = run_zelk({"subagents", "--transcript", t.string(), "--session", "s-9", "--push"}, repo.root(),
                       repo.home(), {{"ZELK_CLOUD_URL", stub.origin()}});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_TRUE(none.out.ends_with("pushed 0/2\n")) << none.out;
  // The total stays at two because both runs were found, but the service saw no further request.
  EXPECT_EQ(stub.requests().size(), 2u);

  // The listing: a header naming the transcript, then one line per run,
  // indented by its depth, "—" for a run that was given no description.
  auto listed = run_zelk({"subagents", "--transcript", t.string()}, repo.root(), repo.home());
  EXPECT_EQ(listed.exit_code, 0);
  // The run without a meta file is shown with the type `subagent` and a dash for its description.
  EXPECT_EQ(listed.out, "2 sub-agent(s) — " + t.string() + "\n  Explore look around  w1\n  subagent —  w2\n");
}

TEST(CliAgentHistoryE2E, TranscriptSyncPrimesThenSendsTheAppendedTurns) {
  zelk_test::GitRepo repo;
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, "{}", {}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  const stdfs::path t = repo.outside() / "t.jsonl";
  // This turn exists before the first call. It only sets the starting point and must never be
  // sent.
  zelk_test::write_text(t, R"({"type":"user","message":{"content":"old"}})" "\n");
  const std::vector<std::string> args = {"transcript-sync", "--session", "s1", "--transcript", t.string(), "--verbose"};
  auto first = run_zelk(args, repo.root(), repo.home(), cloud);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.err, "zelk transcript-sync: first sight of this transcript: later turns will be sent from here\n");
  std::string more;
  for (int i = 0; i < 3; ++i) more += fmt::format(R"({{"type":"user","message":{{"content":"new {}"}}}})" "\n", i);
  // Writes the old text back with the new lines behind it, so the part already passed over keeps
  // its length and content, as in a real append.
  zelk_test::write_text(t, zelk_test::read_text(t) + more);
  auto second = run_zelk(args, repo.root(), repo.home(), cloud);
  // Three turns were added and each goes out as a request of its own, which the request count
  // below confirms.
  EXPECT_EQ(second.err, "zelk transcript-sync: 3 turn(s) read, 3 sent, 0 left for the next call\n");
  ASSERT_EQ(stub.requests().size(), 3u);
  EXPECT_EQ(stub.requests()[0].target, "/api/v2/sessions/s1/messages");
  // Nothing was appended since, so nothing is sent; without `--verbose` the command also stays
  // silent.
  auto quiet = run_zelk({"transcript-sync", "--session", "s1", "--transcript", t.string()}, repo.root(), repo.home(),
                        cloud);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST(CliAgentHistoryE2E, TokenAbReadsItsDataFile) {
  zelk_test::GitRepo repo;
  // The two rows share the id `q` and differ in `arm`, which makes them one pair: 300 - 100 input
  // tokens gives the +200 below. The last line is not JSON and must only cause a warning.
  repo.write("runs.jsonl",
             R"({"id":"q","arm":"plain","class":"c","size":"s","result":{"usage":{"input_tokens":300}}})" "\n"
             R"({"id":"q","arm":"zelk","class":"c","size":"s","result":{"usage":{"input_tokens":100}}})" "\n"
             "broken\n");
  auto r = run_zelk({"token-ab", "--data", "runs.jsonl"}, repo.root(), repo.home());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  1 clean pairs of 1 questions; 0 question(s) excluded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Δinput p50       +200"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "warning: 1 line(s) did not parse and were ignored\n");
  // A data file that cannot be read is an error, unlike a single bad line inside one that can.
  auto missing = run_zelk({"token-ab", "--data", "nope.jsonl"}, repo.root(), repo.home());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Error: "), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// Builds a session record as text, with 75 seconds between start and last activity and fixed input
// of 1000 tokens. Only the id, start, project and output differ between callers.
std::string usage_session(const std::string& id, std::uint64_t started, const std::string& project, std::uint64_t out) {
  zelk::Json s = {{"session_id", id},
                  {"agent_id", "claude"},
                  {"phase", "Idle"},
                  {"started_at", started},
                  {"last_activity", started + 75},
                  {"files_touched", zelk::Json::array({"a.rs"})},
                  {"checkpoint_count", 0},
                  {"token_usage",
                   {{"input_tokens", 1000},
                    {"output_tokens", out},
                    {"cache_read_tokens", 0},
                    {"cache_creation_tokens", 0},
                    {"api_call_count", 2}}},
                  {"model_name", "claude-opus"},
                  {"subagents", zelk::Json::array()},
                  {"project", project}};
  return zelk::json::dump(s);
}

TEST(CliAgentHistoryE2E, UsageJsonMeetsItsSchemaAndTheCsvReadsBack) {
  zelk_test::GitRepo repo;
  const std::uint64_t now = static_cast<std::uint64_t>(::time(nullptr));
  const stdfs::path usage = repo.home() / ".zelk" / "usage";
  // The comma and the quotes in the project name force quoting in the CSV export, which is read
  // back further down.
  zelk_test::write_text(usage / "s1.json", usage_session("s1", now - 100, "shop, \"east\"", 2000));
  zelk_test::write_text(usage / "s2.json", usage_session("s2", now - 200, "tools", 10));
  // The address has capitals on purpose: the report must show it in lower case and take the handle
  // from the part before the at sign.
  ASSERT_EQ(repo.run_git({"config", "user.email", "Test@Example.com"}).exit_code, 0);
  // A turn recorded in this checkout: a session of its own, counted for this developer.
  auto turn = run_zelk({"usage-record", "--session", "rec", "--agent", "claude", "--input", "10", "--output", "10"},
                       repo.root(), repo.home());
  ASSERT_EQ(turn.exit_code, 0) << turn.err;
  auto r = run_zelk({"usage", "--json", "--by-dev"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  zelk_test::write_text(repo.outside() / "report.json", r.out);
  // The closed objects reject unknown keys as well as missing ones. Three sessions are expected in
  // total, two from the home folder and one recorded here, but only the recorded one, with its 10
  // input tokens, is credited to the developer.
  const std::string schema = R"({
    "type":"object","additionalProperties":false,
    "required":["period","total","measured","project_scoped","measurement_notes","unattributed","by_model","by_day","by_project","sessions",
                "by_developer","self_developer"],
    "properties":{
      "period":{"const":"today"},
      "total":{"type":"object","additionalProperties":false,
        "required":["cost_usd","input_tokens","output_tokens","cache_read_tokens","cache_creation_tokens","cache_cost_usd","sessions"],
        "properties":{"cost_usd":{"type":"number"},"input_tokens":{"type":"integer"},"output_tokens":{"type":"integer"},
          "cache_read_tokens":{"type":"integer"},"cache_creation_tokens":{"type":"integer"},"cache_cost_usd":{"type":"number"},
          "sessions":{"const":3}}},
      "measured":{"type":"object","required":["cost_usd"]},
      "project_scoped":{"const":false},
      "measurement_notes":{"type":"array","items":{"type":"string"},"minItems":3},
      "unattributed":{"type":"object","required":["input_tokens","output_tokens","cost_usd"]},
      "by_model":{"type":"array","items":{"type":"object","required":["model","input_tokens","output_tokens","cost_usd","sessions"]}},
      "by_day":{"type":"array","items":{"type":"object","required":["date","cost_usd","sessions","tokens"],
        "properties":{"date":{"type":"string","pattern":"^[0-9]{4}-[0-9]{2}-[0-9]{2}$"}}}},
      "by_project":{"type":"array","minItems":2,"items":{"type":"object","required":["project","cost_usd","sessions","tokens"]}},
      "sessions":{"type":"array","minItems":2,"items":{"type":"object",
        "required":["session_id","agent_id","model","started_at","duration_secs","input_tokens","output_tokens","api_calls",
                    "cost_usd","cache_cost_usd","cache_read_tokens","files_touched","project","phase"],
        "properties":{"phase":{"enum":["active","idle","ended"]},"duration_secs":{"type":"integer"},"api_calls":{"type":"integer"}}}},
      "by_developer":{"type":"array","minItems":1,"maxItems":1,"items":{"type":"object",
        "required":["month","developer","handle","agent_id","input_tokens","output_tokens","cache_read_tokens","cost_usd","sessions","updated_at"],
        "properties":{"developer":{"const":"test@example.com"},"handle":{"const":"test"},"agent_id":{"const":"claude"},
          "month":{"type":"string","pattern":"^[0-9]{4}-[0-9]{2}$"},"input_tokens":{"const":10},"sessions":{"const":1}}}},
      "self_developer":{"const":"test@example.com"}}})";
  zelk_test::write_text(repo.outside() / "schema.json", schema);
  // `validate` raises on the first mismatch, so the exit status carries the verdict and standard
  // error names the offending field.
  auto checked = zelk_test::run(
      "python3", {"-c",
                  "import json, sys, jsonschema\n"
                  "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))\n",
                  (repo.outside() / "report.json").string(), (repo.outside() / "schema.json").string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.err << r.out;

  const stdfs::path csv = repo.outside() / "usage.csv";
  auto exported = run_zelk({"usage", "--export", csv.string()}, repo.root(), repo.home());
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "  ✓ Exported 3 sessions to " + csv.string() + "\n");
  // The empty `newline` leaves line ends to the csv module, as it requires for quoted fields.
  auto read = zelk_test::run("python3", {"-c",
                                         "import csv, json, sys\n"
                                         "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline='')))))\n",
                                         csv.string()});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  auto rows = zelk::json::parse(read.out);
  // A fatal check, since rows 1 and 2 are read next. The newest session comes first, so the
  // recorded turn is row 0, `s1` is row 1 and `s2` is row 2.
  ASSERT_TRUE(rows && rows->size() == 3) << read.out;
  EXPECT_EQ((*rows)[1]["project"], "shop, \"east\"");
  EXPECT_EQ((*rows)[1]["cost_usd"], "0.1650");  // 1,000 in and 2,000 out at opus rates
  // The stored phase is `Idle`; the export writes it in lower case.
  EXPECT_EQ((*rows)[2]["phase"], "idle");
  EXPECT_NE(zelk_test::read_text(repo.root() / ".zelk" / "usage_by_dev.jsonl").find("\"developer\":\"test@example.com\""),
            std::string::npos);

  // A plain file standing where a folder is needed makes the export fail without depending on
  // permissions.
  zelk_test::write_text(repo.outside() / "plain", "x\n");
  const std::string bad = (repo.outside() / "plain" / "u.csv").string();
  auto failed = run_zelk({"usage", "--export", bad}, repo.root(), repo.home());
  EXPECT_EQ(failed.exit_code, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that leaves the system's reason open.
  EXPECT_EQ(failed.err.rfind("  ✗ Failed to write " + bad + ": ", 0), 0u) << failed.err;
}

}  // namespace

namespace {

TEST(CliAgentHistoryE2E, UsagePushSendsFinishedDaysInBatches) {
  zelk_test::GitRepo repo;
  const std::uint64_t now = static_cast<std::uint64_t>(::time(nullptr));
  // Rounds down to midnight UTC, since Unix time counts days of 86400 seconds.
  const std::uint64_t today = now - now % 86400;
  std::string log;
  // One reply on each of the 45 days before today, 30 seconds after midnight. None falls on the
  // current day, which is not finished and would not be reported.
  for (std::uint64_t d = 1; d <= 45; ++d)
    log += fmt::format(
        R"({{"type":"assistant","timestamp":{},"message":{{"model":"claude-sonnet","usage":{{"input_tokens":10,"output_tokens":5}}}}}})"
        "\n",
        today - d * 86400 + 30);
  zelk_test::write_text(repo.home() / ".claude" / "projects" / "-w" / "t.jsonl", log);
  std::atomic<int> calls{0};
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& r) {
    // A wrong path or token gets 404, so the slashes added to the address below must be trimmed
    // for the run to get as far as the third batch.
    if (r.target != "/api/v1/billing/usage/tokens" || r.headers.at("authorization") != "Bearer tok")
      return zelk_test::StubResponse{404, "{}", {}};
    // Two batches succeed and the third fails, which leaves the push partly done.
    if (++calls == 3) return zelk_test::StubResponse{503, R"({"error":"meter down"})", {}};
    return zelk_test::StubResponse{200, R"({"recorded":20,"duplicate":0,"rejected":0,"developer_id":"d1"})", {}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin() + "//"}, {"ZELK_CLOUD_TOKEN", "tok"}};
  auto failed = run_zelk({"usage", "--push", "--push-days", "60"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(failed.exit_code, 1);
  // Two accepted batches of 20 make the 40 reported rows; the message must say so, because only
  // the last 5 are still owed.
  EXPECT_EQ(failed.err,
            "  ✗ Could not report usage: HTTP 503 Service Unavailable: meter down — 40 of 45 rows were reported before this and are "
            "already saved; re-run to send the rest\n");
  const auto sent = stub.requests();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : sent) sizes.push_back((*zelk::json::parse(r.body))["entries"].size());
  // 45 rows split into batches of at most 20. The third was sent and then refused, so it appears
  // here too.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));

  // A window of 0 days holds nothing to send, and that is a success with a notice, not an error.
  auto none = run_zelk({"usage", "--push", "--push-days", "0"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "  ℹ No finished days with model usage in the last 0 days — nothing to report.\n");
  // Here the token is missing from the environment and no sign-in is stored in this home, so the
  // command stops with the missing-token message.
  auto no_token = run_zelk({"usage", "--push"}, repo.root(), repo.home(), {{"ZELK_CLOUD_TOKEN", std::nullopt}});
  EXPECT_EQ(no_token.exit_code, 1);
  EXPECT_EQ(no_token.err,
            "  ✗ Could not report usage: No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.\n");
}

}  // namespace

namespace {

// Starts with a conversation in the home folder and no session record in the repository, so the
// checkpoint has to create both the record and the copied transcript.
TEST(CliAgentHistoryE2E, TheCommitCheckpointCopiesTheFoldersConversation) {
  zelk_test::GitRepo repo;
  std::string folder;
  // Uses the same naming rule as `claude_log`, because the conversation is found through the
  // checkout's path. The log is written by hand here since its timestamps are strings.
  for (char c : repo.root().string()) folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  zelk_test::write_text(repo.home() / ".claude" / "projects" / folder / "s.jsonl",
                        R"({"type":"user","sessionId":"cc","timestamp":"5","message":{"content":"rename the flag"}})" "\n"
                        R"({"type":"assistant","sessionId":"cc","timestamp":"6","message":{"content":[{"type":"text","text":"renamed"}]}})" "\n");
  auto r = run_zelk({"persist-checkpoint"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<stdfs::path> records;
  // Only `.json` files count as records, so other files in the folder do not disturb the check for
  // exactly one.
  for (const auto& e : stdfs::directory_iterator(repo.root() / ".zelk" / "sessions"))
    if (e.path().extension() == ".json") records.push_back(e.path());
  ASSERT_EQ(records.size(), 1u);
  auto record = zelk::json::parse(zelk_test::read_text(records[0]));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["agent_id"], "Claude Code");
  // The id is read from the record, not assumed, because it also names the transcript file. Both
  // the prompt and the reply must have been copied there.
  const std::string id = (*record)["session_id"].get<std::string>();
  const std::string transcript = zelk_test::read_text(repo.root() / ".zelk" / "transcripts" / (id + ".jsonl"));
  EXPECT_NE(transcript.find("rename the flag"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("renamed"), std::string::npos) << transcript;
}

}  // namespace
