#pragma once
// Blobs read straight from the repository's loose objects and packs, for readers of large blobs.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct git_oid;
struct git_repository;

namespace zelk::git {

namespace detail {
struct ChainBytes;
struct BaseAheadState;
class PackWalk;
}  // namespace detail

class BaseAhead;

// The bytes of a blob stored as a loose object, inflated in one pass once the object's
// header has given its size: several times faster than libgit2's stream inflate on blobs
// of megabytes. Nothing whenever that is in doubt: the process has not called
// `trust_local_objects` (the bytes are not hashed again here), the object is packed or in
// an alternate store, is no blob, or does not inflate to exactly its stated size. The
// caller then reads the blob through libgit2, which gives the same bytes or the error.
struct LooseBlob {
  std::string object;     // inflated whole: the header, then the blob's bytes
  std::size_t start = 0;  // where the bytes begin
  // Or, for a blob of megabytes read on its own with helpers (see `local_blob_bytes`), the
  // same in memory of its own, which `owner` keeps; `object` is then empty.
  std::string_view held;
  std::shared_ptr<const void> owner;
  std::string_view bytes() const { return (owner ? held : std::string_view(object)).substr(start); }
};
std::optional<LooseBlob> loose_blob_bytes(git_repository* repo, const git_oid& id);
// The file the object `id` is in under the objects folder `objects` when it is loose; empty
// for an id that names none.
std::string loose_object_path(const std::string& objects, const git_oid& id);

// The bytes of a blob stored in one of the repository's packs, found through the packs'
// indexes and each entry of its delta chain inflated in one pass: several times faster
// than libgit2 on blobs of megabytes stored as deep deltas. Nothing whenever that is in
// doubt, as for a loose blob, and on anything unusual: objects in an alternate store or
// promised by a remote, an index of another version, a pack that does not agree with its
// index, a base in no pack read here, a chain too deep, sizes that do not add up, a type
// not blob. The bytes begin at `start` 0.
std::optional<LooseBlob> packed_blob_bytes(git_repository* repo, const git_oid& id);

// Runs `job(k)` once for each k below `n`, on threads of the caller's, and returns when
// every call has.
using Jobs = std::function<void(std::size_t n, const std::function<void(std::size_t)>& job)>;

// The blob read loose, then packed, as above; nothing when neither reads it, and the
// caller reads it through libgit2. With `whole_pages`, the buffers of a blob of megabytes
// are given their memory in one call rather than a page fault at a time: for a reader of
// one large blob on its own, as threads reading many at once would wait on one another.
// With `helpers` as well, the buffer a large stream inflates into (a loose blob's, a delta
// chain's base) is memory of its own: on huge pages where the kernel has them, else with its
// pages asked for on one of the caller's threads ahead of the inflating (each page costs the
// kernel about as long to clear and map as the inflating takes to write it). With `ahead`, a
// base read ahead there is taken, and so is the loose blob itself read there (see `BaseAhead`).
std::optional<LooseBlob> local_blob_bytes(git_repository* repo, const git_oid& id, bool whole_pages = false,
                                          const Jobs* helpers = nullptr, const BaseAhead* ahead = nullptr);

// Whether the readers above may give a buffer of megabytes huge pages where the kernel has
// them (they may unless told otherwise); when not, its small pages are asked for as above.
void use_huge_pages(bool on);
// Has the kernel give and clear a huge page now, on the caller's thread, for the next buffer
// of at most 2 MiB read ahead: the base of a note of a few thousand files, whose read then
// starts without waiting for it. Nothing where huge pages are not used.
void clear_room_ahead();

// A blob of one of the packs stored as a delta, held as its chain (the base's bytes and the
// deltas) and made a range at a time: for a reader that needs each part of a blob of
// megabytes once, as making it whole writes megabytes more of memory fresh to the process.
class BlobChain {
 public:
  explicit BlobChain(std::shared_ptr<const detail::ChainBytes> chain) : chain_(std::move(chain)) {}
  std::size_t size() const;
  // Writes the `n` bytes from `from` to `out`; false past the end, or when the range is made
  // of more pieces than one range may take (the blob is then read whole). Safe on several
  // threads at once.
  bool copy(std::size_t from, std::size_t n, char* out) const;

 private:
  std::shared_ptr<const detail::ChainBytes> chain_;
};

// The base of a delta chain in one of the packs, read ahead on a thread of the caller's for
// a read of a blob that is likely to come and to end in the same base (git stores the
// newer versions of a file as deltas against one of them): a read whose chain ends at the
// same entry of the same pack takes the bytes, waiting for them while they inflate, and
// any other read goes on as it would without. Shared by the thread that reads ahead and
// the readers; whatever comes of it, the bytes are the pack's.
// Where a base read ahead is kept between processes: the next process's read ahead of the
// same base takes it from there rather than inflating it again (the base of the notes is
// megabytes). A base is named by the checksum of its pack and where it lies there: a pack
// is never changed once written, so the bytes at a place are always the same.
struct BasePlace {
  std::array<unsigned char, 20> pack{};
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  bool operator==(const BasePlace&) const = default;
};
class BaseKeeper {
 public:
  virtual ~BaseKeeper() = default;
  // Writes the bytes kept for the base at `place` into `to`, `place.size` bytes of room:
  // false when none are kept or they could not be read whole.
  virtual bool recall(const BasePlace& place, char* to) = 0;
  // The base at `place`, just inflated, to be kept.
  virtual void keep(const BasePlace& place, std::string_view bytes) = 0;
};

class BaseAhead {
 public:
  BaseAhead();
  ~BaseAhead();
  BaseAhead(const BaseAhead&) = delete;
  BaseAhead& operator=(const BaseAhead&) = delete;

  // Once, on the thread that reads ahead: the base of the chain the blob `id` is stored as
  // in the packs (the blob itself, when it is stored whole), when it is at least `from`
  // bytes. Nothing comes of it for a blob that is loose or not read here, as for the
  // readers above; `cancelled` is asked between the steps.
  void read(git_repository* repo, const git_oid& id, std::size_t from, const std::atomic<bool>& cancelled);
  // The same from the objects folder `objects` (see `objects_dir`), for a thread that has
  // not opened the repository. With `keeper`, the base is taken from there where it is
  // kept, and otherwise handed to it once inflated (after the readers have it).
  void read(const std::string& objects, const git_oid& id, std::size_t from, const std::atomic<bool>& cancelled,
            BaseKeeper* keeper = nullptr);
  // Settles it with nothing, where `read` is not to be called.
  void give_up();
  // Beside the base, once, on the same thread or another: the blob `id` whole, when it is
  // stored loose under `objects` and is at least `from` bytes, for a read of that blob from
  // that folder (a note written or fetched since the last repacking is loose, a stream of
  // its own with nothing to share). Nothing comes of it otherwise.
  void read_loose(const std::string& objects, const git_oid& id, std::size_t from, const std::atomic<bool>& cancelled);

  detail::BaseAheadState* state() const { return state_.get(); }

 private:
  std::unique_ptr<detail::BaseAheadState> state_;
};

// The blob as `local_blob_bytes` reads it, except that one stored in a pack as a delta
// chain of at least `chain_from` bytes is left as its chain: `whole` or `chain` holds it.
// With `ahead`, a blob that is the base read there is held as a chain of no deltas, and a
// loose blob read there whole is taken.
struct LocalBlob {
  std::optional<LooseBlob> whole;
  std::optional<BlobChain> chain;
};
std::optional<LocalBlob> local_blob_parts(git_repository* repo, const git_oid& id, std::size_t chain_from,
                                          bool whole_pages = false, const Jobs* helpers = nullptr,
                                          const BaseAhead* ahead = nullptr);

// The object types the readers above read, numbered as packs number them.
enum class ObjectKind { commit = 1, tree = 2, blob = 3 };

// A commit, tree or blob read loose, then packed, as a blob is read above, for walks that
// read many small objects: libgit2 sets up a zlib stream of its own for each, which costs
// more than inflating the object. Nothing when neither reads it or it is of another type.
std::optional<LooseBlob> local_object_bytes(git_repository* repo, const git_oid& id, ObjectKind kind);
// The same from the objects folder `objects` (see `objects_dir`).
std::optional<LooseBlob> local_object_bytes(const std::string& objects, const git_oid& id, ObjectKind kind);

// The object read loose alone, as above: for a reader of objects most likely loose (the
// commits just made) whose packs are read otherwise.
std::optional<LooseBlob> loose_object(git_repository* repo, const git_oid& id, ObjectKind kind);

// The repository's objects folder, without a trailing slash.
std::string objects_dir(git_repository* repo);

// A reader of the many small objects of one walk (commits and trees, thousands of them) on
// one thread: the repository's packs are looked up once, when it is made, and the results of
// the delta chains it reads are kept for the next reads, as the trees of one commit after
// another are stored as deltas of one another; an object no pack holds is read loose. Nothing
// from a read whenever `local_object_bytes` would give nothing, and for objects of more than
// a MiB: the caller then reads the object through libgit2. A pack written after the reader was
// made is seen once an object is first found nowhere else.
class WalkReader {
 public:
  explicit WalkReader(git_repository* repo);
  // The same for the objects folder `objects` (as `objects_dir` gives it): a reader made on a
  // thread that holds no handle on the repository.
  explicit WalkReader(std::string objects);
  ~WalkReader();
  WalkReader(const WalkReader&) = delete;
  WalkReader& operator=(const WalkReader&) = delete;
  // The object's bytes, without the header a loose object has, valid until the next read.
  std::optional<std::string_view> read(const git_oid& id, ObjectKind kind);
  // Calls `each(part, id, bytes)` for the commits the packs store whole at their front, where
  // git writes them (a commit stored as a delta, or in a part of a pack past a run of parts
  // that hold none, is left out: a walk reads those on its own), read through `parts` jobs
  // of `jobs`, one job at a time calling `each` for each `part`. False, with some commits
  // perhaps given, when the packs hold more than `most_objects` objects, cannot be read
  // here, an entry does not read, or `cancelled` says so.
  bool each_packed_commit(std::size_t most_objects, std::size_t parts, const Jobs& jobs,
                          const std::function<void(std::size_t, const git_oid&, std::string_view)>& each,
                          const std::atomic<bool>* cancelled = nullptr);

 private:
  std::string objects_;
  std::unique_ptr<detail::PackWalk> packs_;
  bool looked_again_ = false;
  std::optional<LooseBlob> loose_;
};
// Stores `bytes` as a loose blob the way libgit2's loose backend does (the object file
// made read-only beside the others, renamed into place, not flushed; an object already
// there is only touched), with the object hashed while it is deflated in one libdeflate
// pass: several times faster than libgit2's zlib stream for blobs of megabytes. The id
// is the one libgit2 gives the same bytes. Nothing whenever the repository keeps its
// objects in any other way (shared permissions) or a step fails: the caller then stores
// the blob through libgit2.
std::optional<git_oid> write_loose_blob(git_repository* repo, std::string_view bytes);

}  // namespace zelk::git
