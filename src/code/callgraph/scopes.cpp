// The enclosure of nodes within their files, the methods of classes, and the
// Python names the call graph must not resolve to unrelated definitions.

#include "code/callgraph/scopes.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "code/callgraph/text_util.hpp"
#include "zelk/text.hpp"

namespace zelk::callgraph::detail {

namespace {

// Both nodes must be placed, since their lines are read without a check. The bounds are inclusive,
// so two nodes with the same range hold each other and their order in the file's list decides
// which is the parent.
bool holds(const NodeSource& nodes, std::size_t outer, std::size_t inner) {
  return *nodes.start_line(outer) <= *nodes.start_line(inner) && *nodes.end_line(inner) <= *nodes.end_line(outer);
}

// A dotted name of identifier characters ("a", "m.C"); bytes above ASCII are
// taken as identifier characters, as Python allows Unicode names.
bool is_dotted_name(std::string_view text) {
  // A leading or trailing dot is refused, which keeps relative module names such as `.m` out.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '_' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  });
}

bool is_name(std::string_view text) { return is_dotted_name(text) && text.find('.') == std::string_view::npos; }

// The pieces of a list at the commas outside brackets.
std::vector<std::string_view> split_top_level(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    // The depth stops at 0, so a stray closing bracket cannot hide the commas after it. `a, b[c,
    // d], e` gives three pieces.
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  // The text after the last comma is added even when it is empty, so callers have to skip empty
  // pieces.
  pieces.push_back(text.substr(from));
  return pieces;
}

// "a as b" -> "b", "a" -> "a"; anything else gives nothing.
std::optional<std::string_view> bound_name(std::string_view clause) {
  const std::vector<std::string_view> words = split_whitespace(clause);
  if (words.size() == 3 && words[1] == "as") return words[2];
  if (words.size() == 1) return words[0];
  return std::nullopt;
}

// Python's builtins module, without the dunder names and the constants.
constexpr std::string_view kPythonBuiltins[] = {
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "BaseExceptionGroup",
    "BlockingIOError", "BrokenPipeError", "BufferError", "BytesWarning", "ChildProcessError",
    "ConnectionAbortedError", "ConnectionError", "ConnectionRefusedError", "ConnectionResetError",
    "DeprecationWarning", "EOFError", "EncodingWarning", "EnvironmentError", "Exception", "ExceptionGroup",
    "FileExistsError", "FileNotFoundError", "FloatingPointError", "FutureWarning", "GeneratorExit", "IOError",
    "ImportError", "ImportWarning", "IndentationError", "IndexError", "InterruptedError", "IsADirectoryError",
    "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "ModuleNotFoundError", "NameError",
    "NotADirectoryError", "NotImplementedError", "OSError", "OverflowError", "PendingDeprecationWarning",
    "PermissionError", "ProcessLookupError", "RecursionError", "ReferenceError", "ResourceWarning",
    "RuntimeError", "RuntimeWarning", "StopAsyncIteration", "StopIteration", "SyntaxError", "SyntaxWarning",
    "SystemError", "SystemExit", "TabError", "TimeoutError", "TypeError", "UnboundLocalError",
    "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError", "UnicodeTranslateError", "UnicodeWarning",
    "UserWarning", "ValueError", "Warning", "ZeroDivisionError",
    "abs", "aiter", "all", "anext", "any", "ascii", "bin", "bool", "breakpoint", "bytearray", "bytes",
    "callable", "chr", "classmethod", "compile", "complex", "copyright", "credits", "delattr", "dict", "dir",
    "divmod", "enumerate", "eval", "exec", "exit", "filter", "float", "format", "frozenset", "getattr",
    "globals", "hasattr", "hash", "help", "hex", "id", "input", "int", "isinstance", "issubclass", "iter",
    "len", "license", "list", "locals", "map", "max", "memoryview", "min", "next", "object", "oct", "open",
    "ord", "pow", "print", "property", "quit", "range", "repr", "reversed", "round", "set", "setattr",
    "slice", "sorted", "staticmethod", "str", "sum", "super", "tuple", "type", "vars", "zip", "__import__",
};

}  // namespace

// Classifies each kind key once, from the first node that carries it, so nodes sharing a key must
// share a kind. Key 0 is never classified, and the extra slot in the table lets the keys run up to
// the key count itself.
KindFlags::KindFlags(const NodeSource& nodes) : nodes_(nodes), by_key_(nodes.kind_key_count() + 1, 0) {
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    const std::uint32_t key = nodes.kind_key(n);
    if (key != 0 && key < by_key_.size() && by_key_[key] == 0) by_key_[key] = of(nodes.kind(n));
  }
}

// `kKnown` is set for every kind, so a classified key that is neither class nor definition still
// differs from an unset entry. A kind counts as a class if it contains `class` anywhere, in lower
// case, as `class_definition` does.
std::uint8_t KindFlags::of(std::string_view kind) {
  return static_cast<std::uint8_t>(kKnown | (kind.find("class") != std::string_view::npos ? kClass : 0) |
                                   (callgraph::is_definition_kind(kind) ? kDefinition : 0));
}

// Works in three passes that depend on each other: group the placed nodes by file, find each
// node's parent within its file, then record classes and members. The last pass asks
// `owner_class`, which reads `parent_`, so it cannot run before the second is complete.
Scopes::Scopes(const NodeSource& nodes) : nodes_(nodes), kinds_(nodes), parent_(nodes.size(), kNoParent) {
  TextMap<std::vector<std::uint32_t>> by_file;
  // A file's nodes mostly come one after another: its list is looked up
  // once for each run of them.
  std::string_view last_file;
  std::vector<std::uint32_t>* last_list = nullptr;
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    // A node without a file or line range joins no list, so it neither gets a parent nor becomes
    // one.
    if (placed(n)) {
      const std::string_view file = *nodes.file_path(n);
      if (!last_list || file != last_file) {
        auto it = by_file.find(file);
        if (it == by_file.end()) it = by_file.emplace(std::string(file), std::vector<std::uint32_t>{}).first;
        // The view is taken from the map's own key. It and the list pointer are kept while further
        // files are added, so the map must not move its entries when it grows.
        last_file = it->first;
        last_list = &it->second;
      }
      last_list->push_back(static_cast<std::uint32_t>(n));
    }
  }
  for (const auto& [file, list] : by_file) {
    // `open` holds the chain of nodes around the current position, innermost last. With a class at
    // 1-20 and methods at 2-8 and 10-15, the second method pops the first, finds the class and
    // takes it as parent. This needs outer nodes to come before the inner ones in the input.
    std::vector<std::size_t> open;
    for (std::size_t n : list) {
      while (!open.empty() && !holds(nodes, open.back(), n)) open.pop_back();
      if (!open.empty()) parent_[n] = static_cast<std::uint32_t>(open.back());
      open.push_back(n);
    }
  }
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    if (!kinds_.is_definition_kind(n)) continue;
    const std::optional<std::string_view> identifier = nodes.identifier(n);
    if (!identifier) continue;
    const std::string_view name = zelk::text::trim(*identifier);
    if (name.empty()) continue;
    // Classes of the same name in one file are all kept, in input order, because `base_class`
    // chooses among them by line.
    if (const auto file = nodes.file_path(n); is_class(n) && file) {
      auto it = classes_by_file_.find(*file);
      if (it == classes_by_file_.end()) it = classes_by_file_.emplace(std::string(*file), TextMap<std::vector<std::size_t>>{}).first;
      auto named = it->second.find(name);
      if (named == it->second.end()) named = it->second.emplace(std::string(name), std::vector<std::size_t>{}).first;
      named->second.push_back(n);
    }
    // Only a direct child of a class becomes a member; a function nested in a method has the
    // method as its parent. The member keeps its name as a view, so the identifier text must
    // outlive this object.
    if (const auto owner = owner_class(n))
      members_.push_back(Member{static_cast<std::uint32_t>(*owner), static_cast<std::uint32_t>(n), name});
  }
  // By class and name, the first of a name in input order at the front.
  std::stable_sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
    return a.owner != b.owner ? a.owner < b.owner : a.name < b.name;
  });
  // `unique` keeps the first of each run of equals. If a class defines `size` at nodes 4 and 7,
  // node 4 stays, which holds only because the sort before it is stable.
  members_.erase(std::unique(members_.begin(), members_.end(),
                             [](const Member& a, const Member& b) { return a.owner == b.owner && a.name == b.name; }),
                 members_.end());
  members_.shrink_to_fit();
}

bool Scopes::is_class(std::size_t n) const { return kinds_.is_class(n); }

// Guards the unchecked reads in `holds`: only nodes that pass here enter the enclosure pass.
bool Scopes::placed(std::size_t n) const {
  return nodes_.file_path(n) && nodes_.start_line(n) && nodes_.end_line(n);
}

std::optional<std::size_t> Scopes::parent(std::size_t n) const {
  if (parent_[n] == kNoParent) return std::nullopt;
  return parent_[n];
}

// Looks one level up only, unlike `enclosing_class`, so a function inside a method has no owner
// class.
std::optional<std::size_t> Scopes::owner_class(std::size_t n) const {
  if (const auto p = parent(n); p && is_class(*p)) return p;
  return std::nullopt;
}

// Starts at the node itself, so a class gives itself. The climb ends because a parent always has a
// lower index than its child.
std::optional<std::size_t> Scopes::enclosing_class(std::size_t n) const {
  for (std::optional<std::size_t> at = n; at; at = parent(*at)) {
    if (is_class(*at)) return at;
  }
  return std::nullopt;
}

// The class of c's file that a base name stands for: the last one of that
// name written above c (Python binds the name when the class statement runs),
// else the first.
std::optional<std::size_t> Scopes::base_class(std::size_t c, std::string_view base) const {
  const std::optional<std::string_view> derived_file = nodes_.file_path(c);
  // A dotted base such as `m.C` names something in another module, so it is not looked up among
  // this file's classes.
  if (!derived_file || !is_name(base)) return std::nullopt;
  const auto file = classes_by_file_.find(*derived_file);
  if (file == classes_by_file_.end()) return std::nullopt;
  const auto named = file->second.find(base);
  if (named == file->second.end()) return std::nullopt;
  const std::optional<std::uint32_t> derived_line = nodes_.start_line(c);
  std::optional<std::size_t> above, any;
  for (std::size_t b : named->second) {
    // In `class A(A)` the base is another class of that name; without this skip a class could
    // become its own base.
    if (b == c) continue;
    if (!any) any = b;
    const std::optional<std::uint32_t> line = nodes_.start_line(b);
    if (derived_line && line && *line < *derived_line) above = b;
  }
  return above ? above : any;
}

// Searches the class itself, then the bases found in its file, so a method in a derived class
// hides one of the same name in its base. For `class D(B, C)`, `B` and its own bases are searched
// before `C`. The result is empty when the method may come from a base outside the file, which
// `outside_bases` reports.
std::optional<std::size_t> Scopes::find_method(std::size_t c, std::string_view name) const {
  std::vector<std::size_t> seen;
  std::vector<std::size_t> pending{c};
  // Depth first, bases in the order written: the stack takes them reversed.
  while (!pending.empty()) {
    const std::size_t at = pending.back();
    pending.pop_back();
    // Skipping visited classes ends the walk when bases form a cycle and avoids searching a shared
    // base twice.
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    // The comparison must keep the same order as the sort in the constructor, owner first and then
    // name, or the binary search would miss entries.
    const auto member = std::lower_bound(members_.begin(), members_.end(), std::pair(at, name),
                                         [](const Member& m, const std::pair<std::size_t, std::string_view>& key) {
                                           return m.owner != key.first ? m.owner < key.first : m.name < key.second;
                                         });
    // `lower_bound` gives the first entry not less than the key, which may belong to another name
    // or class, so both are checked again.
    if (member != members_.end() && member->owner == at && member->name == name) return member->node;
    const std::optional<std::string_view> signature = nodes_.signature(at);
    if (!signature) continue;
    const std::vector<std::string> bases = python_bases(*signature);
    for (auto base = bases.rbegin(); base != bases.rend(); ++base) {
      if (auto b = base_class(at, *base)) pending.push_back(*b);
    }
  }
  return std::nullopt;
}

// Follows the same walk as `find_method` but through all reachable classes, collecting the bases
// that `base_class` cannot place. `m.Base` is listed as `Base`. A base met through two classes is
// listed twice, and the outside bases of one class come out in reverse order.
std::vector<std::string> Scopes::outside_bases(std::size_t c) const {
  std::vector<std::string> out;
  std::vector<std::size_t> seen;
  std::vector<std::size_t> pending{c};
  while (!pending.empty()) {
    const std::size_t at = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    seen.push_back(at);
    const std::optional<std::string_view> signature = nodes_.signature(at);
    if (!signature) continue;
    const std::vector<std::string> bases = python_bases(*signature);
    for (auto base = bases.rbegin(); base != bases.rend(); ++base) {
      if (auto b = base_class(at, *base)) {
        pending.push_back(*b);
      } else {
        out.emplace_back(last_piece(*base, "."));
      }
    }
  }
  return out;
}

// Cutting at the bracket first keeps dots in the arguments from counting: `self.f(a.b)` gives `f`.
// A longer chain such as `self.a.f()` has three pieces and gives nothing, since the receiver is
// then an attribute and not the object itself. The result is a view into `call`.
std::optional<std::string_view> self_call_name(std::string_view call) {
  const std::string_view callee = zelk::text::trim(first_piece(zelk::text::trim(call), "("));
  const std::vector<std::string_view> pieces = split(callee, ".");
  if (pieces.size() != 2) return std::nullopt;
  const std::string_view receiver = zelk::text::trim(pieces[0]);
  const std::string_view name = zelk::text::trim(pieces[1]);
  if ((receiver != "self" && receiver != "cls") || !is_name(name)) return std::nullopt;
  return name;
}

// For `class A(Base[T], m.B, metaclass=M):` this gives `Base` and `m.B`. A signature without a
// bracket, or without `class` before the first one, has no bases.
std::vector<std::string> python_bases(std::string_view signature) {
  const std::size_t open = signature.find('(');
  if (signature.substr(0, open).find("class") == std::string_view::npos || open == std::string_view::npos) return {};
  std::string_view list = signature.substr(open + 1);
  // The list ends at the bracket that closes the one opened.
  int depth = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '(' || list[i] == '[' || list[i] == '{') ++depth;
    if (list[i] == ')' || list[i] == ']' || list[i] == '}') {
      // A closing bracket at depth 0 matches the one already cut off. If there is none, the list
      // runs to the end of the signature.
      if (depth == 0) {
        list = list.substr(0, i);
        break;
      }
      --depth;
    }
  }
  std::vector<std::string> out;
  for (std::string_view piece : split_top_level(list)) {
    piece = zelk::text::trim(piece);
    // Unpacked bases and keyword arguments such as `metaclass=M` name no base class that could be
    // looked up.
    if (piece.empty() || piece.front() == '*' || piece.find('=') != std::string_view::npos) continue;
    piece = zelk::text::trim(first_piece(piece, "["));  // Generic[T] is the class Generic
    // Computed bases such as `make()` fail this test and are left out.
    if (is_dotted_name(piece)) out.emplace_back(piece);
  }
  return out;
}

bool is_python_builtin(std::string_view name) {
  // Built on the first call and kept from then on; its views point at string literals, which last
  // as long as the program.
  static const std::unordered_set<std::string_view> kSet(std::begin(kPythonBuiltins), std::end(kPythonBuiltins));
  return kSet.contains(name);
}

// Lists the names a statement binds in the importing file, all of them, where `parse_import` gives
// only the first. `from m import (a, b as c)` gives `a` and `c`; `import os.path, x.y as z` gives
// `os` and `z`. A star import binds nothing listed here, because `keep` refuses `*`.
std::vector<std::string> python_import_bindings(std::string_view statement) {
  const std::string_view s = zelk::text::trim(statement);
  std::vector<std::string> out;
  auto keep = [&](std::string_view name) {
    if (is_name(name)) out.emplace_back(name);
  };
  const bool from = s.size() > 4 && s.substr(0, 4) == "from" && is_ascii_space(s[4]);
  const bool plain = s.size() > 6 && s.substr(0, 6) == "import" && is_ascii_space(s[6]);
  if (from) {
    // "from m import" may be followed by white space of any kind, a
    // parenthesised list among them.
    const std::vector<std::string_view> words = split_whitespace(s.substr(5));
    // Only the start of the word is compared, since `from m import(a)` has `import(a)` as its
    // second word.
    if (words.size() < 2 || words[1].substr(0, 6) != "import") return {};
    // The search begins at the second word, so a module whose name contains the keyword is passed
    // over: in `from importlib import x` it starts at offset 15, not at `importlib`. The
    // subtraction is valid because the words are views into `s`.
    const std::size_t at = s.find("import", static_cast<std::size_t>(words[1].data() - s.data()));
    std::string names(s.substr(at + 6));
    // Blanks replace the brackets and line-continuation backslashes, so each clause splits into
    // plain words. The empty clause after a trailing comma has no words and binds nothing.
    std::replace_if(names.begin(), names.end(), [](char c) { return c == '(' || c == ')' || c == '\\'; }, ' ');
    for (std::string_view clause : split(names, ",")) {
      if (auto name = bound_name(clause)) keep(*name);
    }
  } else if (plain) {
    for (std::string_view clause : split(s.substr(7), ",")) {
      // Without an alias, `import a.b` binds only the top package `a`; with one, the alias is the
      // name bound.
      const std::vector<std::string_view> words = split_whitespace(clause);
      if (words.size() == 3 && words[1] == "as")
        keep(words[2]);
      else if (words.size() == 1)
        keep(first_piece(words[0], "."));
    }
  }
  return out;
}

}  // namespace zelk::callgraph::detail
