// Agent histories end to end: turn usage recorded by many processes at once,
// `zelk import` from a fixture home (resuming, and two runs at once), `why`
// finding the prompt behind a change, and `zelk dialects`.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_zelk;

int count_lines(const std::string& text, std::string_view needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(CliAgentHistoryE2E, TwentyConcurrentTurnsAllCount) {
  zelk_test::GitRepo repo;
  std::vector<std::thread> runs;
  std::vector<int> status(20, -1);
  for (int i = 0; i < 20; ++i)
    runs.emplace_back([&, i] {
      auto r = run_zelk({"usage-record", "--session", "chat-1", "--agent", "claude", "--model", "claude-sonnet",
                         "--input", std::to_string(i + 1), "--output", "10", "--cache", "2"},
                        repo.root(), repo.home());
      status[static_cast<std::size_t>(i)] = r.exit_code;
    });
  for (auto& t : runs) t.join();
  for (int s : status) EXPECT_EQ(s, 0);
  auto doc = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk" / "sessions" / "chat-1.json"));
  ASSERT_TRUE(doc);
  const auto& u = (*doc)["token_usage"];
  EXPECT_EQ(u["input_tokens"], 210u);  // 1 + 2 + ... + 20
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

TEST(CliAgentHistoryE2E, UsageRecordRefusesIdsThatNameOtherFiles) {
  zelk_test::GitRepo repo;
  repo.write(".zelk/intent_log.jsonl", "{\"agent_id\":\"a\",\"intent\":\"keep\",\"timestamp\":1}\n");
  for (const char* id : {"../intent_log", "..", "a\\b"}) {
    auto r = run_zelk({"usage-record", "--session", id, "--agent", "a", "--input", "5"}, repo.root(), repo.home());
    EXPECT_EQ(r.exit_code, 1) << id;
    EXPECT_NE(r.err.find("cannot name a session record"), std::string::npos) << r.err;
  }
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl"),
            "{\"agent_id\":\"a\",\"intent\":\"keep\",\"timestamp\":1}\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "intent_log.json"));
}

// A Claude Code log of the repository with three typed prompts a minute apart.
void claude_log(const zelk_test::GitRepo& repo, const std::string& id, std::uint64_t first_at, int prompts) {
  std::string folder;
  for (char c : repo.root().string())
    folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  std::string body;
  std::uint64_t last = first_at;
  for (int i = 0; i < prompts; ++i) {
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
  struct timeval tv[2] = {{static_cast<time_t>(last + 1), 0}, {static_cast<time_t>(last + 1), 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

TEST(CliAgentHistoryE2E, ImportTwiceImportsOnce) {
  zelk_test::GitRepo repo;
  claude_log(repo, "sess-a", 1714557600, 3);
  claude_log(repo, "sess-b", 1714560000, 2);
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
  EXPECT_EQ(zelk::json::dump(*doc),
            R"({"dry_run":false,"sessions":2,"prompts":5,"unchanged_sessions":0,"outside_since":0,"push":false,)"
            R"("by_dialect":{"claude":{"sessions":2,"prompts":5,"unchanged_sessions":0,"outside_since":0,)"
            R"("earliest":1714557600,"latest":1714560060}}})");
  const std::string log = zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl");
  EXPECT_EQ(count_lines(log, "\"source\":\"import\""), 5);
  EXPECT_NE(log.find("\"imported_from\":\"claude session sess-a\""), std::string::npos) << log;
  auto marks = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk" / "imported.json"));
  ASSERT_TRUE(marks);
  EXPECT_EQ(zelk::json::dump(*marks),
            R"({"claude/sess-a":{"through":1714557720,"rows":3},"claude/sess-b":{"through":1714560060,"rows":2}})");

  auto second = run_zelk({"import"}, repo.root(), repo.home());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("Imported 0 prompt(s) from 0 session(s)"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("2 session(s) unchanged since the last import"), std::string::npos) << second.out;
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl"), log);

  // One more prompt in a session: only it comes in.
  claude_log(repo, "sess-b", 1714560000, 3);
  auto third = run_zelk({"import", "--json"}, repo.root(), repo.home());
  auto third_doc = zelk::json::parse(third.out);
  ASSERT_TRUE(third_doc) << third.out << third.err;
  EXPECT_EQ((*third_doc)["prompts"], 1u);
  EXPECT_EQ((*third_doc)["unchanged_sessions"], 1u);

  auto unknown = run_zelk({"import", "--dialect", "nope"}, repo.root(), repo.home());
  EXPECT_EQ(unknown.exit_code, 1);
  auto bad_since = run_zelk({"import", "--since", "soon"}, repo.root(), repo.home());
  EXPECT_EQ(bad_since.exit_code, 1);
}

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
  EXPECT_EQ(count_lines(zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl"), "\"source\":\"import\""),
            32);
}

TEST(CliAgentHistoryE2E, WhyShowsThePromptBehindAChange) {
  zelk_test::GitRepo repo;
  repo.write("src/a.txt", "one\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "add a"});
  const std::uint64_t t = std::stoull(repo.git({"log", "-1", "--format=%ct"}));
  claude_log(repo, "sess-why", t - 120, 2);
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
  stdfs::create_directories(repo.home() / ".codex" / "sessions");
  const stdfs::path manifests = repo.outside() / "dialects";
  zelk_test::write_text(manifests / "wire.json",
                        R"({"id":"wire","display":"Wire","root":"~/wire","sessions":{"glob":"*.jsonl"},)"
                        R"("prompt":{"when":{"kind":"human"},"text":"body"}})");
  zelk_test::write_text(manifests / "broken.json", R"({"id":"codex","display":"x"})");
  const zelk_e2e::Env env = {{"ZELK_DIALECTS_DIR", manifests.string()}};
  auto r = run_zelk({"dialects", "--json"}, repo.root(), repo.home(), env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc && doc->is_array()) << r.out;
  ASSERT_EQ(doc->size(), 5u);
  const char* ids[] = {"claude", "codex", "kimi", "opencode", "wire"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*doc)[i]["id"], ids[i]);
  EXPECT_EQ((*doc)[0]["installed"], false);
  EXPECT_EQ((*doc)[1]["root"], (repo.home() / ".codex" / "sessions").string());
  EXPECT_EQ((*doc)[4]["installed"], false);
  EXPECT_NE(r.err.find((manifests / "broken.json").string() + ": "), std::string::npos) << r.err;
}

TEST(CliAgentHistoryE2E, ImportReadsOpenCodeAndManifestHistories) {
  zelk_test::GitRepo repo;
  const stdfs::path oc = repo.home() / ".local" / "share" / "opencode" / "storage";
  zelk_test::write_text(oc / "session" / "p" / "o1.json",
                        fmt::format(R"({{"id":"o1","directory":"{}","time":{{"created":1714557600,"updated":1714557700}}}})",
                                    repo.root().string()));
  zelk_test::write_text(oc / "message" / "o1" / "m1.json",
                        R"({"id":"m1","role":"user","content":"tidy the parser","time":{"created":1714557601}})");
  const stdfs::path manifests = repo.outside() / "dialects";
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
  EXPECT_EQ((*doc)["prompts"], 2u);
  EXPECT_EQ((*doc)["by_dialect"]["opencode"]["prompts"], 1u);
  EXPECT_EQ((*doc)["by_dialect"]["wire"]["prompts"], 1u);
  const std::string log = zelk_test::read_text(repo.root() / ".zelk" / "intent_log.jsonl");
  EXPECT_NE(log.find("tidy the parser"), std::string::npos) << log;
  EXPECT_NE(log.find("rename the flag"), std::string::npos) << log;
}

TEST(CliAgentHistoryE2E, TranscriptSyncPrimesThenSendsTheAppendedTurns) {
  zelk_test::GitRepo repo;
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, "{}", {}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok"}};
  const stdfs::path t = repo.outside() / "t.jsonl";
  zelk_test::write_text(t, R"({"type":"user","message":{"content":"old"}})" "\n");
  const std::vector<std::string> args = {"transcript-sync", "--session", "s1", "--transcript", t.string(), "--verbose"};
  auto first = run_zelk(args, repo.root(), repo.home(), cloud);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.err, "zelk transcript-sync: first sight of this transcript: later turns will be sent from here\n");
  std::string more;
  for (int i = 0; i < 3; ++i) more += fmt::format(R"({{"type":"user","message":{{"content":"new {}"}}}})" "\n", i);
  zelk_test::write_text(t, zelk_test::read_text(t) + more);
  auto second = run_zelk(args, repo.root(), repo.home(), cloud);
  EXPECT_EQ(second.err, "zelk transcript-sync: 3 turn(s) read, 3 sent, 0 left for the next call\n");
  ASSERT_EQ(stub.requests().size(), 3u);
  EXPECT_EQ(stub.requests()[0].target, "/api/v2/sessions/s1/messages");
  auto quiet = run_zelk({"transcript-sync", "--session", "s1", "--transcript", t.string()}, repo.root(), repo.home(),
                        cloud);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(stub.requests().size(), 3u);
}

TEST(CliAgentHistoryE2E, TokenAbReadsItsDataFile) {
  zelk_test::GitRepo repo;
  repo.write("runs.jsonl",
             R"({"id":"q","arm":"plain","class":"c","size":"s","result":{"usage":{"input_tokens":300}}})" "\n"
             R"({"id":"q","arm":"zelk","class":"c","size":"s","result":{"usage":{"input_tokens":100}}})" "\n"
             "broken\n");
  auto r = run_zelk({"token-ab", "--data", "runs.jsonl"}, repo.root(), repo.home());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  1 clean pairs of 1 questions; 0 question(s) excluded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Δinput p50       +200"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "warning: 1 line(s) did not parse and were ignored\n");
  auto missing = run_zelk({"token-ab", "--data", "nope.jsonl"}, repo.root(), repo.home());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Error: "), std::string::npos) << missing.err;
}

}  // namespace
