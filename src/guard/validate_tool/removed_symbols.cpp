#include "guard/validate_tool/removed_symbols.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "code/parser/models.hpp"
#include "code/parser/node_ids.hpp"
#include "code/parser/node_rules.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::validate_tool {

namespace {

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
using Parser = std::unique_ptr<TSParser, ParserDeleter>;
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// What the node diff reports as deleted, and the gate names as removed.
bool reported(std::string_view name) { return !name.empty() && name != "anonymous" && !name.starts_with("__"); }

struct Definition {
  TSNode node;
  std::string_view kind;
  std::optional<std::string_view> identifier;
};

// A byte range [lo, hi], both ends included: a node that ends where an edit
// starts, or starts where it ends, counts as touched.
struct Span {
  std::uint32_t lo;
  std::uint32_t hi;
};

bool touches(TSNode n, const std::vector<Span>& spans) {
  const std::uint32_t start = ts_node_start_byte(n);
  const std::uint32_t end = ts_node_end_byte(n);
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return start <= s.hi && s.lo <= end; });
}

// The definitions of a tree in document order (the parser's pre-order), all
// of them or those that touch one of the spans. A node touching none holds
// none that does.
std::vector<Definition> definitions(const TSTree* tree, std::string_view source, const parser::Grammar& grammar,
                                    const std::vector<Span>* within) {
  std::vector<Definition> out;
  TSTreeCursor c = ts_tree_cursor_new(ts_tree_root_node(tree));
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(&c);
    const bool enter = !within || touches(n, *within);
    if (enter && ts_node_is_named(n)) {
      const std::string_view kind = ts_node_type(n);
      if (std::find(grammar.definitions.begin(), grammar.definitions.end(), kind) != grammar.definitions.end()) {
        Definition d{n, kind, std::nullopt};
        const TSNode name = parser::definition_name(n, grammar.name);
        if (!ts_node_is_null(name)) d.identifier = parser::node_text(name, source);
        out.push_back(d);
      }
    }
    if (enter && ts_tree_cursor_goto_first_child(&c)) continue;
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&c);
  return out;
}

// The records the node diff reads of every definition (kind, name, id), as
// the parser makes them: the id hashes the kind and the canonical token
// stream with the own name blinded. Ids shared within the file are made
// distinct by the caller, once every part of the file is in.
void append_records(const TSTree* tree, std::string_view source, const parser::Grammar& grammar,
                    std::vector<models::AstNode>& out) {
  std::string blinded;
  for (const Definition& d : definitions(tree, source, grammar, nullptr)) {
    models::AstNode node;
    node.kind = std::string(d.kind);
    if (d.identifier) node.identifier = std::string(*d.identifier);
    blinded.assign(d.kind);
    blinded.push_back('\x1f');
    parser::canonical_token_stream(d.node, source, node.identifier, blinded);
    node.node_id = "node1_" + parser::sha256_hex16(blinded);
    out.push_back(std::move(node));
  }
}

std::vector<models::AstNode> diff_records(const TSTree* tree, std::string_view source,
                                          const parser::Grammar& grammar) {
  std::vector<models::AstNode> out;
  append_records(tree, source, grammar, out);
  parser::make_node_ids_distinct(out);
  return out;
}

std::vector<std::string> deleted_names(const std::vector<models::AstNode>& old_nodes,
                                       const std::vector<models::AstNode>& new_nodes) {
  std::set<std::string> names;
  for (const auto& entry : parser::SemanticParser::diff_nodes(old_nodes, new_nodes)) {
    if (entry.change == "deleted" && reported(entry.name)) names.insert(entry.name);
  }
  return {names.begin(), names.end()};
}

// Every definition of both trees compared, as the node diff of two full
// parses compares them.
std::vector<std::string> compare_all(const TSTree* old_tree, std::string_view old_text, const TSTree* new_tree,
                                     std::string_view new_text, const parser::Grammar& grammar) {
  return deleted_names(diff_records(old_tree, old_text, grammar), diff_records(new_tree, new_text, grammar));
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

TSPoint point_at(std::string_view text, std::size_t byte) {
  TSPoint p{0, 0};
  std::size_t line = 0;
  for (const char* at = text.data(); (at = static_cast<const char*>(std::memchr(at, '\n', byte - (at - text.data()))));
       ++at) {
    ++p.row;
    line = static_cast<std::size_t>(at - text.data()) + 1;
  }
  p.column = static_cast<std::uint32_t>(byte - line);
  return p;
}

// The one edit that turns the old text into the new: the bytes between their
// common prefix and common suffix, widened to whole UTF-8 characters.
TSInputEdit edit_between(std::string_view old_text, std::string_view new_text) {
  const std::size_t shorter = std::min(old_text.size(), new_text.size());
  std::size_t prefix = static_cast<std::size_t>(
      std::mismatch(old_text.begin(), old_text.begin() + static_cast<std::ptrdiff_t>(shorter), new_text.begin()).first -
      old_text.begin());
  auto cut_inside = [&](std::size_t at_old, std::size_t at_new) {
    return (at_old < old_text.size() && continuation(old_text[at_old])) ||
           (at_new < new_text.size() && continuation(new_text[at_new]));
  };
  while (prefix > 0 && cut_inside(prefix, prefix)) --prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && old_text[old_text.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix])
    ++suffix;
  while (suffix > 0 && cut_inside(old_text.size() - suffix, new_text.size() - suffix)) --suffix;
  TSInputEdit e;
  e.start_byte = static_cast<std::uint32_t>(prefix);
  e.old_end_byte = static_cast<std::uint32_t>(old_text.size() - suffix);
  e.new_end_byte = static_cast<std::uint32_t>(new_text.size() - suffix);
  e.start_point = point_at(old_text, e.start_byte);
  e.old_end_point = point_at(old_text, e.old_end_byte);
  e.new_end_point = point_at(new_text, e.new_end_byte);
  return e;
}

// Where the edit and the changed parts of the tree lie, in the new text's
// bytes and in the old text's.
struct Touched {
  std::vector<Span> in_new;
  std::vector<Span> in_old;
};

Touched touched_spans(const TSInputEdit& e, const TSTree* edited, const TSTree* reparsed) {
  Touched t;
  t.in_new.push_back({e.start_byte, e.new_end_byte});
  t.in_old.push_back({e.start_byte, e.old_end_byte});
  // A position of the new text in the old one: before the edit it stands as
  // it is, after it shifted by the edit's growth, inside it the edit's old
  // bytes as a whole.
  auto to_old = [&](std::uint32_t at, bool upper) -> std::uint32_t {
    if (at <= e.start_byte) return at;
    if (at >= e.new_end_byte) return at - e.new_end_byte + e.old_end_byte;
    return upper ? e.old_end_byte : e.start_byte;
  };
  std::uint32_t count = 0;
  TSRange* ranges = ts_tree_get_changed_ranges(edited, reparsed, &count);
  for (std::uint32_t i = 0; i < count; ++i) {
    t.in_new.push_back({ranges[i].start_byte, ranges[i].end_byte});
    t.in_old.push_back({to_old(ranges[i].start_byte, false), to_old(ranges[i].end_byte, true)});
  }
  std::free(ranges);
  return t;
}

using Key = std::pair<std::optional<std::string_view>, std::string_view>;

// What the definitions the edit touches tell: the names removed, or that a
// definition is gone while another appears (which may be a rename, decided
// on all definitions by the node diff).
std::optional<std::vector<std::string>> touched_answer(const TSInputEdit& edit, const TSTree* old_tree,
                                                       std::string_view old_text, const TSTree* edited,
                                                       const TSTree* new_tree, std::string_view new_text,
                                                       const parser::Grammar& grammar) {
  // Outside the touched spans both trees hold the same definitions in the
  // same order, which pair off with each other; what the edit changed is
  // the count of each (name, kind) among the touched ones.
  const Touched spans = touched_spans(edit, edited, new_tree);
  std::map<Key, long> surplus;
  for (const Definition& d : definitions(old_tree, old_text, grammar, &spans.in_old))
    ++surplus[{d.identifier, d.kind}];
  for (const Definition& d : definitions(new_tree, new_text, grammar, &spans.in_new))
    --surplus[{d.identifier, d.kind}];
  const bool appears = std::any_of(surplus.begin(), surplus.end(), [](const auto& kv) { return kv.second < 0; });
  const bool disappears = std::any_of(surplus.begin(), surplus.end(), [](const auto& kv) { return kv.second > 0; });
  if (!disappears) return std::vector<std::string>{};
  if (appears) return std::nullopt;
  std::set<std::string> names;
  for (const auto& [key, count] : surplus) {
    if (count > 0 && key.first && reported(*key.first)) names.emplace(*key.first);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

Tree parse_with(TSParser* parser, std::string_view text, const TSTree* before) {
  return Tree(ts_parser_parse_string(parser, before, text.data(), static_cast<std::uint32_t>(text.size())));
}

// ---- a Python file in parts -------------------------------------------------
//
// Parsing the old text is most of the work for a large file, and only the
// definitions near the edit can change. A Python module is a sequence of
// statements, and a top-level definition starts at column 0 after every
// statement before it has ended: such a line is a place where the text can be
// cut, the parts parsed on their own, and each part's tree is the one the
// whole text's tree holds there. A cut is taken where a line starts with
// `def `, `class `, `async def ` or `@` and the line before is no decorator.
// Whether a cut really stands between statements is not guessed from the
// text: every part must parse without an error. A part that ends inside a
// string, a bracket, a continued line, a decorator or a block's header parses
// with one, and then the whole text is parsed as before. So is any file with
// a syntax error, whose recovery may reach across the cuts.
//
// The part holding the edit (from the last cut before it to the first cut
// after it) is parsed and reparsed after the edit as the whole text was; the
// other parts, the same bytes in both texts, are parsed on threads of their
// own, to learn that they hold no error and, for a possible rename, their
// definitions.

bool cut_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  return rest.starts_with("def ") || rest.starts_with("class ") || rest.starts_with("async def ") ||
         rest.starts_with("@");
}

// The places where the text may be cut, ascending; 0 is not one of them.
std::vector<std::size_t> cuts_of(std::string_view text) {
  std::vector<std::size_t> out;
  bool decorator_before = !text.empty() && text.front() == '@';
  for (std::size_t at = text.find('\n'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('\n', at + 1)) {
    const std::size_t line = at + 1;
    if (!decorator_before && cut_at(text, line)) out.push_back(line);
    decorator_before = text[line] == '@';
  }
  return out;
}

struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
  Tree tree;  // dropped by its own thread once the definitions are known not to be needed
  bool parsed = false;
  bool clean = false;
};

void parse_part(Part& part, std::string_view text, const TSLanguage* language, const std::atomic<bool>& keep) {
  Parser p(ts_parser_new());
  if (!p || !ts_parser_set_language(p.get(), language)) return;
  part.tree = parse_with(p.get(), text.substr(part.begin, part.end - part.begin), nullptr);
  if (!part.tree) return;
  part.parsed = true;
  part.clean = !ts_node_has_error(ts_tree_root_node(part.tree.get()));
  if (!keep.load(std::memory_order_acquire)) part.tree.reset();
}

// Threads parsing parts, joined when it goes out of scope.
class Workers {
 public:
  ~Workers() {
    for (auto& t : threads_) t.join();
  }
  // False when no thread could be had: the part is then parsed by the caller.
  bool start(Part& part, std::string_view text, const TSLanguage* language, const std::atomic<bool>& keep) {
    try {
      zelk::threads::apart_into(threads_, [&part, text, language, &keep] { parse_part(part, text, language, keep); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// The parts of [begin, end) of the text cut at the given places, each about
// `size` bytes.
void split(std::vector<Part>& out, const std::vector<std::size_t>& cuts, std::size_t begin, std::size_t end,
           std::size_t size) {
  if (begin >= end) return;
  auto add = [&](std::size_t from, std::size_t to) {
    Part part;
    part.begin = from;
    part.end = to;
    out.push_back(std::move(part));
  };
  std::size_t from = begin;
  for (const std::size_t c : cuts) {
    if (c <= from || c >= end) continue;
    if (c - from >= size) {
      add(from, c);
      from = c;
    }
  }
  add(from, end);
}

constexpr std::size_t kPartBytes = 4 * 1024;
constexpr std::size_t kThreadedBytes = 16 * 1024;
constexpr std::size_t kMaxParts = 8;

struct Unsure {};  // the parts cannot answer: the whole texts are compared

std::variant<std::vector<std::string>, Unsure> in_parts(std::string_view old_text, std::string_view new_text,
                                                        const parser::Grammar& grammar) {
  const TSInputEdit whole_edit = edit_between(old_text, new_text);
  const std::vector<std::size_t> cuts = cuts_of(old_text);
  // The window: from the last cut before the edit (or the start) to the
  // first cut after it (or the end). Bytes next to the edit stay inside, so
  // that each end of the window stands on bytes both texts share.
  std::size_t w0 = 0;
  std::size_t w1 = old_text.size();
  for (const std::size_t c : cuts) {
    if (c < whole_edit.start_byte) w0 = c;
    if (c > whole_edit.old_end_byte) {
      w1 = c;
      break;
    }
  }
  const std::size_t growth_end = w1 - whole_edit.old_end_byte + whole_edit.new_end_byte;
  const std::string_view old_window = old_text.substr(w0, w1 - w0);
  const std::string_view new_window = new_text.substr(w0, growth_end - w0);

  std::vector<Part> parts;
  const std::size_t far = old_text.size() - old_window.size();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t count = std::min<std::size_t>({kMaxParts, cores, std::max<std::size_t>(1, far / kPartBytes)});
  const std::size_t size = std::max<std::size_t>(kPartBytes, far / count);
  split(parts, cuts, 0, w0, size);
  const std::size_t before = parts.size();
  split(parts, cuts, w1, old_text.size(), size);

  // The far parts are parsed on threads while this one parses the window;
  // a small file, or parts no thread could be had for, are parsed after it.
  // Their trees are kept until the window's answer shows whether a rename
  // needs their definitions.
  std::atomic<bool> keep{true};
  Workers workers;
  std::vector<Part*> here;
  const bool threaded = far >= kThreadedBytes && cores > 1;
  for (Part& p : parts)
    if (!threaded || !workers.start(p, old_text, grammar.language, keep)) here.push_back(&p);

  Parser parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), grammar.language)) return Unsure{};
  const Tree old_tree = parse_with(parser.get(), old_window, nullptr);
  if (!old_tree || ts_node_has_error(ts_tree_root_node(old_tree.get()))) return Unsure{};
  const TSInputEdit edit = edit_between(old_window, new_window);
  const Tree edited(ts_tree_copy(old_tree.get()));
  ts_tree_edit(edited.get(), &edit);
  const Tree new_tree = parse_with(parser.get(), new_window, edited.get());
  if (!new_tree || ts_node_has_error(ts_tree_root_node(new_tree.get()))) return Unsure{};
  auto answer = touched_answer(edit, old_tree.get(), old_window, edited.get(), new_tree.get(), new_window, grammar);
  if (answer) keep.store(false, std::memory_order_release);

  for (Part* p : here) parse_part(*p, old_text, grammar.language, keep);
  workers.join();
  for (const Part& p : parts)
    if (!p.parsed || !p.clean) return Unsure{};
  if (answer) return std::move(*answer);

  // A definition gone while another appears: every definition of both texts
  // goes to the node diff, part by part in the order of the file.
  auto records = [&](const TSTree* window, std::string_view window_text) {
    std::vector<models::AstNode> out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i == before) append_records(window, window_text, grammar, out);
      const Part& p = parts[i];
      append_records(p.tree.get(), old_text.substr(p.begin, p.end - p.begin), grammar, out);
    }
    if (before == parts.size()) append_records(window, window_text, grammar, out);
    parser::make_node_ids_distinct(out);
    return out;
  };
  return deleted_names(records(old_tree.get(), old_window), records(new_tree.get(), new_window));
}

}  // namespace

std::optional<std::vector<std::string>> removed_symbols_whole(std::string_view extension, std::string_view old_text,
                                                              std::string_view new_text) {
  const auto grammar = parser::grammar_for(extension);
  if (!grammar) return std::nullopt;
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (old_text.size() > kMax || new_text.size() > kMax) return std::nullopt;
  Parser parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), grammar->language)) return std::nullopt;
  auto parse = [&](std::string_view text, const TSTree* before) { return parse_with(parser.get(), text, before); };
  const Tree old_tree = parse(old_text, nullptr);
  if (!old_tree) return std::nullopt;
  // The same text parses to the same tree: every definition keeps its pair.
  if (old_text == new_text) return std::vector<std::string>{};

  const TSInputEdit edit = edit_between(old_text, new_text);
  const Tree edited(ts_tree_copy(old_tree.get()));
  ts_tree_edit(edited.get(), &edit);
  Tree new_tree = parse(new_text, edited.get());
  if (!new_tree) return std::nullopt;
  // Around syntax errors an incremental parse may recover differently from
  // a parse of the whole text, so the new text is parsed afresh and all of
  // both trees compared.
  if (ts_node_has_error(ts_tree_root_node(old_tree.get())) || ts_node_has_error(ts_tree_root_node(new_tree.get()))) {
    new_tree = parse(new_text, nullptr);
    if (!new_tree) return std::nullopt;
    return compare_all(old_tree.get(), old_text, new_tree.get(), new_text, *grammar);
  }
  if (auto answer =
          touched_answer(edit, old_tree.get(), old_text, edited.get(), new_tree.get(), new_text, *grammar))
    return answer;
  // A definition gone while another appears may be a rename, which the node
  // diff decides on the ids of the whole files.
  return compare_all(old_tree.get(), old_text, new_tree.get(), new_text, *grammar);
}

std::optional<std::vector<std::string>> removed_symbols(std::string_view extension, std::string_view old_text,
                                                        std::string_view new_text) {
  const auto grammar = parser::grammar_for(extension);
  if (!grammar) return std::nullopt;
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (grammar->name == "Python" && old_text != new_text && old_text.size() <= kMax && new_text.size() <= kMax) {
    auto parts = in_parts(old_text, new_text, *grammar);
    if (auto* names = std::get_if<std::vector<std::string>>(&parts)) return std::move(*names);
  }
  return removed_symbols_whole(extension, old_text, new_text);
}

}  // namespace zelk::validate_tool
