/*
 * Cuts bounded source excerpts for the definitions of a symbol and caches them on disk, one JSON
 * entry per query and graph version. current_graph_view merges checkpoints into a node list and a
 * version hash; both go into cached_slice, which rechecks the stored fingerprints and falls back
 * to compute when they differ or no entry can be read. The to_json writers and the parsers share
 * their key names, so they have to change together. Counting is separate: a caller hands the
 * outcome to bump_stats.
 */
#include "code/context_slice/context_slice.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "code/callgraph/callgraph.hpp"
#include "zelk/repo.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::context_slice {

namespace {

using models::AstNode;

// Definitions are told from other nodes by their kind: any kind naming a
// function, method, class, struct, enum, trait, impl, interface, module,
// constructor or namespace.
bool is_definition_kind(std::string_view kind) {
  // The words are looked for anywhere in the lower-cased kind, so "Struct_Item" and
  // "function_declaration" count while "call_expression" does not.
  static constexpr std::array<std::string_view, 11> kWords = {
      "function", "method", "class", "struct", "enum", "trait", "impl", "interface", "module", "constructor", "namespace",
  };
  const std::string lower = text::to_lower_ascii(kind);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// A filter "src/a.rs" takes "lib/src/a.rs"; "a.rs" and "src/a.rs" take each
// other either way; "b.rs" does not take "ab.rs".
bool file_matches(std::string_view node_path, std::string_view file) {
  if (node_path == file) return true;
  return node_path.ends_with(fmt::format("/{}", file)) || file.ends_with(fmt::format("/{}", node_path));
}

// An unsigned sum that wraps is smaller than its operand; it then becomes UINT64_MAX, so a huge
// context_lines reaches the end of the file instead of a wrapped index.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}

struct Window {
  std::string body;
  std::uint64_t body_lines = 0;
  std::uint64_t elided_lines = 0;
};

Window window_of(const AstNode& node, std::string_view text, const SliceQuery& q) {
  Window w;
  const auto lines = zelk::text::split_lines(text, zelk::text::LastLineCr::kept);
  const std::uint64_t n = lines.size();
  if (n == 0) return w;
  std::uint64_t s = 0;
  std::uint64_t e = 0;
  // Node lines count from 1; a start of 0 is treated like a missing one, since subtracting 1 would
  // wrap.
  if (node.start_line && node.end_line && *node.start_line != 0) {
    s = std::min<std::uint64_t>(*node.start_line - 1, n - 1);
    e = std::min<std::uint64_t>(std::max<std::uint64_t>(s + 1, *node.end_line) - 1, n - 1);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (lines[i].find(q.symbol) != std::string_view::npos) {
        s = i;
        break;
      }
    }
    e = std::min(sat_add(s, q.context_lines), n - 1);
  }
  const std::uint64_t begin = s >= q.context_lines ? s - q.context_lines : 0;
  const std::uint64_t last = std::min(sat_add(e, q.context_lines), n - 1);
  const std::uint64_t window = last - begin + 1;
  // Only the tail is dropped, so the context before the definition uses up the limit first;
  // max_lines 0 elides the whole window.
  const std::uint64_t taken = std::min(window, q.max_lines);
  for (std::uint64_t i = 0; i < taken; ++i) {
    if (i) w.body += '\n';
    w.body += lines[begin + i];
  }
  w.body_lines = taken;
  w.elided_lines = window - taken;
  return w;
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json text_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

Result<std::vector<std::string>> as_text_list(const json::Node& n) { return json::as_list(n, json::as_text); }

Result<DefSlice> def_from_node(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct DefSlice");
  if (!fields) return std::unexpected(fields.error());
  const json::Fields& f = *fields;
  DefSlice d;
  ZELK_TAKE(d.node_id, f.text("node_id"));
  ZELK_TAKE(d.identifier, f.text("identifier"));
  ZELK_TAKE(d.kind, f.text("kind"));
  ZELK_TAKE(d.file_path, f.text("file_path"));
  ZELK_TAKE(d.start_line, f.opt_field("start_line", json::as_u32));
  ZELK_TAKE(d.end_line, f.opt_field("end_line", json::as_u32));
  ZELK_TAKE(d.signature, f.opt_text("signature"));
  ZELK_TAKE(d.body, f.text("body"));
  ZELK_TAKE(d.body_lines, f.u64("body_lines"));
  ZELK_TAKE(d.elided_lines, f.u64("elided_lines"));
  ZELK_TAKE(d.callers, f.field("callers", as_text_list));
  ZELK_TAKE(d.callees, f.field("callees", as_text_list));
  return d;
}

Result<SliceResult> result_from_node(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct SliceResult");
  if (!fields) return std::unexpected(fields.error());
  const json::Fields& f = *fields;
  SliceResult r;
  ZELK_TAKE(r.symbol, f.text("symbol"));
  ZELK_TAKE(r.graph_version, f.text("graph_version"));
  ZELK_TAKE(r.defs, f.field("defs", [](const json::Node& n) { return json::as_list(n, def_from_node); }));
  ZELK_TAKE(r.files, f.field("files", as_text_list));
  ZELK_TAKE(r.touched_files, f.field("touched_files", as_text_list));
  ZELK_TAKE(r.slice_chars, f.u64("slice_chars"));
  ZELK_TAKE(r.full_file_chars, f.u64("full_file_chars"));
  return r;
}

struct CacheEntry {
  std::map<std::string, std::string> fingerprints;  // ascending by path bytes
  SliceResult result;
};

// Any error returned here makes cached_slice treat the entry as absent, so a damaged entry costs a
// recomputation and not the answer.
Result<CacheEntry> parse_cache_entry(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto fields = json::Fields::of(*node, "struct CacheEntry");
  if (!fields) return std::unexpected(fields.error());
  CacheEntry entry;
  const json::Node* fps = fields->get("fingerprints");
  if (!fps) return std::unexpected(fields->missing("fingerprints"));
  if (fps->kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(*fps, "a map"));
  for (const auto& [path, value] : fps->members) {
    auto fp = json::as_text(value);
    if (!fp) return std::unexpected(fp.error());
    entry.fingerprints.insert_or_assign(path, std::move(*fp));
  }
  ZELK_TAKE(entry.result, fields->field("result", result_from_node));
  return entry;
}


// A file a slice consulted, read once: its bytes (nullopt when the path is
// refused or the file cannot be read) and whether they are UTF-8 text.
struct SourceFile {
  std::optional<std::string> bytes;
  // True only when bytes is set, so testing it is enough before dereferencing bytes.
  bool is_text = false;
};

// A refused or unreadable path returns the defaults, which compute records as absent; a file that
// is not UTF-8 gives no definition but is still fingerprinted by content.
SourceFile read_source(const stdfs::path& root, std::string_view rel_path) {
  SourceFile file;
  auto full = resolve_in_root(root, rel_path);
  if (!full) return file;
  auto bytes = fs::read_file(*full);
  if (!bytes) return file;
  file.is_text = json::is_valid_utf8(*bytes);
  file.bytes = std::move(*bytes);
  return file;
}

// A slice and the fingerprints of the files it consulted, taken from the
// bytes the slice was cut from.
struct Computed {
  SliceResult result;
  Json fingerprints = Json::object();
};

// Walks the nodes in view order, so that order decides which definitions survive max_defs; sizes
// and fingerprints are added up afterwards from the files already read.
Computed compute(const stdfs::path& root, const std::vector<AstNode>& nodes, std::string_view graph_version,
                 const SliceQuery& q) {
  Computed computed;
  SliceResult& out = computed.result;
  out.symbol = q.symbol;
  out.graph_version = std::string(graph_version);
  // Built from the whole view, not only the matching nodes, as callers can sit in any file.
  const auto graph = callgraph::ReverseGraph::build(nodes);

  std::set<std::string> touched;  // std::string orders by unsigned bytes
  std::set<std::pair<std::string, std::string>> taken;
  // Several definitions in one file share a single read, so a file edited meanwhile cannot give
  // excerpts and a fingerprint from different contents.
  std::unordered_map<std::string, SourceFile> memo;

  for (const AstNode& node : nodes) {
    // Counts definitions given, not nodes tried; once the limit is reached, later files are
    // neither read nor watched.
    if (out.defs.size() >= q.max_defs) break;
    if (!node.identifier || *node.identifier != q.symbol || !is_definition_kind(node.kind) || !node.file_path) continue;
    const std::string& path = *node.file_path;
    if (q.file && !file_matches(path, *q.file)) continue;
    if (!taken.emplace(path, node.node_id).second) continue;

    // Recorded before the file is checked, so that a change to a file that gave nothing also
    // invalidates the entry.
    touched.insert(path);
    auto memo_it = memo.find(path);
    if (memo_it == memo.end()) memo_it = memo.emplace(path, read_source(root, path)).first;
    const SourceFile& file = memo_it->second;
    // The view can be older than the work tree: a file that no longer names
    // the symbol gives no definition.
    if (!file.is_text || file.bytes->find(q.symbol) == std::string::npos) continue;

    Window w = window_of(node, *file.bytes, q);

    DefSlice def;
    def.node_id = node.node_id;
    def.identifier = q.symbol;
    def.kind = node.kind;
    def.file_path = path;
    def.start_line = node.start_line;
    def.end_line = node.end_line;
    def.signature = node.signature;
    def.body = std::move(w.body);
    def.body_lines = w.body_lines;
    def.elided_lines = w.elided_lines;

    if (auto target = graph.resolve_def(q.symbol, std::string_view(path))) {
      for (const auto& edge : graph.callers_of_node(*target)) {
        if (def.callers.size() >= q.max_edges) break;
        auto found = graph.nodes_by_id.find(edge.caller_id);
        if (found == graph.nodes_by_id.end() || found->second.empty()) continue;
        const AstNode& caller = found->second.front();
        std::string label = fmt::format("{} ({})", caller.identifier.value_or("<anon>"), caller.file_path.value_or("?"));
        if (std::find(def.callers.begin(), def.callers.end(), label) == def.callers.end())
          def.callers.push_back(std::move(label));
      }
    }
    // Callees are the recorded dependency names in their order, not looked up in the graph; names
    // holding import statement text, such as "import os", are skipped.
    for (const auto& dep : node.dependencies) {
      if (def.callees.size() >= q.max_edges) break;
      if (dep.name.find("import ") != std::string::npos || dep.name.find("} from") != std::string::npos) continue;
      if (std::find(def.callees.begin(), def.callees.end(), dep.name) == def.callees.end())
        def.callees.push_back(dep.name);
    }

    if (std::find(out.files.begin(), out.files.end(), path) == out.files.end()) out.files.push_back(path);
    out.defs.push_back(std::move(def));
  }

  // Sizes are in bytes. Each file counts once however many definitions it gave, so overlapping
  // slices can add up to more than full_file_chars.
  for (const auto& def : out.defs) out.slice_chars += def.body.size();
  for (const auto& path : out.files) {
    const SourceFile& file = memo.at(path);
    if (file.is_text) out.full_file_chars += file.bytes->size();
  }
  out.touched_files.assign(touched.begin(), touched.end());
  // Every consulted file is watched, also those that gave no definition.
  for (const auto& path : out.touched_files) {
    const SourceFile& file = memo.at(path);
    // Has to equal what fingerprint_file returns for the same file state, or the entry would never
    // be found fresh.
    computed.fingerprints[path] = file.bytes ? hash_str(*file.bytes) : std::string(kAbsent);
  }
  return computed;
}

}  // namespace

std::string hash_str(std::string_view text) { return crypto::sha256_hex(text); }

GraphView current_graph_view(const std::vector<checkpoint::CheckpointData>& checkpoints, std::size_t limit) {
  const std::size_t used = std::min(limit, checkpoints.size());
  std::unordered_map<std::string_view, std::size_t> owner;
  for (std::size_t i = 0; i < used; ++i)
    for (const auto& node : checkpoints[i].ast_nodes)
      if (node.file_path) owner.try_emplace(*node.file_path, i);

  GraphView view;
  for (std::size_t i = 0; i < used; ++i)
    for (const auto& node : checkpoints[i].ast_nodes)
      if (node.file_path && owner.at(*node.file_path) == i) view.nodes.push_back(node);

  std::vector<std::string> lines;
  lines.reserve(owner.size());
  for (const auto& [path, index] : owner) lines.push_back(fmt::format("{}={}", path, checkpoints[index].id));
  // The map's iteration order is unspecified; unsorted, the same view could hash to different
  // versions and miss its cache entries.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  view.graph_version = hash_str(fmt::format("v1|{}|{}", view.nodes.size(), joined));
  return view;
}

Json to_json(const DefSlice& def) {
  Json out = Json::object();
  out["node_id"] = def.node_id;
  out["identifier"] = def.identifier;
  out["kind"] = def.kind;
  out["file_path"] = def.file_path;
  out["start_line"] = def.start_line ? Json(*def.start_line) : Json(nullptr);
  out["end_line"] = def.end_line ? Json(*def.end_line) : Json(nullptr);
  out["signature"] = opt_text(def.signature);
  out["body"] = def.body;
  out["body_lines"] = def.body_lines;
  out["elided_lines"] = def.elided_lines;
  out["callers"] = text_list(def.callers);
  out["callees"] = text_list(def.callees);
  return out;
}

Json to_json(const SliceResult& result) {
  Json out = Json::object();
  out["symbol"] = result.symbol;
  out["graph_version"] = result.graph_version;
  Json defs = Json::array();
  for (const auto& d : result.defs) defs.push_back(to_json(d));
  out["defs"] = std::move(defs);
  out["files"] = text_list(result.files);
  out["touched_files"] = text_list(result.touched_files);
  out["slice_chars"] = result.slice_chars;
  out["full_file_chars"] = result.full_file_chars;
  return out;
}

Json to_json(const SliceStats& stats) {
  Json out = Json::object();
  out["queries"] = stats.queries;
  out["hits"] = stats.hits;
  out["misses"] = stats.misses;
  out["stale_recomputed"] = stats.stale_recomputed;
  out["chars_served"] = stats.chars_served;
  out["chars_avoided"] = stats.chars_avoided;
  return out;
}

Result<SliceResult> parse_slice_result(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return result_from_node(*node);
}

// Needs all six counters: the first bad one ends the parse with an error, so a partly filled
// SliceStats is never returned.
Result<SliceStats> parse_slice_stats(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto fields = json::Fields::of(*node, "struct SliceStats");
  if (!fields) return std::unexpected(fields.error());
  SliceStats s;
  std::pair<std::string_view, std::uint64_t*> members[] = {
      {"queries", &s.queries},           {"hits", &s.hits},
      {"misses", &s.misses},             {"stale_recomputed", &s.stale_recomputed},
      {"chars_served", &s.chars_served}, {"chars_avoided", &s.chars_avoided},
  };
  for (auto& [key, dst] : members) {
    auto v = fields->u64(key);
    if (!v) return std::unexpected(v.error());
    *dst = *v;
  }
  return s;
}

// A new query field that shapes the answer has to be added here, or two different queries would
// share an entry. Hashing gives a file name of fixed length whatever the symbol contains.
std::string cache_key(const SliceQuery& query, std::string_view graph_version) {
  return hash_str(fmt::format("v1|{}|{}|{}|{}|{}|{}|{}", query.symbol, query.file.value_or(""), query.context_lines,
                              query.max_defs, query.max_lines, query.max_edges, graph_version));
}

stdfs::path cache_dir(const stdfs::path& root) { return repo::Layout(root).context_slice_cache(); }

stdfs::path stats_path(const stdfs::path& root) { return cache_dir(root) / "stats.json"; }

std::optional<stdfs::path> resolve_in_root(const stdfs::path& root, std::string_view rel_path) {
  // An empty path would mean the root itself, and a NUL byte would end the path early in a system
  // call.
  if (rel_path.empty() || rel_path.find('\0') != std::string_view::npos) return std::nullopt;
  const stdfs::path rel(rel_path);
  // Joining an absolute path with operator/ would discard the base.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  // Refuses any ".." component, even in a path such as "sub/../in.rs" that would end inside the
  // root.
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  // The root's own links are resolved too; otherwise the comparison below would fail for a root
  // reached through a link.
  const stdfs::path base = stdfs::canonical(root, ec);
  if (ec) return std::nullopt;
  // weakly_canonical accepts a file that does not exist, so a missing file passes here and fails
  // at the read.
  const stdfs::path resolved = stdfs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // After symbolic links the file must still lie under the root.
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  // Whole components are compared, so /r/repo2 is not taken as lying under /r/repo.
  if (b != base.end()) return std::nullopt;
  return resolved;
}

std::string fingerprint_file(const stdfs::path& root, std::string_view rel_path) {
  auto full = resolve_in_root(root, rel_path);
  if (!full) return std::string(kAbsent);
  auto bytes = fs::read_file(*full);
  if (!bytes) return std::string(kAbsent);
  return hash_str(*bytes);
}

// Miss means no entry could be read or parsed; StaleRecomputed means a readable entry had a
// fingerprint that no longer matches. Both lead to a new computation.
std::pair<SliceResult, CacheOutcome> cached_slice(const stdfs::path& root, const std::vector<models::AstNode>& nodes,
                                                  std::string_view graph_version, const SliceQuery& query) {
  const std::string key = cache_key(query, graph_version);
  const stdfs::path dir = cache_dir(root);
  const stdfs::path entry_path = dir / (key + ".json");

  CacheOutcome outcome = CacheOutcome::Miss;
  if (auto text = fs::read_file(entry_path); text && json::is_valid_utf8(*text)) {
    if (auto entry = parse_cache_entry(*text)) {
      bool fresh = true;
      // An entry without fingerprints is fresh: it consulted no file, and the key already names
      // the graph version it was computed from.
      for (const auto& [path, fp] : entry->fingerprints) {
        if (fingerprint_file(root, path) != fp) {
          fresh = false;
          break;
        }
      }
      if (fresh) return {std::move(entry->result), CacheOutcome::Hit};
      outcome = CacheOutcome::StaleRecomputed;
    }
  }

  Computed computed = compute(root, nodes, graph_version, query);
  SliceResult& result = computed.result;

  Json entry = Json::object();
  entry["fingerprints"] = std::move(computed.fingerprints);
  entry["result"] = to_json(result);
  // Storing is best effort, and the slice is answered whatever happens:
  // write_bytes goes through a temporary file beside the entry, so a reader
  // never sees half an entry, a failure keeps the previous one, and an entry
  // that could not be stored only costs a recomputation next time.
  [[maybe_unused]] const Result<void> stored = fs::write_bytes(entry_path, json::dump(entry));
  return {std::move(result), outcome};
}

SliceStats read_stats(const stdfs::path& root) {
  auto text = fs::read_file(stats_path(root));
  if (!text) return {};
  auto stats = parse_slice_stats(*text);
  if (!stats) return {};
  return *stats;
}

// Reads, adds and writes back the whole file. Each call counts one outcome, so queries grows in
// step with the sum of the three outcome counters.
void bump_stats(const stdfs::path& root, CacheOutcome outcome, const SliceResult& result) {
  SliceStats stats = read_stats(root);
  stats.queries += 1;
  switch (outcome) {
    case CacheOutcome::Hit:
      stats.hits += 1;
      break;
    case CacheOutcome::Miss:
      stats.misses += 1;
      break;
    case CacheOutcome::StaleRecomputed:
      stats.stale_recomputed += 1;
      break;
  }
  stats.chars_served += result.slice_chars;
  // Unsigned subtraction would wrap when overlapping slices exceed their files, as with 28 served
  // from 15; such a query avoids nothing.
  if (result.full_file_chars >= result.slice_chars) stats.chars_avoided += result.full_file_chars - result.slice_chars;
  // The counters are a measure of use, not data anything depends on: a
  // write that fails leaves the previous counts and the query unharmed.
  [[maybe_unused]] const Result<void> written = fs::write_json_pretty(stats_path(root), to_json(stats));
}

}  // namespace zelk::context_slice
