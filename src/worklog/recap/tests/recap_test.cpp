/*
 * Checks the recap from its parts up to its finished output: the duration and shortening helpers,
 * the cadence figures, the assembly of people and overlaps, and the three renderings. The assembly
 * tests build small repository reports with change and pass them to assemble, while the cadence
 * and formatter checks use values written by hand. The last test renders one fixed recap in full
 * and compares whole strings, so a change in wording, spacing or key order shows up there.
 */
#include "worklog/recap/recap.hpp"

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::recap {
namespace {

using render::span;
using render::short_text;

TEST(RecapRender, SpanAndShort) {
  // The values sit on both sides of each limit: 59 and 60, 3599 and 3600, 86399 and 86400. 3659
  // and 89999 are the last ones before a second unit appears.
  const std::vector<std::pair<std::uint64_t, std::string>> spans = {
      {0, "under a minute"}, {59, "under a minute"}, {60, "1m"},      {61, "1m"},     {3599, "59m"},
      {3600, "1h"},          {3659, "1h"},           {3660, "1h 1m"}, {86399, "23h 59m"}, {86400, "1d"},
      {89999, "1d"},         {90000, "1d 1h"},       {200000, "2d 7h"}};
  for (const auto& [s, want] : spans) EXPECT_EQ(span(s), want) << s;

  struct Case {
    std::string text;
    std::size_t width;
    std::string want;
  };
  // The first two rows give the same result in different ways: at 8 the cut falls inside "beta"
  // and goes back a word, at 5 it falls right before a space. The é row has 7 characters in 13
  // bytes, so counting bytes would cut it elsewhere.
  const std::vector<Case> shorts = {
      {"alpha beta gamma", 8, "alpha…"},
      {"alpha beta gamma", 5, "alpha…"},
      {"alpha beta gamma", 16, "alpha beta gamma"},
      {"  alpha \n beta\t", 10, "alpha beta"},
      {"abcdefghij", 4, "abcd…"},
      {"ééé ééé", 5, "ééé…"},
      {"", 3, ""},
  };
  for (const auto& c : shorts) EXPECT_EQ(short_text(c.text, c.width), c.want) << c.text << "/" << c.width;
}

// Runs rework and land over the same touches, then feeds similar figures to the formatters. A
// touch is written as the time of its ask, its files and the time it landed.
TEST(RecapCadence, ReworkAndLand) {
  using cadence::Touch;
  struct Case {
    std::vector<Touch> touches;
    cadence::Rework rework;
    TimeToLand land;
  };
  // The rework figures are touches, distinct files, files returned to and return touches; those
  // for land are the median, then the commits counted and uncounted. Three commits on a give 3, 1,
  // 1, 2, while a file named twice in one commit counts once. An even number of waits takes the
  // middle of two: 20 and 30 give 25, and 61 and 62 give 61, cut down from 61.5.
  const std::vector<Case> cases = {
      {{}, {0, 0, 0, 0}, {std::nullopt, 0, 0}},
      {{{std::nullopt, {"a"}, 1}, {std::nullopt, {"a"}, 2}, {std::nullopt, {"a"}, 3}}, {3, 1, 1, 2}, {std::nullopt, 0, 3}},
      {{{std::nullopt, {"a", "a"}, 1}}, {1, 1, 0, 0}, {std::nullopt, 0, 1}},
      {{{100, {"a"}, 90}}, {1, 1, 0, 0}, {0, 1, 0}},  // landed before its ask: 0, counted
      {{{0, {"a"}, 10}, {0, {"b"}, 20}, {0, {"c"}, 30}, {0, {"d"}, 41}}, {4, 4, 0, 0}, {25, 4, 0}},
      {{{0, {"a"}, 61}, {0, {"b"}, 62}, {std::nullopt, {"b"}, 70}}, {3, 2, 1, 1}, {61, 2, 1}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cadence::rework(cases[i].touches), cases[i].rework) << i;
    EXPECT_EQ(cadence::land(cases[i].touches), cases[i].land) << i;
  }
  // Built by hand from the second case above: 2 returns in 3 touches is 66.67, which has to round
  // up to 67%.
  PersonRecap p;
  p.touches = 3;
  p.files_touched = 1;
  p.files_returned_to = 1;
  p.return_touches = 2;
  EXPECT_EQ(render::came_back(p), "1 (67%)");
  EXPECT_EQ(render::came_back_line(p), "1 of 1 files, 67% of your file-changes");
  // 61 seconds loses its odd second and reads 1m; 2 counted plus 1 uncounted make the 3 commits of
  // the long form.
  p.time_to_land = {61, 2, 1};
  EXPECT_EQ(render::to_land(p, false), "1m");
  EXPECT_EQ(render::to_land(p, true), "1m from the ask · measured on 2 of 3 commits");
  // Claude and codex tie at 2, so they must come out by name, behind gemini.
  p.agents = {{"codex", 2}, {"claude", 2}, {"gemini", 5}};
  EXPECT_EQ(render::agents_of(p), "gemini 5 · claude 2 · codex 2");
}

// Builds one commit for the assembly tests. The intent pair is the agent id and the stated reason;
// without it the commit counts as unexplained. Without prompt_at it has no ask and goes to the
// uncounted side of the time to land.
dispatch_report::Change change(std::string author, std::string email, std::vector<std::string> files, std::uint64_t at,
                        std::optional<std::pair<std::string, std::string>> intent = std::nullopt,
                        std::optional<std::uint64_t> prompt_at = std::nullopt, std::string subject = "work") {
  dispatch_report::Change c;
  c.author = std::move(author);
  c.email = std::move(email);
  c.files = std::move(files);
  c.at = at;
  c.subject = std::move(subject);
  // One added symbol for each commit, so the symbol total of a person equals the number of commits
  // in these tests.
  c.added = {"x"};
  if (intent) {
    intent_log::IntentRow row;
    row.agent_id = intent->first;
    row.intent = intent->second;
    c.intent = row;
  }
  if (prompt_at) c.prompt = dispatch_report::Prompt{"ask", *prompt_at};
  return c;
}

TEST(RecapAssemble, PeopleKeysAndOrder) {
  // The key is the trimmed, lower-cased e-mail, or the name treated the same way when there is no
  // e-mail. Blank input gives an empty key, and "Ünï" stays as it is because only ASCII letters
  // are lowered.
  const std::vector<std::tuple<std::string, std::string, std::string>> keys = {
      {"Ann", " Ann@Example.COM ", "ann@example.com"}, {"Bo B", "", "bo b"}, {" ", " ", ""}, {"Ünï", "", "Ünï"}};
  for (const auto& [name, email, want] : keys) EXPECT_EQ(person_key(name, email), want) << name;

  dispatch_report::RepoReport api;
  api.name = "api";
  api.branch = "main";
  // bo comes first in the input but has only 3 commits, so the expected order shows that the count
  // decides before the order met. Al and al have different e-mails and stay two people, although
  // their names differ only in case.
  api.changes = {change("bo", "bo@x", {"b"}, 1), change("bo", "bo@x", {"b"}, 2), change("bo", "bo@x", {"b"}, 3),
                 change("Al", "al1@x", {"a"}, 4), change("Al", "al1@x", {"a"}, 5), change("Al", "al1@x", {"a"}, 6),
                 change("Al", "al1@x", {"a"}, 7), change("Al", "al1@x", {"a"}, 8), change("al", "al2@x", {"c"}, 9),
                 change("al", "al2@x", {"c"}, 10), change("al", "al2@x", {"c"}, 11), change("al", "al2@x", {"c"}, 12),
                 change("al", "al2@x", {"c"}, 13),
                 // Two e-mails that differ only in case and a trailing space are one person.
                 change("Cy", "cy@x", {"d"}, 14), change("Cyrus", "CY@x ", {"d"}, 15)};
  auto r = assemble({.reports = {api}, .until = 100});
  std::vector<std::string> order;
  for (const auto& p : r.team) order.push_back(p.name + ":" + std::to_string(p.commits));
  EXPECT_EQ(order, (std::vector<std::string>{"Al:5", "al:5", "bo:3", "Cy:2"}));
  // No identity and no open files were given, so there is neither a you nor anything that could
  // have moved under it.
  EXPECT_FALSE(r.you);
  EXPECT_TRUE(r.moved_under_you.empty());
}

TEST(RecapAssemble, OverlapsAndTheAgentFilter) {
  dispatch_report::RepoReport api;
  api.name = "api";
  api.branch = "main";
  // A file is yours when you committed to it in the window or have it open. That covers src/a.rs,
  // through the commit at 50, and src/open.rs, through the open list below, but not src/far.rs.
  api.changes = {
      change("Me", "me@x", {"src/a.rs"}, 50),
      change("Ot", "ot@x", {"src/a.rs"}, 40, std::pair{"hook_auto", "codex did it"}),
      change("Ot", "ot@x", {"src/open.rs"}, 100),
      change("Ot", "ot@x", {"src/open.rs"}, 200, std::pair{"claude", "x"}, 150),
      change("Zed", "z@x", {"src/open.rs"}, 200),  // same second: the first met stays
      change("Ot", "ot@x", {"src/far.rs"}, 300),   // not yours: no overlap
  };
  // The e-mail differs from the one in the commit by case only, and has to be matched all the
  // same.
  AssembleInput in{.reports = {api}, .open = {{"api", {"src/open.rs"}}}, .me = Person{"Me", "ME@x"}, .until = 500};
  auto r = assemble(in);
  // Three changes by others touch src/open.rs, but a file gives one overlap, the newest. Ot and
  // Zed tie at 200, and Ot was met first.
  ASSERT_EQ(r.moved_under_you.size(), 2u);
  EXPECT_EQ(r.moved_under_you[0].file, "src/open.rs");
  EXPECT_TRUE(r.moved_under_you[0].in_flight);
  EXPECT_EQ(r.moved_under_you[0].at, 200u);
  EXPECT_EQ(r.moved_under_you[0].who, "Ot");
  EXPECT_EQ(r.moved_under_you[1].file, "src/a.rs");
  EXPECT_FALSE(r.moved_under_you[1].in_flight);
  ASSERT_TRUE(r.you);
  EXPECT_EQ(r.you->commits, 1u);
  const auto& ot = *std::find_if(r.team.begin(), r.team.end(), [](auto& p) { return p.name == "Ot"; });
  // Of the four commits by Ot, those at 100 and 300 have no intent.
  EXPECT_EQ(ot.unexplained, 2u);
  EXPECT_EQ(ot.agents, (std::map<std::string, std::uint64_t>{{"Claude", 1}, {"Codex", 1}}));
  // Only the commit at 200 has an ask, made at 150: a median of 50 with 1 counted and 3 uncounted.
  EXPECT_EQ(ot.time_to_land, (TimeToLand{50, 1, 3}));

  // 15 overlaps of open files: 12 kept, newest first.
  dispatch_report::RepoReport many;
  many.name = "m";
  std::vector<std::string> open;
  for (int i = 0; i < 15; ++i) {
    const std::string f = "f" + std::to_string(i);
    // The times run from 10 to 24, so f14 is the newest and must lead the list, while the three
    // oldest are only counted as omitted.
    many.changes.push_back(change("Ot", "ot@x", {f}, 10 + i));
    open.push_back(f);
  }
  // No identity is passed here, so open files alone are enough to produce overlaps.
  auto capped = assemble({.reports = {many}, .open = {{"m", open}}, .until = 100});
  EXPECT_EQ(capped.moved_under_you.size(), 12u);
  EXPECT_EQ(capped.moved_under_you_omitted, 3u);
  EXPECT_EQ(capped.moved_under_you.front().file, "f14");

  // The filter keeps commits whose label or agent id is the filter; the repository still counts all.
  in.agent = "CODEX";
  // Letter case does not matter, and the match is on the label Codex, which comes from the reason
  // text since the agent id is hook_auto. One commit by Ot is left; yours has no intent and drops
  // out, so you is empty.
  auto filtered = assemble(in);
  ASSERT_EQ(filtered.team.size(), 1u);
  EXPECT_EQ(filtered.team[0].commits, 1u);
  EXPECT_EQ(filtered.team[0].unexplained, 0u);
  EXPECT_FALSE(filtered.you);
  EXPECT_EQ(filtered.repos[0].commits, 6u);

  // For hook_auto the label is taken from the first word of the reason, if that is a known agent.
  // Only the first letter is raised and the rest stays, so CLAUDE remains in capitals; other ids
  // are labelled directly, and raising works beyond ASCII, as with ä.
  EXPECT_EQ(dispatch_report::agent_label("hook_auto", "claude fixed it"), "Claude");
  EXPECT_EQ(dispatch_report::agent_label("hook_auto", "  CLAUDE fixed it"), "CLAUDE");
  EXPECT_EQ(dispatch_report::agent_label("hook_auto", "somebody"), "unnamed agent");
  EXPECT_EQ(dispatch_report::agent_label("codex", ""), "Codex");
  EXPECT_EQ(dispatch_report::agent_label("ärger", ""), "Ärger");
}

// One fixed recap in all three renderings.
Recap fixed() {
  dispatch_report::RepoReport api;
  api.name = "api";
  api.branch = "main";
  // Ana waits 600 and 60 seconds, so the median is 330, shown as 5m. Her three touches on two
  // files include one return, to src/a.rs. Bea has no intent and no ask, which exercises the dash
  // and "no ask found", and her name of 27 characters is too long for the terminal column.
  api.changes = {
      change("Ana", "ana@x", {"src/a.rs", "src/b.rs"}, 86400 * 3, std::pair{"claude", "add a"}, 86400 * 3 - 600),
      change("Ana", "ana@x", {"src/a.rs"}, 86400 * 4, std::pair{"codex", "fix a"}, 86400 * 4 - 60),
      change("Bea Long Name Of The Valley", "bea@x", {"src/a.rs"}, 86400 * 5, std::nullopt, std::nullopt,
             "rework a thoroughly"),
  };
  dispatch_report::RepoReport web;
  web.name = "web";
  // A repository that could not be read has a problem and no changes; its branch is left unset,
  // and the JSON below expects HEAD for it.
  web.problem = "not a git repository: gone";
  // src/a.rs is open and Bea changed it last, so the recap holds exactly one overlap, marked as in
  // flight. The window ends at day 6, which is 1970-01-07 and one day after her commit.
  AssembleInput in{.reports = {api, web},
                   .open = {{"api", {"src/a.rs"}}},
                   .me = Person{"Ana", "ana@x"},
                   .window = Window::week,
                   .view = View::both,
                   .since = 86400 * 1,
                   .until = 86400 * 6,
                   .reviews = {2, 3, 1}};
  return assemble(in);
}

TEST(RecapRender, FixedRecapBodyMarkdownAndJson) {
  const Recap r = fixed();
  // The whole text is compared, so the column widths are part of the check. The name column is 24
  // wide, and the cut at 24 falls inside "Valley", so the name goes back to "The" and gets an
  // ellipsis.
  EXPECT_EQ(render::body(r, false, true),
            "Recap · the last week  1970-01-02 → 1970-01-07\n"
            "api · main   web (not a git repository: gone)\n"
            "\nYou\n"
            "  Ana <ana@x>\n"
            "  landed         2 commits · 2 files · 2 symbol changes\n"
            "  came back to   1 of 2 files, 33% of your file-changes\n"
            "  ask → land     5m from the ask · measured on 2 of 2 commits\n"
            "  agents         Claude 1 · Codex 1\n"
            "  unexplained    none — every commit has a stated reason\n"
            "\nTeam  2 people · 3 commits\n"
            "  person                    commits  files  came back      ask→land  agents\n"
            "  Ana                             2      2    1 (33%)            5m  Claude 1 · Codex 1\n"
            "  Bea Long Name Of The…           1      1     0 (0%)  no ask found  —\n"
            "\nWhat moved under you\n"
            "  files you are working in that somebody else changed in this window\n"
            "  ! src/a.rs  Bea Long Name Of The Valley · 1d ago  rework a thoroughly\n"
            "  !  is uncommitted in your working tree right now\n"
            "\nNot answered here\n"
            "  changes requested — 2 review(s) ran, raising 3 finding(s) (1 above advisory), but a finding names a "
            "file and never a person, so it cannot be attributed here\n"
            "  come-backs are measured on files, not symbols — the symbol delta carries bare names, so two `new`s "
            "in two modules would read as one\n");
  // Styled: escapes around the bold and dim parts; the process's NO_COLOR is
  // the caller's to judge.
  {
    zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
    EXPECT_NE(render::body(r, true, true).find("\x1b[1mRecap · the last week\x1b[0m"), std::string::npos);
  }
  // The plain view shows dates, not ages.
  EXPECT_NE(render::body(r, false, false).find("· 1970-01-06  rework"), std::string::npos);

  // The same recap without shortening: the full name stands in the table, the overlap has a date
  // instead of an age, and unexplained is the bare 0.
  EXPECT_EQ(render::markdown(r),
            "# Recap · the last week\n\n"
            "**1970-01-02 → 1970-01-07**\n\n"
            "- `api` on `main` — 3 commit(s)\n"
            "- `web` — could not be read: not a git repository: gone\n\n"
            "## You\n\nAna <ana@x>\n\n"
            "| Landed | Came back to | Ask → land | Agents | Unexplained |\n|---|---|---|---|--:|\n"
            "| 2 commits, 2 files, 2 symbol changes | 1 of 2 files, 33% of your file-changes | 5m from the ask · "
            "measured on 2 of 2 commits | Claude 1 · Codex 1 | 0 |\n\n"
            "## Team\n\n"
            "| Person | Commits | Files | Came back | Ask → land | Agents |\n|---|--:|--:|---|---|---|\n"
            "| Ana | 2 | 2 | 1 (33%) | 5m | Claude 1 · Codex 1 |\n"
            "| Bea Long Name Of The Valley | 1 | 1 | 0 (0%) | no ask found | — |\n\n"
            "## What moved under you\n\nFiles you are working in that somebody else changed in this window.\n\n"
            "| File | Who | When | Change |\n|---|---|---|---|\n"
            "| `src/a.rs` *(uncommitted here)* | Bea Long Name Of The Valley | 1970-01-06 | rework a thoroughly |\n\n"
            "## Not answered here\n\n"
            "- **Changes requested** — 2 review(s) ran, raising 3 finding(s) (1 above advisory), but a finding names "
            "a file and never a person, so it cannot be attributed here.\n"
            "- **Come-backs** are measured on files, not symbols — the symbol delta carries bare names, so two "
            "`new`s in two modules would read as one.\n");

  const Json j = render::to_json(r);
  // Comparing the dump as text fixes the order of the keys too. The values are raw where the text
  // forms round: 330 seconds for 5m, and 0.3333333333333333 for 33%.
  EXPECT_EQ(j.dump(),
            R"({"window":"week","since":86400,"until":518400,"view":"both","agent":null,)"
            R"("me":{"name":"Ana","email":"ana@x"},)"
            R"("repos":[{"name":"api","branch":"main","commits":3,"problem":null},)"
            R"({"name":"web","branch":"HEAD","commits":0,"problem":"not a git repository: gone"}],)"
            R"("you":{"key":"ana@x","name":"Ana","email":"ana@x","commits":2,"files":2,"symbols":2,)"
            R"("came_back":{"files_returned_to":1,"files_touched":2,"return_touches":1,"rate":0.3333333333333333},)"
            R"("time_to_land":{"median_seconds":330,"counted":2,"uncounted":0},"agents":{"Claude":1,"Codex":1},)"
            R"("unexplained":0,"last_at":345600},)"
            R"("team":[{"key":"ana@x","name":"Ana","email":"ana@x","commits":2,"files":2,"symbols":2,)"
            R"("came_back":{"files_returned_to":1,"files_touched":2,"return_touches":1,"rate":0.3333333333333333},)"
            R"("time_to_land":{"median_seconds":330,"counted":2,"uncounted":0},"agents":{"Claude":1,"Codex":1},)"
            R"("unexplained":0,"last_at":345600},)"
            R"({"key":"bea@x","name":"Bea Long Name Of The Valley","email":"bea@x","commits":1,"files":1,"symbols":1,)"
            R"("came_back":{"files_returned_to":0,"files_touched":1,"return_touches":0,"rate":0.0},)"
            R"("time_to_land":{"median_seconds":null,"counted":0,"uncounted":1},"agents":{},"unexplained":1,)"
            R"("last_at":432000}],)"
            R"("moved_under_you":[{"repo":"api","file":"src/a.rs","who":"Bea Long Name Of The Valley","at":432000,)"
            R"("subject":"rework a thoroughly","in_flight":true}],"moved_under_you_omitted":0,)"
            R"("reviews":{"runs":2,"findings":3,"above_advisory":1,"attributable_to_a_person":false}})");

  // The 90-day window is "90"; nobody known gives nulls and a team-only view skips You.
  Recap empty;
  // The label is a string in the JSON, "90", not a number, although the enumerator is called
  // ninety.
  empty.window = Window::ninety;
  empty.view = View::team;
  EXPECT_EQ(render::to_json(empty)["window"], "90");
  EXPECT_EQ(render::to_json(empty)["me"], nullptr);
  // With no repositories, people or overlaps the body still has to print the team heading with
  // zeros and its placeholder line.
  const std::string team_only = render::body(empty, false, true);
  EXPECT_EQ(team_only.find("\nYou\n"), std::string::npos);
  EXPECT_NE(team_only.find("Team  0 people · 0 commits\n  nothing landed in this window\n"), std::string::npos);
}

}  // namespace
}  // namespace zelk::recap
