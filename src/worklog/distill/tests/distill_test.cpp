/*
 * Tests the distilling from its text rules up to the built program. The first tests call the pure
 * functions with hand-made rows and files and compare exact strings, groups and notes. The
 * DistillRepo tests create a real git repository with a base commit, change it, start the zelk
 * binary in it and inspect exit status, output, history, index and working tree. Several of them
 * take a snapshot or HEAD first, because what must stay untouched matters as much as what is
 * committed.
 */
#include "worklog/distill/distill.hpp"

#include <gtest/gtest.h>

#include "intent/intent_query/stream.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/support.hpp"

namespace zelk::distill {
namespace {

// The timestamp is 0 unless given, so such a row loses a tie to one with a later stamp.
intent_log::IntentRow row(std::string intent, std::uint64_t ts = 0, std::optional<std::string> type = std::nullopt) {
  intent_log::IntentRow r;
  r.intent = std::move(intent);
  r.timestamp = ts;
  r.intent_type = std::move(type);
  return r;
}

// Symbols are given as pairs of name and action, such as {"load", "added"}; their two optional
// fields stay empty.
FileChange file(std::string path, std::vector<std::pair<std::string, std::string>> symbols = {},
                std::string change = "modified") {
  FileChange f{std::move(path), std::move(change), {}};
  for (auto& [n, a] : symbols) f.symbols.push_back({n, a, std::nullopt, std::nullopt});
  return f;
}

TEST(DistillTexts, LinesPrefixesAndHints) {
  const std::vector<SummaryItem> items = {{0, "Parser"}, {0, "parse"}, {1, "main"}};
  // Neighbouring items of one kind share a verb. The line has 36 characters, which is why the
  // limit of 34 below no longer fits it.
  EXPECT_EQ(compose_line("feat", items, 72), "feat: add Parser, parse; update main");
  // The dropped item is counted instead: "feat: add Parser, parse" has 23 characters and " +1
  // more" adds 8, which makes 31.
  EXPECT_EQ(compose_line("feat", items, 34), "feat: add Parser, parse +1 more");
  // Items are not reordered: "a" and "c" are both additions, but "b" lies between them, so "add"
  // appears twice. Bringing equal kinds together is left to summary_items, tested below.
  EXPECT_EQ(compose_line(std::nullopt, {{0, "a"}, {1, "b"}, {0, "c"}}, 72), "add a; update b; add c");
  EXPECT_EQ(compose_line("fix", {}, 72), "fix: update files");
  EXPECT_EQ(compose_line(std::nullopt, {}, 72), "update files");
  // A first item longer than the limit is cut at 72 characters, never inside a letter.
  const std::string long_name(100, 'x');
  // "feat: add " takes 10 of the 72 characters, which leaves 62 for the name.
  EXPECT_EQ(compose_line("feat", {{0, long_name}}, 72), "feat: add " + std::string(62, 'x'));
  // Each é takes two bytes in UTF-8, so valid output shows that the cut did not split one.
  const auto cut = compose_line(std::nullopt, {{0, "ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé"}}, 72);
  EXPECT_TRUE(json::is_valid_utf8(cut));

  // The type is matched with its case: "BugFix" gives "fix", while "bugfix" falls back to "chore",
  // as do a missing type and "Merge".
  const std::vector<std::pair<std::optional<std::string>, std::string>> prefixes = {
      {"FeatureAdd", "feat"}, {"BugFix", "fix"}, {"bugfix", "chore"}, {"Deps", "build"}, {"Merge", "chore"},
      {std::nullopt, "chore"}, {"Revert", "revert"}, {"Performance", "perf"}};
  for (const auto& [t, want] : prefixes) EXPECT_EQ(type_prefix(t), want) << t.value_or("-");

  EXPECT_EQ(file_what(file("src/a.rs", {{"load", "added"}, {"save", "modified"}})), "add load; update save");
  EXPECT_EQ(file_what(file("README.md")), "update README.md");
  // For a rename only the new name is shown.
  EXPECT_EQ(file_what(file("x.rs", {{"old -> new", "renamed"}})), "rename new");
  // Additions from both files are gathered under one verb, although "b" of the first file comes
  // between them.
  EXPECT_EQ(compose_line(std::nullopt, summary_items({file("a.rs", {{"a", "added"}, {"b", "modified"}}),
                                                      file("c.rs", {{"c", "added"}})}),
                         72),
            "add a, c; update b");

  // The hint is trimmed first and holds 48 characters: the padded row comes out whole, the one
  // with 49 loses its last character to the ellipsis.
  const std::string s48(48, 'i');
  const std::vector<intent_log::IntentRow> rows = {row("  " + s48 + " "), row(s48 + "j")};
  EXPECT_EQ(intent_subject_hint(0, rows), s48);
  EXPECT_EQ(intent_subject_hint(1, rows), s48 + "…");
  EXPECT_EQ(intent_subject_hint(std::nullopt, rows), "remaining changes (no recorded intent)");

  // The agent " unknown " gives no Agent line, even with spaces around it, while a signed block id
  // that is present but empty still prints its "Intent-Id: " line.
  auto r = row(" Speed up the parser ", 5, "Performance");
  r.agent_id = " unknown ";
  r.signed_block_id = "";
  r.key_id = "k1";
  const auto [subject, message] = group_subject_and_message({0, {file("p.rs", {{"parse", "modified"}})}}, {r});
  EXPECT_EQ(subject, "perf: update parse");
  EXPECT_EQ(message, "perf: update parse\n\nWhy: Speed up the parser\nIntent-Id: \nKey-Id: k1\n");
  // With neither an intent nor symbols, the hint becomes the subject and the message has no body.
  EXPECT_EQ(group_subject_and_message({std::nullopt, {file("x")}}, {}).second,
            "chore: remaining changes (no recorded intent)\n");
}

// The plan from the rows that can explain a file, read a line at a time, is
// the plan from every row with a stated intent, on every log of the table.
TEST(DistillGrouping, CandidateRowsPlanAsAllRows) {
  zelk_test::TempDir dir("zelk-distill-logs");
  const auto log = dir.path() / "intent_log.jsonl";
  const std::vector<std::vector<FileChange>> inventories = {
      {file("src/a.py"), file("docs/Guide.md"), file("Makefile")},
      {file("src/lib/b.rs", {{"parse_line", "modified"}}), file("src/cache.py", {{"Keep", "added"}}), file("x.c")},
      {file("src/uploads.ts", {{"retry", "modified"}, {"ab", "added"}}), file("src/knobs.py")},
      {file("ab"), file("q/z.h", {{"zz", "deleted"}}), file("caf\xC3\xA9.md")},
  };
  // Compares the complete JSON, so a difference in grouping, order, message or note would show. It
  // carries the text of each intent and not its index, which differs between the two row lists.
  // The cap of 2 brings merging into play as well.
  auto plan = [](const std::vector<FileChange>& files, const std::vector<intent_log::IntentRow>& rows) {
    std::vector<std::string> notes;
    auto capped = cap_groups(group_by_intents(files, intent_records(rows)), 2, rows, notes);
    DistillPlan p;
    p.mode = "plan";
    p.groups = compose_groups(capped.groups, rows);
    p.notes = std::move(notes);
    return json::dump(p.to_json());
  };
  auto cases = zelk_test::intent_log_cases(1'700'000'000);
  // Many rows scoring alike for one file: the later timestamp wins, a timestamp beats none,
  // and among equals the earlier row; the winner may lie before or after the others.
  cases.push_back({"ties", R"({"intent":"keep parse_line a","timestamp":5})" "\n"
                           R"({"intent":"keep parse_line b","timestamp":9})" "\n"
                           R"({"intent":"Keep PARSE_LINE c","timestamp":9})" "\n"
                           R"({"intent":"keep d"})" "\n"
                           R"({"intent":"keep parse_line e","timestamp":3})" "\n"
                           R"({"intent":"KEEP the cache"})" "\n"
                           R"({"intent":"keep the cache again"})" "\n"
                           R"({"intent":"  ","timestamp":50,"file":"src/cache.py"})" "\n"
                           R"({"intent":"keep \u0063ache, parse_line","timestamp":2})" "\n"
                           R"({"intent":"caf\u00e9 keep","timestamp":9})" "\n"});
  std::string many;
  // The stamps run through 1000 to 2499 in scattered order, 1000, 1419, 1838 and so on. As 7919
  // and 1500 share no factor, 3000 rows give each stamp exactly twice, so the latest one, 2499, is
  // also a tie that the earlier row must win.
  for (int i = 0; i < 3000; ++i)
    many += R"({"intent":"keep the cache )" + std::to_string(i) + R"(","timestamp":)" +
            std::to_string(1000 + (i * 7919) % 1500) + "}\n";
  cases.push_back({"every row matches, stamps out of order", many});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelk_test::write_file(log, c.text);
    // The reference is each row with a stated intent; blank ones are dropped here because
    // candidate_rows leaves them out too.
    std::vector<intent_log::IntentRow> stated;
    for (auto& r : intent_log::read_all_rows(log))
      if (!text::trim(r.intent).empty()) stated.push_back(std::move(r));
    // Read in one part, and in parts of a few lines each.
    for (const std::uint64_t part_bytes : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{200}}) {
      // Small parts put the competing rows into different parts, so the winner has to come out
      // right across their borders.
      intent_query::set_part_limits(part_bytes, part_bytes == 0 ? 0 : 4);
      for (std::size_t i = 0; i < inventories.size(); ++i) {
        const auto rows = candidate_rows(log, inventories[i]);
        // At most one row is kept for each file, even from the log of 3000 rows.
        EXPECT_LE(rows.size(), inventories[i].size()) << i;
        EXPECT_EQ(plan(inventories[i], rows), plan(inventories[i], stated)) << i << " parts of " << part_bytes;
      }
    }
    // The limits outlast the loop, which ends on 200 bytes, so they are set back for the tests
    // that follow.
    intent_query::set_part_limits(0, 0);
  }
}

TEST(DistillGrouping, AttributionAndCaps) {
  // Only directories count, not the file name: "a/b" is shared in full and gives 2, and two equal
  // names without a directory give 0.
  EXPECT_EQ(shared_components("a/b/c.rs", "a/b/d.rs"), 2u);
  EXPECT_EQ(shared_components("a/x/c.rs", "a/b/d.rs"), 1u);
  EXPECT_EQ(shared_components("c.rs", "c.rs"), 0u);

  // Ties go to the later timestamp, and a timestamp beats none; a short stem never scores.
  const std::vector<intent_log::IntentRow> rows = {row("touch parser", 0), row("parser again", 9),
                                                   row("parser third", 3)};
  // All three rows mention "parser", with stamps 0, 9 and 3, so index 1 wins. The stem "db" is too
  // short to score and no row mentions Makefile; both files go to the remainder, which comes last.
  auto groups = group_by_intents({file("src/parser.rs"), file("db.rs"), file("Makefile")}, intent_records(rows));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].intent, 1u);
  EXPECT_EQ(groups[0].files[0].path, "src/parser.rs");
  EXPECT_FALSE(groups[1].intent);
  EXPECT_EQ(groups[1].files.size(), 2u);

  // 5, 2 and 2 files, no remainder, at most 2: the third merges into the deepest shared directory.
  std::vector<Group> three = {
      {0, {file("a/1"), file("a/2"), file("a/3"), file("a/4"), file("a/5")}},
      {1, {file("b/x/1"), file("b/x/2")}},
      {2, {file("b/x/y/3"), file("b/x/y/4")}},
  };
  const std::vector<intent_log::IntentRow> names = {row("alpha"), row("beta"), row("gamma")};
  std::vector<std::string> notes;
  // "b/x/y/3" shares two directories with "b/x/1" and none with "a/1", so gamma goes to beta
  // although alpha is larger. Its files are appended after beta's own two.
  auto capped = cap_groups(three, 2, names, notes);
  ASSERT_EQ(capped.groups.size(), 2u);
  EXPECT_EQ(capped.groups[1].files.size(), 4u);
  EXPECT_EQ(capped.groups[1].files[2].path, "b/x/y/3");
  EXPECT_EQ(notes, std::vector<std::string>{
                       "max-groups: merged group \"gamma\" (2 files) into \"beta\" (nearest by shared directory)"});

  // 0 is 1, raised to 2 for the remainder; the plan still reports 1.
  notes.clear();
  // The limit 0 counts as 1, but one group for alpha and one for the remainder need 2. Beta then
  // has to merge into alpha, since the remainder may not take files that have an intent.
  auto raised = cap_groups({{0, {file("r1")}}, {1, {file("r2")}}, {std::nullopt, {file("z")}}}, 0, names, notes);
  EXPECT_EQ(raised.limit, 1u);
  ASSERT_EQ(raised.groups.size(), 2u);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "max-groups raised to 2: the no-recorded-intent group cannot absorb files that have an intent");
  EXPECT_EQ(notes[1], "max-groups: merged group \"beta\" (1 file) into \"alpha\" (nearest by shared directory)");
}

// Every entry of the work tree with the bytes of its files, the git directory left out.
std::map<std::string, std::string> work_tree(const std::filesystem::path& root) {
  auto all = zelk_test::snapshot(root);
  // The prefix is tested with its slash, so a file such as .gitignore stays in the result.
  std::erase_if(all, [](const auto& kv) { return kv.first == ".git" || kv.first.starts_with(".git/"); });
  return all;
}

// The status stays -1 if the program could not be run at all, which no exit code expected here
// equals.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test starts from a fresh repository with one commit of four files: two Python sources that
// have symbols, and a guide and notes that have none.
class DistillRepo : public ::testing::Test {
 protected:
  DistillRepo() {
    repo.write("src/parser.py", "def parse(text):\n    return text\n");
    repo.write("src/render.py", "def render(x):\n    return x\n");
    repo.write("docs/guide.md", "guide\n");
    repo.write("notes.txt", "n\n");
    repo.git({"add", "."});
    repo.git({"commit", "-q", "-m", "base"});
  }
  // Runs the built program in the repository. NO_COLOR keeps escape codes out of the output, so
  // that the tests can compare plain text. HOME is the repository's own, so the user's git
  // identity is not picked up, and the service URLs point to the local machine.
  Ran zelk(const std::vector<std::string>& args) const {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = args;
    c.cwd = repo.root();
    c.env = {{"HOME", repo.home().string()}, {"NO_COLOR", "1"}, {"ZELK_TELEMETRY_OPTOUT", "1"},
             {"ZELK_UPDATE_URL", "http://127.0.0.1:9/"}, {"ZELK_TELEMETRY_URL", "http://127.0.0.1:9"}};
    c.timeout = std::chrono::seconds(60);
    auto r = zelk::proc::run(c);
    EXPECT_TRUE(r);
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
  }
  // Appends one line to the log by reading it and writing it back whole. The file is left as it is
  // in git: a test that wants it tracked has to add and commit it.
  void intent(const std::string& text, std::uint64_t ts, const std::string& type) const {
    Json j{{"intent", text}, {"timestamp", ts}, {"agent_id", "claude"}, {"intent_type", type}};
    std::string log = zelk_test::read_text(repo.root() / ".zelk/intent_log.jsonl");
    repo.write(".zelk/intent_log.jsonl", log + j.dump() + "\n");
  }
  zelk_test::GitRepo repo;
};

TEST_F(DistillRepo, ThreeIntentsBecomeCommits) {
  repo.git({"config", "user.name", "Dee"});
  repo.git({"config", "user.email", "dee@example.com"});
  // The intent log is committed with the code, as it travels with the repository.
  intent("Teach the parser to strip input", 10, "FeatureAdd");
  intent("Fix render of empty values", 20, "BugFix");
  intent("Rewrite the guide for new users", 30, "Docs");
  repo.git({"add", ".zelk"});
  repo.git({"commit", "-q", "-m", "intents"});
  // A real commit id is needed below, for the submodule entry.
  const std::string head_of_base = repo.git({"rev-parse", "HEAD~1"});

  repo.write("src/parser.py", "def parse(text):\n    return text.strip()\n\ndef tokens(text):\n    return text.split()\n");
  // One change is staged and the next ones are not; both kinds have to end up in the plan.
  repo.git({"add", "src/parser.py"});
  repo.write("src/render.py", "def render(x):\n    return x or ''\n");
  repo.write("docs/guide.md", "a better guide\n");
  repo.write("stray.txt", "untracked\n");
  // A staged submodule entry is in no group (it is skipped with a note), yet stays staged.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + head_of_base + ",vendored"});
  const auto before = work_tree(repo.root());
  const std::string head_before = repo.git({"rev-parse", "HEAD"});

  // A JSON run must not commit, so HEAD and the working tree are compared with the earlier state
  // afterwards.
  auto plan = zelk({"distill", "--json"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  auto doc = json::parse(plan.out);
  ASSERT_TRUE(doc) << plan.out;
  EXPECT_EQ((*doc)["mode"], "plan");
  EXPECT_EQ((*doc)["head_before"], head_before);
  EXPECT_EQ((*doc)["committed"], 0);
  EXPECT_FALSE(doc->contains("error"));
  // The submodule and the untracked file are in no group. The order follows the intents, stamped
  // 10, 20 and 30, and not the paths, where docs/ would come first.
  ASSERT_EQ((*doc)["groups"].size(), 3u) << plan.out;
  EXPECT_EQ((*doc)["groups"][0]["subject"], "feat: add tokens; update parse");
  EXPECT_EQ((*doc)["groups"][0]["message"],
            "feat: add tokens; update parse\n\nWhy: Teach the parser to strip input\nAgent: claude\n");
  EXPECT_EQ((*doc)["groups"][0]["files"][0]["what"], "add tokens; update parse");
  EXPECT_EQ((*doc)["groups"][1]["subject"], "fix: update render");
  EXPECT_EQ((*doc)["groups"][2]["subject"], "docs: update guide.md");
  EXPECT_EQ((*doc)["groups"][2]["commit"], nullptr);
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), head_before);
  EXPECT_EQ(work_tree(repo.root()), before);

  auto ran = zelk({"distill"});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  // stray.txt is not counted, because untracked files are left out unless asked for.
  EXPECT_NE(ran.out.find("⚗️  zelk distill — 3 groups across 3 files\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("    Why: Fix render of empty values\n"), std::string::npos) << ran.out;
  EXPECT_TRUE(ran.out.ends_with("\n✓ Distilled 3 commits; the working tree is clean.\n")) << ran.out;

  // git log lists the newest commit first, so the groups appear in reverse.
  EXPECT_EQ(repo.git({"log", "--format=%s", head_before + "..HEAD"}),
            "docs: update guide.md\nfix: update render\nfeat: add tokens; update parse");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>|%cn"}), "Dee <dee@example.com>|Dee");
  // The first commit holds just its own file, although "vendored" was staged at the time.
  EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD~2"}), "src/parser.py");
  auto fsck = repo.run_git({"fsck", "--strict"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.err;
  // The working tree is byte for byte as it was; the staged change outside the groups is still staged.
  EXPECT_EQ(work_tree(repo.root()), before);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "vendored");
  EXPECT_EQ(repo.git({"ls-files", "-s", "vendored"}), "160000 " + head_of_base + " 0\tvendored");
  EXPECT_EQ(repo.git({"status", "--porcelain", "--ignore-submodules=none"}).find("?? stray.txt") != std::string::npos,
            true);

  // Only the submodule entry is left, and it is skipped, so a second run has no groups and still
  // succeeds.
  auto clean = zelk({"distill"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out.find("3 groups"), std::string::npos) << clean.out;
}

// The last of three groups cannot be committed: the first two stay committed, the rest stays
// dirty and staged as before, and the listing says how far it got.
TEST_F(DistillRepo, AFailedGroupStopsTheRun) {
  repo.git({"config", "user.name", "Dee"});
  repo.git({"config", "user.email", "dee@example.com"});
  // The log is not added to git here, so it is untracked and belongs to no group.
  intent("parser work", 10, "FeatureAdd");
  intent("render work", 20, "BugFix");
  repo.write("src/parser.py", "def parse(text):\n    return 1\n");
  repo.write("src/render.py", "def render(x):\n    return 2\n");
  repo.git({"add", "src/render.py"});
  // The tracked guide became a directory.
  std::filesystem::remove(repo.root() / "docs/guide.md");
  repo.write("docs/guide.md/part.md", "x\n");
  repo.write("notes.txt", "changed\n");
  const std::string head_before = repo.git({"rev-parse", "HEAD"});

  // The dry run only plans and does not look at what can be stored, so it succeeds and lists three
  // groups.
  auto dry = zelk({"distill", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find(" (dry run — nothing committed)\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("\n· [1/3] feat: update parse\n"), std::string::npos) << dry.out;
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), head_before);

  auto ran = zelk({"distill"});
  EXPECT_EQ(ran.status, 1);
  // The count of 2 shows that the commits before the failing group are kept.
  EXPECT_NE(ran.out.find("\n✗ commit failed for group \"chore: remaining changes (no recorded intent)\": "
                         "'docs/guide.md' is not a regular file — cannot distill it\n"
                         "  ↳ 2 groups committed; the remaining changes are still dirty in your working tree — "
                         "nothing was lost.\n"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(repo.git({"log", "--format=%s", head_before + "..HEAD"}), "fix: update render\nfeat: update parse");
  // A file of a committed group is staged exactly as committed; the others keep what they had.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(zelk_test::read_text(repo.root() / "notes.txt"), "changed\n");
  EXPECT_EQ(repo.run_git({"fsck", "--strict"}).exit_code, 0);
}

TEST_F(DistillRepo, ConflictsInTheIndexCommitNothing) {
  // Both branches change the same line of notes.txt, so the merge has to stop and leaves unmerged
  // entries in the index.
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("notes.txt", "theirs\n");
  repo.git({"commit", "-q", "-am", "theirs"});
  repo.git({"checkout", "-q", "main"});
  repo.write("notes.txt", "ours\n");
  repo.git({"commit", "-q", "-am", "ours"});
  EXPECT_NE(repo.run_git({"merge", "-q", "other"}).exit_code, 0);
  const std::string head = repo.git({"rev-parse", "HEAD"});
  auto ran = zelk({"distill"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("✗ the index has unresolved merge conflicts — resolve them first\n"
                         "  ↳ 0 groups committed;"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), head);
  // The unmerged entries are still there: the run returned before reaching the step that rewrites
  // the index.
  EXPECT_NE(repo.git({"ls-files", "-u"}), "");
}

TEST_F(DistillRepo, RefusalsAndSpecialFiles) {
  zelk_test::TempDir outside;
  zelk::proc::Command c;
  c.program = ZELK_BIN;
  c.args = {"distill"};
  c.cwd = outside.path();
  c.env = {{"HOME", repo.home().string()}, {"NO_COLOR", "1"}, {"GIT_CEILING_DIRECTORIES", outside.path().parent_path().string()}};
  auto none = zelk::proc::run(c);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->exit_code, 1);
  // With no repository there is no plan to list, so the message goes to the error stream and the
  // output stays empty.
  EXPECT_EQ(none->out, "");
  EXPECT_TRUE(none->err.starts_with("✗ not inside a git repository: ")) << none->err;

  // An executable keeps its mode, a link is committed as a link, a deletion is removed.
  repo.write("run.sh", "#!/bin/sh\n");
  std::filesystem::permissions(repo.root() / "run.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::create_symlink("notes.txt", repo.root() / "link");
  std::filesystem::remove(repo.root() / "docs/guide.md");
  // The script and the link are new, and a run without the untracked option sees new files only
  // once they are staged.
  repo.git({"add", "-A"});
  // Without an identity nothing is committed, and the listing says so.
  auto unnamed = zelk({"distill"});
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_TRUE(unnamed.out.ends_with("\n✗ no committer identity configured — set git user.name and user.email\n"
                                    "  ↳ 0 groups committed; the remaining changes are still dirty in your working "
                                    "tree — nothing was lost.\n"))
      << unnamed.out;
  repo.git({"config", "user.name", "Dee"});
  repo.git({"config", "user.email", "dee@example.com"});
  auto ran = zelk({"distill"});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("chore: remaining changes (no recorded intent)"), std::string::npos);
  const std::string tree = repo.git({"ls-tree", "-r", "HEAD"});
  // 100755 is git's mode for an executable file and 120000 the one for a link. The deleted guide
  // must be gone from the tree altogether.
  EXPECT_NE(tree.find("100755 blob"), std::string::npos) << tree;
  EXPECT_NE(tree.find("120000 blob"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("guide.md"), std::string::npos) << tree;
  // Empty status means that HEAD, the index and the files agree, so the index was refreshed to
  // match the new commit.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace zelk::distill
