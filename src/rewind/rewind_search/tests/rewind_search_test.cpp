// Gathering the earlier versions of a symbol: sources, order, duplicates,
// limits and the rebuilding of removed symbols.

#include "rewind/rewind_search/rewind_search.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "code/parser/function_history.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/repo.hpp"
#include "code/snapshot/snapshot.hpp"
#include "code/snapshot/tests/fixture.hpp"

namespace zelk::rewind_search {

// GoogleTest finds this by argument-dependent lookup, so it must stay in Candidate's namespace and
// outside the unnamed one below.
void PrintTo(const Candidate& c, std::ostream* os) {
  *os << "{" << c.origin.describe() << ", body " << ::testing::PrintToString(c.body) << "}";
}

namespace {

using rewind_testing::Workspace;
using rewind_testing::write_file;
namespace fh = zelk::function_history;
namespace stdfs = std::filesystem;

// The static local is built on the first call and shared by the tests that follow.
parser::SemanticParser& the_parser() {
  static parser::SemanticParser p = std::move(*parser::SemanticParser::create());
  return p;
}

// The three builders below mirror what candidates() produces: a history entry has no file text,
// while a snapshot and a commit carry one. Fixed bodies leave the origin as the part that tells
// entries apart.
Candidate history(std::uint64_t at, std::string body = "h") {
  return Candidate{Origin{Origin::History{at, ""}}, std::move(body), std::nullopt};
}
Candidate snap(std::uint64_t at, std::string trigger = "edit") {
  return Candidate{Origin{Origin::Snapshot{at, std::move(trigger)}}, "s", std::string("f")};
}
Candidate commit(std::uint64_t back) {
  return Candidate{Origin{Origin::Commit{back, "0123456789abcdef0123456789abcdef01234567"}}, "c", std::string("f")};
}

// Writes the snapshot document directly, so a test can choose its timestamp. The path is relative,
// so it lands in whichever Workspace is the working directory at the time of the call.
void plant_snapshot(const std::string& file, std::uint64_t ts, const std::string& content,
                    const std::string& trigger = "pre_edit") {
  snapshot::FileSnapshot s{file, content, ts, trigger, "agent"};
  write_file(stdfs::path(".zelk/snapshots") / snapshot::legacy_document_name(file, ts), *snapshot::serialize(s));
}

// Like plant_snapshot, this records into the store of the current working directory.
void record_history(const std::string& file, const std::string& name, const std::string& body, std::uint64_t at,
                    const std::string& by = "") {
  // The fourth value is derived from the body, so equal bodies get the same one, padded to 16 hex
  // digits.
  fh::Entry e{file, name, "function_definition", fmt::format("ast1_{:016x}", std::hash<std::string>{}(body)), body,
              by, at};
  EXPECT_TRUE(fh::FunctionHistory(".zelk/function_history").record({e}));
}

// There is no trailing newline, because the parsed node's text ends at the last statement and
// tests compare it with this string directly.
std::string py_add(const std::string& expr) { return fmt::format("def add(a, b):\n    return {}", expr); }
// Places the function between two others, so its byte range has text on both sides.
std::string py_file(const std::string& add_body) {
  return fmt::format("import os\n\n\ndef setup():\n    return 1\n\n\n{}\n\n\ndef tail():\n    return 2\n", add_body);
}

std::vector<std::string> bodies(const std::vector<Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.body);
  return out;
}

TEST(RewindSearchOrigin, TextsNameTheSource) {
  // The rows include the edge cases: an empty recorder, a trigger that merely starts with
  // "pre_rewind", a sha shorter than eight characters, and commits 0, 1 and 12, which take three
  // different wordings.
  struct Case {
    Origin origin;
    const char* described;
    const char* plain;
  } cases[] = {
      {Origin{Origin::History{5, ""}}, "Zelk's recorded history for this function",
       "a version Zelk recorded as you worked"},
      {Origin{Origin::History{5, "ana"}}, "Zelk's recorded history for this function (by ana)",
       "a version Zelk recorded while ana was working"},
      {Origin{Origin::Snapshot{1700000000123, "pre_rewind"}}, "snapshot from 1700000000123 (trigger: pre_rewind)",
       "the copy Zelk kept just before it last brought this back"},
      {Origin{Origin::Snapshot{7, "pre_rewind2"}}, "snapshot from 7 (trigger: pre_rewind2)",
       "a copy Zelk saved just before an edit"},
      {Origin{Origin::Commit{0, "0123456789abcdef"}}, "commit HEAD (01234567)", "the most recent moment"},
      {Origin{Origin::Commit{1, "abc"}}, "commit HEAD~1 (abc)", "one moment back"},
      {Origin{Origin::Commit{12, "fedcba9876543210"}}, "commit HEAD~12 (fedcba98)", "12 moments back"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.origin.describe(), c.described);
    EXPECT_EQ(c.origin.in_plain_words(), c.plain);
  }
}

TEST(RewindSearchOrder, DatedNewestFirstThenCommitsInTheirOrder) {
  // Times are in milliseconds, so the two are one hour apart.
  const std::uint64_t eleven = 1'700'000'000'000, twelve = eleven + 3'600'000;
  // The history entry and the snapshot of the same time stand in this order on purpose, since an
  // unstable sort could swap them.
  std::vector<Candidate> list{commit(0), history(eleven), commit(1), history(twelve, "tie"), snap(twelve)};
  order_candidates(list);
  // Equal times keep their places.
  std::vector<Candidate> want{history(twelve, "tie"), snap(twelve), history(eleven), commit(0), commit(1)};
  EXPECT_EQ(list, want);
}

TEST(RewindSearchGather, HistorySnapshotsThenFirstParentCommits) {
  Workspace ws;
  ws.init_repo();
  // This is HEAD~3 in the end. It has no m.py, so the walk meets a commit where the path lookup
  // fails.
  ws.commit("README.md", "hello\n", "before the file existed");
  ws.commit("m.py", py_file(py_add("a - b")), "v1");
  ws.commit("m.py", py_file(py_add("a * b")), "v2");
  ws.commit("m.py", py_file(py_add("a + b")), "same as now");
  write_file("m.py", py_file(py_add("a + b")));
  const std::uint64_t t = 1'700'000'000'000;
  record_history("m.py", "add", py_add("a // b"), t, "ana");
  // This entry differs from the current text as a string, so it is the parse that has to reject
  // it.
  record_history("m.py", "add", "return nothing useful", t + 1);  // parses, but defines no add
  record_history("m.py", "add", py_add("a + b"), t + 2);          // the current text
  plant_snapshot("m.py", t + 5, py_file(py_add("a ** b")));
  plant_snapshot("m.py", t + 6, py_file(py_add("a * b")));  // the same body as commit v2

  // Of the nine versions offered, the README commit and the "return nothing useful" entry have no
  // add, and the t + 2 entry and HEAD equal the current text. HEAD~1 repeats the body of the t + 6
  // snapshot, which leaves four.
  auto list = candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", py_add("a + b"));
  EXPECT_EQ(bodies(list), (std::vector<std::string>{py_add("a * b"), py_add("a ** b"), py_add("a // b"),
                                                    py_add("a - b")}));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].origin, (Origin{Origin::Snapshot{t + 6, "pre_edit"}}));
  EXPECT_EQ(list[2].origin, (Origin{Origin::History{t, "ana"}}));
  // The symbol still exists, so no grafting takes place and the history entry stays without a
  // file.
  EXPECT_FALSE(list[2].file_text);
  const auto* c = std::get_if<Origin::Commit>(&list[3].origin.value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->back, 2u);  // HEAD and HEAD~1 differ not from now or from a newer version
  EXPECT_EQ(c->sha.size(), 40u);
  EXPECT_EQ(list[3].file_text, py_file(py_add("a - b")));
}

// One version is planted in each of the three sources, so each source's own comparison with the
// current text has to drop it.
TEST(RewindSearchGather, NothingWhenEveryVersionIsTheCurrentOne) {
  Workspace ws;
  ws.init_repo();
  ws.commit("m.py", py_file(py_add("a + b")));
  record_history("m.py", "add", py_add("a + b"), 5);
  plant_snapshot("m.py", 6, py_file(py_add("a + b")));
  EXPECT_TRUE(candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", py_add("a + b")).empty());
  // Neither a repository without commits nor no repository at all is an error.
  Workspace bare;
  bare.init_repo();
  // Passing no current text also sends the empty list through the grafting step.
  EXPECT_TRUE(candidates_here(the_parser(), repo::Context::at(bare.repo()), "m.py", "m.py", "add", std::nullopt).empty());
  repo::Context outside = repo::Context::at(bare.repo());
  // Without a root the directory itself supplies the stores and no commit is looked up.
  outside.root.reset();
  EXPECT_TRUE(candidates_here(the_parser(), outside, "m.py", "m.py", "add", std::nullopt).empty());
}

TEST(RewindSearchGather, WalksHeadAndFortyNineParentsOnly) {
  Workspace ws;
  ws.init_repo();
  ws.commit("m.py", py_file(py_add("a - b")), "only reachable 50 steps back");
  ws.commit("m.py", py_file(py_add("a * b")));
  // The 49 empty commits take positions 0 to 48, which puts "a * b" at 49, the last one visited,
  // and "a - b" at 50, just out of reach. Each empty commit still contains m.py with "a * b", so
  // the walk gathers 50 equal bodies that collapse into one.
  for (int i = 0; i < 49; ++i) ws.git({"commit", "-q", "--allow-empty", "-m", "empty"});
  write_file("m.py", py_file(py_add("a + b")));
  auto list = candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", py_add("a + b"));
  EXPECT_EQ(bodies(list), std::vector<std::string>{py_add("a * b")});
}

TEST(RewindSearchGather, KeepsTheFiftyNewestDistinctVersions) {
  Workspace ws;
  ws.init_repo();
  ws.commit("m.py", py_file(py_add("a - b")));
  // Times 1000 to 1054 go with the bodies "a + 0" to "a + 54". With the commit that makes 56
  // distinct versions.
  for (std::uint64_t i = 0; i < 55; ++i) plant_snapshot("m.py", 1000 + i, py_file(py_add(fmt::format("a + {}", i))));
  write_file("m.py", py_file(py_add("a + b")));
  auto list = candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", py_add("a + b"));
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().body, py_add("a + 54"));
  // Fifty entries counted down from 54 end at 5. The commit would come after all the snapshots, so
  // the limit cuts it off.
  EXPECT_EQ(list.back().body, py_add("a + 5"));
}

TEST(RewindSearchGather, StoresAreTheContextsRepositoryNotTheWorkingDirectory) {
  // The process's working directory is another checkout with versions of its
  // own; only the context's repository is searched.
  Workspace ws;
  ws.init_repo();
  ws.commit("m.py", py_file(py_add("a - b")), "v1");
  write_file("m.py", py_file(py_add("a + b")));
  record_history("m.py", "add", py_add("a % b"), 5);  // in the working directory's stores
  plant_snapshot("m.py", 6, py_file(py_add("a & b")));

  Workspace other;  // now the working directory
  other.init_repo();
  // The versions planted here have later times than those in `ws`, so they would come first if the
  // working directory were searched.
  record_history("m.py", "add", py_add("a | b"), 7);
  plant_snapshot("m.py", 8, py_file(py_add("a ^ b")));
  other.commit("m.py", py_file(py_add("a << b")), "elsewhere");

  auto list = candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", py_add("a + b"));
  EXPECT_EQ(bodies(list), (std::vector<std::string>{py_add("a & b"), py_add("a % b"), py_add("a - b")}));
  // A context below the root searches the root's stores.
  stdfs::create_directories(ws.repo() / "sub");
  // The file is still named relative to the root, not to "sub".
  const repo::Context below = repo::Context::at(ws.repo() / "sub");
  EXPECT_EQ(below.root, ws.repo());
  EXPECT_EQ(bodies(candidates_here(the_parser(), below, "m.py", "m.py", "add", py_add("a + b"))), bodies(list));
}

TEST(RewindSearchRemoved, HistoryAloneCannotBringBackARemovedSymbol) {
  Workspace ws;
  ws.init_repo();
  ws.commit("m.py", "def setup():\n    return 1\n");
  record_history("m.py", "add", py_add("a + b"), 5);
  // No commit of m.py ever held add, so there is no whole file to graft into and the recorded body
  // is dropped.
  EXPECT_TRUE(candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", std::nullopt).empty());
}

TEST(RewindSearchRemoved, HistoryIsGraftedIntoTheNewestWholeFile) {
  Workspace ws;
  // The method sits in the middle of the class, so the graft must keep what comes before and after
  // it.
  const std::string old_file = "class K:\n    def add(self):\n        return 0\n\n    def other(self):\n        pass\n";
  write_file("m.py", "class K:\n    def other(self):\n        pass\n");
  plant_snapshot("m.py", 10, old_file);
  // The later line is indented by eight spaces, which fits a method whose "def" stands at four.
  record_history("m.py", "add", "def add(self):\n        return 5", 20);
  // Grafted at the method's indentation this body's return falls out of it.
  record_history("m.py", "add", "def add(a, b):\n    return a + b", 30);

  auto list = candidates_here(the_parser(), repo::Context::at(ws.repo()), "m.py", "m.py", "add", std::nullopt);
  // The entry recorded at 30 would have come first, but its graft does not parse back to the same
  // body. What remains is the one from 20, then the snapshot from 10.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].body, "def add(self):\n        return 5");
  // This is the snapshot's text with only the method replaced, so "return 0" has become "return 5"
  // and `other` is intact.
  EXPECT_EQ(list[0].file_text,
            "class K:\n    def add(self):\n        return 5\n\n    def other(self):\n        pass\n");
  EXPECT_EQ(list[1].origin, (Origin{Origin::Snapshot{10, "pre_edit"}}));
  EXPECT_EQ(list[1].file_text, old_file);
}

TEST(RewindSearchCurrent, FirstDefinitionOrNothing) {
  // The two definitions have different bodies, so the assertions below show which one was picked.
  const std::string text = "def f():\n    pass\n\ndef f():\n    return 1\n";
  auto first = current_node(the_parser(), text, "x.py", "f");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, 0u);
  EXPECT_EQ(first->text, "def f():\n    pass");
  EXPECT_FALSE(current_node(the_parser(), text, "x.py", "g"));
  EXPECT_FALSE(current_node(the_parser(), text, "x.unknown", "f"));  // a parse failure reads as absent
}

}  // namespace
}  // namespace zelk::rewind_search
