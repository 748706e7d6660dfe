/*
 * Merges three versions of a source file by their top-level declarations. Each version is parsed
 * with tree-sitter, its recognised nodes are replaced by one-line placeholders, and the three
 * scaffolds go through git's line merge. Conflict blocks in that result are tried against the
 * same-node merge, the node sequence merge and the add/add union, in that order, before they are
 * kept as conflicts. Last, placeholders are turned back into source text. The strategies share one
 * index from content hash to text and key, which must be filled from all three versions before the
 * walk starts.
 */
#include "work/merge_engine/merge_engine.hpp"

#include <tree_sitter/api.h>
#include <zelk_treesitter/grammars.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "zelk/crypto.hpp"

namespace zelk::merge_engine {
namespace {

// Names a classifier, not a grammar: the TypeScript, TSX and JavaScript grammars all share the
// TypeScript rules.
enum class Rules { Rust, TypeScript, Python, Go };

struct Language {
  std::string_view ext;
  const TSLanguage* (*grammar)();
  Rules rules;
};

// Extensions are matched exactly, in lower case and without the dot, so a caller must lower-case
// them first. A new entry needs a grammar whose node type names its classifier knows.
constexpr Language kLanguages[] = {
    {"rs", tree_sitter_rust, Rules::Rust},
    {"ts", tree_sitter_typescript, Rules::TypeScript},
    {"tsx", tree_sitter_tsx, Rules::TypeScript},
    {"js", tree_sitter_javascript, Rules::TypeScript},
    {"jsx", tree_sitter_javascript, Rules::TypeScript},
    {"py", tree_sitter_python, Rules::Python},
    {"go", tree_sitter_go, Rules::Go},
};

// The pointer refers to the static table and stays valid for the whole run; null means the
// language is not supported.
const Language* language_for(std::string_view ext) {
  for (const Language& l : kLanguages)
    if (l.ext == ext) return &l;
  return nullptr;
}

// With these deleters `unique_ptr` frees the C objects on each early return of
// `collect_top_nodes`.
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

std::string_view node_text(TSNode n, std::string_view source) {
  // Both offsets are clamped to the source and the end to at least the begin, so `substr` cannot
  // throw. The result is a view and must not outlive `source`.
  const std::size_t begin = std::min<std::size_t>(ts_node_start_byte(n), source.size());
  const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(ts_node_end_byte(n), begin), source.size());
  return source.substr(begin, end - begin);
}

TSNode field(TSNode n, std::string_view name) {
  return ts_node_child_by_field_name(n, name.data(), static_cast<uint32_t>(name.size()));
}

std::optional<std::string> field_text(TSNode n, std::string_view name, std::string_view source) {
  TSNode f = field(n, name);
  // An absent field gives nullopt, which callers treat as "no name"; this differs from a field
  // whose text is empty.
  if (ts_node_is_null(f)) return std::nullopt;
  return std::string(node_text(f, source));
}

bool one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (std::string_view k : kinds)
    if (k == kind) return true;
  return false;
}

// A key whose kind is known; `name` may still be absent.
using Key = std::optional<NodeKey>;

Key classify_rust(TSNode n, std::string_view source) {
  const std::string_view kind = ts_node_type(n);
  // Items of other kinds, such as `use` lines, get no key and stay as ordinary text in the
  // scaffold, where git merges them line by line.
  if (one_of(kind, {"mod_item", "enum_item", "trait_item", "union_item", "struct_item", "function_item",
                    "macro_definition"}))
    return NodeKey{std::string(kind), field_text(n, "name", source)};
  // An impl block has no name of its own, so its header supplies one: `impl Display for Point`
  // becomes "Display for Point" and `impl Point` becomes "Point". White space is normalised so
  // that reformatting the header keeps the key. Two plain impl blocks of one type share a key,
  // which is why `base_by_key` holds a list of hashes.
  if (kind == "impl_item") {
    auto type = field_text(n, "type", source);
    auto trait = field_text(n, "trait", source);
    if (!type) return NodeKey{"impl_item", std::nullopt};
    if (trait) return NodeKey{"impl_item", normalize_ws(*trait) + " for " + normalize_ws(*type)};
    return NodeKey{"impl_item", normalize_ws(*type)};
  }
  return std::nullopt;
}

Key classify_python(TSNode n, std::string_view source) {
  const std::string_view kind = ts_node_type(n);
  if (kind == "class_definition" || kind == "function_definition")
    return NodeKey{std::string(kind), field_text(n, "name", source)};
  // The key comes from the inner definition, so adding or removing a decorator does not change a
  // node's identity. The node's byte range is still the whole decorated statement, decorators
  // included.
  if (kind == "decorated_definition") {
    TSNode def = field(n, "definition");
    if (ts_node_is_null(def)) return std::nullopt;
    return NodeKey{std::string(ts_node_type(def)), field_text(def, "name", source)};
  }
  return std::nullopt;
}

Key classify_go(TSNode n, std::string_view source) {
  const std::string_view kind = ts_node_type(n);
  if (kind == "function_declaration") return NodeKey{std::string(kind), field_text(n, "name", source)};
  if (kind == "method_declaration") {
    auto name = field_text(n, "name", source);
    if (!name) return NodeKey{std::string(kind), std::nullopt};
    auto receiver = field_text(n, "receiver", source);
    // The receiver is part of the name: `func (s *T) Close()` gives "(s *T) Close", so equal
    // method names on different types stay apart. Renaming the receiver variable therefore yields
    // a different key.
    return NodeKey{std::string(kind), normalize_ws(receiver.value_or("")) + " " + *name};
  }
  // A grouped declaration is one node named after its first named member: `type ( A int; B int )`
  // is keyed as A. Children without a name field, such as comments, are passed over.
  if (kind == "type_declaration") {
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      if (auto name = field_text(ts_node_named_child(n, i), "name", source))
        return NodeKey{std::string(kind), std::move(name)};
    }
    return NodeKey{std::string(kind), std::nullopt};
  }
  return std::nullopt;
}

Key classify_ts(TSNode n, std::string_view source) {
  const std::string_view kind = ts_node_type(n);
  if (one_of(kind, {"enum_declaration", "class_declaration", "abstract_class_declaration", "interface_declaration",
                    "type_alias_declaration", "function_declaration", "generator_function_declaration"}))
    return NodeKey{std::string(kind), field_text(n, "name", source)};
  if (kind == "lexical_declaration" || kind == "variable_declaration") {
    std::optional<TSNode> only;
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(n, i);
      if (std::string_view(ts_node_type(c)) != "variable_declarator") continue;
      if (only) return std::nullopt;  // several declarators: no node
      only = c;
    }
    if (!only) return std::nullopt;
    auto name = field_text(*only, "name", source);
    if (!name) return std::nullopt;
    // `const`, `let` and `var` all get this one kind, so switching a declaration from `var` to
    // `const` leaves its key unchanged.
    return NodeKey{"lexical_declaration", std::move(name)};
  }
  // An export takes the key of what it declares, so adding `export` to a function keeps its
  // identity while the node's range covers the keyword too. Exports without a named declaration,
  // such as re-export lists, remain plain text.
  if (kind == "export_statement") {
    TSNode decl = field(n, "declaration");
    if (ts_node_is_null(decl)) return std::nullopt;
    Key inner = classify_ts(decl, source);
    if (!inner || !inner->name) return std::nullopt;
    return inner;
  }
  return std::nullopt;
}

Key classify(Rules rules, TSNode n, std::string_view source) {
  switch (rules) {
    case Rules::Rust: return classify_rust(n, source);
    case Rules::Python: return classify_python(n, source);
    case Rules::Go: return classify_go(n, source);
    case Rules::TypeScript: return classify_ts(n, source);
  }
  return std::nullopt;
}

// Unicode white space as Rust's char::is_whitespace has it; `len` is the
// byte length of the character at `i` when it is one.
bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d)) {
    len = 1;
    return true;
  }
  // Reads past the end yield 0, which matches none of the tests below, so a sequence cut off at
  // the end of the text is not white space and nothing is read out of bounds.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  // U+0085 and U+00A0.
  if (b == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) {
    len = 2;
    return true;
  }
  if (b == 0xe1 && at(1) == 0x9a && at(2) == 0x80) {  // U+1680
    len = 3;
    return true;
  }
  // U+2000 to U+200A, U+2028, U+2029 and U+202F.
  if (b == 0xe2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
    len = 3;
    return true;
  }
  if (b == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) {  // U+205F
    len = 3;
    return true;
  }
  if (b == 0xe3 && at(1) == 0x80 && at(2) == 0x80) {  // U+3000
    len = 3;
    return true;
  }
  return false;
}

// Splits so that joining the pieces with newlines restores the text exactly. "a\nb\n" gives "a",
// "b" and an empty last piece, while "a\nb" gives two pieces, so a missing final newline stays
// missing. The pieces are views into `text`.
std::vector<std::string_view> split_keep_last(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
}

// Strips ASCII white space only, unlike `white_at`; this also takes off the carriage return of a
// CR LF line.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// A marker line as git writes it, with the carriage return git adds in a
// file whose lines end in CR LF.
bool is_marker(std::string_view line, std::string_view marker) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == marker;
}

// The words must equal the `-L` labels that `merge_file_strings` passes to git, or no block is
// recognised. For size 7 the opening line is "<<<<<<< ours"; the separator carries no label.
struct Markers {
  std::string open, base, sep, close;
  explicit Markers(unsigned m)
      : open(std::string(m, '<') + " ours"),
        base(std::string(m, '|') + " base"),
        sep(std::string(m, '=')),
        close(std::string(m, '>') + " theirs") {}
};

// Used as the base hash of a conflict whose node has no single counterpart in base.
const std::string& empty_hash() {
  static const std::string h = short_content_hash("");
  return h;
}

// A placeholder of this merge whose node is indexed and named.
std::optional<std::pair<std::string, NodeKey>> named_placeholder(std::string_view line, std::string_view nonce,
                                                                 const NodeIndex& index) {
  auto hash = line_placeholder_hash(line, nonce);
  if (!hash) return std::nullopt;
  auto it = index.key_by_hash.find(*hash);
  if (it == index.key_by_hash.end() || !it->second.name) return std::nullopt;
  return std::pair{*hash, it->second};
}

bool blank(std::string_view line) { return trim(line).empty(); }

// The lines are views into the merged scaffold, which must outlive the block. An empty `base`
// vector means git wrote a base section with nothing in it; nullopt means there was no such
// section.
struct Block {
  std::vector<std::string_view> ours, theirs;
  std::optional<std::vector<std::string_view>> base;  // git's base section, when it wrote one
};

// One node line of a block's section with the blank lines before it.
struct Item {
  std::vector<std::string_view> blanks;
  std::string_view line;
  std::string hash;
  NodeKey key;
};
// Blank lines after the last node go to `trailing`; in a section of blank lines only, `items` is
// empty and all of them end up there.
struct Section {
  std::vector<Item> items;
  std::vector<std::string_view> trailing;
};

// A section made only of named placeholders and blank lines, each key once.
std::optional<Section> node_section(const std::vector<std::string_view>& lines, std::string_view nonce,
                                    const NodeIndex& index) {
  Section s;
  std::vector<std::string_view> blanks;
  for (std::string_view l : lines) {
    if (blank(l)) {
      blanks.push_back(l);
      continue;
    }
    auto p = named_placeholder(l, nonce, index);
    if (!p) return std::nullopt;
    // A repeated key would make lookups by key ambiguous, so such a section is refused.
    for (const Item& it : s.items)
      if (it.key == p->second) return std::nullopt;
    s.items.push_back({std::move(blanks), l, p->first, p->second});
    // A moved-from vector is valid but its content is unspecified; clearing it makes it reliably
    // empty for the next node.
    blanks.clear();
  }
  s.trailing = std::move(blanks);
  return s;
}

// A block whose three sections are node lines only, merged node by node: a
// node changed on one side takes that side, nodes added on either side (new
// names, not on both) stay where their side put them, ours' before theirs'.
// Nodes changed on both sides, removed against changed, moved or added twice
// leave the block to the other strategies.
std::optional<std::vector<std::string_view>> try_node_sequence_merge(const Block& b, std::string_view nonce,
                                                                     const NodeIndex& index) {
  if (!b.base) return std::nullopt;
  auto base = node_section(*b.base, nonce, index);
  auto ours = node_section(b.ours, nonce, index);
  auto theirs = node_section(b.theirs, nonce, index);
  if (!base || !ours || !theirs) return std::nullopt;
  auto find = [](const Section& s, const NodeKey& k) -> const Item* {
    for (const Item& it : s.items)
      if (it.key == k) return &it;
    return nullptr;
  };
  std::vector<NodeKey> added_ours;
  // Each side keeps base's nodes in base's order; its other nodes are new.
  auto check_side = [&](const Section& side, std::vector<NodeKey>* added) {
    // `at` is one past the last base position matched, so positions must rise. With base a, b, c
    // and a side holding c, a: c sets `at` to 3, then a is found at 0 and the side is refused as
    // reordered.
    std::size_t at = 0;
    for (const Item& it : side.items) {
      std::size_t k = 0;
      while (k < base->items.size() && !(base->items[k].key == it.key)) ++k;
      if (k < base->items.size()) {
        if (k < at) return false;
        at = k + 1;
      } else {
        if (index.base_by_key.contains(it.key)) return false;  // moved from elsewhere in base
        // The first call collects ours' new keys, the second, with a null `added`, compares theirs
        // against them. Ours must therefore be checked first, which the order of the `||` below
        // ensures.
        if (added) added->push_back(it.key);
        else if (std::find(added_ours.begin(), added_ours.end(), it.key) != added_ours.end()) return false;
      }
    }
    return true;
  };
  if (!check_side(*ours, &added_ours) || !check_side(*theirs, nullptr)) return std::nullopt;
  // The anchor of a new node: the next node of base that its side still has.
  auto anchored = [&](const Section& side, const NodeKey* anchor) {
    // `pending` holds the run of new nodes since the last base node. For a side x, a, y, b with a
    // and b in base, anchor a gives x, anchor b gives y, and a null anchor gives what follows b,
    // here nothing. An anchor the side does not have gives the empty `out`.
    std::vector<const Item*> out;
    std::vector<const Item*> pending;
    for (const Item& it : side.items) {
      if (find(*base, it.key)) {
        if (anchor && it.key == *anchor) return pending;
        pending.clear();
      } else {
        pending.push_back(&it);
      }
    }
    return anchor ? out : pending;
  };
  std::vector<std::string_view> lines;
  auto emit = [&](const Item& it) {
    lines.insert(lines.end(), it.blanks.begin(), it.blanks.end());
    lines.push_back(it.line);
  };
  for (const Item& bi : base->items) {
    const Item* o = find(*ours, bi.key);
    const Item* t = find(*theirs, bi.key);
    const Item* chosen = nullptr;
    const std::string* oh = o ? &o->hash : nullptr;
    const std::string* th = t ? &t->hash : nullptr;
    // A three-way choice by content hash. If ours equals base, theirs wins, even when theirs is
    // null, which carries its deletion over; the next test is the mirror image. Equal changes on
    // both sides take ours, and a node gone from both is dropped.
    if (oh && *oh == bi.hash) chosen = t;
    else if (th && *th == bi.hash) chosen = o;
    else if (oh && th && *oh == *th) chosen = o;
    else if (!o && !t) chosen = nullptr;
    else return std::nullopt;  // changed on both sides, or removed against changed
    // New nodes are emitted only before base nodes their own side still has. If ours removed this
    // node, its additions wait for the next base node it kept or for the end, so each is written
    // once.
    if (o)
      for (const Item* a : anchored(*ours, &bi.key)) emit(*a);
    if (t)
      for (const Item* a : anchored(*theirs, &bi.key)) emit(*a);
    if (chosen) emit(*chosen);
  }
  // What remains are the new nodes after each side's last base node.
  for (const Item* a : anchored(*ours, nullptr)) emit(*a);
  for (const Item* a : anchored(*theirs, nullptr)) emit(*a);
  // Only one side's closing blank lines are used, ours' unless ours has no node lines at all.
  const auto& trailing = !ours->items.empty() ? ours->trailing : theirs->trailing;
  lines.insert(lines.end(), trailing.begin(), trailing.end());
  return lines;
}

// The same node changed on both sides: its three texts merged on their own.
// nullopt when the block is not of that form.
Result<std::optional<Resolved>> try_same_node_inner_merge(const Block& b, unsigned marker_size, std::string_view nonce,
                                                          const NodeIndex& index, const LineMergeTools& tools) {
  // The side's one non-blank line. A second such line, or none at all, gives nullopt and the block
  // goes to the next strategy.
  auto single = [&](const std::vector<std::string_view>& side) -> std::optional<std::string_view> {
    std::optional<std::string_view> only;
    for (std::string_view l : side) {
      if (blank(l)) continue;
      if (only) return std::nullopt;
      only = l;
    }
    return only;
  };
  auto o = single(b.ours);
  auto t = single(b.theirs);
  if (!o || !t) return std::optional<Resolved>{};
  auto oh = line_placeholder_hash(*o, nonce);
  auto th = line_placeholder_hash(*t, nonce);
  if (!oh || !th) return std::optional<Resolved>{};
  auto ok = index.key_by_hash.find(*oh);
  auto tk = index.key_by_hash.find(*th);
  if (ok == index.key_by_hash.end() || tk == index.key_by_hash.end()) return std::optional<Resolved>{};
  if (ok->second.kind != tk->second.kind || !ok->second.name || !tk->second.name ||
      *ok->second.name != *tk->second.name)
    return std::optional<Resolved>{};
  auto bk = index.base_by_key.find(ok->second);
  // Exactly one base node must carry this key. With two impl blocks of the same type in base there
  // is no telling which one was edited, so the block is passed on.
  if (bk == index.base_by_key.end() || bk->second.size() != 1) return std::optional<Resolved>{};
  const std::string& base_hash = bk->second.front();
  auto text_of = [&](const std::string& h) -> const std::string* {
    auto it = index.text_by_hash.find(h);
    return it == index.text_by_hash.end() ? nullptr : &it->second;
  };
  const std::string* base_text = text_of(base_hash);
  // A known key without a text means the index is inconsistent. That is an error that ends the
  // whole merge, unlike the empty results above, which only mean "try something else".
  if (!base_text) return fail("missing base content");
  const std::string* ours_text = text_of(*oh);
  if (!ours_text) return fail("missing ours content");
  const std::string* theirs_text = text_of(*th);
  if (!theirs_text) return fail("missing theirs content");
  auto merged = merge_file_strings(*ours_text, *base_text, *theirs_text, marker_size, tools);
  if (!merged) return std::unexpected(merged.error());
  Resolved r;
  std::string_view m = merged->text;
  // The walk puts a newline between output pieces, so a final one kept here would become an extra
  // blank line.
  if (!m.empty() && m.back() == '\n') m.remove_suffix(1);
  r.text = std::string(m);
  if (merged->conflicts > 0) {
    // Unresolved counts git's conflicts inside the node, while the list gets one entry per node:
    // two clashes within one function give 2 unresolved and a single entry.
    r.unresolved = merged->conflicts;
    r.conflicts.push_back({*ok->second.name, base_hash, *ours_text, *theirs_text});
  }
  return std::optional<Resolved>{std::move(r)};
}

// Keys of a side that only adds new named nodes; nullopt when it does anything else.
std::optional<std::vector<NodeKey>> added_keys(const std::vector<std::string_view>& side, std::string_view nonce,
                                               const NodeIndex& index) {
  if (side.empty()) return std::nullopt;
  std::vector<NodeKey> keys;
  for (std::string_view l : side) {
    if (blank(l)) continue;
    auto p = named_placeholder(l, nonce, index);
    // A key base already has, or a line that is not a named placeholder, means this side did more
    // than add nodes.
    if (!p || index.base_by_key.contains(p->second)) return std::nullopt;
    keys.push_back(p->second);
  }
  // A side of blank lines only adds nothing.
  if (keys.empty()) return std::nullopt;
  return keys;
}

// Keeps both sides' additions, ours first, when they share no key. `out` is written only after all
// checks pass, so on false it is unchanged and the caller can still append the plain conflict.
bool try_add_add_union(const Block& b, std::string_view nonce, const NodeIndex& index,
                       std::vector<std::string_view>& out) {
  auto ok = added_keys(b.ours, nonce, index);
  if (!ok) return false;
  auto tk = added_keys(b.theirs, nonce, index);
  if (!tk) return false;
  for (const NodeKey& k : *ok)
    for (const NodeKey& t : *tk)
      if (k == t) return false;
  out.insert(out.end(), b.ours.begin(), b.ours.end());
  out.insert(out.end(), b.theirs.begin(), b.theirs.end());
  return true;
}

// Lists the named nodes of a kept block in order of first appearance, ours' first. A node found on
// one side only has an empty text for the other. Lines outside any node are not listed, so a block
// can count as unresolved and still give no entries.
std::vector<NodeConflict> block_node_details(const Block& b, std::string_view nonce, const NodeIndex& index) {
  struct Entry {
    NodeKey key;
    std::optional<std::string> ours, theirs;
  };
  std::vector<Entry> entries;
  auto note = [&](const std::vector<std::string_view>& side, bool is_ours) {
    for (std::string_view l : side) {
      auto p = named_placeholder(l, nonce, index);
      if (!p) continue;
      auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == p->second; });
      if (it == entries.end()) {
        entries.push_back({p->second, std::nullopt, std::nullopt});
        it = std::prev(entries.end());
      }
      (is_ours ? it->ours : it->theirs) = p->first;
    }
  };
  note(b.ours, true);
  note(b.theirs, false);
  std::vector<NodeConflict> out;
  auto text_of = [&](const std::optional<std::string>& h) {
    if (!h) return std::string();
    auto it = index.text_by_hash.find(*h);
    return it == index.text_by_hash.end() ? std::string() : it->second;
  };
  for (const Entry& e : entries) {
    std::string o = text_of(e.ours);
    std::string t = text_of(e.theirs);
    // Nodes with the same text on both sides are not what the block disagrees about.
    if (o == t) continue;
    auto bk = index.base_by_key.find(e.key);
    // Without exactly one base node of this key, the hash of the empty text stands in.
    std::string base_hash = (bk != index.base_by_key.end() && bk->second.size() == 1) ? bk->second.front() : empty_hash();
    out.push_back({*e.key.name, std::move(base_hash), std::move(o), std::move(t)});
  }
  return out;
}

// The block's three sections with their nodes' texts in place, line-merged;
// nothing when git conflicts there too.
Result<std::optional<std::string>> merge_block_texts(const Block& b, unsigned marker_size, std::string_view nonce,
                                                     const NodeIndex& index, const LineMergeTools& tools);

}  // namespace

// Reduces each run of white space to one space and drops it at both ends: "  a \t b " becomes "a
// b". A blank is only noted when seen and written before the next character, so trailing ones
// never reach the output.
std::string normalize_ws(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    if (white_at(text, i, len)) {
      pending_blank = !out.empty();
      i += len;
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// The first 16 hex digits, that is 64 bits, of the SHA-256. Both placeholder readers count on
// exactly this length.
std::string short_content_hash(std::string_view bytes) { return crypto::sha256_hex(bytes).substr(0, 16); }

// Eight random bytes printed as 16 hex digits, zero-padded. A fresh value for each merge keeps
// placeholder-like text already in a source from being taken for one of this merge's own.
std::string draw_nonce() {
  const std::string raw = crypto::random_bytes(8);
  std::uint64_t v = 0;
  for (unsigned char c : raw) v = (v << 8) | c;
  return fmt::format("{:016x}", v);
}

// Must contain no newline, since one node has to be one line for git. `line_placeholder_hash` and
// `substitute_placeholders` parse this format, so the three change together.
std::string placeholder_line(std::string_view nonce, std::string_view hash) {
  return fmt::format("@@ZELK:MERGE:{}:{}@@", nonce, hash);
}

Result<std::vector<TopNode>> collect_top_nodes(std::string_view source, std::string_view ext) {
  // An empty version has no nodes and needs no parse; this comes before the extension check, so an
  // empty source succeeds for any extension.
  if (source.empty()) return std::vector<TopNode>{};
  const Language* lang = language_for(ext);
  if (!lang) return fail(fmt::format("unsupported extension .{}", ext));
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), lang->grammar()))
    return fail("grammar load failed: incompatible language version");
  // The parser takes a 32-bit length, and the cast below would silently cut a longer source.
  if (source.size() > UINT32_MAX) return fail("parse returned no tree");
  std::unique_ptr<TSTree, TreeDeleter> tree(
      ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
  if (!tree) return fail("parse returned no tree");
  TSNode root = ts_tree_root_node(tree.get());
  // tree-sitter returns a tree even for broken input, but its node boundaries are then guesses.
  // Any error in any of the three versions makes the semantic merge fail.
  if (ts_node_has_error(root)) return fail("syntax errors in source");
  std::vector<TopNode> nodes;
  const uint32_t count = ts_node_named_child_count(root);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(root, i);
    Key key = classify(lang->rules, child, source);
    if (!key) continue;
    const std::size_t start = ts_node_start_byte(child);
    const std::size_t end = ts_node_end_byte(child);
    // Siblings come in source order and do not overlap, so the ranges rise; `scaffold` depends on
    // that.
    nodes.push_back({key->kind, short_content_hash(source.substr(start, end - start)), key->name, start, end});
  }
  return nodes;
}

std::string scaffold(std::string_view text, const std::vector<TopNode>& nodes, std::string_view nonce) {
  std::string out(text);
  // Replacing from the last node to the first keeps the offsets of the earlier nodes valid, as
  // each replacement shifts only the text after it.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    out.replace(it->start, it->end - it->start, placeholder_line(nonce, it->hash));
  return out;
}

std::optional<std::string> line_placeholder_hash(std::string_view line, std::string_view nonce) {
  std::string_view t = trim(line);
  const std::string prefix = fmt::format("@@ZELK:MERGE:{}:", nonce);
  if (!t.starts_with(prefix)) return std::nullopt;
  t.remove_prefix(prefix.size());
  // 16 hash digits plus the closing "@@" make 18. The trimmed line must hold nothing else, so a
  // placeholder followed by other code on its line is not taken as a node line.
  if (t.size() != 18 || !t.ends_with("@@")) return std::nullopt;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = t[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return std::string(t.substr(0, 16));
}

Result<Resolved> resolve_scaffold_conflicts(std::string_view merged, unsigned marker_size, std::string_view nonce,
                                            const NodeIndex& index, const LineMergeTools& tools) {
  const Markers mk(marker_size);
  const std::vector<std::string_view> lines = split_keep_last(merged);
  std::vector<std::string_view> out;
  // A deque does not move its elements on `push_back`, so the views in `out` stay valid. In a
  // growing vector, short strings would move together with their inline characters and leave those
  // views dangling.
  std::deque<std::string> owned;  // inner-merge texts the output points into
  Resolved r;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!is_marker(lines[i], mk.open)) {
      out.push_back(lines[i++]);
      continue;
    }
    std::size_t sep = i + 1;
    while (sep < lines.size() && !is_marker(lines[sep], mk.sep)) ++sep;
    if (sep >= lines.size()) return fail("conflict block missing separator");
    std::size_t close = sep + 1;
    while (close < lines.size() && !is_marker(lines[close], mk.close)) ++close;
    if (close >= lines.size()) return fail("conflict block missing terminator");
    auto at = [&](std::size_t k) { return lines.begin() + static_cast<std::ptrdiff_t>(k); };
    Block b;
    std::size_t ours_end = sep;
    // Looks for the base marker only before the separator. Without one, everything up to the
    // separator belongs to ours.
    for (std::size_t k = i + 1; k < sep; ++k) {
      if (is_marker(lines[k], mk.base)) {
        ours_end = k;
        b.base = std::vector<std::string_view>(at(k + 1), at(sep));
        break;
      }
    }
    b.ours.assign(at(i + 1), at(ours_end));
    b.theirs.assign(at(sep + 1), at(close));
    // Counted for each block, resolved or not; the caller compares it with the number of conflicts
    // git reported.
    ++r.blocks;
    auto inner = try_same_node_inner_merge(b, marker_size, nonce, index, tools);
    if (!inner) return std::unexpected(inner.error());
    if (*inner) {
      owned.push_back(std::move((*inner)->text));
      out.push_back(owned.back());
      r.unresolved += (*inner)->unresolved;
      for (auto& c : (*inner)->conflicts) r.conflicts.push_back(std::move(c));
    } else if (auto seq = try_node_sequence_merge(b, nonce, index)) {
      // The nodes merge one by one. git's line merge of the block's own
      // texts, when clean, places them and their blank lines as git would
      // have; otherwise the node order stands.
      auto text_merge = merge_block_texts(b, marker_size, nonce, index, tools);
      if (!text_merge) return std::unexpected(text_merge.error());
      if (*text_merge) {
        owned.push_back(std::move(**text_merge));
        out.push_back(owned.back());
      } else {
        out.insert(out.end(), seq->begin(), seq->end());
      }
    } else if (!try_add_add_union(b, nonce, index, out)) {
      // Kept in git's plain form: ours, the separator, theirs.
      out.push_back(lines[i]);
      out.insert(out.end(), b.ours.begin(), b.ours.end());
      out.push_back(lines[sep]);
      out.insert(out.end(), b.theirs.begin(), b.theirs.end());
      out.push_back(lines[close]);
      // A kept block counts as one, however many nodes it holds.
      r.unresolved += 1;
      for (auto& c : block_node_details(b, nonce, index)) r.conflicts.push_back(std::move(c));
    }
    i = close + 1;
  }
  std::size_t size = 0;
  for (std::string_view l : out) size += l.size() + 1;
  r.text.reserve(size);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Newlines go between pieces only, which mirrors `split_keep_last` and keeps the text's own
    // ending.
    if (k) r.text.push_back('\n');
    r.text.append(out[k]);
  }
  return r;
}

Result<std::string> substitute_placeholders(std::string_view text, std::string_view nonce,
                                            const std::map<std::string, std::string>& text_by_hash) {
  // One pass over the text: every placeholder of this nonce whose hash is
  // indexed becomes its node's text; what is left is checked afterwards.
  const std::string prefix = fmt::format("@@ZELK:MERGE:{}:", nonce);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(prefix, from);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + prefix.size();
    // The length test comes first, so the `substr` calls stay inside the text. 18 is the 16 hash
    // digits plus "@@".
    if (after + 18 <= text.size() && text.substr(after + 16, 2) == "@@") {
      auto it = text_by_hash.find(std::string(text.substr(after, 16)));
      if (it != text_by_hash.end()) {
        out.append(text.substr(from, at - from));
        out.append(it->second);
        from = after + 18;
        continue;
      }
    }
    // An unknown or malformed placeholder is copied through its prefix and the search moves past
    // it. The loop thus always advances, and the check at the end finds the prefix and fails.
    out.append(text.substr(from, after - from));
    from = after;
  }
  out.append(text.substr(from));
  if (out.find(prefix) != std::string::npos) return fail("unresolved placeholder after substitution");
  return out;
}

MergeOutcome semantic_merge_3way(std::string_view base, std::string_view ours, std::string_view theirs,
                                 std::string_view ext, unsigned marker_size, const LineMergeTools& tools) {
  // Checked here as well, because `collect_top_nodes` accepts an empty source before it looks at
  // the extension.
  if (!language_for(ext)) return Failed{fmt::format("unsupported extension .{}", ext)};
  struct Version {
    std::string_view label;
    std::string_view text;
    std::vector<TopNode> nodes;
  };
  Version versions[3] = {{"base", base, {}}, {"ours", ours, {}}, {"theirs", theirs, {}}};
  for (Version& v : versions) {
    auto nodes = collect_top_nodes(v.text, ext);
    if (!nodes) return Failed{fmt::format("{}: {}", v.label, nodes.error().message)};
    v.nodes = std::move(*nodes);
  }
  if (versions[0].nodes.empty() && versions[1].nodes.empty() && versions[2].nodes.empty())
    return Failed{"no top-level nodes found"};
  const std::string nonce = draw_nonce();
  NodeIndex index;
  for (std::size_t v = 0; v < 3; ++v) {
    for (const TopNode& n : versions[v].nodes) {
      // Nodes with identical text share one entry, in whichever version they occur. Only base
      // fills `base_by_key`, in source order, so a key missing there is new to a side.
      index.text_by_hash[n.hash] = std::string(versions[v].text.substr(n.start, n.end - n.start));
      index.key_by_hash[n.hash] = NodeKey{n.kind, n.name};
      if (v == 0) index.base_by_key[NodeKey{n.kind, n.name}].push_back(n.hash);
    }
  }
  const std::string sb = scaffold(base, versions[0].nodes, nonce);
  const std::string so = scaffold(ours, versions[1].nodes, nonce);
  const std::string st = scaffold(theirs, versions[2].nodes, nonce);
  // The base sections are requested because `try_node_sequence_merge` declines a block that has
  // none. The inner merges use the plain form, so no base section reaches the final text.
  auto merged = merge_file_strings(so, sb, st, marker_size, tools, /*base_sections=*/true);
  if (!merged) return Failed{fmt::format("scaffold merge: {}", merged.error().message)};
  Resolved resolved{merged->text, 0, {}};
  if (merged->conflicts > 0) {
    auto r = resolve_scaffold_conflicts(merged->text, marker_size, nonce, index, tools);
    if (!r) return Failed{fmt::format("conflict resolution: {}", r.error().message)};
    // git counts at most 127 conflicts; a walk that saw fewer blocks than git
    // reported did not recognise some of git's markers, and a result that
    // still holds them must never pass as clean.
    if (r->blocks < std::min<std::size_t>(merged->conflicts, 127))
      return Failed{fmt::format("conflict resolution: git reported {} conflicts, {} recognised", merged->conflicts,
                                r->blocks)};
    resolved = std::move(*r);
  }
  // Runs for a clean scaffold too, since git's result holds placeholders either way.
  auto text = substitute_placeholders(resolved.text, nonce, index.text_by_hash);
  if (!text) return Failed{fmt::format("substitution: {}", text.error().message)};
  // The count decides, not the conflict list, which can be empty while a block of plain text is
  // still in conflict.
  if (resolved.unresolved == 0) return Clean{std::move(*text)};
  return Conflicted{std::move(*text), std::move(resolved.conflicts), resolved.unresolved};
}

}  // namespace zelk::merge_engine

namespace zelk::merge_engine {
namespace {

// Needs `b.base` to be set; the walk calls it only after `try_node_sequence_merge` has succeeded,
// which requires that section.
Result<std::optional<std::string>> merge_block_texts(const Block& b, unsigned marker_size, std::string_view nonce,
                                                     const NodeIndex& index, const LineMergeTools& tools) {
  auto full = [&](const std::vector<std::string_view>& lines) -> Result<std::string> {
    std::string joined;
    for (std::string_view l : lines) {
      joined.append(l);
      joined.push_back('\n');
    }
    return substitute_placeholders(joined, nonce, index.text_by_hash);
  };
  auto o = full(b.ours);
  auto t = full(b.theirs);
  auto base = full(*b.base);
  // A placeholder that cannot be replaced is no error here: the caller falls back to the node
  // order it already has. A failing git run below, by contrast, ends the merge.
  if (!o || !t || !base) return std::optional<std::string>{};
  auto merged = merge_file_strings(*o, *base, *t, marker_size, tools);
  if (!merged) return std::unexpected(merged.error());
  if (merged->conflicts > 0) return std::optional<std::string>{};
  std::string text = std::move(merged->text);
  // The walk adds the newline after this piece itself.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return std::optional<std::string>{std::move(text)};
}

}  // namespace
}  // namespace zelk::merge_engine
