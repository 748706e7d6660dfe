/*
 * Sums up a repository's report across its commits and names the agents shown in it. The files and
 * goals are worked out from `changes` on each call, so they follow any edit to that list.
 */
#include "worklog/dispatch_report/dispatch_report.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <set>

#include "zelk/text.hpp"

namespace zelk::dispatch_report {

// The root locale keeps the result the same on every machine. Only the first character is mapped,
// and it may grow: "ß" becomes "SS".
std::string titled(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t n = text::utf8_at(text, 0).length;
  const std::string_view first = text.substr(0, n);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(first.data(), static_cast<int32_t>(first.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  out.append(text.substr(n));
  return out;
}

std::uint64_t RepoReport::files_touched() const {
  std::set<std::string_view> paths;
  for (const Change& c : changes) paths.insert(c.files.begin(), c.files.end());
  return paths.size();
}

// The pointers lead into `changes`, so they hold only while the report lives and that list is left
// alone. For a repeated id the record of the earliest entry in the list is kept.
std::vector<const goals::model::GoalRecord*> RepoReport::goals() const {
  std::vector<const goals::model::GoalRecord*> out;
  std::set<std::string_view> seen;
  for (const Change& c : changes) {
    for (const auto& g : c.goals) {
      if (seen.insert(g.id).second) out.push_back(&g);
    }
  }
  return out;
}

std::string agent_label(std::string_view agent_id, std::string_view intent) {
  if (agent_id != "hook_auto") return titled(agent_id);
  // The first word of the intent, split at white space.
  std::size_t i = 0;
  while (i < intent.size()) {
    const auto c = text::utf8_at(intent, i);
    if (!text::is_unicode_space(c.value) || !c.valid) break;
    i += c.length;
  }
  std::size_t j = i;
  while (j < intent.size()) {
    const auto c = text::utf8_at(intent, j);
    if (c.valid && text::is_unicode_space(c.value)) break;
    j += c.length;
  }
  const std::string_view word = intent.substr(i, j - i);
  static constexpr std::string_view kAgents[] = {"pi",     "kimi",   "codex",   "claude",
                                                 "cursor", "gemini", "copilot", "opencode"};
  for (const auto a : kAgents) {
    // The whole word must match, in any letter case: "claude running Grep" gives "Claude".
    if (text::equals_ascii_ci(word, a)) return titled(word);
  }
  return "unnamed agent";
}

}  // namespace zelk::dispatch_report
