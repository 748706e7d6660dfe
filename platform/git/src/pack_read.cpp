#include "pack_read.hpp"
#include "small_inflate.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelk/git_big_endian.hpp"
#include "zelk/git_file_state.hpp"
#include "zelk/thread_apart.hpp"

// Every pack and index file is read as input from a stranger: each offset, size and count is
// checked against the file before it is used, and anything that does not add up ends the
// read with nothing (the caller then asks libgit2, which reads the pack again or reports it).

namespace zelk::git::detail {

namespace {

constexpr std::size_t kIdSize = 20;
// An object larger than this is left to libgit2: it is inflated whole, as is each base.
constexpr std::uint64_t kMaxObject = std::uint64_t{1} << 31;
// Deeper than git ever makes a chain (4095): a longer one is a loop or a made-up pack.
constexpr int kMaxChain = 5000;
// All the bytes one read holds at once, its base, every delta of its chain and the result:
// far past a note of megabytes fifty deltas deep.
constexpr std::uint64_t kMaxHeld = std::uint64_t{1} << 30;
// Deflate makes at most about 1032 bytes of a byte read: a stated size past that cannot be
// met by the bytes the pack has left, and is refused before anything is allocated for it.
constexpr std::uint64_t kMaxInflateRatio = 1040;
// The buffer of a chain's base is kept between reads up to this size; a larger one is released.
constexpr std::size_t kKeepScratch = std::size_t{64} << 20;

constexpr int kCommit = 1;
constexpr int kOfsDelta = 6;
constexpr int kRefDelta = 7;
// A commit's object larger than this is read on its own, if ever.
constexpr std::uint64_t kMostCommit = 64 * 1024;

// A file mapped read-only, whole.
class Mapped {
 public:
  Mapped() = default;
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }

  // Maps the regular file at `path`; false when it is missing, empty or cannot be mapped.
  bool open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      ok = p != MAP_FAILED;
      if (ok) {
        data_ = static_cast<const unsigned char*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
        key_ = FileState::of(st);
      }
    }
    ::close(fd);
    return ok;
  }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The file as it was when mapped.
  const FileState& key() const { return key_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  FileState key_;
};

using MappedFile = std::shared_ptr<const Mapped>;

// A version 2 pack index: magic and version, 256 fan-out counts, the sorted ids, their
// CRC-32s, 31-bit offsets (the top bit set: an entry of the table of 64-bit offsets that
// follows), then the pack's checksum and the index's own.
class PackIndex {
 public:
  enum class Opened { ok, unusual, missing };

  // Reads the header of the mapped index (a null one: missing); every read checks it
  // again, as a mapping kept between reads shows a file written in place as it is now.
  Opened open(MappedFile file) {
    if (!file) return Opened::missing;
    file_ = std::move(file);
    const unsigned char* p = file_->data();
    const std::size_t size = file_->size();
    constexpr std::size_t kHead = 8 + 256 * 4;
    constexpr std::size_t kTrailer = 2 * kIdSize;
    if (size < kHead + kTrailer) return Opened::unusual;
    // A version 1 index has no magic; anything else is not read here.
    if (std::memcmp(p, "\377tOc", 4) != 0 || be32(p + 4) != 2) return Opened::unusual;
    count_ = be32(p + 8 + 255 * 4);
    const std::uint64_t fixed = kHead + std::uint64_t{count_} * (kIdSize + 4 + 4) + kTrailer;
    if (fixed > size || (size - fixed) % 8 != 0) return Opened::unusual;
    large_count_ = (size - fixed) / 8;
    ids_ = kHead;
    offsets_ = ids_ + std::size_t{count_} * (kIdSize + 4);
    large_ = offsets_ + std::size_t{count_} * 4;
    return Opened::ok;
  }

  // The offset in the pack of the object `id`; nothing when it is not there or the index
  // does not add up around it.
  std::optional<std::uint64_t> find(const unsigned char* id) const {
    const unsigned char* p = file_->data();
    const unsigned char* fanout = p + 8;
    const std::uint32_t hi_bound = be32(fanout + id[0] * 4);
    const std::uint32_t lo_bound = id[0] == 0 ? 0 : be32(fanout + (id[0] - 1) * 4);
    if (lo_bound > hi_bound || hi_bound > count_) return std::nullopt;
    std::uint32_t lo = lo_bound, hi = hi_bound;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(id_at(mid), id, kIdSize);
      if (c == 0) return offset_at(mid);
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }

  // The id of the entry at `position` (below `count()`), in the index's order.
  const unsigned char* id_at(std::uint32_t position) const {
    return file_->data() + ids_ + std::size_t{position} * kIdSize;
  }
  // Its offset in the pack; nothing when the index does not add up there.
  std::optional<std::uint64_t> offset_at(std::uint32_t position) const {
    const unsigned char* p = file_->data();
    const std::uint32_t small = be32(p + offsets_ + std::size_t{position} * 4);
    if ((small & 0x80000000u) == 0) return small;
    const std::uint64_t k = small & 0x7fffffffu;
    if (k >= large_count_) return std::nullopt;
    return be64(p + large_ + k * 8);
  }

  std::uint32_t count() const { return count_; }
  // The checksum of the pack this index was made for.
  const unsigned char* pack_checksum() const { return file_->data() + file_->size() - 2 * kIdSize; }

 private:
  MappedFile file_;
  std::uint32_t count_ = 0;
  std::uint64_t large_count_ = 0;
  std::size_t ids_ = 0, offsets_ = 0, large_ = 0;
};

// One entry's header in a pack.
struct Entry {
  std::uint64_t at = 0;     // where the entry begins in its pack
  int type = 0;
  std::uint64_t size = 0;   // inflated: the object's, or the delta's for a delta
  std::size_t data = 0;     // where its deflated stream begins
  std::uint64_t base = 0;   // OFS_DELTA: the base entry's offset
  const unsigned char* base_id = nullptr;  // REF_DELTA: the base object's id
};

class Pack {
 public:
  bool open(MappedFile file, const PackIndex& index) {
    if (!file) return false;
    file_ = std::move(file);
    const unsigned char* p = file_->data();
    const std::size_t size = file_->size();
    if (size < 12 + kIdSize || std::memcmp(p, "PACK", 4) != 0) return false;
    const std::uint32_t version = be32(p + 4);
    if (version != 2 && version != 3) return false;
    // The index must be the one made for this pack.
    if (be32(p + 8) != index.count()) return false;
    if (std::memcmp(p + size - kIdSize, index.pack_checksum(), kIdSize) != 0) return false;
    end_ = size - kIdSize;
    return true;
  }

  std::optional<Entry> entry(std::uint64_t at) const {
    if (at < 12 || at >= end_) return std::nullopt;
    const unsigned char* p = file_->data();
    std::size_t o = static_cast<std::size_t>(at);
    Entry e;
    e.at = at;
    unsigned c = p[o++];
    e.type = static_cast<int>((c >> 4) & 7);
    e.size = c & 15;
    for (int shift = 4; c & 0x80; shift += 7) {
      if (o >= end_ || shift > 35) return std::nullopt;  // past any size read here
      c = p[o++];
      e.size |= std::uint64_t{c & 0x7f} << shift;
    }
    if (e.size > kMaxObject) return std::nullopt;
    if (e.type == kOfsDelta) {
      if (o >= end_) return std::nullopt;
      c = p[o++];
      std::uint64_t back = c & 0x7f;
      while (c & 0x80) {
        if (o >= end_ || back >= (std::uint64_t{1} << 56)) return std::nullopt;
        c = p[o++];
        back = ((back + 1) << 7) | (c & 0x7f);
      }
      // A base lies before its delta; this alone rules out a loop of offsets.
      if (back == 0 || back > at) return std::nullopt;
      e.base = at - back;
    } else if (e.type == kRefDelta) {
      if (end_ - o < kIdSize) return std::nullopt;
      e.base_id = p + o;
      o += kIdSize;
    }
    if (o >= end_) return std::nullopt;
    e.data = o;
    if (e.size > (end_ - o) * kMaxInflateRatio + 64) return std::nullopt;
    return e;
  }

  // Inflates the entry's stream into `out`, which must come out exactly `n` bytes long
  // (the entry's size), the stream's checksum sound.
  bool inflate(const Entry& e, char* out, std::size_t n) const {
    return inflate_exact(file_->data() + e.data, end_ - e.data, out, n);
  }

  const MappedFile& file() const { return file_; }
  // The pack's own checksum, its last bytes (the index's agrees: see `open`).
  const unsigned char* checksum() const { return file_->data() + end_; }
  // Where its entries end.
  std::uint64_t entries_end() const { return end_; }

 private:
  MappedFile file_;
  std::size_t end_ = 0;  // where the entries end and the trailing checksum begins
};

// Pieces of a chain's result past which a read is given up: a note changed in a few places
// a version makes thousands; only a made-up chain of tiny copies comes near.
constexpr std::uint64_t kMaxPieces = std::uint64_t{1} << 24;
// The pieces one range of a chain's result may be made of: a range is a part of a result
// read in parts, of which a reader makes at most some dozens, so that together they take
// no more than one whole result; a range that needs more is read whole instead.
constexpr std::uint64_t kRangePieces = kMaxPieces / 64;

// Reads a size of git's delta format (7 bits a byte, least significant first).
bool delta_size(std::string_view delta, std::size_t& at, std::uint64_t& size) {
  size = 0;
  for (int shift = 0;; shift += 7) {
    if (at >= delta.size() || shift > 35) return false;
    const unsigned c = static_cast<unsigned char>(delta[at++]);
    size |= std::uint64_t{c & 0x7f} << shift;
    if ((c & 0x80) == 0) return true;
  }
}

// One instruction of a delta: `len` bytes of the result from `at` on, copied from the base
// at `src` or inserted from the delta's own bytes at `src`.
struct Op {
  std::uint64_t at = 0;
  std::uint64_t len = 0;
  std::uint64_t src = 0;
  bool copy = false;
};

// A delta of the chain: its inflated bytes and its instructions.
struct Step {
  std::string bytes;
  std::vector<Op> ops;
  std::uint64_t size = 0;  // of its result
};

// Reads the instructions of `step.bytes`, a delta of a base of `base_size` bytes: each copy
// within the base, each insert within the delta, the result exactly the size it states.
bool parse_delta(Step& step, std::uint64_t base_size) {
  const std::string_view delta = step.bytes;
  std::size_t at = 0;
  std::uint64_t stated_base = 0;
  if (!delta_size(delta, at, stated_base) || !delta_size(delta, at, step.size)) return false;
  if (stated_base != base_size || step.size > kMaxObject) return false;
  std::uint64_t made = 0;
  while (at < delta.size()) {
    const unsigned op = static_cast<unsigned char>(delta[at++]);
    Op o;
    o.at = made;
    if (op & 0x80) {
      for (int i = 0; i < 4; ++i) {
        if ((op & (1u << i)) == 0) continue;
        if (at >= delta.size()) return false;
        o.src |= std::uint64_t{static_cast<unsigned char>(delta[at++])} << (8 * i);
      }
      for (int i = 0; i < 3; ++i) {
        if ((op & (0x10u << i)) == 0) continue;
        if (at >= delta.size()) return false;
        o.len |= std::uint64_t{static_cast<unsigned char>(delta[at++])} << (8 * i);
      }
      if (o.len == 0) o.len = 0x10000;
      if (o.src > base_size || o.len > base_size - o.src) return false;
      o.copy = true;
    } else if (op != 0) {
      if (op > delta.size() - at) return false;
      o.src = at;
      o.len = op;
      at += op;
    } else {
      return false;  // reserved
    }
    if (o.len > step.size - made) return false;
    made += o.len;
    // A delta of tiny instructions holds more instructions than the result can have pieces.
    if (step.ops.size() >= kMaxPieces) return false;
    step.ops.push_back(o);
  }
  return made == step.size;
}

// Writes a range of the chain's result without making the results between: a copy of a
// delta is followed down to the delta below it, and so on to the base, so each byte is
// written once. The ranges asked of every level part the final result, so a level is asked
// at most as many times as there are pieces; past `pieces_left` the read is given up.
class Chain {
 public:
  Chain(std::string_view base, const std::vector<Step>& steps, std::uint64_t pieces)
      : base_(base), steps_(steps), pieces_left_(pieces) {}

  // `len` bytes of level `level` (0: the base; i: the result of steps[i - 1]) from `from`.
  bool emit(std::size_t level, std::uint64_t from, std::uint64_t len, char* out) {
    if (len == 0) return true;
    if (level == 0) {
      std::memcpy(out, base_.data() + from, static_cast<std::size_t>(len));
      return true;
    }
    const Step& step = steps_[level - 1];
    // The instruction holding `from`: the last that starts at or before it.
    auto it = std::upper_bound(step.ops.begin(), step.ops.end(), from,
                               [](std::uint64_t v, const Op& o) { return v < o.at; });
    --it;
    while (len > 0) {
      if (pieces_left_-- == 0) return false;
      const Op& op = *it++;
      const std::uint64_t skip = from - op.at;
      const std::uint64_t n = std::min(op.len - skip, len);
      if (op.copy) {
        if (!emit(level - 1, op.src + skip, n, out)) return false;
      } else {
        std::memcpy(out, step.bytes.data() + op.src + skip, static_cast<std::size_t>(n));
      }
      out += n;
      from += n;
      len -= n;
    }
    return true;
  }

 private:
  std::string_view base_;
  const std::vector<Step>& steps_;
  std::uint64_t pieces_left_;
};

}  // namespace

// A delta chain read up to its result: the base's bytes and the deltas, the result made a
// range at a time.
struct ChainBytes {
  SharedBytes base;
  std::vector<Step> steps;
  std::uint64_t size = 0;
};

namespace {

// The base at `at` of `from`, `n` bytes, if it is the one read ahead: waited for while it inflates.
SharedBytes take(BaseAheadState& ahead, const Pack& from, std::uint64_t at, std::uint64_t n) {
  using Stage = BaseAheadState::Stage;
  std::unique_lock lock(ahead.mutex);
  if (ahead.stage == Stage::looking || ahead.stage == Stage::none || ahead.pack.get() != from.file().get() ||
      ahead.at != at || ahead.size != n)
    return {};
  ahead.settled.wait(lock, [&] { return ahead.stage != Stage::reading; });
  return ahead.stage == Stage::ready ? ahead.bytes : SharedBytes{};
}

// Down the delta chain of the entry at `at` to its base, an entry of type `type`: `at` and
// `e` become the base's, and each delta's entry on the way, the object's own first, is added
// to `deltas` when given. False on a chain too deep, an entry that does not read, a base in
// no pack read here, an entry of another type, or once `stopped` says so. The walk also ends,
// with `at` there, at an entry whose object `known(at)` says the caller holds already.
template <typename Stopped, typename Known>
bool down_to_base(const Pack& pack, const PackIndex& index, int type, std::uint64_t& at, Entry& e,
                  std::vector<Entry>* deltas, const Stopped& stopped, const Known& known) {
  for (int depth = 0;; ++depth) {
    if (depth > kMaxChain || stopped()) return false;
    if (known(at)) return true;
    auto got = pack.entry(at);
    if (!got) return false;
    e = *got;
    if (e.type == type) return true;
    if (e.type == kOfsDelta) {
      at = e.base;
    } else if (e.type == kRefDelta) {
      auto base = index.find(e.base_id);
      if (!base) return false;
      at = *base;
    } else {
      return false;
    }
    if (deltas != nullptr) deltas->push_back(e);
  }
}

template <typename Stopped>
bool down_to_base(const Pack& pack, const PackIndex& index, int type, std::uint64_t& at, Entry& e,
                  std::vector<Entry>* deltas, const Stopped& stopped) {
  return down_to_base(pack, index, type, at, e, deltas, stopped, [](std::uint64_t) { return false; });
}

// The object of type `type` at `at` in `pack`, its chain of deltas applied from the base out;
// a chain whose result is at least `chain_from` bytes is given as the chain, not applied.
std::optional<PackedObject> read_object(const Pack& pack, const PackIndex& index, std::uint64_t at, int type,
                                        std::size_t chain_from, BaseAheadState* ahead) {
  std::vector<Entry> deltas;  // the object's own entry first
  Entry e;
  if (!down_to_base(pack, index, type, at, e, &deltas, [] { return false; })) return std::nullopt;

  PackedObject out;
  std::uint64_t held = e.size;
  if (held > kMaxHeld) return std::nullopt;
  const auto size = static_cast<std::size_t>(e.size);
  if (deltas.empty()) {
    // The base read ahead may be the object itself: held as a chain of no
    // deltas rather than copied.
    if (ahead != nullptr && e.size >= chain_from) {
      if (auto read_ahead = take(*ahead, pack, at, e.size)) {
        auto chain = std::make_shared<ChainBytes>();
        chain->base = std::move(read_ahead);
        chain->size = e.size;
        out.chain = std::move(chain);
        return out;
      }
    }
    if (!overwrite(out.whole, size, [&](char* to) { return pack.inflate(e, to, size); })) return std::nullopt;
    return out;
  }
  // The deltas first: they need only the base's size, and give the result's.
  std::vector<Step> steps(deltas.size());
  std::uint64_t below = e.size;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Entry& d = deltas[deltas.size() - 1 - i];
    held += d.size;
    if (held > kMaxHeld) return std::nullopt;
    const auto delta_size = static_cast<std::size_t>(d.size);
    if (!overwrite(steps[i].bytes, delta_size, [&](char* to) { return pack.inflate(d, to, delta_size); }))
      return std::nullopt;
    if (!parse_delta(steps[i], below)) return std::nullopt;
    below = steps[i].size;
  }
  held += below;
  if (held > kMaxHeld) return std::nullopt;
  SharedBytes read_ahead = ahead != nullptr ? take(*ahead, pack, at, e.size) : SharedBytes{};
  if (below >= chain_from) {
    auto chain = std::make_shared<ChainBytes>();
    if (read_ahead) {
      chain->base = std::move(read_ahead);
    } else {
      chain->base = fill_ahead(size, [&](char* to) { return pack.inflate(e, to, size); });
      if (!chain->base) return std::nullopt;
    }
    chain->steps = std::move(steps);
    chain->size = below;
    out.chain = std::move(chain);
    return out;
  }
  // The base in a buffer kept for the next read.
  thread_local std::string base_buf;
  struct Trim {
    ~Trim() {
      if (base_buf.capacity() > kKeepScratch) std::string().swap(base_buf);
    }
  } trim_after;
  if (!read_ahead && !overwrite(base_buf, size, [&](char* to) { return pack.inflate(e, to, size); }))
    return std::nullopt;
  Chain chain(read_ahead ? read_ahead.bytes : std::string_view(base_buf), steps, kMaxPieces);
  if (!overwrite(out.whole, static_cast<std::size_t>(below),
                 [&](char* to) { return chain.emit(steps.size(), 0, below, to); }))
    return std::nullopt;
  return out;
}

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What the packs folder held when it was listed: the stems of its indexes, whether a pack
// there is promised by a remote, and whether the objects folder named other stores
// (info/alternates) then.
struct Listing {
  bool promised = false;
  bool elsewhere = false;
  std::vector<std::string> stems;
};

// The packs folders of the process's reads, each listed once and each file mapped once for
// as long as the folder and the file stay as they were (a repack lists again, and maps
// what it wrote), so a read after the first maps nothing. Keys that may not yet show a
// change made in the same tick of the file's clock are not kept. Several threads read
// through one store: what it holds is shared, each mapping kept alive by its readers.
class Store {
 public:
  // The listing of the packs folder of the objects folder `objects`; null when it cannot be
  // listed.
  std::shared_ptr<const Listing> listing(const std::string& objects, const std::string& packs) {
    struct stat st {};
    if (::stat(packs.c_str(), &st) != 0) return nullptr;
    // The info folder changes as a file naming other stores comes or goes in it.
    ListingKey key{FileState::of(st), std::nullopt};
    if (::stat((objects + "/info").c_str(), &st) == 0) key.info = FileState::of(st);
    {
      std::lock_guard lock(mutex_);
      Folder& folder = folder_of(packs);
      if (folder.listing && folder.key == key) return folder.listing;
    }
    std::shared_ptr<const Listing> listed = list(objects, packs);
    if (!listed) return nullptr;
    std::lock_guard lock(mutex_);
    Folder& folder = folder_of(packs);
    // Mappings of files the folder no longer holds are let go.
    std::erase_if(folder.files, [&](const auto& file) {
      const std::string& name = file.first;
      const std::string stem = name.substr(0, name.rfind('.'));
      return std::find(listed->stems.begin(), listed->stems.end(), stem) == listed->stems.end();
    });
    folder.key = key;
    if (key.settled()) folder.listing = listed;
    else folder.listing.reset();
    return listed;
  }

  // The packs of the folder as last listed and mapped, each index with its pack, taken
  // without looking at the folder again; empty when the folder was not listed whole, or
  // its objects may be elsewhere. An object is the same bytes wherever it is found, so
  // one found in a pack mapped before a repack is still right; only a miss needs to know
  // what the folder holds now.
  std::vector<std::pair<MappedFile, MappedFile>> known(const std::string& packs) {
    std::vector<std::pair<MappedFile, MappedFile>> out;
    std::lock_guard lock(mutex_);
    auto it = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == packs; });
    if (it == folders_.end() || !it->listing || it->listing->promised || it->listing->elsewhere) return out;
    for (const std::string& stem : it->listing->stems) {
      auto idx = it->files.find(stem + ".idx");
      auto pack = it->files.find(stem + ".pack");
      if (idx != it->files.end() && pack != it->files.end()) out.emplace_back(idx->second, pack->second);
    }
    return out;
  }

  // The file `name` of the folder mapped; null when it is missing or cannot be mapped.
  MappedFile mapped(const std::string& packs, const std::string& name) {
    const std::string path = packs + "/" + name;
    const auto state = FileState::at(path.c_str());
    if (!state) return nullptr;
    const FileState& key = *state;
    {
      std::lock_guard lock(mutex_);
      Folder& folder = folder_of(packs);
      if (auto it = folder.files.find(name); it != folder.files.end() && it->second->key() == key) return it->second;
    }
    auto file = std::make_shared<Mapped>();
    if (!file->open(path)) return nullptr;
    std::lock_guard lock(mutex_);
    Folder& folder = folder_of(packs);
    // Another thread that mapped the same file meanwhile keeps its mapping, so that
    // readers of one file share one mapping (a base read ahead is matched by it).
    if (auto it = folder.files.find(name); it != folder.files.end() && it->second->key() == file->key()) {
      return it->second;
    }
    if (file->key().settled()) folder.files[name] = file;
    else folder.files.erase(name);
    return file;
  }

 private:
  // The folders of the most repositories one process reads from at once, the least
  // recently read let go first.
  static constexpr std::size_t kFolders = 8;

  // A listing stands while the packs folder and the info folder beside it stay as they were.
  struct ListingKey {
    FileState packs;
    std::optional<FileState> info;
    friend bool operator==(const ListingKey&, const ListingKey&) = default;
    bool settled() const { return packs.settled() && (!info || info->settled()); }
  };

  struct Folder {
    std::string path;
    ListingKey key;
    std::shared_ptr<const Listing> listing;
    std::map<std::string, MappedFile> files;
  };

  static std::shared_ptr<Listing> list(const std::string& objects, const std::string& packs) {
    DIR* dir = ::opendir(packs.c_str());
    if (dir == nullptr) return nullptr;
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};
    auto out = std::make_shared<Listing>();
    out->elsewhere = present(objects + "/info/alternates");
    while (const dirent* ent = ::readdir(dir)) {
      const std::string_view name(ent->d_name);
      if (name.ends_with(".promisor")) out->promised = true;
      if (name.ends_with(".idx") && name.size() > 4) out->stems.emplace_back(name.substr(0, name.size() - 4));
    }
    return out;
  }

  // The folder's entry, made the most recent; under the lock.
  Folder& folder_of(const std::string& path) {
    auto it = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == path; });
    if (it == folders_.end()) {
      folders_.push_front(Folder{path, {}, nullptr, {}});
      if (folders_.size() > kFolders) folders_.pop_back();
    } else if (it != folders_.begin()) {
      folders_.splice(folders_.begin(), folders_, it);
    }
    return folders_.front();
  }

  std::mutex mutex_;
  std::list<Folder> folders_;
};

Store& store() {
  static Store* const s = new Store;  // never destroyed: threads may read while the process exits
  return *s;
}

}  // namespace

namespace {
thread_local bool g_whole_pages = false;
thread_local const Jobs* g_helpers = nullptr;

constexpr std::size_t kWorthIt = 256 * 1024;

// The whole pages inside a buffer, as [begin, end).
std::pair<std::uintptr_t, std::uintptr_t> whole_pages_of(char* data, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(page - 1);
  return {begin, std::max(begin, end)};
}

void populate(std::uintptr_t begin, std::uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
  // An error (an older kernel) leaves the faults to come.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}
// `n` bytes of memory of their own for a buffer of megabytes written once, on huge pages
// where the kernel gives them (`huge`): a fault and a cleared page for each 2 MiB in place of
// 512 faults, which cost about as long as inflating into them. Given back whole when let go.
struct BigBuffer {
  std::shared_ptr<char> bytes;
  bool huge = false;
};
std::atomic<bool> g_huge_pages{true};

constexpr std::size_t kHuge = std::size_t{2} << 20;
// A huge page given and cleared ahead (see `clear_room_ahead`), for the next buffer it holds.
std::atomic<char*> g_room{nullptr};

// `len` bytes (a whole number of huge pages) mapped on a boundary of a huge page, the slack
// around them given back, and whether the kernel may give them huge pages.
std::pair<char*, bool> map_on_huge_boundary(std::size_t len) {
  void* const mapped = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
  const auto begin = (raw + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
  if (begin > raw) ::munmap(mapped, begin - raw);
  if (const std::uintptr_t after = raw + len + kHuge - (begin + len); after > 0) {
    ::munmap(reinterpret_cast<void*>(begin + len), after);
  }
  bool huge = false;
#ifdef MADV_HUGEPAGE
  // A kernel without them says so; one that has them turned off gives small pages, met as faults.
  huge = g_huge_pages.load(std::memory_order_relaxed) &&
         ::madvise(reinterpret_cast<void*>(begin), len, MADV_HUGEPAGE) == 0;
#endif
  return {reinterpret_cast<char*>(begin), huge};
}

BigBuffer big_buffer(std::size_t n) {
  BigBuffer out;
  if (n <= kHuge && g_huge_pages.load(std::memory_order_relaxed)) {
    if (char* const page = g_room.exchange(nullptr)) {
      out.bytes = std::shared_ptr<char>(page, [](char* p) { ::munmap(p, kHuge); });
      out.huge = true;
      return out;
    }
  }
  const std::size_t len = std::max<std::size_t>(1, (n + kHuge - 1) / kHuge) * kHuge;
  const auto [begin, huge] = map_on_huge_boundary(len);
  out.bytes = std::shared_ptr<char>(begin, [len](char* p) { ::munmap(p, len); });
  out.huge = huge;
  return out;
}

// Asks for the pages of [begin, end) `part` bytes at a time, until `stop()` says so; false
// when it did.
template <typename Stop>
bool populate_in_parts(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t part, const Stop& stop) {
  for (std::uintptr_t at = begin; at < end; at += std::min(part, end - at)) {
    if (stop()) return false;
    populate(at, std::min(at + part, end));
  }
  return true;
}
// `n` bytes written by `fill(data)` on a thread that reads ahead, in memory of their own:
// on huge pages where the kernel gives them, else with the pages past the first part asked
// for on a thread of their own while `fill` writes. `stopped()` is asked before the fill.
// Nothing when the fill says it did not write them or the read was stopped.
template <typename Stopped, typename Fill>
SharedBytes fill_read_ahead(std::size_t n, const Stopped& stopped, const Fill& fill) {
  const BigBuffer buffer = big_buffer(n);
  char* const to = buffer.bytes.get();
  bool filled = false;
  if (buffer.huge) {
    filled = !stopped() && fill(to);
  } else {
    // The pages a few at a time, so that a read no longer wanted stops soon,
    // and so that the reads beside it wait little for the process's map of its
    // memory, which each call holds (a heap that grows waits for it).
    constexpr std::uintptr_t kPart = 16 * 1024;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto [begin, end] = whole_pages_of(to, n);
    const std::uintptr_t head = std::min(end, begin + kWorthIt);
    struct Stop {
      std::atomic<bool>& flag;
      ~Stop() { flag.store(true, std::memory_order_relaxed); }
    } stop{*cancel};
    // The pages past the first part are asked for on a thread of their own
    // while this one fills: each costs the kernel about as long as writing
    // it, and the fill comes to them after they are made.
    if (head < end) {
      try {
        zelk::threads::apart([head, end, cancel, held = buffer.bytes] {
          populate_in_parts(head, end, kPart, [&] { return cancel->load(std::memory_order_relaxed); });
        }).detach();
      } catch (const std::system_error&) {
        // The fill meets them as faults.
      }
    }
    filled = populate_in_parts(begin, head, kPart, stopped) && !stopped() && fill(to);
  }
  if (!filled) return {};
  return SharedBytes{std::string_view(to, n), buffer.bytes};
}

}  // namespace

SharedBytes fill_read_ahead(std::size_t n, const std::atomic<bool>& cancelled, const std::function<bool(char*)>& fill) {
  return fill_read_ahead(n, [&] { return cancelled.load(std::memory_order_relaxed); }, fill);
}

}  // namespace zelk::git::detail

namespace zelk::git {
void use_huge_pages(bool on) { detail::g_huge_pages.store(on, std::memory_order_relaxed); }

void clear_room_ahead() {
  using detail::kHuge;
  if (!detail::g_huge_pages.load(std::memory_order_relaxed) || detail::g_room.load() != nullptr) return;
  std::pair<char*, bool> page;
  try {
    page = detail::map_on_huge_boundary(kHuge);
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!page.second) {
    ::munmap(page.first, kHuge);
    return;
  }
  // The first write has the kernel give the page and clear it, here rather than in the read.
  *static_cast<volatile char*>(page.first) = 0;
  char* none = nullptr;
  if (!detail::g_room.compare_exchange_strong(none, page.first)) ::munmap(page.first, kHuge);
}

}  // namespace zelk::git

namespace zelk::git::detail {

WholePages::WholePages(bool on, const Jobs* helpers) : was_(g_whole_pages), helpers_was_(g_helpers) {
  g_whole_pages = on;
  g_helpers = on ? helpers : nullptr;
}
WholePages::~WholePages() {
  g_whole_pages = was_;
  g_helpers = helpers_was_;
}

void prefault(char* data, std::size_t n) {
  if (!g_whole_pages || n < kWorthIt) return;
  const auto [begin, end] = whole_pages_of(data, n);
  populate(begin, end);
}

bool fills_ahead(std::size_t n) { return g_whole_pages && g_helpers != nullptr && n >= 2 * kWorthIt; }

SharedBytes fill_ahead(std::size_t n, const std::function<bool(char*)>& fill) {
  if (!fills_ahead(n)) {
    auto s = std::make_shared<std::string>();
    if (!overwrite(*s, n, fill)) return {};
    return SharedBytes{*s, s};
  }
  const BigBuffer buffer = big_buffer(n);
  char* const data = buffer.bytes.get();
  bool filled = false;
  if (buffer.huge) {
    filled = fill(data);
  } else {
    const auto [begin, end] = whole_pages_of(data, n);
    // The first part asked for here, the rest on a helper from there on, in
    // parts, while the fill writes what is asked for; a page it comes to
    // first, it faults in itself.
    const std::uintptr_t head = std::min(end, begin + kWorthIt);
    bool ran = false;
    try {
      (*g_helpers)(2, [&](std::size_t k) {
        if (k == 0) {
          populate(begin, head);
          ran = true;
          filled = fill(data);
          return;
        }
        populate_in_parts(head, end, kWorthIt, [] { return false; });
      });
    } catch (...) {
      // Helpers that could not be asked: the fill runs here.
    }
    if (!ran) {
      populate(begin, end);
      filled = fill(data);
    }
  }
  if (!filled) return {};
  return SharedBytes{std::string_view(data, n), buffer.bytes};
}

namespace {
// This thread's decompressor; nothing when none could be made.
libdeflate_decompressor* decompressor() {
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
  return d.get();
}
}  // namespace

bool inflate_exact(const void* in, std::size_t in_size, char* out, std::size_t n) {
  const auto made = inflate_up_to(in, in_size, out, n);
  return made && *made == n;
}

std::optional<std::size_t> inflate_up_to(const void* in, std::size_t in_size, char* out, std::size_t capacity) {
  // A commit or a small tree: what the other reader declines (a stream unsound, or one it
  // leaves to libdeflate) is read here as any other.
  const auto* bytes = static_cast<const unsigned char*>(in);
  if (suits_small_inflate(bytes, in_size, capacity)) {
    if (auto made = small_inflate(bytes, in_size, out, capacity)) return made;
  }
  libdeflate_decompressor* d = decompressor();
  if (d == nullptr) return std::nullopt;
  std::size_t in_used = 0, made = 0;
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(d, in, in_size, out, capacity, &in_used, &made);
  if (rc != LIBDEFLATE_SUCCESS) return std::nullopt;
  return made;
}

std::optional<std::string> pack_object_bytes(const std::string& objects, const unsigned char* id, int type,
                                             BaseAheadState* ahead) {
  auto read = pack_object_parts(objects, id, type, std::numeric_limits<std::size_t>::max(), ahead);
  if (!read) return std::nullopt;
  return std::move(read->whole);
}

std::size_t chain_size(const ChainBytes& chain) { return static_cast<std::size_t>(chain.size); }

bool chain_copy(const ChainBytes& chain, std::size_t from, std::size_t n, char* out) {
  if (from > chain.size || n > chain.size - from) return false;
  Chain reader(chain.base.bytes, chain.steps, kRangePieces);
  return reader.emit(chain.steps.size(), from, n, out);
}

namespace {

// Calls `found(pack, index, at)` for the pack that holds the object named by `id` and its
// entry there, and gives back what it gives; nothing when no pack read here holds it.
template <typename Found>
auto in_packs(const std::string& objects, const unsigned char* id, Found&& found) -> decltype(found(
    std::declval<const Pack&>(), std::declval<const PackIndex&>(), std::uint64_t{})) {
  const std::string packs = objects + "/pack";
  Store& packs_read = store();
  // What an earlier read mapped is asked first, without a look at the folder: in a read of
  // many objects those looks cost more than finding the object.
  for (auto& [idx, mapped_pack] : packs_read.known(packs)) {
    PackIndex index;
    if (index.open(std::move(idx)) != PackIndex::Opened::ok) break;
    const auto at = index.find(id);
    if (!at) continue;
    Pack pack;
    if (!pack.open(std::move(mapped_pack), index)) break;
    return found(pack, index, *at);
  }
  const auto listing = packs_read.listing(objects, packs);
  // Objects kept in another store, or promised by a remote, are libgit2's to find.
  if (!listing || listing->promised || listing->elsewhere) return std::nullopt;
  for (const std::string& stem : listing->stems) {
    PackIndex index;
    switch (index.open(packs_read.mapped(packs, stem + ".idx"))) {
      case PackIndex::Opened::missing: continue;  // gone since the listing
      case PackIndex::Opened::unusual: return std::nullopt;
      case PackIndex::Opened::ok: break;
    }
    const auto at = index.find(id);
    if (!at) continue;
    Pack pack;
    if (!pack.open(packs_read.mapped(packs, stem + ".pack"), index)) return std::nullopt;
    return found(pack, index, *at);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackedObject> pack_object_parts(const std::string& objects, const unsigned char* id, int type,
                                              std::size_t chain_from, BaseAheadState* ahead) {
  if (type < 1 || type > 3) return std::nullopt;
  return in_packs(objects, id, [&](const Pack& pack, const PackIndex& index, std::uint64_t at) {
    return read_object(pack, index, at, type, chain_from, ahead);
  });
}

struct PackWalk::State {
  struct Opened {
    PackIndex index;
    Pack pack;
  };
  // A base or a chain's result, by its pack and entry, in a ring whose buffers are used
  // again: a walk reads thousands of objects, and memory fresh to the process for each
  // would cost more than the reading (and have the walk's threads wait on one another
  // for the process's map of its memory).
  struct Made {
    std::uint64_t key = kNoKey;
    int type = 0;
    std::string bytes;
  };
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
  static constexpr std::uint64_t kMostObject = std::uint64_t{1} << 20;
  static constexpr std::size_t kSlots = 512;
  // A buffer used again keeps at most this much memory.
  static constexpr std::size_t kKeptCapacity = 64 * 1024;
  // An entry that reads lies within its mapped pack, far below this; the key holds the
  // pack's number above it.
  static constexpr int kOffsetBits = 48;
  static constexpr std::size_t kMostPacks = std::size_t{1} << (64 - kOffsetBits - 1);

  std::vector<Opened> packs;
  std::vector<Made> ring = std::vector<Made>(kSlots);
  std::unordered_map<std::uint64_t, std::size_t> slots;  // key to its slot in `ring`
  std::size_t next = 0;
  std::vector<Entry> deltas;  // the object's own entry first
  std::vector<Step> step = std::vector<Step>(1);

  static std::uint64_t key(std::size_t pack, std::uint64_t at) {
    return std::uint64_t{pack} << kOffsetBits | at;
  }

  // The oldest slot, never `busy`, emptied to be written: it holds an object once `keep`
  // says so, after the writing succeeded.
  Made& free_slot(const Made* busy) {
    if (&ring[next] == busy) next = (next + 1) % kSlots;
    Made& slot = ring[next];
    next = (next + 1) % kSlots;
    if (slot.key != kNoKey) slots.erase(slot.key);
    slot.key = kNoKey;
    if (slot.bytes.capacity() > kKeptCapacity) std::string().swap(slot.bytes);
    return slot;
  }

  const Made& keep(Made& slot, std::uint64_t key, int type) {
    slot.key = key;
    slot.type = type;
    slots[key] = static_cast<std::size_t>(&slot - ring.data());
    return slot;
  }

  std::optional<std::string_view> resolve(std::size_t number, std::uint64_t at, int type) {
    const Opened& p = packs[number];
    deltas.clear();
    const Made* from = nullptr;
    auto known = [&](std::uint64_t where) {
      // An offset from the index is not checked until its entry is read: one past any
      // pack is no key of this one's.
      if (where >> kOffsetBits != 0) return false;
      auto hit = slots.find(key(number, where));
      if (hit == slots.end()) return false;
      from = &ring[hit->second];
      return true;
    };
    Entry e;
    if (!down_to_base(p.pack, p.index, type, at, e, &deltas, [] { return false; }, known)) return std::nullopt;
    // Only `known` sets `from`, and a walk it stops ends there.
    const bool reached_known = from != nullptr;
    if (reached_known && from->type != type) return std::nullopt;
    // A chain longer than the ring is read as it would be without one.
    if (deltas.size() >= kSlots - 1) return std::nullopt;
    for (const Entry& d : deltas) {
      if (d.size > kMostObject) return std::nullopt;
    }
    if (!reached_known) {
      if (e.size > kMostObject) return std::nullopt;
      Made& base = free_slot(nullptr);
      const auto size = static_cast<std::size_t>(e.size);
      if (!overwrite(base.bytes, size, [&](char* to) { return p.pack.inflate(e, to, size); }, /*fault=*/false))
        return std::nullopt;
      from = &keep(base, key(number, at), type);
    }
    // Each delta applied in turn, from the base out, and each result kept: the next
    // object read is most likely a delta of one of them.
    for (std::size_t k = deltas.size(); k-- > 0;) {
      const Entry& d = deltas[k];
      Step& s = step.front();
      s.ops.clear();
      const auto delta_size = static_cast<std::size_t>(d.size);
      if (!overwrite(s.bytes, delta_size, [&](char* to) { return p.pack.inflate(d, to, delta_size); }, false))
        return std::nullopt;
      if (!parse_delta(s, from->bytes.size()) || s.size > kMostObject) return std::nullopt;
      Made& made = free_slot(from);
      Chain chain(from->bytes, step, kMaxPieces);
      if (!overwrite(made.bytes, static_cast<std::size_t>(s.size),
                     [&](char* to) { return chain.emit(1, 0, s.size, to); }, false))
        return std::nullopt;
      from = &keep(made, key(number, d.at), type);
    }
    return std::string_view(from->bytes);
  }
};

PackWalk::PackWalk(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackWalk::~PackWalk() = default;

std::unique_ptr<PackWalk> PackWalk::open(const std::string& objects) {
  const std::string packs = objects + "/pack";
  Store& packs_read = store();
  const auto listing = packs_read.listing(objects, packs);
  if (!listing || listing->promised || listing->elsewhere) return nullptr;
  if (listing->stems.size() > State::kMostPacks) return nullptr;
  auto state = std::make_unique<State>();
  for (const std::string& stem : listing->stems) {
    State::Opened opened;
    switch (opened.index.open(packs_read.mapped(packs, stem + ".idx"))) {
      case PackIndex::Opened::missing: continue;  // gone since the listing
      case PackIndex::Opened::unusual: return nullptr;
      case PackIndex::Opened::ok: break;
    }
    // A pack that does not agree with its index is left to libgit2, as each of its objects.
    if (!opened.pack.open(packs_read.mapped(packs, stem + ".pack"), opened.index)) continue;
    state->packs.push_back(std::move(opened));
  }
  return std::unique_ptr<PackWalk>(new PackWalk(std::move(state)));
}

bool PackWalk::each_commit(std::size_t most_objects, std::size_t parts, const Jobs& jobs,
                           const std::function<void(std::size_t, const unsigned char*, std::string_view)>& each,
                           const std::atomic<bool>* cancelled) {
  std::uint64_t objects = 0;
  for (const State::Opened& p : state_->packs) objects += p.index.count();
  if (objects > most_objects || parts == 0) return false;
  // The entries by where they lie in their pack, a range of bytes at a time: git writes a
  // pack's commits first, newest first, so they lie in its first ranges, and past a run of
  // ranges that hold none the pack is not read further (its pages never touched). Each range
  // is read in the order of its entries in the pack, and the ranges are small, so that the
  // commits come out about in the order a walk from the newest meets them. A pack written
  // another way may have commits left unread; a walk reads those on its own. A pack of more
  // than 256 MiB has larger ranges, at most 64Ki of them: of gigabytes it would otherwise
  // have millions, each taken in turn by the threads and kept in the tables below.
  constexpr std::uint64_t kRangeBytes = 4 * 1024;
  constexpr std::uint64_t kMostRanges = std::uint64_t{1} << 16;
  constexpr std::size_t kNoneRun = 64;
  auto range_bytes_of = [](const Pack& pack) {
    std::uint64_t bytes = kRangeBytes;
    while (pack.entries_end() / bytes >= kMostRanges) bytes *= 2;
    return bytes;
  };
  // The ranges of all packs in one row, each pack's after the one before; `bound[r]` is
  // where range r's entries (their positions in their pack's index) begin in `entries`, and
  // `bound[r + 1]` where they end. Positions of four bytes and one bound a range: the tables
  // are made while the reading threads start, and every page they take is a fault that waits
  // on those threads' mapping of their stacks.
  const std::size_t packs = state_->packs.size();
  std::vector<std::size_t> pack_first(packs + 1, 0);  // of each pack's ranges, the first
  std::vector<std::uint64_t> range_bytes(packs);
  for (std::size_t k = 0; k < packs; ++k) {
    range_bytes[k] = range_bytes_of(state_->packs[k].pack);
    pack_first[k + 1] = pack_first[k] + static_cast<std::size_t>(state_->packs[k].pack.entries_end() / range_bytes[k]) + 1;
  }
  const std::size_t total_ranges = pack_first[packs];
  std::vector<std::uint32_t> bound(total_ranges + 1, 0);
  std::vector<std::uint32_t> entries(static_cast<std::size_t>(objects));
  // Counted by range, then put in place from the last, each range's bound moved down to
  // where its entries begin.
  for (std::size_t k = 0; k < packs; ++k) {
    const PackIndex& index = state_->packs[k].index;
    const std::uint32_t count = index.count();
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i % 4096 == 0 && cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return false;
      const auto at = index.offset_at(i);
      if (!at) return false;
      const std::uint64_t number = *at / range_bytes[k];
      if (number >= pack_first[k + 1] - pack_first[k]) return false;  // past the pack's end
      ++bound[pack_first[k] + static_cast<std::size_t>(number)];
    }
  }
  for (std::size_t r = 1; r < total_ranges; ++r) bound[r] += bound[r - 1];
  bound[total_ranges] = total_ranges == 0 ? 0 : bound[total_ranges - 1];
  // The index is read again as it is now: one written over since its entries were counted
  // gives nothing, or entries read as their offsets now say, never a place outside the table.
  for (std::size_t k = packs; k-- > 0;) {
    const PackIndex& index = state_->packs[k].index;
    for (std::uint32_t i = index.count(); i-- > 0;) {
      const auto at = index.offset_at(i);
      if (!at || *at / range_bytes[k] >= pack_first[k + 1] - pack_first[k]) return false;
      std::uint32_t& begin = bound[pack_first[k] + static_cast<std::size_t>(*at / range_bytes[k])];
      if (begin == 0) return false;
      entries[--begin] = i;
    }
  }
  auto pack_of = [&](std::size_t r) {
    return static_cast<std::size_t>(std::upper_bound(pack_first.begin(), pack_first.end(), r) - pack_first.begin()) - 1;
  };
  std::vector<std::atomic<bool>> none(total_ranges);  // read, and found to hold no commit
  for (auto& v : none) v = false;
  std::vector<std::atomic<std::size_t>> stop_after(packs);
  for (auto& v : stop_after) v = std::numeric_limits<std::size_t>::max();
  // Once a range is found to hold none, whether it ends a run of such ranges: the pack is
  // then read no further than the run.
  auto none_at = [&](std::size_t r) {
    const std::size_t k = pack_of(r);
    const std::size_t first = pack_first[k];
    std::size_t run = 0;
    for (std::size_t i = r >= first + kNoneRun ? r - kNoneRun + 1 : first; i < pack_first[k + 1]; ++i) {
      if (i > r + kNoneRun) break;
      run = none[i].load() ? run + 1 : 0;
      if (run == kNoneRun) {
        const std::size_t end = i - first;
        std::size_t was = stop_after[k].load();
        while (end < was && !stop_after[k].compare_exchange_weak(was, end)) {
        }
        return;
      }
    }
  };
  struct At {
    std::uint64_t at;
    std::uint32_t position;
  };
  std::atomic<std::size_t> next{0};
  std::atomic<bool> sound{true};
  jobs(parts, [&](std::size_t part) {
    std::string bytes;
    std::vector<At> in_range;
    for (std::size_t r = next++; r < total_ranges && sound; r = next++) {
      if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
        sound = false;
        return;
      }
      const std::size_t k = pack_of(r);
      if (r - pack_first[k] > stop_after[k].load()) continue;
      const State::Opened& p = state_->packs[k];
      in_range.clear();
      for (std::size_t e = bound[r]; e < bound[r + 1]; ++e) {
        const auto at = p.index.offset_at(entries[e]);
        if (!at) {
          sound = false;
          return;
        }
        in_range.push_back(At{*at, entries[e]});
      }
      std::sort(in_range.begin(), in_range.end(), [](const At& a, const At& b) { return a.at < b.at; });
      bool any = false;
      for (const At& entry : in_range) {
        const auto e = p.pack.entry(entry.at);
        if (!e) {
          sound = false;
          return;
        }
        if (e->type != kCommit) continue;
        any = true;
        if (e->size > kMostCommit) continue;
        const auto size = static_cast<std::size_t>(e->size);
        if (!overwrite(bytes, size, [&](char* out) { return p.pack.inflate(*e, out, size); }, /*fault=*/false)) {
          sound = false;
          return;
        }
        each(part, p.index.id_at(entry.position), bytes);
      }
      if (!any) {
        none[r] = true;
        none_at(r);
      }
    }
  });
  return sound;
}

bool PackWalk::holds(const unsigned char* id) const {
  return std::any_of(state_->packs.begin(), state_->packs.end(),
                     [&](const State::Opened& p) { return p.index.find(id).has_value(); });
}

std::optional<std::string_view> PackWalk::read(const unsigned char* id, int type) {
  if (type < 1 || type > 3) return std::nullopt;
  for (std::size_t i = 0; i < state_->packs.size(); ++i) {
    if (const auto at = state_->packs[i].index.find(id)) return state_->resolve(i, *at, type);
  }
  return std::nullopt;
}

void read_base_ahead(BaseAheadState& ahead, const std::string& objects, const unsigned char* id, int type,
                     std::size_t from, const std::atomic<bool>& cancelled, BaseKeeper* keeper) {
  using Stage = BaseAheadState::Stage;
  auto stopped = [&] { return cancelled.load(std::memory_order_relaxed); };
  auto read = [&](const Pack& pack, const PackIndex& index, std::uint64_t at) -> std::optional<bool> {
    // Down the chain to its base, as a read of the object goes.
    Entry e;
    if (!down_to_base(pack, index, type, at, e, nullptr, stopped)) return false;
    if (e.size < from || e.size > kMaxHeld) return false;
    {
      std::lock_guard lock(ahead.mutex);
      ahead.pack = pack.file();
      ahead.at = at;
      ahead.size = e.size;
      ahead.stage = Stage::reading;
    }
    const auto size = static_cast<std::size_t>(e.size);
    BasePlace place;
    std::memcpy(place.pack.data(), pack.checksum(), place.pack.size());
    place.at = at;
    place.size = e.size;
    bool inflated = false;
    SharedBytes bytes = fill_read_ahead(size, stopped, [&](char* to) {
      if (keeper != nullptr && keeper->recall(place, to)) return true;
      inflated = true;
      return pack.inflate(e, to, size);
    });
    if (!bytes) return false;
    // Held here too, so that the bytes outlive their keeping whatever the readers do.
    const std::string_view made = bytes.bytes;
    const std::shared_ptr<const void> held = bytes.owner;
    ahead.finish(Stage::ready, std::move(bytes));
    if (inflated && keeper != nullptr && !stopped()) keeper->keep(place, made);
    return true;
  };
  bool made = false;
  // Whatever stops the read (no memory for it) settles it, so that no reader waits on it.
  try {
    if (type >= 1 && type <= 3) made = in_packs(objects, id, read).value_or(false);
  } catch (...) {
    made = false;
  }
  if (!made) ahead.finish(Stage::none);
}

}  // namespace zelk::git::detail
