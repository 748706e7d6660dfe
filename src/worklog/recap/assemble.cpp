/*
 * Turns the repositories' change reports into one recap. A single pass over the changes groups
 * them by person key and notes, per file, the newest change by somebody else; the cadence figures
 * are then worked out per person, and the overlaps are cut down to the user's own files. Files are
 * keyed by repository and path throughout, so equal paths in two repositories stay apart. The
 * user's file set must be complete before the overlaps are filtered.
 */
#include <algorithm>

#include "worklog/recap/recap.hpp"
#include "zelk/text.hpp"

namespace zelk::recap {

namespace {

std::string file_key(std::string_view repo, std::string_view path) {
  return std::string(repo) + "/" + std::string(path);
}

}  // namespace

// Commits with the same e-mail fall together whatever name they carry; the name decides only when
// the e-mail is blank.
std::string person_key(std::string_view name, std::string_view email) {
  const std::string_view e = text::trim(email);
  if (!e.empty()) return text::to_lower_ascii(e);
  return text::to_lower_ascii(text::trim(name));
}

Recap assemble(const AssembleInput& in) {
  const std::optional<std::string> my_key =
      in.me ? std::optional<std::string>(person_key(in.me->name, in.me->email)) : std::nullopt;

  // The user's files: uncommitted paths of the reported repositories now, and files of the user's
  // own commits in the pass below.
  std::set<std::string> mine;
  std::set<std::string> open_files;
  for (const auto& report : in.reports) {
    const auto it = in.open.find(report.name);
    if (it == in.open.end()) continue;
    for (const auto& p : it->second) mine.insert(file_key(report.name, p));
  }
  for (const auto& [repo, paths] : in.open) {
    for (const auto& p : paths) open_files.insert(file_key(repo, p));
  }

  std::map<std::string, PersonRecap> people;
  std::map<std::string, std::set<std::string>> files_of;
  std::map<std::string, std::vector<cadence::Touch>> touches_of;
  std::map<std::string, Overlap> overlaps;

  for (const auto& report : in.reports) {
    for (const auto& c : report.changes) {
      // With an agent asked for, changes without an intent drop out entirely. The filter accepts
      // the label or the raw agent id, ignoring ASCII case, and it also narrows the commits that
      // feed the user's files.
      if (in.agent) {
        if (!c.intent) continue;
        const std::string label = dispatch_report::agent_label(c.intent->agent_id, c.intent->intent);
        if (!text::equals_ascii_ci(label, *in.agent) && !text::equals_ascii_ci(c.intent->agent_id, *in.agent)) continue;
      }
      const std::string key = person_key(c.author, c.email);
      const bool yours = my_key && key == *my_key;
      auto [it, created] = people.try_emplace(key);
      PersonRecap& p = it->second;
      // The shown name and e-mail are those of the first change met for this key; later spellings
      // do not replace them.
      if (created) {
        p.key = key;
        p.name = c.author;
        p.email = c.email;
      }
      ++p.commits;
      p.symbols += c.added.size() + c.changed.size() + c.removed.size();
      p.last_at = std::max(p.last_at, c.at);
      if (c.intent) {
        ++p.agents[dispatch_report::agent_label(c.intent->agent_id, c.intent->intent)];
      } else {
        ++p.unexplained;
      }
      cadence::Touch t;
      // The ask time counts only when it is set and not after the commit; otherwise the touch goes
      // uncounted in the time to land.
      if (c.prompt && c.prompt->at >= 1 && c.prompt->at <= c.at) t.ask = c.prompt->at;
      for (const auto& path : c.files) {
        const std::string fk = file_key(report.name, path);
        files_of[key].insert(fk);
        t.files.push_back(fk);
      }
      t.at = c.at;
      touches_of[key].push_back(std::move(t));
      if (yours) {
        for (const auto& path : c.files) mine.insert(file_key(report.name, path));
        continue;
      }
      for (const auto& path : c.files) {
        const std::string fk = file_key(report.name, path);
        const auto found = overlaps.find(fk);
        // Keeps the newest foreign change per file; at equal times the first met stays.
        if (found == overlaps.end() || found->second.at < c.at) {
          overlaps[fk] = Overlap{report.name, path, c.author, c.subject, c.at, false};
        }
      }
    }
  }

  for (auto& [key, p] : people) {
    const auto& touches = touches_of[key];
    const auto r = cadence::rework(touches);
    p.touches = r.touches;
    p.files_touched = r.files_touched;
    p.files_returned_to = r.files_returned_to;
    p.return_touches = r.return_touches;
    p.time_to_land = cadence::land(touches);
    p.files = files_of[key].size();
  }

  Recap recap;
  for (const auto& [fk, o] : overlaps) {
    // Filtered only now, because a later change in the pass could still have made the file the
    // user's.
    if (!mine.count(fk)) continue;
    Overlap kept = o;
    kept.in_flight = open_files.count(fk) > 0;
    recap.moved_under_you.push_back(std::move(kept));
  }
  // Files with uncommitted edits come first, then the newest changes; ties keep the key order of
  // the map.
  std::stable_sort(recap.moved_under_you.begin(), recap.moved_under_you.end(), [](const Overlap& a, const Overlap& b) {
    if (a.in_flight != b.in_flight) return a.in_flight;
    return a.at > b.at;
  });
  if (recap.moved_under_you.size() > 12) {
    // Must be taken before the resize: 15 overlaps leave 12 shown and 3 omitted.
    recap.moved_under_you_omitted = recap.moved_under_you.size() - 12;
    recap.moved_under_you.resize(12);
  }

  if (my_key) {
    // Copied after the cadence loop, so its figures are filled in; the user also stays in the team
    // list.
    if (const auto it = people.find(*my_key); it != people.end()) recap.you = it->second;
  }
  for (auto& [key, p] : people) recap.team.push_back(p);
  std::stable_sort(recap.team.begin(), recap.team.end(), [](const PersonRecap& a, const PersonRecap& b) {
    if (a.commits != b.commits) return a.commits > b.commits;
    return a.name < b.name;
  });
  for (const auto& report : in.reports) {
    recap.repos.push_back({report.name, report.branch, report.changes.size(), report.problem});
  }
  recap.window = in.window;
  recap.since = in.since;
  recap.until = in.until;
  recap.view = in.view;
  recap.agent = in.agent;
  recap.me = in.me;
  recap.reviews = in.reviews;
  return recap;
}

}  // namespace zelk::recap
