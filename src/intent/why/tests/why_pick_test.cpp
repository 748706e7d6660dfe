// The selection rules of the why answer: path matching, the intent row of a
// commit's time window and the session live at a commit.

#include <gtest/gtest.h>

#include "intent/why/history.hpp"
#include "intent/why/why.hpp"

namespace zelk::why {
namespace {

using history::Scope;
using history::Session;

// Two paths match when the shorter one equals the last whole components of the longer, so
// "lib/a.rs" matches "src/lib/a.rs" while "a.rs" does not match "src/xa.rs". Leading "./" parts
// are dropped however often they repeat, case counts, a backslash is no separator, and two empty
// paths match.
TEST(WhyPathsMatch, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  const Case cases[] = {
      {"src/lib/a.rs", "src/lib/a.rs", true},
      {"src/lib/a.rs", "lib/a.rs", true},
      {"src/lib/a.rs", "a.rs", true},
      {"a.rs", "src/lib/a.rs", true},  // either side may be the longer one
      {"src/xa.rs", "a.rs", false},    // only at a component boundary
      {"././x", "x", true},
      {"./src/a.rs", "src/a.rs", true},
      {"Src/A.rs", "src/a.rs", false},
      {"src\\a.rs", "src/a.rs", false},
      {"", "", true},
      {"a.rs", "b.rs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
  }
}

// A `file` of nullopt makes a row that names no file, which can then be picked only for its time.
IntentRow row(std::uint64_t at, std::optional<std::string> file, std::string text) {
  IntentRow r;
  r.timestamp = at;
  r.file = std::move(file);
  r.intent = std::move(text);
  return r;
}

// Rows outside the window drop out first. Then the order of `paths`, current name first and former
// names after it, outranks time: "current" at 120 beats "former" at 240. Time decides only among
// rows under the same path, or among all rows in the window when none names a path.
TEST(WhyPickIntent, ChoosesByPathThenWindow) {
  struct Case {
    const char* name;
    std::vector<IntentRow> rows;
    std::vector<std::string> paths;
    // Upper comes before lower, as in the call below, and both ends are inclusive: with 250 and
    // 50, rows at 50 and 250 count, those at 49 and 251 do not.
    std::uint64_t upper, lower;
    std::optional<std::string> intent;  // the chosen row's text
    std::string_view basis;
  };
  const Case cases[] = {
      {"newest naming the file",
       {row(100, "src/a.rs", "old"), row(200, "src/a.rs", "new"), row(300, "src/a.rs", "outside")},
       {"src/a.rs"}, 250, 50, "new", kBasisNamesFile},
      {"equal times: the later row wins",
       {row(200, "a.rs", "first"), row(200, "a.rs", "second"), row(150, "a.rs", "older")},
       {"a.rs"}, 250, 50, "second", kBasisNamesFile},
      {"the current path beats a newer row under a former path",
       {row(120, "a.rs", "current"), row(240, "old.rs", "former")},
       {"a.rs", "old.rs"}, 250, 50, "current", kBasisNamesFile},
      {"only the oldest name is named",
       {row(120, "older.rs", "oldest name"), row(240, std::nullopt, "no file")},
       {"a.rs", "old.rs", "older.rs"}, 250, 50, "oldest name", kBasisNamesFormerPath},
      {"no row names the file: latest in the window",
       {row(100, "other.rs", "other"), row(140, std::nullopt, "unnamed"), row(400, "a.rs", "too late")},
       {"a.rs"}, 250, 50, "unnamed", kBasisLoggedWhileWritten},
      {"both ends of the window are inside",
       {row(50, "a.rs", "at lower")}, {"a.rs"}, 250, 50, "at lower", kBasisNamesFile},
      {"upper end", {row(250, "x.rs", "at upper")}, {"a.rs"}, 250, 50, "at upper", kBasisLoggedWhileWritten},
      {"rows matched through paths_match", {row(100, "./src/a.rs", "dotted")}, {"a.rs"}, 250, 50, "dotted",
       kBasisNamesFile},
      {"empty window", {row(49, "a.rs", "early"), row(251, "a.rs", "late")}, {"a.rs"}, 250, 50, std::nullopt, {}},
      {"no rows", {}, {"a.rs"}, 250, 50, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto picked = pick_intent_across(c.rows, c.paths, c.upper, c.lower);
    // Past this line both optionals are set or both are empty, so the one test of `picked` also
    // covers reading `*c.intent`.
    ASSERT_EQ(picked.has_value(), c.intent.has_value()) << c.name;
    if (!picked) continue;
    EXPECT_EQ(picked->row->intent, *c.intent) << c.name;
    EXPECT_EQ(picked->basis, c.basis) << c.name;
    // The pick refers into the given rows.
    EXPECT_GE(picked->row, c.rows.data()) << c.name;
    // A pointer to a copied row would fall outside this half-open range. The rows must therefore
    // outlive the pick.
    EXPECT_LT(picked->row, c.rows.data() + c.rows.size()) << c.name;
  }
}

Session session(std::string id, std::string cwd, std::uint64_t started, std::uint64_t last) {
  Session s;
  s.dialect = "claude";
  s.id = std::move(id);
  s.cwd = std::move(cwd);
  s.started_at = started;
  s.last_activity_at = last;
  return s;
}

// A session is eligible from its start until six hours after its last activity, both ends
// included. Among eligible ones the smallest last activity minus start wins: at 4500, "short" with
// a span of 1000 beats "long" with 8000.
TEST(WhyPickSession, ShortestSpanCoveringTheTime) {
  struct Case {
    const char* name;
    std::vector<Session> sessions;
    std::uint64_t t;
    std::optional<std::string> chosen;
  };
  const std::uint64_t six_hours = 21600;
  // The last two rows guard unsigned arithmetic. UINT64_MAX plus 21600 would wrap to 21599 and
  // lose the session, and 800 minus 900 would wrap to a huge span, where counting it as zero lets
  // "odd" beat the 4900 of "wide".
  const Case cases[] = {
      {"shorter span wins",
       {session("long", "/repo", 1000, 9000), session("short", "/repo/sub", 4000, 5000)}, 4500, "short"},
      {"equal spans: first in list order",
       {session("one", "/repo", 1000, 2000), session("two", "/repo", 1500, 2500)}, 1800, "one"},
      {"last activity up to six hours before still counts",
       {session("late", "/repo", 1000, 2000)}, 2000 + six_hours, "late"},
      {"one second more is too late", {session("late", "/repo", 1000, 2000)}, 2001 + six_hours, std::nullopt},
      {"started after the time", {session("future", "/repo", 5000, 6000)}, 4999, std::nullopt},
      {"started exactly at the time", {session("now", "/repo", 5000, 6000)}, 5000, "now"},
      {"another directory", {session("elsewhere", "/repository", 1000, 2000)}, 1500, std::nullopt},
      {"saturating end", {session("max", "/repo", 1, UINT64_MAX)}, UINT64_MAX, "max"},
      {"last activity before start counts as no span",
       {session("wide", "/repo", 100, 5000), session("odd", "/repo", 900, 800)}, 1000, "odd"},
  };
  for (const auto& c : cases) {
    // The trailing slash is deliberate: it must not keep "/repo" or "/repo/sub" from matching, nor
    // let "/repository" in.
    auto chosen = pick_session_by_time(c.sessions, "/repo/", c.t);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->id, *c.chosen) << c.name;
    }
  }
}

TEST(WhyHistorySeam, RanInAndScope) {
  Session s = session("s", "/work/repo/src", 10, 20);
  EXPECT_TRUE(s.ran_in("/work/repo"));
  EXPECT_TRUE(s.ran_in("/work/repo//"));
  EXPECT_TRUE(s.ran_in("/work/repo/src"));
  // The directory asked about must be the session's own or a parent of it, compared by whole
  // components.
  EXPECT_FALSE(s.ran_in("/work/rep"));
  EXPECT_FALSE(s.ran_in("/work/repo/src/deeper"));

  // With only a hash of its folder, a session is matched by hashing the directory asked about,
  // after trailing slashes are removed.
  Session hashed;
  hashed.cwd_md5 = "5d41402abc4b2a76b9719d911017c592";  // md5("hello")
  EXPECT_TRUE(hashed.ran_in("hello"));
  EXPECT_TRUE(hashed.ran_in("hello/"));
  EXPECT_FALSE(hashed.ran_in("world"));
  // With neither a folder nor a hash, a session ran nowhere. "/" is the telling case, since
  // without its slash it would equal the empty `cwd`.
  EXPECT_FALSE(Session{}.ran_in("/"));

  Scope any;
  EXPECT_TRUE(any.keeps(s));
  Scope bounded;
  // `since` is held against the last activity, not the start: the session began at 10 and was last
  // active at 20, so 20 keeps it and 21 does not.
  bounded.since = 20;
  bounded.directory = "/work/repo";
  EXPECT_TRUE(bounded.keeps(s));
  bounded.since = 21;
  EXPECT_FALSE(bounded.keeps(s));
  // Clearing `since` leaves the directory as the only reason to refuse.
  bounded.since = 0;
  bounded.directory = "/elsewhere";
  EXPECT_FALSE(bounded.keeps(s));
}

}  // namespace
}  // namespace zelk::why
