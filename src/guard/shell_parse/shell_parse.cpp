/*
 * Reads a shell command line in a single forward pass and collects its simple commands, their
 * redirections and the reasons why parts could not be read. `parse_list` is the main loop for
 * separators, groups and keywords; `read_word` and its helpers put words together, and a
 * substitution starts another `Parser` one level deeper. All of these parsers write to the same
 * `Script`, so a command inside `$(...)` is listed ahead of the command whose word contains it. A
 * syntax problem does not stop the pass: it is noted in `unreadable` and reading goes on.
 */
#include "guard/shell_parse/shell_parse.hpp"

#include <cstddef>
#include <string>

namespace zelk::shell_parse {

namespace {

// Deeper nesting of substitutions and groups than this is not followed (and
// said so): a real command line never comes near it, and a bound keeps the
// parser's stack small.
constexpr int kMaxDepth = 48;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The characters that end an unquoted word. A newline is among them but is no blank, because it
// also ends the command.
bool is_meta(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
         c == '<' || c == '>';
}
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
// Empty text is not a number, so a redirection with an empty target is not taken for a descriptor
// copy.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Text that only an arithmetic evaluation reads: no quotes, escapes,
// substitutions or command separators. Anything else after "((" is read as
// nested subshells, so whatever could run is seen.
bool looks_arithmetic(std::string_view body) {
  // `$` and `(` are each allowed below, so the pair that starts a substitution has to be ruled out
  // first.
  if (body.find("$(") != std::string_view::npos) return false;
  for (char c : body) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view(" \t+-*/%<>=!&|^~?:,()[]#$_.").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// In `Pattern` mode, words up to the `)` are alternatives to match and are discarded; in `Body`
// mode they are commands, until `;;` or its variants switch back.
enum class CaseMode { Pattern, Body };

// Held from the `<<` until the end of its line, because the body starts only on the next line. A
// quoted delimiter means that the body is taken literally, without expansions.
struct PendingHeredoc {
  std::string delimiter;
  bool quoted = false;
  bool strip_tabs = false;
};

// Holds a view of the text and a reference to the shared result, so both must outlive it. The
// command being built, the open `case` blocks and the waiting here-documents belong to each
// parser, which keeps a nested list from disturbing the one around it.
class Parser {
 public:
  Parser(std::string_view text, int depth, Script& out) : s_(text), depth_(depth), out_(out) {}

  // Reads commands until the end of the text, or until the closing ")" when
  // `close` is set; true when that ")" was found (the position is after it).
  bool parse_list(bool close);
  // Runs the expansions of text that is only expanded (a here-document body).
  void scan_expansions();
  std::size_t pos() const { return i_; }
  void set_pos(std::size_t p) { i_ = p; }

 private:
  // Taken as a view: building strings from literals here trips a false
  // bounds warning of GCC 12 at -O2.
  void unreadable(std::string_view why) {
    // Each reason is listed once, however often it occurs.
    for (const auto& u : out_.unreadable) {
      if (u == why) return;
    }
    out_.unreadable.emplace_back(why);
  }
  // False beyond the end of the text, so looking ahead needs no bounds check of its own.
  bool at(char c, std::size_t k = 0) const { return i_ + k < s_.size() && s_[i_ + k] == c; }
  bool at_pos(std::size_t p, char c) const { return p < s_.size() && s_[p] == c; }

  Word read_word();
  void read_single(Word& w);
  void read_double(Word& w);
  void read_dollar(Word& w, bool in_double);
  void read_backquote(Word& w);
  void read_ansi_c(Word& w);
  // Parses a nested list up to its ")" (the position is after the "(").
  void nested_list();
  // Skips to the ")" that balances an already consumed "(", without parsing.
  void skip_balanced(char open, char close);
  void read_redirect(int fd);
  void read_heredoc_bodies();
  void finish(bool next_piped);
  void add_display(const std::string& piece) { display_.push_back(piece); }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  Script& out_;

  Command cur_;
  // Words and redirections in the order they were written; `finish` joins them with spaces into
  // the command's text.
  std::vector<std::string> display_;
  std::vector<PendingHeredoc> heredocs_;
  // A stack, since a `case` may stand in the body of another; the innermost is at the back.
  std::vector<CaseMode> cases_;
  bool skip_list_ = false;   // the words of a `for` list up to the separator
  bool expect_name_ = false; // the loop variable or function name after `for`/`function`
  bool expect_in_ = false;   // the word after a `case` subject
  int braces_ = 0;           // parameter expansions open around the position
};

// Closes the current command at a separator. One without words or redirections is dropped, so `;`
// after a group adds nothing. For `a | b` the call at `|` stores `a` and marks the command that
// follows as piped. `expect_in_` is left as it is, because `in` may stand on the line after the
// `case` subject.
void Parser::finish(bool next_piped) {
  if (!cur_.words.empty() || !cur_.redirects.empty()) {
    std::string text;
    for (std::size_t k = 0; k < display_.size(); ++k) {
      if (k) text += ' ';
      text += display_[k];
    }
    cur_.text = std::move(text);
    out_.commands.push_back(std::move(cur_));
  }
  // The old command has been moved from. It is replaced before the pipe flag is set, or the reset
  // would erase the flag.
  cur_ = Command{};
  display_.clear();
  cur_.piped_in = next_piped;
  skip_list_ = false;
  expect_name_ = false;
}

void Parser::read_single(Word& w) {
  // At the opening quote; no escapes inside.
  const std::size_t close = s_.find('\'', i_ + 1);
  w.quoted = true;
  if (close == std::string_view::npos) {
    unreadable("the command does not parse (an unclosed quote)");
    w.text.append(s_.substr(i_ + 1));
    w.pattern.append(s_.substr(i_ + 1));
    i_ = s_.size();
    return;
  }
  for (char c : s_.substr(i_ + 1, close - i_ - 1)) {
    w.text += c;
    // Quoted wildcards are literal, so they are escaped in the pattern: `'a*'` gives the text `a*`
    // and the pattern `a\*`.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') w.pattern += '\\';
    w.pattern += c;
  }
  i_ = close + 1;
}

void Parser::read_ansi_c(Word& w) {
  // At "$'": the escapes of bash's ANSI-C quoting that can spell a name.
  i_ += 2;
  w.quoted = true;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == '\'') {
      ++i_;
      return;
    }
    if (c != '\\' || i_ + 1 >= s_.size()) {
      w.text += c;
      w.pattern += c;
      ++i_;
      continue;
    }
    char e = s_[i_ + 1];
    i_ += 2;
    std::string add;
    switch (e) {
      case 'n': add = "\n"; break;
      case 't': add = "\t"; break;
      case 'r': add = "\r"; break;
      case 'a': add = "\a"; break;
      case 'b': add = "\b"; break;
      case 'e':
      case 'E': add = "\x1b"; break;
      case 'f': add = "\f"; break;
      case 'v': add = "\v"; break;
      case '\\': add = "\\"; break;
      case '\'': add = "'"; break;
      case '"': add = "\""; break;
      case '?': add = "?"; break;
      // At most two hex digits: `\x41` is 4 * 16 + 1 = 65, the letter `A`. Without a digit the two
      // characters stay as written.
      case 'x': {
        int v = 0;
        int n = 0;
        while (n < 2 && i_ < s_.size() && hex(s_[i_]) >= 0) v = v * 16 + hex(s_[i_++]), ++n;
        if (n == 0) {
          add = "\\x";
        } else {
          add = std::string(1, static_cast<char>(v));
        }
        break;
      }
      case 'u':
      case 'U':
      case 'c':
        // Unicode escapes and control characters: not worth decoding here;
        // the word is treated as one the shell computes.
        w.plain = false;
        break;
      default:
        // Up to three octal digits: `\101` is 64 + 1 = 65. The mask keeps one byte, so `\777`,
        // which is 511, becomes 255.
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          int n = 1;
          while (n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7') v = v * 8 + (s_[i_++] - '0'), ++n;
          add = std::string(1, static_cast<char>(v & 0xFF));
        } else {
          add = std::string("\\") + e;
        }
    }
    w.text += add;
    w.pattern += add;
  }
  unreadable("the command does not parse (an unclosed quote)");
}

// The opening character has been consumed, hence the level of 1. Escaped characters and
// single-quoted stretches are stepped over, so a `)` inside them does not count.
void Parser::skip_balanced(char open, char close) {
  int level = 1;
  while (i_ < s_.size() && level > 0) {
    char c = s_[i_];
    if (c == '\\') {
      i_ += 2;
      continue;
    }
    if (c == '\'') {
      auto q = s_.find('\'', i_ + 1);
      i_ = q == std::string_view::npos ? s_.size() : q + 1;
      continue;
    }
    if (c == open) ++level;
    if (c == close) --level;
    ++i_;
  }
  if (level > 0) {
    unreadable("the command does not parse (an unclosed parenthesis)");
    // A backslash at the very end moves the position one past the text; this brings it back.
    i_ = s_.size();
  }
}

// At the depth limit the contents are skipped and reported, but the position still moves past the
// `)`, so the rest of the line is read. Otherwise the inner parser works on the same text, and
// only the position is handed over and taken back.
void Parser::nested_list() {
  if (depth_ >= kMaxDepth) {
    unreadable("the command nests substitutions or groups too deeply to read");
    skip_balanced('(', ')');
    return;
  }
  Parser inner(s_, depth_ + 1, out_);
  inner.set_pos(i_);
  if (!inner.parse_list(true)) unreadable("the command does not parse (an unclosed parenthesis)");
  i_ = inner.pos();
}

void Parser::read_backquote(Word& w) {
  // At the opening backquote: the inner text loses the backslashes before
  // "$", "`" and "\", then runs as a command list of its own.
  w.plain = false;
  std::string inner;
  std::size_t j = i_ + 1;
  bool closed = false;
  while (j < s_.size()) {
    char c = s_[j];
    if (c == '\\' && j + 1 < s_.size()) {
      char n = s_[j + 1];
      // `\$x` becomes `$x` for the inner list, while `\n` keeps its backslash.
      if (n != '$' && n != '`' && n != '\\') inner += '\\';
      inner += n;
      j += 2;
      continue;
    }
    if (c == '`') {
      closed = true;
      ++j;
      break;
    }
    inner += c;
    ++j;
  }
  if (!closed) unreadable("the command does not parse (an unclosed backquote)");
  w.text.append(s_.substr(i_, j - i_));
  w.pattern.append(s_.substr(i_, j - i_));
  // Moved past the closing backquote before the depth check, so that the limit skips the contents
  // without stalling the outer word.
  i_ = j;
  if (depth_ >= kMaxDepth) {
    unreadable("the command nests substitutions or groups too deeply to read");
    return;
  }
  // The unescaped text is a string of its own, so positions in it mean nothing to the outer parser
  // and none is carried back.
  Parser nested(inner, depth_ + 1, out_);
  nested.parse_list(false);
}

// Tries the longer forms first: `$((` before `$(`, then `${`, the two quoted forms, names and
// single-character parameters. The copy of the source runs from `start` to the current position,
// so each branch moves the position before it calls `keep_source`.
void Parser::read_dollar(Word& w, bool in_double) {
  // At "$".
  const std::size_t start = i_;
  auto keep_source = [&] {
    // What the shell computes is shown as written.
    w.text.append(s_.substr(start, i_ - start));
    w.pattern.append(s_.substr(start, i_ - start));
    w.plain = false;
  };
  if (at('(', 1) && at('(', 2)) {
    const std::size_t body = i_ + 3;
    std::size_t end = body;
    {
      // Only a look ahead: the position is restored, because the text may turn out to be a command
      // substitution that must be parsed from its start.
      const std::size_t saved = i_;
      i_ = body;
      skip_balanced('(', ')');
      end = i_;
      i_ = saved;
    }
    const std::string_view text = s_.substr(body, end > body ? end - 1 - body : 0);
    // The first balancing `)` must be followed directly by a second. For `$((1+2))` the text
    // between is `1+2` and it is arithmetic; in `$((echo a); b)` a `;` follows, so it is read as
    // commands instead.
    if (end <= s_.size() && end > body && at_pos(end, ')') && looks_arithmetic(text)) {
      i_ = end + 1;
      keep_source();
      return;
    }
  }
  if (at('(', 1)) {
    i_ += 2;
    nested_list();
    keep_source();
    return;
  }
  if (at('{', 1)) {
    // Parameter expansion: its operands may hold substitutions of their own.
    i_ += 2;
    w.plain = false;
    // Nested `${` recurses within the same parser, where `depth_` does not grow, so it needs a
    // count of its own to bound the stack.
    if (braces_ >= kMaxDepth) {
      unreadable("the command nests substitutions or groups too deeply to read");
      skip_balanced('{', '}');
      keep_source();
      return;
    }
    ++braces_;
    int level = 1;
    // Receives words that are thrown away. The operands are read for their side effect: in
    // `${x:-$(rm a)}` the command `rm a` is recorded.
    Word scratch;
    while (i_ < s_.size() && level > 0) {
      char c = s_[i_];
      if (c == '\\') {
        i_ += 2;
      } else if (c == '\'' && !in_double) {
        read_single(scratch);
      } else if (c == '"') {
        read_double(scratch);
      } else if (c == '$') {
        read_dollar(scratch, in_double);
      } else if (c == '`') {
        read_backquote(scratch);
      } else {
        if (c == '{') ++level;
        if (c == '}') --level;
        ++i_;
      }
    }
    --braces_;
    if (level > 0) unreadable("the command does not parse (an unclosed parameter expansion)");
    keep_source();
    return;
  }
  if (!in_double && at('\'', 1)) {
    read_ansi_c(w);
    return;
  }
  if (!in_double && at('"', 1)) {
    ++i_;
    read_double(w);
    return;
  }
  if (i_ + 1 < s_.size()) {
    char n = s_[i_ + 1];
    if (is_name_start(n)) {
      i_ += 2;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
      keep_source();
      return;
    }
    if ((n >= '0' && n <= '9') || n == '@' || n == '*' || n == '#' || n == '?' || n == '$' || n == '!' ||
        n == '-') {
      // One character only: `$10` is `$1` followed by the digit 0.
      i_ += 2;
      keep_source();
      return;
    }
  }
  // A lone "$" is itself.
  w.text += '$';
  w.pattern += '$';
  ++i_;
}

void Parser::read_double(Word& w) {
  // At the opening double quote.
  ++i_;
  w.quoted = true;
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return;
    }
    if (c == '\\' && i_ + 1 < s_.size()) {
      char n = s_[i_ + 1];
      if (n == '\n') {
        i_ += 2;
        continue;
      }
      // Inside double quotes a backslash escapes only these four. Before another character it
      // stays: `"a\*"` has the text `a\*` and the pattern `a\\\*`, a literal backslash and a
      // literal star.
      if (n == '$' || n == '`' || n == '"' || n == '\\') {
        w.text += n;
        if (n == '\\') w.pattern += '\\';
        w.pattern += n;
      } else {
        w.text += '\\';
        w.text += n;
        w.pattern += "\\\\";
        if (n == '*' || n == '?' || n == '[' || n == ']') w.pattern += '\\';
        w.pattern += n;
      }
      i_ += 2;
      continue;
    }
    if (c == '$') {
      read_dollar(w, true);
      continue;
    }
    if (c == '`') {
      read_backquote(w);
      continue;
    }
    w.text += c;
    if (c == '*' || c == '?' || c == '[' || c == ']') w.pattern += '\\';
    w.pattern += c;
    ++i_;
  }
  unreadable("the command does not parse (an unclosed quote)");
}

// Joins adjacent pieces into one word, so `a'b'"c"` is `abc`. `text` has the quotes removed and
// `pattern` keeps quoted wildcards escaped. Stops at the first unquoted separator without
// consuming it, and returns an empty word if it starts on one.
Word Parser::read_word() {
  Word w;
  bool lbrace = false;
  bool brace_sep = false;
  bool bracket = false;
  const std::size_t start = i_;
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (is_meta(c)) break;
    if (c == '\\') {
      if (i_ + 1 >= s_.size()) {
        ++i_;
        break;
      }
      char n = s_[i_ + 1];
      i_ += 2;
      if (n == '\n') continue;  // a line continuation
      // An escaped character counts as quoting, which keeps `\if` from being taken for the
      // keyword.
      w.quoted = true;
      w.text += n;
      if (n == '*' || n == '?' || n == '[' || n == ']' || n == '\\') w.pattern += '\\';
      w.pattern += n;
      continue;
    }
    if (c == '\'') {
      read_single(w);
      continue;
    }
    if (c == '"') {
      read_double(w);
      continue;
    }
    if (c == '$') {
      read_dollar(w, false);
      continue;
    }
    if (c == '`') {
      read_backquote(w);
      continue;
    }
    if (c == '~' && i_ == start) w.plain = false;  // a home directory the shell fills in
    // Quoted and escaped wildcards were handled above, so those that arrive here are active. A `]`
    // counts only after a `[`.
    if (c == '*' || c == '?') w.glob = true;
    if (c == '[') bracket = true;
    if (c == ']' && bracket) w.glob = true;
    if (c == '{') lbrace = true;
    // `{a,b}` and `{1..3}` are expansions; `{}` and `{a}` have no separator between the braces and
    // stay plain.
    if (lbrace && (c == ',' || (c == '.' && at('.', 1)))) brace_sep = true;
    if (c == '}' && lbrace && brace_sep) w.plain = false;  // a brace expansion
    w.text += c;
    w.pattern += c;
    ++i_;
  }
  return w;
}

// `fd` is -1 when no number was written. The longest operators are tested first, since `<<<` also
// begins with `<<`; the length of the chosen one is what moves the position.
void Parser::read_redirect(int fd) {
  std::string op;
  if (at('&')) {
    op = at('>', 2) ? "&>>" : "&>";
  } else if (at('>')) {
    if (at('>', 1)) {
      op = ">>";
    } else if (at('|', 1)) {
      op = ">|";
    } else if (at('&', 1)) {
      op = ">&";
    } else {
      op = ">";
    }
  } else {
    if (at('<', 1) && at('<', 2)) {
      op = "<<<";
    } else if (at('<', 1) && at('-', 2)) {
      op = "<<-";
    } else if (at('<', 1)) {
      op = "<<";
    } else if (at('&', 1)) {
      op = "<&";
    } else if (at('>', 1)) {
      op = "<>";
    } else {
      op = "<";
    }
  }
  i_ += op.size();
  while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  Redirect r;
  r.op = op;
  r.fd = fd;
  if (i_ >= s_.size() || is_meta(s_[i_])) {
    // The redirection is still recorded, with an empty target, so the command does not look as if
    // it had none.
    unreadable("the command does not parse (a redirection without a target)");
  } else {
    r.target = read_word();
  }
  if (op == "<<" || op == "<<-") {
    // The delimiter is compared after quote removal: `<<'EOF'` ends at the line `EOF`, and the
    // quotes survive only as the flag.
    heredocs_.push_back({r.target.text, r.target.quoted, op == "<<-"});
    cur_.here_input = true;
  } else if (op == "<<<") {
    cur_.here_input = true;
  }
  add_display((fd >= 0 ? std::to_string(fd) : std::string()) + op);
  add_display(r.target.text);
  cur_.redirects.push_back(std::move(r));
}

void Parser::read_heredoc_bodies() {
  // At the line after the one that named the here-documents.
  for (const auto& h : heredocs_) {
    const std::size_t body_start = i_;
    std::size_t body_end = s_.size();
    bool found = false;
    while (i_ < s_.size()) {
      std::size_t nl = s_.find('\n', i_);
      std::size_t end = nl == std::string_view::npos ? s_.size() : nl;
      std::string_view line = s_.substr(i_, end - i_);
      // Leading tabs are removed before the comparison, so an indented delimiter ends a `<<-`
      // body. Several bodies follow one another in the order their operators were written.
      if (h.strip_tabs) {
        while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
      }
      const std::size_t line_start = i_;
      i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      if (line == h.delimiter) {
        body_end = line_start;
        found = true;
        break;
      }
    }
    if (!found) body_end = s_.size();
    // An unquoted body is expanded by the shell, so a `$(id)` in it runs and has to be listed as a
    // command.
    if (!h.quoted && body_end > body_start) {
      Parser body(s_.substr(body_start, body_end - body_start), depth_ + 1, out_);
      body.scan_expansions();
    }
  }
  heredocs_.clear();
}

void Parser::scan_expansions() {
  Word scratch;
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c == '\\') {
      i_ += 2;
    } else if (c == '$') {
      // Quotes have no meaning in a here-document body, so `$'` must not open a quoted string
      // here; the double-quote mode gives that.
      read_dollar(scratch, true);
    } else if (c == '`') {
      read_backquote(scratch);
    } else {
      ++i_;
    }
  }
}

// Each turn of the loop starts between words. Separators call `finish`, a keyword is swallowed so
// that the next word can begin a command, and what is left is added to the current command. False
// at the end of the text, where an open `case` is reported.
bool Parser::parse_list(bool close) {
  while (true) {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == '\n') {
      i_ += 2;
      continue;
    }
    if (i_ >= s_.size()) {
      finish(false);
      if (!cases_.empty()) unreadable("the command does not parse (a `case` without `esac`)");
      return false;
    }
    const char c = s_[i_];
    // A comment starts only where a word could; in `a#b` the `#` has already been consumed as part
    // of the word.
    if (c == '#') {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      continue;
    }
    if (c == '\n') {
      // The command is stored before the bodies are read, so it comes ahead of the commands found
      // inside them.
      finish(false);
      ++i_;
      if (!heredocs_.empty()) read_heredoc_bodies();
      continue;
    }
    if (c == ';') {
      finish(false);
      if (at(';', 1) || at('&', 1)) {
        // `;;&` has three characters, `;;` and `;&` have two. Each ends a `case` body, so a
        // pattern is expected next.
        i_ += at(';', 1) && at('&', 2) ? 3 : 2;
        if (!cases_.empty()) cases_.back() = CaseMode::Pattern;
      } else {
        ++i_;
      }
      continue;
    }
    if (c == '&') {
      if (at('>', 1)) {
        read_redirect(-1);
        continue;
      }
      finish(false);
      i_ += at('&', 1) ? 2 : 1;
      continue;
    }
    if (c == '|') {
      if (at('|', 1)) {
        finish(false);
        i_ += 2;
        continue;
      }
      finish(true);
      i_ += at('&', 1) ? 2 : 1;
      continue;
    }
    if (c == ')') {
      // Here the parenthesis ends a pattern such as `a|b)` and closes no group, so this test must
      // come before the one for `close`.
      if (!cases_.empty() && cases_.back() == CaseMode::Pattern) {
        cases_.back() = CaseMode::Body;
        ++i_;
        continue;
      }
      finish(false);
      if (close) {
        ++i_;
        return true;
      }
      unreadable("the command does not parse (an unbalanced parenthesis)");
      ++i_;
      continue;
    }
    if ((c == '<' || c == '>') && at('(', 1)) {
      // Process substitution: its list runs; the word names a pipe.
      const std::size_t start = i_;
      i_ += 2;
      nested_list();
      Word w;
      w.text = std::string(s_.substr(start, i_ - start));
      w.pattern = w.text;
      w.plain = false;
      add_display(w.text);
      if (!(!cases_.empty() && cases_.back() == CaseMode::Pattern)) cur_.words.push_back(std::move(w));
      continue;
    }
    if (c == '<' || c == '>') {
      read_redirect(-1);
      continue;
    }
    if (c == '(') {
      if (!cases_.empty() && cases_.back() == CaseMode::Pattern) {
        ++i_;  // the optional "(" before a pattern
        continue;
      }
      // At the start of a command a parenthesis opens a subshell; after a word it can only belong
      // to a function definition.
      if (cur_.words.empty() && cur_.redirects.empty()) {
        if (at('(', 1)) {
          // An arithmetic command, when its text is only arithmetic.
          const std::size_t body = i_ + 2;
          const std::size_t saved = i_;
          i_ = body;
          skip_balanced('(', ')');
          const std::size_t end = i_;
          i_ = saved;
          const std::string_view text = s_.substr(body, end > body ? end - 1 - body : 0);
          // As with `$((`, both closing parentheses must touch. `((i+1))` is passed over, while
          // `((a); b)` is parsed as nested groups.
          if (end > body && at_pos(end, ')') && looks_arithmetic(text)) {
            i_ = end + 1;
            continue;
          }
        }
        ++i_;
        finish(false);
        nested_list();
        continue;
      }
      // `name ( )`: a function definition; its body follows as a group.
      std::size_t j = i_ + 1;
      while (j < s_.size() && is_blank(s_[j])) ++j;
      if (cur_.words.size() == 1 && j < s_.size() && s_[j] == ')') {
        i_ = j + 1;
        // The name alone runs nothing, so it is dropped. The body is then read like other
        // commands, even if the function is never called.
        cur_ = Command{};
        display_.clear();
        continue;
      }
      unreadable("the command does not parse (an unexpected parenthesis)");
      ++i_;
      continue;
    }

    // A word.
    const std::size_t word_start = i_;
    Word w = read_word();
    if (i_ == word_start) {
      ++i_;  // never stall on a byte the word reader refuses
      continue;
    }
    // The digits must touch the operator: in `2>err` they are a descriptor, in `2 >err` an
    // argument. Numbers of more than four digits become 9999, so `stoi` cannot overflow.
    if (!w.quoted && w.plain && is_digits(w.text) && i_ < s_.size() && (s_[i_] == '<' || s_[i_] == '>') &&
        !at('(', 1)) {
      read_redirect(std::stoi(w.text.size() > 4 ? std::string("9999") : w.text));
      continue;
    }
    if (!cases_.empty() && cases_.back() == CaseMode::Pattern) {
      if (!w.quoted && w.text == "esac") cases_.pop_back();
      continue;  // a pattern is no command
    }
    // Comes before the keyword tests, because `in` has a meaning only right after the `case`
    // subject.
    if (expect_in_) {
      expect_in_ = false;
      if (!w.quoted && w.text == "in") {
        cases_.push_back(CaseMode::Pattern);
        continue;
      }
      unreadable("the command does not parse (a `case` without `in`)");
      continue;
    }
    if (expect_name_) {
      expect_name_ = false;
      continue;
    }
    if (skip_list_) {
      // The words a `for` loop walks are no command; `do` may follow them
      // on the same line without a separator.
      if (!w.quoted && w.text == "do") skip_list_ = false;
      continue;
    }
    // Keywords count only as the first word and unquoted: `echo if` and `"if"` are ordinary.
    // Swallowing them makes `if rm x; then` yield the command `rm x`.
    if (cur_.words.empty() && !w.quoted && w.plain) {
      const std::string& t = w.text;
      if (t == "if" || t == "then" || t == "else" || t == "elif" || t == "fi" || t == "do" || t == "done" ||
          t == "while" || t == "until" || t == "!" || t == "{" || t == "}" || t == "[[" || t == "]]") {
        if (t == "[[") {
          // A conditional expression: its words are tests, not a command.
          while (i_ < s_.size()) {
            while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
            if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == ';') break;
            if (is_meta(s_[i_])) {
              ++i_;
              continue;
            }
            // Read with the normal word reader, so that a substitution inside the test is still
            // recorded.
            Word inner = read_word();
            if (inner.text == "]]" && !inner.quoted) break;
          }
        }
        continue;
      }
      if (t == "esac") {
        if (!cases_.empty()) cases_.pop_back();
        continue;
      }
      if (t == "for" || t == "select") {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
        // In `for ((i=0;i<3;i++))` the semicolons separate no commands, so the whole header is
        // skipped, with the second `)` taken separately.
        if (at('(') && at('(', 1)) {
          i_ += 2;
          skip_balanced('(', ')');
          if (at(')')) ++i_;
          continue;
        }
        // For `for f in a b; do`, the name takes `f` and the list takes `in a b` until the `;`.
        // Those words are still read, so `$(ls)` in the list is recorded.
        expect_name_ = true;
        skip_list_ = true;
        continue;
      }
      if (t == "case") {
        // The subject is a word of its own; patterns follow `in`.
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
        // The subject itself is discarded, but a substitution in it, as in `case $(id) in`, has
        // been recorded by then.
        if (i_ < s_.size() && !is_meta(s_[i_])) read_word();
        expect_in_ = true;
        continue;
      }
      if (t == "function") {
        expect_name_ = true;
        continue;
      }
    }
    add_display(w.text);
    cur_.words.push_back(std::move(w));
  }
}

}  // namespace

bool Redirect::writes() const {
  if (op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>" || op == "<>") return true;
  // `2>&1` copies a descriptor and `>&-` closes one, so neither touches a file; `>&log` does.
  if (op == ">&") return !(is_digits(target.text) || target.text == "-");
  return false;
}

// True only for output without a number or with 1: `>log` and `&>log` qualify, while `2>log` and
// the appending `>>log` do not.
bool Redirect::truncates_stdout() const {
  if (fd != -1 && fd != 1) return false;
  if (op == ">" || op == ">|" || op == "&>") return true;
  return op == ">&" && writes();
}

// A result comes back for malformed text as well. An empty `unreadable` is the sign that no
// problem was noted, so callers need to look at it before relying on the commands.
Script parse(std::string_view text) {
  Script out;
  Parser p(text, 0, out);
  p.parse_list(false);
  return out;
}

}  // namespace zelk::shell_parse
