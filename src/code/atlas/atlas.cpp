#include "code/atlas/atlas.hpp"

#include <git2.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "code/callgraph/callgraph.hpp"
#include "code/context_slice/context_slice.hpp"
#include "code/entrypoints/entrypoints.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::atlas {

using models::AstNode;

namespace {

// Hands freed memory back to the system. The steps of a large atlas each free
// more than they keep, and a heap that holds on to the freed pages adds them
// to the peak of the next step.
void give_back() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool any_of(std::string_view hay, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](auto w) { return contains(hay, w); });
}

bool ends_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](auto x) { return s.ends_with(x); });
}

std::string_view entry_label(entrypoints::EntryKind k) {
  switch (k) {
    case entrypoints::EntryKind::tauri_command: return "desktop command";
    case entrypoints::EntryKind::http_route: return "web route";
    case entrypoints::EntryKind::cli_command: return "CLI command";
    case entrypoints::EntryKind::ui_component: return "screen";
    case entrypoints::EntryKind::public_api: return "public API";
  }
  return "";
}

bool first_is_upper(std::string_view name) {
  if (name.empty()) return false;
  const auto c = text::utf8_at(name, 0);
  const std::string lower = text::to_lower(name.substr(0, c.length));
  return lower != name.substr(0, c.length) && c.valid;
}

std::uint64_t richness(const AtlasEntry& e) {
  return e.fanIn + e.fanOut + (e.doc ? 1 : 0) + (e.signature ? 2 : 0) + (e.file ? 2 : 0);
}

}  // namespace

worktree_scan::ScanOptions atlas_scan_options() {
  worktree_scan::ScanOptions o;
  o.parse_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return o;
}

bool is_type_kind(std::string_view kind) {
  const std::string k = text::to_lower_ascii(kind);
  return any_of(k, {"struct", "enum", "interface", "type_alias", "type_definition", "type_item"});
}

bool is_container_kind(std::string_view kind) {
  const std::string k = text::to_lower_ascii(kind);
  return any_of(k, {"class", "trait", "impl", "module", "namespace"}) || k == "mod";
}

std::string trim_doc(std::string_view doc) {
  std::vector<std::string> kept;
  for (const std::string_view line : text::split_lines(doc)) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == '\t' || line[i] == ' ' || line[i] == '#' || line[i] == '*' || line[i] == '/'))
      ++i;
    if (i < line.size()) kept.emplace_back(line.substr(i));
  }
  const std::string joined = text::join(kept, " ");
  std::size_t chars = 0, i = 0;
  for (; i < joined.size() && chars < 200; i += text::utf8_at(joined, i).length) ++chars;
  return joined.substr(0, i);
}

std::string layer_for(const std::optional<std::string>& file) {
  if (!file) return "Other";
  const std::string& p = *file;
  if (contains(p, "src-tauri")) return "Desktop Backend (Rust)";
  if (contains(p, "zelk-cloud") || contains(p, "zelk-server")) return "Cloud Backend (Rust)";
  if (ends_any(p, {".tsx", ".jsx"})) return "UI (React)";
  if (contains(p, "/components/")) return "UI (React)";
  if (p.size() < 3) return "Other";
  if (ends_any(p, {".ts", ".js", ".mjs", ".cjs", ".mts", ".cts"})) return "Frontend (TS)";
  if (p.ends_with(".rs")) return "Core (Rust)";
  if (p.ends_with(".py")) return "Python";
  if (p.ends_with(".go")) return "Go";
  if (ends_any(p, {".swift", ".kt", ".kts"})) return "Mobile";
  return "Other";
}

namespace {

bool feature_before(const AtlasEntry& a, const AtlasEntry& b) {
  if (a.feature != b.feature) {
    if (!a.feature) return true;
    if (!b.feature) return false;
    return *a.feature < *b.feature;
  }
  return a.title < b.title;
}

bool component_before(const AtlasEntry& a, const AtlasEntry& b) {
  if (a.confidentCallers != b.confidentCallers) return a.confidentCallers > b.confidentCallers;
  if (a.fanIn != b.fanIn) return a.fanIn > b.fanIn;
  return a.title < b.title;
}

}  // namespace

void sort_features(std::vector<AtlasEntry>& features) {
  std::stable_sort(features.begin(), features.end(), feature_before);
}

void sort_components(std::vector<AtlasEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), component_before);
}

void sort_layers(std::vector<LayerCount>& layers) {
  std::stable_sort(layers.begin(), layers.end(), [](const LayerCount& a, const LayerCount& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.label < b.label;
  });
}

namespace {

// The name a node is listed under when it may become an entry (the first two
// steps of classify_entry), or nullopt.
std::optional<std::string> entry_name(const AstNode& node) {
  if (!node.identifier) return std::nullopt;
  std::string name(text::trim(*node.identifier));
  if (name.empty() || name == "anonymous" || name.starts_with("__") || name.starts_with("use ") ||
      name.starts_with("import "))
    return std::nullopt;
  if (contains(name, "::") && contains(name, " ")) return std::nullopt;
  const std::string kind = text::to_lower_ascii(node.kind);
  const bool callable = contains(kind, "function") || contains(kind, "method") || kind == "arrow_function" ||
                        contains(kind, "constructor");
  if (!callable && !is_type_kind(node.kind) && !is_container_kind(node.kind)) return std::nullopt;
  return name;
}

// What an entry takes from its node's file and doc comment, worked out while
// the file's text is at hand, so no text outlives its file.
struct NodeFacts {
  std::optional<entrypoints::EntryPoint> entry;
  std::optional<std::string> doc;  // trim_doc of the doc comment, when not empty
};

// The text of one file as the entry-point rules read it: the route lines are
// found once for all the file's nodes.
struct FileText {
  std::optional<std::string> content;
  entrypoints::RouteLines routes;

  void take(std::optional<std::string> text) {
    content = std::move(text);
    routes = content ? entrypoints::route_lines(*content) : entrypoints::RouteLines{};
  }
};

NodeFacts facts_of(const AstNode& node, const stdfs::path& root, const FileText& file) {
  NodeFacts f;
  if (!entry_name(node)) return f;
  f.entry = entrypoints::classify_with_content(node, root, file.content, false, file.routes);
  if (node.doc_comment) {
    std::string d = trim_doc(*node.doc_comment);
    if (!d.empty()) f.doc = std::move(d);
  }
  return f;
}

// The facts of each node by position; most nodes have none, and only those
// that do take room for them.
class FactsList {
 public:
  void push(NodeFacts f) {
    if (!f.entry && !f.doc) {
      at_.push_back(0);
      return;
    }
    dense_.push_back(std::move(f));
    at_.push_back(static_cast<std::uint32_t>(dense_.size()));
  }
  void resize(std::size_t n) { at_.assign(n, 0); }
  void set(std::size_t i, NodeFacts f) {
    if (!f.entry && !f.doc) return;
    dense_.push_back(std::move(f));
    at_[i] = static_cast<std::uint32_t>(dense_.size());
  }
  const NodeFacts& operator[](std::size_t i) const { return at_[i] == 0 ? none_ : dense_[at_[i] - 1]; }
  void clear() {
    at_ = {};
    dense_ = {};
  }

 private:
  std::vector<std::uint32_t> at_;
  std::vector<NodeFacts> dense_;
  NodeFacts none_;
};

// Drops what neither the call graph nor an entry reads of a node once its
// facts are taken: the hashes, the doc comment, where dependencies lead.
//
// A dependency named again is left out too: a node holds the calls of every
// definition inside it, so a class repeats its methods' calls, and the same
// text of a call from the same node gives the same edges and the same callee
// again, which the graph and the entry count once.
void slim(AstNode& node) {
  node.content_hash = std::string();
  node.doc_comment.reset();
  node.children = {};
  node.derived_from.reset();
  std::unordered_set<std::string_view> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < node.dependencies.size(); ++i) {
    if (seen.contains(node.dependencies[i].name)) continue;
    if (kept != i) node.dependencies[kept] = std::move(node.dependencies[i]);
    node.dependencies[kept].uri.reset();
    // A view of the element in its final place: a short text moves by copy.
    seen.insert(node.dependencies[kept].name);
    ++kept;
  }
  node.dependencies.resize(kept);
  node.dependencies.shrink_to_fit();
}

struct Builder {
  const stdfs::path& root;
  const std::vector<AstNode>& nodes;
  const FactsList& facts;
  callgraph::ReverseGraph graph;
  // By the graph's number of a node id: the last node of that id with a name
  // to show (nodes.size() for none), and its title once asked for.
  std::vector<std::uint32_t> named_node;
  mutable std::vector<std::string> titles;
  mutable std::vector<char> titled;
  std::size_t file_count = 0;
  // The first definition in each file of a name with many definitions, made
  // when the name is first looked up with a file.
  mutable std::unordered_map<const std::vector<callgraph::DefRef>*,
                             std::unordered_map<std::string_view, std::string_view>>
      first_in_file;

  Builder(const stdfs::path& r, const std::vector<AstNode>& n, const FactsList& f)
      : root(r), nodes(n), facts(f), graph(callgraph::ReverseGraph::build(n, false)) {
    named_node.assign(graph.id_count(), static_cast<std::uint32_t>(nodes.size()));
    titles.resize(graph.id_count());
    titled.assign(graph.id_count(), 0);
    std::unordered_set<std::string_view> files;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const AstNode& node = nodes[i];
      if (node.identifier) {
        const std::string_view t = text::trim(*node.identifier);
        if (!t.empty() && t != "anonymous")
          if (const auto no = graph.id_number(node.node_id)) named_node[*no] = static_cast<std::uint32_t>(i);
      }
      if (node.file_path) files.insert(*node.file_path);
    }
    file_count = files.size();
  }

  // The humanized name of the last node of the id that has one, else the id.
  std::string title_for(std::string_view id) const {
    const auto no = graph.id_number(id);
    if (!no || named_node[*no] == nodes.size()) return std::string(id);
    if (!titled[*no]) {
      titles[*no] = entrypoints::humanize(text::trim(*nodes[named_node[*no]].identifier));
      titled[*no] = 1;
    }
    return titles[*no];
  }

  // ReverseGraph::resolve_def, the definitions of a name with many of them
  // looked up by file through an index.
  std::optional<std::string_view> callee(std::string_view dep, const std::optional<std::string>& file) const {
    const auto it = graph.defs_by_name.find(callgraph::bare_name(text::trim(dep)));
    if (it == graph.defs_by_name.end() || it->second.empty()) return std::nullopt;
    const std::vector<callgraph::DefRef>& defs = it->second;
    if (file) {
      if (defs.size() <= 16) {
        for (const callgraph::DefRef& def : defs)
          if (def.file_path && *def.file_path == *file) return def.node_id;
      } else {
        auto& index = first_in_file[&defs];
        if (index.empty())
          for (const callgraph::DefRef& def : defs)
            if (def.file_path) index.try_emplace(*def.file_path, def.node_id);
        if (auto at = index.find(*file); at != index.end()) return at->second;
      }
    }
    return defs.front().node_id;
  }

  std::optional<AtlasEntry> classify_entry(const AstNode& node, const NodeFacts& fact) const {
    const std::optional<std::string> listed = entry_name(node);
    if (!listed) return std::nullopt;
    const std::string& name = *listed;
    const bool container = is_container_kind(node.kind);
    const bool type = is_type_kind(node.kind);

    AtlasEntry e;
    // The graph holds at most one edge per caller id, so each edge is a
    // distinct caller.
    std::vector<std::string_view> caller_ids;
    std::uint64_t confident = 0;
    graph.for_each_caller(node.node_id, [&](std::string_view caller, callgraph::EdgeConfidence confidence) {
      caller_ids.push_back(caller);
      if (confidence != callgraph::EdgeConfidence::name_only) ++confident;
    });
    e.fanIn = caller_ids.size();
    e.confidentCallers = confident;
    std::vector<std::string_view> callee_ids;
    std::unordered_set<std::string_view> seen_callees;
    for (const auto& dep : node.dependencies) {
      auto id = callee(dep.name, node.file_path);
      if (!id || *id == node.node_id) continue;
      if (seen_callees.insert(*id).second) callee_ids.push_back(*id);
    }
    e.fanOut = callee_ids.size();

    const auto& ep = fact.entry;
    const bool public_api = ep && ep->kind == entrypoints::EntryKind::public_api;
    std::string first_tag;
    const std::string path = node.file_path.value_or("");
    if (ep && !public_api) {
      e.role = "feature";
    } else if (container) {
      e.role = "component";
      first_tag = "group";
    } else if (type) {
      e.role = "component";
      first_tag = "type";
    } else if (ends_any(path, {".tsx", ".jsx"}) && first_is_upper(name)) {
      e.role = "component";
      first_tag = "ui";
    } else if (e.fanOut == 0) {
      e.role = "atom";
      first_tag = "leaf";
    } else {
      e.role = "component";
      first_tag = "glue";
    }
    if (!first_tag.empty()) e.tags.push_back(first_tag);
    const std::string sig = node.signature.value_or("");
    if (public_api) e.tags.push_back("public-api");
    if (node.contains_secret) e.tags.push_back("secret");
    if (node.is_stub) e.tags.push_back("stub");
    if (contains(sig, "async ") || contains(sig, "async fn")) e.tags.push_back("async");
    const std::string_view lead = text::trim_start(sig);
    if (lead.starts_with("pub ") || contains(sig, "export ")) e.tags.push_back("public");
    if (e.fanIn == 0 && e.role != "feature") e.tags.push_back("unused");

    e.key = node.node_id;
    e.name = name;
    e.title = entrypoints::humanize(name);
    e.kind = node.kind;
    e.layer = layer_for(node.file_path);
    e.file = node.file_path;
    e.line = node.start_line;
    e.signature = node.signature;
    for (std::size_t i = 0; i < caller_ids.size() && i < 6; ++i) e.callers.push_back(title_for(caller_ids[i]));
    for (std::size_t i = 0; i < callee_ids.size() && i < 6; ++i) e.calls.push_back(title_for(callee_ids[i]));
    e.doc = fact.doc;
    if (e.role == "feature") {
      const std::string_view label = text::trim(ep->feature);
      if (!label.empty()) e.feature = std::string(label);
      e.entryKind = std::string(entrypoints::kind_text(ep->kind));
      e.summary = fmt::format("User-facing {} — the **{}** feature.", entry_label(ep->kind), e.feature.value_or(e.title));
      if (e.fanOut > 0) e.summary += fmt::format(" Drives {} helper(s) under the hood.", e.fanOut);
    } else if (e.role == "atom") {
      e.summary = e.fanIn == 0 ? std::string("A small leaf helper, not yet called from anywhere.")
                               : fmt::format("A small leaf helper, reused by {} place(s).", e.fanIn);
    } else if (first_tag == "type") {
      e.summary = "A data shape that other parts pass around.";
      if (e.fanIn > 0) e.summary += fmt::format(" Referenced in {} place(s).", e.fanIn);
    } else if (first_tag == "group") {
      e.summary = "A module/class that groups related logic together.";
    } else if (first_tag == "ui") {
      e.summary = e.fanIn > 0 ? fmt::format("A UI component, mounted in {} place(s).", e.fanIn) : "A UI component.";
    } else {
      e.summary = fmt::format("Coordinates {} other part(s); called by {}.", e.fanOut, e.fanIn);
    }
    if (node.contains_secret) e.summary += " ⚠ Handles a secret.";
    if (node.is_stub) e.summary += " (unfinished / stub.)";
    return e;
  }
};

// Frees what is left of a node once its entry is made: after that only the
// titles of callers and callees read a node, and only its name. The memory a
// node gives back holds the entries that follow, so the nodes and the
// entries made of them do not both stand whole beside the call graph.
void drop_all_but_name(AstNode& node) {
  node.node_id = std::string();
  node.kind = std::string();
  node.dependencies = {};
  node.file_path.reset();
  node.signature.reset();
}

// `release`, when given, is called once the nodes and facts are no longer
// read, so a caller that owns them can free them before the lists are made.
// With `owned` the nodes are the caller's to spend: each is emptied but for
// its name as soon as its entry is made.
Atlas atlas_from(const std::vector<AstNode>& nodes, const FactsList& facts, const stdfs::path& root,
                 const std::function<void()>& release = {}, std::vector<AstNode>* owned = nullptr) {
  Atlas a;
  // Each entry is made on its own, where the memory just given back by the
  // node it came from and by the graph's build can hold it; an id met again
  // keeps the richer entry. The entries are then ordered by reference into
  // the components, the features and the atoms, each group in its own
  // order, ties in key order (the order a stable sort of each role's
  // entries in key order gives), and moved into their lists one by one.
  std::vector<std::unique_ptr<AtlasEntry>> all;
  {
    const Builder b(root, nodes, facts);
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<std::uint32_t> at_of_id(b.graph.id_count(), kNone);
    std::unordered_map<std::string, std::uint32_t> at_of_other;  // ids the graph never saw (none expected)
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto e = b.classify_entry(nodes[i], facts[i]);
      if (owned) drop_all_but_name((*owned)[i]);
      if (!e) continue;
      const auto no = b.graph.id_number(e->key);
      std::uint32_t& at = no ? at_of_id[*no] : at_of_other.try_emplace(e->key, kNone).first->second;
      if (at == kNone) {
        at = static_cast<std::uint32_t>(all.size());
        all.push_back(std::make_unique<AtlasEntry>(std::move(*e)));
      } else if (richness(*e) > richness(*all[at])) {
        *all[at] = std::move(*e);
      }
    }
    a.counts.files = b.file_count;
  }
  if (release) release();
  give_back();
  const auto by_key = [](const std::unique_ptr<AtlasEntry>& x, const std::unique_ptr<AtlasEntry>& y) {
    return x->key < y->key;
  };
  {
    // The patterns read the entries in key order.
    std::sort(all.begin(), all.end(), by_key);
    std::vector<const AtlasEntry*> in_key_order;
    in_key_order.reserve(all.size());
    for (const auto& e : all) in_key_order.push_back(e.get());
    a.patterns = detect_patterns(in_key_order);
  }
  const auto group = [](const AtlasEntry& e) { return e.role == "feature" ? 1 : (e.role == "atom" ? 2 : 0); };
  std::stable_sort(all.begin(), all.end(), [&](const std::unique_ptr<AtlasEntry>& x, const std::unique_ptr<AtlasEntry>& y) {
    const int gx = group(*x), gy = group(*y);
    if (gx != gy) return gx < gy;
    return gx == 1 ? feature_before(*x, *y) : component_before(*x, *y);
  });
  std::size_t counts[3] = {0, 0, 0};
  for (const auto& e : all) ++counts[group(*e)];
  a.components.reserve(counts[0]);
  a.features.reserve(counts[1]);
  a.atoms.reserve(counts[2]);
  for (auto& e : all) {
    std::vector<AtlasEntry>& into = group(*e) == 0 ? a.components : (group(*e) == 1 ? a.features : a.atoms);
    into.push_back(std::move(*e));
    e.reset();
  }
  all.clear();
  all.shrink_to_fit();
  std::map<std::string, std::uint64_t> layers;
  for (const auto* list : {&a.features, &a.components, &a.atoms})
    for (const auto& e : *list) ++layers[e.layer];
  for (const auto& [label, count] : layers) a.layers.push_back(LayerCount{label, count});
  sort_layers(a.layers);
  a.counts.features = a.features.size();
  a.counts.components = a.components.size();
  a.counts.atoms = a.atoms.size();
  a.counts.total = a.counts.features + a.counts.components + a.counts.atoms;
  a.counts.patterns = a.patterns.size();
  return a;
}

}  // namespace

Atlas atlas_from_nodes(const std::vector<AstNode>& nodes, const stdfs::path& root) {
  // Each file is read once, and only while its own nodes are looked at.
  FactsList facts;
  facts.resize(nodes.size());
  std::map<std::string, std::vector<std::size_t>> by_file;
  const FileText no_text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].file_path)
      by_file[*nodes[i].file_path].push_back(i);
    else
      facts.set(i, facts_of(nodes[i], root, no_text));
  }
  FileText text;
  for (const auto& [file, at] : by_file) {
    std::optional<std::string> content;
    // Paths of checkpoint nodes travel with the repository: read inside the work tree only.
    if (auto full = context_slice::resolve_in_root(root, file)) {
      auto bytes = fs::read_file(*full);
      if (bytes && json::is_valid_utf8(*bytes)) content = std::move(*bytes);
    }
    text.take(std::move(content));
    for (std::size_t i : at) facts.set(i, facts_of(nodes[i], root, text));
  }
  return atlas_from(nodes, facts, root);
}

Atlas build_atlas(const stdfs::path& root, const AtlasEnv& env) {
  // The scan hands over one file at a time: the facts an entry needs of the
  // file's text are taken then, and only the slimmed nodes are kept.
  std::vector<AstNode> nodes;
  FactsList facts;
  FileText text;
  worktree_scan::scan_files(root, env.scan, [&](worktree_scan::ScannedFile& file) {
    text.take(std::string(file.text));
    for (AstNode& node : file.nodes) {
      facts.push(facts_of(node, root, text));
      slim(node);
      // A copy, not a move: the parse threads' heaps then hold nothing that
      // outlives the file, and what they freed goes back whole.
      nodes.push_back(node);
    }
    text.take(std::nullopt);
  });
  give_back();
  std::string source = "worktree";
  std::optional<std::uint64_t> staleness;
  if (nodes.empty()) {
    source = "none";
    git::init();
    git::Repository repo;
    if (git_repository_open_ext(git::out_ptr(repo), root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
      checkpoint::CheckpointStore store(repo.get());
      auto latest = store.latest_checkpoints(1);
      if (latest && !latest->empty() && !latest->front().ast_nodes.empty()) {
        nodes = std::move(latest->front().ast_nodes);
        source = "checkpoint";
        const std::uint64_t stamp = checkpoint::normalized_ms(latest->front());
        staleness = (env.now_ms > stamp ? env.now_ms - stamp : 0) / 1000;
      }
    }
  }
  Atlas a = source == "worktree" ? atlas_from(nodes, facts, root,
                                              [&] {
                                                nodes = {};
                                                facts.clear();
                                              },
                                              &nodes)
                                  : atlas_from_nodes(nodes, root);
  a.graphSource = source;
  a.stalenessSecs = staleness;
  a.generatedAt = env.now_ms / 1000;
  const std::string last = json::utf8_lossy(root.filename().string());
  a.repo = last.empty() ? json::utf8_lossy(root.parent_path().filename().string()) : last;
  if (a.repo.empty()) a.repo = "repo";
  return a;
}

}  // namespace zelk::atlas
