#pragma once
// The reader of objects in the repository's pack files, behind `packed_blob_bytes` and
// `local_object_bytes`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::git::detail {

// Inflates the zlib stream at `in` into `out`, which must come out exactly `n` bytes long
// (more input may follow the stream), its adler-32 sound; one decompressor a thread.
bool inflate_exact(const void* in, std::size_t in_size, char* out, std::size_t n);

// Asks the kernel for the pages of a large buffer about to be written whole in one call,
// rather than one fault at a time as the writing meets them (a note of megabytes is
// hundreds of pages), while a `WholePages` of this thread says so. Nothing for a small
// buffer, or where the kernel cannot.
void prefault(char* data, std::size_t n);

// Turns `prefault` on for this thread's reads while it lives. The call holds the process's
// map of its memory while it runs, which threads reading many blobs at once would wait on
// one another for: only a reader of one large blob on its own asks for it.
class WholePages {
 public:
  explicit WholePages(bool on);
  WholePages(const WholePages&) = delete;
  WholePages& operator=(const WholePages&) = delete;
  ~WholePages();

 private:
  bool was_;
};

// Makes `s` exactly `n` bytes long, all of them written by `fill(data)`, which says whether it
// wrote them; on false `s` is left empty. The count handed to the fill is not trusted: when
// the string grows, some standard libraries pass the capacity they chose instead of `n`.
template <typename Fill>
bool overwrite(std::string& s, std::size_t n, Fill fill) {
  bool ok = false;
  s.resize_and_overwrite(n, [&](char* out, std::size_t) {
    prefault(out, n);
    ok = fill(out);
    return ok ? n : std::size_t{0};
  });
  return ok;
}

// The bytes of the object named by the 20 bytes of `id` as stored in one of the packs under
// `objects` (the repository's objects directory, without a trailing slash), deltas resolved, when it is of the pack's
// type `type` (1 commit, 2 tree, 3 blob); nothing whenever that is in doubt. Trust is the
// caller's to check.
std::optional<std::string> pack_object_bytes(const std::string& objects, const unsigned char* id, int type);

}  // namespace zelk::git::detail
