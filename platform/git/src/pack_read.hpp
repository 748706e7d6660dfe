#pragma once
// The reader of objects in the repository's pack files, behind `packed_blob_bytes` and
// `local_object_bytes`.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/git_loose.hpp"

namespace zelk::git::detail {

// Inflates the zlib stream at `in` into `out`, which must come out exactly `n` bytes long
// (more input may follow the stream), its adler-32 sound; one decompressor a thread.
bool inflate_exact(const void* in, std::size_t in_size, char* out, std::size_t n);

// Inflates the zlib stream at `in` into `out`, of `capacity` bytes: how many it made, when the
// stream ends within them with its adler-32 sound; nothing otherwise.
std::optional<std::size_t> inflate_up_to(const void* in, std::size_t in_size, char* out, std::size_t capacity);

// Asks the kernel for the pages of a large buffer about to be written whole in one call,
// rather than one fault at a time as the writing meets them (a note of megabytes is
// hundreds of pages), while a `WholePages` of this thread says so. Nothing for a small
// buffer, or where the kernel cannot.
void prefault(char* data, std::size_t n);

// Turns `prefault` on for this thread's reads while it lives, with the caller's `helpers`
// (if any) for `fill_ahead`. The call holds the process's map of its memory while it
// runs, which threads reading many blobs at once would wait on one another for: only a
// reader of one large blob on its own asks for it.
class WholePages {
 public:
  explicit WholePages(bool on, const Jobs* helpers = nullptr);
  WholePages(const WholePages&) = delete;
  WholePages& operator=(const WholePages&) = delete;
  ~WholePages();

 private:
  bool was_;
  const Jobs* helpers_was_;
};

// Makes `s` exactly `n` bytes long, all of them written by `fill(data)`, which says whether it
// wrote them; on false `s` is left empty. The count handed to the fill is not trusted: when
// the string grows, some standard libraries pass the capacity they chose instead of `n`.
// Without `fault`, the fill asks for the memory itself.
template <typename Fill>
bool overwrite(std::string& s, std::size_t n, Fill fill, bool fault = true) {
  bool ok = false;
  s.resize_and_overwrite(n, [&](char* out, std::size_t) {
    if (fault) prefault(out, n);
    ok = fill(out);
    return ok ? n : std::size_t{0};
  });
  return ok;
}

// Bytes read once and then shared by readers on several threads: a view of memory that
// `owner` keeps.
struct SharedBytes {
  std::string_view bytes;
  std::shared_ptr<const void> owner;
  explicit operator bool() const { return owner != nullptr; }
};

// Whether `fill_ahead` gives a buffer of `n` bytes memory of its own: a large one, read while
// this thread's `WholePages` has helpers.
bool fills_ahead(std::size_t n);

// `n` bytes, all of them written by `fill(data)`; nothing when it says it did not. Where
// `fills_ahead(n)`, they are in memory of their own, on huge pages where the kernel gives
// them (a fault and a cleared page for each 2 MiB in place of 512 faults, each of which
// costs about as much as writing the page), else with their pages asked for on a helper of
// the `WholePages` in parts ahead of the fill as it writes; otherwise in a string made as
// `overwrite` makes it.
SharedBytes fill_ahead(std::size_t n, const std::function<bool(char*)>& fill);

// `n` bytes written by `fill(data)` on a thread that reads ahead, as `read_base_ahead` reads
// its base into them; nothing when the fill says it did not write them or `cancelled` said
// so before it began.
SharedBytes fill_read_ahead(std::size_t n, const std::atomic<bool>& cancelled, const std::function<bool(char*)>& fill);

// The bytes of the object named by the 20 bytes of `id` as stored in one of the packs under
// `objects` (the repository's objects directory, without a trailing slash), deltas resolved, when it is of the pack's
// type `type` (1 commit, 2 tree, 3 blob); nothing whenever that is in doubt. Trust is the
// caller's to check. With `ahead`, a delta chain ending at the base read ahead there takes
// that base's bytes.
struct BaseAheadState;
std::optional<std::string> pack_object_bytes(const std::string& objects, const unsigned char* id, int type,
                                             BaseAheadState* ahead = nullptr);

// The same, except that an object stored as a delta chain whose result is at least
// `chain_from` bytes is given as its chain: `whole` holds the bytes, else `chain` does.
struct PackedObject {
  std::string whole;
  std::shared_ptr<const ChainBytes> chain;
};

// A base read ahead: where it lies (found first), then its bytes. A reader whose chain
// ends at the same entry of the same mapping of a pack takes the bytes, waiting for an
// inflate under way; one that comes before the entry is known, or ends elsewhere, reads
// its own base.
struct BaseAheadState {
  enum class Stage { looking, reading, ready, none };
  std::mutex mutex;
  std::condition_variable settled;
  Stage stage = Stage::looking;
  std::shared_ptr<const void> pack;  // the mapping, held so that no other can take its address
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  SharedBytes bytes;
  // Beside it, a blob stored loose, read whole once it is asked for: its objects folder and
  // id, and where its bytes begin past the header. A reader of the same id in the same
  // folder takes them, waiting while they inflate.
  Stage loose_stage = Stage::looking;
  std::string loose_objects;
  std::array<unsigned char, 20> loose_id{};
  std::size_t loose_start = 0;
  SharedBytes loose_bytes;

  void finish(Stage to, SharedBytes made = {}) {
    {
      std::lock_guard lock(mutex);
      stage = to;
      bytes = std::move(made);
    }
    settled.notify_all();
  }
};

// With `ahead`, a chain whose base was read ahead there (the same entry of the same pack)
// takes its bytes, waiting for them while they inflate, and one of no deltas whose bytes
// they are, of at least `chain_from` bytes, is given as a chain of them.
std::optional<PackedObject> pack_object_parts(const std::string& objects, const unsigned char* id, int type,
                                              std::size_t chain_from, BaseAheadState* ahead);

// Finds the base of the chain the object `id` of type `type` is stored as in the packs (the
// object itself, stored whole) and, when it is at least `from` bytes, inflates it into
// `ahead` for the reads above; `cancelled` is asked between the steps. Settles `ahead`
// either way. With `keeper`, a base kept there is taken instead of inflated, and one
// inflated is handed to it once `ahead` has it.
void read_base_ahead(BaseAheadState& ahead, const std::string& objects, const unsigned char* id, int type,
                     std::size_t from, const std::atomic<bool>& cancelled, BaseKeeper* keeper = nullptr);

// The packs of one objects folder as they stood when it was made, each index and pack
// opened once, and the last few hundred results of the delta chains read through it kept:
// for one thread's walk over thousands of commits and trees, whose reads one at a time would
// each look for the folder's packs again and inflate each chain from its base again, where
// the trees of one commit after another are stored as deltas of one another. Objects of more
// than a MiB are not read here. One thread at a time.
class PackWalk {
 public:
  // Nothing when the folder cannot be listed, its objects may be elsewhere or are promised
  // by a remote, or an index is of a kind not read here.
  static std::unique_ptr<PackWalk> open(const std::string& objects);
  ~PackWalk();
  PackWalk(const PackWalk&) = delete;
  PackWalk& operator=(const PackWalk&) = delete;

  // The bytes of the object named by the 20 bytes of `id` when a pack holds it as type `type`,
  // valid until the next call; nothing when none does, or whenever that is in doubt.
  std::optional<std::string_view> read(const unsigned char* id, int type);
  // Whether one of the packs' indexes lists the object.
  bool holds(const unsigned char* id) const;

  // Calls `each(part, id, bytes)` for the commits the packs store whole at their front, where
  // git writes them (a commit stored as a delta, or past a run of parts of a pack that hold
  // none, is left out), read through `parts` jobs of `jobs`, `each` called by one job at a
  // time for each `part`. The only call that may run on several threads: it changes nothing
  // the reader keeps. False, with some commits perhaps given, when the packs hold more than
  // `most_objects` objects, an entry does not read, or `cancelled` says so.
  bool each_commit(std::size_t most_objects, std::size_t parts, const Jobs& jobs,
                   const std::function<void(std::size_t, const unsigned char*, std::string_view)>& each,
                   const std::atomic<bool>* cancelled = nullptr);

 private:
  struct State;
  explicit PackWalk(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The size of the chain's result, and `n` bytes of it from `from` written to `out`: false
// past its end, or for a range of more pieces than one range may take. Safe on several
// threads at once.
std::size_t chain_size(const ChainBytes& chain);
bool chain_copy(const ChainBytes& chain, std::size_t from, std::size_t n, char* out);

}  // namespace zelk::git::detail
