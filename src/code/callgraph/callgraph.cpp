// The reverse call graph: definitions by name, imports by file, and the
// caller edges into each definition with how they were matched.

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>

#include "code/callgraph/callgraph.hpp"
#include "code/callgraph/scopes.hpp"
#include "code/callgraph/text_util.hpp"
#include "zelk/in_order.hpp"
#include "zelk/thread_apart.hpp"
#include "zelk/text.hpp"

namespace zelk::callgraph {

bool is_definition_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 10> kKinds = {
      "impl_item",          "function_item",        "arrow_function",       "class_definition",
      "method_definition",  "class_declaration",    "method_declaration",   "function_definition",
      "function_declaration", "constructor_declaration",
  };
  if (std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end()) return true;
  return kind.find("function") != std::string_view::npos || kind.find("method") != std::string_view::npos ||
         kind.find("class") != std::string_view::npos;
}

namespace {

using models::AstNode;

// Method and constructor names so common in every language that a name match
// says nothing about which definition is meant.
constexpr std::string_view kIgnoredCallees[] = {
    "Ok", "ok",
    "vec", "dbg", "Err", "Box", "Vec", "log", "len", "map", "any", "all", "sum", "zip", "rev", "pop", "get",
    "todo", "Some", "None", "JSON", "into", "iter", "next", "fold", "find", "take", "skip", "join", "push",
    "keys", "trim", "sort",
    "print", "write", "panic", "Array", "clone", "count", "chain", "split", "entry", "ok_or", "is_ok",
    "parse", "dedup", "clear", "lines", "chars",
    "eprint", "format", "assert", "String", "Object", "unwrap", "expect", "filter", "splitn", "insert",
    "remove", "append", "extend", "values", "is_err", "as_str", "as_ref", "as_mut", "to_vec",
    "println", "writeln", "matches", "console", "require", "Promise", "map_err", "flatten", "collect",
    "get_mut", "or_else", "is_some", "is_none", "replace", "sort_by",
    "eprintln", "iter_mut", "flat_map", "for_each", "contains", "and_then", "is_empty", "as_deref",
    "as_bytes", "to_owned", "trim_end", "truncate",
    "assert_eq", "assert_ne", "to_string", "enumerate", "or_insert", "unwrap_or", "ends_with", "set_state",
    "filter_map", "or_default", "trim_start",
    "unreachable", "starts_with",
    "contains_key", "strip_prefix", "strip_suffix", "to_lowercase", "to_uppercase",
    "unimplemented",
    "or_insert_with", "unwrap_or_else",
    "unwrap_or_default",
    "to_ascii_lowercase", "to_ascii_uppercase",
};

// An edge found for one call: the target's id by number above the two bits
// of its confidence, four bytes, as IdEdge keeps a caller: the edges of a
// large tree's nodes are held a few thousand nodes at a time while they are
// handed over.
class Edge {
 public:
  Edge(std::uint32_t target, EdgeConfidence confidence)
      : bits_(target << 2 | static_cast<std::uint32_t>(confidence)) {}
  std::uint32_t target() const { return bits_ >> 2; }
  EdgeConfidence confidence() const { return static_cast<EdgeConfidence>(bits_ & 3u); }
  void set_confidence(EdgeConfidence to) { bits_ = (bits_ & ~3u) | static_cast<std::uint32_t>(to); }

 private:
  std::uint32_t bits_;
};

// A definition a call may mean: its place in the input, the number of its id
// and of its file (0 for none). Calls are matched millions of times on a large
// tree, so files and ids are compared by number.
struct Cand {
  std::uint32_t pos;
  std::uint32_t id;
  std::uint32_t file;
};

// path_module_match of the (file, module) pairs asked during one build: the
// same definitions are weighed against the same modules call after call, and
// a large tree asks hundreds of thousands of distinct pairs. Each module's
// pieces are worked out once, against the segments of each file, which the
// build works out once for all (`segments`, by file number), and the scores
// of the pairs asked last stand in a cache of fixed size by the numbers of
// the file and the module, so the room taken follows the modules, not the
// pairs.
class MatchMemo {
 public:
  explicit MatchMemo(const std::vector<std::vector<std::string>>& segments) : segments_(segments) {}

  // The number of a module, made when it is first asked for: a call's
  // modules are weighed against each of its name's definitions, and are
  // looked up once for all of them.
  std::uint32_t module_no(std::string_view module) {
    auto m = modules_.find(module);
    if (m == modules_.end()) {
      m = modules_.emplace(std::string(module), static_cast<std::uint32_t>(pieces_.size())).first;
      // Views into the key, which a node of the map keeps in place.
      pieces_.push_back(detail::module_pieces(m->first));
    }
    return m->second;
  }

  // The score of module number `module` for file number `file_no`.
  std::size_t score(std::uint32_t file_no, std::uint32_t module) {
    const std::uint64_t key = (std::uint64_t{module} << 32 | file_no) + 1;
    Slot& slot = cache_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
    if (slot.key == key) return slot.score;
    const std::size_t s = detail::tail_match(segments_[file_no], pieces_[module]);
    if (s <= UINT16_MAX) slot = Slot{key, static_cast<std::uint16_t>(s)};
    return s;
  }

 private:
  static constexpr unsigned kCacheBits = 14;
  struct Slot {
    std::uint64_t key = 0;  // the pair's key plus one; 0 for an empty slot
    std::uint16_t score = 0;
  };
  const std::vector<std::vector<std::string>>& segments_;
  TextMap<std::uint32_t> modules_;
  std::vector<std::vector<std::string_view>> pieces_;  // by module number
  std::vector<Slot> cache_ = std::vector<Slot>(std::size_t{1} << kCacheBits);
};

// The definitions a call of `bare` from a caller in file `caller_file` refers
// to, tried from the strongest evidence to the weakest; the first step that
// yields wins. The edges are left in `out`.
void resolve_edges(std::uint32_t caller_file, std::string_view call, std::string_view bare,
                   const std::vector<Cand>& defs, const std::vector<ImportRef>* imports,
                   MatchMemo& memo, std::vector<std::uint32_t>& modules, std::vector<Edge>& out) {
  out.clear();
  // The caller's own file.
  if (caller_file != 0) {
    for (const Cand& def : defs) {
      if (def.file == caller_file) {
        out.push_back({def.id, EdgeConfidence::exact});
        return;
      }
    }
  }

  // Modules named by the file's imports of this name, then by the call's qualifier.
  modules.clear();
  if (imports) {
    for (const ImportRef& ref : *imports) {
      if (ref.name == bare) modules.push_back(memo.module_no(ref.module));
    }
  }
  if (const std::optional<std::string> qualifier = qualified_module(call)) modules.push_back(memo.module_no(*qualifier));
  if (!modules.empty()) {
    const Cand* best = nullptr;
    std::size_t best_score = 0;
    for (const Cand& def : defs) {
      if (def.file == 0) continue;
      std::size_t score = 0;
      for (const std::uint32_t module : modules) score = std::max(score, memo.score(def.file, module));
      if (score > best_score) {
        best = &def;
        best_score = score;
      }
    }
    if (best) {
      out.push_back({best->id, EdgeConfidence::import_resolved});
      return;
    }
  }

  if (defs.size() == 1) {
    out.push_back({defs.front().id, EdgeConfidence::import_resolved});
    return;
  }

  out.reserve(defs.size());
  for (const Cand& def : defs) out.push_back({def.id, EdgeConfidence::name_only});
}

// Whether a file is Python source, by its extension.
bool is_python_path(std::optional<std::string_view> path) {
  if (!path) return false;
  const std::string_view file = detail::last_piece(detail::last_piece(*path, "/"), "\\");
  const std::size_t dot = file.rfind('.');
  return dot != std::string_view::npos && zelk::text::source_language(file.substr(dot + 1)) == "Python";
}

// A call by plain name: the called expression is the name alone.
bool is_plain_call(std::string_view call, std::string_view bare) {
  return zelk::text::trim(detail::first_piece(call, "(")) == bare;
}

// Whether a call of a Python builtin's name from a caller in file number
// `caller_no` (0 for none) means the builtin: it does unless the caller's file
// defines or imports the name itself.
bool calls_python_builtin(bool python, std::uint32_t caller_no, std::string_view call, std::string_view bare,
                          const std::vector<Cand>& defs, const std::vector<std::unordered_set<std::string>>& bound) {
  if (!detail::is_python_builtin(bare) || !python || !is_plain_call(call, bare)) return false;
  for (const Cand& def : defs) {
    if (def.file == caller_no) return false;
  }
  return !bound[caller_no].contains(std::string(bare));
}

// The definitions a call on self or cls from a member of class `cls` refers
// to. The class's own method, or one of a base in the same file, is the
// answer. Failing that the method comes from a class the graph cannot see
// through (a base from another file), so only methods are candidates, never
// a module function of the same name: a method of a class named like an
// outside base, else whatever the usual steps find among the methods.
// `methods` holds the candidates the edges point into.
void resolve_self_call(const NodeSource& nodes, const detail::Scopes& scopes, std::size_t cls,
                       std::uint32_t caller_file, std::string_view call, std::string_view bare,
                       const std::vector<Cand>& defs,
                       const std::vector<ImportRef>* imports, std::vector<Cand>& methods, MatchMemo& memo,
                       std::vector<std::uint32_t>& modules, std::vector<Edge>& out) {
  out.clear();
  if (const auto own = scopes.find_method(cls, bare)) {
    out.push_back({nodes.id_number(*own), EdgeConfidence::exact});
    return;
  }
  methods.clear();
  std::vector<std::size_t> owners;
  for (const Cand& def : defs) {
    const auto owner = scopes.owner_class(def.pos);
    if (scopes.placed(def.pos) && !owner) continue;
    methods.push_back(def);
    owners.push_back(owner ? *owner : nodes.size());
  }
  if (methods.empty()) return;
  const std::vector<std::string> outside = scopes.outside_bases(cls);
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (owners[i] == nodes.size()) continue;
    const std::optional<std::string_view> owner_identifier = nodes.identifier(owners[i]);
    if (!owner_identifier) continue;
    const std::string_view owner_name = zelk::text::trim(*owner_identifier);
    if (std::find(outside.begin(), outside.end(), owner_name) != outside.end())
      out.push_back({methods[i].id, EdgeConfidence::import_resolved});
  }
  if (out.size() > 1) {
    for (Edge& edge : out) edge.set_confidence(EdgeConfidence::name_only);
  }
  if (!out.empty()) return;
  resolve_edges(caller_file, call, bare, methods, imports, memo, modules, out);
}

}  // namespace

bool is_definition(const AstNode& node) { return is_definition(node.identifier, node.kind); }

bool is_definition(std::optional<std::string_view> identifier, std::string_view kind) {
  return identifier && !zelk::text::trim(*identifier).empty() && is_definition_kind(kind);
}

bool is_ignored_callee(std::string_view bare) {
  static const std::unordered_set<std::string_view> kSet(std::begin(kIgnoredCallees), std::end(kIgnoredCallees));
  return kSet.contains(bare);
}

namespace {

// What the matching reads of the whole source, made in one pass before any
// call is matched and only read after. By file number (0 for nodes without a
// file, which have neither): the imports of each file; the names each Python
// file's imports bind, all of them: a builtin's name imported there means
// what the import brings. A file's nodes come one after another, so both are
// found by number once per node, never by path.
struct MatchTables {
  std::vector<std::vector<ImportRef>> imports_of_file = std::vector<std::vector<ImportRef>>(1);
  std::vector<std::unordered_set<std::string>> python_bound = std::vector<std::unordered_set<std::string>>(1);
  std::vector<std::uint8_t> python_path = std::vector<std::uint8_t>(1, 0);
  // Whether each dependency is an import, so the statements are parsed once:
  // the flags of node n start at import_at[n].
  std::vector<bool> is_import;
  std::vector<std::uint32_t> import_at;
  // Each definition under its trimmed name as a candidate, in input order.
  TextMap<std::vector<Cand>> def_nodes;
  // The number of each node's file, from 1 for every distinct path, and the
  // segments of each path (path_module_match's).
  std::vector<std::uint32_t> file_of;
  std::vector<std::vector<std::string>> segments = std::vector<std::vector<std::string>>(1);

  explicit MatchTables(const NodeSource& nodes) : import_at(nodes.size() + 1, 0), file_of(nodes.size(), 0) {
    const detail::KindFlags kinds(nodes);
    // By the number of a dependency's text: 0 not parsed yet, 1 no import,
    // else 2 + the place of its import in `imports`. Most texts are calls
    // that many nodes make.
    std::vector<std::uint32_t> import_of(nodes.dependency_key_count() + 1, 0);
    std::vector<ImportRef> imports;
    const auto import_in = [&](std::size_t n, std::size_t d) -> std::optional<ImportRef> {
      const std::uint32_t key = nodes.dependency_key(n, d);
      if (key == 0 || key >= import_of.size()) return parse_import(nodes.dependency(n, d));
      std::uint32_t& known = import_of[key];
      if (known == 0) {
        std::optional<ImportRef> ref = parse_import(nodes.dependency(n, d));
        known = 1;
        if (ref) {
          imports.push_back(std::move(*ref));
          known = static_cast<std::uint32_t>(imports.size() + 1);
        }
      }
      if (known == 1) return std::nullopt;
      return imports[known - 2];
    };
    TextMap<std::uint32_t> file_numbers;
    std::optional<std::string_view> last_file;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const std::optional<std::string_view> file = nodes.file_path(n);
      if (file && n > 0 && last_file && *last_file == *file) {
        // Most nodes follow one of their own file.
        file_of[n] = file_of[n - 1];
      } else if (file) {
        auto at = file_numbers.find(*file);
        if (at == file_numbers.end()) {
          at = file_numbers.emplace(std::string(*file), static_cast<std::uint32_t>(file_numbers.size() + 1)).first;
          imports_of_file.emplace_back();
          python_bound.emplace_back();
          python_path.push_back(is_python_path(file) ? 1 : 0);
          segments.push_back(detail::match_segments(*file));
        }
        file_of[n] = at->second;
      }
      last_file = file;
      const std::optional<std::string_view> identifier =
          kinds.is_definition_kind(n) ? nodes.identifier(n) : std::nullopt;
      if (const std::string_view name = identifier ? zelk::text::trim(*identifier) : std::string_view(); !name.empty()) {
        auto at = def_nodes.find(name);
        if (at == def_nodes.end()) at = def_nodes.emplace(std::string(name), std::vector<Cand>{}).first;
        at->second.push_back(Cand{static_cast<std::uint32_t>(n), nodes.id_number(n), file_of[n]});
      }
      const bool python = python_path[file_of[n]] != 0;
      import_at[n] = static_cast<std::uint32_t>(is_import.size());
      const std::size_t deps = nodes.dependency_count(n);
      for (std::size_t d = 0; d < deps; ++d) {
        std::optional<ImportRef> ref = import_in(n, d);
        is_import.push_back(ref.has_value());
        if (!ref || !file) continue;
        imports_of_file[file_of[n]].push_back(std::move(*ref));
        if (python) {
          std::unordered_set<std::string>& bound = python_bound[file_of[n]];
          for (std::string& name : detail::python_import_bindings(nodes.dependency(n, d))) bound.insert(std::move(name));
        }
      }
    }
    import_at[nodes.size()] = static_cast<std::uint32_t>(is_import.size());
  }
};

// What one matching works in, kept from call to call.
struct MatchScratch {
  MatchScratch(const MatchTables& tables, std::size_t ids) : memo(tables.segments), best(ids, 0) {}
  MatchMemo memo;
  // By target id: 1 + the strongest confidence of an edge into it from the
  // node at hand, 0 for none; put back to 0 after the node.
  std::vector<std::uint8_t> best;
  std::vector<std::uint32_t> marked;  // the targets with a mark in `best`
  // The definitions a call may mean when only some of its name's are
  // candidates; the edges of the call point into it.
  std::vector<Cand> candidates;
  std::vector<std::uint32_t> modules;  // by MatchMemo number
  std::vector<Edge> edges;
};

// The edges of the calls of node n, appended to `out` in the order they are
// matched, those into the node's own id left out, and so are those no
// stronger than one into the same target before them: the sink would not
// see them (EdgeReplay), and the calls of a large node can match the many
// definitions of a common name again and again. Reads only what the tables
// and the scopes hold, so nodes may be matched on several threads at once,
// each with a scratch of its own.
void node_edges(const NodeSource& nodes, const MatchTables& t, const detail::Scopes& scopes, std::size_t n,
                MatchScratch& s, std::vector<Edge>& out) {
  const std::uint32_t caller_no = nodes.id_number(n);
  const std::uint32_t file = t.file_of[n];
  const bool python = t.python_path[file] != 0;
  const std::vector<ImportRef>* imports = nullptr;
  if (file != 0 && !t.imports_of_file[file].empty()) imports = &t.imports_of_file[file];
  const std::size_t deps = nodes.dependency_count(n);
  for (std::size_t d = 0; d < deps; ++d) {
    if (t.is_import[t.import_at[n] + d]) continue;
    const std::string_view call = zelk::text::trim(nodes.dependency(n, d));
    if (call.empty()) continue;
    const std::string_view bare = bare_name(call);
    if (bare.empty() || is_ignored_callee(bare)) continue;
    const auto defs = t.def_nodes.find(bare);
    if (defs == t.def_nodes.end()) continue;
    const std::vector<Cand>& positions = defs->second;
    if (calls_python_builtin(python, file, call, bare, positions, t.python_bound)) continue;

    const std::optional<std::size_t> self_class =
        detail::self_call_name(call) ? scopes.enclosing_class(n) : std::nullopt;
    if (self_class) {
      resolve_self_call(nodes, scopes, *self_class, file, call, bare, positions, imports, s.candidates, s.memo,
                        s.modules, s.edges);
    } else if (python && is_plain_call(call, bare)) {
      // A Python name called without a receiver is a function or a class
      // of some scope, never the method of a class.
      s.candidates.clear();
      for (const Cand& c : positions) {
        if (!scopes.owner_class(c.pos)) s.candidates.push_back(c);
      }
      s.edges.clear();
      if (!s.candidates.empty())
        resolve_edges(file, call, bare, s.candidates, imports, s.memo, s.modules, s.edges);
    } else {
      resolve_edges(file, call, bare, positions, imports, s.memo, s.modules, s.edges);
    }
    for (const Edge& edge : s.edges) {
      if (edge.target() == caller_no) continue;
      std::uint8_t& best = s.best[edge.target()];
      const auto mark = static_cast<std::uint8_t>(static_cast<std::uint8_t>(edge.confidence()) + 1);
      if (best != 0 && mark >= best) continue;
      if (best == 0) s.marked.push_back(edge.target());
      best = mark;
      out.push_back(edge);
    }
  }
  for (const std::uint32_t target : s.marked) s.best[target] = 0;
  s.marked.clear();
}

// The edges of each node handed to the sink in input order, at most one per
// caller id and target: a repeated match, also from another node of the same
// id, only strengthens the edge already there.
class EdgeReplay {
 public:
  EdgeReplay(const NodeSource& nodes, EdgeSink& sink)
      : nodes_(nodes), sink_(sink), shared_id_(nodes.id_count(), 0), edge_at_(nodes.id_count(), 0) {
    std::vector<std::uint8_t> seen(nodes.id_count(), 0);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      const std::uint32_t no = nodes.id_number(n);
      if (seen[no]) shared_id_[no] = 1;
      seen[no] = 1;
    }
  }

  // The edges of node n, as node_edges gave them.
  void take(std::size_t n, std::span<const Edge> found) {
    const std::uint32_t caller_no = nodes_.id_number(n);
    own_.clear();
    std::vector<Known>& known = shared_id_[caller_no] != 0 ? edges_of_caller_[caller_no] : own_;
    for (std::size_t i = 0; i < known.size(); ++i) edge_at_[known[i].target] = static_cast<std::uint32_t>(i + 1);
    for (const Edge& edge : found) {
      const std::uint32_t target = edge.target();
      if (const std::uint32_t at = edge_at_[target]; at != 0) {
        Known& existing = known[at - 1];
        if (edge.confidence() < existing.confidence) {
          sink_.strengthen(target, existing.handle, existing.confidence, edge.confidence());
          existing.confidence = edge.confidence();
        }
      } else {
        known.push_back(Known{target, sink_.add(target, caller_no, edge.confidence()), edge.confidence()});
        edge_at_[target] = static_cast<std::uint32_t>(known.size());
      }
    }
    for (const Known& k : known) edge_at_[k.target] = 0;
  }

 private:
  struct Known {
    std::uint32_t target, handle;
    EdgeConfidence confidence;
  };
  const NodeSource& nodes_;
  EdgeSink& sink_;
  // The edges of each caller id as (target, handle, confidence). Only an id
  // that more than one node carries keeps its list past its node: most ids
  // have one node, and their lists would hold a second copy of nearly every
  // edge.
  std::vector<std::uint8_t> shared_id_;
  std::unordered_map<std::uint32_t, std::vector<Known>> edges_of_caller_;
  std::vector<Known> own_;
  // By target id: 1 + the place of its edge in the list at hand, 0 for none;
  // set for the edges of the node at hand and put back to 0 after it, so no
  // node pays for the size of the table.
  std::vector<std::uint32_t> edge_at_;
};

}  // namespace

void match_edges(const NodeSource& nodes, EdgeSink& sink, std::size_t threads) {
  // Nodes are matched in blocks of kBlock, each on one thread, and their
  // edges handed over block by block in order: the sink sees what one thread
  // matching node after node gives.
  constexpr std::size_t kBlock = 512, kKeptEdges = std::size_t{1} << 13;
  const std::size_t blocks = (nodes.size() + kBlock - 1) / kBlock;
  // The scopes are worked out beside the tables when the nodes are matched
  // on threads.
  std::optional<detail::Scopes> scopes_made;
  std::optional<zelk::threads::Beside> beside;
  if (threads > 1 && blocks > 1) beside.emplace([&] { scopes_made.emplace(nodes); });
  const MatchTables tables(nodes);
  if (beside) beside->join();
  if (!scopes_made) scopes_made.emplace(nodes);
  const detail::Scopes& scopes = *scopes_made;
  EdgeReplay replay(nodes, sink);
  struct Block {
    std::vector<Edge> edges;
    std::vector<std::uint32_t> ends;  // by node of the block: the end of its edges
    void clear() {
      edges.clear();
      ends.clear();
    }
  };
  // One scratch for each block matched at once; a scratch holds a cache of
  // a quarter MiB and a byte for every id, so there are no more of them than
  // threads.
  std::mutex spare_mutex;
  std::vector<std::unique_ptr<MatchScratch>> spare;
  const auto make = [&](std::size_t b, Block& block) {
    std::unique_ptr<MatchScratch> scratch;
    {
      const std::lock_guard<std::mutex> lock(spare_mutex);
      if (!spare.empty()) {
        scratch = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!scratch) scratch = std::make_unique<MatchScratch>(tables, nodes.id_count());
    for (std::size_t n = b * kBlock; n < std::min(nodes.size(), (b + 1) * kBlock); ++n) {
      node_edges(nodes, tables, scopes, n, *scratch, block.edges);
      block.ends.push_back(static_cast<std::uint32_t>(block.edges.size()));
    }
    const std::lock_guard<std::mutex> lock(spare_mutex);
    spare.push_back(std::move(scratch));
  };
  const auto take = [&](std::size_t b, Block& block) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < block.ends.size(); ++i) {
      replay.take(b * kBlock + i, std::span<const Edge>(block.edges).subspan(begin, block.ends[i] - begin));
      begin = block.ends[i];
    }
    // The block goes back to a thread to be made again: one that grew large
    // with the calls of a few large nodes gives its room back.
    if (block.edges.capacity() > kKeptEdges) block.edges = {};
    return true;
  };
  zelk::threads::in_order<Block>(blocks, threads, make, take);
}

std::vector<std::vector<IdEdge>> build_caller_edges(const NodeSource& nodes) {
  // Every edge, in the list of its target; a handle is the edge's place there.
  class Lists final : public EdgeSink {
   public:
    explicit Lists(std::size_t ids) : callers(ids) {}
    std::uint32_t add(std::uint32_t target, std::uint32_t caller, EdgeConfidence confidence) override {
      callers[target].push_back(IdEdge{caller, confidence});
      return static_cast<std::uint32_t>(callers[target].size() - 1);
    }
    void strengthen(std::uint32_t target, std::uint32_t handle, EdgeConfidence, EdgeConfidence to) override {
      callers[target][handle].strengthen(to);
    }
    std::vector<std::vector<IdEdge>> callers;
  } lists(nodes.id_count());
  match_edges(nodes, lists);
  // The lists grew by doubling; a large graph is kept while its user works.
  for (std::vector<IdEdge>& into : lists.callers) into.shrink_to_fit();
  return std::move(lists.callers);
}

ReverseGraph ReverseGraph::build(const std::vector<AstNode>& nodes, bool keep_nodes) {
  ReverseGraph graph;
  for (const AstNode& node : nodes) {
    if (keep_nodes) graph.nodes_by_id[node.node_id].push_back(node);
    if (is_definition(node)) {
      DefRef def;
      def.node_id = node.node_id;
      def.file_path = node.file_path;
      graph.defs_by_name[std::string(zelk::text::trim(*node.identifier))].push_back(std::move(def));
    }
  }
  std::vector<std::uint32_t> id_of(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) id_of[n] = graph.intern(nodes[n].node_id);
  graph.callers_ = build_caller_edges(RecordSource(nodes, id_of, graph.ids_.size()));
  return graph;
}

std::optional<std::string> ReverseGraph::resolve_def(std::string_view name,
                                                     std::optional<std::string_view> file_path) const {
  const auto it = defs_by_name.find(bare_name(zelk::text::trim(name)));
  if (it == defs_by_name.end() || it->second.empty()) return std::nullopt;
  if (file_path) {
    for (const DefRef& def : it->second) {
      if (def.file_path && *def.file_path == *file_path) return def.node_id;
    }
  }
  return it->second.front().node_id;
}

std::vector<CallerEdge> ReverseGraph::callers_of_node(std::string_view node_id) const {
  std::vector<CallerEdge> out;
  for_each_caller(node_id, [&](std::string_view caller, EdgeConfidence confidence) {
    out.push_back(CallerEdge{std::string(caller), confidence});
  });
  return out;
}

TextMap<std::vector<CallerEdge>> ReverseGraph::callers() const {
  TextMap<std::vector<CallerEdge>> out;
  for (std::size_t target = 0; target < callers_.size(); ++target) {
    if (callers_[target].empty()) continue;
    std::vector<CallerEdge>& into = out[ids_[target]];
    for (const IdEdge& e : callers_[target]) into.push_back(CallerEdge{ids_[e.caller()], e.confidence()});
  }
  return out;
}

std::optional<std::uint32_t> ReverseGraph::id_number(std::string_view node_id) const {
  const auto it = id_at_.find(node_id);
  if (it == id_at_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t ReverseGraph::intern(std::string_view node_id) {
  if (auto it = id_at_.find(node_id); it != id_at_.end()) return it->second;
  const auto number = static_cast<std::uint32_t>(ids_.size());
  ids_.emplace_back(node_id);
  id_at_.emplace(std::string_view(ids_.back()), number);
  return number;
}

void ReverseGraph::reindex() {
  id_at_.clear();
  for (std::size_t i = 0; i < ids_.size(); ++i) id_at_.emplace(std::string_view(ids_[i]), static_cast<std::uint32_t>(i));
}

ReverseGraph::ReverseGraph(const ReverseGraph& other)
    : nodes_by_id(other.nodes_by_id), defs_by_name(other.defs_by_name), ids_(other.ids_), callers_(other.callers_) {
  reindex();
}

ReverseGraph& ReverseGraph::operator=(const ReverseGraph& other) {
  if (this != &other) {
    nodes_by_id = other.nodes_by_id;
    defs_by_name = other.defs_by_name;
    ids_ = other.ids_;
    callers_ = other.callers_;
    reindex();
  }
  return *this;
}

}  // namespace zelk::callgraph
