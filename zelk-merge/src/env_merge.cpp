// Env files: name=value lines merged as a union of variables. Only the
// variables survive; comments, blank lines and line order are not kept.

#include "zelk/text.hpp"
#include "zelk_merge/merge.hpp"

namespace zelk_merge {

EnvVars parse_env(std::string_view text) {
  EnvVars vars;
  for (std::string_view line : split_lines(text)) {
    std::string_view trimmed = zelk::text::trim(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    // No export keyword, quoting or escapes: the value is everything after the
    // first "=", exactly as written.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      vars[std::string(trimmed)] = std::string();
    } else {
      vars[std::string(zelk::text::trim(line.substr(0, eq)))] = std::string(line.substr(eq + 1));
    }
  }
  return vars;
}

MergeResult merge_env(std::string_view local, std::string_view remote) {
  if (local == remote) return MergeResult::unchanged();
  const EnvVars l = parse_env(local), r = parse_env(remote);
  EnvVars merged;
  std::vector<ConflictDetail> conflicts;
  // Both maps are in byte order of the names; walk them side by side.
  auto li = l.begin(), ri = r.begin();
  while (li != l.end() || ri != r.end()) {
    if (ri == r.end() || (li != l.end() && li->first < ri->first)) {
      merged.insert(*li++);
    } else if (li == l.end() || ri->first < li->first) {
      merged.insert(*ri++);
    } else {
      if (li->second != ri->second) conflicts.push_back({li->first, li->second, ri->second});
      merged.insert(*li);
      ++li, ++ri;
    }
  }
  std::string text;
  bool first = true;
  for (const auto& [name, value] : merged) {
    if (!first) text.push_back('\n');
    first = false;
    text += name;
    text.push_back('=');
    text += value;
  }
  if (conflicts.empty()) return MergeResult::clean(std::move(text));
  return MergeResult::conflict(std::move(text), std::move(conflicts));
}

}  // namespace zelk_merge
