#include "zelk/git_diff_stats.hpp"

#include <git2.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "zelk/git.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::git {

namespace {

// libgit2 counts a file of more bytes than this as binary (DIFF_MAX_FILESIZE, used when the
// options set no max_size), and a NUL among the first bytes up to this many
// (GIT_FILTER_BYTES_TO_CHECK_NUL).
constexpr std::uint64_t kMaxTextSize = 0x20000000;
constexpr std::size_t kNulWindow = 8000;
// Small enough that a piece is still in the processor's caches when it is hashed or searched:
// a piece of a megabyte made the copy out of the page cache several times slower.
constexpr std::size_t kPiece = 128u << 10;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};

// A file's bytes up to `size`, handed out a piece at a time in order. A file of more than a
// few pieces is read on a second thread a few pieces ahead of the caller, so that copying the
// bytes out of the page cache overlaps the caller's hashing of the pieces before; the pieces
// held stay about a megabyte whatever the file's size.
class Pieces {
 public:
  Pieces(int fd, std::uint64_t size) : fd_(fd), size_(size) {
    const std::size_t slots = size > kPiece * kSlots ? kSlots : 1;
    for (std::size_t i = 0; i < slots; ++i) slot_[i].bytes.resize(kPiece);
    if (slots > 1) {
      try {
        reader_ = zelk::threads::apart([this] { read_ahead(); });
      } catch (const std::system_error&) {
        // Read in the caller's thread instead.
      }
    }
  }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
  }

  // The next piece, valid until the next call; empty at the end of `size` bytes or of the file,
  // nothing when a read failed.
  std::optional<std::string_view> next() {
    if (!reader_.joinable()) {
      Slot& s = slot_[0];
      if (!read_one(s)) return std::nullopt;
      return std::string_view(s.bytes.data(), s.length);
    }
    std::unique_lock lock(mu_);
    if (taken_) {  // the caller is done with the piece it had
      taken_ = false;
      head_ = (head_ + 1) % kSlots;
      --filled_;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return filled_ > 0 || finished_; });
    if (filled_ == 0) {
      if (failed_) return std::nullopt;
      return std::string_view();
    }
    taken_ = true;
    const Slot& s = slot_[head_];
    return std::string_view(s.bytes.data(), s.length);
  }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    std::vector<char> bytes;
    std::size_t length = 0;
  };

  // Fills the slot with the next bytes (none at the end); false when the read fails.
  bool read_one(Slot& s) {
    s.length = 0;
    if (at_ >= size_) return true;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(s.bytes.size(), size_ - at_));
    for (;;) {
      const ssize_t got = ::read(fd_, s.bytes.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      s.length = static_cast<std::size_t>(got);
      at_ += s.length;
      return true;
    }
  }

  void read_ahead() {
    std::size_t tail = 0;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return filled_ < kSlots || stop_; });
        if (stop_) return;
      }
      // The slot at `tail` is the caller's no longer: it reads only the `filled_` ones from `head_`.
      Slot& s = slot_[tail];
      const bool ok = read_one(s);
      std::lock_guard lock(mu_);
      if (!ok || s.length == 0) {
        failed_ = !ok;
        finished_ = true;
        changed_.notify_all();
        return;
      }
      ++filled_;
      tail = (tail + 1) % kSlots;
      changed_.notify_all();
    }
  }

  const int fd_;
  const std::uint64_t size_;
  std::uint64_t at_ = 0;  // the reader's position
  Slot slot_[kSlots];
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t head_ = 0;    // the oldest filled slot
  std::size_t filled_ = 0;  // slots filled and not yet released by the caller
  bool taken_ = false;      // the caller holds the piece at head_
  bool finished_ = false;   // the reader met the end or a failure
  bool failed_ = false;
  bool stop_ = false;
  std::thread reader_;
};

bool is_regular(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// Whether libgit2 may read the path's working bytes as anything but themselves, or compare
// them as anything but lines of text: a filter applies, or an attribute that bears on either
// is set.
bool filtered_or_marked(git_repository* repo, const char* path) {
  git_filter_list* filters = nullptr;
  if (git_filter_list_load(&filters, repo, nullptr, path, GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) != 0) return true;
  if (filters != nullptr) {
    git_filter_list_free(filters);
    return true;
  }
  static const char* names[] = {"diff", "text", "eol", "crlf", "ident", "filter", "working-tree-encoding"};
  constexpr std::size_t count = sizeof(names) / sizeof(names[0]);
  const char* values[count] = {};
  if (git_attr_get_many(values, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path, count, names) != 0) return true;
  return std::any_of(std::begin(values), std::end(values),
                     [](const char* v) { return git_attr_value(v) != GIT_ATTR_VALUE_UNSPECIFIED; });
}

// The working file's line ends after its first `skip` bytes, with a last line that has none,
// read in pieces as libgit2 reads the new side of a diff: a regular file (not followed through
// a link), of at least `skip` bytes and no more than a text's limit, with no NUL in its first
// bytes (binary to libgit2). When `md` is given, the first `skip` bytes go into it. Nothing
// when the file is not such a file or cannot be read whole.
struct WorkingLines {
  std::size_t lines = 0;
  char last_skipped = '\n';  // the last of the first `skip` bytes; none ends as if with a line end
};
std::optional<WorkingLines> working_lines(const char* root, const char* path, std::uint64_t skip, EVP_MD_CTX* md) {
  Fd file;
  file.fd = ::open((std::string(root) + path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < skip || size > kMaxTextSize) return std::nullopt;

  Pieces pieces(file.fd, size);
  std::uint64_t at = 0;  // bytes taken so far
  WorkingLines out;
  char last = '\n';  // the last byte taken
  while (at < size) {
    const std::optional<std::string_view> piece = pieces.next();
    if (!piece || piece->empty()) return std::nullopt;  // shrunk while read, or unreadable
    const std::size_t n = piece->size();
    const char* bytes = piece->data();
    if (at < kNulWindow && std::memchr(bytes, '\0', static_cast<std::size_t>(std::min<std::uint64_t>(n, kNulWindow - at))))
      return std::nullopt;  // binary to libgit2
    std::size_t from = 0;
    if (at < skip) {
      const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(n, skip - at));
      if (md != nullptr && EVP_DigestUpdate(md, bytes, skipped) != 1) return std::nullopt;
      out.last_skipped = bytes[skipped - 1];
      from = skipped;
    }
    for (const char* p = bytes + from; p < bytes + n;) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(bytes + n - p));
      if (nl == nullptr) break;
      ++out.lines;
      p = static_cast<const char*>(nl) + 1;
    }
    last = bytes[n - 1];
    at += n;
  }
  if (size > skip && last != '\n') ++out.lines;
  return out;
}

// The lines appended to the blob `delta` starts from, when the working file is that blob's
// bytes followed by more and the blob ends with a line end or is empty; nothing when that does
// not hold or cannot be told (libgit2 then diffs the file).
std::optional<std::size_t> appended_lines(git_repository* repo, git_odb* odb, const git_diff_delta& delta) {
  if (delta.status != GIT_DELTA_MODIFIED) return std::nullopt;
  if (!is_regular(delta.old_file.mode) || !is_regular(delta.new_file.mode)) return std::nullopt;
  if ((delta.old_file.flags & GIT_DIFF_FLAG_VALID_ID) == 0) return std::nullopt;
  if ((delta.flags & GIT_DIFF_FLAG_BINARY) != 0) return std::nullopt;
  const char* path = delta.new_file.path;
  if (path == nullptr || delta.old_file.path == nullptr || std::strcmp(path, delta.old_file.path) != 0) return std::nullopt;
  const char* root = git_repository_workdir(repo);
  if (root == nullptr) return std::nullopt;

  std::size_t blob_size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&blob_size, &type, odb, &delta.old_file.id) != 0 || type != GIT_OBJECT_BLOB) {
    git_error_clear();
    return std::nullopt;
  }
  if (blob_size > kMaxTextSize) return std::nullopt;
  if (filtered_or_marked(repo, path)) {
    git_error_clear();
    return std::nullopt;
  }

  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
  const std::string header = "blob " + std::to_string(blob_size);
  if (EVP_DigestUpdate(md.get(), header.data(), header.size() + 1) != 1) return std::nullopt;  // with its NUL

  const std::optional<WorkingLines> counted = working_lines(root, path, blob_size, md.get());
  if (!counted) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &digest_size) != 1 || digest_size != GIT_OID_RAWSZ) return std::nullopt;
  if (std::memcmp(digest, delta.old_file.id.id, GIT_OID_RAWSZ) != 0) return std::nullopt;
  if (counted->last_skipped != '\n') return std::nullopt;
  return counted->lines;
}

// The lines of a file the diff adds whole (untracked, or new to the index), counted from the
// working file as libgit2 would count them, which is where libgit2 reads its new side from:
// its line ends, and a last line without one. Nothing when libgit2 could read it otherwise
// (a filter or a marking attribute, not a regular file, binary to it) or the file cannot be
// read whole; libgit2 then diffs it.
std::optional<std::size_t> added_lines(git_repository* repo, const git_diff_delta& delta) {
  if (delta.status != GIT_DELTA_UNTRACKED && delta.status != GIT_DELTA_ADDED) return std::nullopt;
  if (!is_regular(delta.new_file.mode) || (delta.flags & GIT_DIFF_FLAG_BINARY) != 0) return std::nullopt;
  const char* path = delta.new_file.path;
  const char* root = git_repository_workdir(repo);
  if (path == nullptr || root == nullptr) return std::nullopt;
  if (filtered_or_marked(repo, path)) {
    git_error_clear();
    return std::nullopt;
  }
  const std::optional<WorkingLines> counted = working_lines(root, path, 0, nullptr);
  if (!counted) return std::nullopt;
  return counted->lines;
}

}  // namespace

Result<DiffStats> worktree_diff_stats(git_repository* repo, git_tree* base) {
  init();
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
  Diff diff;
  if (git_diff_tree_to_workdir_with_index(out_ptr(diff), repo, base, &opts) != 0) return std::unexpected(last_error("diff"));
  Odb odb_owner;
  if (git_repository_odb(out_ptr(odb_owner), repo) != 0) return std::unexpected(last_error("object store"));
  git_odb* const odb = odb_owner.get();

  DiffStats out;
  const std::size_t deltas = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < deltas; ++i) {
    if (const git_diff_delta* d = git_diff_get_delta(diff.get(), i)) {
      if (auto appended = appended_lines(repo, odb, *d)) {
        out.insertions += *appended;
        continue;
      }
      if (auto added = added_lines(repo, *d)) {
        out.insertions += *added;
        continue;
      }
    }
    git_patch* patch = nullptr;
    if (git_patch_from_diff(&patch, diff.get(), i) != 0) return std::unexpected(last_error("diff"));
    std::size_t add = 0;
    std::size_t remove = 0;
    const int rc = patch != nullptr ? git_patch_line_stats(nullptr, &add, &remove, patch) : 0;
    git_patch_free(patch);
    if (rc != 0) return std::unexpected(last_error("diff"));
    out.insertions += add;
    out.deletions += remove;
  }
  out.files_changed = deltas;
  return out;
}

}  // namespace zelk::git
