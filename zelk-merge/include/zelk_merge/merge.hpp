#pragma once
// File-type-aware merging of two versions of one repository file, optionally
// with their common ancestor: JSON documents member by member, env files
// variable by variable, everything else line by line. Paths only classify;
// nothing here opens a file, keeps state or starts a thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_merge {

enum class FileType { Code, Json, Yaml, Toml, Env, Text, Binary, Ignored };

// The variant name exactly: "Code", "Json", ... "Ignored".
std::string_view to_string(FileType type);

// One place where both sides changed.
struct ConflictDetail {
  // "line N" or "lines A-B" (text), a JSON path such as $.server.port (JSON),
  // the variable name (env).
  std::string location;
  std::string local;   // lines joined with line feeds, compact JSON, or the env value
  std::string remote;  // the same form for the remote side

  bool operator==(const ConflictDetail&) const = default;
};

// The result of every merge.
struct MergeResult {
  // Combined without conflict.
  struct Clean {
    std::string text;
    bool operator==(const Clean&) const = default;
  };
  // Combined, but some places changed on both sides; `count` always equals
  // conflicts.size() and is carried for display.
  struct Conflict {
    std::string text;
    std::vector<ConflictDetail> conflicts;
    std::size_t count = 0;
    bool operator==(const Conflict&) const = default;
  };
  // Nothing to merge: the versions are equal.
  struct Unchanged {
    bool operator==(const Unchanged&) const = default;
  };
  // Nothing was merged; the message says why.
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  std::variant<Clean, Conflict, Unchanged, Error> value;

  bool operator==(const MergeResult&) const = default;

  static MergeResult clean(std::string text) { return {Clean{std::move(text)}}; }
  static MergeResult conflict(std::string text, std::vector<ConflictDetail> conflicts) {
    std::size_t n = conflicts.size();
    return {Conflict{std::move(text), std::move(conflicts), n}};
  }
  static MergeResult unchanged() { return {Unchanged{}}; }
  static MergeResult error(std::string message) { return {Error{std::move(message)}}; }
};

// Classifies a path by its Unicode-lower-cased text (substring and suffix
// tests, no file access).
FileType detect_file_type(std::string_view path);

// Merges by the type of `path`: Json and Env structurally, Code, Yaml, Toml and
// Text line by line; Binary and Ignored paths are refused whatever the texts.
MergeResult merge_file(std::string_view path, std::string_view local, std::string_view remote,
                       std::optional<std::string_view> base = std::nullopt);

// Line merge. Without a base: common leading and trailing lines are kept and
// the two middles are set side by side (or one taken when the other is empty).
// With a base: the three versions are compared position by position. Output
// lines are joined with line feeds, without one at the end. Never an Error.
MergeResult merge_text(std::string_view local, std::string_view remote,
                       std::optional<std::string_view> base = std::nullopt);

// JSON merge; the merged document is written pretty (two-space indentation,
// no final line feed). Invalid local or remote text is an Error; an invalid
// base counts as no base.
MergeResult merge_json(std::string_view local, std::string_view remote,
                       std::optional<std::string_view> base = std::nullopt);

// Merges two JSON values below `path`, appending a ConflictDetail for every
// place that changed on both sides (the local value is kept there). `base`
// may be null.
zelk::Json deep_merge_value(const zelk::Json& local, const zelk::Json& remote, const zelk::Json* base,
                            const std::string& path, std::vector<ConflictDetail>& conflicts);

// Equality of JSON values as the JSON merge sees it: objects as unordered
// maps, arrays element by element, an integer never equal to a float.
bool json_equal(const zelk::Json& a, const zelk::Json& b);

// Env file variables, name to value, names unique (a later line wins).
using EnvVars = std::map<std::string, std::string>;

// Reads name=value lines; blank lines and "#" comments are skipped, the name
// is trimmed, the value kept exactly as written.
EnvVars parse_env(std::string_view text);

// Union of two env files, one name=value line per variable in byte order of
// the names; where the values differ the local one is kept.
MergeResult merge_env(std::string_view local, std::string_view remote);

// The text cut at line feeds; a carriage return before a line feed is
// dropped, and a final line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zelk_merge
