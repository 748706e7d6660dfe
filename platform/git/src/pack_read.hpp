#pragma once
// The reader of objects in the repository's pack files, behind `packed_blob_bytes` and
// `local_object_bytes`.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Memory of its own for a buffer of `n` bytes of megabytes about to be written whole, while a
// `WholePages` of this thread says so: mapped apart from the heap, its pages asked for at
// once, and given back whole when the last reader lets go. Null otherwise, or when it cannot
// be had: the buffer is then a string, `overwrite` giving it its pages.
std::shared_ptr<char> whole_pages_buffer(std::size_t n);

// The bytes of a read: in a string, or in memory of their own (`mapped`, `size` bytes).
struct Buffer {
  std::string text;
  std::shared_ptr<char> mapped;
  std::size_t size = 0;
  std::string_view view() const { return mapped ? std::string_view(mapped.get(), size) : std::string_view(text); }
};

// Makes `b` exactly `n` bytes, all written by `fill(data)` as `overwrite` does; on false `b`
// is left empty.
template <typename Fill>
bool fill_buffer(Buffer& b, std::size_t n, Fill fill) {
  b.mapped.reset();
  b.size = 0;
  if (auto mapped = whole_pages_buffer(n)) {
    b.text.clear();
    if (!fill(mapped.get())) return false;
    b.mapped = std::move(mapped);
    b.size = n;
    return true;
  }
  return overwrite(b.text, n, fill);
}

// The bytes of the object named by the 20 bytes of `id` as stored in one of the packs under
// `objects` (the repository's objects directory, without a trailing slash), deltas resolved, when it is of the pack's
// type `type` (1 commit, 2 tree, 3 blob); nothing whenever that is in doubt. Trust is the
// caller's to check.
std::optional<Buffer> pack_object_bytes(const std::string& objects, const unsigned char* id, int type);

}  // namespace zelk::git::detail
