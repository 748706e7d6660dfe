// The usage report over fixture session records and Claude Code transcripts.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "session/usage_report/usage_attrib.hpp"
#include "session/usage_report/usage_report.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;
using session::AgentSession;
using session::TokenUsage;

// 2024-05-01 at 21:46:40 UTC, late enough that a start 100 seconds earlier is on the same day,
// while one 86400 seconds earlier falls on the day before.
constexpr std::uint64_t kNow = 1714600000;

// Fixes the clock so that windows and dates are repeatable, and replaces the home folder so that a
// test never reads the real user's records; nullopt means no home at all.
repo::Context context_at(const stdfs::path& cwd, std::optional<stdfs::path> home) {
  repo::Context ctx = repo::Context::at(cwd);
  ctx.home = std::move(home);
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  return ctx;
}

// No model is set, so a report prices such a session at the sonnet rates unless the test names
// one. The activity 90 seconds after the start gives it a positive duration by default.
AgentSession session_of(std::string id, std::uint64_t started, std::optional<TokenUsage> usage = std::nullopt) {
  AgentSession s;
  s.session_id = std::move(id);
  s.agent_id = "claude";
  s.started_at = started;
  s.last_activity = started + 90;
  s.token_usage = usage;
  return s;
}

// A `ts` of 0 writes the text "never" as the timestamp, which makes a turn that has usage but no
// readable date. Each line ends in a newline, so calls can be joined into one transcript.
std::string assistant_line(std::uint64_t ts, const char* model, std::uint64_t in, std::uint64_t out,
                           std::uint64_t cache_create = 0) {
  return fmt::format(
      R"({{"type":"assistant","timestamp":{},"message":{{"model":"{}","usage":{{"input_tokens":{},"output_tokens":{},"cache_creation_input_tokens":{}}}}}}})"
      "\n",
      ts == 0 ? std::string("\"never\"") : fmt::format("{}", ts), model, in, out, cache_create);
}

TEST(UsageReportText, HelpersTable) {
  // The edges of the calendar: the epoch, the leap day of 2000, the day after February 28 in 2100,
  // which is no leap year, and the last second of a day, which must not round up.
  struct Date {
    std::uint64_t secs;
    const char* want;
  } dates[] = {{0, "1970-01-01"}, {951782400, "2000-02-29"}, {4107542400, "2100-03-01"}, {86399, "1970-01-01"}};
  for (const Date& d : dates) EXPECT_EQ(usage::secs_to_date(d.secs), d.want) << d.secs;

  // Counts whole characters, because each cell takes several bytes in UTF-8 and the length of the
  // string would not give the width.
  auto cells = [](const std::string& bar, std::string_view cell) {
    int n = 0;
    for (auto at = bar.find(cell); at != std::string::npos; at = bar.find(cell, at + 1)) ++n;
    return n;
  };
  // Half of the maximum fills 6 of 12 cells. A value above the maximum fills the bar without
  // overrunning it, a negative one fills nothing, and a maximum of zero gives blanks where a
  // division would have no meaning.
  EXPECT_EQ(cells(usage::bar_chart(3, 6, 12, false), "█"), 6);
  EXPECT_EQ(cells(usage::bar_chart(3, 6, 12, false), "░"), 6);
  EXPECT_EQ(cells(usage::bar_chart(7, 6, 12, false), "█"), 12);
  EXPECT_EQ(cells(usage::bar_chart(-1, 6, 12, false), "░"), 12);
  EXPECT_EQ(usage::bar_chart(3, 0, 12, false), std::string(12, ' '));

  // The limits belong to the lower band: exactly $5 is still yellow and exactly $1 still green,
  // and only an amount above the limit changes colour.
  EXPECT_EQ(usage::cost_color(5.0, true), "\x1b[33m$5.0000\x1b[0m");
  EXPECT_EQ(usage::cost_color(5.0001, true), "\x1b[1;31m$5.0001\x1b[0m");
  EXPECT_EQ(usage::cost_color(1.0, true), "\x1b[32m$1.0000\x1b[0m");
  EXPECT_DOUBLE_EQ(usage::round4(0.12345), 0.1235);
  EXPECT_DOUBLE_EQ(usage::round4(1.23456), 1.2346);

  // A field is quoted only if it holds a comma, a quote or a line break, and inner quotes are
  // doubled.
  struct Field {
    const char* in;
    const char* out;
  } fields[] = {{"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""}};
  for (const Field& f : fields) EXPECT_EQ(usage::csv_field(f.in), f.out);
}

// The whole text is compared, so a change of wording, spacing or rule width (60 characters) shows
// up here. The sections by model, day and project are left out when there is nothing to group.
TEST(UsageReportText, EmptyWindowPrintsTheFixedFrame) {
  usage::UsageReport r;
  r.period = "today";
  std::ostringstream out;
  usage::print_report(out, r, false);
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "─";
  EXPECT_EQ(out.str(), "\n💰 Zelk Usage Report (today)\n" + rule +
                           "\n  Total: $0.0000 across 0 sessions  |  0 in / 0 out\n"
                           "\n  📊 Recent Sessions\n    No sessions in this period.\n"
                           "\n  🔎 What this covers\n"
                           "    ↳ Counts every Claude Code turn recorded on this machine, priced at published list rates.\n"
                           "    ↳ Not a bill: a subscription plan, credits or negotiated rates charge differently.\n"
                           "    ↳ Cannot see: other machines, other coding tools, or a turn no transcript recorded.\n" +
                           rule + "\n\n");
  const Json j = usage::report_to_json(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Pins the order of the keys as well as their names, since readers of the JSON output may see
  // either.
  EXPECT_EQ(keys, (std::vector<std::string>{"period", "total", "measured", "project_scoped", "measurement_notes",
                                            "unattributed", "by_model", "by_day", "by_project", "sessions"}));
  EXPECT_EQ(j["total"]["sessions"], 0u);
}

TEST(UsageReportBuild, WindowGroupingsAndTheCheckoutFallback) {
  zelk_test::TempDir repo_dir, home;
  zelk_test::git_init(repo_dir.path());
  const repo::Context writer = context_at(repo_dir.path(), std::nullopt);  // no home: no per-user copies
  const session::SessionDerudur store(writer, 1);
  const std::uint64_t since = kNow - 86400;
  // The positional counts are input, output, cache read, cache creation and API calls.
  AgentSession a = session_of("a-newest", kNow - 100, TokenUsage{1000, 2000, 500, 0, 3});
  a.model_name = "claude-opus";
  a.project = "shop";
  a.files_touched = {"x", "y"};
  // Starts exactly at the edge of the window, which is inclusive; the next session starts one
  // second earlier and must be dropped.
  AgentSession b = session_of("b-at-since", since, TokenUsage{3000, 1000, 0, 0, 1});
  b.worktree = "/srv/shop2";
  b.last_activity = since - 5;  // before its start: duration 0
  AgentSession c = session_of("c-too-old", since - 1, TokenUsage{1, 1, 0, 0, 1});
  // Has no usage and no model, yet it still counts as a session, with zero cost and the default
  // model.
  AgentSession d = session_of("d-bare", kNow - 50);
  d.phase = session::SessionPhase::Ended;
  for (const auto& s : {a, b, c, d}) ASSERT_TRUE(store.save_session(s));
  // A per-user folder with nothing readable counts as empty.
  zelk_test::write_text(home.path() / ".zelk" / "usage" / "log.jsonl", "{}\n");
  zelk_test::write_text(home.path() / ".zelk" / "usage" / "broken.json", "{");

  const repo::Context ctx = context_at(repo_dir.path(), home.path());
  const usage::UsageReport r = usage::build_report_scoped(ctx, store, 86400, "today", false);
  // Newest start first: 50 seconds ago, 100 seconds ago, then the one at the edge.
  ASSERT_EQ(r.sessions.size(), 3u);
  EXPECT_EQ(r.sessions[0].session_id, "d-bare");
  EXPECT_EQ(r.sessions[1].session_id, "a-newest");
  EXPECT_EQ(r.sessions[2].session_id, "b-at-since");
  EXPECT_EQ(r.sessions[0].project, "unknown");
  EXPECT_EQ(r.sessions[0].phase, "ended");
  EXPECT_EQ(r.sessions[0].model, "claude-sonnet");
  EXPECT_EQ(r.sessions[0].api_calls, 0u);
  // Without a project of its own, a session takes the last component of its worktree.
  EXPECT_EQ(r.sessions[2].project, "shop2");
  EXPECT_EQ(r.sessions[2].duration_secs, 0u);
  // opus: 1000/1000*0.015 + 2000/1000*0.075 + cache 0.1 * 500/1000*0.015
  EXPECT_NEAR(r.sessions[1].cost_usd, 0.015 + 0.15 + 0.00075, 1e-12);
  EXPECT_NEAR(r.sessions[2].cost_usd, 0.009 + 0.015, 1e-12);
  EXPECT_EQ(r.total_input_tokens, 4000u);
  EXPECT_EQ(r.total_cache_read_tokens, 500u);
  ASSERT_EQ(r.by_model.size(), 2u);
  // The sonnet session at the edge and the bare one that falls back to sonnet.
  EXPECT_EQ(r.by_model.at("claude-sonnet").sessions, 2u);
  ASSERT_EQ(r.by_project.size(), 3u);
  EXPECT_EQ(r.by_project[0].project, "shop");  // the dearest first
  // Input plus output, 1000 + 2000; the 500 cache reads are priced but not counted as tokens here.
  EXPECT_EQ(r.by_project[0].tokens, 3000u);
  // Two starts fall on 2024-05-01 and the one at the edge on 2024-04-30; days run oldest first,
  // unlike the sessions.
  ASSERT_EQ(r.by_day.size(), 2u);
  EXPECT_LT(r.by_day[0].date, r.by_day[1].date);

  const Json j = usage::report_to_json(r);
  EXPECT_EQ(j["total"]["cost_usd"], usage::round4(r.total_cost_usd));
  // The JSON carries the number of files touched, not their names.
  EXPECT_EQ(j["sessions"][1]["files_touched"], 2u);
  std::vector<std::string> keys;
  for (auto it = j["sessions"][0].begin(); it != j["sessions"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "agent_id", "model", "started_at", "duration_secs",
                                            "input_tokens", "output_tokens", "api_calls", "cost_usd", "cache_cost_usd",
                                            "cache_read_tokens", "files_touched", "project", "phase"}));

  std::ostringstream out;
  usage::print_report(out, r, false);
  EXPECT_NE(out.str().find("across 3 sessions"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("By Day"), std::string::npos);
  EXPECT_NE(out.str().find("By Project"), std::string::npos);
  EXPECT_NE(out.str().find("Cache: 500 read / 0 written"), std::string::npos) << out.str();

  // Per-user copies, once there are any, are what an all-checkouts report reads.
  const session::SessionDerudur homed(ctx, 1);
  ASSERT_TRUE(homed.save_session(session_of("g-global", kNow - 10, TokenUsage{10, 10, 0, 0, 1})));
  const usage::UsageReport global = usage::build_report_scoped(ctx, homed, 86400, "today", false);
  // The earlier sessions were saved without a home, so they have no per-user copy and drop out as
  // soon as one such copy exists.
  ASSERT_EQ(global.sessions.size(), 1u);
  EXPECT_EQ(global.sessions[0].session_id, "g-global");
  // Scoped to the checkout, the three sessions in the window return beside the new one. The
  // largest window below also brings in the one that was too old, so subtracting it from now must
  // not wrap.
  EXPECT_EQ(usage::build_report_scoped(ctx, homed, 86400, "today", true).sessions.size(), 4u);
  EXPECT_EQ(usage::build_report_scoped(ctx, homed, UINT64_MAX, "all", true).sessions.size(), 5u);
}

TEST(UsageAttrib, TurnsGoToTheCheckoutSessionStartedLastBefore) {
  zelk_test::TempDir home;
  const stdfs::path projects = home.path() / ".claude" / "projects";
  // Slashes and dots become dashes. A character outside ASCII becomes one dash however many bytes
  // it has, as the two-byte letter in the next check shows.
  EXPECT_EQ(usage_attrib::checkout_key("/srv/work/proj.x"), "-srv-work-proj-x");
  EXPECT_EQ(usage_attrib::checkout_key("/é"), "--");
  const std::string key = usage_attrib::checkout_key("/work/app");
  // With the session starts at 100 and 200, the turn at 99 precedes both, the one at 100 belongs
  // to the first because a start is inclusive, and those at 250 and 260 belong to the second. The
  // broken line and the user line count for nothing.
  zelk_test::write_text(projects / key / "t1.jsonl",
                        assistant_line(99, "claude-opus", 1, 10) + assistant_line(100, "claude-opus", 2, 20) +
                            "not json\n" + R"({"type":"user","message":{"usage":{"input_tokens":5}}})" "\n" +
                            assistant_line(250, "claude-haiku", 4, 40) + assistant_line(260, "claude-opus", 1, 5));
  zelk_test::write_text(projects / key / "t2.jsonl", assistant_line(0, "", 8, 80));
  zelk_test::write_text(projects / "-elsewhere" / "t.jsonl", assistant_line(300, "claude-opus", 16, 160));
  // Has the wrong extension; its large counts would be plain to see in the totals if it were read.
  zelk_test::write_text(projects / key / "skip.json", assistant_line(300, "claude-opus", 1000, 1000));

  std::vector<AgentSession> sessions;
  sessions.push_back(session_of("s1", 100, TokenUsage{0, 0, 0, 7, 0}));  // cache creation only: filled in
  sessions.push_back(session_of("s2", 200, TokenUsage{1, 0, 0, 0, 1}));  // usage of its own: kept
  // Starts between the other two, so a match by time alone, without the checkout, could pick it
  // wrongly.
  sessions.push_back(session_of("s3", 150));                              // another checkout
  sessions[0].worktree = sessions[1].worktree = "/work/app";
  sessions[2].worktree = "/work/other";
  repo::Context ctx;
  ctx.home = home.path();
  const usage_attrib::Attribution a = usage_attrib::fill(ctx, sessions, 0);
  // The input counts of the six turns, 32 in all: every turn enters the total, whether or not a
  // session is found for it.
  EXPECT_EQ(a.total.input_tokens, 1u + 2 + 4 + 1 + 8 + 16);
  EXPECT_EQ(a.total.api_call_count, 6u);
  EXPECT_EQ(a.unattributed.input_tokens, 1u + 8 + 16);  // before any start, undated, no checkout
  EXPECT_EQ(a.per_session.at("s1").input_tokens, 2u);
  EXPECT_EQ(a.per_session.at("s2").input_tokens, 5u);
  // An empty model name is grouped as "unknown".
  EXPECT_EQ(a.by_model.at("unknown").output_tokens, 80u);
  EXPECT_EQ(a.session_models.at("s2"), "claude-haiku");  // 40 output tokens against 5
  // The stored 7 cache-creation tokens are replaced, not added to: the usage is now exactly what
  // the transcript shows.
  EXPECT_EQ(sessions[0].token_usage, (TokenUsage{2, 20, 0, 0, 1}));
  EXPECT_EQ(sessions[0].model_name, "claude-opus");
  EXPECT_EQ(sessions[1].token_usage, (TokenUsage{1, 0, 0, 0, 1}));
  // A session that keeps its own usage still gets a missing model name filled in.
  EXPECT_EQ(sessions[1].model_name, "claude-haiku");
  EXPECT_FALSE(sessions[2].token_usage);

  // The lower bound is inclusive, so the turns at 250 and 260 remain.
  EXPECT_EQ(usage_attrib::parse_transcript(projects / key / "t1.jsonl", 250).size(), 2u);
  ctx.home.reset();
  EXPECT_EQ(usage_attrib::fill(ctx, sessions, 0).total.api_call_count, 0u);
}

TEST(UsageBudgets, AlertsByScope) {
  zelk_test::TempDir repo_dir, home;
  zelk_test::git_init(repo_dir.path());
  const repo::Context ctx = context_at(repo_dir.path(), home.path());
  const session::SessionDerudur store(ctx, 1);
  AgentSession today = session_of("today", kNow - 100, TokenUsage{0, 100000, 0, 0, 1});  // $1.50 sonnet
  AgentSession older = session_of("older", kNow - 3 * 86400, TokenUsage{0, 200000, 0, 0, 1});  // $3.00
  ASSERT_TRUE(store.save_session(today));
  ASSERT_TRUE(store.save_session(older));
  // Caps for day, week and session, then the share of a cap at which warnings begin. A cap of 0
  // means none, so no session alert appears.
  const config::BudgetConfig b{1.0, 5.0, 0.0, 0.8};
  auto alerts = usage::check_budget_with(ctx, store, b, nullptr);
  // The day holds $1.50 against $1.00, which is exceeded. The week adds the older $3.00 for $4.50
  // of $5.00, which is 90% and so past the 80% mark but under the cap. An exceeded budget is not
  // also flagged as a warning.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].scope, "daily");
  EXPECT_DOUBLE_EQ(alerts[0].spent, 1.5);
  EXPECT_TRUE(alerts[0].is_exceeded);
  EXPECT_FALSE(alerts[0].is_warning);
  EXPECT_EQ(alerts[1].scope, "weekly");
  EXPECT_DOUBLE_EQ(alerts[1].spent, 4.5);
  EXPECT_TRUE(alerts[1].is_warning);
  std::ostringstream err;
  usage::print_budget_alerts(err, alerts, false);
  EXPECT_EQ(err.str(),
            "  🚨 DAILY budget EXCEEDED: $1.5000 / $1.00 cap\n"
            "  ⚠️ WEEKLY budget warning: $4.5000 / $5.00 cap (90%)\n");

  // The caller's own all-checkouts report of the day stands for the daily
  // figure; a report of one checkout or another period does not.
  usage::UsageReport given;
  given.period = "today";
  // Half of the $1.00 cap gives no alert, while the stored sessions' $1.50 would, so the number of
  // alerts tells which figure was used.
  given.total_cost_usd = 0.5;
  const config::BudgetConfig daily_only{1.0, 0.0, 0.0, 0.8};
  EXPECT_TRUE(usage::check_budget_with(ctx, store, daily_only, &given).empty());
  given.project_scoped = true;
  EXPECT_EQ(usage::check_budget_with(ctx, store, daily_only, &given).size(), 1u);
  given.project_scoped = false;
  given.period = "week";
  EXPECT_EQ(usage::check_budget_with(ctx, store, daily_only, &given).size(), 1u);
  EXPECT_TRUE(usage::check_budget_with(ctx, store, config::BudgetConfig{0, 0, 0, 0.8}, nullptr).empty());
}

TEST(UsageExport, CsvIsQuotedAndFailuresAreErrors) {
  zelk_test::TempDir dir;
  usage::SessionCost s;
  s.session_id = "s1";
  s.agent_id = "claude";
  s.model = "claude-sonnet";
  s.project = "shop, \"east\"";
  s.cost_usd = 0.12344;
  s.phase = "idle";
  const stdfs::path out = dir.path() / "u.csv";
  // The export must replace the file entirely; if it only wrote over the start, the tail of this
  // longer text would remain.
  zelk_test::write_text(out, "old contents that are longer than the export will be, and more, and more\n");
  ASSERT_TRUE(usage::export_usage_csv(out, {s}));
  EXPECT_EQ(zelk_test::read_text(out),
            "session_id,agent,model,project,started_at,duration_secs,input_tokens,output_tokens,api_calls,cost_usd,"
            "files_touched,phase\n"
            "s1,claude,claude-sonnet,\"shop, \"\"east\"\"\",0,0,0,0,0,0.1234,0,idle\n");
  // A plain file standing where a folder is needed makes opening the path fail, even for a user
  // with full permissions.
  zelk_test::write_text(dir.path() / "plain", "a file, not a folder\n");
  EXPECT_FALSE(usage::export_usage_csv(dir.path() / "plain" / "u.csv", {s}));
}

}  // namespace
