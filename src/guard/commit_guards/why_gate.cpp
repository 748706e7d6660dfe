/*
 * Finds staged files that no stated reason covers and words the message about them.
 * unexplained_writes builds a set of covered paths from the log rows, then keeps each staged path
 * that covered_by does not find in it. Both sides pass through normalize_path first, because the
 * comparison is plain text. The report embeds the command from fix_instruction and sets halt in
 * strict mode only.
 */
#include "guard/commit_guards/why_gate.hpp"

#include <fmt/format.h>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::why_gate {

// Trimming has to come first, or outer spaces would hide the "./" and "/" from the loops. A path
// of only such parts becomes empty, and callers must expect that.
std::string normalize_path(std::string_view path) {
  std::string_view p = text::trim(path);
  while (p.starts_with("./")) p.remove_prefix(2);
  while (p.ends_with('/')) p.remove_suffix(1);
  return std::string(p);
}

bool covered_by(const std::set<std::string>& covered, std::string_view path) {
  if (covered.contains(std::string(path))) return true;
  for (const auto& m : covered) {
    // The length test keeps the index on the next line from wrapping below zero; equal lengths
    // were settled by the exact lookup.
    if (m.empty() || path.size() <= m.size()) continue;
    // For src/net/api.rs (14 bytes) and api.rs (6), index 7 is the slash, so it is covered. For
    // src/ba.rs and a.rs, index 4 is 'b', so it is not.
    if (path.ends_with(m) && path[path.size() - m.size() - 1] == '/') return true;
  }
  return false;
}

std::vector<std::string> unexplained_writes(std::string_view log_text, const std::vector<std::string>& staged,
                                            std::uint64_t since) {
  std::set<std::string> covered;
  intent_log::for_each_row_since(log_text, since, [&](std::string_view line, const intent_log::IntentRow& row) {
    // Rows without a stated reason add nothing, even when they name the file.
    if (!row.is_stated_reason()) return;
    if (row.file) {
      auto f = normalize_path(*row.file);
      if (!f.empty()) covered.insert(std::move(f));
    }
    // The line is parsed again because writes_paths is read from the raw JSON. A missing or
    // non-array value is passed over, and so are entries that are not strings.
    if (auto doc = json::parse(line); doc && doc->is_object()) {
      auto it = doc->find("writes_paths");
      if (it != doc->end() && it->is_array())
        for (const auto& p : *it)
          if (p.is_string()) {
            auto n = normalize_path(p.get<std::string>());
            if (!n.empty()) covered.insert(std::move(n));
          }
    }
  });
  std::vector<std::string> out;
  for (const auto& s : staged) {
    auto n = normalize_path(s);
    // A path that normalises to nothing is dropped, not reported. What is returned is the
    // normalised form, so " a " comes out as "a".
    if (n.empty() || covered_by(covered, n)) continue;
    out.push_back(std::move(n));
  }
  return out;
}

std::string fix_instruction(const std::vector<std::string>& paths) {
  if (paths.empty())
    return "zelk log-intent --type <FeatureAdd|BugFix|Refactor|…> \"<what changed and why>\" --writes <paths>";
  // Thirteen paths give the first 12 and ",…"; the smaller of 12 and the size keeps the range
  // within the vector.
  std::vector<std::string> head(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(12, paths.size())));
  std::string list = text::join(head, ",");
  if (paths.size() > 12) list += ",…";
  return fmt::format("zelk log-intent --type <FeatureAdd|BugFix|Refactor|…> \"<what these changed and why>\" --writes {}",
                     list);
}

Report unexplained_report(const std::vector<std::string>& paths, bool strict, const Style& st) {
  Report r;
  // No paths means empty text and no halt, in strict mode too.
  if (paths.empty()) return r;
  std::string& o = r.text;
  o += fmt::format("\n{} Unexplained Writes: {} file(s) in this commit carry no stated reason.\n", "🛡️", paths.size());
  o += fmt::format("  {} Zelk logged the edits, but the rows hold its own description of what\n", st.dim("↳"));
  o += fmt::format("  {} happened — not a word from you about why it happened.\n", st.dim("↳"));
  // Only 15 paths are listed here, while the command below names up to 12 of them.
  for (std::size_t i = 0; i < paths.size() && i < 15; ++i) o += fmt::format("    {} {}. {}\n", st.red("✗"), i + 1, paths[i]);
  if (paths.size() > 15) o += fmt::format("    {} ... and {} more\n", st.dim("·"), paths.size() - 15);
  o += fmt::format("\n  {} State why these changed — run:\n", st.bold("How to Fix:"));
  o += fmt::format("    {} {}\n", st.dim("$"), fix_instruction(paths));
  if (strict) {
    o += fmt::format("  {} Write the sentence a reader will want in six months, then commit again.\n", st.dim("↳"));
    o += fmt::format("\n{} Commit halted — files with no reason on record.\n", st.red("✗"));
    r.halt = true;
  } else {
    o += fmt::format("  {} Strict mode is OFF, so this is not enforced. Make it a hard gate with: {}\n", st.dim("ℹ"),
                     "zelk config set strict-mode true");
  }
  return r;
}

}  // namespace zelk::why_gate
