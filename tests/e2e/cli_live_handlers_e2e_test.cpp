// The function-level live commands, change-note and review arguments in a scratch repository: what they print
// up to the services they call, and that a run which stops there changes nothing on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_zelk;

// Every file below a directory with its bytes (the git index too), to show a run wrote nothing.
std::map<std::string, std::string> tree(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    out[stdfs::relative(e.path(), dir).string()] = e.is_regular_file() ? zelk_test::read_text(e.path()) : "<dir>";
  }
  return out;
}

constexpr const char* kShareHead = "🔄 Zelk Share\n\n";
constexpr const char* kPullHead = "🔄 Zelk Pull\n\n";
constexpr const char* kDiffHead =
    "🔍 Zelk Diff — Semantic Changes\n"
    "your working tree, against each file's last Zelk snapshot (or git HEAD where there is none)\n\n";

void commit_first(const zelk_test::GitRepo& repo) {
  repo.write("src/lib.rs", "fn one() -> i32 { 1 }\n");
  repo.write("notes.txt", "plain\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "first"});
}

TEST(CliLiveHandlersE2E, ShareAndDiffFindNothingInACleanTreeAndCompareFunctionsOtherwise) {
  zelk_test::GitRepo repo;
  commit_first(repo);
  // A clean tree: no changed file, so neither reaches the live-sync client.
  auto share = run_zelk({"share"}, repo.root(), repo.home());
  EXPECT_EQ(share.exit_code, 0) << share.err;
  EXPECT_EQ(share.out, std::string(kShareHead) + "  ℹ No modified functions to share\n\n");
  auto diff = run_zelk({"diff"}, repo.root(), repo.home());
  EXPECT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_EQ(diff.out, std::string(kDiffHead) + "  ✓ No modified files\n");
  // An untracked file is not a change; the listing opens the directory itself, so a
  // subdirectory of the repository has none either.
  repo.write("untracked.rs", "fn u() {}\n");
  EXPECT_EQ(run_zelk({"share"}, repo.root(), repo.home()).out,
            std::string(kShareHead) + "  ℹ No modified functions to share\n\n");
  EXPECT_EQ(run_zelk({"diff"}, repo.root(), repo.home()).out, std::string(kDiffHead) + "  ✓ No modified files\n");
  repo.write("src/lib.rs", "fn one() -> i32 { 2 }\n");
  auto sub = run_zelk({"share"}, repo.root() / "src", repo.home());
  EXPECT_EQ(sub.exit_code, 0) << sub.err;
  EXPECT_EQ(sub.out, std::string(kShareHead) + "  ℹ No modified functions to share\n\n");

  // A changed file, and a file git sees unchanged named outright: both have a base in HEAD, so
  // comparing their functions needs the live-sync client. Sharing the changed file's functions
  // is refused by the privacy dial, which starts at symbols: nothing is sent or queued.
  // The diff compares the functions with those of HEAD and writes nothing, not even a mark.
  const auto before_diff = tree(repo.root());
  auto changed = run_zelk({"diff"}, repo.root(), repo.home());
  EXPECT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_EQ(changed.out, std::string(kDiffHead) + "  📄 src/lib.rs\n    ~one function_item\n  Summary: 1 function-level change\n\n");
  EXPECT_EQ(tree(repo.root()), before_diff);
  auto refused_share = run_zelk({"share"}, repo.root(), repo.home());
  EXPECT_EQ(refused_share.exit_code, 1) << refused_share.err;
  EXPECT_EQ(refused_share.out,
            std::string(kShareHead) + "  ✗ src/lib.rs: privacy policy 'symbols' blocks function-body sync — run `zelk "
                                      "radar privacy diffs` to allow sharing un-pushed code\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "outbox"));
  repo.git({"checkout", "--", "src/lib.rs"});
  auto same = run_zelk({"diff", "src/lib.rs"}, repo.root(), repo.home());
  EXPECT_EQ(same.out, std::string(kDiffHead) + "  ✓ No semantic changes detected\n\n");

  // A staged file that was never committed has no base: the diff counts its functions itself.
  // Unparsed text, missing files and deleted files are skipped.
  repo.write("fresh.py", "def f():\n    return 1\n\ndef g():\n    return 2\n");
  repo.write("one.py", "def only():\n    return 1\n");
  repo.git({"add", "fresh.py"});
  stdfs::remove(repo.root() / "notes.txt");
  const auto before = tree(repo.root());
  struct Full {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Full> full = {
      {{"diff"}, std::string(kDiffHead) + "  📄 fresh.py (new file — 2 functions)\n  Summary: 2 function-level changes\n\n"},
      {{"diff", "one.py"}, std::string(kDiffHead) + "  📄 one.py (new file — 1 functions)\n  Summary: 1 function-level change\n\n"},
      {{"diff", "nowhere.rs"}, std::string(kDiffHead) + "  ✓ No semantic changes detected\n\n"},
      {{"diff", "notes.txt"}, std::string(kDiffHead) + "  ✓ No semantic changes detected\n\n"},
  };
  for (const Full& c : full) {
    auto r = run_zelk(c.args, repo.root(), repo.home());
    EXPECT_EQ(r.exit_code, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "") << c.args.back();
  }
  EXPECT_EQ(tree(repo.root()), before) << "the diff created no snapshot store";
  // A changed file after a new one: the new file's line comes first, then the missing client.
  repo.write("src/lib.rs", "fn one() -> i32 { 3 }\n");
  auto both = run_zelk({"diff"}, repo.root(), repo.home());
  EXPECT_EQ(both.out, std::string(kDiffHead) + "  📄 fresh.py (new file — 2 functions)\n  📄 src/lib.rs\n    ~one function_item\n"
                                               "  Summary: 3 function-level changes\n\n");
  // Only deleted files are changed: nothing left to share.
  repo.git({"checkout", "--", "src/lib.rs"});
  repo.git({"rm", "-q", "--cached", "fresh.py"});
  stdfs::remove(repo.root() / "fresh.py");
  auto deleted = run_zelk({"share"}, repo.root(), repo.home());
  EXPECT_EQ(deleted.out, std::string(kShareHead) + "  ℹ No modified functions to share\n\n");
  auto deleted_diff = run_zelk({"diff"}, repo.root(), repo.home());
  EXPECT_EQ(deleted_diff.out, std::string(kDiffHead) + "  ✓ No semantic changes detected\n\n");
}

// `crdt` and `ws` run (cli_live_ws_e2e_test.cpp); their grammar refusals stay here.
TEST(CliLiveHandlersE2E, PullAndMergeStopAtTheLiveClientWritingNothing) {
  zelk_test::GitRepo repo;
  commit_first(repo);
  // Without a token the pull and the merge ask nobody and write nothing.
  const auto before_pull = tree(repo.root());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pull"}, std::vector<std::string>{"pull", "--dry-run", "--allow-red"},
        std::vector<std::string>{"merge", "feature/auth"}, std::vector<std::string>{"merge", "feature/auth", "--dry-run", "--auto"}}) {
    auto r = run_zelk(args, repo.root(), repo.home());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, args[0] == "pull" ? std::string(kPullHead) : std::string("🔀 Zelk Merge ← feature/auth\n\n"));
    EXPECT_EQ(r.err, "✗ No cloud token configured\n");
  }
  EXPECT_EQ(tree(repo.root()), before_pull);
  // The grammar refuses before any output: status 2, nothing on standard output.
  const std::vector<std::vector<std::string>> refused = {
      {"merge"},
      {"merge", "a", "b"},
      {"pull", "--bogus"},
      {"share", "extra"},
      {"diff", "a.rs", "b.rs"},
      {"crdt"},
      {"crdt", "status", "--json"},
      {"ws"},
      {"ws", "listen", "--seconds=-1"},
      {"ws", "listen", "--expect-min", "many"},
  };
  const auto before = tree(repo.root());
  for (const auto& args : refused) {
    auto r = run_zelk(args, repo.root(), repo.home());
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_EQ(tree(repo.root()), before);
}

TEST(CliLiveHandlersE2E, ReviewAndChangeNoteReadTheRepositoryAndRefuseBadArguments) {
  zelk_test::GitRepo repo;
  commit_first(repo);
  repo.git({"commit", "-q", "--allow-empty", "-m", "second\n\nbody"});
  auto note = run_zelk({"change-note", "HEAD~1", "--json"}, repo.root(), repo.home());
  EXPECT_EQ(note.exit_code, 0) << note.err;
  EXPECT_NE(note.out.find("\"commit_message\": \"first"), std::string::npos) << note.out;
  EXPECT_NE(note.out.find("\"file\": \"src/lib.rs\""), std::string::npos) << note.out;
  auto list = run_zelk({"review", "list", "--json"}, repo.root(), repo.home());
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "[]\n");
  const std::vector<std::vector<std::string>> refused = {
      {"review"},        {"review", "show"},          {"review", "show", "soon"},
      {"review", "bogus"}, {"review", "post", "--pr=-1"}, {"change-note", "a", "b"},
  };
  for (const auto& args : refused) {
    auto r = run_zelk(args, repo.root(), repo.home());
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.out, "") << args[0];
  }
}

}  // namespace
