/*
 * Looks up a commit's tree and first parent in git's commit-graph files, without opening the
 * commit object. `files` names the layers, lowest first; `shared` returns a kept graph while those
 * files are unchanged, or has `from_files` map and check each layer. Parents are stored as
 * positions counted through all layers, so `find` searches by id within a layer and then turns a
 * position back into an id with `id_at`. A layer that fails a check empties the whole graph, and
 * lookups then find nothing.
 */
#include "intent/why/commit_graph.hpp"

#include <git2.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <string_view>
#include <utility>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git_big_endian.hpp"
#include "zelk/git_file_state.hpp"

namespace zelk::why::commit_graph {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kHash = 20;          // SHA-1
constexpr std::size_t kHeader = 8;         // signature, version, hash version, chunks, bases
constexpr std::size_t kChunkEntry = 12;    // id, then an 8-byte offset
constexpr std::size_t kFanout = 256 * 4;
constexpr std::size_t kDataEntry = kHash + 16;  // tree, two parents, generation and time
constexpr std::uint32_t kNoParent = 0x70000000;

using git::be32;
using git::be64;

// Needs at least `kHash` bytes, or the subtraction wraps; `read_layer` checks the size first.
bool sha1_matches(std::string_view bytes) {
  const std::size_t body = bytes.size() - kHash;
  const auto sum = crypto::sha1(bytes.substr(0, body));
  return std::memcmp(sum.data(), bytes.data() + body, kHash) == 0;
}

}  // namespace

// A graph file mapped whole, read only: it is read once a process and checked
// whole, and a copy would cost more than the checking (a fifth of a
// millisecond for the pages of a few hundred kilobytes, new to the process).
// git replaces a graph by renaming a new file over it, so the mapped file
// never changes under a reader.
class Graph::Mapped {
 public:
  // The mapping stays valid after the descriptor is closed, so `Mapped` keeps just the address and
  // size. An empty file is refused up front, as `mmap` fails on a length of zero.
  static std::shared_ptr<const Mapped> open(const std::string& file) {
    auto fd = fs::open_for_reading(file);
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || st.st_size <= 0 || static_cast<std::uintmax_t>(st.st_size) >= kMostBytes) {
      return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
    if (at == MAP_FAILED) return nullptr;
    return std::shared_ptr<const Mapped>(new Mapped(static_cast<const char*>(at), size));
  }
  // The destructor unmaps the pages, so a copy would unmap them twice.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() { ::munmap(const_cast<char*>(data_), size_); }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  Mapped(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

// `below` is the number of commits in the layers beneath this one, and `base_sums` holds those
// layers' trailing checksums, lowest first. The checks made here are what let `find` and `id_at`
// read without bounds checks of their own.
std::optional<Graph::Layer> Graph::read_layer(const std::string& file, std::uint64_t below,
                                              const std::vector<std::string>& base_sums) {
  auto mapped = Mapped::open(file);
  if (!mapped) return std::nullopt;
  Layer layer;
  layer.bytes = mapped->bytes();
  layer.mapped = std::move(mapped);
  const std::string_view b = layer.bytes;
  // At least 8 + 12 + 20 = 40 bytes, which covers the header bytes read next and the checksum's
  // subtraction.
  if (b.size() < kHeader + kChunkEntry + kHash) return std::nullopt;
  if (b.compare(0, 4, "CGPH") != 0 || b[4] != 1 || b[5] != 1) return std::nullopt;
  const std::size_t chunks = static_cast<unsigned char>(b[6]);
  const std::size_t bases = static_cast<unsigned char>(b[7]);
  if (bases != base_sums.size()) return std::nullopt;
  const std::size_t end = b.size() - kHash;
  // The table has one closing entry beyond the counted chunks: with 3 chunks it ends at 8 + 4 * 12
  // = 56.
  const std::size_t table_end = kHeader + (chunks + 1) * kChunkEntry;
  if (table_end > end) return std::nullopt;
  if (!sha1_matches(b)) return std::nullopt;

  std::optional<std::size_t> fanout, ids, data, base;
  std::size_t data_size = 0, ids_size = 0, base_size = 0, fanout_size = 0;
  std::uint64_t previous = table_end;
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t entry = kHeader + i * kChunkEntry;
    const std::string_view id(b.data() + entry, 4);
    const std::uint64_t at = be64(b, entry + 4);
    // A chunk's size is not stored; it ends where the next entry's chunk starts. For the last
    // chunk that is the closing entry, which the table check above has shown to be inside the
    // file.
    const std::uint64_t next = be64(b, entry + kChunkEntry + 4);
    if (id == std::string_view("\0\0\0\0", 4) || at < previous || next < at || next > end) return std::nullopt;
    previous = at;
    const auto size = static_cast<std::size_t>(next - at);
    auto take = [&](std::optional<std::size_t>& where, std::size_t& where_size) {
      if (where) return false;  // a chunk named twice
      where = static_cast<std::size_t>(at);
      where_size = size;
      return true;
    };
    // Chunks with other ids are passed over, though their offsets have been checked like the rest.
    bool fine = true;
    if (id == "OIDF") fine = take(fanout, fanout_size);
    else if (id == "OIDL") fine = take(ids, ids_size);
    else if (id == "CDAT") fine = take(data, data_size);
    else if (id == "BASE") fine = take(base, base_size);
    if (!fine) return std::nullopt;
  }
  if (be32(b, kHeader + chunks * kChunkEntry) != 0) return std::nullopt;
  if (!fanout || !ids || !data || fanout_size != kFanout) return std::nullopt;
  std::uint32_t last = 0;
  // Entry i counts the ids whose first byte is at most i, so the counts may not fall and the last
  // is the layer's total. `find` takes its search bounds from these counts, and the order keeps
  // them within the layer.
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t v = be32(b, *fanout + 4 * i);
    if (v < last) return std::nullopt;
    last = v;
  }
  layer.count = last;
  // Exact sizes keep each index below `count` inside both chunks: 1000 commits need 20000 bytes of
  // ids and 36000 of data.
  if (ids_size != std::size_t{layer.count} * kHash || data_size != std::size_t{layer.count} * kDataEntry) {
    return std::nullopt;
  }
  // An upper layer lists the checksums of the layers beneath it. They must match in order, as its
  // parent positions mean something only on top of those very layers.
  if (bases > 0) {
    if (!base || base_size != bases * kHash) return std::nullopt;
    for (std::size_t i = 0; i < bases; ++i) {
      if (b.compare(*base + i * kHash, kHash, base_sums[i]) != 0) return std::nullopt;
    }
  } else if (base) {
    return std::nullopt;
  }
  layer.fanout = *fanout;
  layer.ids = *ids;
  layer.data = *data;
  layer.below = below;
  return layer;
}

Graph Graph::from_files(const std::vector<std::string>& files) {
  Graph graph;
  std::vector<std::string> sums;
  std::uint64_t below = 0;
  std::size_t total = 0;
  for (const std::string& file : files) {
    auto layer = read_layer(file, below, sums);
    // Layers read so far are dropped as well, so a graph is either complete or empty.
    if (!layer) return Graph{};
    total += layer->bytes.size();
    if (total >= kMostBytes) return Graph{};
    sums.emplace_back(layer->bytes.substr(layer->bytes.size() - kHash));
    // With layers of 100 and 20 commits, the second gets `below` 100 and its commits take
    // positions 100 to 119.
    below += layer->count;
    graph.layers_.push_back(std::move(*layer));
  }
  return graph;
}

std::shared_ptr<const Graph> Graph::shared(const std::vector<std::string>& files) {
  // The graphs of the few repositories one process reads from at once.
  constexpr std::size_t kKept = 4;
  struct Kept {
    std::vector<std::string> files;
    std::vector<git::FileState> states;
    std::shared_ptr<const Graph> graph;
  };
  static std::mutex mutex;
  static std::list<Kept>* const kept = new std::list<Kept>;  // never destroyed: threads may read while the process exits

  // Taken before the files are read: if one is replaced in between, the older state is what gets
  // recorded, and the next call's comparison fails and reads again.
  std::vector<git::FileState> states;
  for (const std::string& file : files) {
    auto state = git::FileState::at(file.c_str());
    // A file gone is a graph `from_files` refuses.
    if (!state) return std::make_shared<const Graph>();
    states.push_back(*state);
  }
  // Held through the reading too, so threads asking for the same graph at once read it once.
  const std::lock_guard lock(mutex);
  for (auto it = kept->begin(); it != kept->end(); ++it) {
    if (it->files == files && it->states == states) {
      // Moving a hit to the front leaves the least recently used graph at the back, where it is
      // dropped first. Callers still holding a dropped graph keep it alive through their pointer.
      kept->splice(kept->begin(), *kept, it);
      return kept->front().graph;
    }
  }
  auto graph = std::make_shared<const Graph>(from_files(files));
  std::erase_if(*kept, [&](const Kept& k) { return k.files == files; });
  // With a state not settled, the graph is still returned but not kept, so the next call reads the
  // files again.
  if (std::all_of(states.begin(), states.end(), [](const git::FileState& s) { return s.settled(); })) {
    kept->push_front(Kept{files, std::move(states), graph});
    if (kept->size() > kKept) kept->pop_back();
  }
  return graph;
}

std::vector<std::string> Graph::files(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return {};
  const stdfs::path info = stdfs::path(common) / "objects" / "info";
  std::error_code ec;
  // A single file is read first, as git reads it; the chain only without one.
  if (stdfs::exists(info / "commit-graph", ec)) return {(info / "commit-graph").string()};
  const stdfs::path dir = info / "commit-graphs";
  fs::ReadOptions options;
  options.max_bytes = 64 * 1024;
  auto chain = fs::read_file(dir / "commit-graph-chain", options);
  if (!chain) return {};
  std::vector<std::string> layers;
  std::size_t at = 0;
  while (at < chain->size()) {
    std::size_t nl = chain->find('\n', at);
    if (nl == std::string::npos) nl = chain->size();
    const std::string name = chain->substr(at, nl - at);
    at = nl + 1;
    // One bad line, even an empty one, gives up the whole chain, since the layers above it could
    // not be placed. The check also keeps path separators out of the file name built below.
    if (name.size() != 2 * kHash || name.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
    layers.push_back((dir / ("graph-" + name + ".graph")).string());
  }
  // The chain file lists the lowest layer first, the order `from_files` needs.
  return layers;
}

// With layers of 100 and 20 commits, position 105 is index 5 of the second layer. Testing against
// `below` first keeps the unsigned subtraction from wrapping. Null means that no layer holds the
// position.
const char* Graph::id_at(std::uint64_t position) const {
  for (const Layer& layer : layers_) {
    if (position >= layer.below && position - layer.below < layer.count) {
      return layer.bytes.data() + layer.ids + (position - layer.below) * kHash;
    }
  }
  return nullptr;
}

std::optional<Commit> Graph::find(const git_oid& id) const {
  static_assert(sizeof(git_oid) >= kHash);
  // The newest layer first: a commit is in one layer only, and the walk
  // starts from the newest commits.
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    const Layer& layer = *it;
    const std::string_view b = layer.bytes;
    const unsigned first = id.id[0];
    // The entry before the first byte's own gives the start of its ids: for byte 2, entries 1 and
    // 2 bound the range. Byte 0 has no entry before it and starts at 0. Equal bounds mean no such
    // id in this layer.
    const std::uint32_t lo0 = first == 0 ? 0 : be32(b, layer.fanout + 4 * (first - 1));
    const std::uint32_t hi0 = be32(b, layer.fanout + 4 * first);
    std::uint32_t lo = lo0, hi = hi0;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(b.data() + layer.ids + std::size_t{mid} * kHash, id.id, kHash);
      if (c == 0) {
        // The data entries stand in the same order as the ids, so one index serves both.
        const std::size_t entry = layer.data + std::size_t{mid} * kDataEntry;
        Commit out;
        std::memcpy(out.tree.id, b.data() + entry, kHash);
        const std::uint32_t p1 = be32(b, entry + kHash);
        const std::uint32_t p2 = be32(b, entry + kHash + 4);
        if (p1 == kNoParent) {
          // A second parent without a first is no graph git writes.
          if (p2 != kNoParent) return std::nullopt;
          return out;
        }
        // The parent may be in a lower layer than the commit, so its position is looked up across
        // all of them.
        const char* parent = id_at(p1);
        if (parent == nullptr) return std::nullopt;
        std::memcpy(out.first_parent.id, parent, kHash);
        // 2 stands for two or more: for a merge of more than two, git puts a reference to a list
        // of further parents in this field, which is not followed here.
        out.parents = p2 == kNoParent ? 1 : 2;
        return out;
      }
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
  }
  // Not being found does not mean that the commit does not exist: commits made after the graph was
  // written are missing from it.
  return std::nullopt;
}

}  // namespace zelk::why::commit_graph
