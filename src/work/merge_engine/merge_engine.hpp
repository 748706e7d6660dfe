#pragma once
// Three-way merge of one source file by its top-level declarations. Every
// top-level declaration of each version becomes a one-line placeholder, git's
// line merge runs on those skeletons (scaffolds), conflict blocks left by it
// are resolved declaration by declaration where that is safe, and the
// placeholders are put back. Texts live in memory; the only files written are
// the line merge's own, in a temporary directory removed after each call.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::merge_engine {

// One classified top-level declaration of one version.
struct TopNode {
  std::string kind;                 // the kind used for keying
  std::string hash;                 // short content hash of the exact text
  std::optional<std::string> name;  // the name part of the key
  std::size_t start = 0;            // byte range in the version's text, end exclusive
  std::size_t end = 0;
  bool operator==(const TopNode&) const = default;
};

// (kind, name): the same declaration across versions when both have a name.
struct NodeKey {
  std::string kind;
  std::optional<std::string> name;
  auto operator<=>(const NodeKey&) const = default;
};

// Built once per merge from the nodes of all three versions.
struct NodeIndex {
  std::map<std::string, std::string> text_by_hash;
  std::map<std::string, NodeKey> key_by_hash;
  std::map<NodeKey, std::vector<std::string>> base_by_key;  // base nodes only, in base order
};

// One declaration left in conflict.
struct NodeConflict {
  std::string name;       // empty when the node has none
  std::string base_hash;  // the base version's hash, or the hash of the empty text
  std::string ours;       // empty when ours has no such node
  std::string theirs;
  bool operator==(const NodeConflict&) const = default;
};

struct Clean {
  std::string text;
};
struct Conflicted {
  std::string text;
  std::vector<NodeConflict> conflicts;
  std::size_t unresolved = 0;  // at least 1
};
struct Failed {
  std::string reason;
};
using MergeOutcome = std::variant<Clean, Conflicted, Failed>;

// What the line merges need from the caller: the git program and where the
// temporary directories go.
struct LineMergeTools {
  std::string git = "git";
  std::filesystem::path temp_root = "/tmp";
  std::optional<std::string> path_var;  // PATH for finding git; the inherited one when unset
};

// The one operation callers outside the engine use. `ext` is the file's
// extension, lower-cased and without the dot; `marker_size` is git's %L.
MergeOutcome semantic_merge_3way(std::string_view base, std::string_view ours, std::string_view theirs,
                                 std::string_view ext, unsigned marker_size, const LineMergeTools& tools);

// The top-level declarations of one version, or "unsupported extension .x",
// "grammar load failed: ...", "parse returned no tree", "syntax errors in source".
Result<std::vector<TopNode>> collect_top_nodes(std::string_view source, std::string_view ext);

// White space runs become one blank; leading and trailing ones go.
std::string normalize_ws(std::string_view text);

// The first 16 hex digits of the SHA-256 of the bytes.
std::string short_content_hash(std::string_view bytes);

// The 16-digit nonce of one merge, from a cryptographic source.
std::string draw_nonce();

// "@@ZELK:MERGE:<nonce>:<hash>@@"
std::string placeholder_line(std::string_view nonce, std::string_view hash);

// The version's text with every node's bytes replaced by its placeholder.
std::string scaffold(std::string_view text, const std::vector<TopNode>& nodes, std::string_view nonce);

// The hash of a placeholder line of this nonce (blanks around allowed), or nothing.
std::optional<std::string> line_placeholder_hash(std::string_view line, std::string_view nonce);

// git merge-file -p of three texts: the merged text and git's conflict count.
// With `base_sections` each conflict block also holds base's lines (git's
// diff3 form), which the walk over the scaffold's blocks uses.
struct LineMerge {
  std::string text;
  std::size_t conflicts = 0;
};
Result<LineMerge> merge_file_strings(std::string_view ours, std::string_view base,
                                                         std::string_view theirs, unsigned marker_size,
                                                         const LineMergeTools& tools, bool base_sections = false);

struct Resolved {
  std::string text;
  std::size_t unresolved = 0;
  std::vector<NodeConflict> conflicts;
  std::size_t blocks = 0;  // conflict blocks the walk recognised
};
// Walks the conflict blocks of a merged scaffold and resolves what it safely can.
Result<Resolved> resolve_scaffold_conflicts(std::string_view merged, unsigned marker_size,
                                                                std::string_view nonce, const NodeIndex& index,
                                                                const LineMergeTools& tools);

// Every placeholder of this nonce replaced by its node's text.
Result<std::string> substitute_placeholders(std::string_view text, std::string_view nonce,
                                                                const std::map<std::string, std::string>& text_by_hash);

}  // namespace zelk::merge_engine
