/*
 * Turns a finished Recap into terminal text, Markdown or JSON, computing little itself beyond
 * percentages, sums and ages. The two text forms walk the recap in the same order and share the
 * small formatters for dates, durations, come-backs and agents, so a change there shows in both.
 * The terminal form lines up its columns by measuring plain text first and adding colour
 * afterwards. The view decides which sections the text forms hold, while the JSON carries you and
 * team whatever the view is. A missing median is a phrase in text and null in JSON.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "worklog/recap/recap.hpp"
#include "zelk/text.hpp"

namespace zelk::recap::render {

namespace {

// Styling after alignment: bold, dim and yellow when on, the text itself when off.
class Ink {
 public:
  explicit Ink(bool on) : on_(on) {}
  std::string b(std::string_view t) const { return wrap("\x1b[1m", t); }
  std::string d(std::string_view t) const { return wrap("\x1b[2m", t); }
  std::string y(std::string_view t) const { return wrap("\x1b[33m", t); }
  bool on() const { return on_; }

 private:
  // With styling off the text comes back without any codes, so callers build the same string in
  // both modes. Pad before calling this: the escape bytes would otherwise be counted as visible
  // width.
  std::string wrap(std::string_view code, std::string_view t) const {
    if (!on_) return std::string(t);
    return std::string(code) + std::string(t) + "\x1b[0m";
  }
  bool on_;
};

// Counts characters by stepping from one UTF-8 start to the next, so "→" is 1 here although it
// takes 3 bytes. The padding and cutting helpers measure with it.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++n;
  return n;
}

std::string pad_right(std::string_view s, std::size_t w) {
  const std::size_t n = chars(s);
  // The sizes are unsigned, so n < w has to be tested before subtracting; text that is already too
  // wide comes back whole, not cut.
  return std::string(s) + std::string(n < w ? w - n : 0, ' ');
}

std::string pad_left(std::string_view s, std::size_t w) {
  const std::size_t n = chars(s);
  return std::string(n < w ? w - n : 0, ' ') + std::string(s);
}

std::string_view window_label(Window w) {
  switch (w) {
    case Window::day: return "the last day";
    case Window::week: return "the last week";
    case Window::month: return "the last month";
    case Window::ninety: return "the last 90 days";
  }
  // Reached only by a value that is none of the enumerators; it then reads as the week.
  return "the last week";
}

// Needs touches above zero, which came_back and came_back_line check before calling. Rounds to the
// nearest whole number: 2 returns in 3 touches is 66.67, shown as 67%.
std::string percent(const PersonRecap& p) {
  const double pct = static_cast<double>(p.return_touches) / static_cast<double>(p.touches) * 100.0;
  return fmt::format("{}%", static_cast<long long>(std::round(pct)));
}

// A median of 0 is a real measurement and reads "under a minute"; only a missing median gives the
// phrase.
std::string ask_cell(const PersonRecap& p) {
  return p.time_to_land.median_seconds ? span(*p.time_to_land.median_seconds) : "no ask found";
}

bool has_email(const Person& me) { return !text::trim(me.email).empty(); }

// The e-mail check comes before the comparison so that a blank identity does not match a person
// whose e-mail is blank too. Letter case is ignored for ASCII only.
bool is_you(const Recap& r, const PersonRecap& p) {
  return r.me && has_email(*r.me) && text::equals_ascii_ci(r.me->email, p.email);
}

// Returns a phrase without a closing full stop, because body prints it as it is and markdown adds
// the stop itself.
std::string reviews_text(const Reviews& rv) {
  if (rv.runs > 0) {
    return fmt::format(
        "{} review(s) ran, raising {} finding(s) ({} above advisory), but a finding names a file and never a person, "
        "so it cannot be attributed here",
        rv.runs, rv.findings, rv.above_advisory);
  }
  return "no review ran in this window, and Zelk keeps no per-person review verdict on disk in any case";
}

// Used by body; markdown spells out the same sentence with its own emphasis, so a change of
// wording has to be made in both places.
constexpr std::string_view kComeBacks =
    "come-backs are measured on files, not symbols — the symbol delta carries bare names, so two `new`s in two "
    "modules would read as one";

// Works in two passes over the team: the first finds the column widths, the second prints the rows
// with them. The header is padded with the same widths, so a new column needs its padding in both.
std::string team_section(const Recap& r, const Ink& ink) {
  std::string s = "\n";
  std::uint64_t commits = 0;
  for (const auto& p : r.team) commits += p.commits;
  s += ink.b("Team") + "  " +
       ink.d(fmt::format("{} {} · {} commits", r.team.size(), r.team.size() == 1 ? "person" : "people", commits)) +
       "\n";
  if (r.team.empty()) return s + "  " + ink.d("nothing landed in this window") + "\n";
  std::size_t nw = 6;
  // The starting widths are those of the headings: "came back" has 9 characters and "ask→land" has
  // 8, so a column is never narrower than its title.
  std::size_t cw = 9;
  std::size_t aw = 8;
  std::size_t longest = 0;
  for (const auto& p : r.team) {
    longest = std::max(longest, chars(p.name));
    cw = std::max(cw, chars(came_back(p)));
    aw = std::max(aw, chars(ask_cell(p)));
  }
  // The name column follows the longest name but stays between 6, the width of "person", and 24. A
  // name of 27 characters therefore gets a column of 24 and is shortened below.
  nw = std::clamp<std::size_t>(longest, 6, 24);
  s += "  " +
       ink.d(pad_right("person", nw) + "  " + pad_left("commits", 7) + "  " + pad_left("files", 5) + "  " +
             pad_left("came back", cw) + "  " + pad_left("ask→land", aw) + "  agents") +
       "\n";
  for (const auto& p : r.team) {
    const std::string cell = short_text(p.name, nw);
    // The width is taken from the bare cell, before bold is added, and the padding is appended
    // outside the styling. Calling pad_right on the bold cell would count the escape codes and
    // shift your own row.
    const std::size_t n = chars(cell);
    s += "  " + (is_you(r, p) ? ink.b(cell) : cell) + std::string(n < nw ? nw - n : 0, ' ') + "  " +
         pad_left(std::to_string(p.commits), 7) + "  " + pad_left(std::to_string(p.files), 5) + "  " +
         pad_left(came_back(p), cw) + "  " + pad_left(ask_cell(p), aw) + "  " + agents_of(p) + "\n";
  }
  return s;
}

}  // namespace

// Works on years that start in March, which puts the leap day last, and in eras of 400 years with
// 146097 days. For 518400 seconds, 6 days, z is 719474, era 4, doe 135086, yoe 369, doy 312 and mp
// 10, giving day 7 of month 1 and, after the year step, 1970-01-07.
std::string date(std::uint64_t seconds) {
  // Days to civil date (proleptic Gregorian).
  long long z = static_cast<long long>(seconds / 86400) + 719468;
  // Plain division is enough because seconds is unsigned, so z cannot be negative and needs no
  // rounding down.
  const long long era = z / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0; each run of five months has 153 days, which the integer
  // formula spreads over them without a table.
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 in the example above.
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Shows at most two units and cuts the rest off without rounding. The smaller unit is dropped when
// it would be zero: 3659 gives "1h", 3660 gives "1h 1m", and 200000 gives "2d 7h" from 172800 plus
// 27200.
std::string span(std::uint64_t s) {
  if (s < 60) return "under a minute";
  if (s < 3600) return fmt::format("{}m", s / 60);
  if (s < 86400) {
    if (s % 3600 < 60) return fmt::format("{}h", s / 3600);
    return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  }
  if (s % 86400 < 3600) return fmt::format("{}d", s / 86400);
  return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
}

// Collapses white space first, then cuts at a word boundary where there is one. The limit w covers
// the text without the ellipsis, so a shortened result can have w + 1 characters: "abcdefghij" at
// 4 becomes "abcd…".
std::string short_text(std::string_view t, std::size_t w) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::string cur;
  while (i < t.size()) {
    const auto c = text::utf8_at(t, i);
    // Bytes that are not valid UTF-8 take the other branch and are copied as they stand, so they
    // are neither lost nor treated as a gap.
    if (c.valid && text::is_unicode_space(c.value)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // collected.
      cur.clear();
    } else {
      cur.append(t.substr(i, c.length));
    }
    i += c.length;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  const std::string collapsed = text::join(words, " ");
  if (chars(collapsed) <= w) return collapsed;
  std::size_t cut = 0;
  // Moves w whole characters on, so the cut cannot split one. The early return above guarantees
  // that more than w characters exist, which also keeps collapsed[cut] inside the text.
  for (std::size_t k = 0; k < w; ++k) cut = text::utf8_next(collapsed, cut);
  std::string kept = collapsed.substr(0, cut);
  // A space right after the cut means the last word is complete. "alpha beta gamma" at 5 keeps
  // "alpha"; at 8 it holds "alpha be" and falls back to the last space. A single long word has no
  // space and stays cut in the middle.
  if (collapsed[cut] != ' ') {
    if (const auto sp = kept.rfind(' '); sp != std::string::npos) kept.resize(sp);
  }
  return kept + "…";
}

// The zero test has to come first, since percent divides by touches.
std::string came_back_line(const PersonRecap& p) {
  if (p.touches == 0) return "nothing was touched in this window";
  if (p.files_returned_to == 0) return fmt::format("nothing — each of {} files was touched once", p.files_touched);
  // The two shares have different bases. Files a, b and then a again make 1 of 2 files, but 1
  // return in 3 touches, so 33%.
  return fmt::format("{} of {} files, {} of your file-changes", p.files_returned_to, p.files_touched, percent(p));
}

std::string came_back(const PersonRecap& p) {
  if (p.touches == 0) return "—";
  return fmt::format("{} ({})", p.files_returned_to, percent(p));
}

std::string to_land(const PersonRecap& p, bool long_form) {
  if (!p.time_to_land.median_seconds) return "no ask found";
  const std::string s = span(*p.time_to_land.median_seconds);
  if (!long_form) return s;
  // Counted and uncounted commits add up to the total, so the reader sees how much of the work the
  // median rests on.
  return fmt::format("{} from the ask · measured on {} of {} commits", s, p.time_to_land.counted,
                     p.time_to_land.counted + p.time_to_land.uncounted);
}

std::string agents_of(const PersonRecap& p) {
  if (p.agents.empty()) return "—";
  std::vector<std::pair<std::string, std::uint64_t>> pairs(p.agents.begin(), p.agents.end());
  // The sort is by count alone and must be stable: equal counts keep the order of the map, which
  // is by name. Gemini 5, claude 2 and codex 2 come out in that order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [name, n] : pairs) parts.push_back(fmt::format("{} {}", name, n));
  return text::join(parts, " · ");
}

// Each section starts with its own newline, so leaving one out for a view leaves no double gap.
// With relative set, overlaps show their age against r.until, not against the clock, so the same
// recap gives the same text.
std::string body(const Recap& r, bool ink_on, bool relative) {
  const Ink ink(ink_on);
  std::string out;
  out += ink.b(fmt::format("Recap · {}", window_label(r.window))) + "  " +
         ink.d(fmt::format("{} → {}", date(r.since), date(r.until))) + "\n";
  std::vector<std::string> repos;
  for (const auto& line : r.repos) {
    repos.push_back(line.problem ? fmt::format("{} ({})", line.name, *line.problem)
                                 : fmt::format("{} · {}", line.name, line.branch));
  }
  // Without repositories the line stays, but empty; dimming an empty string would still write
  // escape codes.
  out += (repos.empty() ? std::string() : ink.d(text::join(repos, "   "))) + "\n";
  if (r.agent) out += ink.d(fmt::format("only work {} declared a reason for", *r.agent)) + "\n";

  if (r.view != View::team) {
    std::string s = "\n" + ink.b("You") + "\n";
    // Three cases are told apart: no identity at all, an identity with nothing landed, and a full
    // recap. r.me must be checked before its name and e-mail are read.
    if (!r.me) {
      const std::string_view t =
          "this checkout has no git identity, so there is no `you` to report — set `git config user.email`";
      s += "  " + ink.y(t) + "\n";
    } else {
      const std::string label =
          has_email(*r.me) ? fmt::format("{} <{}>", r.me->name, r.me->email) : r.me->name;
      s += "  " + ink.d(label) + "\n";
      if (!r.you) {
        s += "  " + ink.d("nothing of yours landed in this window") + "\n";
      } else {
        const PersonRecap& y = *r.you;
        const std::pair<std::string_view, std::string> rows[] = {
            {"landed", fmt::format("{} commits · {} files · {} symbol changes", y.commits, y.files, y.symbols)},
            {"came back to", came_back_line(y)},
            {"ask → land", to_land(y, true)},
            {"agents", agents_of(y)},
            {"unexplained", y.unexplained > 0 ? fmt::format("{} commits nobody stated a reason for", y.unexplained)
                                              : std::string("none — every commit has a stated reason")},
        };
        // The label is padded before it is dimmed, and by characters, so the arrow in "ask → land"
        // does not pull its value out of line.
        for (const auto& [label_text, value] : rows) s += "  " + ink.d(pad_right(label_text, 14)) + " " + value + "\n";
      }
    }
    out += s;
  }
  if (r.view != View::you) out += team_section(r, ink);
  if (r.view != View::team && !r.moved_under_you.empty()) {
    std::string s = "\n" + ink.b("What moved under you") + "\n";
    s += "  " + ink.d("files you are working in that somebody else changed in this window") + "\n";
    bool any_in_flight = false;
    for (const auto& o : r.moved_under_you) {
      // Remembers whether at least one row carries the mark, so that the legend below is printed
      // only when there is something to explain.
      any_in_flight = any_in_flight || o.in_flight;
      const std::string mark = o.in_flight ? ink.y("!") : " ";
      // The comparison guards an unsigned subtraction: a change stamped at or after r.until reads
      // "just now" instead of wrapping to a huge age. With until 518400 and at 432000 the
      // difference is 86400, "1d ago".
      const std::string when = relative ? (o.at >= r.until ? std::string("just now")
                                                           : fmt::format("{} ago", span(r.until - o.at)))
                                        : date(o.at);
      s += fmt::format("  {} {}  {}  {}\n", mark, short_text(o.file, 52), ink.d(fmt::format("{} · {}", o.who, when)),
                       short_text(o.subject, 46));
    }
    if (any_in_flight) s += "  " + ink.d("!  is uncommitted in your working tree right now") + "\n";
    if (r.moved_under_you_omitted > 0) s += "  " + ink.d(fmt::format("and {} more", r.moved_under_you_omitted)) + "\n";
    out += s;
  }
  std::string s = "\n" + ink.b("Not answered here") + "\n";
  s += "  " + ink.d("changes requested — " + reviews_text(r.reviews)) + "\n";
  s += "  " + ink.d(kComeBacks) + "\n";
  out += s;
  return out;
}

// Differs from body in more than markup: names and file paths are not shortened, overlaps carry
// dates instead of ages, and each readable repository shows its commit count.
std::string markdown(const Recap& r) {
  std::string out = fmt::format("# Recap · {}\n\n", window_label(r.window));
  out += fmt::format("**{} → {}**\n\n", date(r.since), date(r.until));
  for (const auto& line : r.repos) {
    out += line.problem ? fmt::format("- `{}` — could not be read: {}\n", line.name, *line.problem)
                        : fmt::format("- `{}` on `{}` — {} commit(s)\n", line.name, line.branch, line.commits);
  }
  out += "\n";
  if (r.agent) out += fmt::format("Only work `{}` declared a reason for.\n\n", *r.agent);
  if (r.view != View::team) {
    out += "## You\n\n";
    if (!r.me) {
      out += "This checkout has no git identity, so there is no *you* to report. Set `git config user.email`.\n\n";
    } else if (!r.you) {
      out += fmt::format("{} <{}> — nothing landed in this window.\n\n", r.me->name, r.me->email);
    } else {
      const PersonRecap& y = *r.you;
      out += fmt::format("{} <{}>\n\n", r.me->name, r.me->email);
      out += "| Landed | Came back to | Ask → land | Agents | Unexplained |\n|---|---|---|---|--:|\n";
      out += fmt::format("| {} commits, {} files, {} symbol changes | {} | {} | {} | {} |\n\n", y.commits, y.files,
                         y.symbols, came_back_line(y), to_land(y, true), agents_of(y), y.unexplained);
    }
  }
  if (r.view != View::you) {
    out += "## Team\n\n";
    if (r.team.empty()) {
      out += "Nothing landed in this window.\n\n";
    } else {
      out += "| Person | Commits | Files | Came back | Ask → land | Agents |\n|---|--:|--:|---|---|---|\n";
      for (const auto& p : r.team) {
        out += fmt::format("| {} | {} | {} | {} | {} | {} |\n", p.name, p.commits, p.files, came_back(p), ask_cell(p),
                           agents_of(p));
      }
      out += "\n";
    }
  }
  if (r.view != View::team && !r.moved_under_you.empty()) {
    out += "## What moved under you\n\nFiles you are working in that somebody else changed in this window.\n\n";
    out += "| File | Who | When | Change |\n|---|---|---|---|\n";
    for (const auto& o : r.moved_under_you) {
      out += fmt::format("| `{}`{} | {} | {} | {} |\n", o.file, o.in_flight ? " *(uncommitted here)*" : "", o.who,
                         date(o.at), short_text(o.subject, 60));
    }
    if (r.moved_under_you_omitted > 0) out += fmt::format("\nAnd {} more.\n", r.moved_under_you_omitted);
    out += "\n";
  }
  out += "## Not answered here\n\n";
  out += "- **Changes requested** — " + reviews_text(r.reviews) + ".\n";
  out += "- **Come-backs** are measured on files, not symbols — the symbol delta carries bare names, so two `new`s in "
         "two modules would read as one.\n";
  return out;
}

// Keys are written in the order of these assignments, and the fixed-recap test compares the dumped
// text, so moving a line changes the output.
Json person_json(const PersonRecap& p) {
  Json j = Json::object();
  j["key"] = p.key;
  j["name"] = p.name;
  j["email"] = p.email;
  j["commits"] = p.commits;
  j["files"] = p.files;
  j["symbols"] = p.symbols;
  Json cb = Json::object();
  cb["files_returned_to"] = p.files_returned_to;
  cb["files_touched"] = p.files_touched;
  cb["return_touches"] = p.return_touches;
  // The rate is a fraction, not rounded, and is null when there were no touches, which keeps 0 for
  // people who touched files and returned to none.
  cb["rate"] = p.touches > 0 ? Json(static_cast<double>(p.return_touches) / static_cast<double>(p.touches))
                             : Json(nullptr);
  j["came_back"] = cb;
  Json tl = Json::object();
  tl["median_seconds"] = p.time_to_land.median_seconds ? Json(*p.time_to_land.median_seconds) : Json(nullptr);
  tl["counted"] = p.time_to_land.counted;
  tl["uncounted"] = p.time_to_land.uncounted;
  j["time_to_land"] = tl;
  // Starts as an empty object so that a person without agents gets {} and not null.
  Json agents = Json::object();
  for (const auto& [name, n] : p.agents) agents[name] = n;
  j["agents"] = agents;
  j["unexplained"] = p.unexplained;
  j["last_at"] = p.last_at;
  return j;
}

Json overlap_json(const Overlap& o) {
  Json j = Json::object();
  j["repo"] = o.repo;
  j["file"] = o.file;
  j["who"] = o.who;
  j["at"] = o.at;
  j["subject"] = o.subject;
  j["in_flight"] = o.in_flight;
  return j;
}

Json to_json(const Recap& r) {
  // Both tables are indexed by the number of the enumerator, so their order has to follow the
  // enums; a new window or view needs its entry here.
  static constexpr std::string_view kWindows[] = {"day", "week", "month", "90"};
  static constexpr std::string_view kViews[] = {"you", "team", "both"};
  Json j = Json::object();
  j["window"] = std::string(kWindows[static_cast<int>(r.window)]);
  j["since"] = r.since;
  j["until"] = r.until;
  j["view"] = std::string(kViews[static_cast<int>(r.view)]);
  j["agent"] = r.agent ? Json(*r.agent) : Json(nullptr);
  j["me"] = r.me ? Json{{"name", r.me->name}, {"email", r.me->email}} : Json(nullptr);
  Json repos = Json::array();
  for (const auto& line : r.repos) {
    Json rj = Json::object();
    rj["name"] = line.name;
    rj["branch"] = line.branch;
    rj["commits"] = line.commits;
    rj["problem"] = line.problem ? Json(*line.problem) : Json(nullptr);
    repos.push_back(rj);
  }
  j["repos"] = repos;
  j["you"] = r.you ? person_json(*r.you) : Json(nullptr);
  Json team = Json::array();
  for (const auto& p : r.team) team.push_back(person_json(p));
  j["team"] = team;
  Json moved = Json::array();
  for (const auto& o : r.moved_under_you) moved.push_back(overlap_json(o));
  j["moved_under_you"] = moved;
  j["moved_under_you_omitted"] = r.moved_under_you_omitted;
  Json rv = Json::object();
  rv["runs"] = r.reviews.runs;
  rv["findings"] = r.reviews.findings;
  rv["above_advisory"] = r.reviews.above_advisory;
  // A constant, the JSON counterpart of what reviews_text says: findings name files, not people.
  rv["attributable_to_a_person"] = false;
  j["reviews"] = rv;
  return j;
}

}  // namespace zelk::recap::render
