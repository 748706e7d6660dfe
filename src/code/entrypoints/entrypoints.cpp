/*
 * Decides whether a syntax node is a point where a program is entered, such as a route handler or
 * a command, and gives it a feature label. classify tries its rules in a fixed order and the first
 * hit wins. The evidence is textual: the lines above the node, route registrations in its file or
 * a sibling, its path and its signature. Callers with many nodes of one file can pass a table
 * built once by route_lines. File contents and directory indexes stay cached per thread until
 * clear_caches runs there.
 */
#include "code/entrypoints/entrypoints.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "code/context_slice/context_slice.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::entrypoints {

namespace stdfs = std::filesystem;

namespace {

using RouteIndex = std::map<std::string, std::string, std::less<>>;

// Per-thread caches: impact analysis classifies many nodes of the same files.
thread_local std::unordered_map<std::string, std::optional<std::string>> tl_file_memo;
// Keyed by the normalised directory path. The shared pointer keeps an index alive for whoever
// still holds it after the map is cleared.
thread_local std::map<std::string, std::shared_ptr<const RouteIndex>> tl_dir_routes;

// ASCII only: the bytes of a multi-byte character count as separators, both when tokens are cut
// and when word boundaries are tested.
bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Returns views into text, so the text must outlive them. "a\n\nb\n" gives a, an empty line and b:
// a final newline opens no further line. A carriage return is removed only when a newline follows
// it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t stop = end;
    if (nl != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    out.push_back(text.substr(start, stop - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// An unreadable file and one that is not valid UTF-8 give the same empty result, so later code can
// walk the content character by character.
std::optional<std::string> read_utf8(const stdfs::path& p) {
  auto bytes = fs::read_file(p);
  if (!bytes || !json::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The attribute text of a "#[...]" line: leading "#[" repetitions and trailing
// "]" removed, then trimmed.
std::string_view attribute_text(std::string_view line) {
  while (line.starts_with("#[")) line.remove_prefix(2);
  while (line.ends_with(']')) line.remove_suffix(1);
  return text::trim(line);
}

EntryPoint make(EntryKind kind, std::string feature, std::string_view symbol, std::string_view file) {
  return EntryPoint{std::move(feature), std::string(symbol), std::string(file), kind};
}

// The label comes from the route, not from the function's name, which is kept as the symbol.
EntryPoint route_entry(std::string_view symbol, std::string_view file, std::string_view route) {
  return make(EntryKind::http_route, humanize(route), symbol, file);
}

// The leading slash separates paths from other quoted text on a line, such as "application/json".
bool is_route_path(const std::optional<std::string>& q) { return q && !q->empty() && q->front() == '/'; }

bool ends_with_lower(std::string_view lower, std::string_view suffix) { return lower.ends_with(suffix); }

// `.route("/users", get(list_users))` gives route, users, get and list_users. The tokens are views
// into the line.
std::vector<std::string_view> identifier_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && !is_ident_byte(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && is_ident_byte(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool has_rs_extension(const stdfs::path& p) { return p.extension() == ".rs"; }

// A sibling source file of a directory listing, read only when it is no link
// (a link could lead out of the work tree).
std::optional<std::string> read_sibling(const stdfs::directory_entry& entry) {
  std::error_code ec;
  // An error while asking about the link also rules the file out, since it is then unknown whether
  // it is one.
  if (!has_rs_extension(entry.path()) || entry.is_symlink(ec) || ec) return std::nullopt;
  auto bytes = fs::read_file(entry.path());
  if (!bytes || !json::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Maps each identifier on a route line of the directory's ".rs" files to that line's route, so
// many handlers can be looked up after one read. A directory that cannot be opened gives an empty
// index, which is cached as well; changes on disk are not seen until clear_caches.
std::shared_ptr<const RouteIndex> dir_route_index(const stdfs::path& dir) {
  const std::string key = dir.lexically_normal().string();
  if (auto it = tl_dir_routes.find(key); it != tl_dir_routes.end()) return it->second;
  auto index = std::make_shared<RouteIndex>();
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    auto content = read_sibling(*it);
    if (!content) continue;
    RouteIndex file_map;
    for (std::string_view raw : lines_of(*content)) {
      const std::string_view line = text::trim(raw);
      auto route = route_path_on_line(line);
      if (!route) continue;
      // The first route line of a file wins for a repeated token, matching the top-down search of
      // find_route_path_for_handler. Every token is entered, since nothing here tells the handler
      // from the other words.
      for (auto tok : identifier_tokens(line)) file_map.try_emplace(std::string(tok), *route);
    }
    // Among files the one listed first wins, and directory iteration has no guaranteed order.
    for (auto& [k, v] : file_map) index->try_emplace(k, v);
  }
  std::shared_ptr<const RouteIndex> shared = index;
  tl_dir_routes.emplace(key, shared);
  return shared;
}

// Accepts an exporting signature at once; otherwise looks for a separate export line naming the
// symbol, such as `export { Foo }` or `export default memo(Foo)`. Without content only the
// signature can decide.
bool is_exported_ui(std::string_view name, std::string_view sig, std::optional<std::string_view> content) {
  if (sig.starts_with("pub ") || sig.starts_with("export ")) return true;
  if (!content) return false;
  for (std::string_view raw : lines_of(*content)) {
    const std::string_view line = text::trim(raw);
    if (!line.starts_with("export") || !contains_word(line, name)) continue;
    // The keyword test alone would also accept a line that declares another name and only mentions
    // this one, so the declared name must match too.
    const bool decl = (line.find("function") != std::string_view::npos || line.find("const") != std::string_view::npos ||
                       line.find("class") != std::string_view::npos) &&
                      declares_name(line, name);
    if (decl || line.find('{') != std::string_view::npos || line.find("default") != std::string_view::npos) return true;
  }
  return false;
}

// Looks for returned markup from the declaration onwards. Lack of evidence counts as yes: without
// content, or when no line declares the name, the result is true. Once a declaration is found,
// that first one decides.
bool is_screen(std::string_view name, std::optional<std::string_view> content) {
  if (!content) return true;
  const auto lines = lines_of(*content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!declares_name(lines[i], name)) continue;
    // The window is 80 lines, the declaring line included, so an arrow function returning markup
    // on that same line is found.
    for (std::size_t k = i; k < lines.size() && k < i + 80; ++k) {
      const std::string_view t = text::trim(lines[k]);
      if (t.find("return <") != std::string_view::npos || t.find("return (") != std::string_view::npos ||
          t.find("=> <") != std::string_view::npos || t.find("=> (") != std::string_view::npos || t.starts_with("<"))
        return true;
    }
    return false;
  }
  return true;
}

// The prefix needs a capital after it, so onClick and handleSubmit match while once and handler do
// not. The size test refuses a name that is just "Handler".
bool is_event_handler(std::string_view name) {
  auto upper_at = [&](std::size_t i) { return name.size() > i && name[i] >= 'A' && name[i] <= 'Z'; };
  if (name.ends_with("Handler") && name.size() > 7) return true;
  if (name.starts_with("on") && upper_at(2)) return true;
  if (name.starts_with("handle") && upper_at(6)) return true;
  return false;
}

}  // namespace

std::string_view kind_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::tauri_command: return "tauri_command";
    case EntryKind::http_route: return "http_route";
    case EntryKind::cli_command: return "cli_command";
    case EntryKind::ui_component: return "ui_component";
    case EntryKind::public_api: return "public_api";
  }
  // Reached only by a value outside the enumerators, since each listed case returns.
  return "public_api";
}

// Empties the caches of the calling thread only; other threads keep theirs. Call it when files may
// have changed, as cached entries are never compared with the disk.
void clear_caches() {
  tl_file_memo.clear();
  tl_dir_routes.clear();
}

// Returns nothing when resolve_in_root yields no path for the file. A failed read is remembered
// too, so a missing or undecodable file is tried once per thread until the caches are cleared.
std::optional<std::string> read_source(std::string_view file_path, const stdfs::path& root) {
  auto full = context_slice::resolve_in_root(root, file_path);
  if (!full) return std::nullopt;
  const std::string key = full->string();
  if (auto it = tl_file_memo.find(key); it != tl_file_memo.end()) return it->second;
  auto content = read_utf8(*full);
  tl_file_memo.emplace(key, content);
  return content;
}

std::string lines_above(std::string_view content, const std::vector<std::size_t>& line_starts,
                        std::uint32_t start_line) {
  if (start_line < 2) return {};
  const std::size_t k = start_line - 1;
  const std::size_t n = line_starts.size();
  // The four lines before index k; when the content ends first, its last four.
  const std::size_t lo = k <= n ? (start_line >= 5 ? start_line - 5 : 0) : (n >= 4 ? n - 4 : 0);
  const std::size_t hi = std::min(k, n);
  std::string out;
  for (std::size_t i = lo; i < hi; ++i) {
    const std::size_t begin = line_starts[i];
    const std::size_t nl = content.find('\n', begin);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    if (nl != std::string_view::npos && end > begin && content[end - 1] == '\r') --end;
    if (i > lo) out += '\n';
    out += content.substr(begin, end - begin);
  }
  return out;
}

// Gives the same result as the overload with a full table: if enough lines exist the list stops at
// exactly k entries, and if not it holds all of them, so the other overload still sees that the
// content ended early.
std::string lines_above(std::string_view content, std::uint32_t start_line) {
  // The starts of the lines before index k, found by walking line ends only as far as needed.
  std::vector<std::size_t> starts;
  const std::size_t k = start_line > 0 ? start_line - 1 : 0;
  for (std::size_t pos = 0; starts.size() < k && pos < content.size();) {
    starts.push_back(pos);
    const std::size_t nl = content.find('\n', pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
  }
  return lines_above(content, starts, start_line);
}

// Knows double quotes only and gives backslashes no meaning. An empty pair of quotes yields an
// empty string, which differs from finding no pair.
std::optional<std::string> first_quoted(std::string_view t) {
  const std::size_t a = t.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = t.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(t.substr(a + 1, b - a - 1));
}

// Checks each occurrence until one stands alone: in "get_user(get)" the first "get" is followed by
// an underscore and refused, the second is accepted. An empty word matches nothing.
bool contains_word(std::string_view t, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
    const bool before_ok = at == 0 || !is_ident_byte(t[at - 1]);
    const std::size_t after = at + word.size();
    const bool after_ok = after >= t.size() || !is_ident_byte(t[after]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

// The keyword may stand anywhere, so `export default function Foo()` declares Foo. The whole name
// after it is compared, so `const FooBar` does not declare Foo. The name must not be empty, or
// `const {` would match; classify returns early for empty names.
bool declares_name(std::string_view raw, std::string_view name) {
  const std::string_view line = text::trim(raw);
  static constexpr std::array<std::string_view, 5> kKeywords = {"function ", "const ", "let ", "var ", "class "};
  for (auto kw : kKeywords) {
    const std::size_t at = line.find(kw);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text::trim_start(line.substr(at + kw.size()));
    std::size_t i = 0;
    while (i < rest.size()) {
      const auto c = text::utf8_at(rest, i);
      if (!(text::is_alphanumeric(c.value) || c.value == '$' || c.value == '_')) break;
      i += c.length;
    }
    if (rest.substr(0, i) == name) return true;
  }
  return false;
}

// Requires an ASCII capital first, alphanumeric characters throughout and at least one ASCII
// lower-case letter: App passes, while URL and My_App do not.
bool is_pascal_case(std::string_view name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  bool lower = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = text::utf8_at(name, i);
    if (!text::is_alphanumeric(c.value)) return false;
    if (c.value >= 'a' && c.value <= 'z') lower = true;
    i += c.length;
  }
  return lower;
}

std::optional<std::string> route_path_on_line(std::string_view line) {
  // The text after ".route(" is tried first, so in `x("a").route("/b", h)` an earlier quoted
  // string does not stand in the way of "/b".
  if (const std::size_t at = line.find(".route("); at != std::string_view::npos) {
    auto q = first_quoted(line.substr(at + 7));
    if (is_route_path(q)) return q;
  }
  // Otherwise the first quoted text of the whole line must be a path, and a method call such as
  // `.get(` must be on the line, so that a path in an ordinary string is not taken for a
  // registration.
  auto q = first_quoted(line);
  if (!is_route_path(q)) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kCalls = {".get(", ".post(", ".put(", ".delete(",
                                                             ".patch(", ".head(", ".route("};
  for (auto c : kCalls)
    if (line.find(c) != std::string_view::npos) return q;
  return std::nullopt;
}

std::optional<std::string> find_route_path_for_handler(std::string_view content, std::string_view name) {
  // Only lines that hold the name can qualify: visit those, in order, each once.
  if (name.empty()) return std::nullopt;
  std::size_t checked_end = 0;
  for (std::size_t at = content.find(name); at != std::string_view::npos; at = content.find(name, at + 1)) {
    // The whole line of an earlier hit has been judged already, so further hits within it are
    // skipped.
    if (at < checked_end) continue;
    // Searching back from at - 1 would wrap around for a hit at the very start of the content.
    const std::size_t nl_before = at == 0 ? std::string_view::npos : content.rfind('\n', at - 1);
    const std::size_t begin = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const std::size_t nl_after = content.find('\n', at);
    const std::size_t end = nl_after == std::string_view::npos ? content.size() : nl_after;
    checked_end = end;
    std::string_view raw = content.substr(begin, end - begin);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = text::trim(raw);
    // The plain search also stops inside longer identifiers, which do not count as the handler's
    // name.
    if (!contains_word(line, name)) continue;
    if (auto r = route_path_on_line(line)) return r;
  }
  return std::nullopt;
}

// Splits the content once so that many nodes can share the result. The stored lines are views into
// content, which must outlive the table; the routes are copies.
RouteLines route_lines(std::string_view content) {
  RouteLines out;
  std::size_t begin = 0;
  while (begin < content.size()) {
    // Recorded before any line is passed over, because lines_above uses the table by line number
    // and needs an entry for each line.
    out.line_starts.push_back(begin);
    const std::size_t nl = content.find('\n', begin);
    const std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view raw = content.substr(begin, end - begin);
    // Without a final newline this goes one past the end, which ends the loop.
    begin = end + 1;
    // Every route line quotes its path: a line without a double quote is
    // passed over without trimming it.
    if (raw.find('"') == std::string_view::npos) continue;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = text::trim(raw);
    if (auto r = route_path_on_line(line)) out.lines.emplace_back(line, std::move(*r));
  }
  return out;
}

// The first route line that holds the name as a word is the first line, of
// those holding the name, that find_route_path_for_handler takes.
std::optional<std::string> find_route_path_for_handler(const RouteLines& routes, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const auto& [line, route] : routes.lines)
    if (contains_word(line, name)) return route;
  return std::nullopt;
}

// Compares only the leading identifier, so `List { all: bool },` matches List. On a line that
// opens with an attribute, the attribute's own name is what gets compared.
bool variant_line_matches(std::string_view raw, std::string_view name) {
  std::string_view line = text::trim(raw);
  while (line.starts_with("#[")) line.remove_prefix(2);
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = text::utf8_at(line, i);
    if (!(text::is_alphanumeric(c.value) || c.value == '_')) break;
    i += c.length;
  }
  return line.substr(0, i) == name;
}

// Variants need only a file whose path suggests commands or a mention of Subcommand in the
// content. Other nodes need both content and such a path, and must appear in a command enum. An
// empty path passes the extension test but never counts as a command file.
std::optional<EntryPoint> detect_cli(std::string_view kind, std::string_view name, std::string_view file,
                                     std::optional<std::string_view> content) {
  const std::string lower = text::to_lower_ascii(file);
  if (!lower.empty() && !lower.ends_with(".rs")) return std::nullopt;
  const bool cli_file = !lower.empty() && (lower.ends_with("main.rs") || lower.find("/cli") != std::string::npos ||
                                           lower.find("cli.rs") != std::string::npos ||
                                           lower.find("command") != std::string::npos ||
                                           lower.find("/commands") != std::string::npos);
  auto hit = [&] { return make(EntryKind::cli_command, humanize(name), name, file); };
  if (kind == "variant" || kind == "enum_variant" || kind == "enum_variant_declaration") {
    if (cli_file) return hit();
    if (content && content->find("Subcommand") != std::string_view::npos) return hit();
    return std::nullopt;
  }
  if (!content || !cli_file) return std::nullopt;
  const auto lines = lines_of(*content);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string_view line = text::trim(lines[j]);
    if (line.size() < 5) continue;
    std::string_view rest;
    if (line.starts_with("enum "))
      rest = line.substr(5);
    else if (line.starts_with("pub enum "))
      rest = line.substr(9);
    else if (line.starts_with("pub(crate) enum "))
      rest = line.substr(16);
    else
      continue;
    // The name ends at a space, "<" or "{", so `enum Commands<T> {` gives Commands.
    std::size_t cut = 0;
    while (cut < rest.size()) {
      const auto c = text::utf8_at(rest, cut);
      if (text::is_unicode_space(c.value) || c.value == '<' || c.value == '{') break;
      cut += c.length;
    }
    const std::string_view enum_name = rest.substr(0, cut);
    bool taken = enum_name == "Command" || enum_name == "Subcommand" || enum_name == "Commands";
    // An enum with another name qualifies when one of the four lines before it holds both the
    // derive and Subcommand.
    for (std::size_t b = j >= 4 ? j - 4 : 0; !taken && b < j; ++b)
      taken = lines[b].find("derive(") != std::string_view::npos && lines[b].find("Subcommand") != std::string_view::npos;
    if (!taken) continue;
    // Braces are counted to find the enum's end: `enum Commands {` gives 1, `Add { path: String
    // },` goes to 2 and back to 1, and the closing brace gives 0.
    long depth = 0;
    bool opened = false;
    for (std::size_t i = j; i < lines.size(); ++i) {
      for (char ch : lines[i]) {
        if (ch == '{') {
          ++depth;
          opened = true;
        } else if (ch == '}') {
          --depth;
        }
      }
      // The opening brace may stand on a later line; until it is seen, a depth of 0 does not mean
      // the enum has ended.
      if (!opened) continue;
      // Tested before the depth check, so a variant on the line that closes the enum is still
      // found.
      if (variant_line_matches(lines[i], name)) return hit();
      if (depth <= 0) break;
    }
  }
  return std::nullopt;
}

namespace {
// Declared ahead because both public overloads call it before its definition. A null table means
// the content is searched afresh for each node.
std::optional<EntryPoint> classify(const models::AstNode& node, const stdfs::path& root,
                                   std::optional<std::string_view> content, bool dir_index,
                                   const RouteLines* routes);
}  // namespace

std::optional<EntryPoint> classify_with_content(const models::AstNode& node, const stdfs::path& root,
                                                std::optional<std::string_view> content, bool dir_index) {
  return classify(node, root, content, dir_index, nullptr);
}

// The table must come from the same content: its offsets are used to cut lines out of that text.
std::optional<EntryPoint> classify_with_content(const models::AstNode& node, const stdfs::path& root,
                                                std::optional<std::string_view> content, bool dir_index,
                                                const RouteLines& routes) {
  return classify(node, root, content, dir_index, &routes);
}

namespace {

// Rules run from the most specific evidence to the weakest, ending with plain visibility. Moving
// one changes results: a public function in lib.rs that is registered as a route is reported as a
// route only because that rule comes earlier.
std::optional<EntryPoint> classify(const models::AstNode& node, const stdfs::path& root,
                                   std::optional<std::string_view> content, bool dir_index,
                                   const RouteLines* routes) {
  const std::string name(node.identifier ? text::trim(*node.identifier) : std::string_view{});
  if (name.empty()) return std::nullopt;
  const std::string file = node.file_path.value_or("");

  // 1. Desktop command: a command attribute within the four lines above.
  const auto above_node = [&] {
    // Dereferences the content and the start line, so both callers below test them first.
    return routes ? lines_above(*content, routes->line_starts, *node.start_line) : lines_above(*content, *node.start_line);
  };
  if (content && node.start_line && file.find("src-tauri/") != std::string::npos) {
    const std::string above = above_node();
    for (std::string_view raw : lines_of(above)) {
      const std::string_view line = text::trim(raw);
      if (line.size() < 2 || !line.starts_with("#[")) continue;
      const std::string_view attr = attribute_text(line);
      if (attr.starts_with("tauri::command") || attr == "command" || attr.starts_with("command(")) {
        // The suffix is dropped for the label only, whatever its case: save_file_cmd is labelled
        // from save_file, while the symbol stays save_file_cmd.
        const std::string lower = text::to_lower_ascii(name);
        std::string base = name;
        if (lower.ends_with("_command"))
          base = name.substr(0, name.size() - 8);
        else if (lower.ends_with("_cmd"))
          base = name.substr(0, name.size() - 4);
        return make(EntryKind::tauri_command, humanize(base), name, file);
      }
    }
  }
  // 2. Route attribute.
  if (content && node.start_line) {
    const std::string above = above_node();
    static constexpr std::array<std::string_view, 7> kVerbs = {"get", "post", "put", "delete", "patch", "head", "route"};
    for (std::string_view raw : lines_of(above)) {
      const std::string_view line = text::trim(raw);
      if (!line.starts_with("#[")) continue;
      const std::string_view attr = attribute_text(line);
      if (attr.size() < 3) continue;
      // The prefix test is loose and would accept any attribute starting with "get"; the quoted
      // path required below narrows it. `#[get("/users")]` passes both and yields /users.
      const bool verb = std::any_of(kVerbs.begin(), kVerbs.end(), [&](auto v) { return attr.starts_with(v); });
      if (!verb) continue;
      auto q = first_quoted(attr);
      if (is_route_path(q)) return route_entry(name, file, *q);
    }
  }
  // 3. Route registration in the same file.
  if (content)
    if (auto r = routes ? find_route_path_for_handler(*routes, name) : find_route_path_for_handler(*content, name))
      return route_entry(name, file, *r);
  // 4. Route registration in a sibling ".rs" file.
  if (dir_index && !file.empty()) {
    if (auto full = context_slice::resolve_in_root(root, file)) {
      const stdfs::path dir = full->parent_path();
      // Index keys consist of identifier bytes only, so a name with other characters could never
      // be found there; it takes the slower scan, which reads the siblings for each such node.
      if (std::all_of(name.begin(), name.end(), is_ident_byte)) {
        const auto index = dir_route_index(dir);
        if (auto it = index->find(name); it != index->end()) return route_entry(name, file, it->second);
      } else {
        std::error_code ec;
        stdfs::directory_iterator it(dir, ec);
        for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
          auto sibling = read_sibling(*it);
          if (!sibling) continue;
          if (auto r = find_route_path_for_handler(*sibling, name)) return route_entry(name, file, *r);
        }
      }
    }
  }
  // 5. Handler by location and return type.
  {
    const std::string lf = text::to_lower_ascii(file);
    // Neither this path test nor the return type alone is enough, as each also fits functions that
    // serve no route.
    const bool place = lf.find("route") != std::string::npos || lf.find("handler") != std::string::npos ||
                       lf.find("/api/") != std::string::npos || lf.ends_with("api.rs") ||
                       lf.find("api_") != std::string::npos;
    if (place) {
      // The listed return types are lower case, so the signature is lowered first; `->
      // Result<Json<T>>` then matches "-> result<json". No path is known here, so the label comes
      // from the name.
      const std::string ls = text::to_lower_ascii(node.signature.value_or(""));
      static constexpr std::array<std::string_view, 8> kReturns = {
          "-> impl intoresponse", "-> response", "-> httpresponse", "-> json", "-> statuscode",
          "-> result<json",       "-> result<response", "intoresponse"};
      if (std::any_of(kReturns.begin(), kReturns.end(), [&](auto r) { return ls.find(r) != std::string::npos; }))
        return make(EntryKind::http_route, humanize(name), name, file);
    }
  }
  // 6. Command-line command.
  if (auto cli = detect_cli(node.kind, name, file, content)) return cli;
  const std::string lf = text::to_lower_ascii(file);
  const std::string_view sig = text::trim_start(node.signature ? std::string_view(*node.signature) : std::string_view{});
  // 7. UI screens and event handlers.
  if (!file.empty() && (ends_with_lower(lf, ".tsx") || ends_with_lower(lf, ".jsx"))) {
    // A screen must be exported, be named in Pascal case and appear to return markup. An event
    // handler is accepted by its name alone, exported or not.
    const bool screen = is_exported_ui(name, sig, content) && is_pascal_case(name) && is_screen(name, content);
    if (screen || is_event_handler(name)) return make(EntryKind::ui_component, humanize(name), name, file);
  }
  // 8. Public API.
  if (!file.empty()) {
    // Rust functions count only in lib.rs or mod.rs files and with a plain `pub`; `pub(crate) fn`
    // does not match. A ".tsx" export that was neither screen nor handler can still qualify here.
    bool api = false;
    if (lf.ends_with(".rs"))
      api = (sig.starts_with("pub fn ") || sig.starts_with("pub async fn ")) &&
            (lf.ends_with("lib.rs") || lf.ends_with("mod.rs"));
    else if (lf.ends_with(".ts") || lf.ends_with(".tsx"))
      api = sig.starts_with("export function ") || sig.starts_with("export async function ") ||
            sig.starts_with("export const ");
    if (api) return make(EntryKind::public_api, humanize(name), name, file);
  }
  return std::nullopt;
}

}  // namespace

}  // namespace zelk::entrypoints
