#pragma once
// What the call graph knows of the code around a call, private to it: which
// node encloses which within a file (from their line ranges and document
// order), the methods of each class and its bases in the same file, and the
// names Python binds without a definition or an import in the file.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/callgraph/callgraph.hpp"

namespace zelk::callgraph::detail {

// What the graph asks of the kinds of a source's nodes, worked out once for
// each kind the source numbers (NodeSource::kind_key) in one pass over the
// nodes, and asked of the text for a node without a number. Only read after
// it is made, so any number of threads may ask at once.
class KindFlags {
 public:
  explicit KindFlags(const NodeSource& nodes);
  // A kind that names a class.
  bool is_class(std::size_t n) const { return flags(n) & kClass; }
  // A definition's kind (is_definition_kind).
  bool is_definition_kind(std::size_t n) const { return flags(n) & kDefinition; }

 private:
  static constexpr std::uint8_t kKnown = 1, kClass = 2, kDefinition = 4;
  static std::uint8_t of(std::string_view kind);
  std::uint8_t flags(std::size_t n) const {
    const std::uint32_t key = nodes_.kind_key(n);
    return key != 0 && key < by_key_.size() ? by_key_[key] : of(nodes_.kind(n));
  }
  const NodeSource& nodes_;
  std::vector<std::uint8_t> by_key_;
};

// The enclosure of the nodes of one list, file by file. A node encloses
// another of the same file when it comes earlier and its lines hold the
// other's: the parser emits a file's nodes in document order, an enclosing
// node first. Nodes without a file or lines enclose nothing and are enclosed
// by nothing.
class Scopes {
 public:
  explicit Scopes(const NodeSource& nodes);

  // A class-like definition: one whose kind names a class.
  bool is_class(std::size_t n) const;
  // Whether the node's place in its file is known (it has a file and lines).
  bool placed(std::size_t n) const;
  // The class a node is a direct member of, if any.
  std::optional<std::size_t> owner_class(std::size_t n) const;
  // The class that `self` and `cls` stand for in node n: n itself when it is
  // a class, else the innermost class around it.
  std::optional<std::size_t> enclosing_class(std::size_t n) const;
  // The method `name` of class c, else of the first of its bases in the same
  // file (in the order written, depth first) that has one.
  std::optional<std::size_t> find_method(std::size_t c, std::string_view name) const;
  // The names of the bases of c and of its same-file bases that are not
  // classes of the file (the last piece of a dotted base), in order.
  std::vector<std::string> outside_bases(std::size_t c) const;

 private:
  std::optional<std::size_t> base_class(std::size_t c, std::string_view base) const;
  std::optional<std::size_t> parent(std::size_t n) const;

  static constexpr std::uint32_t kNoParent = ~std::uint32_t{0};
  const NodeSource& nodes_;
  KindFlags kinds_;
  std::vector<std::uint32_t> parent_;  // kNoParent for none
  // Class nodes of each file by trimmed identifier, in input order.
  TextMap<TextMap<std::vector<std::size_t>>> classes_by_file_;
  // The first direct member of each name of each class, by (class, trimmed
  // identifier); a large tree has hundreds of thousands of members, and a
  // map per class would take several times their room.
  struct Member {
    std::uint32_t owner;
    std::uint32_t node;
    std::string_view name;  // into the source's identifier
  };
  std::vector<Member> members_;
};

// The receiver of a call on `self` or `cls` ("self.m(x)" -> "m"): the called
// name when the call text is exactly one of those receivers, a dot and a
// name; nullopt otherwise (also for "self.a.m").
std::optional<std::string_view> self_call_name(std::string_view call);

// The base classes written in a Python class header ("class A(B, m.C,
// metaclass=M)" -> "B", "m.C"): keyword arguments and starred expressions
// are left out.
std::vector<std::string> python_bases(std::string_view signature);

// The names of Python's builtins module that code calls without defining or
// importing them: functions, types, exceptions and warnings.
bool is_python_builtin(std::string_view name);

// The names a Python import statement binds in its scope ("from a import b,
// c as d" -> "b", "d"; "import a.b, c as e" -> "a", "e"); empty for any other
// text and for a star import.
std::vector<std::string> python_import_bindings(std::string_view statement);

}  // namespace zelk::callgraph::detail
