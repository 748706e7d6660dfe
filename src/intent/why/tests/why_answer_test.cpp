// The why answer on real repositories: blame through `git` and through the
// library when `git` cannot be started, renames, intent rows, checkpoint
// notes, sessions and prompts, and the errors.

#include <algorithm>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "intent/intent_log/intent_log.hpp"
#include "intent/why/git_access.hpp"
#include "intent/why/rename_memo.hpp"
#include "intent/why/why.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"

namespace zelk::why {
namespace {

using why_test::GitRepo;
using why_test::ScopedCwd;
using why_test::ScopedEnv;
using why_test::TempDir;

// The context of the process's directory, which each test sets.
repo::Context here() { return repo::Context::at(std::filesystem::current_path()); }

constexpr std::uint64_t T1 = 1'700'000'000;
constexpr std::uint64_t T2 = T1 + 3600;
constexpr std::uint64_t T3 = T1 + 7200;
constexpr std::uint64_t T4 = T1 + 10800;

std::string lines(int n, const std::map<int, std::string>& changed = {}) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    auto it = changed.find(i);
    out += it != changed.end() ? it->second : "let value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");";
    out += '\n';
  }
  return out;
}

void log_row(const GitRepo& repo, const Json& row) {
  ASSERT_TRUE(intent_log::append(repo.root(), row).has_value());
}

// A file renamed twice, old.rs → mid.rs → new.rs, with a change in every commit:
//   C1 (T1) adds old.rs and b.rs (root commit)
//   C2 (T2) renames old.rs to mid.rs
//   C3 (T3) renames mid.rs to new.rs, changes its line 5 and b.rs
//   C4 (T4) changes line 2 of new.rs and adds c.rs
class WhyAnswerRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("old.rs", lines(10));
    repo_.write("b.rs", "fn b() {}\n");
    c1_ = repo_.commit("add the value table", T1);
    repo_.git({"mv", "old.rs", "mid.rs"});
    c2_ = repo_.commit("move the table", T2);
    repo_.git({"mv", "mid.rs", "new.rs"});
    repo_.write("new.rs", lines(10, {{5, "let value_5 = compute(50);"}}));
    repo_.write("b.rs", "fn b() { todo() }\n");
    c3_ = repo_.commit("settle the name", T3);
    repo_.write("new.rs", lines(10, {{2, "let value_2 = compute(20);"}, {5, "let value_5 = compute(50);"}}));
    repo_.write("c.rs", "fn c() {}\n");
    c4_ = repo_.commit("scale the second value", T4);
    repo_.git({"notes", "--ref=zelk", "add", "-m", R"({"id":"cp-1","agent_id":"claude"})", c4_});

    log_row(repo_, {{"timestamp", T3 + 10}, {"agent_id", "claude"}, {"intent", "tune under the first name"},
                    {"file", "old.rs"}, {"session_id", "sess-named"}});
    log_row(repo_, {{"timestamp", T3 + 20}, {"agent_id", "claude"}, {"intent", "unrelated"}});
    log_row(repo_, {{"timestamp", T2 + 5}, {"agent_id", "codex"}, {"intent", "fix the fifth value"},
                    {"file", "new.rs"}});
    log_row(repo_, {{"timestamp", T1 - 21600}, {"agent_id", "codex"}, {"intent", "start the table"}});
  }

  Result<Answer> ask(const std::string& target) {
    ScopedCwd cwd(repo_.root());
    return answer(here(), target);
  }

  GitRepo repo_;
  std::string c1_, c2_, c3_, c4_;
};

// What the answer says about the landed commit, for comparing runs.
struct Seen {
  std::string sha;
  std::optional<std::uint64_t> parent_at;
  std::vector<std::string> also_changed;
  std::vector<std::string> former_paths;
  std::optional<std::string> intent;
  std::optional<std::string_view> basis;
  bool has_checkpoint;
  bool operator==(const Seen&) const = default;
};

Seen seen(const Answer& a) {
  EXPECT_TRUE(a.landed.has_value());
  Landed l = a.landed.value_or(Landed{});
  return Seen{l.sha, l.parent_at, l.also_changed, a.former_paths,
              a.intent ? std::optional(a.intent->intent) : std::nullopt, a.intent_basis, a.checkpoint.has_value()};
}

TEST_F(WhyAnswerRepo, LinesFilesRenamesAndIntentsWithAndWithoutGit) {
  struct Case {
    std::string target;
    Seen expected;
  };
  const std::vector<std::string> renamed{"mid.rs", "old.rs"};
  const std::vector<Case> cases = {
      // The row naming only the oldest name wins over the newer unnamed row.
      {"new.rs:2", {c4_, T3, {"c.rs"}, renamed, "tune under the first name", kBasisNamesFormerPath, true}},
      // The rename commit lists b.rs but neither new.rs nor its former name mid.rs.
      {"new.rs:5", {c3_, T2, {"b.rs"}, renamed, "fix the fifth value", kBasisNamesFile, false}},
      {"new.rs:+5", {c3_, T2, {"b.rs"}, renamed, "fix the fifth value", kBasisNamesFile, false}},
      // A root commit: no parent, nothing else listed, the window reaches six hours back.
      {"new.rs:1", {c1_, std::nullopt, {}, renamed, "start the table", kBasisLoggedWhileWritten, false}},
      {"new.rs", {c4_, T3, {"c.rs"}, renamed, "tune under the first name", kBasisNamesFormerPath, true}},
      {"b.rs", {c3_, T2, {"mid.rs", "new.rs"}, {}, "fix the fifth value", kBasisLoggedWhileWritten, false}},
  };
  for (const auto& c : cases) {
    auto with_git = ask(c.target);
    ASSERT_TRUE(with_git.has_value()) << c.target << ": " << with_git.error().message;
    EXPECT_EQ(seen(*with_git), c.expected) << c.target;
  }

  // With no `git` on PATH the library answers the same questions alike.
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  for (const auto& c : cases) {
    auto by_library = ask(c.target);
    ASSERT_TRUE(by_library.has_value()) << c.target << ": " << by_library.error().message;
    EXPECT_EQ(seen(*by_library), c.expected) << c.target << " (library)";
  }
}

TEST_F(WhyAnswerRepo, LandedCommitAndCheckpoint) {
  auto a = ask("new.rs:2");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->line, std::optional<std::size_t>(2));
  EXPECT_EQ(a->path, "new.rs");
  EXPECT_FALSE(a->uncommitted);
  ASSERT_TRUE(a->landed);
  EXPECT_EQ(a->landed->short_sha, c4_.substr(0, 7));
  EXPECT_EQ(a->landed->author, "Ada Lovelace");
  EXPECT_EQ(a->landed->email, "ada@example.com");
  EXPECT_EQ(a->landed->subject, "scale the second value");
  EXPECT_EQ(a->landed->at, T4);
  ASSERT_TRUE(a->checkpoint);
  EXPECT_EQ((*a->checkpoint)["id"], "cp-1");

  auto bare = ask("new.rs");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->line.has_value());
}

TEST_F(WhyAnswerRepo, PathsFromSubdirectoriesAndAbsolutePaths) {
  repo_.write("src/deep/d.rs", "fn d() {}\n");
  std::string c5 = repo_.commit("add d", T4 + 60);
  std::filesystem::create_directories(repo_.root() / "src/deep");
  struct Case {
    std::filesystem::path cwd;
    std::string target;
    std::string path;
  };
  const Case cases[] = {
      {repo_.root() / "src", "deep/d.rs:1", "src/deep/d.rs"},
      {repo_.root() / "src/deep", "./d.rs", "src/deep/d.rs"},
      {repo_.root() / "src", (repo_.root() / "src/deep/d.rs").string(), "src/deep/d.rs"},
  };
  for (const auto& c : cases) {
    ScopedCwd cwd(c.cwd);
    auto a = answer(here(), c.target);
    ASSERT_TRUE(a.has_value()) << c.target << ": " << a.error().message;
    EXPECT_EQ(a->path, c.path) << c.target;
    ASSERT_TRUE(a->landed);
    EXPECT_EQ(a->landed->sha, c5) << c.target;
  }
}

TEST_F(WhyAnswerRepo, UncommittedLineWithAndWithoutGit) {
  // Line 7 edited, and lines appended far past the committed end.
  std::string text = lines(10, {{2, "let value_2 = compute(20);"}, {5, "let value_5 = compute(50);"},
                                {7, "let value_7 = edited();"}});
  for (int i = 11; i <= 300; ++i) text += "let extra_" + std::to_string(i) + " = 0;\n";
  repo_.write("new.rs", text);
  for (bool without_git : {false, true}) {
    TempDir empty;
    std::optional<ScopedEnv> path;
    if (without_git) path.emplace("PATH", empty.path().string());
    for (std::size_t line : {7u, 11u, 290u}) {
      auto a = ask("new.rs:" + std::to_string(line));
      ASSERT_TRUE(a.has_value()) << line << ": " << a.error().message;
      EXPECT_TRUE(a->uncommitted) << line << (without_git ? " (library)" : "");
      EXPECT_EQ(a->line, std::optional<std::size_t>(line));
      EXPECT_EQ(a->path, "new.rs");
      EXPECT_FALSE(a->landed);
      EXPECT_FALSE(a->intent);
      EXPECT_FALSE(a->checkpoint);
      EXPECT_TRUE(a->former_paths.empty());
    }
    // A committed line of the same edited file still answers.
    auto kept = ask("new.rs:2");
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(kept->landed);
    EXPECT_EQ(kept->landed->sha, c4_) << without_git;
    EXPECT_FALSE(kept->uncommitted);
  }
}

TEST_F(WhyAnswerRepo, NoCommitFound) {
  repo_.write("untracked.rs", "fn u() {}\n");
  const char* targets[] = {"new.rs:11", "missing.rs", "missing.rs:1", "untracked.rs", "untracked.rs:1", "new.rs:0",
                           "new.rs:x", "new.rs:"};
  for (bool without_git : {false, true}) {
    TempDir empty;
    std::optional<ScopedEnv> path;
    if (without_git) path.emplace("PATH", empty.path().string());
    for (const char* target : targets) {
      auto a = ask(target);
      ASSERT_FALSE(a.has_value()) << target << (without_git ? " (library)" : "") << " gave "
                                  << (a && a->landed ? a->landed->sha : std::string("?"));
      // Targets whose suffix is not a line number are paths as typed.
      std::string as_path = std::string_view(target).starts_with("new.rs:") && std::string_view(target) != "new.rs:11"
                                ? std::string(target)
                                : std::string(target).substr(0, std::string(target).find(':'));
      EXPECT_EQ(a.error().message, "no commit has touched " + as_path + " — is the path right, and is it tracked?")
          << target << (without_git ? " (library)" : "");
    }
  }
}

TEST_F(WhyAnswerRepo, AGitThatFailsIsNotReplacedByTheLibrary) {
  TempDir bin;
  ASSERT_TRUE(fs::write_bytes(bin / "git", "#!/bin/sh\nexit 1\n").has_value());
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/bin:/usr/bin");
  // A variable for `git` leaves every question to it, also those the
  // objects alone would settle.
  ScopedCwd cwd(repo_.root());
  repo::Context context = here();
  context.env["GIT_DIR"] = (repo_.root() / ".git").string();
  for (const char* target : {"new.rs:2", "new.rs"}) {
    auto a = answer(context, target);
    ASSERT_FALSE(a.has_value()) << target;
    EXPECT_EQ(a.error().message, "no commit has touched new.rs — is the path right, and is it tracked?");
  }
}

TEST(WhyAnswerRenames, NamesOutsideAsciiAreKeptAsTheyStand) {
  GitRepo repo;
  repo.write("größe.rs", lines(8));
  repo.commit("add", T1);
  repo.git({"mv", "größe.rs", "size.rs"});
  repo.commit("rename", T2);
  ScopedCwd cwd(repo.root());
  for (bool without_git : {false, true}) {
    TempDir empty;
    std::optional<ScopedEnv> path;
    if (without_git) path.emplace("PATH", empty.path().string());
    auto a = answer(here(), "size.rs:3");
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_EQ(a->former_paths, std::vector<std::string>{"größe.rs"}) << (without_git ? "library" : "git");
  }
}

// The former names are remembered per commit and path in `.zelk`. Whatever
// HEAD does next (a rename above a remembered commit, a merge, a move back to
// an older commit, a different file renamed into the asked name's past, a
// damaged cache), the answer stays what `git log --follow` gives.
TEST(WhyAnswerRenames, RememberedNamesFollowHead) {
  GitRepo repo;
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  repo.write("a.rs", lines(8));
  repo.write("x.rs", lines(3));
  const std::string c1 = repo.commit("add", T1);
  ScopedCwd cwd(repo.root());
  const auto cache = repo.root() / ".zelk" / "cache" / "why_renames.json";

  struct Step {
    std::string what;
    std::vector<std::vector<std::string>> git;  // commands that move HEAD
    std::string target;
    std::vector<std::string> former;
  };
  const std::vector<Step> steps = {
      {"first question", {}, "a.rs:1", {}},
      {"asked again", {}, "a.rs:2", {}},
      {"renamed above a remembered commit", {{"mv", "a.rs", "b.rs"}}, "b.rs:1", {"a.rs"}},
      {"renamed again, a change between", {{"mv", "b.rs", "c.rs"}}, "c.rs:1", {"b.rs", "a.rs"}},
      {"the remembered commit knows another file only", {{"mv", "x.rs", "y.rs"}}, "y.rs:1", {"x.rs"}},
  };
  for (const auto& step : steps) {
    for (const auto& args : step.git) {
      repo.git(args);
      repo.commit(step.what, T2);
    }
    auto a = answer(here(), step.target);
    ASSERT_TRUE(a.has_value()) << step.what << ": " << a.error().message;
    EXPECT_EQ(a->former_paths, step.former) << step.what;
    // Remembered by the time the answer is back, as the answer gave them.
    const std::string path = step.target.substr(0, step.target.find(':'));
    const std::string workdir = std::filesystem::canonical(repo.root()).string();
    EXPECT_EQ(rename_memo::recall(workdir, repo.git({"rev-parse", "HEAD"}), path), std::optional(step.former))
        << step.what;
  }
  EXPECT_TRUE(std::filesystem::exists(cache));

  // A merge above the remembered commits: the whole history is searched.
  const std::string main_head = repo.git({"rev-parse", "HEAD"});
  repo.git({"checkout", "-q", "-b", "side", c1});
  repo.git({"mv", "a.rs", "side.rs"});
  repo.commit("side rename", T3);
  repo.git({"checkout", "-q", "-"});
  repo.git({"merge", "-q", "--no-edit", "-s", "ours", "side"}, T4);
  auto merged = answer(here(), "c.rs:1");
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_EQ(merged->former_paths, (std::vector<std::string>{"b.rs", "a.rs"}));

  // Back at an older commit, and with the cache damaged.
  repo.git({"reset", "-q", "--hard", c1});
  for (const char* damage : {"", "not json", R"({"renames":[{"commit":1}]})"}) {
    if (*damage) {
      ASSERT_TRUE(fs::write_bytes(cache, damage).has_value());
    }
    auto back = answer(here(), "a.rs:1");
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_TRUE(back->former_paths.empty()) << damage;
  }
  repo.git({"reset", "-q", "--hard", main_head});
  auto again = answer(here(), "c.rs:3");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->former_paths, (std::vector<std::string>{"b.rs", "a.rs"}));
}

// A copy above a remembered commit: `git log --follow` goes on along the
// history of the file copied, without listing the copy, and so does the
// answer joined from what is remembered below it.
TEST(WhyAnswerRenames, ACopyAboveARememberedCommitIsFollowed) {
  GitRepo repo;
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  repo.write("z.rs", lines(12));
  repo.write("c.rs", "fn c() {\n    other_work();\n}\n");
  repo.commit("add", T1);
  repo.git({"mv", "z.rs", "a.rs"});
  repo.commit("rename", T2);
  ScopedCwd cwd(repo.root());
  for (const auto& [target, former] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"c.rs:1", {}}, {"a.rs:1", {"z.rs"}}}) {
    auto a = answer(here(), target);
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_EQ(a->former_paths, former) << target;
  }
  repo.git({"rm", "-q", "c.rs"});
  repo.commit("drop c", T3);
  repo.write("c.rs", lines(12));
  repo.commit("copy a to c", T4);
  const std::string by_git =
      repo.git({"-c", "core.quotePath=false", "log", "--follow", "--diff-filter=R", "--name-status", "--format=", "--", "c.rs"});
  ASSERT_NE(by_git.find("\tz.rs\ta.rs"), std::string::npos) << by_git;
  auto a = answer(here(), "c.rs:1");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->former_paths, std::vector<std::string>{"z.rs"});
}

// Whatever the history (renames, a move back, a file deleted and added
// again, a copy, a merge), the former names are the ones `git log --follow`
// lists, asked right after each commit with the answers below it remembered
// and again with nothing remembered.
// Merges into main a branch that renamed `from` to e.rs, after a change to
// other.rs on main; each commit a minute after the one before.
void merge_a_side_rename(GitRepo& repo, const std::string& from, std::uint64_t& at) {
  repo.git({"checkout", "-q", "-b", "side"});
  repo.git({"mv", from, "e.rs"});
  repo.commit("side rename", at += 60);
  repo.git({"checkout", "-q", "main"});
  repo.write("other.rs", "fn other() {\n    unrelated(2);\n}\n");
  repo.commit("main change", at += 60);
  repo.git({"merge", "-q", "--no-edit", "side"}, at += 60);
}

// One commit of a rename table: the git commands and files written before it,
// the path asked about after it, and the former names git lists then.
struct CommitStep {
  std::string what;
  std::vector<std::vector<std::string>> git;  // before the commit
  std::map<std::string, std::string> write;   // before the commit
  std::string asked;
  std::vector<std::string> former;            // what git lists, stated to keep the table honest
};

TEST(WhyAnswerRenames, FormerNamesAreGitsOwnAfterEveryKindOfCommit) {
  GitRepo repo;
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  const auto cache = repo.root() / ".zelk" / "cache" / "why_renames.json";
  ScopedCwd cwd(repo.root());
  auto by_git = [&](const std::string& path) { return repo.former_names(path); };
  // The answer names each former path once, and never the asked one.
  auto once = [](const std::string& asked, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (n != asked && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
  };
  using Step = CommitStep;
  const std::vector<Step> steps = {
      {"added", {}, {{"a.rs", lines(9)}, {"other.rs", "fn other() {\n    unrelated();\n}\n"}}, "a.rs", {}},
      {"renamed", {{"mv", "a.rs", "b.rs"}}, {}, "b.rs", {"a.rs"}},
      {"moved back", {{"mv", "b.rs", "a.rs"}}, {}, "a.rs", {"b.rs", "a.rs"}},
      {"deleted", {{"rm", "-q", "a.rs"}}, {}, "other.rs", {}},
      {"added again, unlike before", {}, {{"a.rs", "struct Fresh;\nimpl Fresh {}\n"}}, "a.rs", {"b.rs", "a.rs"}},
      {"copied", {}, {{"c.rs", "struct Fresh;\nimpl Fresh {}\n"}}, "c.rs", {"b.rs", "a.rs"}},
      {"the copy renamed", {{"mv", "c.rs", "d.rs"}}, {}, "d.rs", {"c.rs", "b.rs", "a.rs"}},
  };
  std::uint64_t at = T1;
  for (const auto& step : steps) {
    for (const auto& args : step.git) repo.git(args);
    for (const auto& [name, text] : step.write) repo.write(name, text);
    repo.commit(step.what, at += 60);
    const std::vector<std::string> git_says = by_git(step.asked);
    ASSERT_EQ(git_says, step.former) << step.what;
    for (bool remembered : {true, false}) {
      if (!remembered) std::filesystem::remove(cache);
      auto a = answer(here(), step.asked + ":1");
      ASSERT_TRUE(a.has_value()) << step.what << ": " << a.error().message;
      EXPECT_EQ(a->former_paths, once(step.asked, git_says)) << step.what << (remembered ? ", remembered below" : ", nothing remembered");
      // Asked about every file of the commit, so the next step has them remembered below it.
      for (const char* other : {"a.rs", "b.rs", "c.rs", "d.rs", "other.rs"}) {
        if (std::filesystem::exists(repo.root() / other)) (void)answer(here(), std::string(other) + ":1");
      }
    }
  }

  // A merge of a branch that renamed the file: the whole history is walked.
  const std::string main_head = repo.git({"rev-parse", "HEAD"});
  merge_a_side_rename(repo, "d.rs", at);
  for (const char* asked : {"e.rs", "other.rs"}) {
    auto a = answer(here(), std::string(asked) + ":1");
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_EQ(a->former_paths, once(asked, by_git(asked))) << "after the merge, " << asked;
  }
}

// With a commit-graph and nothing remembered, the run of `git` the search
// needs is started before the search knows it needs it: after renames, a
// copy, a move back and a merge, the answer is still the names `git log
// --follow` lists, asked first with nothing remembered and then again. The
// run started ahead gives what the same run made in place gives, a failed
// one included, and one dropped unread is ended; without `git`, none starts.
TEST(WhyAnswerRenames, WithACommitGraphTheRunStartedAheadAnswersAsGit) {
  GitRepo repo;
  ASSERT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  const auto cache = repo.root() / ".zelk" / "cache";
  ScopedCwd cwd(repo.root());
  const std::string workdir = std::filesystem::canonical(repo.root()).string();
  using Step = CommitStep;
  const std::vector<Step> steps = {
      {"added", {}, {{"a.rs", lines(9)}, {"other.rs", "fn other() {\n    unrelated();\n}\n"}}, "a.rs", {}},
      {"renamed", {{"mv", "a.rs", "b.rs"}}, {}, "b.rs", {"a.rs"}},
      {"copied", {}, {{"c.rs", lines(9)}}, "c.rs", {"a.rs"}},
      {"moved back", {{"mv", "b.rs", "a.rs"}}, {}, "a.rs", {"b.rs", "a.rs"}},
  };
  std::uint64_t at = T1;
  auto ask = [&](const std::string& what, const std::string& asked, const std::vector<std::string>& former) {
    repo.git({"commit-graph", "write", "--reachable"});
    std::filesystem::remove_all(cache);
    for (const char* state : {"nothing remembered", "remembered"}) {
      auto a = answer(here(), asked + ":1");
      ASSERT_TRUE(a.has_value()) << what << ": " << a.error().message;
      std::vector<std::string> once;
      for (const auto& n : former)
        if (n != asked && std::find(once.begin(), once.end(), n) == once.end()) once.push_back(n);
      EXPECT_EQ(a->former_paths, once) << what << ", " << state;
      EXPECT_EQ(rename_memo::recall(workdir, repo.git({"rev-parse", "HEAD"}), asked), std::optional(former))
          << what << ", " << state;
    }
  };
  for (const auto& step : steps) {
    for (const auto& args : step.git) repo.git(args);
    for (const auto& [name, text] : step.write) repo.write(name, text);
    repo.commit(step.what, at += 60);
    ASSERT_EQ(repo.former_names(step.asked), step.former) << step.what;
    ask(step.what, step.asked, step.former);
  }
  merge_a_side_rename(repo, "c.rs", at);
  ask("after the merge", "e.rs", repo.former_names("e.rs"));

  const std::string head = repo.git({"rev-parse", "HEAD"});
  const std::string older = repo.git({"rev-parse", "HEAD~2"});
  const std::vector<std::vector<std::string>> revisions = {{head}, {head, "^" + older}, {"no-such-revision"}};
  for (const auto& from : revisions) {
    auto started = git_access::RenameSearchInFlight::start(workdir, "e.rs", from);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->searches("e.rs", from));
    EXPECT_FALSE(started->searches("c.rs", from));
    const git_access::RenameSearch ahead = started->finish();
    const auto in_place = git_access::rename_search_with_git(workdir, "e.rs", from);
    ASSERT_TRUE(in_place.has_value());
    EXPECT_EQ(ahead.answered, in_place->answered) << from.front();
    EXPECT_EQ(ahead.old_names, in_place->old_names) << from.front();
    EXPECT_EQ(ahead.followed, in_place->followed) << from.front();
  }
  EXPECT_FALSE(git_access::rename_search_with_git(workdir, "e.rs", {"no-such-revision"})->answered);
  (void)git_access::RenameSearchInFlight::start(workdir, "e.rs", {head});

  // Where `git` cannot be started, none is started ahead either, and the
  // answer is the library's, as without a commit-graph.
  TempDir empty;
  ScopedEnv no_git("PATH", empty.path().string());
  std::vector<std::vector<std::string>> by_library;
  for (bool graph : {true, false}) {
    if (!graph) std::filesystem::remove(repo.root() / ".git" / "objects" / "info" / "commit-graph");
    std::filesystem::remove_all(cache);
    auto a = answer(here(), "e.rs:1");
    ASSERT_TRUE(a.has_value()) << a.error().message;
    by_library.push_back(a->former_paths);
  }
  EXPECT_EQ(by_library[0], by_library[1]);
}

// A repository without `.zelk` is answered alike and gets none.
TEST(WhyAnswerRenames, NothingIsWrittenWithoutTheZelkFolder) {
  GitRepo repo;
  repo.write("a.rs", lines(4));
  repo.commit("add", T1);
  repo.git({"mv", "a.rs", "b.rs"});
  repo.commit("rename", T2);
  ScopedCwd cwd(repo.root());
  for (int i = 0; i < 2; ++i) {
    auto a = answer(here(), "b.rs:1");
    ASSERT_TRUE(a.has_value()) << a.error().message;
    EXPECT_EQ(a->former_paths, std::vector<std::string>{"a.rs"});
  }
  EXPECT_FALSE(std::filesystem::exists(repo.root() / ".zelk"));
}

TEST(WhyAnswerErrors, NotARepositoryAndBare) {
  TempDir dir;
  {
    ScopedCwd cwd(dir.path());
    auto a = answer(here(), "a.rs:1");
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().message.starts_with("not a git repository: ")) << a.error().message;
    EXPECT_GT(a.error().message.size(), std::string("not a git repository: ").size());
    EXPECT_EQ(a.error().message.find('\n'), std::string::npos);
  }
  proc::Command init;
  init.program = "git";
  init.args = {"init", "-q", "--bare", (dir / "bare.git").string()};
  ASSERT_TRUE(proc::run(init).has_value());
  ScopedCwd cwd(dir / "bare.git");
  auto a = answer(here(), "a.rs:1");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message, "this is a bare repository — there are no files to explain");
}

TEST(WhyAnswerContext, TheContextsDirectoryNotTheProcesssIsAsked) {
  GitRepo repo;
  repo.write("src/a.rs", "fn a() {}\n");
  const std::string c = repo.commit("mine", 5000);
  GitRepo other;  // the process's directory: a repository with the same file
  other.write("src/a.rs", "fn a() {}\n");
  other.commit("theirs", 6000);
  ScopedCwd cwd(other.root());
  std::filesystem::create_directories(repo.root() / "src");
  auto a = answer(repo::Context::at(repo.root() / "src"), "a.rs:1");  // relative to the context's directory
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->path, "src/a.rs");
  ASSERT_TRUE(a->landed);
  EXPECT_EQ(a->landed->sha, c);
}

TEST(WhyAnswerWindow, RootCommitWindowStartsAtZeroForEarlyTimes) {
  GitRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  repo.commit("early", 1000);
  log_row(repo, {{"timestamp", 0}, {"agent_id", "x"}, {"intent", "at the epoch"}});
  log_row(repo, {{"timestamp", 1001}, {"agent_id", "x"}, {"intent", "after the commit"}});
  ScopedCwd cwd(repo.root());
  auto a = answer(here(), "a.rs:1");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(a->intent);
  EXPECT_EQ(a->intent->intent, "at the epoch");
  EXPECT_FALSE(a->checkpoint);  // no note at all
}

TEST(WhyAnswerWindow, MalformedNoteAndBrokenLogDegradeSilently) {
  GitRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  std::string c = repo.commit("one", 5000);
  repo.git({"notes", "--ref=zelk", "add", "-m", "not json {", c});
  std::filesystem::create_directories(repo.root() / ".zelk");
  ASSERT_TRUE(fs::write_bytes(intent_log::log_path(repo.root()), "{broken\n").has_value());
  ScopedCwd cwd(repo.root());
  auto a = answer(here(), "a.rs");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(a->landed);
  EXPECT_EQ(a->landed->sha, c);
  EXPECT_FALSE(a->checkpoint);
  EXPECT_FALSE(a->intent);
  EXPECT_FALSE(a->session);
}

// A note is taken only as UTF-8 text, wherever a bad byte stands among the
// ASCII around it, in both forms of the answer.
TEST(WhyAnswerWindow, NoteBytesAreCheckedAsUtf8) {
  GitRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  std::string c = repo.commit("one", 5000);
  TempDir dir;
  ScopedCwd cwd(repo.root());
  struct Case {
    std::string note;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {R"({"id":"cp-plain-ascii-longer-than-a-word"})", "cp-plain-ascii-longer-than-a-word"},
      {"{\"id\":\"cp-na\xc3\xafve-\xe2\x9c\x93-\xf0\x9f\x98\x80-after-eight\"}", "cp-na\xc3\xafve-\xe2\x9c\x93-\xf0\x9f\x98\x80-after-eight"},
      {"{\"id\":\"cp-aaaaaaaaaaaaaaaa\xff-bbbbbbbb\"}", std::nullopt},
      {"{\"id\":\"cp-\xed\xa0\x80-a-surrogate\"}", std::nullopt},
      {"{\"id\":\"cp-overlong-\xc0\xaf-slash\"}", std::nullopt},
      {"{\"id\":\"cp\"} \xc3", std::nullopt},
      // Past a run of ASCII longer than the widest step: a bad byte, and a
      // character that starts in one step and ends in the next.
      {"{\"id\":\"cp-" + std::string(40, 'a') + "\xff\"}", std::nullopt},
      {"{\"id\":\"cp-" + std::string(21, 'a') + "\xe2\x9c\x93-" + std::string(40, 'b') + "\"}",
       "cp-" + std::string(21, 'a') + "\xe2\x9c\x93-" + std::string(40, 'b')},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(fs::write_bytes(dir / "note", k.note).has_value());
    repo.git({"notes", "--ref=zelk", "add", "-f", "-F", (dir / "note").string(), c});
    for (NoteForm form : {NoteForm::id, NoteForm::whole}) {
      auto a = answer(here(), "a.rs", history::no_histories(), form);
      ASSERT_TRUE(a.has_value()) << a.error().message;
      ASSERT_EQ(a->checkpoint.has_value(), k.id.has_value()) << k.note;
      if (k.id) {
        EXPECT_EQ((*a->checkpoint)["id"], *k.id) << k.note;
      }
    }
  }
}

// The note is found in the notes tree as git and libgit2 find it, flat or
// under fanout folders of two digits, and read as libgit2 gives its message
// (up to a first NUL), loose or packed; anything else at its place is no note.
TEST(WhyAnswerWindow, NotesAreFoundFlatAndUnderFanoutFolders) {
  GitRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  const std::string c = repo.commit("one", 5000);
  TempDir dir;
  ScopedCwd cwd(repo.root());
  auto blob = [&](const std::string& bytes) {
    EXPECT_TRUE(fs::write_bytes(dir / "blob", bytes).has_value());
    return repo.git({"hash-object", "-w", (dir / "blob").string()});
  };
  auto tree = [&](const std::string& listing) {
    zelk_test::GitRun how;
    how.input = listing;
    return repo.zelk_test::GitRepo::git({"mktree"}, how);
  };
  // The notes ref names a commit of `root`.
  auto notes_at = [&](const std::string& root) {
    const std::string commit = repo.git({"commit-tree", root, "-m", "notes"});
    repo.git({"update-ref", "refs/notes/zelk", commit});
  };
  const std::string note = blob(R"({"id":"cp-found"})");
  const std::string with_nul = blob(std::string(R"({"id":"cp-before-nul"})") + '\0' + "not json");
  const std::string other = blob(R"({"id":"cp-other"})");
  const std::string empty_tree = tree("");
  struct Case {
    std::string what;
    std::string root;  // the notes tree
    std::optional<std::string> id;
  };
  const std::string two = c.substr(0, 2), rest = c.substr(2);
  const std::string four = c.substr(2, 2), rest2 = c.substr(4);
  const std::vector<Case> cases = {
      {"flat", tree("100644 blob " + note + "\t" + c + "\n"), "cp-found"},
      {"one fanout folder", tree("040000 tree " + tree("100644 blob " + note + "\t" + rest + "\n") + "\t" + two + "\n"),
       "cp-found"},
      {"two fanout folders",
       tree("040000 tree " + tree("040000 tree " + tree("100644 blob " + note + "\t" + rest2 + "\n") + "\t" + four + "\n") +
            "\t" + two + "\n"),
       "cp-found"},
      {"a folder of another commit beside",
       tree("040000 tree " + tree("100644 blob " + other + "\t" + rest + "\n") + "\t" + (two == "ff" ? "fe" : "ff") +
            "\n100644 blob " + note + "\t" + c + "\n"),
       "cp-found"},
      {"text after a NUL", tree("100644 blob " + with_nul + "\t" + c + "\n"), "cp-before-nul"},
      {"a folder where the note would be", tree("040000 tree " + empty_tree + "\t" + c + "\n"), std::nullopt},
      {"a fanout folder without it", tree("040000 tree " + tree("100644 blob " + other + "\tab\n") + "\t" + two + "\n"),
       std::nullopt},
      {"no note", tree("100644 blob " + other + "\t" + std::string(40, '0') + "\n"), std::nullopt},
  };
  for (const auto& k : cases) {
    notes_at(k.root);
    for (bool packed : {false, true}) {
      if (packed) repo.git({"repack", "-adq"});
      for (NoteForm form : {NoteForm::id, NoteForm::whole}) {
        auto a = answer(here(), "a.rs", history::no_histories(), form);
        ASSERT_TRUE(a.has_value()) << a.error().message;
        ASSERT_EQ(a->checkpoint.has_value(), k.id.has_value()) << k.what << (packed ? ", packed" : ", loose");
        if (k.id) {
          EXPECT_EQ((*a->checkpoint)["id"], *k.id) << k.what;
        }
      }
    }
  }
}

// ---- sessions and prompts ---------------------------------------------------

struct FakeData {
  std::string id;
  std::vector<history::Session> sessions;
  std::map<std::string, std::vector<history::Prompt>> prompts;  // oldest first
  mutable std::vector<history::Scope> scopes;                     // scopes `index` was asked for
  mutable std::vector<std::uint64_t> asked_before;                // times `prompt_before` was asked for
};

class FakeHistory final : public history::History {
 public:
  explicit FakeHistory(std::shared_ptr<const FakeData> d) : d_(std::move(d)) {}
  std::string id() const override { return d_->id; }
  std::vector<history::Session> index(const history::Scope& scope) const override {
    d_->scopes.push_back(scope);
    std::vector<history::Session> out;
    for (const auto& s : d_->sessions) {
      if (scope.keeps(s)) out.push_back(s);
    }
    return out;
  }
  history::PromptBefore prompt_before(const history::Session& s, std::uint64_t t) const override {
    d_->asked_before.push_back(t);
    auto it = d_->prompts.find(s.id);
    if (it == d_->prompts.end() || it->second.empty()) return {};
    std::size_t later = 0;
    for (auto p = it->second.rbegin(); p != it->second.rend(); ++p) {
      if (p->at == 0) continue;
      if (t != 0 && p->at > t) {
        ++later;
        continue;
      }
      return {*p, later};
    }
    return {it->second.back(), 0};
  }

 private:
  std::shared_ptr<const FakeData> d_;
};

class FakeHistories final : public history::Histories {
 public:
  std::vector<std::shared_ptr<FakeData>> known;  // in the known order
  std::vector<std::string> installed_ids;

  std::optional<std::pair<std::unique_ptr<history::History>, history::Session>> find_session(
      std::string_view id) const override {
    for (const auto& d : known) {
      for (const auto& s : d->sessions) {
        if (s.id == id) return std::pair{std::make_unique<FakeHistory>(d), s};
      }
    }
    return std::nullopt;
  }
  std::vector<std::unique_ptr<history::History>> installed() const override {
    std::vector<std::unique_ptr<history::History>> out;
    for (const auto& id : installed_ids) {
      for (const auto& d : known) {
        if (d->id == id) out.push_back(std::make_unique<FakeHistory>(d));
      }
    }
    return out;
  }
};

history::Session sess(std::string dialect, std::string id, std::string cwd, std::uint64_t from, std::uint64_t to) {
  history::Session s;
  s.dialect = std::move(dialect);
  s.id = std::move(id);
  s.cwd = std::move(cwd);
  s.started_at = from;
  s.last_activity_at = to;
  return s;
}

TEST_F(WhyAnswerRepo, SessionNamedByTheIntentRowWinsAndGivesThePrompt) {
  const std::string root = repo_.root().string();
  auto claude = std::make_shared<FakeData>();
  claude->id = "claude";
  // The named session has a wide span; a shorter live one exists too.
  claude->sessions = {sess("claude", "sess-named", root, T1, T4 + 100), sess("claude", "short", root, T4 - 5, T4)};
  claude->prompts["sess-named"] = {{"first ask", T3 + 1}, {"tune it", T3 + 5}, {"later one", T3 + 15},
                                   {"no time", 0}, {"last", T4 + 50}};
  FakeHistories histories;
  histories.known = {claude};
  histories.installed_ids = {"claude"};

  ScopedCwd cwd(repo_.root());
  auto a = answer(here(), "new.rs:2", histories);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(a->session);
  EXPECT_EQ(a->session->id, "sess-named");
  EXPECT_EQ(a->session_basis, std::optional(kBasisNamedByIntent));
  // The prompt is the one before the intent row's time (T3 + 10).
  ASSERT_TRUE(a->prompt);
  EXPECT_EQ(a->prompt->text, "tune it");
  EXPECT_EQ(a->later_prompts, 2u);
  EXPECT_EQ(claude->asked_before, std::vector<std::uint64_t>{T3 + 10});
}

TEST_F(WhyAnswerRepo, SessionByTimeWhenTheRowNamesNone) {
  const std::string root = repo_.root().string();
  auto claude = std::make_shared<FakeData>();
  claude->id = "claude";
  claude->sessions = {sess("claude", "wide", root, T1, T4 + 10), sess("claude", "elsewhere", "/other", T4 - 1, T4)};
  claude->prompts["wide"] = {{"the only ask", T4 - 100}};
  auto codex = std::make_shared<FakeData>();
  codex->id = "codex";
  codex->sessions = {sess("codex", "narrow", root + "/sub", T4 - 50, T4 - 40)};
  FakeHistories histories;
  histories.known = {claude, codex};
  histories.installed_ids = {"claude", "codex"};

  ScopedCwd cwd(repo_.root());
  // b.rs's commit C3 (T3) has a row naming no session; only sessions live at T3 count.
  claude->sessions.push_back(sess("claude", "at-c3", root, T3 - 100, T3 - 10));
  claude->prompts["at-c3"] = {{"before", T3 - 90}, {"after", T3 + 100}};
  auto a = answer(here(), "b.rs", histories);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(a->session);
  EXPECT_EQ(a->session->id, "at-c3");
  EXPECT_EQ(a->session_basis, std::optional(kBasisLiveWhenLanded));
  ASSERT_TRUE(a->prompt);
  // The row at T2 + 5 fixes the prompt's time: no prompt before it, so the newest with no count.
  EXPECT_EQ(a->prompt->text, "after");
  EXPECT_EQ(a->later_prompts, 0u);
  // Every installed history was asked for the six hours before the commit, in this repository.
  for (const auto& d : {claude, codex}) {
    ASSERT_EQ(d->scopes.size(), 1u);
    EXPECT_EQ(d->scopes[0].since, std::optional(T3 - 21600));
    EXPECT_EQ(d->scopes[0].directory, std::optional(root));
  }

  // At C4 the narrow codex session beats the wide one.
  auto b = answer(here(), "new.rs:2", histories);
  ASSERT_TRUE(b.has_value());
  // The row names sess-named, which no history knows: chosen by time instead.
  ASSERT_TRUE(b->session);
  EXPECT_EQ(b->session->id, "narrow");
  EXPECT_EQ(b->session_basis, std::optional(kBasisLiveWhenLanded));
  EXPECT_FALSE(b->prompt);  // that session has no prompts
  EXPECT_EQ(b->later_prompts, 0u);
}

TEST_F(WhyAnswerRepo, SessionOfAHistoryNotInstalledIsDropped) {
  const std::string root = repo_.root().string();
  auto ghost = std::make_shared<FakeData>();
  ghost->id = "ghost";
  ghost->sessions = {sess("gemini", "mislabelled", root, T4 - 10, T4)};
  FakeHistories histories;
  histories.known = {ghost};
  histories.installed_ids = {"ghost"};
  ScopedCwd cwd(repo_.root());
  auto a = answer(here(), "new.rs:2", histories);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->session);
  EXPECT_FALSE(a->session_basis);
  EXPECT_FALSE(a->prompt);
}

}  // namespace
}  // namespace zelk::why
