/*
 * Finds named syntax nodes that disappear in a commit and words the response. Detection compares
 * identifiers with the set of names still present, accounting searches the gathered intent text
 * for a removal word plus a name or path segment, and the report embeds a ready-made command for
 * logging the reason. The functions keep no state between calls. deletion_report does not test the
 * accounting itself: it treats any non-empty list as unaccounted, so that question has to be
 * settled before it is called.
 */
#include "guard/commit_guards/deletion_guard.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/text.hpp"

namespace zelk::deletion_guard {

bool is_excluded(std::string_view name) { return name.empty() || name == "anonymous" || name.starts_with("__"); }

// Comparison is by name alone: if two before-nodes share a name and one of them survives, nothing
// is reported.
std::vector<std::string> detect_deleted_nodes(const std::vector<models::AstNode>& before,
                                              const std::set<std::string>& after) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& n : before) {
    // The null test comes first because the other two read the identifier.
    if (!n.identifier || is_excluded(*n.identifier) || after.contains(*n.identifier)) continue;
    if (seen.insert(*n.identifier).second) out.push_back(*n.identifier);
  }
  return out;
}

// Both halves are needed: a removal word alone, or a symbol's name alone, returns false. For
// "cleanup of the parser" and src/parser/mod.rs, "clean" meets the first half, "src" is not found,
// and "parser" gives true.
bool is_deletion_accounted(const std::vector<std::string>& deleted, const std::vector<std::string>& paths,
                           std::string_view intent_text) {
  // Lower-case stems matched anywhere in the text, so "remov" covers remove, removed and removal.
  static constexpr std::array<std::string_view, 7> kWords = {"remov", "delet", "deprecat", "drop",
                                                             "strip", "clean", "refactor"};
  const std::string lower = text::to_lower(intent_text);
  if (std::none_of(kWords.begin(), kWords.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; }))
    return false;
  // An empty name would match every text; detect_deleted_nodes keeps such names out of its result.
  for (const auto& name : deleted)
    if (lower.find(text::to_lower(name)) != std::string::npos) return true;
  for (const auto& p : paths) {
    const std::string lp = text::to_lower(p);
    std::size_t start = 0;
    // Walks the path segment by segment. For a/src, "a" is too short to count, start moves to 2
    // and "src" is tried. The last segment keeps its extension, so mod.rs matches only when
    // written in full.
    while (start <= lp.size()) {
      const std::size_t slash = lp.find('/', start);
      const std::string seg = lp.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (seg.size() >= 3 && lower.find(seg) != std::string::npos) return true;
      // This exit must precede the next line: npos + 1 wraps to 0 and the scan would start over
      // forever.
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return false;
}

std::string writes_flag(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  // Taking the smaller of 12 and the size keeps the end iterator inside the vector for short
  // lists.
  std::vector<std::string> head(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(12, paths.size())));
  std::string out = " --writes " + text::join(head, ",");
  if (paths.size() > 12) out += ",…";
  return out;
}

std::string rejection_instruction(const std::vector<std::string>& deleted, const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& d : deleted)
    if (!is_excluded(d)) names.push_back(d);
  // With no reportable name left, the command carries a placeholder for the file or directory but
  // still lists the paths.
  if (names.empty())
    return fmt::format("zelk log-intent --type Refactor \"{} <file/directory> because <state why it is no longer needed>\"{}",
                       "Removed", writes_flag(paths));
  std::vector<std::string> head(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, names.size())));
  std::string list = text::join(head, ", ");
  // Nine names print as the first eight followed by "…and 1 more".
  if (names.size() > 8) list += fmt::format(", …and {} more", names.size() - 8);
  return fmt::format("zelk log-intent --type Refactor \"{} {} because <state why {} no longer needed>\"{}", "Removed", list,
                     names.size() == 1 ? "it is" : "they are", writes_flag(paths));
}

std::string intent_text_since(std::string_view note, std::string_view log_text, std::uint64_t since) {
  std::string out(note);
  // The space keeps the note's last word from running into the first row.
  out += ' ';
  // The raw line is appended, not just the parsed intent, so words in a row's other fields can
  // account for a removal too.
  intent_log::for_each_row_since(log_text, since,
                                 [&](std::string_view line, const intent_log::IntentRow&) { out.append(line).append("\n"); });
  return out;
}

Report deletion_report(const std::vector<std::string>& deleted, const std::vector<std::string>& staged_paths,
                       bool strict, const Style& st) {
  Report r;
  // An empty list gives no text with halt and ask both false, so the commit has nothing to stop
  // for.
  if (deleted.empty()) return r;
  std::string& o = r.text;
  o += fmt::format("\n{} Logic Node Deletion Guard: {} logic nodes REMOVED\n", st.red("✗"), deleted.size());
  o += fmt::format("  {} This often happens when an AI agent rewrites a file and accidentally\n", st.dim("↳"));
  o += fmt::format("  {} removes working features while building new ones.\n", st.dim("↳"));
  o += fmt::format("\n  {} Deleted nodes (showing first 15):\n", st.bold("▸"));
  // Sixteen names print 15 numbered lines and then "... and 1 more"; the headline still gives the
  // full count.
  for (std::size_t i = 0; i < deleted.size() && i < 15; ++i)
    o += fmt::format("    {} {}. {}\n", st.red("✗"), i + 1, deleted[i]);
  if (deleted.size() > 15) o += fmt::format("    {} ... and {} more\n", st.dim("·"), deleted.size() - 15);
  const std::string instruction = rejection_instruction(deleted, staged_paths);
  // Strict mode returns here with halt set and ask, prompt, hint and declined untouched, so there
  // is no question to answer.
  if (strict) {
    o += fmt::format("\n  {} This removal is not accounted for. To proceed, log an intent that owns it — run:\n",
                     st.bold("How to Fix:"));
    o += fmt::format("    {} {}\n", st.dim("$"), instruction);
    o += fmt::format("  {} Fill in the real reason, then commit again. Zelk clears the gate once the intent names what "
                     "was removed and why.\n",
                     st.dim("↳"));
    o += fmt::format("\n{} Commit halted. {} logic node(s) would be lost with no reason on record.\n", st.red("✗"),
                     deleted.size());
    o += fmt::format("  {} Safety snapshots saved to .zelk/snapshots/ — recover a file with {}.\n", st.dim("↳"),
                     "zelk rewind");
    r.halt = true;
    return r;
  }
  o += fmt::format("\n  {} This removal is not accounted for. Log an intent that owns it — run:\n", st.bold("How to Fix:"));
  o += fmt::format("    {} {}\n", st.dim("$"), instruction);
  o += fmt::format("  {} Strict mode is OFF, so this is not enforced. Make it a hard gate with: {}\n", st.dim("ℹ"),
                   "zelk config set strict-mode true");
  // Outside strict mode halt stays false and the decision is left to the caller, which gets the
  // question and the texts for both outcomes.
  r.ask = true;
  r.prompt = fmt::format("Continue? {} logic node(s) will be removed", deleted.size());
  r.hint =
      "continuing, because strict mode is off; run `zelk config set strict-mode true` to make unaccounted removals "
      "block the commit";
  r.declined = fmt::format("{} Commit cancelled — the removal was left unaccounted.\n", st.red("✗")) +
               fmt::format("  {} Run the command above to log intent for the removal, then commit again.\n", st.dim("↳"));
  return r;
}

}  // namespace zelk::deletion_guard
