#pragma once
// The JSON toolkit: a strict reader that keeps duplicate members and positions,
// typed field readers with uniform error texts, and the writers (compact,
// pretty, canonical). Every record in the system reads and writes through it;
// records declared member by member use the table of zelk/json_record.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::json {

// 1-based line and column of a place in the source text; line 0 means
// "no position" (values converted from an already parsed Json).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// A parsed value that keeps every member of an object in order, duplicates
// included, and where the value started and ended in the text.
struct Node {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;  // Kind::Unsigned (non-negative integers)
  std::int64_t i = 0;   // Kind::Signed (negative integers)
  double f = 0.0;       // Kind::Float
  std::string s;        // Kind::String
  std::vector<Node> items;                            // Kind::Array
  std::vector<std::pair<std::string, Node>> members;  // Kind::Object, in text order
  Position pos;  // where the value starts: the column of its first character
  // Where the value ends: the column of its last character, which is also the
  // 0-based offset just after it. Errors noticed after a value (a missing
  // member after "}") are reported here.
  Position end;

  // Last member with this key (later wins), or nullptr.
  const Node* find(std::string_view key) const;
};

// Well-formed UTF-8 (RFC 3629): no overlong forms, no encoded surrogates,
// nothing above U+10FFFF.
// The length (1 to 4) of the well-formed sequence at the start of `text`, or
// 0 when the text is empty or starts with a malformed one.
std::size_t utf8_sequence_length(std::string_view text);
bool is_valid_utf8(std::string_view text);
// The text with each maximal ill-formed subpart (a lone byte, or a lead byte
// with the continuation bytes that still fit it) replaced by one U+FFFD;
// well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view text);
// Appends the UTF-8 form (1 to 4 bytes) of a code point no greater than U+10FFFF; the
// caller keeps surrogates out.
void append_utf8(std::string& out, char32_t cp);

struct ParseOptions {
  // Arrays and objects may nest this many levels; the next opening bracket is
  // "recursion limit exceeded at line L column C".
  std::size_t max_depth = 128;
};

// Strict RFC 8259 parsing into a Node; trailing characters are an error.
// Errors read like "expected value at line 1 column 1". Columns count bytes.
// Integers without fraction or exponent are Unsigned (>= 0) or Signed (< 0)
// while they fit; larger ones, "-0" and every other number are Float.
// Strings must be UTF-8, without raw control characters; \u escapes must pair
// their surrogates.
Result<Node> parse_node(std::string_view text, ParseOptions options = {});
// Untyped parsing into a Json; for duplicate members the later one wins.
Result<Json> parse(std::string_view text, ParseOptions options = {});
// Conversions between the two forms (positions are lost going to Json).
Json to_json(const Node& node);
Node from_json(const Json& value);

// The text of the member `key` when it is a string; nothing when the value is
// not an object, lacks the member or holds something else there. For records
// read leniently, where a wrong type counts as absent.
std::optional<std::string> string_member(const Json& object, std::string_view key);

// ---- typed readers -------------------------------------------------------
// Error texts follow one pattern:
//   "invalid type: null, expected a boolean at line 1 column 14"
//   "missing field `x` at line 1 column 2"
//   "duplicate field `x` at line 3 column 5"
//   "unknown variant `y`, expected one of `a`, `b`, `c`"
//   "invalid value: integer `300`, expected u8"
// The " at line L column C" suffix is present only when the node has a position.

// Describes a node for "invalid type" errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& node);
Error invalid_type(const Node& node, std::string_view expected);
Error invalid_value(const Node& node, std::string_view expected);
// Appends " at line L column C" when pos is known.
Error at(Error error, Position pos);

Result<std::string> as_text(const Node& node);
Result<bool> as_bool(const Node& node);
Result<std::uint64_t> as_u64(const Node& node);
Result<std::uint32_t> as_u32(const Node& node);
Result<std::int64_t> as_i64(const Node& node);
Result<std::int32_t> as_i32(const Node& node);
Result<double> as_f64(const Node& node);  // integers are accepted
// One of the given names; otherwise "unknown variant `y`, expected ...".
Result<std::string> as_variant(const Node& node, std::span<const std::string_view> variants);

// The list position of a failing element, kept for a key path (json_record.hpp).
void note_list_index(std::size_t index);

template <class F>
auto as_list(const Node& node, F&& read) -> Result<std::vector<typename decltype(read(node))::value_type>> {
  using T = typename decltype(read(node))::value_type;
  if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (std::size_t k = 0; k < node.items.size(); ++k) {
    auto v = read(node.items[k]);
    if (!v) {
      note_list_index(k);
      return std::unexpected(v.error());
    }
    out.push_back(std::move(*v));
  }
  return out;
}

enum class Duplicates { error, later_wins };

// The members of one record. Records read straight from text treat a member
// given twice as an error ("duplicate field `x`" at the start of the second
// value); records read from a parsed Json value keep the later. Unknown
// members are ignored. A Fields refers to its Node, which must outlive it.
class Fields {
 public:
  static Result<Fields> of(const Node& node, std::string_view expected = "a map",
                           Duplicates duplicates = Duplicates::error);
  // A record given either as an object or as an array of its values in the
  // order of `names` (["a", 1] for {"name": "a", "count": 1}). For the array
  // form a required value past its end, or more values than names, is
  // "invalid length N, expected <expected> with M elements". `names` must
  // outlive the Fields.
  static Result<Fields> of(const Node& node, std::span<const std::string_view> names,
                           std::string_view expected, Duplicates duplicates = Duplicates::error);

  const Node* get(std::string_view key) const;  // nullptr when absent
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // "missing field `key`" at the end of the object.
  Error missing(std::string_view key) const;

  // Required members.
  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  // Optional members: absent or null give nullopt.
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;

  // Any member through a value reader `Result<T> read(const Node&)`.
  template <class F>
  auto field(std::string_view key, F&& read) const -> decltype(read(std::declval<const Node&>())) {
    const Node* n = get(key);
    if (!n) return std::unexpected(missing(key));
    return read(*n);
  }
  template <class F>
  auto opt_field(std::string_view key, F&& read) const
      -> Result<std::optional<typename decltype(read(std::declval<const Node&>()))::value_type>> {
    const Node* n = get(key);
    if (!n || n->kind == Node::Kind::Null) return std::nullopt;
    auto v = read(*n);
    if (!v) return std::unexpected(v.error());
    return std::optional(std::move(*v));
  }
  // A member with a default when absent (null is passed to the reader).
  template <class F, class T>
  auto field_or(std::string_view key, F&& read, T fallback) const -> Result<T> {
    const Node* n = get(key);
    if (!n) return fallback;
    return read(*n);
  }

  const Node& node() const { return *node_; }

 private:
  Error invalid_length() const;

  const Node* node_ = nullptr;
  std::span<const std::string_view> names_;  // field order of the array form
  std::string expected_;
};

// An integer value that fits a signed 64-bit number; a fraction, a text or a
// larger number is none.
std::optional<std::int64_t> int64_of(const Json& value);

// ---- writers -------------------------------------------------------------
// Compact: no spaces.
std::string dump(const Json& value);
// Pretty: two-space indentation, "key": value, empty containers as [] and {}.
std::string dump_pretty(const Json& value);
// Compact and pretty writers put U+FFFD in place of bytes that are not UTF-8,
// so their output always parses again.

// Canonical for signing: compact, object keys sorted by UTF-16 code units at
// every level, text written as it stands. This is the one writer of signed
// bytes: text that is not UTF-8 is refused (reason "not_utf8", "string is not
// valid UTF-8 at /a/0"), never replaced, because a signature over bytes that
// a file writer then replaces would never verify again.
struct CanonicalOptions {
  // Refuse floating-point numbers: reason "non_integer", the message being the
  // number as format_float writes it ("0.75").
  bool integers_only = false;
};
Result<std::string> canonical(const Json& value, CanonicalOptions options = {});
// Appends the canonical form to `out`; on failure `out` is left as it was.
Result<void> append_canonical(std::string& out, const Json& value, CanonicalOptions options = {});
// Shortest round-trip float text: 5.0, 0.85, 1e21, -0.0, 1e-7. Plain decimal
// for decimal exponents -5 through 15 (0.00001, 1000000000000000.0),
// scientific outside (1e-6, 1e16). Not-finite values give "null", which is
// also what the writers put in their place.
std::string format_float(double value);
// True when a sorts before b by UTF-16 code units (a prefix sorts first); the
// key order of canonical().
bool utf16_less(std::string_view a, std::string_view b);
// A JSON string literal with quotes and escapes.
std::string quote(std::string_view text);

}  // namespace zelk::json
