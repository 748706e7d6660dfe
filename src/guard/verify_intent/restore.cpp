/*
 * Puts a symbol that was lost since the approved baseline back into its file and stages the
 * result. `run_restore` loads the contract, scans the baseline and calls `restore_symbol`, which
 * cuts the definition out of the baseline blob, asks `insertion_point` where it belongs, adds
 * imports it seems to need, and writes first the file and then the index. The checks that can
 * refuse a restore run before the file write. Afterwards `run_restore` judges the new index,
 * directly for JSON or through `run_verify` for text.
 */
#include "guard/verify_intent/restore.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "code/parser/semantic_parser.hpp"
#include "guard/staged_index/staged_index.hpp"
#include "guard/verify_intent/contract.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::verify_intent {

namespace {

// Underscore and dollar sign belong to a word, so `my_fn` and `$el` each stay in one piece.
bool word_char(char32_t cp) { return text::is_alphanumeric(cp) || cp == U'_' || cp == U'$'; }

std::string_view rtrim(std::string_view s) { return text::trim_end(s); }

// The character that ends right before byte `at`; 0 at the start.
char32_t char_before(std::string_view s, std::size_t at) {
  if (at == 0) return 0;
  // The byte before `at` may lie inside a longer character, so the position is moved back to where
  // that character starts. With "é" in bytes 3 and 4 and `at` 5, it goes from 4 to 3.
  return text::utf8_at(s, text::floor_char_boundary(s, at - 1)).value;
}

// The path names a file below the root through real directories only: no
// empty, "." or ".." component, and no directory on the way that is a link.
// Baseline paths come from history anyone with push access wrote.
bool inside_work_tree(const std::filesystem::path& root, std::string_view rel) {
  // A leading slash would make the path absolute, and joining it to the root would then discard
  // the root.
  if (rel.empty() || rel.front() == '/') return false;
  std::filesystem::path at = root;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    // The last component is checked by name only. For "src/a/b.ts" the link test runs on src and
    // src/a, and the file itself is left to the read in `restore_symbol`.
    if (slash == std::string_view::npos) return true;
    at /= std::string(part);
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return false;
    start = slash + 1;
  }
}

}  // namespace

// Splits text into words in order, repeats included: `import { a as b } from "./m"` gives import,
// a, as, b, from, m.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    const auto ch = text::utf8_at(s, i);
    // A byte that does not decode has length 0; counting it as 1 keeps the loop moving.
    const std::size_t len = ch.length == 0 ? 1 : ch.length;
    if (word_char(ch.value)) {
      cur.append(s.substr(i, len));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A string that was moved from has an unspecified value, so it is cleared before the next
      // word is gathered.
      cur.clear();
    }
    i += len;
  }
  // Text that ends in a word character has no separator after it to push the last word.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Judges each line by how it begins once trimmed, so indented imports are found as well. The
// trimmed line is what is stored, and later inserted. A tag without a prefix here gives an empty
// list, and the restore then brings back no imports.
std::vector<ImportLine> import_lines(std::string_view s, std::string_view tag) {
  std::vector<ImportLine> out;
  std::vector<std::string_view> prefixes;
  if (tag == "ts" || tag == "js" || tag == "tsx" || tag == "jsx")
    prefixes = {"import "};
  else if (tag == "rs")
    prefixes = {"use "};
  else if (tag == "py")
    prefixes = {"import ", "from "};
  if (prefixes.empty()) return out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    const std::string_view line =
        text::trim(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return line.starts_with(p); }))
      out.push_back(ImportLine{std::string(line), words_of(line)});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool references_definition(std::string_view s, std::string_view tag, std::string_view name,
                           parser::SemanticParser& parser) {
  auto matches = parser.retrieve_node_matches(s, tag, name);
  return matches && !matches->empty();
}

std::pair<std::size_t, std::optional<std::string>> insertion_point(std::string_view s, std::string_view tag,
                                                                   const SymbolFacts& entry, const SymbolTable& table,
                                                                   parser::SemanticParser& parser) {
  if (!entry.start_line) return {s.size(), std::nullopt};
  std::vector<const SymbolFacts*> candidates;
  for (const auto& [name, f] : table)
    if (f.file == entry.file && name != entry.name && f.start_line && *f.start_line < *entry.start_line)
      candidates.push_back(&f);
  // The largest start line comes first, which makes the closest predecessor the first one tried.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SymbolFacts* a, const SymbolFacts* b) { return *a->start_line > *b->start_line; });
  for (const auto* c : candidates) {
    auto matches = parser.retrieve_node_matches(s, tag, c->name);
    if (!matches || matches->empty()) continue;
    const std::size_t end = matches->front().end;
    const std::size_t nl = s.find('\n', std::min(end, s.size()));
    // The offset goes past the newline of the line the anchor ends on, so anything that trails the
    // definition there, such as a semicolon, stays with it.
    return {nl == std::string_view::npos ? s.size() : nl + 1, c->name};
  }
  return {s.size(), std::nullopt};
}

Result<RestoreOutcome> restore_symbol(git_repository* repo, const std::filesystem::path& root,
                                      std::string_view baseline, const SymbolTable& table, std::string_view symbol) {
  auto it = table.find(std::string(symbol));
  // `table` describes the baseline, so a symbol added after the approval ends here.
  if (it == table.end()) return fail(fmt::format("{} is not in the approved baseline — nothing to restore from.", symbol));
  const SymbolFacts& entry = it->second;
  const auto tag = lang_ext(entry.file);
  if (!tag) return fail(fmt::format("{} is not a language Zelk can reinsert into.", entry.file));
  auto base_blob = read_blob(repo, baseline, entry.file);
  if (!base_blob) return std::unexpected(base_blob.error());
  const std::string& base_text = *base_blob;
  auto parser = parser::SemanticParser::create();
  if (!parser) return fail(fmt::format("parser unavailable: {}", parser.error().message));
  auto found = parser->retrieve_node_source(base_text, *tag, symbol);
  if (!found) return fail(fmt::format("could not parse the baseline copy of {}: {}", entry.file, found.error().message));
  // The lookup has two layers: the outer one fails when the search itself does, the inner one is
  // empty when the symbol was not found.
  if (!*found) return fail(fmt::format("{} was not found in the baseline copy of {}.", symbol, entry.file));
  const parser::NodeMatch& def = **found;
  const std::string_view bt(base_text);

  // A keyword written before the definition comes back with it.
  std::string block = def.text;
  // `start` follows the block's beginning as it grows to the left. `def.start` stays put, since
  // the text between a keyword and the definition is cut relative to it.
  std::size_t start = def.start;
  const std::string_view head = rtrim(bt.substr(0, def.start));
  for (std::string_view kw : {"export default", "export", "pub(crate)", "pub"}) {
    if (!head.ends_with(kw)) continue;
    const std::size_t at = head.size() - kw.size();
    // The keyword must stand alone: in `reexport` the character before `export` is a word
    // character, so it is not taken.
    if (at != 0 && word_char(char_before(head, at))) continue;
    // The slice runs up to the definition and so keeps the white space after the keyword as it was
    // written.
    block = std::string(bt.substr(at, def.start - at)) + def.text;
    start = at;
    break;
  }
  // The doc comment right above it, except in Python.
  if (*tag != "py") {
    // Cut at `start`, not at `def.start`, because a comment sits above the keyword when there is
    // one.
    const std::string_view head2 = rtrim(bt.substr(0, start));
    const std::string_view marker = *tag == "rs" ? "///" : "*/";
    if (head2.ends_with(marker)) {
      std::optional<std::size_t> begin;
      if (*tag == "rs") {
        const auto gap = head2.rfind("\n\n");
        begin = gap == std::string_view::npos ? 0 : gap + 2;
      } else if (auto p = head2.rfind("/**"); p != std::string_view::npos) {
        begin = p;
      } else if (auto q = head2.rfind("/*"); q != std::string_view::npos) {
        begin = q;
      }
      // The comment is joined by a single newline, whatever gap stood between it and the
      // definition.
      if (begin) block = std::string(head2.substr(*begin)) + "\n" + block;
    }
  }

  if (!inside_work_tree(root, entry.file))
    return fail(fmt::format("{} is not a path inside the working tree.", entry.file));
  const std::filesystem::path disk = root / entry.file;
  fs::ReadOptions ro;
  // Covers the last path component, which `inside_work_tree` does not test for being a link.
  ro.follow_links = false;
  auto current = fs::read_file(disk, ro);
  if (!current) return fail(fmt::format("could not read {}: {}", entry.file, current.error().message));
  // Refusing here keeps a second run of the same restore from adding a second copy.
  if (references_definition(*current, *tag, symbol, *parser))
    return fail(fmt::format("{} is already present in {}.", symbol, entry.file));
  const auto [offset, anchor] = insertion_point(*current, *tag, entry, table, *parser);

  const std::string_view cur(*current);
  std::string text(cur.substr(0, offset));
  // Leaves a blank line above the block: text ending in "}" gets two newlines, text ending in
  // "}\n" gets one.
  if (!text.ends_with("\n\n")) {
    if (!text.ends_with('\n')) text += '\n';
    text += '\n';
  }
  text.append(rtrim(block)).append("\n");
  // If the rest already begins with a newline, that one forms the blank line below the block;
  // otherwise one is added. The size test comes first because `cur[offset]` is not a character of
  // the file at its end.
  if (offset == cur.size() || cur[offset] != '\n') text += '\n';
  text.append(cur.substr(offset));

  const auto block_words = words_of(block);
  std::vector<std::string> imports;
  std::string prefix;
  // An import counts as needed when it shares a word with the block, including its comment:
  // `import { parse } from "./p"` comes back for a block that mentions parse.
  for (const auto& imp : import_lines(base_text, *tag)) {
    const bool needed = std::any_of(imp.words.begin(), imp.words.end(), [&](const std::string& w) {
      return std::find(block_words.begin(), block_words.end(), w) != block_words.end();
    });
    // The search runs over the text built so far, so an import still in the file is skipped, and
    // one that occurs twice in the baseline is added once.
    if (!needed || text.find(imp.line) != std::string::npos) continue;
    // Each import goes to the very front, so several end up in reverse order: first A, then B
    // leaves B above A. `imports` keeps the baseline order for the report.
    text.insert(0, imp.line + "\n");
    prefix.insert(0, imp.line + "\n");
    imports.push_back(imp.line);
  }

  fs::WriteOptions wo;
  // The file was read a moment ago, so its directory is already there.
  wo.create_dirs = false;
  std::error_code ec;
  const auto perms = std::filesystem::status(disk, ec).permissions();
  // Carries the file's permission bits over to the write, so an executable script can stay
  // executable.
  if (!ec) wo.mode = static_cast<mode_t>(perms) & 07777;
  if (auto w = fs::write_bytes(disk, text, wo); !w)
    return fail(fmt::format("could not write {}: {}", entry.file, w.error().message));
  // Each step's error names libgit2's last message, or what the step was doing.
  auto index = git::index_of(repo);
  if (!index) return fail(fmt::format("git index unavailable: {}", git::last_error_text("no index")));
  if (!git::add_path(index->get(), entry.file))
    return fail(fmt::format("could not stage {}: {}", entry.file, git::last_error_text("add failed")));
  if (!git::write_index(index->get()))
    return fail(fmt::format("could not write the git index: {}", git::last_error_text("write failed")));

  const std::string before = prefix + std::string(cur.substr(0, offset));
  std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  if (!before.empty() && before.back() != '\n') ++lines;
  return RestoreOutcome{std::string(symbol), entry.file, std::move(imports), anchor, lines + 1};
}

Result<int> run_restore(const Invocation& inv, std::string_view symbol, bool as_json, std::ostream& out, std::ostream& err) {
  const Style& es = inv.err_style;
  const Style& os = inv.out_style;
  // The invocation's index file is passed on, where the contract verbs pass none: this command
  // stages into the index and reads it back.
  auto repo = staged_index::open(inv.cwd, inv.git_index_file);
  if (!repo) return fail("not a git repository.");
  const auto root = staged_index::root_of(repo->get());
  auto c = contract::load(root);
  if (!c) return fail("no approved intent on record — nothing to restore from.");
  auto base = scan_tree(repo->get(), c->baseline);
  if (!base) return fail(fmt::format("could not read the approved baseline: {}", base.error().message));
  auto done = restore_symbol(repo->get(), root, c->baseline, *base, symbol);
  // A refused restore is printed here with advice on what to do next and ends in status 1, instead
  // of being returned as an error.
  if (!done) {
    err << "\n" << es.bold_red("COULD NOT RESTORE") << " " << done.error().message << "\n";
    err << es.dim("  Hand the finding to the agent instead — `zelk verify-intent --staged --json`\n  is the exact "
                  "payload to give it.")
        << "\n";
    return 1;
  }
  if (as_json) {
    // Scanned after the restore, so the verdict takes in the symbol just staged. The baseline scan
    // from before is reused, as a restore does not change the baseline.
    auto cur = scan_index(repo->get());
    if (!cur) return fail(fmt::format("could not read the git index: {}", cur.error().message));
    const auto v = judge(repo->get(), *c, *base, *cur);
    Json j = Json::object();
    j["restored"] = done->symbol;
    j["file"] = done->file;
    j["line"] = done->line;
    j["anchoredAfter"] = done->anchor ? Json(*done->anchor) : Json(nullptr);
    j["importsRestored"] = done->imports;
    j["verdict"] = verdict_json(repo->get(), c->baseline, v, *base, *cur);
    out << json::dump_pretty(j) << "\n";
    // The status tells of the verdict, not of the restore: it is 1 when other findings still
    // block, even though the symbol is back.
    return v.blocked() ? 1 : 0;
  }
  out << "\n" << os.bold_green("SYMBOL RESTORED") << "\n";
  out << detail_line("Function", done->symbol) << "\n";
  out << detail_line("Back in", fmt::format("{}:{}", done->file, done->line)) << "\n";
  if (done->anchor) out << detail_line("Reinserted after", *done->anchor) << "\n";
  if (!done->imports.empty()) out << detail_line("Imports restored", text::join(done->imports, ", ")) << "\n";
  out << detail_line("Staged", "yes") << "\n";
  out << "\n" << os.dim("Re-verifying…") << "\n";
  // The index was just written: verify from a fresh open, as a new command would.
  repo->reset();
  // The command ends with the status of this check, so a restore that worked can still end in a
  // failing one.
  return run_verify(inv, false, out);
}

}  // namespace zelk::verify_intent
