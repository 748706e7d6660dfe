/*
 * Adds up token use and estimated cost from the transcripts under the home directory's
 * .claude/projects. build_plan_report walks the project folders, feeds each turn into the totals
 * and into maps by project, model and day, then turns the maps into lists. The JSON, terminal and
 * CSV writers only read the finished report, so they can run in any order. They rely on its lists
 * being sorted already, and they do the rounding, so the report itself keeps full precision.
 */
#include "history/plan_usage/plan_usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "session/usage_push/usage_push.hpp"
#include "session/usage_report/usage_attrib.hpp"
#include "session/usage_report/usage_report.hpp"
#include "zelk/fs.hpp"
#include "zelk/term.hpp"

namespace zelk::plan_usage {

namespace stdfs = std::filesystem;

namespace {

// The scale sets the decimals: with 100, 1.237 becomes 123.7, then 124, then 1.24.
double round_to(double x, double scale) { return std::round(x * scale) / scale; }

}  // namespace

// Gives nothing when there is no home or the path is not a directory. The error code form makes a
// failed lookup count as "not a directory" instead of throwing.
std::optional<stdfs::path> claude_projects_dir(const repo::Context& ctx) {
  if (!ctx.home) return std::nullopt;
  stdfs::path p = *ctx.home / ".claude" / "projects";
  std::error_code ec;
  if (!stdfs::is_directory(p, ec)) return std::nullopt;
  return p;
}

// No value means the projects folder could not be opened; a folder without matching turns still
// gives a report, with zeros. `window` is in seconds back from the context's clock.
std::optional<PlanReport> build_plan_report(const repo::Context& ctx, std::uint64_t window, std::string period) {
  auto dir = claude_projects_dir(ctx);
  if (!dir) return std::nullopt;
  std::error_code ec;
  stdfs::directory_iterator it(*dir, ec);
  if (ec) return std::nullopt;
  const auto now_i = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  const std::uint64_t now = now_i < 0 ? 0 : static_cast<std::uint64_t>(now_i);
  // A window as long as the clock or longer starts at 0. Without the check, now = 1000 and window
  // = 5000 would wrap to a huge start time.
  const std::uint64_t since = window >= now ? 0 : now - window;
  PlanReport r;
  r.period = std::move(period);
  std::map<std::string, ProjectTokens> projects;
  std::map<std::string, ModelTokens> models;
  std::map<std::string, DayTokens> days;
  // A listing error ends the walk and keeps what was counted so far. Errors inside one project use
  // the separate ec2, so they end that project only and the next one is still read.
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code ec2;
    if (!it->is_directory(ec2)) continue;
    const std::string project = it->path().filename().string();
    for (stdfs::directory_iterator f(it->path(), ec2), fend; !ec2 && f != fend; f.increment(ec2)) {
      // Only transcripts directly in the project folder are read; the iterator does not go down
      // into subfolders.
      if (f->path().extension() != ".jsonl") continue;
      for (const usage_attrib::Turn& t : usage_attrib::parse_transcript(f->path(), since)) {
        const auto& u = t.usage;
        const double cost = usage_push::line_estimate(t.model, u.input_tokens, u.output_tokens, u.cache_read_tokens,
                                                      u.cache_creation_tokens);
        // The first turn of a project creates a zeroed entry. The name is set on each turn because
        // the entry has to carry its own key: only the values are moved into the report later.
        ProjectTokens& p = projects[project];
        p.project = project;
        p.messages += 1;
        p.input_tokens += u.input_tokens;
        p.output_tokens += u.output_tokens;
        p.estimated_cost_usd += cost;
        ModelTokens& m = models[t.model];
        m.model = t.model;
        m.messages += 1;
        m.input_tokens += u.input_tokens;
        m.output_tokens += u.output_tokens;
        r.messages += 1;
        r.input_tokens += u.input_tokens;
        r.output_tokens += u.output_tokens;
        r.cache_read_tokens += u.cache_read_tokens;
        r.cache_create_tokens += u.cache_creation_tokens;
        r.estimated_cost_usd += cost;
        // A turn without a time has already counted in the totals, its project and its model, but
        // it has no day, hour or weekday. The days can therefore add up to less than the total.
        if (t.timestamp == 0) continue;
        DayTokens& d = days[usage::secs_to_date(t.timestamp)];
        d.date = usage::secs_to_date(t.timestamp);
        d.messages += 1;
        d.output_tokens += u.output_tokens;
        d.estimated_cost_usd += cost;
        // Time 90000 is 3600 seconds into its day, which is slot 1. Hours are UTC.
        r.peak_hours[(t.timestamp % 86400) / 3600] += 1;
        // Day 0 falls in slot 3, so slot 0 is Monday and slot 6 is Sunday.
        r.by_weekday[(t.timestamp / 86400 + 3) % 7] += 1;  // 1970-01-01 was a Thursday
      }
    }
  }
  // The maps hand over their values in key order. by_day stays that way, while projects and models
  // are sorted next by output tokens, largest first; the stable sort leaves equal ones in order of
  // name.
  for (auto& [k, v] : projects) r.by_project.push_back(std::move(v));
  for (auto& [k, v] : models) r.by_model.push_back(std::move(v));
  for (auto& [k, v] : days) r.by_day.push_back(std::move(v));
  std::stable_sort(r.by_project.begin(), r.by_project.end(),
                   [](const auto& a, const auto& b) { return a.output_tokens > b.output_tokens; });
  std::stable_sort(r.by_model.begin(), r.by_model.end(),
                   [](const auto& a, const auto& b) { return a.output_tokens > b.output_tokens; });
  return r;
}

Json plan_report_to_json(const PlanReport& r) {
  Json j = Json::object();
  j["period"] = r.period;
  j["total"] = {{"messages", r.messages},
                {"input_tokens", r.input_tokens},
                {"output_tokens", r.output_tokens},
                {"cache_read_tokens", r.cache_read_tokens},
                {"cache_create_tokens", r.cache_create_tokens},
                {"estimated_cost_usd", round_to(r.estimated_cost_usd, 100)}};
  Json projects = Json::array();
  for (const auto& p : r.by_project) {
    // The share is of output tokens, to one decimal: 1 of 3 gives 333.3, rounded to 333, then
    // 33.3. Without the zero case, 0 / 0 would put a NaN in the JSON.
    const double pct = r.output_tokens == 0
                           ? 0.0
                           : std::round(static_cast<double>(p.output_tokens) / static_cast<double>(r.output_tokens) * 1000) / 10;
    projects.push_back({{"project", p.project},
                        {"messages", p.messages},
                        {"input_tokens", p.input_tokens},
                        {"output_tokens", p.output_tokens},
                        {"estimated_cost_usd", round_to(p.estimated_cost_usd, 100)},
                        {"pct_of_total", pct}});
  }
  j["by_project"] = std::move(projects);
  Json models = Json::array();
  for (const auto& m : r.by_model)
    models.push_back(
        {{"model", m.model}, {"messages", m.messages}, {"input_tokens", m.input_tokens}, {"output_tokens", m.output_tokens}});
  j["by_model"] = std::move(models);
  Json days = Json::array();
  for (const auto& d : r.by_day)
    days.push_back({{"date", d.date},
                    {"messages", d.messages},
                    {"output_tokens", d.output_tokens},
                    {"estimated_cost_usd", round_to(d.estimated_cost_usd, 100)}});
  j["by_day"] = std::move(days);
  j["peak_hours"] = r.peak_hours;
  j["by_weekday"] = r.by_weekday;
  return j;
}

// `c` turns the styling on or off in each call to term::styled and in the bars; the wording is the
// same either way.
void print_plan_report(std::ostream& out, const PlanReport& r, bool c) {
  std::string rule;
  // The line character takes several bytes in UTF-8, so it is appended as a string; the fill
  // constructor of std::string takes a single char.
  for (int i = 0; i < 60; ++i) rule += "─";
  out << fmt::format("\n{} {} {}\n", term::styled(c, "1", "📈"), term::styled(c, "1;36", "Claude Plan Usage"),
                     term::styled(c, "2", fmt::format("({})", r.period)));
  out << term::styled(c, "2", rule) << "\n";
  out << fmt::format("  {} {} message{}  |  {} in / {} out  |  ~${:.2f} at list rates\n", term::styled(c, "1", "Total:"),
                     r.messages, r.messages == 1 ? "" : "s", term::styled(c, "33", std::to_string(r.input_tokens)),
                     term::styled(c, "33", std::to_string(r.output_tokens)), r.estimated_cost_usd);
  if (!r.by_project.empty()) {
    out << fmt::format("\n  {} {}\n", term::styled(c, "1", "📁"), term::styled(c, "1", "By Project"));
    // The list is sorted by output tokens, so its first entry is the largest and sets the full
    // length of the bars. front() needs the non-empty check above.
    const std::uint64_t top = r.by_project.front().output_tokens;
    for (const auto& p : r.by_project)
      out << fmt::format("    {:<30} {}  {} msg, {}k out, ~${:.2f}\n", p.project,
                         usage::bar_chart(static_cast<double>(p.output_tokens), static_cast<double>(top), 12, c),
                         p.messages, p.output_tokens / 1000, p.estimated_cost_usd);
  }
  if (!r.by_model.empty()) {
    out << fmt::format("\n  {} {}\n", term::styled(c, "1", "🤖"), term::styled(c, "1", "By Model"));
    for (const auto& m : r.by_model)
      out << fmt::format("    {:<30} {} msg, {}k in / {}k out\n", m.model.empty() ? "(unnamed)" : m.model, m.messages,
                         m.input_tokens / 1000, m.output_tokens / 1000);
  }
  // With a single day or none, the section is left out.
  if (r.by_day.size() >= 2) {
    out << fmt::format("\n  {} {}\n", term::styled(c, "1", "📅"), term::styled(c, "1", "By Day"));
    for (const auto& d : r.by_day)
      out << fmt::format("    {}  {} msg, {}k out, ~${:.2f}\n", d.date, d.messages, d.output_tokens / 1000,
                         d.estimated_cost_usd);
  }
  if (r.messages > 0) {
    // max_element returns the first of equal slots, so a tie between 09:00 and 14:00 names 09:00.
    const auto peak = std::max_element(r.peak_hours.begin(), r.peak_hours.end()) - r.peak_hours.begin();
    out << fmt::format("\n  {} Busiest hour (UTC): {:02}:00\n", term::styled(c, "1", "⏰"), peak);
  }
  out << term::styled(c, "2", rule) << "\n\n";
}

// Puts two tables in one file, days and then projects, each with its own header and number of
// columns, so a reader has to split them at the blank lines. Project names come from folder names
// and go through csv_field; the other values are written as they are. An existing header name or
// column order is what importing sheets depend on.
Result<void> export_plan_csv(const stdfs::path& path, const PlanReport& r) {
  std::string text = "date,messages,output_tokens,estimated_cost_usd\n";
  for (const auto& d : r.by_day)
    text += fmt::format("{},{},{},{:.2f}\n", d.date, d.messages, d.output_tokens, d.estimated_cost_usd);
  text += "\n\nproject,messages,input_tokens,output_tokens,estimated_cost_usd\n";
  for (const auto& p : r.by_project)
    text += fmt::format("{},{},{},{},{:.2f}\n", usage::csv_field(p.project), p.messages, p.input_tokens,
                        p.output_tokens, p.estimated_cost_usd);
  return fs::write_bytes(path, text);
}

}  // namespace zelk::plan_usage
