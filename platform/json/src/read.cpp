// Typed readers over Node with one set of error texts for every record.

#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "zelk/json.hpp"

namespace zelk::json {

namespace {

// A string as it appears inside an error text: quoted, with quotes,
// backslashes and control characters escaped.
std::string debug_quote(std::string_view s) {
  // The first reserve covers the text and its two quotes; each escape makes the string longer than
  // that, and it then grows as needed.
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the c < 0x20 test; as
    // unsigned it reaches the last branch and is copied as it stands.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Errors about a value point at its last character for scalars (where a
// reader notices them) and at the opening bracket for containers.
Position place_of(const Node& node) {
  if (node.kind == Node::Kind::Array || node.kind == Node::Kind::Object) return node.pos;
  return node.end;
}

// as_variant uses this for three or more names; an empty span gives an empty string.
std::string backticked_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

}  // namespace

// Names the kind of a node and, for scalars, its value, as invalid_type and invalid_value quote
// it. NaN and the infinities are handled before format_float, which would turn them into "null"
// and make a float look like a JSON null.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Unsigned: return fmt::format("integer `{}`", node.u);
    case Node::Kind::Signed: return fmt::format("integer `{}`", node.i);
    case Node::Kind::Float:
      if (std::isnan(node.f)) return "floating point `NaN`";
      if (std::isinf(node.f)) return node.f < 0 ? "floating point `-inf`" : "floating point `inf`";
      return fmt::format("floating point `{}`", format_float(node.f));
    case Node::Kind::String: return "string " + debug_quote(node.s);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

Error at(Error error, Position pos) {
  if (pos.line != 0) error.message += fmt::format(" at line {} column {}", pos.line, pos.column);
  return error;
}

// For a node of the wrong kind; invalid_value below is for an integer of the right kind that does
// not fit the target type.
Error invalid_type(const Node& node, std::string_view expected) {
  return at(Error{fmt::format("invalid type: {}, expected {}", describe(node), expected), {}}, place_of(node));
}

Error invalid_value(const Node& node, std::string_view expected) {
  return at(Error{fmt::format("invalid value: {}, expected {}", describe(node), expected), {}}, place_of(node));
}

Result<std::string> as_text(const Node& node) {
  if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
  return node.s;
}

Result<bool> as_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

namespace {

// Integers in range of T; negative or too large values are "invalid value",
// anything that is not an integer (floats included) is "invalid type".
template <class T>
Result<T> as_integer(const Node& node, std::string_view name) {
  if (node.kind == Node::Kind::Unsigned) {
    // The limit is widened to 64 bits before comparing, so nothing is cut off first: for int32_t
    // the limit is 2147483647 and 2147483648 is refused.
    if (node.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(node, name));
    }
    return static_cast<T>(node.u);
  }
  if (node.kind == Node::Kind::Signed) {
    // An unsigned target refuses a Signed node without looking at its number. This relies on
    // non-negative integers being stored as Unsigned, which the tests check for both parsed text
    // and from_json.
    if constexpr (std::is_unsigned_v<T>) {
      return std::unexpected(invalid_value(node, name));
    } else {
      // Only the lower bound is tested, because a negative number cannot exceed the maximum of T.
      if (node.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return std::unexpected(invalid_value(node, name));
      }
      return static_cast<T>(node.i);
    }
  }
  return std::unexpected(invalid_type(node, name));
}

}  // namespace

Result<std::uint64_t> as_u64(const Node& node) { return as_integer<std::uint64_t>(node, "u64"); }
Result<std::uint32_t> as_u32(const Node& node) { return as_integer<std::uint32_t>(node, "u32"); }
Result<std::int64_t> as_i64(const Node& node) { return as_integer<std::int64_t>(node, "i64"); }
Result<std::int32_t> as_i32(const Node& node) { return as_integer<std::int32_t>(node, "i32"); }

// Integers are accepted as numbers too. Those beyond 2^53 may be rounded: 9007199254740993 reads
// as 9007199254740992.
Result<double> as_f64(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Float: return node.f;
    case Node::Kind::Unsigned: return static_cast<double>(node.u);
    case Node::Kind::Signed: return static_cast<double>(node.i);
    default: return std::unexpected(invalid_type(node, "f64"));
  }
}

// Compares the whole string, case included, and returns it when it is one of the variants.
// Otherwise the wording of the error depends on how many variants there are: none, one, two or a
// list.
Result<std::string> as_variant(const Node& node, std::span<const std::string_view> variants) {
  if (node.kind != Node::Kind::String) return std::unexpected(invalid_type(node, "a string"));
  for (std::string_view v : variants) {
    if (v == node.s) return node.s;
  }
  std::string message = fmt::format("unknown variant `{}`, ", node.s);
  if (variants.empty()) {
    message += "there are no variants";
  } else if (variants.size() == 1) {
    message += fmt::format("expected `{}`", variants[0]);
  } else if (variants.size() == 2) {
    message += fmt::format("expected `{}` or `{}`", variants[0], variants[1]);
  } else {
    message += "expected one of " + backticked_list(variants);
  }
  return std::unexpected(at(Error{std::move(message), {}}, node.end));
}

// ---- Fields ----------------------------------------------------------------

Result<Fields> Fields::of(const Node& node, std::string_view expected, Duplicates duplicates) {
  // Checks the kind first, then repeated keys if asked, and keeps only a pointer to the node. The
  // node must therefore outlive the returned Fields.
  if (node.kind != Node::Kind::Object) return std::unexpected(invalid_type(node, expected));
  if (duplicates == Duplicates::error) {
    const auto& m = node.members;
    auto duplicate = [&](std::size_t k) {
      // The error points at the start of the repeated member's value, not at its key: in
      // {"a":1,"a":3} that is column 12.
      return std::unexpected(at(Error{fmt::format("duplicate field `{}`", m[k].first), {}}, m[k].second.pos));
    };
    // Up to 16 members, comparing pairs costs at most 120 comparisons and no allocation. Both
    // branches stop at the first member whose key occurred before, so the error is the same
    // whichever one runs.
    if (m.size() <= 16) {
      for (std::size_t k = 1; k < m.size(); ++k) {
        for (std::size_t j = 0; j < k; ++j) {
          if (m[j].first == m[k].first) return duplicate(k);
        }
      }
    } else {
      // The set holds views into the node's own keys, which stay unchanged while the loop runs.
      std::unordered_set<std::string_view> seen;
      seen.reserve(m.size());
      for (std::size_t k = 0; k < m.size(); ++k) {
        if (!seen.insert(m[k].first).second) return duplicate(k);
      }
    }
  }
  Fields f;
  f.node_ = &node;
  return f;
}

// Also accepts a record written as an array, where names[k] is the key of item k. The names are
// held as a span, so their storage must outlive the Fields; other kinds go to the overload above.
Result<Fields> Fields::of(const Node& node, std::span<const std::string_view> names, std::string_view expected,
                          Duplicates duplicates) {
  if (node.kind != Node::Kind::Array) return of(node, expected, duplicates);
  Fields f;
  f.node_ = &node;
  f.names_ = names;
  f.expected_ = std::string(expected);
  // Too many items fail here, after names_ and expected_ are set, since invalid_length reads both.
  // Too few pass, and fail only when a required key beyond the end is read.
  if (node.items.size() > names.size()) return std::unexpected(f.invalid_length());
  return f;
}

// Returns nullptr for an absent member. For an array the key is first turned into its index in
// names_: with three names and two items, the third key counts as absent, as does a key that is
// not in the list.
const Node* Fields::get(std::string_view key) const {
  if (!node_) return nullptr;
  if (node_->kind != Node::Kind::Array) return node_->find(key);
  for (std::size_t k = 0; k < names_.size(); ++k) {
    if (names_[k] == key) return k < node_->items.size() ? &node_->items[k] : nullptr;
  }
  return nullptr;
}

Error Fields::invalid_length() const {
  return at(Error{fmt::format("invalid length {}, expected {} with {} elements", node_->items.size(), expected_,
                              names_.size()),
                  {}},
            node_->end);
}

// In an array a key has no visible name, so the error speaks of the length instead. An empty
// Position adds no suffix, which covers a Fields without a node.
Error Fields::missing(std::string_view key) const {
  if (node_ && node_->kind == Node::Kind::Array) return invalid_length();
  return at(Error{fmt::format("missing field `{}`", key), {}}, node_ ? node_->end : Position{});
}

namespace {

// A member holding null counts as present here: it goes to the reader, which reports an invalid
// type rather than a missing field.
template <class T, class R>
Result<T> required(const Fields& f, std::string_view key, R read) {
  const Node* n = f.get(key);
  if (!n) return std::unexpected(f.missing(key));
  return read(*n);
}

// Absent and null both give an empty optional, but a present value of the wrong kind is still an
// error.
template <class T, class R>
Result<std::optional<T>> optional(const Fields& f, std::string_view key, R read) {
  const Node* n = f.get(key);
  if (!n || n->kind == Node::Kind::Null) return std::optional<T>{};
  auto v = read(*n);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>(std::move(*v));
}

}  // namespace

Result<std::string> Fields::text(std::string_view key) const { return required<std::string>(*this, key, as_text); }
Result<bool> Fields::boolean(std::string_view key) const { return required<bool>(*this, key, as_bool); }
Result<std::uint64_t> Fields::u64(std::string_view key) const { return required<std::uint64_t>(*this, key, as_u64); }
Result<std::uint32_t> Fields::u32(std::string_view key) const { return required<std::uint32_t>(*this, key, as_u32); }
Result<std::int64_t> Fields::i64(std::string_view key) const { return required<std::int64_t>(*this, key, as_i64); }
Result<double> Fields::f64(std::string_view key) const { return required<double>(*this, key, as_f64); }

Result<std::optional<std::string>> Fields::opt_text(std::string_view key) const {
  return optional<std::string>(*this, key, as_text);
}
Result<std::optional<bool>> Fields::opt_boolean(std::string_view key) const {
  return optional<bool>(*this, key, as_bool);
}
Result<std::optional<std::uint64_t>> Fields::opt_u64(std::string_view key) const {
  return optional<std::uint64_t>(*this, key, as_u64);
}
Result<std::optional<std::int64_t>> Fields::opt_i64(std::string_view key) const {
  return optional<std::int64_t>(*this, key, as_i64);
}
Result<std::optional<double>> Fields::opt_f64(std::string_view key) const {
  return optional<double>(*this, key, as_f64);
}

// For a value that is not an object, find returns end(), so the result is nullopt and no exception
// is thrown.
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace zelk::json
