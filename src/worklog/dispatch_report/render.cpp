/*
 * Turns a finished Dispatch into JSON, coloured terminal text or Markdown. The three forms share
 * the same helpers for counts, dates and verdicts, so their figures agree. The two text forms also
 * cut long texts with shorten and list symbols with symbol_line, whereas JSON carries texts in
 * full and replaces bytes that are not UTF-8. Nothing here changes the report or reads a clock:
 * dates come from the stored seconds and are in UTC.
 */
#include "worklog/dispatch_report/render.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/paint.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::dispatch_report::render {

namespace {

// A civil date of the proleptic Gregorian calendar from days since 1970-01-01.
struct Date {
  std::int64_t year;
  unsigned month, day;
};
// Counts in 400-year eras of 146,097 days, with years that start on 1 March so that the leap day
// falls at the end. Day 0 becomes 719,468, which is era 4 and day 135,080 of it; that is year 369
// of the era, day 306, month 10 counted from March, hence 1 January 1970.
Date civil(std::int64_t days) {
  days += 719468;
  // Integer division rounds toward zero; taking off 146,096 first makes it round down for days
  // before the first era.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days gathered so far, so that dividing by 365 cannot run into the next year
  // near the end of a cycle.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March on, the month lengths repeat in groups of five that add up to 153 days, so one
  // linear formula finds the month without a table.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began the year before, so they need
  // one more.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string date_text(std::uint64_t secs) {
  const Date d = civil(static_cast<std::int64_t>(secs / 86400));
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// For 1,000,200 seconds: 11 whole days leave 49,800 seconds, which gives "1970-01-12 13:50".
// Seconds are cut off, not rounded.
std::string date_time_text(std::uint64_t secs) {
  const std::uint64_t in_day = secs % 86400;
  return fmt::format("{} {:02}:{:02}", date_text(secs), in_day / 3600, in_day % 3600 / 60);
}

// Counts changes, not distinct symbols: a function changed in two commits counts twice.
std::uint64_t symbol_changes(const RepoReport& r) {
  std::uint64_t n = 0;
  for (const Change& c : r.changes) n += c.added.size() + c.changed.size() + c.removed.size();
  return n;
}

// Either an intent or a prompt is enough to explain a commit; only those with neither are counted.
std::uint64_t unexplained(const RepoReport& r) {
  return static_cast<std::uint64_t>(
      std::count_if(r.changes.begin(), r.changes.end(), [](const Change& c) { return !c.intent && !c.prompt; }));
}

// Reads the first run in the record. A goal without runs has no verdict, and each output form
// handles that in its own way.
std::optional<std::string_view> verdict(const goals::model::GoalRecord& g) {
  if (g.runs.empty()) return std::nullopt;
  return goals::model::verdict_display(g.runs.front().verdict);
}

// Texts from git and the logs may hold any bytes; JSON holds UTF-8 only.
Json text_value(std::string_view text) { return json::utf8_lossy(text); }

Json texts_value(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const std::string& t : texts) out.push_back(text_value(t));
  return out;
}

// An unstated basis is written as null, so the key is there whenever its intent or prompt is.
Json basis_value(const std::string& basis) { return basis.empty() ? Json(nullptr) : text_value(basis); }


// "Carol (5), Alice (3), Bob (3)": by count descending, then name.
std::string people_list(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<std::pair<std::string, std::uint64_t>> pairs(counts.begin(), counts.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::string out;
  for (const auto& [name, count] : pairs) out += fmt::format("{}{} ({})", out.empty() ? "" : ", ", name, count);
  return out;
}

std::string counts_line(const RepoReport& r) {
  return fmt::format("{} commit(s) · {} file(s) · {} symbol change(s)", r.changes.size(), r.files_touched(),
                     symbol_changes(r));
}

}  // namespace

// The limit counts characters, not bytes, after white space has been collapsed, and the closing
// "…" comes on top of it. "alpha  beta gamma" with limit 8 would end at "alpha be", so it is cut
// back to "alpha…"; with limit 10 a space follows "beta" and the result is "alpha beta…".
std::string shorten(std::string_view text, std::size_t limit) {
  // Words apart by single spaces; `starts` holds each character's offset.
  std::string joined;
  std::vector<std::size_t> starts;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Char c = text::utf8_at(text, i);
    if (c.valid && text::is_unicode_space(c.value)) {
      // White space is only noted here and written once another word follows, so leading and
      // trailing blanks never reach the result.
      gap = !joined.empty();
    } else {
      if (gap) {
        starts.push_back(joined.size());
        joined += ' ';
        gap = false;
      }
      starts.push_back(joined.size());
      joined.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  // Past this check there are more than `limit` characters, which makes starts[limit] a valid
  // index below.
  if (starts.size() <= limit) return joined;
  std::string_view taken(joined.data(), starts[limit]);
  // The taken part ends inside a word unless a space follows it: cut back to
  // the last word that ends within the limit.
  if (joined[starts[limit]] != ' ') {
    const std::size_t space = taken.rfind(' ');
    // With no space to cut back to, a single long word is split at the limit.
    if (space != std::string_view::npos) taken = taken.substr(0, space);
  }
  return std::string(taken) + "…";
}

std::string window_line(const Dispatch& d) {
  return fmt::format("{} → {} ({})", date_text(d.since), date_text(d.until), d.window);
}

// One space parts the names of a group and two part the groups, as in "+a +b  ~c". A commit
// without symbol changes gives nullopt, so callers leave the line out instead of printing it
// blank.
std::optional<std::string> symbol_line(const Change& c) {
  std::vector<std::string> groups;
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"+", &c.added}, {"~", &c.changed}, {"−", &c.removed}};
  for (const auto& [sign, names] : lists) {
    if (names->empty()) continue;
    std::string group;
    for (std::size_t i = 0; i < names->size() && i < 6; ++i) group += fmt::format("{}{}{}", i ? " " : "", sign, (*names)[i]);
    // Eight names show as the first six and " +2 more". The lists are cut from the end, so their
    // order decides what stays visible.
    if (names->size() > 6) group += fmt::format(" +{} more", names->size() - 6);
    groups.push_back(std::move(group));
  }
  if (groups.empty()) return std::nullopt;
  return text::join(groups, "  ");
}

// The keys "intent", "prompt" and "goals" are left out when there is nothing to tell, so a reader
// must test for them; an unknown verdict inside a goal is null instead.
Json change_json(const Change& c) {
  Json out = Json::object();
  out["sha"] = text_value(c.sha);
  out["short"] = text_value(c.short_sha);
  out["author"] = text_value(c.author);
  out["email"] = text_value(c.email);
  out["at"] = c.at;
  out["subject"] = text_value(c.subject);
  out["files"] = texts_value(c.files);
  Json symbols = Json::object();
  symbols["added"] = texts_value(c.added);
  symbols["changed"] = texts_value(c.changed);
  symbols["removed"] = texts_value(c.removed);
  symbols["files_not_parsed"] = c.files_not_parsed;
  out["symbols"] = std::move(symbols);
  if (c.intent) {
    Json intent = Json::object();
    intent["text"] = text_value(c.intent->intent);
    intent["agent_id"] = text_value(c.intent->agent_id);
    intent["at"] = c.intent->timestamp;
    intent["basis"] = basis_value(c.intent_basis);
    out["intent"] = std::move(intent);
  }
  if (c.prompt) {
    Json prompt = Json::object();
    prompt["text"] = text_value(c.prompt->text);
    prompt["at"] = c.prompt->at;
    prompt["basis"] = basis_value(c.prompt_basis);
    out["prompt"] = std::move(prompt);
  }
  if (!c.goals.empty()) {
    Json goals = Json::array();
    for (const auto& g : c.goals) {
      Json one = Json::object();
      one["id"] = text_value(g.id);
      one["text"] = text_value(g.text);
      const auto v = verdict(g);
      one["verdict"] = v ? Json(std::string(*v)) : Json(nullptr);
      goals.push_back(std::move(one));
    }
    out["goals"] = std::move(goals);
  }
  return out;
}

Json to_json(const Dispatch& d) {
  Json out = Json::object();
  out["since"] = d.since;
  out["until"] = d.until;
  out["window"] = text_value(d.window);
  // Adds up the detailed commits only; those beyond the detail limit appear per repository as
  // "commits_not_detailed".
  std::uint64_t commits = 0;
  for (const RepoReport& r : d.repos) commits += r.changes.size();
  out["commits"] = commits;
  Json repos = Json::array();
  for (const RepoReport& r : d.repos) {
    Json o = Json::object();
    o["name"] = text_value(r.name);
    o["root"] = text_value(r.root.string());
    o["branch"] = text_value(r.branch);
    o["commits"] = r.changes.size();
    o["commits_not_detailed"] = r.commits_not_detailed;
    o["files_touched"] = r.files_touched();
    o["symbols_touched"] = symbol_changes(r);
    o["unexplained"] = unexplained(r);
    Json people = Json::object();
    for (const auto& [k, v] : r.people) people[json::utf8_lossy(k)] = v;
    o["people"] = std::move(people);
    Json agents = Json::object();
    for (const auto& [k, v] : r.agents) agents[json::utf8_lossy(k)] = v;
    o["agents"] = std::move(agents);
    Json changes = Json::array();
    for (const Change& c : r.changes) changes.push_back(change_json(c));
    o["changes"] = std::move(changes);
    // The other keys are written for a failed repository too, so the presence of "problem" is what
    // tells a failure from a quiet window.
    if (r.problem) o["problem"] = text_value(*r.problem);
    repos.push_back(std::move(o));
  }
  out["repos"] = std::move(repos);
  return out;
}

std::string terminal(const Dispatch& d, bool colour) {
  const term::Paint st{colour};
  std::string out = fmt::format("{}  {}\n", st.wrap("1", "Dispatch"), st.wrap("2", window_line(d)));
  for (const RepoReport& r : d.repos) {
    out += fmt::format("\n{} {}\n", st.wrap("1", r.name), st.wrap("2", fmt::format("· {}", r.branch)));
    if (r.problem) {
      out += fmt::format("  {} {}\n", st.wrap("31", "✗"), *r.problem);
      // A problem or an empty window ends this repository's section only; the remaining
      // repositories and the closing hint still follow.
      continue;
    }
    if (r.changes.empty()) {
      out += fmt::format("  {}\n", st.wrap("2", "nothing landed on this branch in the window"));
      continue;
    }
    out += fmt::format("  {}\n", st.wrap("2", counts_line(r)));
    // Goals stand once at the top of the repository here, and a goal without runs simply has no
    // verdict line.
    for (const auto* g : r.goals()) {
      out += fmt::format("  {} {}\n", st.wrap("32", "✓"), shorten(g->text, 100));
      if (const auto v = verdict(*g)) out += fmt::format("      {}\n", st.wrap("2", *v));
    }
    out += "\n";
    for (const Change& c : r.changes) {
      out += fmt::format("  {} {}  {}\n", st.wrap("33", c.short_sha), shorten(c.subject, 90), st.wrap("2", date_time_text(c.at)));
      if (const auto line = symbol_line(c)) out += fmt::format("      {}\n", *line);
      if (c.intent) out += fmt::format("      {} {}\n", st.wrap("2", "why:"), shorten(c.intent->intent, 140));
      if (c.prompt) out += fmt::format("      {} {}\n", st.wrap("2", "ask:"), shorten(c.prompt->text, 140));
    }
    if (r.commits_not_detailed > 0) {
      out += fmt::format("  {}\n", st.wrap("2", fmt::format("{} older commit(s) not detailed", r.commits_not_detailed)));
    }
    if (const std::uint64_t n = unexplained(r); n > 0) {
      out += fmt::format("  {}\n", st.wrap("33", fmt::format("{} commit(s) with no stated reason", n)));
    }
  }
  out += fmt::format("\n  {}\n", st.wrap("2", "--markdown, or --out FILE, for the shareable form"));
  return out;
}

std::string markdown(const Dispatch& d) {
  std::string out = "# Dispatch\n\n";
  out += fmt::format("**{}**\n\n", window_line(d));
  if (d.repos.empty()) return out;
  // The comparison table needs at least two repositories; for one, its figures would only repeat
  // the section below.
  if (d.repos.size() >= 2) {
    out += "| Repo | Branch | Commits | Files | Symbols | Unexplained |\n";
    out += "|---|---|--:|--:|--:|--:|\n";
    for (const RepoReport& r : d.repos) {
      out += fmt::format("| {} | `{}` | {} | {} | {} | {} |\n", r.name, r.branch, r.changes.size(), r.files_touched(),
                         symbol_changes(r), unexplained(r));
    }
    out += "\n";
  }
  for (const RepoReport& r : d.repos) {
    out += fmt::format("## {} · `{}`\n\n", r.name, r.branch);
    if (r.problem) {
      out += fmt::format("> Could not read this repository: {}\n\n", *r.problem);
      continue;
    }
    if (r.changes.empty()) {
      out += "> Nothing landed on this branch in the window.\n\n";
      continue;
    }
    out += counts_line(r);
    if (r.commits_not_detailed > 0) out += fmt::format(" · {} older commit(s) not detailed", r.commits_not_detailed);
    out += "\n\n";
    if (!r.people.empty()) out += fmt::format("**Who:** {}\n\n", people_list(r.people));
    if (!r.agents.empty()) out += fmt::format("**Agents:** {}\n\n", people_list(r.agents));
    if (const auto goals = r.goals(); !goals.empty()) {
      out += "### Goals proven in this window\n\n";
      for (const auto* g : goals) {
        // The bullet always has a verdict in bold, so a goal without runs is shown as "Unknown".
        out += fmt::format("- **{}** — {}\n", verdict(*g).value_or("Unknown"), shorten(g->text, 220));
      }
      out += "\n";
    }
    out += "### What landed\n\n";
    // Holds the date of the last heading written. A new heading appears when a commit's date
    // differs from that of the commit before it, so the grouping depends on the order of
    // `changes`.
    std::string day;
    for (const Change& c : r.changes) {
      const std::string date = date_text(c.at);
      if (date != day) {
        out += fmt::format("**{}**\n\n", date);
        day = date;
      }
      out += fmt::format("- `{}` {} — *{}*\n", c.short_sha, shorten(c.subject, 120), c.author);
      if (const auto line = symbol_line(c)) out += fmt::format("  - Changed: {}\n", *line);
      if (c.intent) out += fmt::format("  - Agent said: {}\n", shorten(c.intent->intent, 220));
      if (c.prompt) out += fmt::format("  - Asked for: {}\n", shorten(c.prompt->text, 220));
      // Goals are repeated under every commit that proves them, unlike the list above, which names
      // each id once.
      for (const auto& g : c.goals) out += fmt::format("  - Proves: {}\n", shorten(g.text, 220));
    }
    out += "\n";
    // Both figures cover the detailed commits only, so the older ones counted above are not part
    // of the total.
    if (const std::uint64_t n = unexplained(r); n > 0) {
      out += fmt::format(
          "> {} of {} commit(s) carry no stated reason — nobody logged an intent and no agent session covers them.\n\n",
          n, r.changes.size());
    }
  }
  return out;
}

}  // namespace zelk::dispatch_report::render
