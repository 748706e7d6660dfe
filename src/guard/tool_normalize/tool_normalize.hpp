#pragma once
// One tool call of any coding agent (its tool name and JSON input) reduced to
// the single form the pre-tool-use gate judges. Pure: reads nothing but its
// arguments and never fails; what it does not understand is Unknown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::tool_normalize {

enum class OperationKind {
  Command,
  Delete,
  ApplyPatch,
  Write,
  Edit,
  NotebookEdit,
  ReadOnly,
  UnknownWithSignals,
  Unknown
};

// "Command", "Delete", ... (for messages and test names).
std::string_view kind_name(OperationKind kind);

// One simple command: wrappers and environment assignments removed, the
// program's base name first. Redirect operators are words of their own.
struct CommandSegment {
  std::vector<std::string> words;  // never empty
  std::string text;                // the words joined with single blanks
  friend bool operator==(const CommandSegment&, const CommandSegment&) = default;
};

struct CanonicalOperation {
  OperationKind kind = OperationKind::Unknown;
  std::optional<std::string> path;
  std::optional<std::string> command;      // Command only
  std::vector<CommandSegment> segments;    // Command only
  std::vector<std::string> deleted_paths;  // ApplyPatch only
  std::vector<std::string> written_paths;  // ApplyPatch only
  std::vector<std::string> signals;        // UnknownWithSignals only
  friend bool operator==(const CanonicalOperation&, const CanonicalOperation&) = default;
};

CanonicalOperation normalize(std::string_view tool_name, const Json& tool_input);

// The command text under "command", "cmd", "script" or "command_line": a
// non-empty string, or the string elements of an array joined with blanks.
std::optional<std::string> command_field(const Json& tool_input);
// Why an unrecognised tool may write: a write-like word in its (lower-cased)
// name, then, when it has a path, the first payload key it carries.
std::vector<std::string> write_signals(std::string_view lower_name, const Json& tool_input, bool has_path);
// Shell-like splitting into simple commands at ";", newlines, "|", "||",
// "&&" and "&", honouring quotes and backslashes.
std::vector<std::vector<std::string>> split_segments(std::string_view command);

// Full Unicode lower-casing of UTF-8 text; text that is not valid UTF-8 has
// only its ASCII letters lowered.
std::string lowercase(std::string_view text);

}  // namespace zelk::tool_normalize
