// The team and cloud command sets through the built program: their help pages, the verbs whose
// services are absent (status 1, their line, nothing written), a passphrase read from a pipe,
// and the usage errors of a set given without its verb.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "snapshots.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

// Every file below a directory with its bytes, to show a run wrote nothing.
std::map<std::string, std::string> tree(const stdfs::path& dir) {
  // Keys are paths relative to the directory and std::map keeps them sorted, so two results
  // compare equal whatever order the iterator used. A directory is recorded as "<dir>", which
  // makes a newly created empty one show up as well.
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    out[stdfs::relative(e.path(), dir).string()] = e.is_regular_file() ? zelk_test::read_text(e.path()) : "<dir>";
  }
  return out;
}

// googletest builds a new fixture object for each TEST_F, so tests don't share a repository, while
// the runs inside one test do.
class CliCloudSetsE2E : public ::testing::Test {
 protected:
  // No input (nullopt) and an empty string are kept apart here; the passphrase test passes "" to
  // stand for a pipe that closes without a byte.
  zelk::proc::Output zelk(const Args& args, std::optional<std::string> input = std::nullopt) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(), {}, std::move(input));
  }
  zelk_test::GitRepo repo;
};

TEST_F(CliCloudSetsE2E, HelpPagesOfTheSevenSets) {
  struct Set {
    std::string name;
    std::vector<Args> pages;  // the words after `zelk`, help flag included
  };
  // Where a verb is listed with both -h and --help, the two outputs land one after the other in
  // the same snapshot.
  const std::vector<Set> sets = {
      {"team", {{"team", "--help"}, {"team", "zones", "--help"}, {"team", "responder", "enable", "--help"}}},
      {"live", {{"live", "--help"}, {"live", "sync", "--help"}}},
      {"recall",
       {{"recall", "--help"}, {"recall", "events", "--help"}, {"recall", "arc", "--help"},
        {"recall", "narrate-blocks", "--help"}, {"recall", "multi-arc", "--help"}}},
      {"memory-cloud",
       {{"memory-cloud", "--help"}, {"memory-cloud", "push", "-h"}, {"memory-cloud", "push", "--help"},
        {"memory-cloud", "retract", "--help"}}},
      {"a2a-task", {{"a2a-task", "--help"}, {"a2a-task", "create", "--help"}, {"a2a-task", "delete", "--help"}}},
      {"pr",
       {{"pr", "--help"}, {"pr", "review", "--help"}, {"pr", "feedback", "--help"}, {"pr", "commit-review", "--help"},
        {"pr", "commit-review", "generate", "--help"}}},
      {"keys",
       {{"keys", "--help"}, {"keys", "init", "--help"}, {"keys", "unlock", "--help"}, {"keys", "export", "--help"},
        {"keys", "rekor-publish", "--help"}, {"keys", "sigstore-verify", "-h"}, {"keys", "sigstore-verify", "--help"}}},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    // The pages of a set are joined in list order into one snapshot, so reordering the list above
    // changes the expected file too.
    std::string pages;
    for (const Args& words : s.pages) {
      auto r = zelk(words);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The words {"team", "zones", "--help"} give the heading "$ zelk team zones --help",
      // followed by what the run printed.
      pages += "$ zelk";
      for (const auto& w : words) pages += " " + w;
      pages += "\n" + r.out + "\n";
    }
    zelk_e2e::expect_snapshot("help-" + s.name + ".txt", pages);
  }
}

TEST_F(CliCloudSetsE2E, ASetWithoutItsVerbIsAUsageError) {
  // The last three lines name a group inside a set, which needs a verb of its own just as the set
  // does.
  const std::vector<Args> lines = {
      {"team"}, {"live"}, {"recall"}, {"memory-cloud"}, {"a2a-task"}, {"pr"}, {"keys"},
      {"team", "zones"}, {"live", "sync"}, {"pr", "commit-review"},
  };
  for (const Args& line : lines) {
    auto r = zelk(line);
    std::string words;
    // Joins the words with single spaces, so {"team", "zones"} must be answered with "Usage: zelk
    // team zones" and not with the usage of `team` alone.
    for (const auto& w : line) words += (words.empty() ? "" : " ") + w;
    EXPECT_EQ(r.exit_code, 2) << words;
    EXPECT_NE(r.err.find("Usage: zelk " + words), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << words;
  }
  // For these lines the status and the empty standard output are pinned but not the wording of the
  // error.
  for (const Args& line : std::vector<Args>{{"recall", "--json"},
                                            {"pr", "commit-review", "status"},
                                            {"recall", "arc", "--agent", "a1", "--window-hours", "-3"},
                                            {"keys", "rotate", "acme"}}) {
    auto r = zelk(line);
    EXPECT_EQ(r.exit_code, 2) << line.back() << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliCloudSetsE2E, VerbsWithoutACloudTokenEndWithTheTokenLineAndWriteNothing) {
  // These lines carry their verb and arguments, so they must get past parsing and fail with status
  // 1, not the 2 of a usage error. The last one names "-" as its file although no input is given,
  // and the token line is still the expected answer.
  const std::vector<Args> cases = {
      {"a2a-task", "create", "--agent-kind", "k", "--input", "i"},
      {"a2a-task", "get", "t-1"},
      {"a2a-task", "list", "--json"},
      {"a2a-task", "delete", "t-1"},
      {"a2a-task", "patch", "t-1", "--status", "failed"},
      {"pr", "commit-review", "list", "--repo", "o/r", "--platform", "github", "--pr-number", "7"},
      {"pr", "commit-review", "generate", "--repo", "o/r", "--platform", "github", "--pr-number", "7",
       "--commits-json-file", "-"},
  };
  // Taken once before the loop and compared once after it, so a difference shows that one of the
  // runs wrote something, and the map printed on failure shows where.
  const auto before = tree(repo.root());
  for (const Args& c : cases) {
    auto r = zelk(c);
    EXPECT_EQ(r.exit_code, 1) << c[0] << " " << c[1] << " " << r.err;
    EXPECT_EQ(r.out, "") << c[1];
    // The whole of standard error is compared, so an extra warning beside the token line fails the
    // test too.
    EXPECT_EQ(r.err, "✗ No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.\n") << c[1];
  }
  EXPECT_EQ(tree(repo.root()), before) << "nothing written in the checkout";
}

TEST_F(CliCloudSetsE2E, APassphraseOfDashIsReadFromStandardInput) {
  // Both verbs run here before this test has made an identity, so `unlock` too must complain about
  // the missing passphrase first.
  for (const Args& line : std::vector<Args>{{"keys", "init", "--passphrase", "-"},
                                            {"keys", "unlock", "acme", "--passphrase", "-"}}) {
    SCOPED_TRACE(line[1]);
    // An empty pipe brings no passphrase: that is said, not taken as an empty one.
    auto empty = zelk(line, "");
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("no passphrase on standard input"), std::string::npos) << empty.err;
    // The line end does not count as part of the passphrase: a lone newline leaves nothing and
    // gets the same message as an empty pipe.
    auto newline_only = zelk(line, "\n");
    EXPECT_NE(newline_only.err.find("no passphrase on standard input"), std::string::npos) << newline_only.err;
  }
  auto made = zelk({"keys", "init", "--passphrase", "-"}, "correct horse\n");
  EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
  // Only the beginning is compared, because the key printed after it is not fixed by the test.
  EXPECT_TRUE(made.out.starts_with("✓ identity generated. pubkey: ")) << made.out;
  // The piped passphrase is the one the identity was sealed with.
  auto wrong = zelk({"keys", "unlock", "acme", "--passphrase", "-"}, "battery staple\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, "✗ bad passphrase\n");
  auto right = zelk({"keys", "unlock", "acme", "--passphrase", "-"}, "correct horse\n");
  // The right passphrase also ends with status 1, since this repository was never connected. The
  // message is what tells the two apart: getting as far as "not connected" shows that the
  // passphrase was accepted.
  EXPECT_EQ(right.exit_code, 1);
  EXPECT_EQ(right.out, "✗ not connected — run `zelk connect`\n");
}

}  // namespace
