/*
 * Walks TOML text once with a cursor and records byte offsets of headers, key/value pairs and
 * array elements, and also quotes strings for writing back. scan() and scan_array() each drive a
 * Lexer of their own, whose methods move a shared position forward and report failure by false or
 * nullopt. Values are only skipped, never converted; keys are the part that gets decoded. Offsets
 * refer to the text passed in, so they no longer hold once that text is edited.
 */
#include "zelk/toml_layout.hpp"

#include <fmt/format.h>

namespace zelk::toml_layout {

namespace {

// A cursor over borrowed text, which must outlive the lexer. Each method expects pos at the start
// of its construct and leaves it just after. On failure pos stays wherever the scan stopped, so
// callers give up instead of trying another reading.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : t_(text) {}

  std::size_t pos = 0;

  bool at_end() const { return pos >= t_.size(); }
  // Past the end this yields a NUL, which matches none of the characters tested for, so callers
  // can compare without a bounds check. Loops that run until some character appears still need
  // at_end() to stop.
  char peek(std::size_t ahead = 0) const { return pos + ahead < t_.size() ? t_[pos + ahead] : '\0'; }
  bool starts(std::string_view s) const { return t_.substr(pos, s.size()) == s; }

  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t')) ++pos;
  }
  void skip_comment() {
    if (peek() == '#')
      while (!at_end() && peek() != '\n') ++pos;
  }
  // White space, newlines and comments, as allowed between array elements.
  void skip_trivia() {
    // A comment stops before its newline, so one round is not enough for several comment lines.
    // The loop repeats until a round moves nothing.
    for (;;) {
      const std::size_t before = pos;
      while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++pos;
      skip_comment();
      if (pos == before) return;
    }
  }
  // The rest of the line after a statement: blanks, a comment, the newline.
  void finish_line() {
    skip_blanks();
    skip_comment();
    if (peek() == '\r') ++pos;
    if (peek() == '\n') ++pos;
  }

  // Moves past a quoted string of any of the four kinds, starting on its opening quote. Text goes
  // to decoded, when given, for single-line strings only; the triple-quoted branch just finds the
  // end.
  bool string(std::string* decoded) {
    const char q = peek();
    const bool basic = q == '"';
    const std::string triple(3, q);
    // An empty string followed by anything but a third quote fails this test and is closed by the
    // single-line loop below.
    if (starts(triple)) {
      pos += 3;
      for (;;) {
        if (at_end()) return false;
        if (basic && peek() == '\\') {
          // Skipping both characters keeps an escaped quote from ending the string. Literal
          // strings have no escapes, so there a backslash is ordinary text.
          pos += 2;
          continue;
        }
        if (starts(triple)) {
          pos += 3;
          // Up to two quotes may close the content right before the delimiter.
          for (int extra = 0; extra < 2 && peek() == q; ++extra) ++pos;
          return true;
        }
        ++pos;
      }
    }
    ++pos;
    for (;;) {
      if (at_end() || peek() == '\n') return false;
      const char c = peek();
      if (c == q) {
        ++pos;
        return true;
      }
      if (basic && c == '\\') {
        const char e = peek(1);
        pos += 2;
        if (decoded) {
          switch (e) {
            case 'n': *decoded += '\n'; break;
            case 't': *decoded += '\t'; break;
            case 'r': *decoded += '\r'; break;
            case 'b': *decoded += '\b'; break;
            case 'f': *decoded += '\f'; break;
            default: *decoded += e; break;  // \" \\ and escapes a key never needs decoded
          }
        }
        continue;
      }
      if (decoded) *decoded += c;
      ++pos;
    }
  }

  static bool bare_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }

  // Splits a dotted key: a."b.c".d gives the parts a, b.c and d. Blanks after the last part are
  // skipped too, so the caller finds pos on the '=' or ']'.
  std::optional<std::vector<std::string>> key() {
    std::vector<std::string> parts;
    for (;;) {
      skip_blanks();
      std::string part;
      if (peek() == '"' || peek() == '\'') {
        if (!string(&part)) return std::nullopt;
      } else {
        const std::size_t start = pos;
        while (!at_end() && bare_char(peek())) ++pos;
        if (pos == start) return std::nullopt;
        part.assign(t_.substr(start, pos - start));
      }
      parts.push_back(std::move(part));
      skip_blanks();
      if (peek() != '.') return parts;
      ++pos;
    }
  }

  // A number, boolean or date runs up to white space, a separator or a comment.
  void skip_bare_value() {
    while (!at_end()) {
      const char d = peek();
      if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ',' || d == ']' || d == '}' || d == '#') return;
      ++pos;
    }
  }

  bool value() {
    const char c = peek();
    if (c == '"' || c == '\'') return string(nullptr);
    if (c == '[') return array(nullptr);
    if (c == '{') return inline_table();
    const std::size_t start = pos;
    skip_bare_value();
    // Dates may hold one space between the date and the time.
    if (peek() == ' ' && pos > start && pos + 1 < t_.size() && t_[pos + 1] >= '0' && t_[pos + 1] <= '9' &&
        pos - start == 10) {
      // In 1979-05-27 07:32:00 the first run is ten characters long and a digit follows the space,
      // so the time belongs to the same value.
      ++pos;
      skip_bare_value();
    }
    return pos > start;
  }

  // Nested arrays are walked with a null out, so only the outermost elements are recorded: [[1,
  // 2], 3] has two.
  bool array(InlineArray* out) {
    if (out) out->open = pos;
    ++pos;
    for (;;) {
      skip_trivia();
      if (at_end()) return false;
      // Testing for the bracket before each element also accepts a trailing comma, as in [1, 2,].
      if (peek() == ']') {
        if (out) out->close = pos;
        ++pos;
        return true;
      }
      const std::size_t start = pos;
      if (!value()) return false;
      if (out) out->elements.push_back(Span{start, pos});
      skip_trivia();
      if (peek() == ',') {
        ++pos;
      } else if (peek() != ']') {
        return false;
      }
    }
  }

  bool inline_table() {
    ++pos;
    for (;;) {
      skip_trivia();
      if (at_end()) return false;
      if (peek() == '}') {
        ++pos;
        return true;
      }
      if (!key()) return false;
      skip_blanks();
      if (peek() != '=') return false;
      ++pos;
      skip_blanks();
      if (!value()) return false;
      skip_trivia();
      if (peek() == ',') ++pos;
    }
  }

 private:
  std::string_view t_;
};

}  // namespace

// Records everything in text order and gives nullopt at the first construct it cannot follow.
// Empty text yields an empty document.
std::optional<Document> scan(std::string_view text) {
  Document doc;
  Lexer lx(text);
  int table = -1;
  for (;;) {
    lx.skip_trivia();
    if (lx.at_end()) return doc;
    const std::size_t start = lx.pos;
    if (lx.peek() == '[') {
      Header header;
      std::size_t line_start = start;
      while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
      // A header's range includes its indentation, whereas kv.start below is the first character
      // of the key itself.
      header.line_start = line_start;
      header.array = lx.peek(1) == '[';
      lx.pos += header.array ? 2 : 1;
      auto key = lx.key();
      if (!key) return std::nullopt;
      header.key = std::move(*key);
      lx.skip_blanks();
      if (lx.peek() != ']') return std::nullopt;
      ++lx.pos;
      if (header.array) {
        if (lx.peek() != ']') return std::nullopt;
        ++lx.pos;
      }
      lx.finish_line();
      header.end = lx.pos;
      doc.headers.push_back(std::move(header));
      table = static_cast<int>(doc.headers.size()) - 1;
      continue;
    }
    KeyValue kv;
    kv.start = start;
    auto key = lx.key();
    if (!key) return std::nullopt;
    kv.key = std::move(*key);
    lx.skip_blanks();
    if (lx.peek() != '=') return std::nullopt;
    ++lx.pos;
    lx.skip_blanks();
    kv.value_start = lx.pos;
    if (!lx.value()) return std::nullopt;
    // Taken before the rest of the line is skipped: for "a = 1  # x" the value spans offsets 4 to
    // 5, without blanks or comment.
    kv.value_end = lx.pos;
    kv.table = table;
    doc.values.push_back(std::move(kv));
    lx.finish_line();
  }
}

std::optional<InlineArray> scan_array(std::string_view text, std::size_t open) {
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  Lexer lx(text);
  lx.pos = open;
  InlineArray out;
  if (!lx.array(&out)) return std::nullopt;
  return out;
}

std::string basic_string(std::string_view value) {
  std::string out = "\"";
  // With a signed char, bytes of 0x80 and above would be negative and pass for control characters.
  // As unsigned values they are copied unchanged, which keeps UTF-8 intact.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        else
          out += static_cast<char>(c);
    }
  }
  out += "\"";
  return out;
}

}  // namespace zelk::toml_layout
