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
  std::string label;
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

// Never fails: every problem ends in one of the variants. Relative paths of
// the call are looked up under the payload's working directory when that lies
// inside the repository, else under the root.
Action classify(const ToolInvocation& invocation, const std::filesystem::path& repo_root);

// Where a path of the call lies on disk: an absolute path as it is; a relative
// one under the payload's working directory when that lies inside the
// repository, else under the root.
std::filesystem::path resolve_call_path(std::string_view path, const ToolInvocation& invocation,
                                        const std::filesystem::path& repo_root);

// The lower-cased extension when the semantic parser reads that language.
std::optional<std::string> ext_of(std::string_view path);
// The last component of a path; the whole text when there is none.
std::string file_label(std::string_view path);
// At most `max` characters, then "…" when anything was cut.
std::string truncate(std::string_view text, std::size_t max);

}  // namespace zelk::validate_tool
