// zelk graph, impact, trace and atlas end to end: the built program in a real git repository
// whose commits carry checkpoints of parsed files.

#include <gtest/gtest.h>

#include "code/parser/semantic_parser.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

class GraphE2E : public ::testing::Test {
 protected:
  zelk_test::GitRepo repo;

  // Commits the text, parses that same text and attaches the nodes as a note to the new commit.
  // The commit has to come first, since HEAD names the commit that receives the note. A failed
  // ASSERT leaves only this helper, not the calling test.
  void checkpoint(const std::string& id, std::uint64_t ms, const std::string& file, const std::string& text,
                  const std::string& intent) {
    repo.write(file, text);
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", intent});
    auto parser = zelk::parser::SemanticParser::create();
    ASSERT_TRUE(parser);
    zelk::checkpoint::CheckpointData cp;
    cp.id = id;
    cp.agent_id = "tester";
    cp.intent = intent;
    cp.timestamp = ms;
    cp.ast_nodes = *parser->parse_file_with_path(text, "py", file);
    auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_note(repo.git({"rev-parse", "HEAD"}), cp));
  }
  zelk::proc::Output run(const std::vector<std::string>& args) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home());
  }
};

TEST_F(GraphE2E, GraphImpactTraceAndAtlasThroughTheProgram) {
  // Asked before the first checkpoint, while the repository has no graph to answer from.
  auto none = run({"graph", "query", "x"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no checkpoints yet"), std::string::npos) << none.err;

  const std::string v1 = "def leaf():\n    return 1\n\n\ndef top():\n    return leaf()\n";
  const std::string v2 = "def leaf():\n    return 2\n\n\ndef top():\n    return leaf()\n";
  checkpoint("cp1", 1'700'000'000'000ULL, "m.py", v1, "add leaf");
  // Only leaf's return value differs from v1; top and its call stay the same. The timestamps are
  // in milliseconds, so this checkpoint is 100 seconds later than the first.
  checkpoint("cp2", 1'700'000'100'000ULL, "m.py", v2, "change leaf");

  auto q = run({"graph", "query", "lea", "--json"});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  auto qj = zelk::json::parse(q.out);
  ASSERT_TRUE(qj);
  EXPECT_EQ((*qj)["hits"][0]["identifier"], "leaf");
  // The query is only the beginning of the name, so the hit is not of full confidence. 0.75 has an
  // exact binary form, which makes the plain equality check sound.
  EXPECT_EQ((*qj)["hits"][0]["match_confidence"], 0.75);

  auto p = run({"graph", "path", "top", "leaf"});
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_NE(p.out.find("Call chain top → leaf — confidence 95%"), std::string::npos) << p.out;
  // A path needs both ends; one name alone is a usage error, with status 2 rather than 1.
  auto bad = run({"graph", "path", "top"});
  EXPECT_EQ(bad.exit_code, 2);

  auto e = run({"graph", "explain", "leaf", "--json"});
  ASSERT_EQ(e.exit_code, 0) << e.err;
  // m.py has not been touched since cp2 recorded it, so the explanation still counts as fresh.
  EXPECT_EQ((*zelk::json::parse(e.out))["fresh"], true);
  auto x = run({"graph", "export", "--out", "g/graph.json"});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  EXPECT_TRUE(stdfs::exists(repo.root() / "g/graph.json"));

  // The file is given as an absolute path here and relative to the repository below; both must
  // find the same symbol.
  auto impact = run({"impact", "leaf", (repo.root() / "m.py").string(), "--json"});
  ASSERT_EQ(impact.exit_code, 0) << impact.err;
  auto ij = zelk::json::parse(impact.out);
  ASSERT_TRUE(ij);
  EXPECT_EQ((*ij)["graphSource"], "checkpoint");
  EXPECT_EQ((*ij)["directCallers"][0]["symbol"], "top");
  EXPECT_TRUE((*ij).contains("graphStalenessSecs"));
  auto text = run({"impact", "leaf", "m.py"});
  EXPECT_NE(text.out.find("Blast radius  leaf in m.py\n"), std::string::npos) << text.out;

  auto t = run({"trace", "leaf"});
  EXPECT_EQ(t.exit_code, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(t.out.rfind("🔎 Zelk Trace — leaf\n\n", 0), 0u) << t.out;
  EXPECT_NE(t.out.find("checkpoint  tester — change leaf"), std::string::npos) << t.out;
  // Both commits recorded leaf, so the summary counts two checkpoints though its body changed in
  // between.
  EXPECT_NE(t.out.find("  • 2 checkpoint\n"), std::string::npos) << t.out;

  auto a = run({"atlas", "--json"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  auto aj = zelk::json::parse(a.out);
  ASSERT_TRUE(aj) << a.out;
  EXPECT_EQ((*aj)["counts"]["total"], 2);
  // The Markdown file is written even when the answer is asked for as JSON.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk/atlas.md"));

  zelk_test::TempDir outside("zelk-trace-out");
  // The home is the same but the directory is no repository: trace explains itself on standard
  // error and still ends with 0.
  auto nt = zelk_e2e::run_zelk({"trace", "leaf"}, outside.path(), repo.home());
  EXPECT_EQ(nt.exit_code, 0);
  EXPECT_EQ(nt.err, "  ✗ Not inside a git repository\n");
}

}  // namespace
