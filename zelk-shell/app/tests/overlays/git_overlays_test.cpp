// The git readers of the overlays on real repositories, judged against git's
// own `shortlog` and `--numstat`, and the batch's fan-out through a stand-in
// git on PATH.

#include <sys/stat.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "cmd_zelk_fs/git_overlays.hpp"
#include "history/history_support.hpp"
#include "zelk/text.hpp"

namespace zelk_shell {
namespace {

// The three numbers of a short-stat line.
Json go_parse(std::string_view line) {
  // The array order is changed files, added, removed, so [3,10,1] below means three files, ten
  // lines in and one line out.
  const auto s = git_overlays::parse_shortstat(line, true);
  return Json::array({s.changed_files, s.added, s.removed});
}

// Gives each test a real repository in `repo`, fills it with commits of chosen author and time,
// then asks the overlay commands about it by root path. Expected figures come from git itself
// where it can give them, and are written out by hand where the readers differ from git. Batch
// builds on this fixture but puts its own git first on PATH.
class GitOverlays : public HistoryCommands {
 protected:
  // The subject doubles as the file's content, so a second commit to the same file needs a new
  // subject; with the same one git would find nothing to commit. The time is passed in because the
  // tests compare exact timestamps.
  void commit_as(const std::string& who, const std::string& file, std::uint64_t at, const std::string& subject) {
    repo.write(file, subject + "\n");
    repo.git({"add", "--", file});
    repo.git({"commit", "-qm", subject, "--author", who}, {.at = at, .input = {}});
  }
  std::string rroot() const { return repo.root().string(); }
  zelk_test::GitRepo repo;
};

// Authors on two branches, one address under two names and cases, a private
// no-reply address and a commit that touches only vendored code.
TEST_F(GitOverlays, ContributorsAgreeWithShortlogOverEveryBranch) {
  commit_as("Ann <ann@example.com>", "a.txt", 1'700'000'000, "one");
  commit_as("Bob <bob@example.com>", "b.txt", 1'700'000'100, "two");
  // The commits made on this branch are not reachable from main, which is checked out again before
  // the reading. Ann's second commit is therefore counted only if every branch is read.
  repo.git({"checkout", "-qb", "side"});
  commit_as("Ann Later <ANN@Example.com>", "c.txt", 1'700'000'300, "three");
  commit_as("Carl <carl@example.com>", "node_modules/x/y.js", 1'700'000'400, "vendored only");
  commit_as("Ghost <123+ghost@users.noreply.github.com>", "g.txt", 1'700'000'500, "private");
  repo.git({"checkout", "-q", "main"});
  // Made last but dated before the commits on side, so the order of creation and the order of time
  // differ.
  commit_as("Bob <bob@example.com>", "b.txt", 1'700'000'200, "four");

  // git's count per address, lower-cased as the reader keys them.
  std::map<std::string, int> shortlog;
  const std::string listing = repo.git({"shortlog", "-sne", "--all"});
  for (std::string_view line : zelk::text::split_lines(listing)) {
    const std::string l(zelk::text::trim(line));
    const int n = std::stoi(l);
    const std::string email = zelk::text::to_lower(l.substr(l.find('<') + 1, l.find('>') - l.find('<') - 1));
    shortlog[email] += n;
  }
  shortlog.erase("123+ghost@users.noreply.github.com");  // private addresses are nobody to show
  shortlog["carl@example.com"] -= 1;                     // vendored code is not the project's work
  // Carl's one commit leaves a count of 0, and a key with 0 would still make the maps differ,
  // since the reader lists no row for him.
  if (shortlog["carl@example.com"] == 0) shortlog.erase("carl@example.com");

  const Json rows = ok("git_contributors", {{"repoRoot", rroot()}});
  std::map<std::string, int> ours;
  for (const Json& r : rows) ours[r["email"]] = r["commits"];
  EXPECT_EQ(ours, shortlog);
  // Two rows for one address would overwrite each other in the map above, so the number of rows is
  // checked as well.
  ASSERT_EQ(rows.size(), 2u);
  // Dumps are compared as text, which pins the order of the keys too. The name shown is the one
  // from Ann's latest commit, and the address is lower-cased.
  EXPECT_EQ(rows[0].dump(),
            R"({"name":"Ann Later","email":"ann@example.com","commits":2,"last_active":1700000300,"handle":"ann"})");
  EXPECT_EQ(rows[1].dump(),
            R"({"name":"Bob","email":"bob@example.com","commits":2,"last_active":1700000200,"handle":"bob"})");
}

TEST_F(GitOverlays, RecentCommitsClampTheirLimitAndNameTheBranch) {
  commit_as("Ann <ann@example.com>", "a.txt", 1'700'000'000, "one");
  commit_as("Ann <ann@example.com>", "a.txt", 1'700'000'100, "zwei — ünïcode");
  // A limit of 0 is raised to 1 and returns the newest commit instead of nothing.
  Json rows = ok("git_recent_commits", {{"repoRoot", rroot()}, {"limit", 0}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["sha"], repo.git({"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(rows[0]["subject"], "zwei — ünïcode");
  EXPECT_EQ(rows[0]["timestamp"], 1'700'000'100);
  EXPECT_EQ(rows[0]["author"], "Ann");
  EXPECT_EQ(rows[0]["branch"], "main");
  rows = ok("git_recent_commits", {{"repoRoot", rroot()}, {"limit", 500}});
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_NE(err("git_recent_commits", {{"repoRoot", rroot()}}).find("invalid args `limit`"), std::string::npos);
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. It is refused as an
  // argument, unlike 500, which is accepted.
  EXPECT_NE(err("git_recent_commits", {{"repoRoot", rroot()}, {"limit", 4294967296}}).find("invalid args `limit`"),
            std::string::npos);
}

TEST_F(GitOverlays, RecentCommitsStopAtTwoHundred) {
  // 205 commits in one fast-import stream.
  std::string stream;
  // The 205 commits exceed the cap by five and stay below the requested 500, so a result of
  // exactly 200 can only come from the cap.
  for (int i = 1; i <= 205; ++i) {
    const std::string body = std::to_string(i) + "\n";
    // Each `data` length must match the bytes that follow: 2 for "c\n", and for the file the
    // digits plus a newline, such as 4 for "205\n". Without a `from` line each commit continues
    // the branch built so far in the stream.
    stream += "commit refs/heads/main\ncommitter T <t@example.com> " + std::to_string(1'700'000'000 + i) +
              " +0000\ndata 2\nc\n" + "M 644 inline n.txt\ndata " +
              std::to_string(body.size()) + "\n" + body + "\n";
  }
  repo.git({"fast-import", "--quiet"}, {.at = {}, .input = stream});
  EXPECT_EQ(ok("git_recent_commits", {{"repoRoot", rroot()}, {"limit", 500}}).size(), 200u);
}

TEST_F(GitOverlays, DiffStatsAgreeWithNumstatAndCountUntrackedFiles) {
  repo.write("a.txt", "1\n2\n3\n");
  repo.write("b.txt", "x\n");
  repo.write("gone.txt", "bye\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  // Against the base this adds two lines and removes one; emptying b.txt and deleting gone.txt
  // remove one each. The totals are 2 added and 3 removed over 3 tracked files.
  repo.write("a.txt", "1\nTWO\n3\n4\n");
  repo.write("b.txt", "");
  stdfs::remove(repo.root() / "gone.txt");
  repo.write("new1.txt", "n\n");
  repo.write("new2.txt", "n\n");

  std::uint32_t added = 0, removed = 0, files = 0;
  const std::string numstat = repo.git({"diff", "--numstat"});
  for (std::string_view line : zelk::text::split_lines(numstat)) {
    const std::string l(line);
    // A numstat line reads "2\t1\ta.txt": the first number ends at the tab, and the second is
    // parsed from just after it. Binary files show dashes there and would make std::stoul throw,
    // so the fixtures are plain text.
    added += static_cast<std::uint32_t>(std::stoul(l));
    removed += static_cast<std::uint32_t>(std::stoul(l.substr(l.find('\t') + 1)));
    ++files;
  }
  const std::string status = repo.git({"status", "--porcelain"});
  const auto porcelain = zelk::text::split_lines(status).size();
  // The diff sees 3 files, while status also lists the 2 untracked ones, so the larger count, 5,
  // is expected. Untracked files add nothing to the line figures.
  const Json want{{"changed_files", std::max<std::size_t>(files, porcelain)}, {"added", added}, {"removed", removed}};
  EXPECT_EQ(want["changed_files"], 5);
  // Null, false and an absent key must all give the working tree's figures.
  for (Json since : {Json(nullptr), Json(false)})
    EXPECT_EQ(ok("git_diff_stats", {{"repoRoot", rroot()}, {"sinceBase", since}}), want) << since;
  EXPECT_EQ(ok("git_diff_stats", {{"repoRoot", rroot()}}), want);
  // No other worktree: no fork base, the working tree's figures.
  EXPECT_EQ(ok("git_diff_stats", {{"repoRoot", rroot()}, {"sinceBase", true}}), want);
  EXPECT_NE(err("git_diff_stats", {{"repoRoot", rroot()}, {"sinceBase", "yes"}}).find("invalid args `sinceBase`"),
            std::string::npos);
  EXPECT_EQ(go_parse(" 3 files changed, 10 insertions(+), 1 deletion(-)"), Json::parse(R"([3,10,1])"));
  // A part that git leaves out of the line counts as 0.
  EXPECT_EQ(go_parse(" 1 file changed, 2 deletions(-)"), Json::parse(R"([1,0,2])"));
  // A number too large for 32 bits stops at 4294967295 instead of wrapping round.
  EXPECT_EQ(go_parse("99999999999 files changed"), Json::parse(R"([4294967295,0,0])"));
}

TEST_F(GitOverlays, SinceBaseCountsTheChangeSinceAnotherWorktreesBranch) {
  repo.write("a.txt", "1\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "base"});
  const stdfs::path wt = repo.outside() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  zelk_test::git(wt, {"config", "user.name", "T"});
  spit(wt / "f.txt", "f\ng\n");
  zelk_test::git(wt, {"add", "f.txt"});
  zelk_test::git(wt, {"commit", "-qm", "feature work"});
  spit(wt / "a.txt", "changed\n");  // uncommitted, counted against the base too
  const Json stats = ok("git_diff_stats", {{"repoRoot", wt.string()}, {"sinceBase", true}});
  // The committed f.txt brings 2 added lines, and the uncommitted a.txt 1 added and 1 removed: two
  // files, 3 and 1. Without sinceBase only a.txt remains, as checked next.
  EXPECT_EQ(stats, Json({{"changed_files", 2}, {"added", 3}, {"removed", 1}}));
  EXPECT_EQ(ok("git_diff_stats", {{"repoRoot", wt.string()}})["changed_files"], 1);
}

TEST_F(GitOverlays, ARootThatIsNoFolderFailsWithTheSystemsText) {
  const std::string gone = (repo.outside() / "gone").string();
  EXPECT_EQ(err("git_diff_stats", {{"repoRoot", gone}}), "No such file or directory (os error 2)");
  EXPECT_EQ(err("git_contributors", {{"repoRoot", gone}}), "No such file or directory (os error 2)");
  // Outside any repository git fails, and its failure is no error here.
  zelk_test::TempDir plain;
  EXPECT_EQ(ok("git_diff_stats", {{"repoRoot", plain.path().string()}}),
            Json({{"changed_files", 0}, {"added", 0}, {"removed", 0}}));
  EXPECT_EQ(ok("git_contributors", {{"repoRoot", plain.path().string()}}), Json::array());
}

// A stand-in git that answers one changed file, keeps the number of runs
// alive at once and the most it saw, and holds the root named "slow" until
// the last root's statistics are in.
class Batch : public GitOverlays {
 protected:
  Batch() {
    services.runtime = &wide;
    bin = repo.outside() / "bin";
    // Each run raises the live count on entry and lowers it at the end, under a lock so that
    // parallel runs lose no update. Runs for "slow" wait for the release file, at most 3000 times
    // 0.01 seconds, and its status run then sleeps 0.3 seconds more to let r19 finish first. Runs
    // for ordinary roots sleep briefly so that they overlap.
    spit(bin / "git",
         "#!/bin/sh\n"
         "s=" + state().string() + "\n"
         "bump() { ( flock 9; n=$(( $(cat $s/cur) + $1 )); echo $n > $s/cur;\n"
         "  [ $n -gt $(cat $s/max) ] && echo $n > $s/max ) 9>$s/lock; }\n"
         "bump 1\n"
         "case \"$(basename \"$PWD\")\" in\n"
         "  slow) i=0; while [ ! -e $s/release ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
         "        [ \"$1\" = status ] && sleep 0.3 ;;\n"
         "  r19) [ \"$1\" = status ] && touch $s/release ;;\n"
         "  *) sleep 0.05 ;;\n"
         "esac\n"
         "[ \"$1\" = diff ] && echo ' 1 file changed, 2 insertions(+)'\n"
         "bump -1\n");
    ::chmod((bin / "git").c_str(), 0755);
    // Both counters must exist before the first run, because the script reads them with cat.
    spit(state() / "cur", "0\n");
    spit(state() / "max", "0\n");
    path_env.emplace("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
  }
  // Members are destroyed in reverse order, so path_env would give PATH back before `wide` goes.
  // Joining here ends the work while the fixture is still whole.
  ~Batch() override { wide.join(); }
  stdfs::path state() const { return repo.outside() / "state"; }
  // The folder's name matters, since the script picks its behaviour by the basename of its working
  // directory. Making the same folder twice is harmless.
  std::string made(const std::string& name) {
    stdfs::create_directories(repo.outside() / name);
    return (repo.outside() / name).string();
  }
  zelk::runtime::Runtime wide{2, 16};
  stdfs::path bin;
  std::optional<zelk_test::ScopedEnv> path_env;
};

TEST_F(Batch, AtMostEightRootsRunAtOnceAndItemsComeAsTheyFinish) {
  EXPECT_EQ(ok("git_diff_stats_batch", {{"repoRoots", Json::array()}}), Json::array());
  Json roots = Json::array({made("slow")});
  for (int i = 1; i <= 18; ++i) roots.push_back(made("r" + std::to_string(i)));
  roots.push_back(made("r1"));  // the same root twice
  roots.push_back((repo.outside() / "missing").string());
  // r19 has to come last: its status run creates the release file that "slow" waits for. The
  // remaining roots must therefore pass while "slow" still holds its place.
  roots.push_back(made("r19"));
  const Json items = ok("git_diff_stats_batch", {{"repoRoots", roots}, {"sinceBase", false}});
  ASSERT_EQ(items.size(), roots.size());
  // A multiset, because r1 is asked for twice and must be answered twice.
  std::multiset<std::string> named;
  std::size_t slow_at = 0, last_at = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& it = items[i];
    named.insert(it["repo_root"].get<std::string>());
    if (it["repo_root"] == roots[0]) slow_at = i;
    if (it["repo_root"] == roots.back()) last_at = i;
    if (it["repo_root"] == (repo.outside() / "missing").string()) {
      EXPECT_EQ(it.dump(), Json({{"repo_root", it["repo_root"]}, {"stats", nullptr},
                                 {"error", "No such file or directory (os error 2)"}}).dump());
    } else {
      EXPECT_EQ(it["stats"], Json({{"changed_files", 1}, {"added", 2}, {"removed", 0}})) << it;
      EXPECT_TRUE(it["error"].is_null());
    }
  }
  EXPECT_EQ(named, std::multiset<std::string>(roots.begin(), roots.end()));
  EXPECT_GT(slow_at, last_at);  // the slow first root is listed after the last one
  // The script counts live git processes. At least 2 shows that work really overlapped, and at
  // most 8 shows the bound held over 22 roots.
  const int most = std::stoi(slurp(state() / "max"));
  EXPECT_LE(most, 8);
  EXPECT_GE(most, 2);
  EXPECT_NE(err("git_diff_stats_batch", {{"repoRoots", {"a", 1}}}).find("invalid args `repoRoots`"), std::string::npos);
}

}  // namespace
}  // namespace zelk_shell
