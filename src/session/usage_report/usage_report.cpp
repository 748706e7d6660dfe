/*
 * Prices the sessions of a time window and presents the result as terminal text, JSON or CSV, and
 * compares spending with budget caps. build_report_scoped does the gathering: it loads the
 * sessions, lets usage_attrib fill their gaps, and sums cost per model, day and project into one
 * UsageReport. print_report and report_to_json only read that report, and export_usage_csv needs
 * just its session rows. check_budget_with reuses a fitting report or builds its own, and its
 * alerts go to print_budget_alerts or alerts_to_json. Amounts keep full precision while being
 * summed and are rounded only on output.
 */
#include "session/usage_report/usage_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "session/cost_reporter/cost_reporter.hpp"
#include "session/record_files/record_files.hpp"
#include "session/usage_report/usage_attrib.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"

namespace zelk::usage {

namespace stdfs = std::filesystem;

namespace {

// ANSI style parameters, kept as strings so that they can stand beside combined ones such as
// "1;31", which is bold red.
constexpr const char* kBold = "1";
constexpr const char* kDim = "2";
constexpr const char* kRed = "31";
constexpr const char* kGreen = "32";
constexpr const char* kYellow = "33";
constexpr const char* kCyan = "36";

// Counts characters, not bytes, so the cut does not fall inside a multi-byte one. A malformed byte
// counts as one character, which also keeps the loop moving.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    const std::size_t len = json::utf8_sequence_length(text.substr(i));
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

// Amounts under a cent get four decimals, because two would show them as nothing or a full cent:
// 0.0042 prints as $0.0042 and not as $0.00.
std::string dollars(double amount) {
  if (amount > 0 && amount < 0.01) return fmt::format("${:.4f}", amount);
  return fmt::format("${:.2f}", amount);
}

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// print_report picks its status marks by comparing with these exact words, so a change here must
// be made there too. The last return covers a value outside the enumerators.
std::string lower_phase(session::SessionPhase p) {
  switch (p) {
    case session::SessionPhase::Active: return "active";
    case session::SessionPhase::Idle: return "idle";
    case session::SessionPhase::Ended: return "ended";
  }
  return "ended";
}

// An explicit project wins over the last part of the worktree path. A path ending in a slash has
// an empty filename and so falls through to "unknown". The lossy conversion matters because the
// name ends up in JSON, which must be valid UTF-8.
std::string project_of(const session::AgentSession& s) {
  if (s.project) return *s.project;
  if (s.worktree) {
    const std::string last = stdfs::path(*s.worktree).filename().string();
    if (!last.empty()) return json::utf8_lossy(last);
  }
  return "unknown";
}

// Shows the two largest units and drops the rest: 125 gives "2m 5s" and 3725 gives "1h 2m". Hours
// do not roll over into days, so 90000 gives "25h 0m".
std::string duration_text(std::uint64_t secs) {
  if (secs < 60) return fmt::format("{}s", secs);
  if (secs < 3600) return fmt::format("{}m {}s", secs / 60, secs % 60);
  return fmt::format("{}h {}m", secs / 3600, (secs % 3600) / 60);
}

std::uint64_t now_secs(const repo::Context& ctx) {
  const auto d = ctx.now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast
  // to unsigned.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void heading(std::ostream& out, bool c, std::string_view icon, std::string_view title) {
  out << fmt::format("\n  {} {}\n", term::styled(c, kBold, icon), term::styled(c, kBold, title));
}

}  // namespace

// Measures width in characters, since byte counts would push columns with accented text out of
// line. Longer text comes back uncut. Pad before styling: colour codes inside the text would be
// counted as visible characters.
std::string pad(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) {
    const std::size_t len = json::utf8_sequence_length(text.substr(i));
    i += len == 0 ? 1 : len;
  }
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

double round4(double x) { return std::round(x * 10000.0) / 10000.0; }

// Works in UTC with plain calendar arithmetic. Whole years are taken off first, then whole months.
// For example, 5097600 seconds are 59 days, which less 31 and 28 leaves 0 in the third month:
// 1970-03-01.
std::string secs_to_date(std::uint64_t secs) {
  std::uint64_t days = secs / 86400;
  std::uint64_t year = 1970;
  auto leap = [](std::uint64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  for (;;) {
    const std::uint64_t len = leap(year) ? 366 : 365;
    if (days < len) break;
    days -= len;
    ++year;
  }
  // The days left are now a zero-based day of the year, and month is zero-based as well, hence the
  // + 1 on both when printing.
  const unsigned lengths[] = {31, leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned month = 0;
  while (month < 11 && days >= lengths[month]) days -= lengths[month++];
  return fmt::format("{:04}-{:02}-{:02}", year, month + 1, days + 1);
}

// The bounds themselves belong to the lower colour: exactly 5 is yellow and exactly 1 is green.
std::string cost_color(double amount, bool c) {
  const std::string text = fmt::format("${:.4f}", amount);
  if (amount > 5) return term::styled(c, "1;31", text);
  if (amount > 1) return term::styled(c, kYellow, text);
  return term::styled(c, kGreen, text);
}

std::string bar_chart(double value, double max, std::uint64_t width, bool c) {
  // Written as a negated test so that NaN also ends here, along with zero and negative maxima. The
  // blanks keep the columns after the bar in place.
  if (!(max > 0)) return std::string(width, ' ');
  double f = value / max * static_cast<double>(width);
  if (f > static_cast<double>(width)) f = static_cast<double>(width);
  // Partial cells are cut off: value 1 of max 4 at width 15 is 3.75 and fills 3. The test for f >
  // 0 comes before the cast because converting a negative or NaN double to unsigned is undefined.
  const std::uint64_t filled = f > 0 ? static_cast<std::uint64_t>(f) : 0;
  std::string full, empty;
  for (std::uint64_t i = 0; i < filled; ++i) full += "█";
  for (std::uint64_t i = filled; i < width; ++i) empty += "░";
  return term::styled(c, kCyan, full) + term::styled(c, kDim, empty);
}

std::vector<session::AgentSession> list_global_sessions(const repo::Context& ctx) {
  std::vector<session::AgentSession> out;
  if (!ctx.home) return out;
  std::vector<stdfs::path> files = record_files::json_files(repo::HomeLayout(*ctx.home).dir() / "usage");
  // Directory order is unspecified, so sorting by path first makes the result repeatable. The
  // stable sort below then keeps path order among sessions that started in the same second.
  std::sort(files.begin(), files.end());
  for (const stdfs::path& p : files)
    if (auto s = session::read_session_file(p)) out.push_back(std::move(*s));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at > b.started_at; });
  return out;
}

UsageReport build_report_scoped(const repo::Context& ctx, const session::SessionDerudur& store,
                                std::uint64_t window_secs, std::string period, bool project_scoped) {
  std::vector<session::AgentSession> all;
  if (!project_scoped) all = list_global_sessions(ctx);
  // The store serves project-scoped reports, and also global ones for which no usage record could
  // be read.
  if (all.empty()) all = store.list_sessions();
  const std::uint64_t now = now_secs(ctx);
  // Guards the unsigned subtraction: a window reaching back to 1970 or beyond becomes 0, which
  // means no bound. With now at 1000000 and a window of 86400, since is 913600.
  const std::uint64_t since = window_secs >= now ? 0 : now - window_secs;
  // Must run before the loop, because it writes missing counts and model names into all, and the
  // loop prices from those.
  const usage_attrib::Attribution measured = usage_attrib::fill(ctx, all, since);

  UsageReport r;
  r.period = std::move(period);
  r.project_scoped = project_scoped;
  // Keys in year-month-day form sort as text in date order, so by_day comes out oldest first
  // without a sort of its own.
  std::map<std::string, DayUsage> days;
  std::map<std::string, ProjectUsage> projects;
  for (const session::AgentSession& s : all) {
    // A session belongs to the window by its start alone. One that began earlier is left out even
    // if it was active inside the window, and its measured turns then show up in the unattributed
    // figures below.
    if (s.started_at < since) continue;
    // A session still without a model is priced and grouped under this name, so it adds to that
    // row of by_model.
    const std::string model = s.model_name.value_or("claude-sonnet");
    const session::TokenUsage u = s.token_usage.value_or(session::TokenUsage{});
    const auto b = cost_reporter::breakdown_for(model, u.input_tokens, u.output_tokens, u.cache_read_tokens,
                                                u.cache_creation_tokens);
    SessionCost c;
    c.session_id = s.session_id;
    c.agent_id = s.agent_id;
    c.model = model;
    c.project = project_of(s);
    c.phase = lower_phase(s.phase);
    c.started_at = s.started_at;
    // A last activity that does not lie after the start gives 0 instead of wrapping around.
    c.duration_secs = s.last_activity > s.started_at ? s.last_activity - s.started_at : 0;
    c.input_tokens = u.input_tokens;
    c.output_tokens = u.output_tokens;
    c.cost_usd = b.total_cost;
    c.cache_cost_usd = b.cache_cost;
    c.cache_read_tokens = u.cache_read_tokens;
    c.files_touched = s.files_touched.size();
    c.api_calls = s.token_usage ? u.api_call_count : 0;

    r.total_input_tokens += u.input_tokens;
    r.total_output_tokens += u.output_tokens;
    r.total_cache_read_tokens += u.cache_read_tokens;
    r.total_cache_creation_tokens += u.cache_creation_tokens;
    r.total_cost_usd += b.total_cost;
    r.total_cache_cost_usd += b.cache_cost;
    ModelUsage& m = r.by_model[model];
    m.model = model;
    m.input_tokens += u.input_tokens;
    m.output_tokens += u.output_tokens;
    m.cost_usd += b.total_cost;
    m.sessions += 1;
    DayUsage& d = days[secs_to_date(s.started_at)];
    d.date = secs_to_date(s.started_at);
    d.cost_usd += b.total_cost;
    d.sessions += 1;
    d.tokens += u.input_tokens + u.output_tokens;
    ProjectUsage& p = projects[c.project];
    p.project = c.project;
    p.cost_usd += b.total_cost;
    p.sessions += 1;
    p.tokens += u.input_tokens + u.output_tokens;
    // The move comes last because c.project is still read as a map key above.
    r.sessions.push_back(std::move(c));
  }
  for (auto& [k, d] : days) r.by_day.push_back(std::move(d));
  for (auto& [k, p] : projects) r.by_project.push_back(std::move(p));
  // The rows arrive in name order from the map, so the stable sort leaves projects of equal cost
  // alphabetical.
  std::stable_sort(r.by_project.begin(), r.by_project.end(),
                   [](const ProjectUsage& a, const ProjectUsage& b) { return a.cost_usd > b.cost_usd; });
  // Priced model by model, since one price for the summed tokens would ignore the differing rates.
  for (const auto& [model, u] : measured.by_model)
    r.measured_cost_usd +=
        cost_reporter::breakdown_for(model, u.input_tokens, u.output_tokens, u.cache_read_tokens, u.cache_creation_tokens)
            .total_cost;
  // What transcripts show beyond the listed sessions, held at 0 because recorded session counts
  // can exceed the measured ones. With 1000 measured, 700 in sessions leaves 300, while 1200 in
  // sessions leaves 0.
  r.unattributed_input_tokens =
      measured.total.input_tokens > r.total_input_tokens ? measured.total.input_tokens - r.total_input_tokens : 0;
  r.unattributed_output_tokens =
      measured.total.output_tokens > r.total_output_tokens ? measured.total.output_tokens - r.total_output_tokens : 0;
  r.unattributed_cost_usd = std::max(r.measured_cost_usd - r.total_cost_usd, 0.0);
  return r;
}

std::vector<std::string> measurement_notes(const UsageReport& r) {
  std::vector<std::string> notes = {
      fmt::format("Counts every Claude Code turn recorded on this machine{}, priced at published list rates.",
                  r.project_scoped ? " for this project" : ""),
      "Not a bill: a subscription plan, credits or negotiated rates charge differently.",
      "Cannot see: other machines, other coding tools, or a turn no transcript recorded.",
  };
  // Added only when there is a remainder, so the list holds three or four notes. Both the text and
  // the JSON output take their notes from here.
  if (r.unattributed_cost_usd > 0)
    notes.push_back(fmt::format("{} of the measured {} belongs to no session listed here.",
                                dollars(r.unattributed_cost_usd), dollars(r.measured_cost_usd)));
  return notes;
}

Json report_to_json(const UsageReport& r) {
  // Braced lists of string-keyed pairs become JSON objects. The ordered type keeps keys in the
  // order written here, so moving a line changes the output.
  Json j = Json::object();
  j["period"] = r.period;
  j["total"] = {{"cost_usd", round4(r.total_cost_usd)},
                {"input_tokens", r.total_input_tokens},
                {"output_tokens", r.total_output_tokens},
                {"cache_read_tokens", r.total_cache_read_tokens},
                {"cache_creation_tokens", r.total_cache_creation_tokens},
                {"cache_cost_usd", round4(r.total_cache_cost_usd)},
                {"sessions", r.sessions.size()}};
  j["measured"] = {{"cost_usd", round4(r.measured_cost_usd)}};
  j["project_scoped"] = r.project_scoped;
  j["measurement_notes"] = measurement_notes(r);
  j["unattributed"] = {{"input_tokens", r.unattributed_input_tokens},
                       {"output_tokens", r.unattributed_output_tokens},
                       {"cost_usd", round4(r.unattributed_cost_usd)}};
  // Models appear in name order here, unlike print_report, which sorts them by cost.
  Json models = Json::array();
  for (const auto& [k, m] : r.by_model)
    models.push_back({{"model", m.model},
                      {"input_tokens", m.input_tokens},
                      {"output_tokens", m.output_tokens},
                      {"cost_usd", round4(m.cost_usd)},
                      {"sessions", m.sessions}});
  j["by_model"] = std::move(models);
  Json days = Json::array();
  for (const DayUsage& d : r.by_day)
    days.push_back({{"date", d.date}, {"cost_usd", round4(d.cost_usd)}, {"sessions", d.sessions}, {"tokens", d.tokens}});
  j["by_day"] = std::move(days);
  Json projects = Json::array();
  for (const ProjectUsage& p : r.by_project)
    projects.push_back(
        {{"project", p.project}, {"cost_usd", round4(p.cost_usd)}, {"sessions", p.sessions}, {"tokens", p.tokens}});
  j["by_project"] = std::move(projects);
  Json sessions = Json::array();
  for (const SessionCost& s : r.sessions)
    sessions.push_back({{"session_id", s.session_id},
                        {"agent_id", s.agent_id},
                        {"model", s.model},
                        {"started_at", s.started_at},
                        {"duration_secs", s.duration_secs},
                        {"input_tokens", s.input_tokens},
                        {"output_tokens", s.output_tokens},
                        {"api_calls", s.api_calls},
                        {"cost_usd", round4(s.cost_usd)},
                        {"cache_cost_usd", round4(s.cache_cost_usd)},
                        {"cache_read_tokens", s.cache_read_tokens},
                        {"files_touched", s.files_touched},
                        {"project", s.project},
                        {"phase", s.phase}});
  j["sessions"] = std::move(sessions);
  return j;
}

void print_report(std::ostream& out, const UsageReport& r, bool c) {
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "─";
  out << fmt::format("\n{} {} {}\n", term::styled(c, kBold, "💰"), term::styled(c, "1;36", "Zelk Usage Report"),
                     term::styled(c, kDim, fmt::format("({})", r.period)));
  out << term::styled(c, kDim, rule) << "\n";
  out << fmt::format("  {} {} across {} session{}  |  {} in / {} out\n", term::styled(c, kBold, "Total:"),
                     cost_color(r.total_cost_usd, c), r.sessions.size(), plural(r.sessions.size()),
                     term::styled(c, kYellow, std::to_string(r.total_input_tokens)),
                     term::styled(c, kYellow, std::to_string(r.total_output_tokens)));
  if (r.total_cache_read_tokens != 0 || r.total_cache_creation_tokens != 0) {
    // The share is cached reads over all input read: 3000 cached and 1000 fresh tokens give 75%.
    // When there were only cache writes the base is 0, and the check avoids dividing zero by zero.
    const double base = static_cast<double>(r.total_input_tokens) + static_cast<double>(r.total_cache_read_tokens);
    const double share = base == 0 ? 0 : static_cast<double>(r.total_cache_read_tokens) / base * 100;
    out << fmt::format("  {} {} read / {} written — {} of the total ({:.0f}% of what was read came from cache)\n",
                       term::styled(c, kBold, "Cache:"), term::styled(c, kGreen, std::to_string(r.total_cache_read_tokens)),
                       term::styled(c, kGreen, std::to_string(r.total_cache_creation_tokens)),
                       term::styled(c, kGreen, dollars(r.total_cache_cost_usd)), share);
  }
  if (r.unattributed_input_tokens + r.unattributed_output_tokens != 0)
    out << fmt::format("  {} {} more measured in this window belongs to no session below ({} in / {} out)\n",
                       term::styled(c, kBold, "Not counted above:"), term::styled(c, kYellow, dollars(r.unattributed_cost_usd)),
                       term::styled(c, kDim, std::to_string(r.unattributed_input_tokens)),
                       term::styled(c, kDim, std::to_string(r.unattributed_output_tokens)));
  if (!r.by_model.empty()) {
    heading(out, c, "🤖", "By Model");
    // Pointers into r.by_model allow sorting by cost without copying the rows. They stay valid
    // because the report is not changed while printing.
    std::vector<const ModelUsage*> models;
    double top = 0;
    for (const auto& [k, m] : r.by_model) {
      models.push_back(&m);
      top = std::max(top, m.cost_usd);
    }
    std::stable_sort(models.begin(), models.end(), [](const auto* a, const auto* b) { return a->cost_usd > b->cost_usd; });
    for (const ModelUsage* m : models)
      out << fmt::format("    {} {}  {} ({} session{})\n", term::styled(c, kCyan, pad(m->model, 22)),
                         bar_chart(m->cost_usd, top, 15, c), cost_color(m->cost_usd, c), m->sessions,
                         plural(m->sessions));
  }
  // With a single day this section would only repeat the totals, and the same goes for a single
  // project below.
  if (r.by_day.size() >= 2) {
    heading(out, c, "📅", "By Day");
    double top = 0;
    // Bars are scaled to the costliest day, so that day fills all 12 cells. Token counts are cut
    // to whole thousands: 1999 prints as 1k and 999 as 0k.
    for (const DayUsage& d : r.by_day) top = std::max(top, d.cost_usd);
    for (const DayUsage& d : r.by_day)
      out << fmt::format("    {}  {}  {}  ({} session{}, {}k tok)\n", term::styled(c, kBold, d.date),
                         bar_chart(d.cost_usd, top, 12, c), cost_color(d.cost_usd, c), d.sessions, plural(d.sessions),
                         d.tokens / 1000);
  }
  if (r.by_project.size() >= 2) {
    heading(out, c, "📁", "By Project");
    double top = 0;
    // The projects are already sorted by cost from build_report_scoped, so only the scale for the
    // bars is needed here.
    for (const ProjectUsage& p : r.by_project) top = std::max(top, p.cost_usd);
    for (const ProjectUsage& p : r.by_project)
      out << fmt::format("    {} {}  {}  ({} session{}, {}k tok)\n", term::styled(c, kCyan, pad(p.project, 22)),
                         bar_chart(p.cost_usd, top, 12, c), cost_color(p.cost_usd, c), p.sessions, plural(p.sessions),
                         p.tokens / 1000);
  }
  heading(out, c, "📊", "Recent Sessions");
  if (r.sessions.empty()) out << fmt::format("    {}\n", term::styled(c, kDim, "No sessions in this period."));
  // Takes the first ten in report order without sorting. The heading therefore relies on the
  // session list being newest first, as list_global_sessions delivers it.
  for (std::size_t i = 0; i < r.sessions.size() && i < 10; ++i) {
    const SessionCost& s = r.sessions[i];
    const std::string mark = s.phase == "active" ? term::styled(c, kGreen, "●")
                             : s.phase == "idle" ? term::styled(c, kYellow, "◐")
                                                 : term::styled(c, kDim, "○");
    // The id is cut to 16 characters and then padded to 16, so long and short ids take the same
    // width. The agent name is only padded, so a longer one shifts the rest of its row.
    out << fmt::format("    {} {} {} {}  {}  {} files  {}\n", mark, term::styled(c, kCyan, pad(first_chars(s.session_id, 16), 16)),
                       term::styled(c, kDim, pad(s.agent_id, 18)), cost_color(s.cost_usd, c),
                       term::styled(c, kDim, duration_text(s.duration_secs)), s.files_touched,
                       term::styled(c, kDim, fmt::format("{}k tok", (s.input_tokens + s.output_tokens) / 1000)));
  }
  if (r.sessions.size() > 10)
    out << fmt::format("    {} +{} more sessions\n", term::styled(c, kDim, "…"), r.sessions.size() - 10);
  heading(out, c, "🔎", "What this covers");
  for (const std::string& note : measurement_notes(r))
    out << fmt::format("    {} {}\n", term::styled(c, kDim, "↳"), term::styled(c, kDim, note));
  out << term::styled(c, kDim, rule) << "\n\n";
}

// ---- budgets -------------------------------------------------------------------

std::vector<BudgetAlert> check_budget_with(const repo::Context& ctx, const session::SessionDerudur& store,
                                           const config::BudgetConfig& b, const UsageReport* report) {
  std::vector<BudgetAlert> out;
  // Reaching the cap exactly already counts as exceeded, and an alert is never both kinds at once.
  // warn_at_pct is used as a fraction: at 0.8 a cap of 10 warns from 8 up to just below 10. Below
  // that no alert is made.
  auto judge = [&](std::string scope, double spent, double cap) {
    const bool exceeded = spent >= cap;
    const bool warning = spent >= b.warn_at_pct * cap && !exceeded;
    if (exceeded || warning) out.push_back({std::move(scope), spent, cap, exceeded, warning});
  };
  // A cap of zero or less switches its check off, here and for the two caps below.
  if (b.daily_cap_usd > 0) {
    double spent = 0;
    // The caller's report can stand in only if it covers all projects and carries a one-day label.
    // The match is on the period text alone, so a report with this label must have been built over
    // 86400 seconds.
    if (report && !report->project_scoped && (report->period == "today" || report->period == "day")) {
      spent = report->total_cost_usd;
    } else {
      spent = build_report_scoped(ctx, store, 86400, "today", false).total_cost_usd;
    }
    judge("daily", spent, b.daily_cap_usd);
  }
  // The window is the last 7 days counted back from now, not a calendar week. It is built anew
  // whatever report was passed in.
  if (b.weekly_cap_usd > 0) judge("weekly", build_report_scoped(ctx, store, 604800, "week", false).total_cost_usd, b.weekly_cap_usd);
  // If no session cost can be worked out, the session cap is passed over without an alert.
  if (b.session_cap_usd > 0)
    if (auto cost = cost_reporter::calculate_session_cost(store, std::nullopt))
      judge("session", cost->total_cost, b.session_cap_usd);
  return out;
}

void print_budget_alerts(std::ostream& err, const std::vector<BudgetAlert>& alerts, bool c) {
  for (const BudgetAlert& a : alerts) {
    // Upper-cased in a copy, so the alert keeps its lower-case scope for alerts_to_json. The cast
    // to unsigned char is required, as toupper is undefined for negative values.
    std::string scope = a.scope;
    for (char& ch : scope) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (a.is_exceeded) {
      err << fmt::format("  {} {} budget EXCEEDED: {} / {} cap\n", term::styled(c, kBold, "🚨"), term::styled(c, "1;31", scope),
                         cost_color(a.spent, c), term::styled(c, kRed, fmt::format("${:.2f}", a.cap)));
    } else if (a.is_warning) {
      // The division relies on a cap above zero, which holds for alerts made by check_budget_with.
      // Spending 8.5 of 10 prints as 85%.
      err << fmt::format("  {} {} budget warning: {} / {} cap ({:.0f}%)\n", term::styled(c, kBold, "⚠️"),
                         term::styled(c, "1;33", scope), cost_color(a.spent, c),
                         term::styled(c, kYellow, fmt::format("${:.2f}", a.cap)), a.spent / a.cap * 100);
    }
  }
}

Json alerts_to_json(const std::vector<BudgetAlert>& alerts) {
  Json out = Json::array();
  // The spent amount is rounded to four decimals, while the cap is passed on just as configured.
  for (const BudgetAlert& a : alerts)
    out.push_back({{"scope", a.scope},
                   {"spent", round4(a.spent)},
                   {"cap", a.cap},
                   {"is_exceeded", a.is_exceeded},
                   {"is_warning", a.is_warning}});
  return out;
}

// ---- export -------------------------------------------------------------------------

std::string csv_field(std::string_view v) {
  // A field needs quotes only if it holds a comma, a quote or a line break. Quotes inside are
  // doubled, so say "hi" becomes "say ""hi""".
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  std::string out = "\"";
  for (char ch : v) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

Result<void> export_usage_csv(const stdfs::path& path, const std::vector<SessionCost>& sessions) {
  // The twelve names must stay in step with the twelve values formatted below, in the same order.
  // With no sessions the file still gets this header row.
  std::string text =
      "session_id,agent,model,project,started_at,duration_secs,input_tokens,output_tokens,api_calls,cost_usd,"
      "files_touched,phase\n";
  // Only the text fields pass through csv_field, since plain numbers cannot contain a separator or
  // a quote.
  for (const SessionCost& s : sessions)
    text += fmt::format("{},{},{},{},{},{},{},{},{},{:.4f},{},{}\n", csv_field(s.session_id), csv_field(s.agent_id),
                        csv_field(s.model), csv_field(s.project), s.started_at, s.duration_secs, s.input_tokens,
                        s.output_tokens, s.api_calls, s.cost_usd, s.files_touched, csv_field(s.phase));
  // The whole text is built in memory and written in one call, whose result is handed to the
  // caller as it is.
  return fs::write_bytes(path, text);
}

}  // namespace zelk::usage
