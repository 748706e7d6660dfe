// The carry-over on real repositories: assembly (keys, omissions, the intent
// window, the working tree, functions in play from a checkpoint note, node
// files outside the work tree), the redaction table, Markdown and XML (judged
// by xmllint, an assembled record's included), resume blocks (inject, find,
// consume, links out of the repository, unreadable files) and the command's
// errors.

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "continuity/carryover/assemble.hpp"
#include "continuity/carryover/command.hpp"
#include "continuity/carryover/redact.hpp"
#include "continuity/carryover/render.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "code/checkpoint/store.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_test/secret_shapes.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::continuity {
namespace {

namespace stdfs = std::filesystem;
constexpr std::uint64_t kNow = 1'700'000'000;

repo::Context context_at(const stdfs::path& dir) {
  repo::Context c = repo::Context::at(dir);
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  return c;
}

std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> k;
  for (const auto& [name, v] : o.items()) k.push_back(name);
  return k;
}

// Whether xmllint takes the text as a well-formed document (its complaint otherwise).
std::string xmllint_complaint(const std::string& text) {
  zelk_test::TempDir dir("zelk-carry-xml");
  if (!fs::write_bytes(dir / "c.xml", text).has_value()) return "cannot write the document";
  proc::Command lint;
  lint.program = "xmllint";
  lint.args = {"--noout", (dir / "c.xml").string()};
  auto r = proc::run(lint);
  if (!r) return r.error().message;
  return r->exit_code == 0 ? std::string() : r->err + text;
}

models::AstNode node(std::string id, std::string kind, std::optional<std::string> ident, std::optional<std::string> file) {
  models::AstNode n;
  n.node_id = std::move(id);
  n.kind = std::move(kind);
  n.identifier = std::move(ident);
  n.file_path = std::move(file);
  n.content_hash = "ast1_0000000000000000";
  n.start_line = 3;
  return n;
}

class CarryRepo : public ::testing::Test {
 protected:
  void row(std::uint64_t ts, const std::string& intent, std::optional<std::string> type = std::nullopt) {
    Json r{{"timestamp", ts}, {"agent_id", "claude"}, {"intent", intent}};
    if (type) r["intent_type"] = *type;
    ASSERT_TRUE(intent_log::append(repo.root(), r).has_value());
  }
  std::string commit(const std::string& msg) {
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", msg});
    return repo.git({"rev-parse", "HEAD"});
  }
  void note(const std::string& sha, const std::string& intent, std::uint64_t ts, std::vector<models::AstNode> nodes) {
    auto store = checkpoint::CheckpointStore::open(repo.root());
    ASSERT_TRUE(store.has_value());
    checkpoint::CheckpointData cp;
    cp.id = "cp-" + std::to_string(ts);
    cp.agent_id = "claude";
    cp.intent = intent;
    cp.timestamp = ts;
    cp.ast_nodes = std::move(nodes);
    ASSERT_TRUE(store->add_note(sha, cp).has_value());
  }
  zelk_test::GitRepo repo;
};

TEST_F(CarryRepo, AssemblyKeysOmissionsAndParts) {
  repo.write("src/lib.py", "def parse_line():\n    pass\n\ndef gone_from_file():\n    pass\n");
  repo.write("src/old.py", "def old_fn():\n    pass\n");
  const std::string c1 = commit("one");
  note(c1, "first pass", kNow - 100, {node("n-old", "function_definition", "old_fn", "src/old.py"),
                                      node("n-stale", "function_definition", "stale_fn", "src/lib.py")});
  repo.write("src/lib.py", "def parse_line():\n    return 1\n");
  const std::string c2 = commit("two");
  // Newest checkpoint: it covers src/lib.py, so the older view of that file no longer counts.
  note(c2, std::string(210, 'i'), (kNow - 10) * 1000,
       {node("n-parse", "function_definition", "parse_line", "src/lib.py"),
        node("n-gone", "function_definition", "gone_from_file", "src/lib.py"),
        node("n-call", "call_expression", "print", "src/lib.py"), node("n-free", "class_declaration", std::nullopt,
                                                                            std::nullopt)});
  row(kNow - 7200, "two hours ago", "BugFix");
  row(kNow - 60, "first of a tie");
  row(kNow - 60, "second of a tie");
  repo.write("new.txt", "added\n");
  repo.write(".zelk/inner.txt", "never listed\n");
  repo.write("sub/.zelk/deep.txt", "never listed\n");
  repo.write("src/old.py", "");  // modified
  stdfs::remove(repo.root() / "src/old.py");  // deleted: its node is not carried

  assemble::AssembleOptions opts;
  opts.since_hours = 1;
  model::ZelkCarryover rec = assemble::assemble(context_at(repo.root()), opts);
  Json j = rec.to_json();
  EXPECT_EQ(keys(j), (std::vector<std::string>{"version", "mode", "generated_at", "repo", "branch", "intents",
                                               "touched_nodes", "working_tree", "recent_turns"}));
  EXPECT_EQ(j["mode"], "semantic");
  EXPECT_EQ(j["generated_at"], kNow);
  EXPECT_TRUE(j["repo"].get<std::string>().ends_with("/"));
  ASSERT_EQ(rec.intents.size(), 2u);  // the two-hour-old row is outside the window
  EXPECT_EQ(rec.intents[0].intent, "first of a tie");
  EXPECT_EQ(keys(j["intents"][0]), (std::vector<std::string>{"timestamp", "agent_id", "intent"}));
  ASSERT_EQ(rec.touched_nodes.size(), 2u);
  EXPECT_EQ(rec.touched_nodes[0].node_id, "n-parse");
  EXPECT_EQ(rec.touched_nodes[0].intent, std::string(200, 'i') + "…");
  EXPECT_EQ(rec.touched_nodes[0].at, (kNow - 10) * 1000);
  EXPECT_EQ(rec.touched_nodes[1].node_id, "n-free");
  EXPECT_EQ(keys(j["touched_nodes"][1]),
            (std::vector<std::string>{"node_id", "kind", "start_line", "is_stub", "intent", "at"}));
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : rec.working_tree.files) files.emplace_back(f.path, f.status);
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"new.txt", "A"}, {"src/old.py", "D"}}));
  EXPECT_EQ(rec.working_tree.files_changed, 5u);  // the diff counts are not filtered for .zelk/
  EXPECT_EQ(xmllint_complaint(render::to_xml(rec)), "");

  opts.since_hours = 0;
  EXPECT_EQ(assemble::assemble(context_at(repo.root()), opts).intents.size(), 3u);
}

// The committed intent log has grown by rows appended since the commit: its new lines are
// counted as git counts them, beside the other changes of the working tree.
TEST_F(CarryRepo, AnAppendedCommittedLogCountsItsNewRowsAsGitDoes) {
  for (int i = 0; i < 3; ++i) row(kNow - 100 + i, "committed " + std::to_string(i));
  repo.write("src/a.py", "x = 1\n");
  commit("one");
  row(kNow - 5, "appended one");
  row(kNow - 4, "appended two");
  repo.write("src/a.py", "x = 2\n");
  ASSERT_EQ(repo.git({"status", "--porcelain"}), " M .zelk/intent_log.jsonl\n M src/a.py");
  ASSERT_EQ(repo.git({"diff", "HEAD", "--shortstat"}), " 2 files changed, 3 insertions(+), 1 deletion(-)");

  const model::ZelkCarryover rec = assemble::assemble(context_at(repo.root()), {});
  EXPECT_EQ(rec.working_tree.files_changed, 2u);
  EXPECT_EQ(rec.working_tree.insertions, 3u);
  EXPECT_EQ(rec.working_tree.deletions, 1u);
  ASSERT_EQ(rec.intents.size(), 5u);
  EXPECT_EQ(rec.intents.front().intent, "appended two");
}

TEST_F(CarryRepo, NodeFilesAreReadOnlyInsideTheWorkTree) {
  zelk_test::TempDir outside("zelk-carry-outside");
  ASSERT_TRUE(fs::write_bytes(outside / "secret.py", "def outside_fn():\n    pass\n").has_value());
  repo.write("a.py", "def inside_fn():\n    pass\n");
  stdfs::create_symlink(outside / "secret.py", repo.root() / "link.py");
  const std::string c = commit("one");
  note(c, "x", kNow, {node("n-in", "function_definition", "inside_fn", "a.py"),
                      node("n-abs", "function_definition", "outside_fn", (outside / "secret.py").string()),
                      node("n-up", "function_definition", "outside_fn", "../" + outside.path().filename().string() +
                                                                           "/secret.py"),
                      node("n-link", "function_definition", "outside_fn", "link.py")});
  model::ZelkCarryover rec = assemble::assemble(context_at(repo.root()), {});
  ASSERT_EQ(rec.touched_nodes.size(), 1u);
  EXPECT_EQ(rec.touched_nodes[0].node_id, "n-in");
}

TEST(CarryOutside, NoRepositoryStillFillsTheRest) {
  zelk_test::TempDir dir("zelk-carry-norepo");
  ASSERT_TRUE(intent_log::append(dir.path(), Json{{"timestamp", kNow}, {"agent_id", "a"}, {"intent", "x"}}).has_value());
  model::ZelkCarryover rec = assemble::assemble(context_at(dir.path()), {});
  EXPECT_EQ(rec.repo, ".");
  EXPECT_FALSE(rec.branch);
  EXPECT_EQ(rec.intents.size(), 1u);
  EXPECT_TRUE(rec.touched_nodes.empty());
  EXPECT_TRUE(rec.working_tree.files.empty());
  EXPECT_EQ(rec.working_tree.files_changed, 0u);
}

// The intents of a carry-over, read from the end of the log, are the newest
// of every row read whole and sorted, on every log of the table.
TEST(CarryOutside, IntentsEqualTheNewestOfAllRows) {
  zelk_test::TempDir dir("zelk-carry-logs");
  const auto log = intent_log::log_path(dir.path());
  for (const auto& c : zelk_test::intent_log_cases(kNow)) {
    SCOPED_TRACE(c.name);
    zelk_test::write_file(log, c.text);
    std::vector<intent_log::IntentRow> rows = intent_log::read_all_rows(log);
    intent_log::sort_newest_first(rows);
    for (std::int64_t since : {std::int64_t{0}, std::int64_t{1}, std::int64_t{48}}) {
      for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{25}, std::size_t{5000}}) {
        assemble::AssembleOptions opts;
        opts.since_hours = since;
        opts.max_intents = max;
        const std::uint64_t cutoff = since >= 1 ? kNow - static_cast<std::uint64_t>(since) * 3600 : 0;
        std::vector<std::string> want;
        for (const auto& r : rows)
          if (r.timestamp >= cutoff && want.size() < max)
            want.push_back(std::to_string(r.timestamp) + " " + r.agent_id + " " + r.intent + " " + r.intent_type.value_or("-") + " " +
                           r.signed_block_id.value_or("-"));
        std::vector<std::string> got;
        for (const auto& b : assemble::assemble(context_at(dir.path()), opts).intents)
          got.push_back(std::to_string(b.timestamp) + " " + b.agent_id + " " + b.intent + " " +
                        b.intent_type.value_or("-") + " " + b.signed_block_id.value_or("-"));
        EXPECT_EQ(got, want) << since << "h max " << max;
      }
    }
  }
}

TEST(CarryHelpers, TruncateKindsAndModes) {
  EXPECT_EQ(assemble::truncate("abc", 3), "abc");
  EXPECT_EQ(assemble::truncate("abcd", 3), "abc…");
  EXPECT_EQ(assemble::truncate("ééééé", 2), "éé…");
  for (const char* k : {"function_definition", "class_declaration", "struct_item", "enum_variant", "IMPL_ITEM"})
    EXPECT_TRUE(assemble::is_definition_kind(k)) << k;
  for (const char* k : {"call_expression", "variable_declarator"}) EXPECT_FALSE(assemble::is_definition_kind(k)) << k;
  EXPECT_EQ(model::parse_mode(" Semantic "), model::CarryoverMode::Semantic);
  EXPECT_EQ(model::parse_mode("compact"), model::CarryoverMode::Semantic);
  EXPECT_EQ(model::parse_mode("FULL"), model::CarryoverMode::Full);
  EXPECT_FALSE(model::parse_mode("summary"));
  EXPECT_FALSE(model::parse_mode(""));
}

TEST(CarryRedact, Table) {
  const std::string ant = "sk-ant-" + std::string(24, 'a');
  const std::string gh = "ghp_" + std::string(24, 'b');
  const struct {
    std::string in, out;
  } cases[] = {
      {"nothing to see here", "nothing to see here"},
      {"password=1234567", "password=[REDACTED:secret]"},
      {"password=12345678", "password=[REDACTED:secret]"},
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=[REDACTED:secret]"},
      {"{\"password\": \"hunter2\"}", "{\"password\": \"[REDACTED:secret]\"}"},
      {"api_key: \"abcdefghij\"", "api_key: \"[REDACTED:secret]\""},
      {"mypassword=abcdefgh", "mypassword=[REDACTED:secret]"},
      {"key " + ant, "key [REDACTED:anthropic-key]"},
      {"use sk-" + std::string(24, 'c'), "use [REDACTED:api-key]"},
      {"token=" + gh, "token=[REDACTED:github-token]"},
      {"push with " + gh, "push with [REDACTED:github-token]"},
      {"github_pat_" + std::string(22, 'd'), "[REDACTED:github-token]"},
      {"AIza" + std::string(35, 'e') + "XYZ", "[REDACTED:google-key]XYZ"},
      {"AKIA" + std::string(16, 'F') + "G", "[REDACTED:aws-key]G"},
      {"xoxb-1234567890-abc", "[REDACTED:slack-token]"},
      {"Authorization: BEARER " + std::string(24, 'x'), "Authorization: [REDACTED:bearer]"},
      {"a\n-----BEGIN RSA PRIVATE KEY-----\nMII\nabc\n-----END RSA PRIVATE KEY-----\nb\n"
       "-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----",
       "a\n[REDACTED:private-key]\nb\n[REDACTED:private-key]"},
      {"keep -----BEGIN EC PRIVATE KEY-----\nno end line here\nmore", "keep [REDACTED:private-key]"},
      {"10.1.2.3 127.0.0.1 192.168.1.10 172.20.0.5 169.254.1.1 192.0.2.7 224.0.0.251 255.255.255.255",
       "10.1.2.3 127.0.0.1 192.168.1.10 172.20.0.5 169.254.1.1 192.0.2.7 224.0.0.251 255.255.255.255"},
      {"100.64.0.1 172.32.0.1 8.8.8.8", "[REDACTED:ip] [REDACTED:ip] [REDACTED:ip]"},
      {"999.1.1.1 01.2.3.4", "999.1.1.1 01.2.3.4"},
      {"version 1.2.3.4", "version [REDACTED:ip]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::redact_text(c.in), c.out) << c.in;

  for (const char* p : {"config/.env.production", "keys/server.PEM", "deploy\\id_rsa", "src/secret_sauce.rs", ".env",
                        "home/.netrc", "x/aws_credentials"})
    EXPECT_TRUE(redact::is_sensitive_file(p)) << p;
  for (const char* p : {"src/main.rs", "env.md"}) EXPECT_FALSE(redact::is_sensitive_file(p)) << p;

  // A value under a key that names a secret goes whole, whatever it looks like.
  Json memory = *json::parse(
      R"({"password":"hunter22222","n":5,"ok":true,"list":["10.0.0.1","8.8.4.4"],"apiKeys":{"a":["k1"]},"note":"x"})");
  redact::redact_json(memory);
  EXPECT_EQ(json::dump(memory), R"({"password":"[REDACTED:secret]","n":5,"ok":true,"list":["10.0.0.1","[REDACTED:ip]"],)"
                                R"("apiKeys":{"a":["[REDACTED:secret]"]},"note":"x"})");

  model::ZelkCarryover rec;
  rec.repo = "/repo/8.8.8.8/";
  rec.intents.push_back({1, "agent", "token: " + gh, std::nullopt, std::nullopt});
  rec.working_tree.files.push_back({"config/.env.local", "M"});
  rec.working_tree.files.push_back({"src/at-8.8.8.8.rs", "A"});
  rec.touched_nodes.push_back({"n", std::nullopt, "function", std::nullopt, std::nullopt, std::nullopt,
                               std::string("fn f(key = \"") + ant + "\")", false, "uses 8.8.8.8", 0});
  redact::redact_carryover(rec);
  EXPECT_EQ(rec.repo, "/repo/8.8.8.8/");  // not free text
  EXPECT_EQ(rec.intents[0].intent, "token: [REDACTED:github-token]");
  EXPECT_EQ(rec.working_tree.files[0].path, "[REDACTED:sensitive-file]");
  EXPECT_EQ(rec.working_tree.files[1].path, "src/at-[REDACTED:ip].rs");
  EXPECT_EQ(rec.touched_nodes[0].signature, "fn f(key = \"[REDACTED:anthropic-key]\")");
  EXPECT_EQ(rec.touched_nodes[0].intent, "uses [REDACTED:ip]");
}

model::ZelkCarryover sample() {
  model::ZelkCarryover r;
  r.generated_at = 0;
  r.repo = "/work/r/";
  r.branch = "main";
  r.target_agent = "gemini";
  model::SessionDigest s;
  s.session_id = "s1";
  s.agent_id = "claude";
  s.model = "m\"1";
  s.first_prompt = "make it <fast> & safe";
  s.summary = model::SessionSummaryBrief{"goal text", "", {"item one"}, {"learned"}};
  s.files_touched = {"a.rs", "b.rs"};
  r.session = s;
  r.intents.push_back({5, "claude", "fix <x> & \"y\" &amp;", std::string("BugFix"), std::string("blk-1")});
  r.touched_nodes.push_back({"node1", std::nullopt, "function_item", std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, true, "stub it", 1000});
  r.touched_nodes.push_back({"node2", std::string("parse"), "function_item", std::string("src/p.rs"), 12u, 20u,
                             std::nullopt, false, "parse more", 1000});
  r.working_tree.files_changed = 1;
  r.working_tree.insertions = 3;
  r.working_tree.deletions = 1;
  r.working_tree.files = {{"src/p.rs", "M"}, {"new\x01.rs", "A"}};
  r.working_tree.files_elided = 2;
  r.memory = Json{{"k", "v"}};
  r.recent_turns.push_back({"user", "go on", 7});
  return r;
}

TEST(CarryRender, MarkdownOfAFullAndABareRecord) {
  const std::string md = render::to_markdown(sample());
  const std::string expected =
      "# Zelk carryover → gemini\n\n"
      "You are continuing work that was in progress under a different brain. The state below is reconstructed "
      "from Zelk's semantic record (signed intent log, AST checkpoints, session, working tree) — continue the "
      "*work*, don't restart it. Pick up from the open items; re-verify before assuming earlier steps landed, "
      "and report plainly if the reconstructed state doesn't match what you find.\n\n"
      "- **mode**: semantic · **generated**: 1970-01-01 00:00 UTC · **branch**: main\n"
      "- **repo**: /work/r/\n\n"
      "## Session\n\n"
      "- claude on `—` · model `m\"1`\n"
      "- **first ask**: make it <fast> & safe\n"
      "- **goal**: goal text\n"
      "- **open items**:\n"
      "  - [ ] item one\n"
      "- **files touched** (2): a.rs, b.rs\n\n"
      "## Recent intents (why)\n\n"
      "- [BugFix] fix <x> & \"y\" &amp;  ·  signed `blk-1` (verify: `zelk attest verify blk-1`)\n\n"
      "## Functions in play (function-level intent)\n\n"
      "- `node1` (node1) ⚠️ STUB/unfinished — stub it\n"
      "- `parse` (src/p.rs:12) — parse more\n\n"
      "## Working tree (uncommitted)\n\n"
      "- 2 file(s), +3 / -1\n"
      "  - M src/p.rs\n"
      "  - A new\x01.rs\n"
      "  - … +2 more files (elided)\n\n"
      "## Project memory\n\n"
      "```json\n{\n  \"k\": \"v\"\n}\n```\n\n"
      "## Recent conversation\n\n"
      "**user**: go on\n\n";
  EXPECT_EQ(md, expected);

  model::ZelkCarryover bare;
  bare.working_tree.files_changed = 4;  // every change under .zelk/: still "clean"
  EXPECT_EQ(render::to_markdown(bare),
            "# Zelk carryover → the next agent\n\n" + expected.substr(expected.find("You are"), expected.find("\n\n- **mode") - expected.find("You are")) +
                "\n\n- **mode**: semantic · **generated**: 1970-01-01 00:00 UTC · **branch**: —\n"
                "- **repo**: .\n\n## Working tree (uncommitted)\n\n- clean\n\n");
}

TEST(CarryRender, XmlIsWellFormedAndEscaped) {
  const std::string xml = render::to_xml(sample());
  EXPECT_NE(xml.find("<zelk_semantic_context for=\"gemini\" mode=\"semantic\" generated=\"1970-01-01 00:00 UTC\" "
                     "branch=\"main\" repo=\"/work/r/\">\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("  <session agent=\"claude\" model=\"m&quot;1\">\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find("    <intent type=\"BugFix\" signed=\"blk-1\">fix &lt;x&gt; &amp; \"y\" &amp;amp;</intent>\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("    <node name=\"node1\" kind=\"function_item\" stub=\"true\">stub it</node>\n"), std::string::npos);
  EXPECT_NE(xml.find("    <node name=\"parse\" kind=\"function_item\" at=\"src/p.rs:12\">parse more</node>\n"),
            std::string::npos);
  EXPECT_NE(xml.find("  <working_tree files=\"2\" insertions=\"3\" deletions=\"1\" elided=\"2\">\n"), std::string::npos);
  EXPECT_NE(xml.find("  <project_memory>{\"k\":\"v\"}</project_memory>\n"), std::string::npos);
  EXPECT_EQ(xmllint_complaint(xml), "");
  EXPECT_EQ(xmllint_complaint(render::to_xml(model::ZelkCarryover{})), "");
  EXPECT_EQ(render::fmt_ts(1714568820), "2024-05-01 13:07 UTC");
}

// Line feeds, tabs and carriage returns read back as written (xml.etree),
// in attributes and in text.
TEST(CarryRender, XmlKeepsLineBreaksAndTabs) {
  model::ZelkCarryover r;
  r.branch = "feat/a\tb\nc\r\nd";
  r.intents.push_back({1, "agent", "line one\r\nline two\rthree\n\tfour", std::string("Bug\nFix"), std::nullopt});
  r.working_tree.files.push_back({"dir/a b\tc", "M\r"});
  zelk_test::TempDir dir("zelk-carry-etree");
  ASSERT_TRUE(fs::write_bytes(dir / "c.xml", render::to_xml(r)).has_value());
  const std::string script =
      "import sys, json, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "i = root.find('intents/intent')\n"
      "f = root.find('working_tree/file')\n"
      "print(json.dumps([root.get('branch'), i.text, i.get('type'), f.text, f.get('status')]))\n";
  proc::Command py;
  py.program = "python3";
  py.args = {"-c", script, (dir / "c.xml").string()};
  auto out = proc::run(py);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->exit_code, 0) << out->err;
  EXPECT_EQ(*json::parse(out->out),
            (Json{"feat/a\tb\nc\r\nd", "line one\r\nline two\rthree\n\tfour", "Bug\nFix", "dir/a b\tc", "M\r"}));
  EXPECT_EQ(xmllint_complaint(render::to_xml(r)), "");
}

class CarryResume : public ::testing::Test {
 protected:
  std::string read(const std::string& name) { return *fs::read_file(dir / name); }
  void write(const std::string& name, const std::string& text) { ASSERT_TRUE(fs::write_bytes(dir / name, text).has_value()); }
  zelk_test::TempDir dir{"zelk-carry-resume"};
};

TEST_F(CarryResume, InjectFindConsumeRoundTrip) {
  model::ZelkCarryover rec;
  rec.target_agent = "claude";
  write("CLAUDE.md", "# Rules\n\nBe kind.   \n\n");
  auto first = render::inject(rec, " Claude-Code ", dir.path(), std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_FALSE(first->created);
  EXPECT_EQ(first->launch, "claude");
  EXPECT_FALSE(first->on_path);
  const std::string block = std::string(render::kStartMarker) + "\n" +
                            std::string(zelk::text::trim_end(render::to_markdown(rec))) + "\n" +
                            std::string(render::kEndMarker);
  EXPECT_EQ(read("CLAUDE.md"), "# Rules\n\nBe kind.\n\n" + block + "\n");
  write("CLAUDE.md", read("CLAUDE.md") + "\ntail text\n");
  ASSERT_TRUE(render::inject(rec, "claude", dir.path(), std::nullopt).has_value());  // replaced in place
  EXPECT_EQ(read("CLAUDE.md"), "# Rules\n\nBe kind.\n\n" + block + "\n\ntail text\n");

  // A program on the search path; agent names fold to the table's files.
  zelk_test::TempDir bin("zelk-carry-bin");
  ASSERT_TRUE(fs::write_bytes(bin / "cursor", "#!/bin/sh\n").has_value());
  auto cur = render::inject(rec, "cursor", dir.path(), bin.path().string() + ":/nonexistent");
  ASSERT_TRUE(cur.has_value());
  EXPECT_TRUE(cur->created);
  EXPECT_EQ(cur->launch, "cursor .");
  EXPECT_TRUE(cur->on_path);
  EXPECT_EQ(json::dump(cur->to_json()), R"({"path":")" + (dir / ".cursorrules").string() +
                                            R"(","created":true,"launch":"cursor .","auth":"open Cursor and sign in","on_path":true})");
  ASSERT_TRUE(render::inject(rec, "kimi", dir.path(), std::nullopt).has_value());
  EXPECT_TRUE(stdfs::exists(dir / "AGENTS.md"));

  // Newest first; equal times keep the table order.
  for (const char* f : {"CLAUDE.md", ".cursorrules", "AGENTS.md"}) {
    struct utimbuf t {1000, 1000};
    ASSERT_EQ(::utime((dir / f).c_str(), &t), 0);
  }
  struct utimbuf later {2000, 2000};
  ASSERT_EQ(::utime((dir / ".cursorrules").c_str(), &later), 0);
  auto blocks = render::find_resume_blocks(dir.path());
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].agent, "cursor");
  EXPECT_EQ(blocks[1].agent, "claude");
  EXPECT_EQ(blocks[2].agent, "codex");  // AGENTS.md, whoever it was written for
  EXPECT_EQ(blocks[1].modified, 1000u);

  auto body = render::consume(dir / "CLAUDE.md", dir.path());
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(*body, *render::extract_marker_body(block));
  EXPECT_EQ(read("CLAUDE.md"), "# Rules\n\nBe kind.\n\ntail text\n");
  auto again = render::consume(dir / "CLAUDE.md", dir.path());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "no ZELK:RESUME block in " + (dir / "CLAUDE.md").string());
  ASSERT_TRUE(render::consume(dir / "AGENTS.md", dir.path()).has_value());
  EXPECT_EQ(read("AGENTS.md"), "");  // emptied, not deleted
}

TEST_F(CarryResume, AnEditMadeMeanwhileIsKept) {
  // The block is written under the side lock beside the instruction file:
  // an injection waits for the writer holding it and builds on its text.
  model::ZelkCarryover rec;
  write("CLAUDE.md", "# Rules\n");
  const auto lock_file = dir / ".CLAUDE.md.lock";
  auto taken = fs::FileLock::acquire(lock_file);
  ASSERT_TRUE(taken);
  std::optional<fs::FileLock> held(std::move(*taken));
  bool injected = false;
  std::thread inject([&] { injected = render::inject(rec, "claude", dir.path(), std::nullopt).has_value(); });
  const bool waited = zelk_test::wait_for_flock_waiters(lock_file, 1, std::chrono::seconds(10));
  write("CLAUDE.md", "# Rules\n\nAdded meanwhile.\n");
  held.reset();
  inject.join();
  ASSERT_TRUE(waited) << "the block was written without the file's lock";
  EXPECT_TRUE(injected);
  const std::string text = read("CLAUDE.md");
  EXPECT_TRUE(text.starts_with("# Rules\n\nAdded meanwhile.\n\n" + std::string(render::kStartMarker))) << text;
}

TEST_F(CarryResume, MarkersAndOddFiles) {
  EXPECT_EQ(render::extract_marker_body("x<!-- ZELK:RESUME:START -->\n\n  body\n\n<!-- ZELK:RESUME:END -->y"), "body");
  EXPECT_FALSE(render::extract_marker_body("<!-- ZELK:RESUME:END --> <!-- ZELK:RESUME:START --> b <!-- ZELK:RESUME:END -->"));
  model::ZelkCarryover rec;
  write("GEMINI.md", "<!-- ZELK:RESUME:END -->\nold\n<!-- ZELK:RESUME:START -->\n");
  ASSERT_TRUE(render::inject(rec, "GEMINI ", dir.path(), std::nullopt).has_value());
  const std::string g = read("GEMINI.md");
  EXPECT_TRUE(g.starts_with("<!-- ZELK:RESUME:END -->\nold\n<!-- ZELK:RESUME:START -->\n\n<!-- ZELK:RESUME:START -->\n"));
  write("AGENTS.md", "a\n\n<!-- ZELK:RESUME:START -->\nx\n<!-- ZELK:RESUME:END -->\n\n\nb");
  ASSERT_TRUE(render::consume(dir / "AGENTS.md", dir.path()).has_value());
  EXPECT_EQ(read("AGENTS.md"), "a\n\nb\n");
  write("AGENTS.md", "<!-- ZELK:RESUME:START -->\nx\n<!-- ZELK:RESUME:END -->\n\n  b\n");
  ASSERT_TRUE(render::consume(dir / "AGENTS.md", dir.path()).has_value());
  EXPECT_EQ(read("AGENTS.md"), "b\n");
  write("CLAUDE.md", "   \n");
  auto ws = render::inject(rec, "claude", dir.path(), std::nullopt);
  ASSERT_TRUE(ws.has_value());
  EXPECT_FALSE(ws->created);  // only white space, but not empty

  // Bytes that are not UTF-8: the file is left as it was, with an error naming it.
  const std::string binary = "rules \xff\xfe end\n";
  write("CLAUDE.md", binary);
  auto bad = render::inject(rec, "claude", dir.path(), std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find((dir / "CLAUDE.md").string()), std::string::npos) << bad.error().message;
  EXPECT_EQ(read("CLAUDE.md"), binary);
}

TEST_F(CarryResume, ALinkOutOfTheRepositoryIsRefused) {
  zelk_test::TempDir outside("zelk-carry-target");
  ASSERT_TRUE(fs::write_bytes(outside / "target.md", "outside rules\n").has_value());
  stdfs::create_symlink(outside / "target.md", dir / "CLAUDE.md");
  auto r = render::inject(model::ZelkCarryover{}, "claude", dir.path(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos) << r.error().message;
  EXPECT_EQ(*fs::read_file(outside / "target.md"), "outside rules\n");
  EXPECT_TRUE(stdfs::is_symlink(dir / "CLAUDE.md"));
  // A link that stays inside the repository is followed: the target gets the block.
  stdfs::create_directories(dir / "docs");
  write("docs/RULES.md", "inside rules\n");
  stdfs::remove(dir / "CLAUDE.md");
  stdfs::create_symlink("docs/RULES.md", dir / "CLAUDE.md");
  ASSERT_TRUE(render::inject(model::ZelkCarryover{}, "claude", dir.path(), std::nullopt).has_value());
  EXPECT_TRUE(stdfs::is_symlink(dir / "CLAUDE.md"));
  EXPECT_TRUE(read("docs/RULES.md").starts_with("inside rules\n\n<!-- ZELK:RESUME:START -->"));
}

TEST_F(CarryRepo, TheCommandCarriesTheActiveSessionAndItsLastTurns) {
  // The session store's record of this process, with a summary and 13 turns.
  repo.write("src/a.py", "def a():\n    pass\n");
  commit("one");
  repo::Context ctx = context_at(repo.root());
  const session::SessionDerudur store(ctx, static_cast<std::uint32_t>(::getpid()));
  session::AgentSession s = store.start_session("claude");
  s.model_name = "opus";
  s.first_prompt = "ship it with password=hunter2hunter2";
  s.files_touched = {"src/a.py"};
  s.summary = session::SessionSummary{"speed up parsing", "halfway", {"src/a.py"}, {"cache the lexer"}, {"tests"}};
  EXPECT_TRUE(store.save_session(s));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(store.append_transcript(i % 2 ? "assistant" : "user", "turn " + std::to_string(i)));
  EXPECT_TRUE(store.append_transcript("user", std::string(600, 'x')));

  CarryoverInputs in;
  in.mode = "semantic";
  in.json = true;
  std::ostringstream out;
  ASSERT_TRUE(run_carryover(ctx, in, out).has_value());
  const Json j = *json::parse(out.str());
  ASSERT_TRUE(j.contains("session")) << j.dump();
  EXPECT_EQ(keys(j["session"]), (std::vector<std::string>{"session_id", "agent_id", "model", "branch", "base_commit",
                                                          "started_at", "last_activity", "files_touched",
                                                          "first_prompt", "summary"}));
  EXPECT_EQ(j["session"]["session_id"], s.session_id);
  EXPECT_EQ(j["session"]["first_prompt"], "ship it with password=[REDACTED:secret]");
  EXPECT_EQ(j["session"]["summary"], (Json{{"intent", "speed up parsing"},
                                          {"outcome", "halfway"},
                                          {"open_items", {"tests"}},
                                          {"learnings", {"cache the lexer"}}}));
  const Json& turns = j["recent_turns"];
  ASSERT_EQ(turns.size(), 12u);  // the last 12 of 13, oldest first
  EXPECT_EQ(turns[0], (Json{{"role", "assistant"}, {"text", "turn 1"}, {"at", kNow}}));
  EXPECT_EQ(turns[11]["text"], std::string(500, 'x') + "…");

  std::ostringstream md;
  in.json = false;
  ASSERT_TRUE(run_carryover(ctx, in, md).has_value());
  EXPECT_NE(md.str().find("## Session\n\n- claude on `"), std::string::npos) << md.str();
  EXPECT_NE(md.str().find("- **open items**:\n  - [ ] tests\n"), std::string::npos) << md.str();
}

TEST_F(CarryRepo, CommandOutputsAndErrors) {
  repo::Context ctx = context_at(repo.root());
  row(kNow, "key sk-ant-" + std::string(24, 'z'));
  std::ostringstream out;
  CarryoverInputs in;
  in.mode = "summary";
  auto bad_mode = run_carryover(ctx, in, out);
  ASSERT_FALSE(bad_mode.has_value());
  EXPECT_EQ(bad_mode.error().message, "--mode must be `full` or `semantic`, got `summary`");
  in.mode = "semantic";
  in.repo = "no/such/dir";
  auto bad_repo = run_carryover(ctx, in, out);
  ASSERT_FALSE(bad_repo.has_value());
  EXPECT_TRUE(bad_repo.error().message.starts_with("--repo no/such/dir: ")) << bad_repo.error().message;
  in.repo = ".";
  in.inject = true;
  auto no_agent = run_carryover(ctx, in, out);
  ASSERT_FALSE(no_agent.has_value());
  EXPECT_EQ(no_agent.error().message, "--inject requires --agent <name>");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(stdfs::exists(repo.root() / "AGENTS.md"));

  in.inject = false;
  in.json = true;
  ASSERT_TRUE(run_carryover(ctx, in, out).has_value());
  EXPECT_EQ((*json::parse(out.str()))["intents"][0]["intent"], "key [REDACTED:anthropic-key]");
  std::ostringstream raw;
  in.keep_raw = true;
  ASSERT_TRUE(run_carryover(ctx, in, raw).has_value());
  EXPECT_EQ((*json::parse(raw.str()))["intents"][0]["intent"], "key sk-ant-" + std::string(24, 'z'));

  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "sessions"));  // no store asked into being

  in.keep_raw = false;
  in.json = false;
  in.inject = true;
  in.agent = "codex";
  std::ostringstream injected;
  ASSERT_TRUE(run_carryover(ctx, in, injected).has_value());
  EXPECT_EQ(injected.str(), "✓ created " + (repo.root() / "AGENTS.md").string() + " (ZELK:RESUME section for codex)\n"
                            "  → launch:  `codex`  (resumes from the injected context)\n"
                            "  → auth:    run `codex login` and ensure the OpenAI workspace is active (billing)\n"
                            "  ⚠ `codex` not found on PATH — install it before launching\n");
  std::ostringstream resumed, err;
  resume_injected(ctx, false, resumed, err, false);
  EXPECT_NE(resumed.str().find("Resuming carryover injected for codex\n\n# Zelk carryover → codex\n"), std::string::npos)
      << resumed.str();
  EXPECT_NE(resumed.str().find("key [REDACTED:anthropic-key]"), std::string::npos);
  EXPECT_TRUE(resumed.str().ends_with("\n✓ Consumed — cleared the carryover from AGENTS.md so it won't re-trigger.\n"));
  std::ostringstream none;
  resume_injected(ctx, false, none, err, false);
  EXPECT_TRUE(none.str().starts_with("\n↳ No injected carryover found in this repo.\n")) << none.str();
  EXPECT_EQ(err.str(), "");
}

// Every known shape of credential through every way a carry-over leaves:
// the text redactor, a whole record's free text, the command's JSON,
// Markdown and injected block, the XML rendering, and `resume` printing a
// block that was written raw.
TEST_F(CarryRepo, NoKnownSecretLeavesThroughAnySurface) {
  const auto shapes = zelk_test::secret_shapes();
  auto expect_clean = [&](const std::string& surface, const std::string& out) {
    for (const auto& shape : shapes)
      EXPECT_EQ(out.find(shape.secret), std::string::npos) << surface << ", " << shape.name << ":\n" << out;
  };
  std::string all;
  for (const auto& shape : shapes) {
    expect_clean("redact_text", redact::redact_text("said " + shape.text + " then"));
    all += shape.text + "\n";
  }

  repo.write("src/a.py", "def a():\n    pass\n");
  const std::string sha = commit("one");
  repo::Context ctx = context_at(repo.root());
  for (const auto& shape : shapes) row(kNow, "deploy with " + shape.text);
  // A long node intent and turn are cut by assembly: the cut must not halve
  // a credential into something no shape finds.
  const std::string pad(185, 'p');
  note(sha, pad + " " + shapes[10].text, kNow, {node("n1", "function_definition", "a", "src/a.py")});
  const session::SessionDerudur store(ctx, static_cast<std::uint32_t>(::getpid()));
  session::AgentSession s = store.start_session("claude");
  s.first_prompt = all;
  s.summary = session::SessionSummary{all, all, {}, {}, {all}};
  EXPECT_TRUE(store.save_session(s));
  EXPECT_TRUE(store.append_transcript("user", all));
  EXPECT_TRUE(store.append_transcript("user", std::string(480, 'q') + " " + shapes[10].text));

  CarryoverInputs in;
  in.mode = "full";
  in.json = true;
  std::ostringstream json_out;
  ASSERT_TRUE(run_carryover(ctx, in, json_out).has_value());
  EXPECT_NE(json_out.str().find("[REDACTED:"), std::string::npos);
  expect_clean("carryover --json", json_out.str());
  in.json = false;
  std::ostringstream md;
  ASSERT_TRUE(run_carryover(ctx, in, md).has_value());
  expect_clean("carryover", md.str());

  model::ZelkCarryover rec;
  rec.session = model::SessionDigest{};
  rec.session->first_prompt = all;
  rec.intents.push_back({1, "agent", all, std::nullopt, std::nullopt});
  rec.recent_turns.push_back({"user", all, 1});
  rec.memory = Json{{"note", all}, {"password", "plain-words-only"}};
  redact::redact_carryover(rec);
  expect_clean("to_xml", render::to_xml(rec));
  EXPECT_EQ(render::to_xml(rec).find("plain-words-only"), std::string::npos);

  in.inject = true;
  in.agent = "codex";
  std::ostringstream injected;
  ASSERT_TRUE(run_carryover(ctx, in, injected).has_value());
  expect_clean("carryover --inject", zelk_test::read_text(repo.root() / "AGENTS.md"));
  // Written raw (the local escape hatch), the block is still scrubbed when
  // `resume` hands it on.
  in.keep_raw = true;
  ASSERT_TRUE(run_carryover(ctx, in, injected).has_value());
  ASSERT_NE(zelk_test::read_text(repo.root() / "AGENTS.md").find(shapes[0].secret), std::string::npos);
  std::ostringstream resumed, err;
  resume_injected(ctx, false, resumed, err, false);
  EXPECT_NE(resumed.str().find("Resuming carryover injected for codex"), std::string::npos) << resumed.str();
  expect_clean("resume", resumed.str());
}

}  // namespace
}  // namespace zelk::continuity
