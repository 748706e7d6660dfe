// The local views end to end through the built program, from a repository's
// top and from a subdirectory: history, intents query (and the texts of
// summary and push), explain with a file, map (read back by Graphviz) and
// verify-env.

#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Ran;

// Runs the built program in a throwaway repository and compares its output with texts written out
// here or with answers computed through the library. The tests write the intent log, git notes,
// sources and settings straight to disk, so the row order, timestamps and malformed entries behind
// an answer are known. Most commands go through `both`, which runs them from the top and from
// `sub` and hands back the run from the top for the detailed checks. Each test starts from one
// commit and no intent log, and later steps build on the files that earlier ones left.
class ViewsE2E : public zelk_e2e::RepoTest {
 protected:
  // The commit gives the repository a HEAD, which the note in the map test is attached to. `sub`
  // has to exist before it can serve as a working directory.
  void SetUp() override {
    repo.write("README.md", "hello\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "start"});
    stdfs::create_directories(sub);
  }
  // Replaces the log instead of adding to it: the push test writes one row, then 150, and expects
  // 150 read, not 151.
  void log(const std::string& text) const { zelk_test::write_file(repo.root() / ".zelk/intent_log.jsonl", text); }
  // The same run from the top and from a subdirectory gives the same bytes.
  Ran both(const std::vector<std::string>& args, const zelk_e2e::Env& env = {}) const {
    // The command runs twice, so this suits only commands whose first run does not change the
    // answer of the second. The pushes below call `zelk` directly, because the stub cloud answers
    // by the number of requests it has seen.
    Ran top = zelk(args, env);
    Ran below = zelk(args, env, sub);
    EXPECT_EQ(below.status, top.status) << args[0];
    EXPECT_EQ(below.out, top.out) << args[0];
    EXPECT_EQ(below.err, top.err) << args[0];
    // A difference between the two runs fails the test but does not stop it, so the caller's
    // checks on the top run still report.
    return top;
  }
  // Initialised from `repo`, which belongs to the base class and so is built before this member.
  const stdfs::path sub = repo.root() / "src" / "deep";
};

TEST_F(ViewsE2E, HistoryShowsTheNewestRowsOfTheRepositoryLog) {
  // With no log file the text is "No intent history found". A log that exists but yields no rows
  // gets another text, checked at the end of this test.
  Ran none = both({"history"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "📜 Zelk History — Semantic Timeline\n\n  ℹ No intent history found\n\n");

  // One row for each way a line can be odd: a missing timestamp with a CRLF ending, a line that is
  // not JSON, an intent that is a number, and a last row without a newline.
  log("{\"timestamp\":1741944360,\"agent_id\":\"claude\",\"intent\":\"parse once\",\"file\":\"src/a.rs\"}\n"
      "{\"agent_id\":\"codex\",\"intent\":\"no time\",\"file\":\"src/b.rs\"}\r\n"
      "torn {\n"
      "{\"timestamp\":1741944420,\"agent_id\":\"gemini\",\"intent\":7,\"file\":\"src/a.rs\"}\n"
      "{\"timestamp\":1741944480,\"agent_id\":\"claude\",\"intent\":\"tidy\",\"file\":\"src/a.rs\"}");
  // Newest means last in the file, not latest by time: the row without a timestamp shows as 1970
  // yet keeps its place between the others. The torn line vanishes, and the numeric intent shows
  // as "?". The times are UTC: 1741944360 is 09:26 on 2025-03-14.
  Ran all = both({"history"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "📜 Zelk History — Semantic Timeline\n\n"
            "  2025-03-14 09:28 tidy by claude\n"
            "  2025-03-14 09:27 ? by gemini\n"
            "  1970-01-01 00:00 no time by codex\n"
            "  2025-03-14 09:26 parse once by claude\n\n");
  // The limit counts from the end of the log, so the last two readable rows remain.
  Ran two = both({"history", "--limit", "2"});
  EXPECT_EQ(two.out,
            "📜 Zelk History — Semantic Timeline\n\n"
            "  2025-03-14 09:28 tidy by claude\n"
            "  2025-03-14 09:27 ? by gemini\n\n");
  // --file keeps the rows that name the file as the typed query does: an
  // intent row (string intent) whose file is that text.
  Ran file = both({"history", "--file", "src/a.rs", "--limit", "5"});
  EXPECT_EQ(file.out,
            "📜 Zelk History — Semantic Timeline\n\n"
            "  2025-03-14 09:28 tidy by claude\n"
            "  2025-03-14 09:26 parse once by claude\n\n");
  Ran other = both({"history", "--file", "src/b.rs"});
  EXPECT_EQ(other.out, "📜 Zelk History — Semantic Timeline\n\n  1970-01-01 00:00 no time by codex\n\n");
  // The text for a log that is there while the filter or the limit leaves nothing to show.
  const std::string empty = "📜 Zelk History — Semantic Timeline\n\n"
                            "  ℹ No history yet. Use `zelk save` to start tracking.\n\n";
  EXPECT_EQ(both({"history", "--file", "src/c.rs"}).out, empty);
  EXPECT_EQ(both({"history", "--limit", "0"}).out, empty);
  // A negative limit is refused with status 2, whereas 0 is accepted and gives an empty view.
  EXPECT_EQ(zelk({"history", "--limit", "-1"}).status, 2);
}

// The expected answer is computed in this process from a full read of the log, so the program has
// to match that plain reading byte for byte, however it gets to its rows.
TEST_F(ViewsE2E, IntentsQueryAnswersAsTheQueryOfAllRowsOnEveryFixtureLog) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const stdfs::path path = repo.root() / ".zelk/intent_log.jsonl";
  // The fixture rows are dated relative to two hours before now, so the logs are made anew for
  // each run of the test.
  for (const auto& c : zelk_test::intent_log_cases(now - 7200)) {
    SCOPED_TRACE(c.name);
    log(c.text);
    // Each log is asked three ways: with no extra option, with a type, and with a limit of 3.
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"--type", "BugFix"}, {"--limit", "3"}}) {
      std::vector<std::string> args = {"intents", "query", "--json", "--since-hours", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      Ran r = both(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::optional<std::string> type;
      if (extra.size() == 2 && extra[0] == "--type") type = extra[1];
      // Without --limit the program must answer as if 50 had been given, so the default is pinned
      // here too.
      const std::uint64_t limit = extra.size() == 2 && extra[0] == "--limit" ? 3 : 50;
      const auto want = zelk::intent_query::query_rows(zelk::intent_log::read_all_rows(path), type, 0, limit, now);
      // Compared as text, not as parsed JSON, so key order, indentation and the closing newline
      // count as well.
      EXPECT_EQ(r.out, zelk::json::dump_pretty(want.to_json()) + "\n");
    }
  }
}

TEST_F(ViewsE2E, IntentsQueryTableWindowCapAndType) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  std::string text;
  // Timestamps run from now - 600 to now - 1, one second apart. Odd rows are typed BugFix, which
  // makes 300 of them, and even rows carry no type.
  for (int i = 0; i < 600; ++i) {
    text += fmt::format(R"({{"timestamp":{},"agent_id":"a{}","intent":"row {}"{}}})", now - 600 + i, i % 3, i,
                        i % 2 ? R"(,"intent_type":"BugFix")" : "") +
            "\n";
  }
  // 200 hours old, so outside the default window of 168 hours. It is written after newer rows, so
  // its place in the file does not tell its age.
  text += fmt::format(R"({{"timestamp":{},"agent_id":"old","intent":"ancient"}})", now - 200 * 3600) + "\n";
  // In UTF-8 each é takes two bytes: the 95 x and the first é fill 97 bytes, and the "..." of the
  // table brings that to 100. The whole text is 151 bytes long, so it has to be cut.
  const std::string long_text = std::string(95, 'x') + "ééé" + std::string(50, 'y');
  text += fmt::format(R"({{"timestamp":{},"agent_id":"z","intent":"{}","intent_type":"Docs"}})", now, long_text) + "\n";
  log(text);

  // Asks for more than the program gives: 1000 is lowered to 500 returned rows, while
  // total_matches still counts all 601 in the window, the 600 rows and the Docs one.
  Ran capped = both({"intents", "query", "--limit", "1000", "--json"});
  auto v = zelk::json::parse(capped.out);
  ASSERT_TRUE(v) << capped.out;
  EXPECT_EQ((*v)["total_matches"], 601);  // the window of 168 h leaves the ancient row out
  EXPECT_EQ((*v)["returned"], 500);
  // A negative window shuts nothing out, so the ancient row joins the 601. The = keeps -5 inside
  // the same argument as its option.
  EXPECT_EQ(zelk::json::parse(zelk({"intents", "query", "--since-hours=-5", "--json"}).out)->at("total_matches"), 602);

  Ran docs = both({"intents", "query", "--type", "Docs"});
  EXPECT_EQ(docs.status, 0);
  // Cut at a character boundary at or before byte 97: the second é would
  // straddle it.
  EXPECT_EQ(docs.out, fmt::format("Intent log query: type=Docs (since_hours=168) — 1 match(es), showing 1.\n"
                                  "  ts={} agent=z [Docs] :: {}é...\n",
                                  now, std::string(95, 'x')));
  // The newest BugFix rows are the highest odd ones. Row 599 has the time now - 600 + 599 = now -
  // 1 and agent 599 % 3 = 2; row 597 has now - 3 and agent 0.
  Ran two = both({"intents", "query", "--type", "BugFix", "--limit", "2"});
  EXPECT_EQ(two.out, fmt::format("Intent log query: type=BugFix (since_hours=168) — 300 match(es), showing 2.\n"
                                 "  ts={} agent=a2 [BugFix] :: row 599\n"
                                 "  ts={} agent=a0 [BugFix] :: row 597\n",
                                 now - 1, now - 3));
  // Revert is a valid type that no row carries, so this is an empty answer and not an error.
  Ran none = both({"intents", "query", "--type", "Revert"});
  EXPECT_EQ(none.out, "Intent log query: type=Revert (since_hours=168) — 0 match(es), showing 0.\n  (no entries)\n");

  // Type names are matched with their case. A wrong one leaves stdout empty, so a script reading
  // it gets no half answer, and the message on stderr lists the accepted names.
  Ran wrong = both({"intents", "query", "--type", "bugfix"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err,
            "✗ Invalid --type 'bugfix'. Must be one of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps\n");
}

TEST_F(ViewsE2E, IntentsSummaryAndPushTexts) {
  // No log has been written yet in this test, so both forms of the summary describe a missing log.
  // The prose repeats the window asked for, and the JSON shows that the default is 24 hours.
  Ran prose = both({"intents", "summary", "--since-hours", "12"});
  EXPECT_EQ(prose.out, "(no typed intents in the last 12h — log missing, empty, or all entries untyped)\n");
  Ran empty = both({"intents", "summary", "--json"});
  EXPECT_EQ(empty.out,
            "{\n  \"status\": \"empty\",\n  \"since_hours\": 24,\n  \"typed_total\": 0,\n  \"untyped\": 0,\n"
            "  \"type_count\": 0,\n  \"buckets\": []\n}\n");

  // The cloud stores nothing of one row, then refuses both batches of 150.
  int calls = 0;
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) {
    ++calls;
    return calls == 1 ? zelk_test::StubResponse{200, R"({"stored":0})", {}} : zelk_test::StubResponse{500, "no", {}};
  });
  // Only runs given this environment reach the stub; the address is known once the server is up.
  const zelk_e2e::Env to_cloud = {{"ZELK_CLOUD_URL", cloud.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  log(R"({"timestamp":5,"agent_id":"a","intent":"one"})" "\n");
  // Run from the subdirectory, so the push also has to find the log at the repository's top. One
  // row makes one request, which uses up the single 200 answer.
  Ran one = zelk({"intents", "push"}, to_cloud, sub);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "✓ 1 intent read, 0 new to the cloud\n");
  std::string many;
  for (int i = 0; i < 150; ++i) many += fmt::format(R"({{"timestamp":{},"agent_id":"a","intent":"r{}"}})", i, i) + "\n";
  log(many);
  // 150 rows go out as two batches, and both get a 500. The rows still count as read, and the
  // refused batches are reported as queued.
  Ran queued = zelk({"intents", "push"}, to_cloud);
  EXPECT_EQ(queued.out,
            "✓ 150 intents read, 0 new to the cloud\n"
            "  ⚠ 2 batches could not be delivered and are queued in .zelk/outbox — they retry on the next sync\n");
  // Nothing was delivered before, so the same 150 rows are read again. The number of queued
  // batches is still 2, not 4, after a second refused push.
  Ran line = zelk({"intents", "push", "--json"}, to_cloud);
  auto v = zelk::json::parse(line.out);
  ASSERT_TRUE(v) << line.out;
  // The first newline found is also the last byte, so the output is one line that a script can
  // read as such.
  EXPECT_EQ(line.out.find('\n'), line.out.size() - 1);  // one compact line
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this check also needs `zelk::json` to keep keys in
  // the order of the text.
  for (const auto& [k, _] : v->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"read", "stored", "queued_batches", "repo"}));
  EXPECT_EQ((*v)["read"], 150);
  EXPECT_EQ((*v)["queued_batches"], 2);
  EXPECT_TRUE((*v)["repo"].is_string());
}

// Goes through what `explain` can meet in turn: a line with no record, a name not in the file, a
// commit with a note, a line not committed yet, and a directory outside a repository. The status
// is 0 in each of them, so only the text tells them apart.
TEST_F(ViewsE2E, ExplainWithAFileTracesTheLine) {
  repo.write("src/app.py", "def load():\n    return 1\n\ndef keep():\n    return 2\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "app"});
  const std::string head =
      "\n🔍 Zelk Explain: Tracing code provenance...\n\n"
      "  reading committed history: the commit that wrote this line, and the session behind it\n\n";
  // Taken right after the commit that adds src/app.py, so it names the commit that wrote `load`.
  // Nothing below commits again, and it stays valid to the end.
  const std::string short_id = repo.git({"rev-parse", "--short=7", "HEAD"});

  // The commit is found, but it has no note and no session names the file, so the answer stops at
  // the commit and offers a git command instead.
  Ran unrecorded = zelk({"explain", "load", "src/app.py"});
  EXPECT_EQ(unrecorded.status, 0);
  EXPECT_EQ(unrecorded.out, head + "  ⚠️ 'load' was last written by commit " + short_id +
                                ", but nothing was recorded\n"
                                "about why: no Zelk session names src/app.py, and the commit carries no\n"
                                "checkpoint note. The code predates Zelk here, or the commit was made\n"
                                "without `zelk log-intent`.\n\n"
                                "  💡 Try: git log -S \"load\" --oneline src/app.py\n");
  // Run from src/ with a path relative to it. The answer and the suggested command repeat the path
  // as typed, so the command can be pasted in that directory.
  Ran not_found = zelk({"explain", "absent", "app.py"}, {}, repo.root() / "src");
  EXPECT_EQ(not_found.status, 0);
  EXPECT_EQ(not_found.out, head + "  ⚠️ 'absent' does not appear anywhere in app.py.\n"
                               "`explain` looks for the identifier in the file as it is on disk right now.\n\n"
                               "  💡 Try: git log -S \"absent\" --oneline app.py\n");

  // Puts the record on the commit with git itself, without the program. The note has no id, and
  // the answer below names the session after the commit: "commit-" and the short id.
  repo.git({"notes", "--ref=zelk", "add", "-m", R"({"agent_id":"claude","intent":"load the app","timestamp":9})",
            "HEAD"});
  // Asked from src/ as app.py, yet the touched file is listed as src/app.py, relative to the
  // repository's top.
  Ran traced = zelk({"explain", "load", "app.py"}, {}, repo.root() / "src");
  EXPECT_EQ(traced.status, 0);
  EXPECT_EQ(traced.out, head + "  Agent claude: commit-" + short_id + "\n  ↳ Commit: " + short_id +
                            "\n  ↳ Files touched: src/app.py\n  ↳ Checkpoints: 1\n\n"
                            "  💬 Conversation transcript (1 entries):\n\n    INTENT load the app\n");
  // The path from the top must give the same bytes as the relative one. `both` cannot check this,
  // because it passes the same arguments in both places.
  EXPECT_EQ(zelk({"explain", "load", "src/app.py"}).out, traced.out);

  repo.write("src/app.py", "def load():\n    return 1\n\ndef keep():\n    return 2\n\ndef fresh():\n    pass\n");
  Ran uncommitted = zelk({"explain", "fresh", "src/app.py"});
  EXPECT_EQ(uncommitted.status, 0);
  EXPECT_NE(uncommitted.out.find("  ⚠️ 'fresh' is at src/app.py:7, which is not committed yet.\n"), std::string::npos)
      << uncommitted.out;

  // Outside a repository the answer says so; the status stays 0.
  zelk_test::TempDir outside;
  zelk_test::write_file(outside / "x.py", "load\n");
  Ran nowhere = zelk({"explain", "load", "x.py"}, {}, outside.path());
  EXPECT_EQ(nowhere.status, 0);
  // The check stops at the opening bracket, leaving the detail that follows it free to vary.
  EXPECT_NE(nowhere.out.find("  ⚠️ Cannot trace 'load' in x.py: not a git repository here ("), std::string::npos)
      << nowhere.out;
}

TEST_F(ViewsE2E, MapWritesAGraphDotReads) {
  const std::string title = "\n🕸️ Zelk Semantic Merkle-Graph (Latest State)\n\n";
  // An empty history is an answer and not a failure: the cross goes to stdout and the status is 0.
  Ran none = both({"map"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, title + "✗ No semantic history found.\n");

  zelk::checkpoint::CheckpointData cp;
  cp.id = "ck-1";
  cp.agent_id = "t";
  cp.intent = "odd names";
  cp.timestamp = 1000;
  // The nodes all get the same id and hash, so only their identifiers tell them apart, and the
  // expected graph needs edges resolved by name.
  auto node = [](std::string name, std::vector<zelk::models::DependencyUri> deps) {
    zelk::models::AstNode n;
    n.node_id = "node1_0000000000000000";
    n.content_hash = "ast1_0000000000000000";
    n.kind = "function_definition";
    n.identifier = std::move(name);
    n.dependencies = std::move(deps);
    return n;
  };
  // The names hold quotes and backslashes, which must be escaped inside a DOT string. The
  // backslash at the end matters most: unescaped, it would swallow the closing quote of the label.
  // The two nodes call each other, and the third name belongs to no node.
  cp.ast_nodes = {node("say \"hi\"", {{"C:\\tmp\\", std::nullopt}, {"ext\"ernal", "file:a\\b.py"}}),
                  node("C:\\tmp\\", {{"say \"hi\"", std::nullopt}})};
  auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  // Stored through the library as a note on HEAD, so `map` reads what the checkpoint store wrote
  // and no other command is needed to make it.
  ASSERT_TRUE(store->add_note(repo.git({"rev-parse", "HEAD"}), cp));

  Ran map = both({"map"});
  // These checks must stop the test on failure: the sizes subtracted below hold only when the
  // title and the hint really enclose the graph.
  ASSERT_EQ(map.status, 0) << map.err;
  ASSERT_TRUE(map.out.starts_with(title + "digraph {\n")) << map.out;
  const std::string hint = "\n  ↳ Paste this DOT output into Graphviz or WebGraphviz to visualize the architecture.\n\n";
  ASSERT_TRUE(map.out.ends_with("}\n" + hint)) << map.out;
  const std::string dot = map.out.substr(title.size(), map.out.size() - title.size() - hint.size());
  // Nodes are numbered in checkpoint order and the external target comes after them, as 2. Edges
  // follow the order of the dependencies, labelled "calls" between nodes and "calls_external" to a
  // name outside.
  EXPECT_EQ(dot,
            "digraph {\n"
            "    0 [ label = \"say \\\"hi\\\" (function_definition)\" ]\n"
            "    1 [ label = \"C:\\\\tmp\\\\ (function_definition)\" ]\n"
            "    2 [ label = \"ext\\\"ernal (External: file:a\\\\b.py)\" ]\n"
            "    0 -> 1 [ label = \"calls\" ]\n"
            "    0 -> 2 [ label = \"calls_external\" ]\n"
            "    1 -> 0 [ label = \"calls\" ]\n"
            "}\n");
  // Written outside the repository, so the checkout gains no extra file.
  zelk_test::write_file(repo.outside() / "map.dot", dot);
  // Needs Graphviz's `dot` on the PATH. It can print a warning and still exit with 0, so its
  // stderr has to be empty as well.
  auto svg = zelk_test::run("dot", {"-Tsvg", (repo.outside() / "map.dot").string()});
  EXPECT_EQ(svg.exit_code, 0) << svg.err;
  EXPECT_EQ(svg.err, "");
  // In the SVG the quotes are XML entities, which shows that `dot` read the escaped quotes as part
  // of the name.
  EXPECT_NE(svg.out.find("say &quot;hi&quot; (function_definition)"), std::string::npos) << svg.out;

  zelk_test::TempDir outside;
  // Unlike `explain`, `map` fails outside a repository with status 1. The title is already on
  // stdout by then, and the error goes to stderr.
  Ran nowhere = zelk({"map"}, {}, outside.path());
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out, title);
  EXPECT_TRUE(nowhere.err.starts_with("Error: ")) << nowhere.err;
}

TEST_F(ViewsE2E, VerifyEnvTable) {
  const std::string header = "🛡️  Zelk Production Gatekeeper: Simulating Deployment to ";
  // The target defaults to production, and a target without a constraint file is allowed.
  Ran missing = both({"verify-env"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, header + "production\n✓ No constraint schema found at production.zelk.json. Deployment allowed.\n");

  // `fetch` and `inner` both call requests, but one lies in src/ and the other in vendor/. `quiet`
  // calls nothing that is forbidden.
  repo.write("src/net.py", "import requests\n\ndef fetch():\n    return requests.get('u')\n");
  repo.write("vendor/lib.py", "def inner():\n    return requests.post('v')\n");
  repo.write("src/ok.py", "def quiet():\n    return len('x')\n");
  // The sources are staged but not committed, so the findings below come from code that HEAD does
  // not have. The constraint files are written afterwards and stay untracked.
  repo.git({"add", "."});
  // The 3 is no name; the run must get past it and still apply "requests".
  repo.write("staging.zelk.json", R"({"forbidden_dependencies":["requests",3]})");
  repo.write("production.zelk.json", R"({"forbidden_dependencies":["sqlite3"]})");
  repo.write("broken.zelk.json", "{not json");

  // Production now has a constraint file, but no source uses sqlite3, so the text differs from the
  // one for a missing file.
  Ran clean = both({"verify-env"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, header + "production\n✓ AST logic perfectly conforms to production constraints. Safe to deploy.\n");

  // Without strict mode a violation is only a warning, so the status stays 0. The second line says
  // "production" although the target is staging: that text is fixed, and only the header names the
  // target.
  Ran warned = both({"verify-env", "staging"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(both({"verify-env", "--target", "staging"}).out, warned.out);
  EXPECT_TRUE(warned.out.starts_with(header + "staging\n"
                                     "⚠️ Deployment Gatekeeper: The AI logic contains forbidden calls for production.\n"
                                     "  ↳ fetch calls forbidden dependency: "))
      << warned.out;
  EXPECT_TRUE(warned.out.ends_with("  ↳ This is a policy warning. The commit will proceed.\n")) << warned.out;
  EXPECT_EQ(warned.out.find("inner"), std::string::npos);  // vendor/ is not the project's code

  // A constraint file that cannot be parsed is an error with status 1, not treated as missing,
  // which would have allowed the deployment. The header is printed before the file is read.
  Ran broken = both({"verify-env", "broken"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, header + "broken\n");
  EXPECT_TRUE(broken.err.starts_with("Error: ")) << broken.err;

  // Strict mode is set in the home directory and not in the repository; the same target and
  // sources now give status 1 instead of 0.
  const stdfs::path credentials = repo.home() / ".zelk/credentials.json";
  zelk_test::write_file(credentials, R"({"strict_gatekeeper_mode":true})");
  Ran strict = both({"verify-env", "staging"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.out.find("🚨 Deployment Gatekeeper: Violation detected in Strict Mode. Commit blocked.\n"),
            std::string::npos);
  EXPECT_TRUE(strict.out.ends_with("  💡 To allow these changes, set `strict_gatekeeper_mode: false` with `zelk "
                                   "config set strict-mode false`\n"))
      << strict.out;
  // Adds a passcode hash and salt to the same settings. The verdict does not change, but the
  // closing hint no longer offers the config command and says that a human must unlock it.
  zelk_test::write_file(credentials, R"({"strict_gatekeeper_mode":true,"strict_mode_passcode_hash":")" +
                                         std::string(64, 'a') + R"(","strict_mode_passcode_salt":")" +
                                         std::string(32, 'b') + R"("})");
  Ran locked = both({"verify-env", "staging"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_TRUE(locked.out.ends_with("  💡 Strict mode is passcode-locked (human must unlock from terminal).\n"))
      << locked.out;
}

}  // namespace
