/*
 * Turns one snapshot of a git repository, a revision's tree or the staged index, into a table of
 * top-level symbols or a flat list of parsed nodes. Both sources are first reduced to the same
 * list of path and blob id, limited to files with a known language suffix outside the skipped
 * directories, so later steps need not know where an entry came from. Blobs are then loaded by id
 * and parsed with one parser shared across the snapshot. A failure to list the entries goes back
 * to the caller as an error, while a blob that cannot be read, decoded or parsed is passed over. A
 * separate reader fetches a single file's text and words its errors for the user.
 */
#include "guard/verify_intent/scan.hpp"

#include <unicode/uchar.h>

#include <array>
#include <fmt/format.h>

#include "code/parser/semantic_parser.hpp"
#include "zelk/analysed_paths.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::verify_intent {

std::optional<std::string> lang_ext(std::string_view p) {
  if (p.size() < 3) return std::nullopt;
  auto ends = [&](std::string_view s) { return p.ends_with(s); };
  if (ends(".rs")) return "rs";
  if (ends(".py")) return "py";
  // The order of these tests does not matter: "a.tsx" does not end in ".ts" and "a.mjs" does not
  // end in ".js", because each suffix includes its dot.
  if (ends(".tsx")) return "tsx";
  if (ends(".ts") || ends(".mts") || ends(".cts")) return "ts";
  if (ends(".jsx")) return "jsx";
  if (ends(".js") || ends(".mjs") || ends(".cjs")) return "js";
  if (ends(".go")) return "go";
  if (ends(".java")) return "java";
  if (ends(".rb")) return "rb";
  return std::nullopt;
}

bool is_skippable(std::string_view path) { return analysed_paths::contains_any(path, analysed_paths::kIntentScanSkips); }

namespace {

bool eligible(std::string_view path) { return !is_skippable(path) && lang_ext(path).has_value(); }

// Pieces of a line split at every character that is not alphanumeric, "_"
// (or "$" when `dollar`).
bool has_piece(std::string_view line, std::string_view name, bool dollar) {
  std::size_t i = 0, start = 0;
  // Runs one step past the last byte so that the end of the line acts as a separator and a name
  // standing there is compared too.
  while (i <= line.size()) {
    bool sep = true;
    std::size_t len = 1;
    if (i < line.size()) {
      const auto ch = text::utf8_at(line, i);
      // A decoded length of zero is taken as one byte; otherwise the loop would stay on the same
      // position.
      len = ch.length == 0 ? 1 : ch.length;
      sep = !(text::is_alphanumeric(ch.value) || ch.value == U'_' || (dollar && ch.value == U'$'));
    }
    if (sep) {
      // Whole pieces are compared, so "rend" is not found in "pub fn render() {}", whose pieces
      // include "render".
      if (line.substr(start, i - start) == name) return true;
      start = i + len;
    }
    i += len;
  }
  return false;
}

std::string_view trim_ws(std::string_view s) { return text::trim_start(s); }

// A brace list is matched on the last word of each item, so `export { a as b }` exports b and not
// a. In other forms the name may be any piece of the text after `export`, so `export const x = y;`
// counts for y as well as x.
bool export_line(std::string_view raw, std::string_view name) {
  std::string_view line = trim_ws(raw);
  if (line.size() < 6 || !line.starts_with("export")) return false;
  const std::string_view after = line.substr(6);
  std::string_view rest = trim_ws(after);
  if (rest.starts_with("type ")) rest.remove_prefix(5);
  if (rest.starts_with("{")) {
    std::string_view inner = rest.substr(1);
    // A list that is not closed on this line is read up to the line's end.
    if (auto close = inner.find('}'); close != std::string_view::npos) inner = inner.substr(0, close);
    std::size_t start = 0;
    while (start <= inner.size()) {
      std::size_t comma = inner.find(',', start);
      std::string_view piece =
          text::trim(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      // The last whitespace-separated word.
      std::string_view word = piece;
      for (std::size_t k = piece.size(); k > 0; --k) {
        if (piece[k - 1] == ' ' || piece[k - 1] == '\t') {
          word = piece.substr(k);
          break;
        }
      }
      // A trailing comma leaves one more, empty piece, which must not count as a name.
      if (!word.empty() && word == name) return true;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return false;
  }
  return has_piece(after, name, true);
}

}  // namespace

// Python and Go decide from the name alone and ignore `text`; Rust and the script languages look
// for a line that exports the name. Java and Ruby fall through to false.
bool is_exported(std::string_view tag, std::string_view name, std::string_view text) {
  if (tag == "py") return !name.starts_with('_');
  if (tag == "go") {
    if (name.empty()) return false;
    const auto ch = text::utf8_at(name, 0);
    if (ch.value >= U'A' && ch.value <= U'Z') return true;
    // ASCII letters are settled above; from 0xC0 on, ICU tells the cases apart, so "Élan" is
    // exported and "élan" is not.
    return ch.value >= 0xC0 && u_isupper(static_cast<UChar32>(ch.value));
  }
  if (tag == "rs") {
    for (auto raw : text::split_lines(text)) {
      const std::string_view line = trim_ws(raw);
      // A mention on a `pub` line is enough: `pub fn run() { render() }` makes render count as
      // exported even if its own line has no `pub`.
      if (line.size() >= 3 && line.starts_with("pub") && has_piece(line, name, false)) return true;
    }
    return false;
  }
  if (tag == "ts" || tag == "js" || tag == "tsx" || tag == "jsx") {
    for (auto raw : text::split_lines(text))
      if (export_line(raw, name)) return true;
    return false;
  }
  return false;
}

void symbols_in(parser::SemanticParser& parser, std::string_view path, std::string_view text, SymbolTable& table) {
  const auto tag = lang_ext(path);
  if (!tag) return;
  auto nodes = parser.parse_file_with_path(text, *tag, path);
  if (!nodes) return;
  for (const auto& node : *nodes) {
    if (!node.identifier) continue;
    const std::string& id = *node.identifier;
    // Nested symbols and names starting with two underscores, such as `__init__`, stay out of the
    // table.
    if (id.empty() || id == "anonymous" || (id.size() >= 2 && id.starts_with("__")) || !node.top_level) continue;
    // The first file to define a name keeps it, so the order in which files are passed in decides
    // which one a duplicate name is attributed to.
    if (table.contains(id)) continue;
    SymbolFacts f;
    f.name = id;
    f.file = std::string(path);
    f.kind = node.kind;
    f.content_hash = node.content_hash;
    f.start_line = node.start_line;
    // The export test gets the whole file and not the node's own text, since an `export { name }`
    // line can stand far from the definition.
    f.exported = is_exported(*tag, id, text);
    table.emplace(id, std::move(f));
  }
}

namespace {

struct Entry {
  std::string path;
  git::ObjectId id;
};

Result<std::vector<Entry>> tree_entries(git_repository* repo, std::string_view revision) {
  auto blobs = git::tree_blobs(repo, revision);
  // Keeps the message but sets the reason to git, whatever the listing reported.
  if (!blobs) return std::unexpected(Error{std::move(blobs.error().message), Reason::git});
  std::vector<Entry> out;
  for (auto& b : *blobs) {
    // A name that is not UTF-8 leaves only its directory, which no language claims.
    if (!json::is_valid_utf8(b.name)) b.name.clear();
    std::string path = b.dir + b.name;
    if (eligible(path)) out.push_back({std::move(path), b.id});
  }
  return out;
}

Result<std::vector<Entry>> index_entries(git_repository* repo) {
  auto index = git::index_of(repo);
  if (!index) return std::unexpected(std::move(index.error()));
  std::vector<Entry> out;
  for (const auto& e : git::index_entries(index->get())) {
    std::string path = json::utf8_lossy(e.path);
    if (eligible(path)) out.push_back({std::move(path), e.id});
  }
  return out;
}

// An unreadable blob and one that is not UTF-8 both give nullopt, and both callers treat that as a
// file to skip.
std::optional<std::string> blob_text(git_repository* repo, const git::ObjectId& id) {
  auto text = git::blob_bytes(repo, id);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

SymbolTable table_of(git_repository* repo, const std::vector<Entry>& entries) {
  SymbolTable table;
  auto parser = parser::SemanticParser::create();
  if (!parser) return table;
  for (const auto& e : entries)
    if (auto text = blob_text(repo, e.id)) symbols_in(*parser, e.path, *text, table);
  return table;
}

std::vector<models::AstNode> nodes_of(git_repository* repo, const std::vector<Entry>& entries) {
  std::vector<models::AstNode> out;
  auto parser = parser::SemanticParser::create();
  if (!parser) return out;
  for (const auto& e : entries) {
    auto text = blob_text(repo, e.id);
    if (!text) continue;
    // The dereference relies on `eligible`, which let into the list only paths that have a
    // language tag.
    auto nodes = parser->parse_file_with_path(*text, *lang_ext(e.path), e.path);
    if (!nodes) continue;
    // Nothing is filtered here: nested, unnamed and repeated nodes are kept, unlike in the symbol
    // table.
    for (auto& n : *nodes) out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

Result<SymbolTable> scan_tree(git_repository* repo, std::string_view revision) {
  auto entries = tree_entries(repo, revision);
  if (!entries) return std::unexpected(entries.error());
  return table_of(repo, *entries);
}

Result<SymbolTable> scan_index(git_repository* repo) {
  auto entries = index_entries(repo);
  if (!entries) return std::unexpected(entries.error());
  return table_of(repo, *entries);
}

Result<std::vector<models::AstNode>> nodes_in_tree(git_repository* repo, std::string_view revision) {
  auto entries = tree_entries(repo, revision);
  if (!entries) return std::unexpected(entries.error());
  return nodes_of(repo, *entries);
}

Result<std::vector<models::AstNode>> nodes_in_index(git_repository* repo) {
  auto entries = index_entries(repo);
  if (!entries) return std::unexpected(entries.error());
  return nodes_of(repo, *entries);
}

Result<std::string> read_blob(git_repository* repo, std::string_view revision, std::string_view path) {
  auto text = git::blob_at(repo, revision, path);
  if (!text) {
    const Error& e = text.error();
    // The reason picks the message, so a bad revision, a revision without a tree, a missing path
    // and an unreadable object can be told apart by the user.
    if (e.reason == Reason::revision) return fail(fmt::format("baseline {} is not reachable: {}", revision, git::last_error_text("not found")));
    if (e.reason == Reason::tree) return fail(fmt::format("baseline {} is not a tree: {}", revision, git::last_error_text("not a tree")));
    if (e.reason == Reason::path) return fail(fmt::format("{} does not exist in the approved baseline.", path));
    return fail(fmt::format("could not read {} from the baseline: {}", path, git::last_error_text("not a blob")));
  }
  if (!json::is_valid_utf8(*text)) return fail(fmt::format("{} is not UTF-8 in the baseline.", path));
  return std::move(*text);
}

}  // namespace zelk::verify_intent
