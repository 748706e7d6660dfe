// Plan usage from Claude Code project logs: rows, orders, JSON and CSV.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "history/plan_usage/plan_usage.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;

// The file times below are set against this fixed clock, so the window tests do not depend on the
// day they run.
constexpr std::uint64_t kNow = 1714608000 + 7200;  // 2024-05-02T02:00:00Z, a Thursday

// ts goes into the JSON as it stands, so a caller can pass a bare number; a text timestamp has to
// bring its own quotes.
std::string line(const std::string& ts, const char* model, std::uint64_t in, std::uint64_t out) {
  return fmt::format(
      R"({{"type":"assistant","timestamp":{},"message":{{"model":"{}","usage":{{"input_tokens":{},"output_tokens":{}}}}}}})"
      "\n",
      ts, model, in, out);
}

// One pass over a small home: logs are written, a report is built from them, and that same report
// is checked as rows, as JSON and as CSV.
TEST(PlanUsage, RowsOrdersJsonAndCsv) {
  zelk_test::TempDir home;
  repo::Context ctx;
  ctx.home = home.path();
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  // Has to come before the logs are written: the home has no projects directory yet, so there is
  // no report.
  EXPECT_FALSE(plan_usage::build_plan_report(ctx, 86400, "today"));
  const stdfs::path projects = home.path() / ".claude" / "projects";
  zelk_test::write_text(projects / "-w-shop, east" / "a.jsonl",
                        line("1714521600", "claude-opus", 1000, 2000) +          // 2024-05-01 00:00, seconds
                            line("1714521600000", "claude-Opus", 1000, 1000) +   // the same instant in ms; default rates
                            R"({"type":"assistant","message":{"model":"claude-opus"}})" "\n" +
                            line("\"2024-05-02T01:00:00Z\"", "claude-haiku", 0, 500));
  zelk_test::write_text(projects / "-w-tools" / "b.jsonl", line("0", "claude-sonnet", 10, 10));
  zelk_test::write_text(projects / "-w-tools" / "c.txt", line("1714521600", "claude-opus", 9, 9));
  // The window is longer than the time since 1970, so the start of the period must not wrap round
  // and cut off the dated lines.
  auto r = plan_usage::build_plan_report(ctx, UINT64_MAX, "all");
  ASSERT_TRUE(r);
  // Two opus spellings, haiku and sonnet; the assistant row without usage and the .txt file add
  // nothing.
  EXPECT_EQ(r->messages, 4u);
  ASSERT_EQ(r->by_project.size(), 2u);
  EXPECT_EQ(r->by_project[0].project, "-w-shop, east");
  ASSERT_EQ(r->by_day.size(), 2u);  // the undated line has no day
  EXPECT_EQ(r->by_day[0].date, "2024-05-01");
  EXPECT_EQ(r->by_day[0].messages, 2u);
  // The hours add up to 3, not 4, because the undated line has no hour either.
  EXPECT_EQ(r->peak_hours[0], 2u);
  EXPECT_EQ(r->peak_hours[1], 1u);
  EXPECT_EQ(r->by_weekday[2], 2u);  // Wednesday
  EXPECT_EQ(r->by_weekday[3], 1u);
  // Model names are compared with case, so claude-opus and claude-Opus are two rows.
  ASSERT_EQ(r->by_model.size(), 4u);
  EXPECT_EQ(r->by_model[0].model, "claude-opus");  // most output first
  // opus 0.015/0.075 and the default 0.003/0.015
  EXPECT_NEAR(r->by_project[0].estimated_cost_usd, 0.015 + 0.15 + 0.003 + 0.015 + 0.000625, 1e-12);

  const auto j = plan_usage::plan_report_to_json(*r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked too, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"period", "total", "by_project", "by_model", "by_day", "peak_hours",
                                            "by_weekday"}));
  EXPECT_EQ(j["by_project"][0]["pct_of_total"], 99.7);  // 3,500 of 3,510 output tokens
  // The sum above, 0.183625, rounded to two decimals.
  EXPECT_EQ(j["by_project"][0]["estimated_cost_usd"], 0.18);
  EXPECT_EQ(j["peak_hours"].size(), 24u);

  // Only the last day: the lines of 2024-05-01 fall out.
  auto day = plan_usage::build_plan_report(ctx, 86400, "today");
  // The window is a rolling one: 1714615200 - 86400 = 1714528800, which is 02:00 on 2024-05-01,
  // two hours after the opus lines.
  ASSERT_TRUE(day);
  EXPECT_EQ(day->messages, 2u);  // the haiku line and the undated one

  const stdfs::path csv = home.path() / "plan.csv";
  // Old content that must be gone afterwards, as the export replaces the file.
  zelk_test::write_text(csv, "stale\n");
  ASSERT_TRUE(plan_usage::export_plan_csv(csv, *r));
  const std::string text = zelk_test::read_text(csv);
  // Cuts after the line break of the last day row and the two empty lines; haiku's 0.000625 prints
  // as 0.00.
  EXPECT_EQ(text.substr(0, text.find("\n\n\n") + 3),
            "date,messages,output_tokens,estimated_cost_usd\n2024-05-01,2,3000,0.18\n2024-05-02,1,500,0.00\n\n\n");
  EXPECT_NE(text.find("project,messages,input_tokens,output_tokens,estimated_cost_usd\n\"-w-shop, east\",3,2000,3500,0.18\n"),
            std::string::npos)
      << text;
  // csv is a plain file, so nothing can be created beneath it and the export has to report an
  // error.
  EXPECT_FALSE(plan_usage::export_plan_csv(csv / "x.csv", *r));
}

}  // namespace
