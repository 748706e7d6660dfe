#include "code/atlas/atlas.hpp"

#include <git2.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "code/atlas/entry_pool.hpp"
#include "code/atlas/interner.hpp"
#include "code/callgraph/callgraph.hpp"
#include "code/context_slice/context_slice.hpp"
#include "code/entrypoints/entrypoints.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/in_order.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/thread_apart.hpp"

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

// Whether `hay` with its ASCII letters lowered contains one of `words`,
// which are lowercase: a node kind is short, and is lowered on the stack.
bool any_lowered(std::string_view hay, std::initializer_list<std::string_view> words) {
  std::array<char, 64> buffer;
  std::string heap;
  std::string_view lowered;
  if (hay.size() <= buffer.size()) {
    for (std::size_t i = 0; i < hay.size(); ++i) {
      const char c = hay[i];
      buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lowered = std::string_view(buffer.data(), hay.size());
  } else {
    heap = text::to_lower_ascii(hay);
    lowered = heap;
  }
  return std::any_of(words.begin(), words.end(), [&](auto w) { return contains(lowered, w); });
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
  // Each parse thread holds a parser and a heap of its own, a few MiB apiece
  // on a large tree: three keep the atlas within a mebibyte of memory per
  // mebibyte of source, in three quarters of a single thread's parse time.
  // A C++ header takes some forty-five times its size while it is parsed, most
  // of it the syntax tree, and a tree's largest files tend to lie together: the
  // bytes in flight bound the scan's memory, and what the threads wait for
  // them. On a tree of 10,000 files, with 640 KiB in flight the threads
  // waited a tenth of the scan, with 896 KiB a twentieth, for a peak still
  // below that of the work after the scan; 1 MiB raised the process's peak by a
  // further 4 to 5 MiB.
  o.parse_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 3);
  o.parse_bytes_in_flight = 896 * 1024;
  return o;
}

bool is_type_kind(std::string_view kind) {
  return any_lowered(kind, {"struct", "enum", "interface", "type_alias", "type_definition", "type_item"});
}

bool is_container_kind(std::string_view kind) {
  return any_lowered(kind, {"class", "trait", "impl", "module", "namespace"}) ||
         (kind.size() == 3 && any_lowered(kind, {"mod"}));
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

// Over whole entries and over the pool's views of them alike.
template <class E>
bool feature_before(const E& a, const E& b) {
  if (a.feature != b.feature) {
    if (!a.feature) return true;
    if (!b.feature) return false;
    return *a.feature < *b.feature;
  }
  return a.title < b.title;
}

template <class E>
bool component_before(const E& a, const E& b) {
  if (a.confidentCallers != b.confidentCallers) return a.confidentCallers > b.confidentCallers;
  if (a.fanIn != b.fanIn) return a.fanIn > b.fanIn;
  return a.title < b.title;
}

}  // namespace

void sort_features(std::vector<AtlasEntry>& features) {
  std::stable_sort(features.begin(), features.end(), feature_before<AtlasEntry>);
}

void sort_components(std::vector<AtlasEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), component_before<AtlasEntry>);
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
// The trimmed identifier when its text lets the node be listed, a view into
// `identifier`; the kind is not looked at.
std::optional<std::string_view> listed_name(std::string_view identifier) {
  const std::string_view name = text::trim(identifier);
  if (name.empty() || name == "anonymous" || name.starts_with("__") || name.starts_with("use ") ||
      name.starts_with("import "))
    return std::nullopt;
  if (contains(name, "::") && contains(name, " ")) return std::nullopt;
  return name;
}

// Whether a node of the kind may be listed: a callable, a type or a container.
bool listed_kind(std::string_view node_kind) {
  // "arrow_function" holds "function".
  return any_lowered(node_kind, {"function", "method", "constructor"}) || is_type_kind(node_kind) ||
         is_container_kind(node_kind);
}

// A view into `identifier`.
std::optional<std::string_view> entry_name(std::string_view identifier, std::string_view node_kind) {
  std::optional<std::string_view> name = listed_name(identifier);
  if (!name || !listed_kind(node_kind)) return std::nullopt;
  return name;
}

std::optional<std::string_view> entry_name(const AstNode& node) {
  if (!node.identifier) return std::nullopt;
  return entry_name(*node.identifier, node.kind);
}

// What an entry takes from its node's file and doc comment, worked out while
// the file's text is at hand, so no text outlives its file.
struct NodeFacts {
  std::optional<entrypoints::EntryPoint> entry;
  std::optional<std::string> doc;  // trim_doc of the doc comment, when not empty
};

// The text of one file as the entry-point rules read it: the route lines are
// found once for all the file's nodes, when the first node that may be an
// entry asks for them (a file with no such node never looks for them).
class FileText {
 public:
  // A text of its own.
  void take(std::optional<std::string> text) {
    routes_.reset();
    owned_ = std::move(text);
    content_ = owned_ ? std::optional<std::string_view>(*owned_) : std::nullopt;
  }
  // A view of a text that lives while the file is looked at, with no copy.
  void view(std::string_view text) {
    routes_.reset();
    owned_.reset();
    content_ = text;
  }
  std::optional<std::string_view> content() const { return content_; }
  const entrypoints::RouteLines& routes() const {
    if (!routes_) routes_ = content_ ? entrypoints::route_lines(*content_) : entrypoints::RouteLines{};
    return *routes_;
  }

 private:
  std::optional<std::string> owned_;
  std::optional<std::string_view> content_;  // owned_, or a text viewed
  mutable std::optional<entrypoints::RouteLines> routes_;  // views into content_
};

NodeFacts facts_of(const AstNode& node, const stdfs::path& root, const FileText& file) {
  NodeFacts f;
  if (!entry_name(node)) return f;
  f.entry = entrypoints::classify_with_content(node, root, file.content(), false, file.routes());
  if (node.doc_comment) {
    std::string d = trim_doc(*node.doc_comment);
    if (!d.empty()) f.doc = std::move(d);
  }
  return f;
}

// The facts of each node by position; most nodes have none, and only those
// that do take room, found by their position.
class FactsList {
 public:
  // The facts of the next node.
  void push(NodeFacts f) { set(count_++, std::move(f)); }
  // The facts of node i, given once for each node and in any order.
  void set(std::size_t i, NodeFacts f) {
    if (!f.entry && !f.doc) return;
    if (!dense_.empty() && dense_.back().first > i) sorted_ = false;
    dense_.emplace_back(static_cast<std::uint32_t>(i), std::move(f));
  }
  // Before the first read.
  void finish() {
    if (!sorted_) std::sort(dense_.begin(), dense_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    sorted_ = true;
    dense_.shrink_to_fit();
  }
  const NodeFacts& operator[](std::size_t i) const {
    const auto at = std::lower_bound(dense_.begin(), dense_.end(), i,
                                     [](const auto& d, std::size_t pos) { return d.first < pos; });
    return at != dense_.end() && at->first == i ? at->second : none_;
  }

 private:
  std::size_t count_ = 0;
  bool sorted_ = true;
  std::vector<std::pair<std::uint32_t, NodeFacts>> dense_;  // by position
  NodeFacts none_;
};

// What the call graph and the entries read of each node, and nothing else:
// texts by number (ids, names, files, kinds, signatures and the texts of
// dependencies each kept once however many nodes share them), lines as
// numbers. A file's parse is dropped as soon as its nodes are added here.
class NodeStore final : public callgraph::NodeSource {
 public:
  void add(const AstNode& node) {
    Rec r;
    r.id = ids_.add(node.node_id);
    // A blank name reads as none everywhere: no definition, no entry, no title.
    if (node.identifier)
      if (const std::string_view name = text::trim(*node.identifier); !name.empty()) r.name = names_.add(name);
    if (node.file_path) r.file = files_.add(*node.file_path);
    r.kind = kinds_.add(node.kind);
    r.start_line = node.start_line.value_or(0);
    r.end_line = node.end_line.value_or(0);
    r.flags = (node.start_line ? kStart : 0) | (node.end_line ? kEnd : 0) | (node.contains_secret ? kSecret : 0) |
              (node.is_stub ? kStub : 0);
    // Only an entry and the class scopes of the graph read a signature.
    if (node.signature && (entry_name(node) || contains(node.kind, "class"))) r.signature = signatures_.add(*node.signature);
    r.deps_begin = static_cast<std::uint32_t>(deps_.size());
    // A dependency named again is left out: a node holds the calls of every
    // definition inside it, so a class repeats its methods' calls, and the
    // same text of a call from the same node gives the same edges and the
    // same callee again, which the graph and the entry count once.
    for (const models::DependencyUri& dep : node.dependencies) {
      const std::uint32_t no = dep_texts_.add(dep.name);
      bool again = false;
      for (std::size_t d = r.deps_begin; d < deps_.size() && !again; ++d) again = deps_[d] == no;
      if (!again) deps_.push_back(no);
    }
    recs_.push_back(r);
  }

  std::size_t size() const override { return recs_.size(); }
  std::size_t id_count() const override { return ids_.size(); }
  std::uint32_t id_number(std::size_t n) const override { return recs_[n].id; }
  std::string_view kind(std::size_t n) const override { return kinds_.text(recs_[n].kind); }
  std::optional<std::string_view> identifier(std::size_t n) const override { return opt(names_, recs_[n].name); }
  std::optional<std::string_view> file_path(std::size_t n) const override { return opt(files_, recs_[n].file); }
  std::optional<std::uint32_t> start_line(std::size_t n) const override {
    if (!(recs_[n].flags & kStart)) return std::nullopt;
    return recs_[n].start_line;
  }
  std::optional<std::uint32_t> end_line(std::size_t n) const override {
    if (!(recs_[n].flags & kEnd)) return std::nullopt;
    return recs_[n].end_line;
  }
  std::optional<std::string_view> signature(std::size_t n) const override { return opt(signatures_, recs_[n].signature); }
  std::size_t dependency_count(std::size_t n) const override { return deps_end(n) - recs_[n].deps_begin; }
  std::string_view dependency(std::size_t n, std::size_t d) const override {
    return dep_texts_.text(deps_[recs_[n].deps_begin + d]);
  }
  // The number of a node's kind (from 1) and how many distinct kinds there
  // are; kind_text gives a kind by number.
  std::uint32_t kind_key(std::size_t n) const override { return recs_[n].kind; }
  std::size_t kind_key_count() const override { return kinds_.size(); }
  // The number of a node's dependency text (from 1), the text by number,
  // and how many distinct texts there are.
  std::uint32_t dependency_key(std::size_t n, std::size_t d) const override { return deps_[recs_[n].deps_begin + d]; }
  std::string_view dependency_text(std::uint32_t no) const { return dep_texts_.text(no); }
  std::size_t dependency_key_count() const override { return dep_texts_.size(); }

  std::string id_text(std::uint32_t id_no) const { return ids_.text(id_no); }
  bool id_less(std::uint32_t x, std::uint32_t y) const { return ids_.less(x, y); }
  // The number of a node's trimmed identifier (0 for none or blank), and of
  // its file (0 for none); the text of a name by number.
  std::uint32_t name_no(std::size_t n) const { return recs_[n].name; }
  std::uint32_t file_no(std::size_t n) const { return recs_[n].file; }
  std::string_view kind_text(std::uint32_t no) const { return kinds_.text(no); }
  std::string_view name_text(std::uint32_t no) const { return names_.text(no); }
  std::uint32_t find_name(std::string_view name) const { return names_.find(name); }
  std::size_t name_count() const { return names_.size(); }
  std::size_t file_count() const { return files_.size(); }
  std::string_view file_text(std::uint32_t no) const { return files_.text(no); }
  bool contains_secret(std::size_t n) const { return recs_[n].flags & kSecret; }
  bool is_stub(std::size_t n) const { return recs_[n].flags & kStub; }

 private:
  static constexpr std::uint8_t kStart = 1, kEnd = 2, kSecret = 4, kStub = 8;
  struct Rec {
    std::uint32_t id = 0;  // from 0, as the graph numbers ids
    std::uint32_t name = 0, file = 0, kind = 0, signature = 0;
    std::uint32_t start_line = 0, end_line = 0;
    std::uint32_t deps_begin = 0;
    std::uint8_t flags = 0;
  };
  static std::optional<std::string_view> opt(const Interner& texts, std::uint32_t no) {
    if (no == 0) return std::nullopt;
    return texts.text(no);
  }
  std::size_t deps_end(std::size_t n) const { return n + 1 < recs_.size() ? recs_[n + 1].deps_begin : deps_.size(); }

  IdTable ids_;
  Interner names_, files_, kinds_, signatures_, dep_texts_;
  BlockList<Rec> recs_;
  BlockList<std::uint32_t> deps_;
};

// What an entry shows of the callers of each id: how many, how many matched
// with confidence, and the first six in the order they were matched. The
// graph holds at most one edge per caller id, so each edge is a distinct
// caller. Most ids have no caller, and only those with one take room for
// the callers shown.
class CallerSummaries {
 public:
  static constexpr std::size_t kShown = 6;

  explicit CallerSummaries(std::size_t ids) : counts_(ids), shown_at_(ids, 0) {}
  std::uint32_t count(std::uint32_t id) const { return counts_[id].count; }
  std::uint32_t confident(std::uint32_t id) const { return counts_[id].confident; }
  // Caller i of the id, for i below min(count, kShown).
  std::uint32_t shown(std::uint32_t id, std::size_t i) const { return shown_[(shown_at_[id] - 1) * kShown + i]; }

  void add(std::uint32_t id, std::uint32_t caller, bool confident) {
    Counts& c = counts_[id];
    if (c.count == 0) {
      shown_.resize(shown_.size() + kShown, 0);
      shown_at_[id] = static_cast<std::uint32_t>(shown_.size() / kShown);
    }
    if (c.count < kShown) shown_[(shown_at_[id] - 1) * kShown + c.count] = caller;
    ++c.count;
    if (confident) ++c.confident;
  }
  void add_confident(std::uint32_t id) { ++counts_[id].confident; }
  void shrink() { shown_.shrink_to_fit(); }

 private:
  struct Counts {
    std::uint32_t count = 0, confident = 0;
  };
  std::vector<Counts> counts_;
  std::vector<std::uint32_t> shown_at_;  // by id: 1 + the place of its callers in shown_, 0 for none
  std::vector<std::uint32_t> shown_;     // kShown places per id with callers
};

// The graph's edges taken into the summaries as they are matched: a large
// tree has millions of edges, and an entry shows a few.
class SummarySink final : public callgraph::EdgeSink {
 public:
  explicit SummarySink(std::size_t ids) : summaries(ids) {}
  std::uint32_t add(std::uint32_t target, std::uint32_t caller, callgraph::EdgeConfidence confidence) override {
    summaries.add(target, caller, confidence != callgraph::EdgeConfidence::name_only);
    return 0;
  }
  void strengthen(std::uint32_t target, std::uint32_t, callgraph::EdgeConfidence from,
                  callgraph::EdgeConfidence to) override {
    if (from == callgraph::EdgeConfidence::name_only && to != callgraph::EdgeConfidence::name_only)
      summaries.add_confident(target);
  }
  CallerSummaries summaries;
};

// The threads the work after the scan is shared among: up to six, the
// scan's being gone by then. On a tree of 10,000 files the matching and the
// entries took 60 ms less on six than on four (an eighth of the work after
// the scan), and no less on eight; the matching's peak rose by 2 to 3 MiB,
// to about the scan's.
std::size_t after_scan_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 6); }

CallerSummaries caller_summaries(const NodeStore& nodes) {
  SummarySink sink(nodes.id_count());
  // Each matching thread holds a cache of a quarter MiB and the edges of a
  // few blocks of nodes: at the end of a tree of 10,000 files, in half the
  // time of one thread for a few MiB more.
  callgraph::match_edges(nodes, sink, after_scan_threads());
  sink.summaries.shrink();
  // The matching's tables are gone; what they held would add to the
  // entries' peak.
  give_back();
  return std::move(sink.summaries);
}

// The title of each id, made when first asked for, from any number of
// threads at once: a title made is read with no lock, and only the making of
// one takes the lock to store it. Each title stands in blocks that never
// move, after its length; an id's place there is a block and an offset in
// 32 bits, as many bytes an id as a plain table of numbers.
class SharedTitles {
 public:
  explicit SharedTitles(std::size_t ids) : place_(std::make_unique<std::atomic<std::uint32_t>[]>(ids)) {}

  // The title of `id`, `make()` when it has none yet.
  template <class Make>
  std::string get(std::uint32_t id, Make make) {
    if (const std::uint32_t at = place_[id].load(std::memory_order_acquire); at != 0) return std::string(read(at));
    std::string title = make();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (place_[id].load(std::memory_order_relaxed) != 0) return title;
    // A place of 0 stands for none: room runs out only past 4 GiB of titles,
    // and a title then is made each time it is asked for.
    if (const std::uint32_t at = store(title); at != 0) place_[id].store(at, std::memory_order_release);
    return title;
  }

 private:
  static constexpr unsigned kOffsetBits = 20;
  static constexpr std::size_t kBlock = std::size_t{1} << kOffsetBits;
  static constexpr std::size_t kBlocks = std::size_t{1} << (32 - kOffsetBits);

  std::string_view read(std::uint32_t at) const {
    const char* p = blocks_[at >> kOffsetBits].get() + (at & (kBlock - 1));
    std::uint32_t length;
    std::memcpy(&length, p, sizeof length);
    return std::string_view(p + sizeof length, length);
  }
  // The place of the title stored, 0 when there is no room.
  std::uint32_t store(std::string_view title) {
    const std::size_t need = sizeof(std::uint32_t) + title.size();
    if (title.size() > UINT32_MAX) return 0;
    // A block's first bytes are left out so that no place is 0; a title
    // longer than a block has a block of its own.
    if (count_ == 0 || used_ + need > kBlock || need > kBlock) {
      if (count_ == kBlocks) return 0;
      blocks_[count_++] = std::make_unique<char[]>(std::max(kBlock, need + 1));
      used_ = 1;
    }
    char* p = blocks_[count_ - 1].get() + used_;
    const auto length = static_cast<std::uint32_t>(title.size());
    std::memcpy(p, &length, sizeof length);
    std::copy(title.begin(), title.end(), p + sizeof length);
    const auto at = static_cast<std::uint32_t>((count_ - 1) << kOffsetBits | used_);
    // A block of its own is full.
    used_ = need > kBlock ? kBlock : used_ + need;
    return at;
  }

  std::unique_ptr<std::atomic<std::uint32_t>[]> place_;  // by id: 0 until made
  std::mutex mutex_;
  std::array<std::unique_ptr<char[]>, kBlocks> blocks_;
  std::size_t count_ = 0, used_ = 0;  // blocks made; bytes used in the last
};

struct Builder {
  const NodeStore& nodes;
  const FactsList& facts;
  // The callers of each id, by the store's id numbers.
  CallerSummaries callers;
  // The definitions of each name (by the store's name number) as (id number,
  // file number), in input order; the graph's table of definitions.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> defs_of_name;
  // By id number: the last node of that id with a name to show (nodes.size()
  // for none), and its title once asked for.
  std::vector<std::uint32_t> named_node;
  mutable SharedTitles titles;
  // Once shared, entries are made on several threads at once: the tables
  // below are only read then, and what one lacks is worked out and not kept.
  // fill_and_share() fills them for every entry first.
  bool shared = false;
  // The first definition in each file of a name with many definitions, made
  // when the name is first looked up with a file (or by fill_and_share()).
  mutable std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, std::uint32_t>> first_in_file;
  // By dependency text number: 1 + the number of the name it calls (0 for a
  // name with no node), or 0 until asked for. Most texts recur across nodes,
  // and every entry is classified twice: the name is worked out once.
  mutable std::vector<std::uint32_t> callee_name_of;
  // By file number: the file's layer, empty until asked for.
  mutable std::vector<std::string> layer_of_file;
  // By kind number: whether a node of the kind may be listed, is a type, is
  // a container, is a definition's; a tree has a few dozen kinds and millions
  // of nodes.
  static constexpr std::uint8_t kListedKind = 1, kTypeKind = 2, kContainerKind = 4, kDefinitionKind = 8;
  std::vector<std::uint8_t> kind_flags;

  Builder(const NodeStore& n, const FactsList& f)
      : nodes(n),
        facts(f),
        callers(caller_summaries(n)),
        titles(n.id_count()),
        callee_name_of(n.dependency_key_count() + 1, 0),
        layer_of_file(n.file_count() + 1) {
    named_node.assign(nodes.id_count(), static_cast<std::uint32_t>(nodes.size()));
    kind_flags.assign(nodes.kind_key_count() + 1, 0);
    for (std::uint32_t k = 1; k <= nodes.kind_key_count(); ++k) {
      const std::string_view kind = nodes.kind_text(k);
      kind_flags[k] = static_cast<std::uint8_t>((listed_kind(kind) ? kListedKind : 0) |
                                                (is_type_kind(kind) ? kTypeKind : 0) |
                                                (is_container_kind(kind) ? kContainerKind : 0) |
                                                (callgraph::is_definition_kind(kind) ? kDefinitionKind : 0));
    }
    defs_of_name.resize(nodes.name_count() + 1);
    // The store keeps names trimmed and none blank: a named node of a
    // definition's kind is a definition.
    const std::uint32_t anonymous = nodes.find_name("anonymous");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::uint32_t name = nodes.name_no(i);
      if (name == 0) continue;
      if (name != anonymous) named_node[nodes.id_number(i)] = static_cast<std::uint32_t>(i);
      if (kind_flags[nodes.kind_key(i)] & kDefinitionKind) defs_of_name[name].emplace_back(nodes.id_number(i), nodes.file_no(i));
    }
  }

  // The humanized name of the last node of the id that has one, else the id.
  std::string title_for(std::uint32_t id_no) const {
    if (named_node[id_no] == nodes.size()) return nodes.id_text(id_no);
    return titles.get(id_no, [&] { return entrypoints::humanize(nodes.name_text(nodes.name_no(named_node[id_no]))); });
  }

  // The id number of the definition a dependency names: the first
  // definition of its bare name in the node's file, else the first of all
  // (ReverseGraph::resolve_def); the definitions of a name with many of them
  // are looked up by file through an index.
  std::optional<std::uint32_t> callee(std::uint32_t dep_no, std::uint32_t file) const {
    std::uint32_t known = callee_name_of[dep_no];
    if (known == 0) {
      known = nodes.find_name(callgraph::bare_name(text::trim(nodes.dependency_text(dep_no)))) + 1;
      if (!shared) callee_name_of[dep_no] = known;
    }
    const std::uint32_t name = known - 1;
    if (name == 0 || defs_of_name[name].empty()) return std::nullopt;
    const auto& defs = defs_of_name[name];
    if (file != 0) {
      if (defs.size() <= 16) {
        for (const auto& [id, def_file] : defs)
          if (def_file == file) return id;
      } else if (shared) {
        if (const auto index = first_in_file.find(name); index != first_in_file.end()) {
          if (auto at = index->second.find(file); at != index->second.end()) return at->second;
        } else {
          for (const auto& [id, def_file] : defs)
            if (def_file == file) return id;
        }
      } else {
        auto& index = first_in_file[name];
        if (index.empty())
          for (const auto& [id, def_file] : defs)
            if (def_file != 0) index.try_emplace(def_file, id);
        if (auto at = index.find(file); at != index.end()) return at->second;
      }
    }
    return defs.front().first;
  }

  // Fills the tables below for every node at once (the callee name of every
  // dependency text, on `threads` threads; the index by file of every name
  // with many definitions that a text calls; the layer of every file), and
  // shares the builder: entries may then be made on several threads at once,
  // and are made as the tables filled node by node would make them.
  void fill_and_share(std::size_t threads) {
    constexpr std::size_t kTexts = 4096;
    const std::size_t texts = nodes.dependency_key_count();
    struct None {
      void clear() {}
    };
    zelk::threads::in_order<None>(
        (texts + kTexts - 1) / kTexts, threads,
        [&](std::size_t r, None&) {
          for (std::size_t no = r * kTexts + 1; no <= std::min(texts, (r + 1) * kTexts); ++no)
            callee_name_of[no] =
                nodes.find_name(callgraph::bare_name(text::trim(nodes.dependency_text(static_cast<std::uint32_t>(no))))) +
                1;
        },
        [](std::size_t, None&) { return true; });
    std::vector<std::uint8_t> called(defs_of_name.size(), 0);
    for (std::size_t no = 1; no <= texts; ++no) called[callee_name_of[no] - 1] = 1;
    for (std::uint32_t name = 1; name < defs_of_name.size(); ++name) {
      if (!called[name] || defs_of_name[name].size() <= 16) continue;
      auto& index = first_in_file[name];
      for (const auto& [id, def_file] : defs_of_name[name])
        if (def_file != 0) index.try_emplace(def_file, id);
    }
    layer_of_file[0] = layer_for(std::nullopt);
    for (std::uint32_t f = 1; f <= nodes.file_count(); ++f)
      layer_of_file[f] = layer_for(std::string(nodes.file_text(f)));
    shared = true;
  }

  // With `whole` false, only what the choice among an id's nodes and the
  // ordering of the lists read is made: role, title, feature, layer, file,
  // signature, doc and the two counts; the rest (key, name, kind, line,
  // tags, summary, the titles of callers and callees) is left empty.
  std::optional<AtlasEntry> classify_entry(std::size_t n, bool whole = true) const {
    if (nodes.name_no(n) == 0) return std::nullopt;
    const std::string_view kind_text = nodes.kind(n);
    const std::uint8_t kind_is = kind_flags[nodes.kind_key(n)];
    if (!(kind_is & kListedKind)) return std::nullopt;
    const std::optional<std::string_view> listed = listed_name(nodes.name_text(nodes.name_no(n)));
    if (!listed) return std::nullopt;
    const NodeFacts& fact = facts[n];
    const std::string_view name = *listed;
    const bool container = (kind_is & kContainerKind) != 0;
    const bool type = (kind_is & kTypeKind) != 0;
    const std::uint32_t id_no = nodes.id_number(n);
    const std::optional<std::string_view> file = nodes.file_path(n);

    AtlasEntry e;
    e.fanIn = callers.count(id_no);
    e.confidentCallers = callers.confident(id_no);
    std::vector<std::uint32_t> callee_ids;
    // A short list is searched; a long one is looked up in a set of its ids.
    constexpr std::size_t kSearched = 16;
    std::unordered_set<std::uint32_t> seen_callees;
    for (std::size_t d = 0; d < nodes.dependency_count(n); ++d) {
      auto id = callee(nodes.dependency_key(n, d), nodes.file_no(n));
      if (!id || *id == id_no) continue;
      bool fresh;
      if (callee_ids.size() < kSearched) {
        fresh = std::find(callee_ids.begin(), callee_ids.end(), *id) == callee_ids.end();
      } else {
        if (seen_callees.empty()) seen_callees.insert(callee_ids.begin(), callee_ids.end());
        fresh = seen_callees.insert(*id).second;
      }
      if (fresh) callee_ids.push_back(*id);
    }
    e.fanOut = callee_ids.size();

    const auto& ep = fact.entry;
    const bool public_api = ep && ep->kind == entrypoints::EntryKind::public_api;
    std::string first_tag;
    const std::string_view path = file.value_or("");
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
    const std::optional<std::string_view> signature = nodes.signature(n);
    e.title = entrypoints::humanize(name);
    if (file) e.file = std::string(*file);
    std::string& layer = layer_of_file[nodes.file_no(n)];
    e.layer = layer.empty() ? layer_for(e.file) : layer;
    if (layer.empty() && !shared) layer = e.layer;
    if (signature) e.signature = std::string(*signature);
    e.doc = fact.doc;
    if (e.role == "feature") {
      const std::string_view label = text::trim(ep->feature);
      if (!label.empty()) e.feature = std::string(label);
    }
    if (!whole) return e;

    if (!first_tag.empty()) e.tags.push_back(first_tag);
    const std::string_view sig = signature.value_or("");
    if (public_api) e.tags.push_back("public-api");
    if (nodes.contains_secret(n)) e.tags.push_back("secret");
    if (nodes.is_stub(n)) e.tags.push_back("stub");
    if (contains(sig, "async ") || contains(sig, "async fn")) e.tags.push_back("async");
    const std::string_view lead = text::trim_start(sig);
    if (lead.starts_with("pub ") || contains(sig, "export ")) e.tags.push_back("public");
    if (e.fanIn == 0 && e.role != "feature") e.tags.push_back("unused");

    e.key = nodes.id_text(id_no);
    e.name = name;
    e.kind = std::string(kind_text);
    e.line = nodes.start_line(n);
    for (std::size_t i = 0; i < e.fanIn && i < CallerSummaries::kShown; ++i)
      e.callers.push_back(title_for(callers.shown(id_no, i)));
    for (std::size_t i = 0; i < callee_ids.size() && i < 6; ++i) e.calls.push_back(title_for(callee_ids[i]));
    if (e.role == "feature") {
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
    if (nodes.contains_secret(n)) e.summary += " ⚠ Handles a secret.";
    if (nodes.is_stub(n)) e.summary += " (unfinished / stub.)";
    return e;
  }
};

// The entries of an atlas made again from its nodes when they are read: the
// nodes, their facts and the builder's tables take a fraction of the room of
// the entries they make.
class MadeEntries final : public EntryList::Pool::Maker {
 public:
  MadeEntries(std::unique_ptr<const NodeStore> nodes, FactsList facts)
      : nodes_(std::move(nodes)), facts_(std::move(facts)), builder_(*nodes_, facts_) {}
  // Entry `no` is that of node `no`, which classify_entry lists.
  AtlasEntry make(std::uint32_t no) const override { return *builder_.classify_entry(no); }
  const NodeStore& nodes() const { return *nodes_; }
  const Builder& builder() const { return builder_; }
  // Entries may be made on `threads` threads at once from now on.
  void share_on(std::size_t threads) { builder_.fill_and_share(threads); }

 private:
  std::unique_ptr<const NodeStore> nodes_;
  FactsList facts_;
  Builder builder_;
};

// What the orderings of the lists read of an entry.
struct SortView {
  std::optional<std::string_view> feature;
  std::string_view title;
  std::uint64_t confidentCallers = 0, fanIn = 0;
};

// Fewer items than this are worked on one thread: a thread's start would
// cost more than it saves.
constexpr std::size_t kBeside = 8192;

// std::stable_sort of `items`, its halves sorted on two threads and then
// merged when there are two: a stable sort has one result.
template <class T, class Less>
void stable_sort_on(std::vector<T>& items, std::size_t threads, Less less) {
  if (threads < 2 || items.size() < kBeside) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  const auto middle = items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2);
  zelk::threads::Beside second([&] { std::stable_sort(middle, items.end(), less); });
  std::stable_sort(items.begin(), middle, less);
  second.join();
  std::inplace_merge(items.begin(), middle, items.end(), less);
}

// The atlas of the stored nodes and their facts, which its lists keep.
Atlas atlas_from(std::unique_ptr<const NodeStore> store, FactsList facts) {
  Atlas a;
  facts.finish();
  auto made = std::make_shared<MadeEntries>(std::move(store), std::move(facts));
  const NodeStore& nodes = made->nodes();
  const Builder& b = made->builder();
  // One entry per id: of the nodes of an id that make an entry, the first
  // of the richest. Each entry is made on its own and only what orders and
  // counts it is kept: its node, its group (components, features, atoms),
  // its title and its feature by number, its layer counted.
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  struct Chosen {
    std::uint32_t node = kNone;
    std::uint32_t title = 0, feature = 0;
    std::uint32_t richness = 0;  // richness(), at most UINT32_MAX
    std::uint8_t layer = 0, group = 0;
  };
  std::vector<Chosen> of_id(nodes.id_count());
  Interner texts;  // titles and features
  Interner layer_texts;  // the few layers
  // The nodes are classified in blocks on a few threads, and the entries of
  // each block chosen among in order on this one.
  const std::size_t threads = after_scan_threads();
  made->share_on(threads);
  struct Classified {
    std::uint32_t node, richness;
    std::uint8_t group;
    std::string title, layer;
    std::optional<std::string> feature;
  };
  struct Block {
    std::vector<Classified> entries;
    void clear() { entries.clear(); }
  };
  constexpr std::size_t kNodes = 2048;
  zelk::threads::in_order<Block>(
      (nodes.size() + kNodes - 1) / kNodes, threads,
      [&](std::size_t r, Block& block) {
        for (std::size_t i = r * kNodes; i < std::min(nodes.size(), (r + 1) * kNodes); ++i) {
          auto e = b.classify_entry(i, false);
          if (!e) continue;
          block.entries.push_back(Classified{
              static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(std::min<std::uint64_t>(richness(*e), UINT32_MAX)),
              static_cast<std::uint8_t>(e->role == "feature" ? 1 : (e->role == "atom" ? 2 : 0)), std::move(e->title),
              std::move(e->layer), std::move(e->feature)});
        }
      },
      [&](std::size_t, Block& block) {
        for (const Classified& e : block.entries) {
          Chosen& c = of_id[nodes.id_number(e.node)];
          if (c.node != kNone && e.richness <= c.richness) continue;
          c.node = e.node;
          c.richness = e.richness;
          c.title = texts.add(e.title);
          c.feature = e.feature ? texts.add(*e.feature) : 0;
          c.layer = static_cast<std::uint8_t>(layer_texts.add(e.layer));
          c.group = e.group;
        }
        return true;
      });
  a.counts.files = nodes.file_count();
  // The patterns are found beside the ordering of the lists, which only
  // reads the entries chosen too. What a pattern holds does not depend on
  // the order its entries come in, so they are read by id; an id without an
  // entry has neither name nor title, which no pattern takes.
  // A small atlas finds them on this thread: a thread's start would cost
  // more.
  std::vector<Pattern> patterns;
  const auto find_patterns = [&] {
    patterns = detect_patterns_in(of_id.size(), [&](std::size_t id) {
      const Chosen& c = of_id[id];
      if (c.node == kNone) return std::pair<std::string_view, std::string_view>();
      return std::pair<std::string_view, std::string_view>(nodes.name_text(nodes.name_no(c.node)),
                                                           texts.text(c.title));
    });
  };
  std::optional<zelk::threads::Beside> finding;
  if (threads > 1 && of_id.size() >= kBeside) {
    finding.emplace(find_patterns);
  } else {
    find_patterns();
  }
  // The ids with an entry, in key order: the lists break ties so (the order
  // a stable sort of each role's entries in key order gives).
  std::vector<std::uint32_t> order;
  for (std::uint32_t id = 0; id < of_id.size(); ++id)
    if (of_id[id].node != kNone) order.push_back(id);
  // Distinct ids: one order, however it is sorted.
  stable_sort_on(order, std::min<std::size_t>(threads, 2),
                 [&](std::uint32_t x, std::uint32_t y) { return nodes.id_less(x, y); });
  // What the orderings read of each entry is gathered once, beside it: the
  // sort then compares records that lie together instead of looking each
  // entry's texts and counts up again at every comparison.
  struct Keyed {
    std::string_view title;
    std::uint32_t confidentCallers, fanIn;
    std::uint32_t feature;  // a number in `texts`, 0 for none
    std::uint32_t id;
    std::uint8_t group;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(order.size());
  for (const std::uint32_t id : order) {
    const Chosen& c = of_id[id];
    keyed.push_back(Keyed{texts.text(c.title), b.callers.confident(id), b.callers.count(id), c.feature, id, c.group});
  }
  order = {};
  const auto view = [&](const Keyed& k) {
    return SortView{k.feature ? std::optional<std::string_view>(texts.text(k.feature)) : std::nullopt, k.title,
                    k.confidentCallers, k.fanIn};
  };
  stable_sort_on(keyed, std::min<std::size_t>(threads, 2), [&](const Keyed& x, const Keyed& y) {
    if (x.group != y.group) return x.group < y.group;
    return x.group == 1 ? feature_before(view(x), view(y)) : component_before(x, y);
  });
  std::vector<std::uint32_t> lists[3];
  std::map<std::string, std::uint64_t, std::less<>> layers;
  for (const Keyed& k : keyed) {
    const Chosen& c = of_id[k.id];
    lists[c.group].push_back(EntryList::Pool::kMade | c.node);
    const std::string_view layer = layer_texts.text(c.layer);
    auto it = layers.find(layer);
    if (it == layers.end()) it = layers.emplace(std::string(layer), 0).first;
    ++it->second;
  }
  if (finding) finding->join();
  a.patterns = std::move(patterns);
  keyed = {};
  of_id = {};
  a.counts.components = lists[0].size();
  a.counts.features = lists[1].size();
  a.counts.atoms = lists[2].size();
  auto pool = std::make_shared<EntryList::Pool>(std::move(made));
  a.components = EntryList(pool, std::move(lists[0]));
  a.features = EntryList(pool, std::move(lists[1]));
  a.atoms = EntryList(pool, std::move(lists[2]));
  for (const auto& [label, count] : layers) a.layers.push_back(LayerCount{label, count});
  sort_layers(a.layers);
  a.counts.total = a.counts.features + a.counts.components + a.counts.atoms;
  a.counts.patterns = a.patterns.size();
  return a;
}

}  // namespace

Atlas atlas_from_nodes(const std::vector<AstNode>& nodes, const stdfs::path& root) {
  // Each file is read once, and only while its own nodes are looked at.
  FactsList facts;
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
  auto store = std::make_unique<NodeStore>();
  for (const AstNode& node : nodes) store->add(node);
  return atlas_from(std::move(store), std::move(facts));
}

Atlas build_atlas(const stdfs::path& root, const AtlasEnv& env) {
#ifdef __GLIBC__
  // The heap of a parse thread keeps its free top up to the trim threshold,
  // which glibc raises to twice the largest mapped block freed so far (the
  // lists of a large tree take several MiB): the threads' heaps would keep
  // tens of MiB that give_back() does not reach. A fixed threshold has each
  // heap hand its free top back as it is freed.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
  // The scan hands over one file at a time: the facts an entry needs of the
  // file's text are taken then, and the nodes go into the store; nothing of
  // a file's parse outlives its turn.
  auto store = std::make_unique<NodeStore>();
  FactsList facts;
  FileText text;
  std::size_t files = 0;
  worktree_scan::scan_files(root, env.scan, [&](worktree_scan::ScannedFile& file) {
    text.view(file.text);
    for (const AstNode& node : file.nodes) {
      facts.push(facts_of(node, root, text));
      store->add(node);
    }
    text.take(std::nullopt);
    // A trim goes through every thread's heap, taking each one's lock while
    // its thread parses, and hands back pages that the next parse faults in
    // again; the heaps hand their free tops back on their own (the threshold
    // above), so a trim now and then is enough on a long scan.
    if (++files % 1024 == 0) give_back();
  });
  give_back();
  std::string source = "worktree";
  std::optional<std::uint64_t> staleness;
  std::optional<Atlas> from_checkpoint;
  if (store->size() == 0) {
    source = "none";
    git::init();
    git::Repository repo;
    if (git_repository_open_ext(git::out_ptr(repo), root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
      checkpoint::CheckpointStore checkpoints(repo.get());
      auto latest = checkpoints.latest_checkpoints(1);
      if (latest && !latest->empty() && !latest->front().ast_nodes.empty()) {
        source = "checkpoint";
        const std::uint64_t stamp = checkpoint::normalized_ms(latest->front());
        staleness = (env.now_ms > stamp ? env.now_ms - stamp : 0) / 1000;
        from_checkpoint = atlas_from_nodes(latest->front().ast_nodes, root);
      }
    }
  }
  Atlas a = from_checkpoint ? std::move(*from_checkpoint) : atlas_from(std::move(store), std::move(facts));
  a.graphSource = source;
  a.stalenessSecs = staleness;
  a.generatedAt = env.now_ms / 1000;
  const std::string last = json::utf8_lossy(root.filename().string());
  a.repo = last.empty() ? json::utf8_lossy(root.parent_path().filename().string()) : last;
  if (a.repo.empty()) a.repo = "repo";
  return a;
}

}  // namespace zelk::atlas
