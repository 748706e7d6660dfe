// Text routines that turn dependency texts into imports, call names and
// module paths, and score how well a file path fits a module path.

#include <algorithm>

#include "code/callgraph/callgraph.hpp"
#include "code/callgraph/text_util.hpp"
#include "zelk/text.hpp"

namespace zelk::callgraph {

using detail::first_piece;
using detail::last_piece;
using detail::split;
using zelk::text::trim;
using zelk::text::trim_start;

// Walks the text by code point and copies the bytes of those it keeps: `_`, `$` and Unicode
// letters or digits. `{ Foo }` becomes `Foo`. Text with nothing to keep, such as `*`, becomes
// empty, which the import parsers below take as no name.
std::string sanitize_symbol(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const detail::CodePoint cp = detail::decode_utf8(text, at);
    if (cp.value == U'_' || cp.value == U'$' || detail::is_unicode_alnum(cp.value)) {
      out.append(text.substr(at, cp.length));
    }
    at += cp.length;
  }
  return out;
}

// Double quotes are tried over the whole text before single ones, so `'a' "b"` gives `b`. An
// unclosed quote moves the search on to the other kind, and an empty pair gives an empty string,
// not nullopt.
std::optional<std::string> extract_quoted(std::string_view text) {
  for (const char quote : {'"', '\''}) {
    const std::size_t open = text.find(quote);
    if (open == std::string_view::npos) continue;
    const std::size_t close = text.find(quote, open + 1);
    if (close == std::string_view::npos) continue;
    return std::string(text.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

// Gives the slash-joined form that Rust and Python modules get as well. `'./../lib/util.ts'` loses
// its quotes and leading `./`, then its `..` piece, and ends as `lib/util`. Relative steps are
// dropped, not resolved against the importing file.
std::string normalize_js_path(std::string_view text) {
  std::string_view path = trim(text);
  const auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!path.empty() && is_quote(path.front())) path.remove_prefix(1);
  while (!path.empty() && is_quote(path.back())) path.remove_suffix(1);
  while (path.starts_with("./")) path.remove_prefix(2);

  std::string joined;
  for (std::string_view piece : split(path, "/")) {
    piece = trim(piece);
    if (piece.empty() || piece == "." || piece == "..") continue;
    if (!joined.empty()) joined += '/';
    joined.append(piece);
  }

  // Drop a file extension: a last "." past the start followed only by ASCII
  // letters and digits.
  const std::size_t dot = joined.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    // The test runs to the end of the path, so a dot in a directory name does no harm: in `a.b/c`
    // the text after the dot is `b/c`, and its slash rules out an extension.
    const bool extension = std::all_of(joined.begin() + static_cast<std::ptrdiff_t>(dot) + 1, joined.end(),
                                       [](char c) {
                                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                (c >= '0' && c <= '9');
                                       });
    if (extension) joined.resize(dot);
  }
  return joined;
}

namespace {

// `use a::b::c;` (Rust): the last path piece is the name, the others the module.
std::optional<ImportRef> rust_import(std::string_view s) {
  std::string_view rest = trim_start(s.substr(3));
  while (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  // The alias is cut off and the original name kept: `use a::b::c as d;` gives name `c` and module
  // `a/b`.
  rest = trim(first_piece(trim(rest), " as "));

  std::vector<std::string_view> pieces;
  for (std::string_view piece : split(rest, "::")) {
    piece = trim(piece);
    if (!piece.empty()) pieces.push_back(piece);
  }
  if (pieces.empty()) return std::nullopt;

  ImportRef ref;
  ref.name = std::string(trim(sanitize_symbol(pieces.back())));
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (i > 0) ref.module += '/';
    ref.module.append(pieces[i]);
  }
  // A glob such as `use a::*` has no name left once sanitized, so it gives no import.
  if (ref.name.empty()) return std::nullopt;
  return ref;
}

// `from pkg.sub import a, b as c` (Python): the first imported name.
std::optional<ImportRef> python_import(std::string_view s) {
  const std::string_view rest = trim_start(s.substr(4));
  const std::size_t at = rest.find(" import ");
  if (at == std::string_view::npos) return std::nullopt;

  ImportRef ref;
  ref.module = std::string(trim(rest.substr(0, at)));
  std::replace(ref.module.begin(), ref.module.end(), '.', '/');
  // The 8 is the length of " import ". For `from pkg.sub import a as x, b` the module becomes
  // `pkg/sub` and the name `a`, the name as defined and not the alias.
  const std::string_view names = trim(rest.substr(at + 8));
  ref.name = sanitize_symbol(trim(first_piece(first_piece(names, ","), " as ")));
  if (ref.name.empty()) return std::nullopt;
  return ref;
}

// `import ... from '...'`, `export { a } from '...'` (JavaScript, TypeScript)
// and the plain `import x` forms.
std::optional<ImportRef> js_import(std::string_view s) {
  ImportRef ref;
  if (auto quoted = extract_quoted(s)) ref.module = normalize_js_path(*quoted);

  const std::size_t open = s.find('{');
  const std::size_t close = s.find('}');
  // Braces win over a default import: `import R, { a as b } from './m'` gives `b`, the name used
  // in the importing file.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    const std::string_view inside = s.substr(open + 1, close - open - 1);
    ref.name = sanitize_symbol(trim(last_piece(first_piece(inside, ","), " as ")));
  } else if (detail::starts_with_ascii_ci(s, "import") && s.size() > 6 && detail::is_ascii_space(s[6])) {
    const std::string_view clause = first_piece(trim_start(s.substr(6)), " from ");
    // Blanking the star and " as " leaves the local name as the last word: `* as ns` is reduced to
    // `ns`, and a plain default import `X` stays as it is.
    std::string words = detail::replace_all(clause, "*", " ");
    words = detail::replace_all(words, " as ", " ");
    const auto split_words = detail::split_whitespace(words);
    if (!split_words.empty()) ref.name = sanitize_symbol(trim(split_words.back()));
  }

  // One part is enough, so callers must expect a reference with an empty name or an empty module.
  if (!ref.name.empty() || !ref.module.empty()) return ref;
  return std::nullopt;
}

}  // namespace

std::optional<ImportRef> parse_import(std::string_view text) {
  const std::string_view s = trim(text);
  // Most texts are calls: they are turned away before any copy is made.
  using detail::starts_with_ascii_ci;
  const bool gate = starts_with_ascii_ci(s, "use ") || starts_with_ascii_ci(s, "import ") ||
                    starts_with_ascii_ci(s, "from ") || starts_with_ascii_ci(s, "require(") ||
                    s.find("import {") != std::string_view::npos || s.find("} from") != std::string_view::npos;
  if (!gate) return std::nullopt;
  // The lower-cased copy serves only to test keywords; names and modules are cut from `s`, which
  // keeps its case.
  const std::string lower = zelk::text::to_lower_ascii(s);

  if (detail::starts_with_ascii_ci(s, "use") && s.size() > 3 && detail::is_ascii_space(s[3])) {
    // A form that matches its keyword but yields no name does not end the parse; the text goes on
    // to the tests below.
    if (auto ref = rust_import(s)) return ref;
  }
  if (detail::starts_with_ascii_ci(s, "from") && s.size() >= 5 && detail::is_ascii_space(s[4])) {
    if (auto ref = python_import(s)) return ref;
  }
  if (lower.starts_with("import ") || s.find("} from") != std::string_view::npos) {
    if (auto ref = js_import(s)) return ref;
  }
  // A require text gives a module and leaves the name empty: `require('./a/b.js')` gives `a/b`.
  if (lower.find("require(") != std::string::npos) {
    if (auto quoted = extract_quoted(s)) {
      ImportRef ref;
      ref.module = normalize_js_path(*quoted);
      return ref;
    }
  }
  return std::nullopt;
}

namespace {

// The callee part of a call text: before its argument list and generic
// arguments, trimmed.
std::string_view callee_text(std::string_view call) {
  std::string_view text = trim(call);
  text = first_piece(text, "(");
  text = first_piece(text, "<");
  return trim(text);
}

}  // namespace

// Gives the last piece of the callee as a view, so the result must not outlive the call text.
// `a::b::f(x)` and `obj.f(x)` both give `f`. For `collect::<T>()` the callee is `collect::`, and
// without stripping the trailing colons the last piece would be empty.
std::string_view bare_name(std::string_view call) {
  std::string_view text = callee_text(call);
  while (!text.empty() && (text.back() == ':' || text.back() == '.')) text.remove_suffix(1);
  return trim(last_piece(last_piece(text, "::"), "."));
}

// Joins all but the last piece with slashes: `a::b::f(x)` gives `a/b`, and an unqualified `f(x)`
// gives nothing.
std::optional<std::string> qualified_module(std::string_view call) {
  const std::string_view text = callee_text(call);
  std::vector<std::string_view> pieces = split(text, "::");
  // Dots separate pieces only when there is no `::`, so `os.path.join(p)` gives `os/path`.
  if (pieces.size() < 2) pieces = split(text, ".");
  if (pieces.size() < 2) return std::nullopt;
  const std::string_view head = trim(pieces.front());
  // These heads stand for the current object or type, not a module that a path could match.
  if (head == "self" || head == "this" || head == "Self") return std::nullopt;

  std::string module;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string_view piece = trim(pieces[i]);
    if (piece.empty()) continue;
    if (!module.empty()) module += '/';
    module.append(piece);
  }
  if (module.empty()) return std::nullopt;
  return module;
}

// Splits at either slash, lower-cases the segments and drops empty ones and `src`:
// `src/Code/Parser.cpp` gives `code` and `parser.cpp`. The loop also runs with `from` equal to the
// size, where the empty last segment is discarded.
std::vector<std::string> path_segments(std::string_view file_path) {
  std::vector<std::string> segments;
  std::size_t from = 0;
  while (from <= file_path.size()) {
    std::size_t at = file_path.find_first_of("/\\", from);
    if (at == std::string_view::npos) at = file_path.size();
    std::string segment = zelk::text::to_lower_ascii(trim(file_path.substr(from, at - from)));
    if (!segment.empty() && segment != "src") segments.push_back(std::move(segment));
    from = at + 1;
  }
  return segments;
}

namespace detail {

// Only the last extension goes, so `util.test.cpp` becomes `util.test`; a name whose only dot
// comes first, such as `.env`, stays whole.
std::vector<std::string> match_segments(std::string_view file_path) {
  std::vector<std::string> segments = path_segments(file_path);
  if (segments.empty()) return segments;
  std::string& last = segments.back();
  if (const std::size_t dot = last.rfind('.'); dot != std::string::npos && dot > 0) last.resize(dot);
  return segments;
}

// Accepts the separators of every module form: `crate::a::b`, `a.b` and `a/b` all give `a` and
// `b`. The empty piece between two colons is dropped, as are words that mark a position rather
// than a name. The pieces are views into `module`, with their case unchanged.
std::vector<std::string_view> module_pieces(std::string_view module) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (from <= module.size()) {
    std::size_t at = module.find_first_of(":./", from);
    if (at == std::string_view::npos) at = module.size();
    const std::string_view piece = trim(module.substr(from, at - from));
    if (!piece.empty() && piece != "self" && piece != "crate" && piece != "super" && piece != "mod" &&
        piece != "src") {
      pieces.push_back(piece);
    }
    from = at + 1;
  }
  return pieces;
}

}  // namespace detail

std::size_t path_module_match(std::string_view file_path, std::string_view module) {
  const std::vector<std::string> segments = detail::match_segments(file_path);
  // A path such as `src` or an empty one has no segments left and scores 0.
  if (segments.empty()) return 0;
  return detail::tail_match(segments, detail::module_pieces(module));
}

}  // namespace zelk::callgraph
