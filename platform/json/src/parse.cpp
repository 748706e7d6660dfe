// The strict reader: RFC 8259 text into a Node that keeps every member,
// duplicates included, and where each value starts and ends; or straight into
// a Json value, where a member given again replaces the earlier one.
//
// Positions are 1-based lines and byte columns. An error found while looking
// at a character is reported at that character's column; an error found at the
// end of the input is reported at the column of the last character (column 0
// when the input is empty or ends in a newline).
//
// The parser is iterative (an explicit stack of open containers), so the
// nesting cap, not the machine stack, bounds how deep a document may go.

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk::json {

// Searches from the back, so a repeated key yields its last value, the one that to_json keeps too:
// for {"a":1,"a":2} it returns the node holding 2. The pointer refers into members and is valid
// only while that element stays in place; null means that the key is absent.
const Node* Node::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for a byte that is no hex digit, which parse_hex4 turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number as read: exactly one of u, i, f is meaningful, by kind.
struct Number {
  Node::Kind kind = Node::Kind::Float;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

class Parser {
 public:
  // Keeps a pointer into text, not a copy, so the text must outlive the parser. No terminating NUL
  // is needed, because reads are bounded by n_.
  Parser(std::string_view text, ParseOptions options)
      : p_(text.data()), n_(text.size()), max_depth_(options.max_depth) {}

  template <class B>
  Result<typename B::Value> run(B& build);

 private:
  // One open container. A stack of these takes the place of recursion: a child under construction
  // sits in a later frame until it is complete and can be handed to this one.
  template <class B>
  struct Frame {
    typename B::Value value;
    typename B::Index index;  // what the builder keeps to find members again
    std::string key;          // objects: the key whose value is being read
    bool array = false;
  };

  // j counts the bytes up to and including the reported one, so the byte at index i is passed as i
  // + 1. With line_start_ at 10, the byte at index 14 is passed as 15 and gives column 5.
  Position at_index(std::size_t j) const { return Position{line_, j - line_start_}; }
  // The character about to be read (or the last one at the end of input).
  Position peek_pos() const { return at_index(std::min(n_, i_ + 1)); }

  std::unexpected<Error> error(std::string_view message, Position pos) const {
    return std::unexpected(
        Error{fmt::format("{} at line {} column {}", message, pos.line, pos.column), {}});
  }
  std::unexpected<Error> peek_error(std::string_view message) const { return error(message, peek_pos()); }

  bool eof() const { return i_ >= n_; }

  // Lines are counted only here. That is enough because parse_string rejects raw newlines and no
  // other token can contain one. A lone \r does not start a line.
  void skip_ws() {
    while (i_ < n_) {
      char c = p_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  // These readers advance the shared i_. On success it stands past what they consumed; on failure
  // its place no longer matters, as run returns at the first error and does not resume.
  Result<void> parse_string(std::string& out);
  Result<std::uint32_t> parse_hex4();
  Result<void> parse_escape(std::string& out);
  Result<void> parse_number(Number& num);
  Result<void> parse_ident(const char* word, std::size_t len);
  Result<void> parse_key_and_colon(std::string& key);

  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t max_depth_;
};

// Reads exactly four digits, high nibble first: for 00e9, v goes 0, 0, 0xE, 0xE9. i_ moves before
// the digit is checked, so at_index(i_) names the bad digit itself.
Result<std::uint32_t> Parser::parse_hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    if (eof()) return error("EOF while parsing a string", at_index(n_));
    int h = hex_value(p_[i_]);
    ++i_;
    if (h < 0) return error("invalid escape", at_index(i_));
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return v;
}

Result<void> Parser::parse_escape(std::string& out) {
  // i_ is just past the backslash.
  if (eof()) return error("EOF while parsing a string", at_index(n_));
  char c = p_[i_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return error("invalid escape", at_index(i_));
  }
  auto first = parse_hex4();
  if (!first) return std::unexpected(first.error());
  std::uint32_t cp = *first;
  // A trailing surrogate is never valid on its own. A proper one is consumed below, together with
  // its leading half.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape", at_index(i_));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate must be followed by an escaped trailing one.
    if (eof()) return error("EOF while parsing a string", at_index(n_));
    if (p_[i_] != '\\') return error("unexpected end of hex escape", peek_pos());
    ++i_;
    if (eof()) return error("EOF while parsing a string", at_index(n_));
    if (p_[i_] != 'u') return error("unexpected end of hex escape", peek_pos());
    ++i_;
    auto second = parse_hex4();
    if (!second) return std::unexpected(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return error("lone leading surrogate in hex escape", at_index(i_));
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  // Surrogates have been either rejected or combined by now, so cp is a code point that UTF-8 can
  // encode.
  append_utf8(out, cp);
  return {};
}

// Appends to out without clearing it, so callers clear it first; after an error it may hold part
// of the string. Each round copies one run of plain bytes, then deals with what stopped the run:
// the end of input, the closing quote, an escape or a control character.
Result<void> Parser::parse_string(std::string& out) {
  // p_[i_] is the opening quote.
  ++i_;
  const auto* u = reinterpret_cast<const unsigned char*>(p_);
  for (;;) {
    std::size_t start = i_;
    // Plain characters go in as one chunk; only escapes are handled one by one.
    while (i_ < n_) {
      unsigned char c = u[i_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++i_;
        continue;
      }
      // A multi-byte sequence is checked as a whole against the bytes that are left, then skipped
      // at full length, so it stays in the pending chunk unchanged. A length of 0 means that it is
      // malformed.
      std::size_t len = utf8_sequence_length(std::string_view(p_ + i_, n_ - i_));
      if (len == 0) return error("invalid unicode code point", at_index(i_ + 1));
      i_ += len;
    }
    out.append(p_ + start, i_ - start);
    if (eof()) return error("EOF while parsing a string", at_index(n_));
    char c = p_[i_];
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c == '\\') {
      ++i_;
      auto r = parse_escape(out);
      if (!r) return r;
      continue;
    }
    return error("control character (\\u0000-\\u001F) found while parsing a string", at_index(i_ + 1));
  }
}

// Checks the grammar by hand while gathering the integer digits in mag, then picks the kind:
// Unsigned for non-negative integers that fit 64 bits, Signed for negative ones that fit int64,
// Float for the rest. So 7 is Unsigned, -7 is Signed, and 7.0 and 7e0 are Float. The caller
// ensures that p_[i_] is a minus sign or a digit.
Result<void> Parser::parse_number(Number& node) {
  std::size_t start = i_;
  bool negative = p_[i_] == '-';
  if (negative) ++i_;
  if (eof()) return peek_error("EOF while parsing a value");

  bool is_float = false;
  bool overflow = false;
  std::uint64_t mag = 0;
  char c = p_[i_];
  if (c == '0') {
    ++i_;
    // A leading zero must stand alone: 0, 0.5 and 0e1 pass, while 01 is reported at the 1.
    if (!eof() && is_digit(p_[i_])) return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    while (!eof() && is_digit(p_[i_])) {
      auto d = static_cast<std::uint64_t>(p_[i_] - '0');
      // Tested before multiplying, because mag * 10 + d could wrap around. With mag at
      // 1844674407370955161, a next digit of 5 still fits and gives the maximum,
      // 18446744073709551615, while 6 sets overflow. Later digits are still consumed, so that the
      // token's end is found for the float conversion.
      if (mag > (max - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      ++i_;
    }
  } else {
    return peek_error("invalid number");
  }

  if (!eof() && p_[i_] == '.') {
    is_float = true;
    ++i_;
    if (eof()) return peek_error("EOF while parsing a value");
    // JSON requires a digit after the point. This has to be checked here, since from_chars would
    // accept 1.e5.
    if (!is_digit(p_[i_])) return peek_error("invalid number");
    while (!eof() && is_digit(p_[i_])) ++i_;
  }
  if (!eof() && (p_[i_] == 'e' || p_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (!eof() && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
    if (eof()) return peek_error("EOF while parsing a value");
    if (!is_digit(p_[i_])) return peek_error("invalid number");
    while (!eof() && is_digit(p_[i_])) ++i_;
  }

  if (!is_float && !overflow) {
    if (!negative) {
      node.kind = Node::Kind::Unsigned;
      node.u = mag;
      return {};
    }
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (mag >= 1 && mag <= limit) {
      node.kind = Node::Kind::Signed;
      // The magnitude 2^63 has no positive int64 counterpart to negate, so it maps straight to the
      // minimum. Thus -9223372036854775808 is Signed, while -9223372036854775809 becomes a float.
      node.i = mag == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return {};
    }
    if (mag == 0) {  // "-0" keeps its sign as a float
      node.kind = Node::Kind::Float;
      node.f = -0.0;
      return {};
    }
    // Below i64's range: falls through to a float.
  }

  double d = 0.0;
  // Converts the whole token, sign included, independently of the locale. Integers too large for
  // their 64-bit kind also arrive here, so 18446744073709551616 becomes a double rather than an
  // error, and digits beyond a double's precision are lost.
  auto [ptr, ec] = std::from_chars(p_ + start, p_ + i_, d);
  if (ec == std::errc::result_out_of_range) {
    // Either too large (an error) or too small (zero with the sign kept).
    // Estimate the decimal exponent of the first significant digit.
    std::string_view tok(p_ + start, i_ - start);
    std::size_t k = negative ? 1 : 0;
    // Power of ten of the first nonzero digit, before the written exponent is applied.
    long long sci = 0;
    bool found = false;
    long long int_digits = 0;
    while (k < tok.size() && is_digit(tok[k])) {
      if (tok[k] != '0' && !found) found = true;
      if (found) ++int_digits;
      ++k;
    }
    if (found) {
      // In 00-free integer parts such as 123, three digits put the leading one at 10^2, so sci is
      // 2.
      sci = int_digits - 1;
    } else if (k < tok.size() && tok[k] == '.') {
      ++k;
      long long zeros = 0;
      while (k < tok.size() && tok[k] == '0') {
        ++zeros;
        ++k;
      }
      // In 0.001 two zeros follow the point, which puts the first nonzero digit at 10^-3, so sci
      // is -3.
      sci = -(zeros + 1);
    }
    auto epos = tok.find_first_of("eE");
    long long exp = 0;
    if (epos != std::string_view::npos) {
      std::size_t e = epos + 1;
      bool eneg = false;
      if (e < tok.size() && (tok[e] == '+' || tok[e] == '-')) eneg = tok[e++] == '-';
      for (; e < tok.size(); ++e) {
        // Stops growing once exp has reached 100000, so a very long exponent cannot overflow it;
        // the remaining digits are merely skipped.
        if (exp < 100000) exp = exp * 10 + (tok[e] - '0');
      }
      if (eneg) exp = -exp;
    }
    // The sign of the sum is enough, as a double's limits lie hundreds of powers of ten away from
    // zero: 1e-400 gives -400 and becomes 0.0, while 1e400 gives 400 and is an error.
    if (sci + exp < 0) {
      d = negative ? -0.0 : 0.0;
    } else {
      return error("number out of range", at_index(i_));
    }
  } else if (ec != std::errc() || ptr != p_ + i_) {
    return error("invalid number", at_index(i_));
  }
  node.kind = Node::Kind::Float;
  node.f = d;
  return {};
}

// Compares the rest of a literal whose first byte run has already matched. It does not look past
// the word: for truex it succeeds, and run then rejects the x. Input that ends early, such as tru,
// gives the EOF error rather than a mismatch.
Result<void> Parser::parse_ident(const char* word, std::size_t len) {
  // p_[i_] is word[0].
  for (std::size_t k = 1; k < len; ++k) {
    if (i_ + k >= n_) {
      i_ = n_;
      return error("EOF while parsing a value", at_index(n_));
    }
    if (p_[i_ + k] != word[k]) return error("expected ident", at_index(i_ + k + 1));
  }
  i_ += len;
  return {};
}

// Leaves i_ where the value should start without checking that there is one; the top of run's loop
// reports a missing value. The key is cleared first because run passes the frame's key again and
// again, and parse_string only appends.
Result<void> Parser::parse_key_and_colon(std::string& key) {
  // p_[i_] is the key's opening quote.
  key.clear();
  auto r = parse_string(key);
  if (!r) return r;
  skip_ws();
  if (eof()) return peek_error("EOF while parsing an object");
  if (p_[i_] != ':') return peek_error("expected `:`");
  ++i_;
  skip_ws();
  return {};
}

// Alternates two phases. The outer loop reads a scalar or opens a container; the inner loop hands
// a finished value to the innermost frame, closes the containers that end there, and returns to
// the outer loop after a comma. For [1,{"a":2}] it opens the array, pushes 1, opens the object,
// reads its key, adds 2, closes the object at }, pushes it to the array and returns the array
// after ]. B decides what gets built; the syntax checks stay here.
template <class B>
Result<typename B::Value> Parser::run(B& build) {
  using Value = typename B::Value;
  std::vector<Frame<B>> stack;
  std::string text;  // the string being read
  skip_ws();
  Value value;
  for (;;) {
    // ---- read one value starting at i_ (whitespace already skipped) ----
    if (eof()) return peek_error("EOF while parsing a value");
    char c = p_[i_];
    Position start = at_index(i_ + 1);
    if (c == '[' || c == '{') {
      // stack.size() counts the containers already open, so with max_depth 2 the third nested
      // bracket fails, and with 0 only scalars are accepted.
      if (stack.size() >= max_depth_) return peek_error("recursion limit exceeded");
      bool array = c == '[';
      stack.emplace_back();
      Frame<B>& f = stack.back();
      f.value = array ? build.array() : build.object();
      f.array = array;
      build.start(f.value, start);
      build.open(f.index);
      ++i_;
      skip_ws();
      if (eof()) return peek_error(array ? "EOF while parsing a list" : "EOF while parsing an object");
      char close = array ? ']' : '}';
      // An empty container must be closed here, because its closing bracket is no value and would
      // fail at the top of the loop. It then goes on to the hand-over below like a scalar.
      if (p_[i_] == close) {
        build.finish(f.value, at_index(i_ + 1));
        build.close(f.value, f.index);
        ++i_;
        // f refers into the stack, so its value has to be moved out before pop_back destroys the
        // frame.
        value = std::move(f.value);
        stack.pop_back();
      } else if (array) {
        continue;  // read the first item
      } else if (p_[i_] == '"') {
        auto r = parse_key_and_colon(f.key);
        if (!r) return std::unexpected(r.error());
        continue;  // read the first member's value
      } else {
        return peek_error("key must be a string");
      }
    } else {
      Result<void> r;
      switch (c) {
        case '"':
          text.clear();
          r = parse_string(text);
          if (r) value = build.string(std::move(text));
          break;
        case 't':
          r = parse_ident("true", 4);
          value = build.boolean(true);
          break;
        case 'f':
          r = parse_ident("false", 5);
          value = build.boolean(false);
          break;
        case 'n':
          r = parse_ident("null", 4);
          value = build.null();
          break;
        default:
          if (c == '-' || is_digit(c)) {
            Number num;
            r = parse_number(num);
            if (r) value = build.number(num);
          } else {
            return peek_error("expected value");
          }
      }
      if (!r) return std::unexpected(r.error());
      build.start(value, start);
      // i_ is already past the token, so at_index(i_) is the column of its last character: true at
      // the start of a line spans columns 1 to 4. Containers finish before their bracket is
      // stepped over, hence i_ + 1 there. End positions are inclusive in both cases.
      build.finish(value, at_index(i_));
    }

    // ---- hand the finished value to the enclosing containers ----
    for (;;) {
      // No container is open any more, so the value is the whole document and only whitespace may
      // follow it.
      if (stack.empty()) {
        skip_ws();
        if (!eof()) return peek_error("trailing characters");
        return value;
      }
      Frame<B>& f = stack.back();
      bool array = f.array;
      if (array) {
        build.push(f.value, f.index, std::move(value));
      } else {
        build.add(f.value, f.index, std::move(f.key), std::move(value));
      }
      skip_ws();
      if (eof()) return peek_error(array ? "EOF while parsing a list" : "EOF while parsing an object");
      char d = p_[i_];
      char close = array ? ']' : '}';
      if (d == ',') {
        ++i_;
        skip_ws();
        if (eof()) return peek_error("EOF while parsing a value");
        // Checked before going back to read a value, so that [1,] gets this message and not
        // "expected value".
        if (p_[i_] == close) return peek_error("trailing comma");
        if (!array) {
          if (p_[i_] != '"') return peek_error("key must be a string");
          auto r = parse_key_and_colon(f.key);
          if (!r) return std::unexpected(r.error());
        }
        break;  // read the next value
      }
      if (d == close) {
        build.finish(f.value, at_index(i_ + 1));
        build.close(f.value, f.index);
        ++i_;
        value = std::move(f.value);
        stack.pop_back();
        // The closed container is now a finished value itself, so go round again to give it to its
        // parent. In [[[1]]] this happens three times in a row.
        continue;
      }
      return peek_error(array ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

// Builds Nodes: every member kept, positions recorded. The children of open
// containers gather on shared stacks and move into an exactly sized vector
// when their container closes, so no container grows step by step.
struct NodeBuilder {
  using Value = Node;
  // first holds the start position plus one, which leaves 0 free to mean that no child has arrived
  // yet.
  struct Index {
    std::size_t first = 0;  // where this container's children start on the stack
  };
  // Children of all open arrays; members does the same for objects. A container closes before its
  // parent receives another child, so the children of the innermost open array are at the tail of
  // items, and those of the innermost open object at the tail of members.
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;

  static Node with_kind(Node::Kind kind) {
    Node n;
    n.kind = kind;
    return n;
  }
  Node array() { return with_kind(Node::Kind::Array); }
  Node object() { return with_kind(Node::Kind::Object); }
  Node null() { return Node{}; }
  Node boolean(bool b) {
    Node n = with_kind(Node::Kind::Bool);
    n.boolean = b;
    return n;
  }
  Node string(std::string&& s) {
    Node n = with_kind(Node::Kind::String);
    n.s = std::move(s);
    return n;
  }
  // Copies all three fields; parse_number sets one of them and the others keep their zero
  // defaults.
  Node number(const Number& num) {
    Node n = with_kind(num.kind);
    n.u = num.u;
    n.i = num.i;
    n.f = num.f;
    return n;
  }
  void start(Node& n, Position p) { n.pos = p; }
  void finish(Node& n, Position p) { n.end = p; }
  void open(Index& index) { index.first = 0; }
  void push(Node&, Index& index, Node&& item) {
    if (index.first == 0) index.first = items.size() + 1;
    items.push_back(std::move(item));
  }
  void add(Node&, Index& index, std::string&& key, Node&& member) {
    if (index.first == 0) index.first = members.size() + 1;
    members.emplace_back(std::move(key), std::move(member));
  }
  // Takes the tail from first onward and cuts the stack back to what the parent had gathered. For
  // [1,[2,3]] the stack holds 1, 2, 3 when the inner array closes with first at 2; it takes 2 and
  // 3, and the outer array then receives it right after 1. Without the erase, the parent would
  // also collect the moved-from leftovers.
  void close(Node& n, Index& index) {
    if (index.first == 0) return;  // empty
    auto first = static_cast<std::ptrdiff_t>(index.first - 1);
    if (n.kind == Node::Kind::Array) {
      n.items.assign(std::make_move_iterator(items.begin() + first), std::make_move_iterator(items.end()));
      items.erase(items.begin() + first, items.end());
    } else {
      n.members.assign(std::make_move_iterator(members.begin() + first), std::make_move_iterator(members.end()));
      members.erase(members.begin() + first, members.end());
    }
  }
};

// Builds Json values directly; a member given again replaces the earlier
// one in the place where the key first appeared.
struct JsonBuilder {
  using Value = Json;
  // Small objects are searched in place; large ones get a key index so a
  // document with many members does not take quadratic time.
  struct Index {
    // Copies of the keys with their offsets in the object. It stays empty while the object is
    // small. Offsets do not go stale, since members are only appended or overwritten in place.
    std::unordered_map<std::string, std::size_t> position;
  };
  static constexpr std::size_t kIndexFrom = 32;
  Json array() { return Json::array(); }
  Json object() { return Json::object(); }
  Json null() { return Json(nullptr); }
  Json boolean(bool b) { return Json(b); }
  Json string(std::string&& s) { return Json(std::move(s)); }
  // Keeps the integer kinds apart from floats, so a large Unsigned such as 18446744073709551615 is
  // stored exactly.
  Json number(const Number& num) {
    switch (num.kind) {
      case Node::Kind::Unsigned: return Json(num.u);
      case Node::Kind::Signed: return Json(num.i);
      default: return Json(num.f);
    }
  }
  void start(Json&, Position) {}
  void finish(Json&, Position) {}
  void open(Index&) {}
  void close(Json&, Index&) {}
  void push(Json& array, Index&, Json&& item) { array.get_ref<Json::array_t&>().push_back(std::move(item)); }
  // For {"a":1,"b":2,"a":3} the result is {"a":3,"b":2}. emplace_back on the object's storage does
  // not look for duplicates, so both the scan and the index path must search before they append.
  void add(Json& object, Index& index, std::string&& key, Json&& member) {
    auto& obj = object.get_ref<Json::object_t&>();
    if (obj.size() < kIndexFrom) {
      for (auto& [k, v] : obj) {
        if (k == key) {
          v = std::move(member);
          return;
        }
      }
      obj.emplace_back(std::move(key), std::move(member));
      return;
    }
    // Built once, when a member arrives at an object that already holds 32. The keys there are
    // unique, so the offsets run from 0 to 31, and later calls keep the index in step.
    if (index.position.empty()) {
      index.position.reserve(obj.size() * 2);
      for (std::size_t k = 0; k < obj.size(); ++k) index.position.emplace(obj.begin()[static_cast<std::ptrdiff_t>(k)].first, k);
    }
    // obj.size() is the offset that a new member gets from emplace_back below. The map takes a
    // copy of key, because key itself is still to be moved into the object.
    auto [it, inserted] = index.position.try_emplace(key, obj.size());
    if (!inserted) {
      obj.begin()[static_cast<std::ptrdiff_t>(it->second)].second = std::move(member);
      return;
    }
    obj.emplace_back(std::move(key), std::move(member));
  }
};

// Takes the node apart as it goes, moving its strings and children out, so the caller must not
// rely on its contents afterwards. Recurses once per nesting level.
Json to_json_moved(Node&& node) {
  switch (node.kind) {
    case Node::Kind::Null: return Json(nullptr);
    case Node::Kind::Bool: return Json(node.boolean);
    case Node::Kind::Unsigned: return Json(node.u);
    case Node::Kind::Signed: return Json(node.i);
    case Node::Kind::Float: return Json(node.f);
    case Node::Kind::String: return Json(std::move(node.s));
    case Node::Kind::Array: {
      Json out = Json::array();
      auto& arr = out.get_ref<Json::array_t&>();
      arr.reserve(node.items.size());
      for (Node& item : node.items) arr.push_back(to_json_moved(std::move(item)));
      return out;
    }
    case Node::Kind::Object: {
      // Going through add applies the same rule to repeated keys as parse does, so text read by
      // parse_node and then converted gives the value that parse builds directly.
      JsonBuilder build;
      JsonBuilder::Index index;
      Json out = Json::object();
      for (auto& [key, member] : node.members) build.add(out, index, std::move(key), to_json_moved(std::move(member)));
      return out;
    }
  }
  return Json(nullptr);
}

}  // namespace

// Running out of memory becomes an error result without a position; other exceptions are not
// caught. parse does the same.
Result<Node> parse_node(std::string_view text, ParseOptions options) {
  try {
    NodeBuilder build;
    return Parser(text, options).run(build);
  } catch (const std::bad_alloc&) {
    return fail("out of memory while parsing JSON");
  }
}

Result<Json> parse(std::string_view text, ParseOptions options) {
  try {
    JsonBuilder build;
    return Parser(text, options).run(build);
  } catch (const std::bad_alloc&) {
    return fail("out of memory while parsing JSON");
  }
}

// Works on a full copy, because to_json_moved empties its input and node has to stay intact. Both
// trees exist for a while, which matters for large documents.
Json to_json(const Node& node) {
  Node copy = node;
  return to_json_moved(std::move(copy));
}

// Goes the opposite way to to_json. There is no source text, so pos and end keep their defaults.
// Null and discarded values both give the default Node, the same one that NodeBuilder uses for
// null. Recurses once per nesting level.
Node from_json(const Json& value) {
  Node n;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = value.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::Unsigned;
      n.u = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer: {
      // A signed 5 becomes Unsigned 5, while -5 stays Signed.
      auto v = value.get<std::int64_t>();
      // Non-negative integers read from text are always unsigned; keep one form.
      if (v >= 0) {
        n.kind = Node::Kind::Unsigned;
        n.u = static_cast<std::uint64_t>(v);
      } else {
        n.kind = Node::Kind::Signed;
        n.i = v;
      }
      break;
    }
    case Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.f = value.get<double>();
      break;
    case Json::value_t::string:
      n.kind = Node::Kind::String;
      n.s = value.get_ref<const std::string&>();
      break;
    case Json::value_t::binary: {
      n.kind = Node::Kind::Array;
      // Node has no binary kind, so the bytes 0x01 0xFF become the array [1, 255], and to_json
      // then gives an array rather than binary.
      for (std::uint8_t b : value.get_binary()) {
        Node item;
        item.kind = Node::Kind::Unsigned;
        item.u = b;
        n.items.push_back(std::move(item));
      }
      break;
    }
    case Json::value_t::array:
      n.kind = Node::Kind::Array;
      n.items.reserve(value.size());
      for (const Json& item : value) n.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      n.kind = Node::Kind::Object;
      n.members.reserve(value.size());
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        n.members.emplace_back(key, from_json(member));
      }
      break;
  }
  return n;
}

}  // namespace zelk::json
