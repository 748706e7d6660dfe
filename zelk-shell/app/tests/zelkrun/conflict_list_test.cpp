// The conflict overview over a real repository: severe impact alerts, the
// sentinel's reports and `git diff --check`, with hostile sentinel entries.

#include "cmd_zelk_fs/conflict_list.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "cmd_zelk/bounded.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/waiting.hpp"
#include "zelkrun/zelkrun_support.hpp"

namespace zelk_shell {
namespace {

// These tests compare the zelk_list_conflicts reply with alerts, sentinel files and unstaged edits
// planted in a temporary repository, and exercise the bounded helpers for walking folders, reading
// commit times and feeding git. The reply is one array in a fixed order, impact alerts, then
// sentinel reports, then git findings, so the first test reads it by index. Cases that could block
// or loop run inside zelk_test::run_bounded, whose callback returns 0 for success and other codes
// for the kind of failure.
class ShellConflictList : public ZelkRun {
 protected:
  Json list() { return ok("zelk_list_conflicts", {{"repoRoot", repo.root().string()}}); }
  // The reply's sentinel items, sorted by label (the listing order is the
  // directory's own).
  static std::vector<Json> sentinel(const Json& reply) {
    std::vector<Json> out;
    for (const Json& item : reply)
      if (item["kind"] == "sentinel") out.push_back(item);
    std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["label"] < b["label"]; });
    return out;
  }
};

TEST_F(ShellConflictList, SevereAlertsThenSentinelReportsThenGitFindings) {
  EXPECT_EQ(list(), Json::array());

  repo.write("a.txt", "one\n");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-qm", "one"});
  repo.write("a.txt", "one\ntwo   \n<<<<<<< ours\n");
  auto alert = [](const std::string& id, const std::string& sev, int ts, bool resolved = false) {
    return Json{{"id", id},       {"severity", sev}, {"function", "f" + id}, {"message", "m" + id}, {"branch", "b"},
                {"file", "a.rs"}, {"timestamp", ts}, {"resolved", resolved}}
        .dump();
  };
  // Only ids 2 and 1 survive, in that order: the line that is not JSON is passed over, "High" does
  // not match because case counts, "low" is not severe, and id 5 is already resolved.
  spit(repo.root() / ".zelk" / "impacts.jsonl",
       alert("1", "high", 10) + "\n" + alert("2", "critical", 30) + "\nnot json\n" + alert("3", "High", 40) + "\n" +
           alert("4", "low", 50) + "\n" + alert("5", "critical", 60, true) + "\n");
  // 118 letters and two accented ones make 120 characters but 122 bytes. The expected detail keeps
  // both accented letters and drops " tail", so the cut counts characters and splits none.
  const std::string long_text = std::string(118, 'x') + "éé tail";
  spit(repo.root() / ".zelk" / "sentinel" / "collision-7.json", long_text);
  spit(repo.root() / ".zelk" / "sentinel" / "team_conflict.json", "{}");
  // This name holds neither "collision" nor "conflict", and the next file has the wrong extension;
  // neither may show up in the reply.
  spit(repo.root() / ".zelk" / "sentinel" / "other.json", "{}");
  spit(repo.root() / ".zelk" / "sentinel" / "conflict.txt", "{}");

  const Json reply = list();
  // The checks below index items 0 to 3, so a shorter reply has to end the test here.
  ASSERT_GE(reply.size(), 4u) << reply.dump();
  EXPECT_EQ(reply[0], Json({{"kind", "impact"}, {"severity", "critical"}, {"label", "f2"}, {"detail", "m2"}}));
  EXPECT_EQ(reply[1], Json({{"kind", "impact"}, {"severity", "high"}, {"label", "f1"}, {"detail", "m1"}}));
  EXPECT_EQ(sentinel(reply),
            (std::vector<Json>{{{"kind", "sentinel"}, {"severity", "high"}, {"label", "collision-7"},
                                {"detail", std::string(118, 'x') + "éé"}},
                               {{"kind", "sentinel"}, {"severity", "high"}, {"label", "team_conflict"}, {"detail", "{}"}}}));
  EXPECT_EQ(reply[2]["kind"], "sentinel");
  EXPECT_EQ(reply[3]["kind"], "sentinel");

  // The git items are git's own lines, each labelled by its text before the first colon.
  Json git_items = Json::array();
  for (std::size_t i = 4; i < reply.size(); ++i) git_items.push_back(reply[i]);
  Json expected = Json::array();
  // Git's own output is the reference, so the expectation does not depend on the wording of the
  // installed git.
  std::string check = repo.run_git({"diff", "--check"}).out;
  std::string_view rest(check);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string line(rest.substr(0, nl));
    // On a last line without a line feed, nl is npos and nl + 1 would wrap to 0, leaving the rest
    // unchanged and the loop endless; an empty view ends it instead.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    // A finding such as "a.txt:2: ..." gets the label "a.txt". For a line without a colon, find
    // returns npos and the whole line is the label.
    expected.push_back({{"kind", "git"}, {"severity", "high"}, {"label", line.substr(0, line.find(':'))}, {"detail", line}});
  }
  EXPECT_GE(expected.size(), 2u) << check;
  EXPECT_EQ(git_items, expected);
  EXPECT_EQ(git_items[0]["label"], "a.txt");
}

// What a cloned `.zelk/sentinel` may hold must neither stall the list nor
// show another place's files.
TEST_F(ShellConflictList, HostileSentinelEntriesAreSkippedWithoutAStall) {
  const stdfs::path outside = repo.outside() / "out";
  stdfs::create_directories(outside);
  const std::pair<zelk_test::Hostile, std::string> planted[] = {{zelk_test::Hostile::link_out, "link"},
                                                                 {zelk_test::Hostile::fifo, "fifo"},
                                                                 {zelk_test::Hostile::link_to_dev_zero, "zero"},
                                                                 {zelk_test::Hostile::sparse_2gb, "sparse"}};
  for (const auto& [kind, label] : planted) {
    const std::string name = "conflict-" + label + ".json";
    zelk_test::plant(kind, repo.root(), repo.root() / ".zelk" / "sentinel" / name, outside);
    // The word "bait" marks content that must not be read, so finding it in a detail means a
    // planted entry was followed.
    zelk_test::bait(kind, repo.root(), repo.root() / ".zelk" / "sentinel" / name, outside, "bait");
  }
  // This bounded run comes first, so an entry that stalls the listing is caught here and not in
  // the plain call further down. Code 2 means bait was shown and 3 a wrong number of items.
  const int rc = zelk_test::run_bounded([&] {
    const auto items = conflict_list::list(repo.root());
    for (const auto& item : items)
      if (item.detail.find("bait") != std::string::npos) return 2;
    // Each of the four planted names still yields an item; what is withheld is its content.
    return items.size() == 4 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  for (const auto& item : conflict_list::list(repo.root())) {
    if (item.label.find("sparse") != std::string::npos)
      EXPECT_EQ(item.detail.size(), 120u);  // the head of a huge file, not the file
    else
      EXPECT_EQ(item.detail, "") << item.label;
  }

  // A sentinel directory that is a link out lists nothing of what is there.
  stdfs::remove_all(repo.root() / ".zelk" / "sentinel");
  // The name would qualify as a report, so an empty reply can only come from not following the
  // directory link.
  spit(outside / "s" / "conflict-far.json", "far");
  stdfs::create_directory_symlink(outside / "s", repo.root() / ".zelk" / "sentinel");
  EXPECT_EQ(list(), Json::array());
}

TEST(ShellBoundedWalk, FilesBelowARootFollowingNoDirectoryLink) {
  zelk_test::TempDir dir;
  const stdfs::path root = dir.path() / "snapshots";
  // A root that does not exist gives an empty set, not an error; the last check expects the same
  // of a root that is a file.
  EXPECT_TRUE(bounded::walk_files(root).empty());
  spit(root / "a.json", "a");
  spit(root / "deep" / "er" / "b.json", "b");
  stdfs::create_directories(root / "empty");
  stdfs::create_directory_symlink(root, root / "deep" / "loop");  // a loop back to the root
  stdfs::create_directory_symlink(dir.path(), root / "out");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  const int rc = zelk_test::run_bounded([&] {
    // Directory links and the FIFO are listed as entries but not entered or opened, and the empty
    // directory adds nothing. Following deep/loop would lead back to the root again and again.
    return bounded::walk_files(root) == std::set<stdfs::path>{root / "a.json", root / "deep" / "er" / "b.json",
                                                            root / "deep" / "loop", root / "out", root / "pipe"}
               ? 0
               : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(bounded::walk_files(root / "a.json").empty());
}

TEST(ShellBoundedRuns, CommitTimeAndGitInput) {
  zelk_test::GitRepo repo;
  EXPECT_EQ(bounded::last_commit_unix(repo.root()), std::nullopt);  // no commit yet
  repo.write("a.txt", "a");
  repo.git({"add", "a.txt"});
  // The commit time is set explicitly so the next check can expect an exact number.
  repo.git({"commit", "-qm", "one"}, {.at = 1700000123, .input = std::nullopt});
  EXPECT_EQ(bounded::last_commit_unix(repo.root()), 1700000123u);
  zelk_test::TempDir plain;
  EXPECT_EQ(bounded::last_commit_unix(plain.path()), std::nullopt);

  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // Surrounding white space and a single plus sign are accepted. The largest 64-bit value parses,
  // and one more gives no value instead of wrapping to 0.
  for (const Case& c : {Case{" +42\n", 42}, Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", {}},
                        Case{"", {}}, Case{"4 2", {}}, Case{"-1", {}}, Case{"++1", {}}})
    EXPECT_EQ(bounded::parse_unix(c.text), c.value) << c.text;

  // A large exchange flows both ways at once, and an error status keeps git's output.
  const std::string head = repo.git({"rev-parse", "HEAD"});
  std::string input;
  // With 40-digit ids this makes 20000 times 41, or 820000 bytes, more than a pipe normally holds.
  // Writing it all before reading any reply could leave git and the caller each waiting for the
  // other.
  for (int i = 0; i < 20000; ++i) input += head + "\n";
  const std::string out = bounded::run_git_bytes(repo.root(), "cat-file", "--batch-check", input);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20000);
  EXPECT_TRUE(out.starts_with(head + " commit "));
  // Git rejects the unknown option without writing to its standard output, so the result is an
  // empty string.
  EXPECT_EQ(bounded::run_git_bytes(repo.root(), "cat-file", "--nonsense", "x"), "");
  EXPECT_NE(bounded::run_git_bytes(repo.root(), "hash-object", "--stdin", "abc"), "");
}

}  // namespace
}  // namespace zelk_shell
