// The dispatch report's forms: the shared formatting functions on their edge
// cases, and whole terminal, markdown and JSON output of constructed reports.

#include "worklog/dispatch_report/render.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "zelk/json.hpp"

namespace zelk::dispatch_report::render {
namespace {

// Builds one fixed report by hand and compares its terminal, markdown and JSON output with exact
// expected text, next to small tables of edge cases for the shared formatters. The helpers goal,
// intent and change fill just the fields the tests need, and sample joins them into three
// repositories: one with work, one with none and one with a problem. Times are built from kMon and
// kDay, so the dates in the expected text follow from these two constants. Each test takes its own
// copy of the sample and may alter it freely. A change to sample shows up in the three snapshot
// tests together, so their texts must be updated as a set.
constexpr std::uint64_t kDay = 86400;
constexpr std::uint64_t kMon = 1'767'571'200;  // 2026-01-05 00:00 UTC

// With a verdict the goal gets two runs, the given verdict first and Partial behind it, so a
// renderer that read the last run would print Partial and fail the snapshots. Without a verdict
// the goal has no runs at all, which the JSON shows as null and the markdown as "Unknown".
goals::model::GoalRecord goal(std::string id, std::string text, std::optional<goals::model::Verdict> v) {
  goals::model::GoalRecord g;
  g.id = std::move(id);
  g.text = std::move(text);
  if (v) {
    goals::model::GoalRun run;
    run.verdict = *v;
    g.runs.push_back(run);
    goals::model::GoalRun older;
    older.verdict = goals::model::Verdict::Partial;
    g.runs.push_back(older);  // runs are newest first: only the first counts
  }
  return g;
}

// Sets the text, agent and time; the other fields of the row keep their defaults, and the JSON
// snapshot expects just these three and the basis.
intent_log::IntentRow intent(std::string text, std::string agent, std::uint64_t at) {
  intent_log::IntentRow r;
  r.intent = std::move(text);
  r.agent_id = std::move(agent);
  r.timestamp = at;
  return r;
}

// Fills the identity of a change and leaves its files, symbols, intent, prompt and goals empty, so
// a test adds only what it wants shown.
Change change(std::string sha, std::string subject, std::string author, std::uint64_t at) {
  Change c;
  // The short form is padded with zeros to the 40 digits of a full hash: "a1b2c3d" gets 33 of
  // them. The argument must not be longer than 40 characters, since the subtraction is unsigned
  // and would wrap to a huge count.
  c.sha = sha + std::string(40 - sha.size(), '0');
  c.short_sha = sha;
  c.subject = std::move(subject);
  c.author = std::move(author);
  c.email = "dev@example.com";
  c.at = at;
  return c;
}

// Two repositories with changes over two days, goals with and without runs,
// intents and prompts with and without a basis, and one repository that
// could not be read.
Dispatch sample() {
  // The window runs from 2025-12-29 00:00 to 2026-01-06 15:07 UTC, that is 1766966400 to
  // 1767712020. The label "1w" is plain text to the renderers, which print it as given and do not
  // check it against the two times.
  Dispatch d;
  d.window = "1w";
  d.since = kMon - 7 * kDay;
  d.until = kMon + kDay + 3600 * 15 + 60 * 7;

  RepoReport api;
  api.name = "api";
  api.root = "/src/api";
  api.branch = "main";
  // The doubled spaces and the tab show where white space is collapsed: the terminal and markdown
  // forms print "Parse the headers once", while the JSON keeps the subject as it stands.
  Change a = change("a1b2c3d", "Parse   the\theaders  once", "Ada", kMon + kDay + 3600 * 14 + 60 * 5);
  a.files = {"src/http.rs", "src/lib.rs"};
  a.added = {"parse_headers", "Header"};
  // Seven names are one more than a group shows, so the line ends this group with "+1 more". The
  // symbol count is not cut: 2 added, 7 changed and 1 removed give the 10 in the snapshots.
  a.changed = {"c1", "c2", "c3", "c4", "c5", "c6", "c7"};
  a.removed = {"old_parse"};
  a.intent = intent("Parse headers once per request instead of per lookup", "claude", kMon + kDay);
  a.intent_basis = "the intent logged for these files";
  a.prompt = Prompt{"make header parsing faster", kMon + kDay - 60};
  a.prompt_basis = "the session the agent logged";
  // One goal with a verdict and one without. The first is attached to the next change too, so the
  // snapshots show that a repository lists a shared goal once while each change's own entry still
  // names it.
  a.goals = {goal("g-1", "Requests parse their headers once", goals::model::Verdict::Verified),
             goal("g-2", "Header lookups never allocate", std::nullopt)};
  // This change has a prompt but no intent and no basis for the prompt. It still counts as
  // explained, and its JSON has "basis": null and no "intent" key.
  Change b = change("d4e5f6a", "Fix typo", "Bob", kMon + 3600 * 9);
  b.files = {"src/lib.rs"};
  b.prompt = Prompt{"fix the typo in the docs", kMon + 3600 * 8};
  b.goals = {goal("g-1", "Requests parse their headers once", goals::model::Verdict::Verified)};
  // Neither intent, prompt nor goal is set, which makes this the one unexplained change of the
  // three. Its unparsed file appears only as "files_not_parsed": 1 in the JSON.
  Change c = change("0badc0d", "Bump version", "Bob", kMon + 3600 * 8);
  c.files = {"Cargo.toml"};
  c.files_not_parsed = 1;
  // The changes stand newest first, and the expected texts keep that order. "src/lib.rs" is in two
  // of them but counts once, so the repository has 3 files touched and not 4.
  api.changes = {a, b, c};
  // These four are reported apart from the commit count, which stays at 3.
  api.commits_not_detailed = 4;
  // Ada is given first but has the smaller count, so the markdown's "Bob (2), Ada (1)" can only
  // come from sorting by count.
  api.people = {{"Ada", 1}, {"Bob", 2}};
  api.agents = {{"Claude", 1}};

  // With no changes and no problem, this repository gets the "nothing landed" line in place of a
  // list.
  RepoReport web;
  web.name = "web";
  web.root = "/src/web";
  web.branch = "dev";

  RepoReport gone;
  gone.name = "gone";
  gone.root = "/src/gone";
  gone.branch = "HEAD";
  gone.problem = "not a git repository: /src/gone";
  // The change is left out of the terminal text and of the markdown section, but it still counts
  // in the markdown table and is written in full to the JSON, where the total of 4 commits is 3 +
  // 0 + 1.
  gone.changes = {c};  // a problem report is shown by its problem alone

  d.repos = {api, web, gone};
  return d;
}

// The limit counts characters and leaves out the "…". At 12, "alpha beta gamma" is cut inside
// "gamma" and falls back to "alpha beta"; at 10 the limit meets the end of "beta" exactly; at 16
// the whole text fits and gets no mark. "héllo wörld" is 11 characters but 13 bytes, so a byte
// count would cut it too early. The last case holds a no-break space and an em space, which count
// as white space too.
TEST(DispatchRender, ShortenCollapsesWhiteSpaceAndCutsAtWords) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a  b\tc", 100, "a b c"},
      {"", 5, ""},
      {"  \n ", 5, ""},
      {"alpha beta gamma", 12, "alpha beta…"},
      {"alpha beta gamma", 10, "alpha beta…"},
      {"alpha beta gamma", 16, "alpha beta gamma"},
      {"supercalifragilistic", 5, "super…"},
      {"héllo wörld ünïcode", 11, "héllo wörld…"},
      {"héllo wörld", 8, "héllo…"},
      {"a\u00a0b\u2003c", 10, "a b c"},
  };
  // The text and limit are added to a failure message, because one loop runs the whole table.
  for (const Case& c : cases) EXPECT_EQ(shorten(c.text, c.limit), c.want) << c.text << " / " << c.limit;
}

// Checks the dates at the edges of the calendar and the symbol line with groups missing or
// overfull.
TEST(DispatchRender, WindowAndSymbolLines) {
  Dispatch d;
  d.window = "1w";
  EXPECT_EQ(window_line(d), "1970-01-01 → 1970-01-01 (1w)");
  // The year 2000 has a leap day because it divides by 400, while 2100 has none: one second after
  // the second value it is already 2100-03-01. That value is also past the range of a signed
  // 32-bit time.
  d.since = 951'782'400;     // 2000-02-29
  d.until = 4'107'542'399;   // 2100-02-28 23:59:59
  d.window = "2000-02-29";
  EXPECT_EQ(window_line(d), "2000-02-29 → 2100-02-28 (2000-02-29)");

  Change c;
  // No symbols at all gives no value, not an empty string, so callers can leave out the whole
  // line.
  EXPECT_EQ(symbol_line(c), std::nullopt);
  c.added = {"a", "b", "c"};
  // Eight removed names show six and "+2 more". With no changed names, a single gap of two spaces
  // stands between the added and removed groups, so an empty group leaves no gap of its own.
  c.removed = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
  EXPECT_EQ(symbol_line(c), "+a +b +c  −r1 −r2 −r3 −r4 −r5 −r6 +2 more");
  c = Change{};
  c.changed = {"x1", "x2", "x3", "x4", "x5", "x6", "x7"};
  EXPECT_EQ(symbol_line(c), "~x1 ~x2 ~x3 ~x4 ~x5 ~x6 +1 more");
}

// A report without repositories still has its heading and window. The start was never set, so it
// is 0 and prints as 1970-01-01. The terminal keeps its closing hint, the markdown has no table,
// and the JSON has an empty array for "repos".
TEST(DispatchRender, EmptyDispatch) {
  Dispatch d;
  d.window = "1w";
  d.until = kMon;
  EXPECT_EQ(terminal(d, false),
            "Dispatch  1970-01-01 → 2026-01-05 (1w)\n"
            "\n"
            "  --markdown, or --out FILE, for the shareable form\n");
  EXPECT_EQ(markdown(d), "# Dispatch\n\n**1970-01-01 → 2026-01-05 (1w)**\n\n");
  EXPECT_EQ(json::dump(to_json(d)), R"({"since":0,"until":1767571200,"window":"1w","commits":0,"repos":[]})");
}

// The whole uncoloured text is compared, so blank lines and indents count as well. A goal without
// a run still gets its "✓" line but no verdict beneath it, and the repository with a problem shows
// that alone.
TEST(DispatchRender, TerminalSnapshot) {
  EXPECT_EQ(terminal(sample(), false),
            "Dispatch  2025-12-29 → 2026-01-06 (1w)\n"
            "\n"
            "api · main\n"
            "  3 commit(s) · 3 file(s) · 10 symbol change(s)\n"
            "  ✓ Requests parse their headers once\n"
            "      Verified\n"
            "  ✓ Header lookups never allocate\n"
            "\n"
            "  a1b2c3d Parse the headers once  2026-01-06 14:05\n"
            "      +parse_headers +Header  ~c1 ~c2 ~c3 ~c4 ~c5 ~c6 +1 more  −old_parse\n"
            "      why: Parse headers once per request instead of per lookup\n"
            "      ask: make header parsing faster\n"
            "  d4e5f6a Fix typo  2026-01-05 09:00\n"
            "      ask: fix the typo in the docs\n"
            "  0badc0d Bump version  2026-01-05 08:00\n"
            "  4 older commit(s) not detailed\n"
            "  1 commit(s) with no stated reason\n"
            "\n"
            "web · dev\n"
            "  nothing landed on this branch in the window\n"
            "\n"
            "gone · HEAD\n"
            "  ✗ not a git repository: /src/gone\n"
            "\n"
            "  --markdown, or --out FILE, for the shareable form\n");
  // Styles wrap the pieces, the text between them unchanged.
  const std::string styled = terminal(sample(), true);
  // The coloured form is checked by pieces: bold title, dim dates, yellow hash and warning, red
  // cross. Each piece ends with a reset, so no style runs on into the text after it.
  EXPECT_NE(styled.find("\x1b[1mDispatch\x1b[0m  \x1b[2m2025-12-29 → 2026-01-06 (1w)\x1b[0m\n"), std::string::npos);
  EXPECT_NE(styled.find("  \x1b[33ma1b2c3d\x1b[0m Parse the headers once  \x1b[2m2026-01-06 14:05\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(styled.find("  \x1b[31m✗\x1b[0m not a git repository"), std::string::npos);
  EXPECT_NE(styled.find("  \x1b[33m1 commit(s) with no stated reason\x1b[0m\n"), std::string::npos);
}

// Unlike the terminal, this form has a summary table, the people and agents, and a heading per
// day. The two changes of 2026-01-05 share one heading, and the unexplained count becomes the
// closing quote "1 of 3 commit(s)".
TEST(DispatchRender, MarkdownSnapshot) {
  EXPECT_EQ(markdown(sample()),
            "# Dispatch\n"
            "\n"
            "**2025-12-29 → 2026-01-06 (1w)**\n"
            "\n"
            "| Repo | Branch | Commits | Files | Symbols | Unexplained |\n"
            "|---|---|--:|--:|--:|--:|\n"
            "| api | `main` | 3 | 3 | 10 | 1 |\n"
            "| web | `dev` | 0 | 0 | 0 | 0 |\n"
            "| gone | `HEAD` | 1 | 1 | 0 | 1 |\n"
            "\n"
            "## api · `main`\n"
            "\n"
            "3 commit(s) · 3 file(s) · 10 symbol change(s) · 4 older commit(s) not detailed\n"
            "\n"
            "**Who:** Bob (2), Ada (1)\n"
            "\n"
            "**Agents:** Claude (1)\n"
            "\n"
            "### Goals proven in this window\n"
            "\n"
            "- **Verified** — Requests parse their headers once\n"
            "- **Unknown** — Header lookups never allocate\n"
            "\n"
            "### What landed\n"
            "\n"
            "**2026-01-06**\n"
            "\n"
            "- `a1b2c3d` Parse the headers once — *Ada*\n"
            "  - Changed: +parse_headers +Header  ~c1 ~c2 ~c3 ~c4 ~c5 ~c6 +1 more  −old_parse\n"
            "  - Agent said: Parse headers once per request instead of per lookup\n"
            "  - Asked for: make header parsing faster\n"
            "  - Proves: Requests parse their headers once\n"
            "  - Proves: Header lookups never allocate\n"
            "**2026-01-05**\n"
            "\n"
            "- `d4e5f6a` Fix typo — *Bob*\n"
            "  - Asked for: fix the typo in the docs\n"
            "  - Proves: Requests parse their headers once\n"
            "- `0badc0d` Bump version — *Bob*\n"
            "\n"
            "> 1 of 3 commit(s) carry no stated reason — nobody logged an intent and no agent session covers them.\n"
            "\n"
            "## web · `dev`\n"
            "\n"
            "> Nothing landed on this branch in the window.\n"
            "\n"
            "## gone · `HEAD`\n"
            "\n"
            "> Could not read this repository: not a git repository: /src/gone\n"
            "\n");
  // One repository: no summary table.
  Dispatch one = sample();
  one.repos.resize(1);
  EXPECT_EQ(markdown(one).find("| Repo |"), std::string::npos);
  // People of equal counts stand by name.
  one.repos[0].people = {{"Bob", 3}, {"Alice", 3}, {"Carol", 5}};
  EXPECT_NE(markdown(one).find("**Who:** Carol (5), Alice (3), Bob (3)\n"), std::string::npos);
}

// Fixes the key order and the rule for absent values: "intent", "prompt", "goals" and "problem"
// are left out when there is nothing to tell, while a missing basis or verdict is written as null.
// Symbol lists are complete here, without the cut at six names.
TEST(DispatchRender, JsonSnapshot) {
  Dispatch d = sample();
  // The literal is split because a hex escape takes all hex digits that follow, and the "a" of
  // "api" is one.
  d.repos[0].root = "/src/\xff" "api";  // bytes that are not UTF-8 become U+FFFD
  // The byte \xc3 opens a two-byte UTF-8 character, but a space follows. Only the stray byte is
  // replaced; the space stays.
  d.repos[0].changes[2].subject = "Bump \xc3 version";
  EXPECT_EQ(json::dump_pretty(to_json(d)), R"({
  "since": 1766966400,
  "until": 1767712020,
  "window": "1w",
  "commits": 4,
  "repos": [
    {
      "name": "api",
      "root": "/src/�api",
      "branch": "main",
      "commits": 3,
      "commits_not_detailed": 4,
      "files_touched": 3,
      "symbols_touched": 10,
      "unexplained": 1,
      "people": {
        "Ada": 1,
        "Bob": 2
      },
      "agents": {
        "Claude": 1
      },
      "changes": [
        {
          "sha": "a1b2c3d000000000000000000000000000000000",
          "short": "a1b2c3d",
          "author": "Ada",
          "email": "dev@example.com",
          "at": 1767708300,
          "subject": "Parse   the\theaders  once",
          "files": [
            "src/http.rs",
            "src/lib.rs"
          ],
          "symbols": {
            "added": [
              "parse_headers",
              "Header"
            ],
            "changed": [
              "c1",
              "c2",
              "c3",
              "c4",
              "c5",
              "c6",
              "c7"
            ],
            "removed": [
              "old_parse"
            ],
            "files_not_parsed": 0
          },
          "intent": {
            "text": "Parse headers once per request instead of per lookup",
            "agent_id": "claude",
            "at": 1767657600,
            "basis": "the intent logged for these files"
          },
          "prompt": {
            "text": "make header parsing faster",
            "at": 1767657540,
            "basis": "the session the agent logged"
          },
          "goals": [
            {
              "id": "g-1",
              "text": "Requests parse their headers once",
              "verdict": "Verified"
            },
            {
              "id": "g-2",
              "text": "Header lookups never allocate",
              "verdict": null
            }
          ]
        },
        {
          "sha": "d4e5f6a000000000000000000000000000000000",
          "short": "d4e5f6a",
          "author": "Bob",
          "email": "dev@example.com",
          "at": 1767603600,
          "subject": "Fix typo",
          "files": [
            "src/lib.rs"
          ],
          "symbols": {
            "added": [],
            "changed": [],
            "removed": [],
            "files_not_parsed": 0
          },
          "prompt": {
            "text": "fix the typo in the docs",
            "at": 1767600000,
            "basis": null
          },
          "goals": [
            {
              "id": "g-1",
              "text": "Requests parse their headers once",
              "verdict": "Verified"
            }
          ]
        },
        {
          "sha": "0badc0d000000000000000000000000000000000",
          "short": "0badc0d",
          "author": "Bob",
          "email": "dev@example.com",
          "at": 1767600000,
          "subject": "Bump � version",
          "files": [
            "Cargo.toml"
          ],
          "symbols": {
            "added": [],
            "changed": [],
            "removed": [],
            "files_not_parsed": 1
          }
        }
      ]
    },
    {
      "name": "web",
      "root": "/src/web",
      "branch": "dev",
      "commits": 0,
      "commits_not_detailed": 0,
      "files_touched": 0,
      "symbols_touched": 0,
      "unexplained": 0,
      "people": {},
      "agents": {},
      "changes": []
    },
    {
      "name": "gone",
      "root": "/src/gone",
      "branch": "HEAD",
      "commits": 1,
      "commits_not_detailed": 0,
      "files_touched": 1,
      "symbols_touched": 0,
      "unexplained": 1,
      "people": {},
      "agents": {},
      "changes": [
        {
          "sha": "0badc0d000000000000000000000000000000000",
          "short": "0badc0d",
          "author": "Bob",
          "email": "dev@example.com",
          "at": 1767600000,
          "subject": "Bump version",
          "files": [
            "Cargo.toml"
          ],
          "symbols": {
            "added": [],
            "changed": [],
            "removed": [],
            "files_not_parsed": 1
          }
        }
      ],
      "problem": "not a git repository: /src/gone"
    }
  ]
})");
}

}  // namespace
}  // namespace zelk::dispatch_report::render
