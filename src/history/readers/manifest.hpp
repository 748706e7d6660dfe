#pragma once
// History dialects described by a user's JSON manifest: where an agent keeps
// its session files (a root and a path pattern), how a session's id and
// attributes are found, and which rows are typed prompts and agent steps.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/readers/history.hpp"
#include "zelk/error.hpp"

namespace zelk::history::manifest {

// A row rule: every `when` path resolves to its value, no `absent` path
// resolves, no `unless` path resolves to its value. An empty `when` matches
// nothing.
struct RowRule {
  std::map<std::string, Json> when;
  std::map<std::string, Json> unless;
  std::vector<std::string> absent;
  std::string text;
  std::vector<std::string> reject_text_prefix;
  bool reject_injected_text = false;

  bool matches(const Json& row) const;
};

enum class IdFrom { file_stem, parent_dir };

struct Manifest {
  std::string id;
  std::string display;
  std::string root;
  std::string glob;
  IdFrom id_from = IdFrom::file_stem;
  std::optional<std::string> cwd, branch, title, timestamp;  // dotted paths
  RowRule prompt;
  RowRule step;
};

// The manifest of one file's text, or the reader's error.
Result<Manifest> parse(std::string_view text);

// The value at a dotted path, or nullptr when it does not resolve.
const Json* resolve(const Json& row, std::string_view path);
// Equal as JSON values, with integers and floating-point numbers never equal.
bool same_value(const Json& a, const Json& b);
// Segment matching of a glob: "*" alone, fixed text, or stars between texts.
bool segment_matches(std::string_view segment, std::string_view name);
// The regular files under `root` that the glob's segments reach ("**" any
// number of directory levels), in path order. Directory links are followed
// once per walk, so a directory that holds itself through a link ends.
std::vector<stdfs::path> walk_glob(const stdfs::path& root, std::string_view glob);

// The prompt of a row by the manifest's prompt rule.
std::optional<Prompt> prompt_from(const Manifest& m, const Json& row);

std::unique_ptr<History> dialect(Manifest m, std::optional<stdfs::path> home);

// Where manifests are kept: ZELK_DIALECTS_DIR as given, else
// ~/.zelk/dialects when the home directory exists.
std::optional<stdfs::path> dialects_dir(const repo::Context& ctx);

struct Discovered {
  std::vector<std::unique_ptr<History>> dialects;
  std::vector<std::string> errors;  // "<path>: <message>", one per unusable file
};
Discovered discover(const repo::Context& ctx);

}  // namespace zelk::history::manifest
