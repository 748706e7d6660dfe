// TOML to node conversion, and the record reader shared by both formats.
#include "toml_node.hpp"

#include <toml++/toml.h>

#include <set>
#include <sstream>

#include "record_reader.hpp"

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
  if (node.kind == Node::Kind::Object) {
    std::vector<bool> seen(shape.fields.size(), false);
    for (const auto& [key, value] : node.members) {
      std::size_t index = shape.fields.size();
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].name == key) index = i;
      }
      if (index == shape.fields.size()) continue;  // unknown member
      if (seen[index])
        return std::unexpected(zelk::json::at({fmt::format("duplicate field `{}`", key), {}}, value.pos));
      seen[index] = true;
      if (auto r = read(index, value); !r) return r;
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].required && !seen[i]) {
        return std::unexpected(zelk::json::at({fmt::format("missing field `{}`", shape.fields[i].name), {}},
                                              node.end.line ? node.end : node.pos));
      }
    }
    return {};
  }
  if (node.kind == Node::Kind::Array) {
    std::size_t needed = 0;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].required) needed = i + 1;
    }
    const std::size_t n = node.items.size();
    if (n < needed) {
      return std::unexpected(zelk::json::at(
          {fmt::format("invalid length {}, expected struct {} with {} elements", n, shape.name, shape.fields.size()),
           {}},
          node.pos));
    }
    if (n > shape.fields.size() && !shape.ignore_extra_values) {
      return std::unexpected(
          zelk::json::at({fmt::format("invalid length {}, expected fewer elements in array", n), {}}, node.pos));
    }
    for (std::size_t i = 0; i < n && i < shape.fields.size(); ++i) {
      if (auto r = read(i, node.items[i]); !r) return r;
    }
    return {};
  }
  return std::unexpected(zelk::json::invalid_type(node, fmt::format("struct {}", shape.name)));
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
