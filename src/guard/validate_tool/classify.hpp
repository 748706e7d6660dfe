#pragma once
// What a pending tool call would do to the repository: nothing harmful,
// delete a file, run a destructive shell command, run an unknown tool that
// looks able to write, or rewrite a file so that symbols disappear.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "guard/path_judge/path_judge.hpp"
#include "guard/validate_tool/shell_rules.hpp"
#include "zelk/error.hpp"

namespace zelk::validate_tool {

// One pending tool call as the hook reads it from the agent's payload.
struct ToolInvocation {
  std::string tool_name;
  Json tool_input;  // null when the payload had none
  std::optional<std::string> cwd;
  std::optional<std::string> agent_id;
};

struct Safe {
  std::string reason;
  friend bool operator==(const Safe&, const Safe&) = default;
};
struct DeleteFile {
  std::string path;
  friend bool operator==(const DeleteFile&, const DeleteFile&) = default;
};
struct Shell {
  std::string command;  // the whole command text (empty when the call had none)
  std::string segment;  // the first segment that matched
  std::string label;    // shown; the gate decides on `op`
  ShellOp op = ShellOp::RecursiveDelete;
  friend bool operator==(const Shell&, const Shell&) = default;
};
struct UnknownWriteTool {
  std::string tool;
  std::vector<std::string> signals;
  friend bool operator==(const UnknownWriteTool&, const UnknownWriteTool&) = default;
};
struct FileWrite {
  std::string path;
  std::vector<std::string> removed_symbols;  // ascending, no duplicates
  bool whole_file = false;
  friend bool operator==(const FileWrite&, const FileWrite&) = default;
};

using Action = std::variant<Safe, DeleteFile, Shell, UnknownWriteTool, FileWrite>;

// What classification found beyond the action: every path the call writes,
// deletes or patches (as the call names them), and what it could not read
// or see through. The gate judges the paths whatever the action is.
struct Classified {
  Action action;
  std::vector<WriteTarget> writes;
  std::vector<std::string> unreadable;
  // Directories a shell command changes into (`cd`, `pushd`), as written,
  // each relative to the call's directory or absolute: relative writes of
  // the command may land below any of them as well.
  std::vector<std::string> directories;
};

// Never fails: every problem ends in one of the variants or in `unreadable`.
// Relative paths of the call are taken from the place's base directory (the
// payload's working directory).
Classified classify_call(const ToolInvocation& invocation, const path_judge::Place& place);

// The action alone; the place is made from the root and the call's `cwd`.
Action classify(const ToolInvocation& invocation, const std::filesystem::path& repo_root);

// The largest file under edit that is read to compare its symbols.
inline constexpr std::size_t kMaxEditedFileBytes = 16 * 1024 * 1024;

// The lower-cased extension when the semantic parser reads that language.
std::optional<std::string> ext_of(std::string_view path);
// The last component of a path; the whole text when there is none.
std::string file_label(std::string_view path);
// At most `max` characters, then "…" when anything was cut.
std::string truncate(std::string_view text, std::size_t max);

}  // namespace zelk::validate_tool
