#pragma once
// The syntax-tree node record: one definition of a source file as the
// semantic parser emits it, and its JSON form shared with other components.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk::models {

// One outgoing reference of a node: a call or an import.
struct DependencyUri {
  std::string name;                // called expression, or the whole import statement
  std::optional<std::string> uri;  // where the name was located, if anywhere

  bool operator==(const DependencyUri&) const = default;
};

struct AstNode {
  std::string node_id;                      // "node1_" + 16 hex digits, blind to the own name
  std::string kind;                         // grammar node kind
  std::optional<std::string> identifier;    // the definition's name
  std::string content_hash;                 // "ast1_" + 16 hex digits, blind to layout and comments
  std::vector<std::string> children;        // empty in parser nodes
  std::vector<DependencyUri> dependencies;  // calls and imports inside, in document order
  bool contains_secret = false;
  bool is_stub = false;
  std::optional<std::string> derived_from;
  float confidence = 0.0f;                  // 1.0 in parser nodes
  std::optional<std::string> file_path;
  std::optional<std::uint32_t> start_line;  // 1-based
  std::optional<std::uint32_t> end_line;    // 1-based
  std::optional<std::string> signature;
  std::optional<std::string> doc_comment;
  bool top_level = true;

  bool operator==(const AstNode&) const = default;
};

Json to_json(const DependencyUri& dep);
// All 16 keys in declaration order; absent values are null.
Json to_json(const AstNode& node);

Result<DependencyUri> dependency_uri_from_node(const json::Node& node);
// Required: node_id, kind, content_hash, children, dependencies. A key given
// twice is an error; unknown keys are skipped.
Result<AstNode> ast_node_from_node(const json::Node& node);
// Parses one JSON object text into a node.
Result<AstNode> parse_ast_node(std::string_view text);

}  // namespace zelk::models
