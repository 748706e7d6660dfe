// The pure half of distilling: attribution, the cap on groups and the texts.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "worklog/distill/distill.hpp"
#include "intent/intent_query/stream.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::distill {

namespace {

constexpr std::string_view kVerbs[] = {"add", "update", "remove", "rename"};

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++n;
  return n;
}

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = path;
  return std::string(name);
}

// The file name without its last extension, or the whole path without a name.
std::string stem_of(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string(path);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

std::vector<std::string_view> dir_components(std::string_view path) {
  std::vector<std::string_view> out;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return out;
  std::string_view dir = path.substr(0, slash);
  std::size_t start = 0;
  while (start <= dir.size()) {
    const auto end = dir.find('/', start);
    const std::string_view c = dir.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!c.empty()) out.push_back(c);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> agent_of(const intent_log::IntentRow& row) {
  const std::string_view a = text::trim(row.agent_id);
  if (a.empty() || a == "unknown") return std::nullopt;
  return std::string(a);
}

std::size_t affinity(const Group& a, const Group& b) {
  std::size_t best = 0;
  for (const auto& fa : a.files) {
    for (const auto& fb : b.files) best = std::max(best, shared_components(fa.path, fb.path));
  }
  return best;
}

void sort_files(std::vector<FileChange>& files) {
  std::stable_sort(files.begin(), files.end(), [](const FileChange& x, const FileChange& y) { return x.path < y.path; });
}

}  // namespace

std::string type_prefix(const std::optional<std::string>& t) {
  if (!t) return "chore";
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"FeatureAdd", "feat"}, {"BugFix", "fix"}, {"Refactor", "refactor"}, {"Performance", "perf"},
      {"Docs", "docs"},       {"Deps", "build"}, {"Revert", "revert"}};
  const auto it = kTable.find(*t);
  return it == kTable.end() ? "chore" : it->second;
}

std::vector<SummaryItem> summary_items(const std::vector<FileChange>& files) {
  std::set<std::string> sets[4];
  for (const auto& f : files) {
    if (!f.symbols.empty()) {
      for (const auto& s : f.symbols) {
        if (s.action == "added") {
          sets[0].insert(s.name);
        } else if (s.action == "deleted") {
          sets[2].insert(s.name);
        } else if (s.action == "renamed") {
          const auto arrow = s.name.rfind(" -> ");
          sets[3].insert(arrow == std::string::npos ? s.name : s.name.substr(arrow + 4));
        } else {
          sets[1].insert(s.name);
        }
      }
    } else {
      const std::string name = file_name(f.path);
      if (f.change == "added") {
        sets[0].insert(name);
      } else if (f.change == "deleted") {
        sets[2].insert(name);
      } else {
        sets[1].insert(name);
      }
    }
  }
  std::vector<SummaryItem> out;
  for (int k = 0; k < 4; ++k) {
    for (const auto& n : sets[k]) out.push_back({k, n});
  }
  return out;
}

std::string compose_line(const std::optional<std::string>& prefix, const std::vector<SummaryItem>& items,
                         std::size_t max_chars) {
  if (items.empty()) return prefix ? fmt::format("{}: update files", *prefix) : "update files";
  const auto candidate = [&](std::size_t k) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < k; ++i) {
      if (i > 0 && items[i].kind == items[i - 1].kind) {
        parts.back() += ", " + items[i].name;
      } else {
        parts.push_back(std::string(kVerbs[items[i].kind]) + " " + items[i].name);
      }
    }
    std::string body = text::join(parts, "; ");
    std::string line = prefix ? *prefix + ": " + body : body;
    if (k < items.size()) line += fmt::format(" +{} more", items.size() - k);
    return line;
  };
  for (std::size_t k = items.size(); k >= 1; --k) {
    std::string line = candidate(k);
    if (chars(line) <= max_chars) return line;
  }
  return text::first_chars(candidate(1), max_chars);
}

std::string intent_subject_hint(const std::optional<std::size_t>& intent,
                                const std::vector<intent_log::IntentRow>& rows) {
  if (!intent || *intent >= rows.size()) return "remaining changes (no recorded intent)";
  const std::string_view t = text::trim(rows[*intent].intent);
  if (chars(t) > 48) return text::first_chars(t, 48) + "…";
  return std::string(t);
}

std::pair<std::string, std::string> group_subject_and_message(const Group& group,
                                                              const std::vector<intent_log::IntentRow>& rows) {
  if (!group.intent || *group.intent >= rows.size()) {
    const std::string subject = "chore: remaining changes (no recorded intent)";
    return {subject, subject + "\n"};
  }
  const auto& row = rows[*group.intent];
  const std::string subject = compose_line(type_prefix(row.intent_type), summary_items(group.files), 72);
  std::vector<std::string> trailers;
  trailers.push_back(fmt::format("Why: {}", text::trim(row.intent)));
  if (auto agent = agent_of(row)) trailers.push_back(fmt::format("Agent: {}", *agent));
  if (row.signed_block_id) trailers.push_back(fmt::format("Intent-Id: {}", *row.signed_block_id));
  if (row.key_id) trailers.push_back(fmt::format("Key-Id: {}", *row.key_id));
  return {subject, subject + "\n\n" + text::join(trailers, "\n") + "\n"};
}

std::string file_what(const FileChange& file) { return compose_line(std::nullopt, summary_items({file}), 100); }

std::size_t shared_components(std::string_view a, std::string_view b) {
  const auto ca = dir_components(a);
  const auto cb = dir_components(b);
  std::size_t n = 0;
  while (n < ca.size() && n < cb.size() && ca[n] == cb[n]) ++n;
  return n;
}

std::vector<pr_humanize::IntentRecord> intent_records(const std::vector<intent_log::IntentRow>& rows) {
  std::vector<pr_humanize::IntentRecord> out;
  for (const auto& row : rows) {
    pr_humanize::IntentRecord r;
    r.text = row.intent;
    if (row.timestamp != 0) r.when = row.timestamp;
    r.who = agent_of(row);
    r.from_notes = false;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> intent_needles(const std::vector<FileChange>& files) {
  std::vector<std::string> out;
  auto add = [&](std::string needle) {
    if (std::find(out.begin(), out.end(), needle) == out.end()) out.push_back(std::move(needle));
  };
  // As pr_humanize::best_scored looks for them: the lower-cased stem of the file's
  // name, and each symbol's lower-cased name, when longer than two bytes.
  for (const auto& f : files) {
    std::string hint = text::to_lower(stem_of(f.path));
    if (hint.size() > 2) add(std::move(hint));
    for (const auto& s : f.symbols)
      if (s.name.size() > 2) add(text::to_lower(s.name));
  }
  return out;
}

std::vector<intent_log::IntentRow> candidate_rows(const std::filesystem::path& log_file,
                                                  const std::vector<FileChange>& files) {
  const std::vector<std::string> needles = intent_needles(files);
  std::vector<intent_log::IntentRow> rows;
  if (needles.empty()) return rows;
  intent_log::RowKeys keys;
  keys.with_intent = true;
  auto may_hold_a_needle = [&](std::string_view text) {
    const intent_query::RawLine raw(text);
    return std::any_of(needles.begin(), needles.end(),
                       [&](const std::string& n) { return raw.may_contain_unicode_folded(n); });
  };
  intent_query::for_each_line_at(log_file, [&](std::string_view line, std::uint64_t) {
    if (!may_hold_a_needle(line)) return;
    // Rows without a stated intent explain nothing, nor do those whose intent
    // holds no needle (the line held one elsewhere). The intent alone is read
    // to tell, and searched as the line was before it is lower-cased; the
    // row is read whole only when it is kept.
    if (!intent_log::read_row_keys(line, keys) || text::trim(keys.intent).empty() || !may_hold_a_needle(keys.intent))
      return;
    const std::string lowered = text::to_lower(keys.intent);
    if (std::none_of(needles.begin(), needles.end(),
                     [&](const std::string& n) { return lowered.find(n) != std::string::npos; }))
      return;
    if (auto row = intent_log::parse_intent_line(line)) rows.push_back(std::move(*row));
  });
  return rows;
}

std::vector<Group> group_by_intents(std::vector<FileChange> files, const std::vector<pr_humanize::IntentRecord>& records) {
  std::map<std::size_t, std::vector<FileChange>> by_intent;
  std::vector<FileChange> remainder;
  for (auto& f : files) {
    const std::string hint = text::to_lower(stem_of(f.path));
    const pr_humanize::IntentRecord* best = pr_humanize::best_scored(hint, f.symbols, records, false);
    if (best) {
      by_intent[static_cast<std::size_t>(best - records.data())].push_back(std::move(f));
    } else {
      remainder.push_back(std::move(f));
    }
  }
  std::vector<Group> out;
  for (auto& [index, list] : by_intent) out.push_back({index, std::move(list)});
  if (!remainder.empty()) out.push_back({std::nullopt, std::move(remainder)});
  return out;
}

Capped cap_groups(std::vector<Group> groups, std::uint64_t max_groups, const std::vector<intent_log::IntentRow>& rows,
                  std::vector<std::string>& notes) {
  Capped result;
  result.limit = max_groups == 0 ? 1 : max_groups;
  std::uint64_t limit = result.limit;
  const bool has_remainder = std::any_of(groups.begin(), groups.end(), [](const Group& g) { return !g.intent; });
  if (has_remainder && max_groups < 2 && groups.size() >= 2) {
    limit = 2;
    notes.emplace_back("max-groups raised to 2: the no-recorded-intent group cannot absorb files that have an intent");
  }
  if (groups.size() <= limit) {
    result.groups = std::move(groups);
    return result;
  }
  std::vector<std::size_t> intent_positions;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].intent) intent_positions.push_back(i);
  }
  std::stable_sort(intent_positions.begin(), intent_positions.end(), [&](std::size_t a, std::size_t b) {
    if (groups[a].files.size() != groups[b].files.size()) return groups[a].files.size() > groups[b].files.size();
    return *groups[a].intent < *groups[b].intent;
  });
  const std::size_t keep_count =
      std::max<std::size_t>(1, std::min<std::size_t>(intent_positions.size(), has_remainder ? limit - 1 : limit));
  std::vector<std::size_t> kept(intent_positions.begin(), intent_positions.begin() + keep_count);
  std::vector<std::size_t> dropped(intent_positions.begin() + keep_count, intent_positions.end());
  std::sort(kept.begin(), kept.end());
  // Affinities are judged against the kept groups as they were before merging.
  const std::vector<Group> before = groups;
  std::vector<std::pair<std::size_t, std::vector<FileChange>>> moves;
  for (const std::size_t d : dropped) {
    std::size_t target = kept.front();
    std::size_t best = 0;
    bool first = true;
    for (const std::size_t k : kept) {
      const std::size_t a = affinity(before[d], before[k]);
      if (first || a > best) {
        best = a;
        target = k;
        first = false;
      }
    }
    const std::size_t n = groups[d].files.size();
    notes.push_back(fmt::format("max-groups: merged group \"{}\" ({} file{}) into \"{}\" (nearest by shared directory)",
                                intent_subject_hint(groups[d].intent, rows), n, n == 1 ? "" : "s",
                                intent_subject_hint(groups[target].intent, rows)));
    moves.emplace_back(target, std::move(groups[d].files));
  }
  for (auto& [target, files] : moves) {
    auto& dest = groups[target].files;
    dest.insert(dest.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  }
  std::set<std::size_t> dropped_set(dropped.begin(), dropped.end());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (dropped_set.count(i)) continue;
    if (groups[i].files.size() >= 2) sort_files(groups[i].files);
    result.groups.push_back(std::move(groups[i]));
  }
  return result;
}

std::vector<PlanGroup> compose_groups(const std::vector<Group>& groups,
                                      const std::vector<intent_log::IntentRow>& rows) {
  std::vector<PlanGroup> out;
  for (const auto& g : groups) {
    PlanGroup pg;
    for (const auto& f : g.files) {
      PlanFile pf{f.path, f.change, file_what(f), {}};
      for (const auto& s : f.symbols) pf.symbols.push_back({s.name, s.action});
      pg.files.push_back(std::move(pf));
    }
    if (g.intent && *g.intent < rows.size()) {
      const auto& row = rows[*g.intent];
      PlanIntent pi;
      pi.intent = row.intent;
      pi.intent_type = row.intent_type;
      pi.agent_id = agent_of(row);
      if (row.timestamp != 0) pi.timestamp = row.timestamp;
      pi.key_id = row.key_id;
      pi.signed_block_id = row.signed_block_id;
      pg.intent = std::move(pi);
    }
    std::tie(pg.subject, pg.message) = group_subject_and_message(g, rows);
    out.push_back(std::move(pg));
  }
  return out;
}

Json DistillPlan::to_json() const {
  Json j = Json::object();
  j["mode"] = mode;
  j["head_before"] = head_before ? Json(*head_before) : Json(nullptr);
  j["include_untracked"] = include_untracked;
  j["max_groups"] = max_groups;
  Json gs = Json::array();
  for (const auto& g : groups) {
    Json gj = Json::object();
    gj["subject"] = g.subject;
    gj["message"] = g.message;
    Json fs = Json::array();
    for (const auto& f : g.files) {
      Json fj = Json::object();
      fj["path"] = f.path;
      fj["change"] = f.change;
      fj["what"] = f.what;
      Json ss = Json::array();
      for (const auto& s : f.symbols) ss.push_back(Json{{"name", s.name}, {"action", s.action}});
      fj["symbols"] = ss;
      fs.push_back(fj);
    }
    gj["files"] = fs;
    if (g.intent) {
      Json ij = Json::object();
      ij["intent"] = g.intent->intent;
      if (g.intent->intent_type) ij["intent_type"] = *g.intent->intent_type;
      if (g.intent->agent_id) ij["agent_id"] = *g.intent->agent_id;
      if (g.intent->timestamp) ij["timestamp"] = *g.intent->timestamp;
      if (g.intent->key_id) ij["key_id"] = *g.intent->key_id;
      if (g.intent->signed_block_id) ij["signed_block_id"] = *g.intent->signed_block_id;
      gj["intent"] = ij;
    }
    gj["commit"] = g.commit ? Json(*g.commit) : Json(nullptr);
    gs.push_back(gj);
  }
  j["groups"] = gs;
  j["notes"] = notes;
  j["committed"] = committed;
  if (error) j["error"] = *error;
  return j;
}

}  // namespace zelk::distill
