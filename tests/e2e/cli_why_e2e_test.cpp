// `zelk why` of lines changed by commits made through the hooks: the
// post-commit hook keeps the new note's checkpoint id where `why` looks for
// it first, and every answer is the one the note read anew gives.

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;

// Checks that a remembered checkpoint id never changes what `why` answers. `SetUp` makes a
// repository with the program's hooks enabled, so plain git commits write notes and fill the
// memory file. The tests then compare that file with git's own notes, and compare answers given
// with the memory in place against answers given after it was deleted. Git and the program run in
// the same `env`, and the memory is put back after each comparison, so every question starts from
// what the hooks left.
class WhyAfterHookedCommits : public ::testing::Test {
 public:
  void SetUp() override {
    root = tmp.path() / "repo";
    home = tmp.path() / "home";
    stdfs::create_directories(root);
    // The settings must be in place before `enable` and the first commit, because the hooks run
    // with this home too.
    zelk_test::write_text(home / ".zelk" / "credentials.json",
                          R"({"use_local_embeddings": true, "strict_gatekeeper_mode": false})");
    // `enable` comes after `git init`, since it needs a repository, and before any commit, so that
    // the first commit is already a hooked one.
    ok({"init", "-q", "-b", "main"});
    auto on = zelk_e2e::run_zelk({"enable", "--quiet"}, root, home);
    ASSERT_EQ(on.exit_code, 0) << on.out << on.err;
  }

  // The identity comes from the environment because the fixture sets no user.name, and git would
  // refuse to commit without one. GIT_CONFIG_NOSYSTEM keeps the machine's own git configuration
  // out.
  Env env() const {
    Env e = zelk_e2e::quiet_env(home);
    for (auto kv : Env{{"GIT_AUTHOR_NAME", "Test"},
                       {"GIT_AUTHOR_EMAIL", "test@example.com"},
                       {"GIT_COMMITTER_NAME", "Test"},
                       {"GIT_COMMITTER_EMAIL", "test@example.com"},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"ZELK_NONINTERACTIVE", std::nullopt},
                       {"ZELK_CAPTURE_TIMEOUT_SECS", std::nullopt},
                       {"ZELK_INTENT", "change the helpers"}})
      e.push_back(kv);
    return e;
  }
  // Runs git in the repository and returns its output without the line end, so that ids can be
  // compared and joined directly. A failure is reported with the output, but the test goes on.
  std::string ok(const std::vector<std::string>& args) const {
    auto r = zelk_e2e::run_program("git", args, root, env());
    EXPECT_EQ(r.exit_code, 0) << "git " << args.front() << "\n" << r.out << r.err;
    return zelk_test::chomp(r.out);
  }
  // The answer without its relative ages, which move with the clock.
  std::string why(const std::string& target, bool json = false) const {
    std::vector<std::string> args{"why", target};
    if (json) args.push_back("--json");
    auto r = zelk_e2e::run_program(ZELK_BIN, args, root, env());
    EXPECT_EQ(r.exit_code, 0) << target << "\n" << r.out << r.err;
    std::istringstream lines(r.out);
    std::string kept, line;
    // Any line holding " ago" is left out whole. Two runs a second apart could otherwise differ in
    // a line such as "1 minute ago" and fail for no reason.
    while (std::getline(lines, line))
      if (line.find(" ago") == std::string::npos) kept += line + "\n";
    return kept;
  }
  // The answers as they stand, and with nothing remembered of any note.
  void expect_as_read_anew(const std::string& target, const std::string& what) const {
    // Read before the first question, because asking may itself rewrite the memory.
    const auto kept = zelk_test::read_text(memory());
    const std::string text = why(target), json = why(target, true);
    stdfs::remove(memory());
    EXPECT_EQ(text, why(target)) << what;
    // Deleted a second time because the text answer may have filled the memory again, and the JSON
    // answer would then not be read anew.
    stdfs::remove(memory());
    EXPECT_EQ(json, why(target, true)) << what;
    // Put back so that the next target meets the entries the hooks wrote and not those left by
    // these questions.
    zelk_test::write_text(memory(), kept);
  }
  stdfs::path memory() const { return root / ".zelk" / "cache" / "why_notes.json"; }
  // The memory's entries as (blob, id), newest first.
  std::vector<std::pair<std::string, std::string>> remembered() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto doc = zelk::json::parse(zelk_test::read_text(memory()));
    if (!doc || !doc->contains("notes")) return out;
    for (const auto& e : (*doc)["notes"]) out.emplace_back(e["blob"].get<std::string>(), e["id"].get<std::string>());
    return out;
  }
  // The id in the note as git holds it now, read without the program. It is empty when the note
  // has none, and a commit without a note fails in `ok`.
  std::string note_id(const std::string& commit) const {
    auto j = zelk::json::parse(ok({"notes", "--ref=zelk", "show", commit}));
    return j && j->contains("id") ? (*j)["id"].get<std::string>() : std::string();
  }

  zelk_test::TempDir tmp;
  stdfs::path root, home;
};

TEST_F(WhyAfterHookedCommits, TheHookKeepsTheNotesCheckpointAndWhyAnswersAsTheNoteReadAnew) {
  zelk_test::write_text(root / "a.py", "def one():\n    return 1\n");
  ok({"add", "a.py"});
  ok({"commit", "-q", "-m", "first"});
  zelk_test::write_text(root / "a.py", "def one():\n    return 1\n\n\ndef two():\n    return 2\n");
  ok({"commit", "-q", "-a", "-m", "second"});

  // Each hooked commit's note is remembered as it was written, the newest first.
  const auto kept = remembered();
  ASSERT_EQ(kept.size(), 2u);
  // Entry 0 must be HEAD and entry 1 its parent. `git notes list` with a commit prints the id of
  // the note's blob, so each entry is tied to the exact content of the note and not just to the
  // commit.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string commit = i == 0 ? "HEAD" : "HEAD~1";
    EXPECT_EQ(kept[i].first, ok({"notes", "--ref=zelk", "list", commit})) << commit;
    EXPECT_EQ(kept[i].second, note_id(commit)) << commit;
  }
  EXPECT_NE(why("a.py:6").find("  Checkpoint " + note_id("HEAD") + "\n"), std::string::npos);

  struct Step {
    std::string what;
    std::vector<std::string> git;  // run before asking
  };
  // The steps build on each other: HEAD's note is first as written, then replaced, then gone. The
  // memory still holds the entry for the first version, so an answer taken from it without looking
  // at the current note would differ from the one read anew.
  const std::vector<Step> steps = {
      {"as the hooks left it", {}},
      {"the note rewritten by hand", {"notes", "--ref=zelk", "add", "-f", "-m", R"({"id":"cp-by-hand"})", "HEAD"}},
      {"the note removed", {"notes", "--ref=zelk", "remove", "HEAD"}},
  };
  for (const Step& step : steps) {
    if (!step.git.empty()) ok(step.git);
    // One line from each commit and the whole file, so the untouched note of HEAD~1 is asked about
    // next to the changed one.
    for (const char* target : {"a.py:6", "a.py:1", "a.py"}) expect_as_read_anew(target, step.what + ", " + target);
  }
  EXPECT_NE(why("a.py:1").find("  Checkpoint " + note_id("HEAD~1") + "\n"), std::string::npos);
}

}  // namespace
