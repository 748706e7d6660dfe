#pragma once
// The deletion guard of the pre-commit check: named syntax nodes that a
// commit removes, whether the recorded intents account for the removal, the
// command that would, and the lines the check prints.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"
#include "guard/verify_intent/style.hpp"

namespace zelk::deletion_guard {

using verify_intent::Style;

// Empty, "anonymous" and names beginning with "__" are never reported.
bool is_excluded(std::string_view name);

// Names of the before-nodes missing after, once each, in first-seen order.
std::vector<std::string> detect_deleted_nodes(const std::vector<models::AstNode>& before,
                                              const std::set<std::string>& after_names);

// The intent text says it removes something (remov, delet, deprecat, drop,
// strip, clean, refactor) and names a deleted symbol or a path segment of 3 or
// more bytes of a changed file.
bool is_deletion_accounted(const std::vector<std::string>& deleted, const std::vector<std::string>& changed_paths,
                           std::string_view intent_text);

// " --writes a,b,..." (at most 12, then ",…"), or "" for no paths.
std::string writes_flag(const std::vector<std::string>& paths);
std::string rejection_instruction(const std::vector<std::string>& deleted, const std::vector<std::string>& paths);

// The intent text the check judges: the agent's note file, a space, and the
// intent-log rows logged at or after `since` (HEAD's commit time), one line
// each. Older rows account for nothing.
std::string intent_text_since(std::string_view agent_note, std::string_view log_text, std::uint64_t since);

inline constexpr std::string_view kScanning = "Scanning for deleted logic nodes...";

// What the check prints for an unaccounted removal and what comes next:
// strict mode halts; otherwise the check asks `prompt` (default no; without a
// terminal it goes on with `hint`), and a "no" prints `declined` and halts.
struct Report {
  std::string text;
  bool halt = false;
  bool ask = false;
  std::string prompt;
  std::string hint;
  std::string declined;
};
Report deletion_report(const std::vector<std::string>& deleted, const std::vector<std::string>& staged_paths,
                       bool strict, const Style& style);

}  // namespace zelk::deletion_guard
