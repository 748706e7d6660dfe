// TOML to node conversion, and the record reader shared by both formats.
#include "toml_node.hpp"

#include <toml++/toml.h>

#include <set>
#include <sstream>

#include "record_reader.hpp"
#include "zelk/json_record.hpp"

namespace zelk_agents {
namespace toml_node {
namespace {

using zelk::json::Node;

zelk::json::Position position_of(const toml::node& n) {
  const auto& src = n.source();
  return {static_cast<std::size_t>(src.begin.line), static_cast<std::size_t>(src.begin.column)};
}

Node convert(const toml::node& n) {
  Node out;
  out.pos = position_of(n);
  if (const auto* table = n.as_table()) {
    out.kind = Node::Kind::Object;
    for (const auto& [key, value] : *table) out.members.emplace_back(std::string(key.str()), convert(value));
  } else if (const auto* array = n.as_array()) {
    out.kind = Node::Kind::Array;
    for (const auto& item : *array) out.items.push_back(convert(item));
  } else if (const auto* s = n.as_string()) {
    out.kind = Node::Kind::String;
    out.s = s->get();
  } else if (const auto* i = n.as_integer()) {
    const std::int64_t v = i->get();
    if (v < 0) {
      out.kind = Node::Kind::Signed;
      out.i = v;
    } else {
      out.kind = Node::Kind::Unsigned;
      out.u = static_cast<std::uint64_t>(v);
    }
  } else if (const auto* f = n.as_floating_point()) {
    out.kind = Node::Kind::Float;
    out.f = f->get();
  } else if (const auto* b = n.as_boolean()) {
    out.kind = Node::Kind::Bool;
    out.boolean = b->get();
  } else {
    // Dates and times: an object, so that a text field refuses them.
    std::ostringstream text;
    n.visit([&](const auto& value) { text << value; });
    Node inner;
    inner.kind = Node::Kind::String;
    inner.s = text.str();
    inner.pos = out.pos;
    out.kind = Node::Kind::Object;
    out.members.emplace_back("$__toml_datetime", std::move(inner));
  }
  return out;
}

}  // namespace

zelk::Result<zelk::json::Node> parse(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    Node root = convert(table);
    root.pos = {1, 1};
    return root;
  } catch (const toml::parse_error& e) {
    return zelk::fail(
        fmt::format("{} at line {} column {}", e.description(), e.source().begin.line, e.source().begin.column));
  } catch (const std::exception& e) {
    return zelk::fail(e.what());
  }
}

}  // namespace toml_node

namespace records {

using zelk::json::Node;

zelk::Result<void> read_record(const Node& node, const Shape& shape, const FieldReader& read) {
  std::vector<zelk::json::record_detail::Key> keys;
  std::size_t needed = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    keys.push_back({shape.fields[i].name, shape.fields[i].required});
    if (shape.fields[i].required) needed = i + 1;
  }
  const std::string type_name = fmt::format("struct {}", shape.name);
  zelk::json::RecordShape record{.type_name = type_name,
                                 .array_form = true,
                                 .min_values = needed,
                                 .lengths_at_start = true,
                                 .ignore_surplus = shape.ignore_extra_values};
  return zelk::json::record_detail::read_record(node, record, keys, read, nullptr);
}

zelk::Result<std::vector<std::string>> text_list(const Node& node) {
  return zelk::json::as_list(node, [](const Node& item) { return zelk::json::as_text(item); });
}

zelk::Result<std::map<std::string, std::string>> text_map(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(zelk::json::invalid_type(node, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : node.members) {
    auto text = zelk::json::as_text(value);
    if (!text) return std::unexpected(text.error());
    out[key] = std::move(*text);
  }
  return out;
}

}  // namespace records
}  // namespace zelk_agents
