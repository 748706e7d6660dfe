/*
 * Converts syntax-tree nodes and their dependencies to JSON values and reads them back. Writing
 * builds one object per node, with a nested object for each dependency. Reading runs the other
 * way: text is parsed to a generic JSON node, its fields are taken by key, and every dependency
 * element goes through the dependency reader. Failures travel back as the error side of a Result.
 * The key names are spelled out once for writing and once for reading, so a change to a key has to
 * be made on both sides.
 */
#include "code/parser/models.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk::models {

namespace {

// An absent text becomes an explicit null, so the key still appears in the object.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A 32-bit float is written in its own shortest form (0.85, not 0.8500000238418579).
double widen_shortest(float value) {
  // The shortest form of a float needs far fewer than 64 characters, which leaves room for the
  // terminator that strtod relies on.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  if (res.ec != std::errc{}) return static_cast<double>(value);
  *res.ptr = '\0';
  // For 0.85f the buffer holds "0.85", and reading that back gives the double nearest to 0.85. A
  // direct cast would carry the float's rounding error into the output.
  return std::strtod(buf, nullptr);
}

}  // namespace

Json to_json(const DependencyUri& dep) {
  Json out = Json::object();
  out["name"] = dep.name;
  out["uri"] = opt_text(dep.uri);
  return out;
}

Json to_json(const AstNode& node) {
  Json out = Json::object();
  out["node_id"] = node.node_id;
  out["kind"] = node.kind;
  out["identifier"] = opt_text(node.identifier);
  out["content_hash"] = node.content_hash;
  out["children"] = Json::array();
  for (const auto& c : node.children) out["children"].push_back(c);
  out["dependencies"] = Json::array();
  for (const auto& d : node.dependencies) out["dependencies"].push_back(to_json(d));
  out["contains_secret"] = node.contains_secret;
  out["is_stub"] = node.is_stub;
  out["derived_from"] = opt_text(node.derived_from);
  out["confidence"] = widen_shortest(node.confidence);
  out["file_path"] = opt_text(node.file_path);
  out["start_line"] = node.start_line ? Json(*node.start_line) : Json(nullptr);
  out["end_line"] = node.end_line ? Json(*node.end_line) : Json(nullptr);
  out["signature"] = opt_text(node.signature);
  out["doc_comment"] = opt_text(node.doc_comment);
  out["top_level"] = node.top_level;
  return out;
}

Result<DependencyUri> dependency_uri_from_node(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct DependencyUri");
  if (!fields) return std::unexpected(fields.error());
  DependencyUri dep;
  auto name = fields->text("name");
  if (!name) return std::unexpected(name.error());
  dep.name = std::move(*name);
  auto uri = fields->opt_text("uri");
  if (!uri) return std::unexpected(uri.error());
  dep.uri = std::move(*uri);
  return dep;
}

Result<AstNode> ast_node_from_node(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct AstNode");
  if (!fields) return std::unexpected(fields.error());
  const json::Fields& f = *fields;
  AstNode out;

  ZELK_TAKE(out.node_id, f.text("node_id"));
  ZELK_TAKE(out.kind, f.text("kind"));
  ZELK_TAKE(out.identifier, f.opt_text("identifier"));
  ZELK_TAKE(out.content_hash, f.text("content_hash"));
  ZELK_TAKE(out.children, f.field("children", [](const json::Node& n) { return json::as_list(n, json::as_text); }));
  // Each element is read as an object of its own by dependency_uri_from_node.
  ZELK_TAKE(out.dependencies,
            f.field("dependencies", [](const json::Node& n) { return json::as_list(n, dependency_uri_from_node); }));
  // Defaults apply only when the key is missing; null is an error for these.
  ZELK_TAKE(out.contains_secret, f.field_or("contains_secret", json::as_bool, false));
  ZELK_TAKE(out.is_stub, f.field_or("is_stub", json::as_bool, false));
  ZELK_TAKE(out.derived_from, f.opt_text("derived_from"));
  double confidence = 0.0;
  ZELK_TAKE(confidence, f.field_or("confidence", json::as_f64, 0.0));
  // The number is read as a double and narrowed here, so a written 0.85 becomes 0.85f again. A
  // missing key gives 0.
  out.confidence = static_cast<float>(confidence);
  ZELK_TAKE(out.file_path, f.opt_text("file_path"));
  ZELK_TAKE(out.start_line, f.opt_field("start_line", json::as_u32));
  ZELK_TAKE(out.end_line, f.opt_field("end_line", json::as_u32));
  ZELK_TAKE(out.signature, f.opt_text("signature"));
  ZELK_TAKE(out.doc_comment, f.opt_text("doc_comment"));
  // The only flag whose default is true, in line with the member's initial value in AstNode.
  ZELK_TAKE(out.top_level, f.field_or("top_level", json::as_bool, true));
  return out;
}

// Malformed text and a well-formed object with wrong fields both come back as an error of the same
// Result.
Result<AstNode> parse_ast_node(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return ast_node_from_node(*node);
}

}  // namespace zelk::models
