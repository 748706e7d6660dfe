#pragma once
// The reverse call graph: for each definition, the nodes that call it, built in
// memory from a list of parsed nodes and thrown away after the request. Calls
// are matched to definitions by name; the caller's own file, the imports of
// that file and the call's qualifier pick the right definition when several
// share a name, and every edge records how it was matched.
//
// Beside it, the text routines the matching rests on: recognising import
// statements (Rust, Python, JavaScript, TypeScript) and what they bind, the
// bare name and the qualifier of a call, and how well a file path fits a
// module path. All of them are pure and never fail.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "code/parser/models.hpp"

namespace zelk::callgraph {

// How a caller edge was matched, strongest first; when two matches of the
// same pair meet, the smaller value wins.
enum class EdgeConfidence : std::uint8_t {
  exact = 0,            // the definition lies in the caller's own file
  import_resolved = 1,  // picked by an import or the call's qualifier, or the only definition of the name
  name_only = 2,        // several definitions share the name and nothing singled one out
};

// One edge into a definition.
struct CallerEdge {
  std::string caller_id;  // node_id of the calling node
  EdgeConfidence confidence = EdgeConfidence::name_only;

  bool operator==(const CallerEdge&) const = default;
};

// One definition recorded under a name.
struct DefRef {
  std::string node_id;
  std::optional<std::string> file_path;

  bool operator==(const DefRef&) const = default;
};

// What one import statement binds.
struct ImportRef {
  std::string name;    // the imported name; empty when the statement binds no usable name
  std::string module;  // where it comes from, "/"-separated; may be empty

  bool operator==(const ImportRef&) const = default;
};

// Hash for text keys that also accepts std::string_view and const char* lookups.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// A list of nodes as the graph reads them, by position: the parser's records
// (ReverseGraph::build) or a caller's own compact form of them, so a caller
// that keeps a large tree in little room need not hold it as records too.
// The source numbers the node ids itself, from 0 up to id_count(); nodes that
// share an id share its number. The graph reads identifiers only trimmed,
// and may keep the views a source gives while the source lives.
class NodeSource {
 public:
  virtual ~NodeSource() = default;
  virtual std::size_t size() const = 0;
  virtual std::size_t id_count() const = 0;
  virtual std::uint32_t id_number(std::size_t n) const = 0;
  virtual std::string_view kind(std::size_t n) const = 0;
  virtual std::optional<std::string_view> identifier(std::size_t n) const = 0;
  virtual std::optional<std::string_view> file_path(std::size_t n) const = 0;
  virtual std::optional<std::uint32_t> start_line(std::size_t n) const = 0;
  virtual std::optional<std::uint32_t> end_line(std::size_t n) const = 0;
  virtual std::optional<std::string_view> signature(std::size_t n) const = 0;
  virtual std::size_t dependency_count(std::size_t n) const = 0;
  virtual std::string_view dependency(std::size_t n, std::size_t d) const = 0;
  // A source that keeps each kind and each text of a dependency once may
  // number them, from 1 up to the counts, so that what the graph works out
  // of one text is worked out once; 0, the default, is no number.
  virtual std::uint32_t kind_key(std::size_t) const { return 0; }
  virtual std::size_t kind_key_count() const { return 0; }
  virtual std::uint32_t dependency_key(std::size_t, std::size_t) const { return 0; }
  virtual std::size_t dependency_key_count() const { return 0; }
};

// The parser's records as a source, the number of each node's id given
// (`id_of`, by position, below `id_count`). Keeps references to both.
class RecordSource final : public NodeSource {
 public:
  RecordSource(const std::vector<models::AstNode>& nodes, const std::vector<std::uint32_t>& id_of,
               std::size_t id_count)
      : nodes_(nodes), id_of_(id_of), id_count_(id_count) {}
  std::size_t size() const override { return nodes_.size(); }
  std::size_t id_count() const override { return id_count_; }
  std::uint32_t id_number(std::size_t n) const override { return id_of_[n]; }
  std::string_view kind(std::size_t n) const override { return nodes_[n].kind; }
  std::optional<std::string_view> identifier(std::size_t n) const override { return view(nodes_[n].identifier); }
  std::optional<std::string_view> file_path(std::size_t n) const override { return view(nodes_[n].file_path); }
  std::optional<std::uint32_t> start_line(std::size_t n) const override { return nodes_[n].start_line; }
  std::optional<std::uint32_t> end_line(std::size_t n) const override { return nodes_[n].end_line; }
  std::optional<std::string_view> signature(std::size_t n) const override { return view(nodes_[n].signature); }
  std::size_t dependency_count(std::size_t n) const override { return nodes_[n].dependencies.size(); }
  std::string_view dependency(std::size_t n, std::size_t d) const override { return nodes_[n].dependencies[d].name; }

 private:
  static std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  }
  const std::vector<models::AstNode>& nodes_;
  const std::vector<std::uint32_t>& id_of_;
  std::size_t id_count_;
};

// One edge into a definition by number: the caller's id number above the two
// bits of its confidence, four bytes. A graph of a large tree has millions of
// edges, and a copy of both ids in each would hold many times the source's
// size (numbers go up to the count of distinct ids, far below 2^30).
class IdEdge {
 public:
  IdEdge(std::uint32_t caller_no, EdgeConfidence confidence)
      : bits_(caller_no << 2 | static_cast<std::uint32_t>(confidence)) {}
  std::uint32_t caller() const { return bits_ >> 2; }
  EdgeConfidence confidence() const { return static_cast<EdgeConfidence>(bits_ & 3u); }
  void strengthen(EdgeConfidence to) {
    if (to < confidence()) bits_ = (bits_ & ~3u) | static_cast<std::uint32_t>(to);
  }
  bool operator==(const IdEdge&) const = default;

 private:
  std::uint32_t bits_;
};

// Takes the edges of a build as they are matched, at most one per caller id
// and target: a caller that needs less than every edge (counts, the first
// few callers) keeps only that.
class EdgeSink {
 public:
  virtual ~EdgeSink() = default;
  // The first edge from `caller` into `target` (id numbers); returns a handle
  // the edge is named by when it is matched again.
  virtual std::uint32_t add(std::uint32_t target, std::uint32_t caller, EdgeConfidence confidence) = 0;
  // The edge `handle` into `target` matched again with a stronger confidence.
  virtual void strengthen(std::uint32_t target, std::uint32_t handle, EdgeConfidence from, EdgeConfidence to) = 0;
};

// Matches every call of the source and hands the edges to `sink`, the
// callers of each target in the order they are first matched. With more than
// one thread the calls are matched on that many threads of their own, and
// the sink, on the caller's thread, sees the same as with one; the source is
// then read from those threads at once.
void match_edges(const NodeSource& nodes, EdgeSink& sink, std::size_t threads = 1);

// The edges into each id of a source, by the source's id numbers (the list
// may be shorter than id_count(): ids past its end have no callers), each
// list in the order its callers were first matched, at most one edge per
// caller id. What ReverseGraph holds, without the texts of the ids.
std::vector<std::vector<IdEdge>> build_caller_edges(const NodeSource& nodes);

class ReverseGraph {
 public:
  // Copies of every input node under its node_id, in input order (ids need
  // not be unique).
  TextMap<std::vector<models::AstNode>> nodes_by_id;
  // Every definition under its trimmed identifier, in input order.
  TextMap<std::vector<DefRef>> defs_by_name;

  ReverseGraph() = default;
  ReverseGraph(ReverseGraph&&) noexcept = default;
  ReverseGraph& operator=(ReverseGraph&&) noexcept = default;
  ReverseGraph(const ReverseGraph& other);
  ReverseGraph& operator=(const ReverseGraph& other);

  // Never fails; an empty list gives an empty graph. Without keep_nodes
  // nodes_by_id stays empty: for a caller that keeps the list itself and
  // would otherwise hold every node twice.
  static ReverseGraph build(const std::vector<models::AstNode>& nodes, bool keep_nodes = true);

  // The node_id of the definition `name` refers to: the name is trimmed and
  // reduced to its bare name; with a file, the first definition in that file,
  // else (or without a file) the first definition of the name. nullopt when
  // the name has no definition.
  std::optional<std::string> resolve_def(std::string_view name,
                                         std::optional<std::string_view> file_path = std::nullopt) const;

  // A copy of the edges into `node_id`, in the order the callers were first
  // matched, at most one per caller id; empty for an id with none or unknown.
  std::vector<CallerEdge> callers_of_node(std::string_view node_id) const;
  // The same edges handed to `visit` (caller id, confidence) without a copy.
  template <class Visit>
  void for_each_caller(std::string_view node_id, Visit&& visit) const {
    const auto at = id_at_.find(node_id);
    if (at == id_at_.end() || at->second >= callers_.size()) return;
    for (const IdEdge& e : callers_[at->second]) visit(std::string_view(ids_[e.caller()]), e.confidence());
  }
  // Every definition that has callers, by node_id, with its edges.
  TextMap<std::vector<CallerEdge>> callers() const;
  // The number the graph gives a node id of its input, from 0 up to
  // id_count(); nullopt for an id it never saw. A caller can keep what it
  // knows of each id in a plain array by that number.
  std::optional<std::uint32_t> id_number(std::string_view node_id) const;
  std::size_t id_count() const { return ids_.size(); }

 private:
  std::uint32_t intern(std::string_view node_id);
  void reindex();

  std::deque<std::string> ids_;  // stable places for the views of id_at_
  std::unordered_map<std::string_view, std::uint32_t> id_at_;
  std::vector<std::vector<IdEdge>> callers_;  // by target number; may be shorter than ids_
};

// True when the node enters the definition table: a non-blank identifier and
// a definition kind.
bool is_definition(const models::AstNode& node);
bool is_definition(std::optional<std::string_view> identifier, std::string_view kind);
// A kind of node a call can name: a function, a method, a class and the like.
bool is_definition_kind(std::string_view kind);

// True for the common callee names (Ok, len, clone, to_string ...) that are
// never resolved; compared case-sensitively.
bool is_ignored_callee(std::string_view bare);

// --- text routines --------------------------------------------------------

// The import a dependency text stands for, or nullopt when it is no import.
std::optional<ImportRef> parse_import(std::string_view text);

// The text between the first pair of double quotes, else of single quotes.
std::optional<std::string> extract_quoted(std::string_view text);

// A module path without quotes, leading "./", dot segments or file extension.
std::string normalize_js_path(std::string_view text);

// Only the characters that can belong to an identifier: Unicode letters and
// numbers, "_" and "$".
std::string sanitize_symbol(std::string_view text);

// The plain called name of a call text ("self.store.load(x)" -> "load");
// possibly empty; a view into the call's text.
std::string_view bare_name(std::string_view call);

// The module path a call is qualified with ("app::store::db::open" ->
// "app/store/db", "os.path.join" -> "os/path"); nullopt for unqualified calls
// and for calls on self, this or Self.
std::optional<std::string> qualified_module(std::string_view call);

// The comparable segments of a file path: split at "/" and "\", trimmed,
// ASCII-lowercased, without empty pieces and "src".
std::vector<std::string> path_segments(std::string_view file_path);

// How many trailing pieces of the module path appear as consecutive segments
// of the file path; 0 for no match.
std::size_t path_module_match(std::string_view file_path, std::string_view module);

}  // namespace zelk::callgraph
