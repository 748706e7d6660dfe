#include "zelk/git.hpp"
#include "zelk/git_loose.hpp"
#include "zelk/thread_apart.hpp"

#include "pack_read.hpp"

#include <git2.h>
#include <git2/sys/repository.h>

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zelk::git {

namespace {

// The CA bundle libgit2 asked to parse while `init` ran, kept for `prepare_network`.
std::string& deferred_bundle() {
  static std::string path;
  return path;
}

#if ZELK_GIT_DEFER_CA_BUNDLE
// Set on the thread running git_libgit2_init inside `init`, and only there.
thread_local bool t_in_init = false;
#endif

}  // namespace

#if ZELK_GIT_DEFER_CA_BUNDLE
}  // namespace zelk::git

struct mbedtls_x509_crt;

// libgit2 (built with mbed TLS, linked statically) parses its default CA bundle from
// git_libgit2_init, unconditionally. The program is linked with
// --wrap=mbedtls_x509_crt_parse_file, so libgit2's call lands here: during `init` the path is
// kept and the chain left empty (libgit2 then trusts no server until `prepare_network`);
// every other call, that of `prepare_network` included, parses as asked.
extern "C" int __real_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path);
extern "C" int __wrap_mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path) {
  if (zelk::git::t_in_init && path) {
    zelk::git::deferred_bundle() = path;
    return 0;
  }
  return __real_mbedtls_x509_crt_parse_file(chain, path);
}

// libgit2's TLS set-up (mbed TLS's entropy and random generator, the default SSL configuration
// and the CA bundle) and its SSH set-up (libssh2, which brings up OpenSSL's engines) also run
// inside git_libgit2_init, about two thirds of a hook's start. The program is linked with
// --wrap for both, so during `init` they are only noted and `prepare_network` runs them.
namespace {
bool g_tls_deferred = false;
bool g_ssh_deferred = false;
}  // namespace
extern "C" int __real_git_mbedtls_stream_global_init();
extern "C" int __wrap_git_mbedtls_stream_global_init() {
  if (zelk::git::t_in_init) {
    g_tls_deferred = true;
    return 0;
  }
  return __real_git_mbedtls_stream_global_init();
}
extern "C" int __real_git_transport_ssh_global_init();
extern "C" int __wrap_git_transport_ssh_global_init() {
  if (zelk::git::t_in_init) {
    g_ssh_deferred = true;
    return 0;
  }
  return __real_git_transport_ssh_global_init();
}

namespace zelk::git {
#endif

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
#if ZELK_GIT_DEFER_CA_BUNDLE
    t_in_init = true;
    git_libgit2_init();
    t_in_init = false;
#else
    git_libgit2_init();
#endif
  });
}

namespace {
// Set once the process reads objects without libgit2 re-hashing them; only then may a blob be
// read past libgit2, which would otherwise refuse one whose bytes do not hash to its name.
std::atomic<bool> g_objects_trusted{false};
}  // namespace

void trust_local_objects() {
  // Once: threads of one process may each ask for it while others read through the library.
  static std::once_flag once;
  std::call_once(once, [] {
    init();
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    g_objects_trusted.store(true, std::memory_order_relaxed);
  });
}

std::string deferred_ca_bundle() {
  init();
  return deferred_bundle();
}

Result<void> prepare_network() {
  init();
  static std::once_flag once;
  static Result<void> loaded;
  std::call_once(once, [] {
#if ZELK_GIT_DEFER_CA_BUNDLE
    if (g_ssh_deferred && __real_git_transport_ssh_global_init() < 0) {
      loaded = fail(last_error_text("libgit2 could not set up SSH"));
      return;
    }
    if (g_tls_deferred) {
      // Its CA bundle load is kept aside as during `init`, and loaded below.
      t_in_init = true;
      const int set_up = __real_git_mbedtls_stream_global_init();
      t_in_init = false;
      if (set_up < 0) {
        loaded = fail(last_error_text("libgit2 could not set up TLS"));
        return;
      }
    }
#endif
    const std::string& bundle = deferred_bundle();
    if (bundle.empty()) return;
    if (git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, bundle.c_str(), nullptr) != 0)
      loaded = fail(last_error_text("libgit2 could not load the CA bundle " + bundle));
  });
  return loaded;
}

void Free::operator()(git_blame* p) const noexcept { git_blame_free(p); }
void Free::operator()(git_blob* p) const noexcept { git_blob_free(p); }
void Free::operator()(git_commit* p) const noexcept { git_commit_free(p); }
void Free::operator()(git_config* p) const noexcept { git_config_free(p); }
void Free::operator()(git_diff* p) const noexcept { git_diff_free(p); }
void Free::operator()(git_index* p) const noexcept { git_index_free(p); }
void Free::operator()(git_note* p) const noexcept { git_note_free(p); }
void Free::operator()(git_note_iterator* p) const noexcept { git_note_iterator_free(p); }
void Free::operator()(git_object* p) const noexcept { git_object_free(p); }
void Free::operator()(git_odb* p) const noexcept { git_odb_free(p); }
void Free::operator()(git_odb_object* p) const noexcept { git_odb_object_free(p); }
void Free::operator()(git_odb_stream* p) const noexcept { git_odb_stream_free(p); }
void Free::operator()(git_reference* p) const noexcept { git_reference_free(p); }
void Free::operator()(git_repository* p) const noexcept { git_repository_free(p); }
void Free::operator()(git_revwalk* p) const noexcept { git_revwalk_free(p); }
void Free::operator()(git_signature* p) const noexcept { git_signature_free(p); }
void Free::operator()(git_tree* p) const noexcept { git_tree_free(p); }
void Free::operator()(git_tree_entry* p) const noexcept { git_tree_entry_free(p); }
void Free::operator()(git_treebuilder* p) const noexcept { git_treebuilder_free(p); }

std::optional<std::string> last_error_message() {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return std::string(e->message);
  return std::nullopt;
}

std::string last_error_text(std::string_view fallback) {
  if (auto message = last_error_message()) return std::move(*message);
  return std::string(fallback);
}

Error last_error(std::string_view fallback, Reason reason) {
  return Error{last_error_text(fallback), reason};
}

Tree head_tree(git_repository* repo) {
  Object obj;
  Tree tree;
  if (git_revparse_single(out_ptr(obj), repo, "HEAD^{tree}") != 0) return tree;
  tree.reset(reinterpret_cast<git_tree*>(obj.release()));
  return tree;
}

namespace {

ObjectId id_of(const git_oid* oid) {
  ObjectId out;
  static_assert(sizeof(out.bytes) == GIT_OID_RAWSZ);
  std::memcpy(out.bytes.data(), oid->id, out.bytes.size());
  return out;
}

git_oid oid_of(const ObjectId& id) {
  git_oid out;
  std::memcpy(out.id, id.bytes.data(), id.bytes.size());
  return out;
}

ChangeStatus status_of(git_delta_t s) {
  switch (s) {
    case GIT_DELTA_ADDED: return ChangeStatus::added;
    case GIT_DELTA_DELETED: return ChangeStatus::deleted;
    case GIT_DELTA_MODIFIED: return ChangeStatus::modified;
    case GIT_DELTA_RENAMED: return ChangeStatus::renamed;
    case GIT_DELTA_COPIED: return ChangeStatus::copied;
    case GIT_DELTA_IGNORED: return ChangeStatus::ignored;
    case GIT_DELTA_UNTRACKED: return ChangeStatus::untracked;
    case GIT_DELTA_TYPECHANGE: return ChangeStatus::typechange;
    case GIT_DELTA_UNREADABLE: return ChangeStatus::unreadable;
    case GIT_DELTA_CONFLICTED: return ChangeStatus::conflicted;
    case GIT_DELTA_UNMODIFIED: break;
  }
  return ChangeStatus::unmodified;
}

std::vector<Change> changes_of(git_diff* diff) {
  std::vector<Change> out;
  const std::size_t n = git_diff_num_deltas(diff);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    if (!d) continue;
    Change c;
    c.status = status_of(d->status);
    if (d->old_file.path) c.old_path = d->old_file.path;
    if (d->new_file.path) c.new_path = d->new_file.path;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::string ObjectId::hex() const {
  const git_oid oid = oid_of(*this);
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &oid);
  return hex;
}

Result<Repository> open(const std::filesystem::path& dir, Search search) {
  init();
  unsigned flags = 0;
  switch (search) {
    case Search::exact: flags = GIT_REPOSITORY_OPEN_NO_SEARCH; break;
    case Search::upwards: flags = 0; break;
    case Search::upwards_cross: flags = GIT_REPOSITORY_OPEN_CROSS_FS; break;
  }
  Repository repo;
  if (git_repository_open_ext(out_ptr(repo), dir.c_str(), flags, nullptr) != 0)
    return std::unexpected(last_error("could not open a repository at " + dir.string()));
  return repo;
}

std::optional<std::filesystem::path> workdir(git_repository* repo) {
  if (const char* wd = git_repository_workdir(repo)) return std::filesystem::path(wd);
  return std::nullopt;
}

std::filesystem::path git_dir(git_repository* repo) {
  const char* path = git_repository_path(repo);
  return path ? std::filesystem::path(path) : std::filesystem::path();
}

std::filesystem::path common_dir(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  return common ? std::filesystem::path(common) : git_dir(repo);
}

bool is_bare(git_repository* repo) { return git_repository_is_bare(repo) != 0; }

Result<Index> index_of(git_repository* repo) {
  Index index;
  if (git_repository_index(out_ptr(index), repo) != 0) return std::unexpected(last_error("index unavailable"));
  return index;
}

Result<void> install_index(git_repository* repo, const std::filesystem::path& file) {
  Index index;
  if (git_index_open(out_ptr(index), file.c_str()) != 0) return std::unexpected(last_error("could not open the index"));
  // libgit2 takes its own reference: the repository keeps the index after ours is freed.
  git_repository_set_index(repo, index.get());
  return {};
}

Result<void> add_path(git_index* index, const std::filesystem::path& path) {
  if (git_index_add_bypath(index, path.c_str()) != 0) return std::unexpected(last_error("could not stage " + path.string()));
  return {};
}

Result<void> write_index(git_index* index) {
  if (git_index_write(index) != 0) return std::unexpected(last_error("could not write the index"));
  return {};
}

std::vector<IndexEntry> index_entries(git_index* index) {
  std::vector<IndexEntry> out;
  const std::size_t n = git_index_entrycount(index);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || !e->path) continue;
    out.push_back(IndexEntry{e->path, id_of(&e->id), e->mode, git_index_entry_stage(e)});
  }
  return out;
}

Result<ObjectId> write_index_tree(git_index* index) {
  git_oid tree;
  if (git_index_write_tree(&tree, index) != 0) return std::unexpected(last_error("could not write the index as a tree"));
  return id_of(&tree);
}

Result<std::string> blob_bytes(git_repository* repo, const ObjectId& id) {
  const git_oid oid = oid_of(id);
  Blob blob;
  if (git_blob_lookup(out_ptr(blob), repo, &oid) != 0) return std::unexpected(last_error("not a blob"));
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

namespace {

// A loose object larger than this is left to libgit2: the one-pass inflate holds the whole
// object at once.
constexpr std::size_t kMaxLooseInflated = std::size_t{1} << 31;

// Reads the whole file at `path`; nothing when it is missing, no regular file or unreadable.
std::optional<std::string> read_object_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxLooseInflated)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shorter than it was a moment ago
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The length of a loose object's header ("<type> <size>\0", the type named by `kind`, such
// as "blob ") and the size it states, from the object's first bytes as inflated (as many as
// there are of the first 32); nothing for any other type or a bad header.
std::optional<std::pair<std::size_t, std::size_t>> header_in(std::string_view inflated, std::string_view kind) {
  const std::string_view text = inflated.substr(0, 32);
  if (!text.starts_with(kind)) return std::nullopt;
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos || nul == kind.size()) return std::nullopt;
  const std::string_view digits = text.substr(kind.size(), nul - kind.size());
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (size > kMaxLooseInflated - (nul + 1)) return std::nullopt;
  return std::pair{nul + 1, size};
}

// The same, read by inflating only the first bytes of the stream.
std::optional<std::pair<std::size_t, std::size_t>> loose_header(std::string_view deflated, std::string_view kind) {
  // "commit " and at most 20 digits and the NUL.
  unsigned char head[32];
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(deflated.size(), 1u << 30));
  z.next_out = head;
  z.avail_out = sizeof head;
  const int rc = inflate(&z, Z_SYNC_FLUSH);
  const std::size_t have = sizeof head - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
  return header_in(std::string_view(reinterpret_cast<const char*>(head), have), kind);
}

}  // namespace

// Built as a string, as object reads are many and small and a path's parts would cost more
// than a read.
std::string objects_dir(git_repository* repo) {
  std::string dir = common_dir(repo).string();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "objects";
  return dir;
}

std::string loose_object_path(const std::string& objects, const git_oid& id) {
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  const std::string_view name(hex);
  if (name.size() != GIT_OID_HEXSZ) return {};
  std::string path = objects;
  path += '/';
  path += name.substr(0, 2);
  path += '/';
  path += name.substr(2);
  return path;
}

namespace {

// The loose blob read ahead in `ahead`, when it is `id` of `objects`: waited for while it
// inflates. Nothing when another or none is read there.
std::optional<LooseBlob> take_loose(detail::BaseAheadState& ahead, const std::string& objects, const git_oid& id) {
  using Stage = detail::BaseAheadState::Stage;
  std::unique_lock lock(ahead.mutex);
  if (ahead.loose_stage == Stage::looking || ahead.loose_stage == Stage::none || ahead.loose_objects != objects ||
      std::memcmp(ahead.loose_id.data(), id.id, ahead.loose_id.size()) != 0)
    return std::nullopt;
  ahead.settled.wait(lock, [&] { return ahead.loose_stage != Stage::reading; });
  if (ahead.loose_stage != Stage::ready) return std::nullopt;
  LooseBlob blob;
  blob.held = ahead.loose_bytes.bytes;
  blob.owner = ahead.loose_bytes.owner;
  blob.start = ahead.loose_start;
  return blob;
}

// `objects` is the repository's objects folder, without a trailing slash; empty for none.
// With `ahead`, the blob read ahead there is taken when it is this one.
std::optional<LooseBlob> loose_object_bytes(const std::string& objects, const git_oid& id, std::string_view kind,
                                            detail::BaseAheadState* ahead = nullptr) {
  if (!g_objects_trusted.load(std::memory_order_relaxed) || objects.empty()) return std::nullopt;
  if (ahead != nullptr && kind == "blob ") {
    if (auto taken = take_loose(*ahead, objects, id)) return taken;
  }
  const std::string path = loose_object_path(objects, id);
  if (path.empty()) return std::nullopt;
  const auto deflated = read_object_file(path);
  if (!deflated) return std::nullopt;
  // A small object inflated whole at once, its header read from what that gives: reading the
  // header first sets up a stream of its own for the first bytes, which costs more than the
  // object's whole inflating. One that comes out larger than the buffer is read as below.
  constexpr std::size_t kSmallDeflated = 16 * 1024;
  constexpr std::size_t kScratch = 64 * 1024;
  if (deflated->size() <= kSmallDeflated) {
    // Not cleared: each thread's pages are made as its inflating first writes them.
    thread_local const std::unique_ptr<char[]> scratch(new char[kScratch]);
    if (const auto made = detail::inflate_up_to(deflated->data(), deflated->size(), scratch.get(), kScratch)) {
      const std::string_view whole(scratch.get(), *made);
      const auto header = header_in(whole, kind);
      if (!header || header->first + header->second != whole.size()) return std::nullopt;
      LooseBlob blob;
      blob.start = header->first;
      blob.object.assign(whole);
      return blob;
    }
  }
  const auto header = loose_header(*deflated, kind);
  if (!header) return std::nullopt;
  const auto [header_len, size] = *header;

  LooseBlob blob;
  blob.start = header_len;
  // The stream must end exactly where the stated size does, with the adler-32 checked.
  const std::size_t n = header_len + size;
  auto inflate = [&](char* out) { return detail::inflate_exact(deflated->data(), deflated->size(), out, n); };
  if (detail::fills_ahead(n)) {
    detail::SharedBytes held = detail::fill_ahead(n, inflate);
    if (!held) return std::nullopt;
    blob.held = held.bytes;
    blob.owner = std::move(held.owner);
  } else if (!detail::overwrite(blob.object, n, inflate)) {
    return std::nullopt;
  }
  return blob;
}

std::optional<LooseBlob> packed_object_bytes(const std::string& objects, const git_oid& id, ObjectKind kind,
                                             detail::BaseAheadState* ahead = nullptr) {
  if (!g_objects_trusted.load(std::memory_order_relaxed) || objects.empty()) return std::nullopt;
  auto bytes = detail::pack_object_bytes(objects, id.id, static_cast<int>(kind), ahead);
  if (!bytes) return std::nullopt;
  LooseBlob blob;
  blob.object = std::move(*bytes);
  return blob;
}

std::string_view loose_kind(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::commit: return "commit ";
    case ObjectKind::tree: return "tree ";
    case ObjectKind::blob: break;
  }
  return "blob ";
}

// The objects folder of `repo`, empty for none.
std::string objects_of(git_repository* repo) { return repo == nullptr ? std::string() : objects_dir(repo); }

// The object read loose or packed, a delta chain of the packs ending at the base read
// ahead in `ahead` taking that base's bytes.
std::optional<LooseBlob> object_bytes_here(const std::string& objects, const git_oid& id, ObjectKind kind,
                                           detail::BaseAheadState* ahead) {
  // An object is the same bytes loose or packed, so the store that held this thread's last
  // object is asked first: in a packed repository each loose look costs a failed open.
  thread_local bool packed_first = false;
  if (packed_first) {
    if (auto packed = packed_object_bytes(objects, id, kind, ahead)) return packed;
  }
  if (auto loose = loose_object_bytes(objects, id, loose_kind(kind), ahead)) {
    packed_first = false;
    return loose;
  }
  if (packed_first) return std::nullopt;
  auto packed = packed_object_bytes(objects, id, kind, ahead);
  if (packed) packed_first = true;
  return packed;
}

}  // namespace

std::optional<LooseBlob> loose_blob_bytes(git_repository* repo, const git_oid& id) {
  return loose_object_bytes(objects_of(repo), id, loose_kind(ObjectKind::blob));
}

std::optional<LooseBlob> packed_blob_bytes(git_repository* repo, const git_oid& id) {
  return packed_object_bytes(objects_of(repo), id, ObjectKind::blob);
}

std::optional<LooseBlob> local_blob_bytes(git_repository* repo, const git_oid& id, bool whole_pages,
                                          const Jobs* helpers, const BaseAhead* ahead) {
  const detail::WholePages pages(whole_pages, helpers);
  return object_bytes_here(objects_of(repo), id, ObjectKind::blob, ahead != nullptr ? ahead->state() : nullptr);
}

BaseAhead::BaseAhead() : state_(std::make_unique<detail::BaseAheadState>()) {}
BaseAhead::~BaseAhead() = default;

void BaseAhead::read(git_repository* repo, const git_oid& id, std::size_t from, const std::atomic<bool>& cancelled) {
  read(objects_of(repo), id, from, cancelled);
}

void BaseAhead::read(const std::string& objects, const git_oid& id, std::size_t from,
                     const std::atomic<bool>& cancelled, BaseKeeper* keeper) {
  if (!g_objects_trusted.load(std::memory_order_relaxed) || objects.empty()) return give_up();
  detail::read_base_ahead(*state_, objects, id.id, static_cast<int>(ObjectKind::blob), from, cancelled, keeper);
}

void BaseAhead::give_up() { state_->finish(detail::BaseAheadState::Stage::none); }

void BaseAhead::read_loose(const std::string& objects, const git_oid& id, std::size_t from,
                           const std::atomic<bool>& cancelled) {
  using Stage = detail::BaseAheadState::Stage;
  detail::BaseAheadState& ahead = *state_;
  auto settle = [&](Stage to, detail::SharedBytes made = {}) {
    {
      std::lock_guard lock(ahead.mutex);
      ahead.loose_stage = to;
      ahead.loose_bytes = std::move(made);
    }
    ahead.settled.notify_all();
  };
  if (!g_objects_trusted.load(std::memory_order_relaxed) || objects.empty()) return settle(Stage::none);
  const std::string path = loose_object_path(objects, id);
  auto deflated = path.empty() ? std::nullopt : read_object_file(path);
  if (!deflated || cancelled.load(std::memory_order_relaxed)) return settle(Stage::none);
  const auto header = loose_header(*deflated, loose_kind(ObjectKind::blob));
  if (!header || header->second < from) return settle(Stage::none);
  const std::size_t n = header->first + header->second;
  {
    std::lock_guard lock(ahead.mutex);
    ahead.loose_objects = objects;
    std::memcpy(ahead.loose_id.data(), id.id, ahead.loose_id.size());
    ahead.loose_start = header->first;
    ahead.loose_stage = Stage::reading;
  }
  detail::SharedBytes bytes;
  try {
    // The stream must end exactly where the stated size does, with the adler-32 checked.
    bytes = detail::fill_read_ahead(
        n, cancelled, [&](char* out) { return detail::inflate_exact(deflated->data(), deflated->size(), out, n); });
  } catch (...) {
    bytes = {};
  }
  const Stage settled = bytes ? Stage::ready : Stage::none;
  settle(settled, std::move(bytes));
}

std::size_t BlobChain::size() const { return detail::chain_size(*chain_); }

bool BlobChain::copy(std::size_t from, std::size_t n, char* out) const {
  return detail::chain_copy(*chain_, from, n, out);
}

std::optional<LocalBlob> local_blob_parts(git_repository* repo, const git_oid& id, std::size_t chain_from,
                                          bool whole_pages, const Jobs* helpers, const BaseAhead* ahead) {
  const detail::WholePages pages(whole_pages, helpers);
  LocalBlob out;
  const std::string objects = objects_of(repo);
  if (auto loose = loose_object_bytes(objects, id, loose_kind(ObjectKind::blob),
                                      ahead != nullptr ? ahead->state() : nullptr)) {
    out.whole = std::move(loose);
    return out;
  }
  if (!g_objects_trusted.load(std::memory_order_relaxed) || objects.empty()) return std::nullopt;
  auto read = detail::pack_object_parts(objects, id.id, static_cast<int>(ObjectKind::blob), chain_from,
                                        ahead != nullptr ? ahead->state() : nullptr);
  if (!read) return std::nullopt;
  if (read->chain) {
    out.chain.emplace(std::move(read->chain));
  } else {
    out.whole.emplace();
    out.whole->object = std::move(read->whole);
  }
  return out;
}

std::optional<LooseBlob> loose_object(git_repository* repo, const git_oid& id, ObjectKind kind) {
  return loose_object_bytes(objects_of(repo), id, loose_kind(kind));
}

std::optional<LooseBlob> local_object_bytes(git_repository* repo, const git_oid& id, ObjectKind kind) {
  return object_bytes_here(objects_of(repo), id, kind, nullptr);
}

std::optional<LooseBlob> local_object_bytes(const std::string& objects, const git_oid& id, ObjectKind kind) {
  return object_bytes_here(objects, id, kind, nullptr);
}

WalkReader::WalkReader(git_repository* repo) : WalkReader(objects_of(repo)) {}

WalkReader::WalkReader(std::string objects) {
  if (!g_objects_trusted.load(std::memory_order_relaxed) || objects.empty()) return;
  objects_ = std::move(objects);
  packs_ = detail::PackWalk::open(objects_);
}

WalkReader::~WalkReader() = default;

std::optional<std::string_view> WalkReader::read(const git_oid& id, ObjectKind kind) {
  if (objects_.empty()) return std::nullopt;
  const int type = static_cast<int>(kind);
  if (packs_) {
    if (auto packed = packs_->read(id.id, type)) return packed;
  }
  loose_ = loose_object_bytes(objects_, id, loose_kind(kind));
  if (loose_) return loose_->bytes();
  // Found nowhere: perhaps in a pack written since the packs were looked up, which are
  // looked up again once; the library reads what these do not.
  if (looked_again_ || (packs_ && packs_->holds(id.id))) return std::nullopt;
  looked_again_ = true;
  packs_ = detail::PackWalk::open(objects_);
  if (packs_) return packs_->read(id.id, type);
  return std::nullopt;
}

bool WalkReader::each_packed_commit(std::size_t most_objects, std::size_t parts, const Jobs& jobs,
                                    const std::function<void(std::size_t, const git_oid&, std::string_view)>& each,
                                    const std::atomic<bool>* cancelled) {
  if (!packs_) return false;
  return packs_->each_commit(
      most_objects, parts, jobs,
      [&](std::size_t part, const unsigned char* raw, std::string_view bytes) {
        git_oid id;
        std::memcpy(id.id, raw, sizeof id.id);
        each(part, id, bytes);
      },
      cancelled);
}

namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// Whether the repository asks for group- or world-shared object files, which libgit2
// makes with other permissions.
bool shared_objects(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) return true;
  Config cfg(raw);
  git_buf value = GIT_BUF_INIT;
  const int rc = git_config_get_string_buf(&value, cfg.get(), "core.sharedrepository");
  git_buf_dispose(&value);
  return rc != GIT_ENOTFOUND;
}

}  // namespace

std::optional<git_oid> write_loose_blob(git_repository* repo, std::string_view bytes) {
  if (repo == nullptr || shared_objects(repo)) return std::nullopt;
  const std::string header = "blob " + std::to_string(bytes.size()) + std::string(1, '\0');
  if (bytes.size() > kMaxLooseInflated - header.size()) return std::nullopt;
  // The id on another thread while this one deflates; one thread alone when none can be had.
  // From 128 KiB on, deflating takes several times what starting a thread does.
  git_oid id{};
  int hashed = -1;
  std::thread hasher;
  try {
    if (bytes.size() >= (std::size_t{128} << 10))
      hasher = zelk::threads::apart([&] { hashed = git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB); });
  } catch (const std::system_error&) {
  }
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{hasher};
  std::string object;
  object.reserve(header.size() + bytes.size());
  object.append(header).append(bytes);
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(1));
  if (!compressor) return std::nullopt;
  std::string deflated;
  std::size_t made = 0;
  deflated.resize_and_overwrite(libdeflate_zlib_compress_bound(compressor.get(), object.size()),
                                [&](char* out, std::size_t n) {
                                  made = libdeflate_zlib_compress(compressor.get(), object.data(), object.size(), out, n);
                                  return made;
                                });
  if (made == 0) return std::nullopt;
  object = {};
  if (hasher.joinable()) hasher.join();
  else hashed = git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB);
  if (hashed != 0) return std::nullopt;

  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  const std::string name(hex);
  if (name.size() != GIT_OID_HEXSZ) return std::nullopt;
  const auto objects = common_dir(repo) / "objects";
  const auto dir = objects / name.substr(0, 2);
  const auto path = dir / name.substr(2);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Already stored: only its time is brought forward, as libgit2 does, so a prune
    // does not take it for an old unreachable object.
    (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return id;
  }
  // Packed already: nothing to write.
  if (git_odb* odb = nullptr; git_repository_odb(&odb, repo) == 0) {
    const bool there = git_odb_exists(odb, &id) == 1;
    git_odb_free(odb);
    if (there) return id;
  }
  if (::stat(objects.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return std::nullopt;
  std::string temp = (dir / "tmp_obj_XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  for (std::size_t put = 0; ok && put < deflated.size();) {
    const ssize_t n = ::write(fd, deflated.data() + put, deflated.size() - put);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) put += static_cast<std::size_t>(n);
  }
  ok = ::fchmod(fd, 0444) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return id;
}

namespace {

Result<Object> tree_named(git_repository* repo, std::string_view revision) {
  init();
  Object obj;
  const std::string rev(revision);
  if (git_revparse_single(out_ptr(obj), repo, rev.c_str()) != 0)
    return std::unexpected(last_error("revision not found", Reason::revision));
  Object peeled;
  if (git_object_peel(out_ptr(peeled), obj.get(), GIT_OBJECT_TREE) != 0)
    return std::unexpected(last_error("not a tree", Reason::tree));
  return peeled;
}

}  // namespace

Result<std::vector<TreeBlob>> tree_blobs(git_repository* repo, std::string_view revision) {
  auto tree = tree_named(repo, revision);
  if (!tree) return std::unexpected(std::move(tree.error()));
  std::vector<TreeBlob> out;
  auto cb = [](const char* root, const git_tree_entry* entry, void* payload) -> int {
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
    static_cast<std::vector<TreeBlob>*>(payload)->push_back(
        TreeBlob{root, git_tree_entry_name(entry), id_of(git_tree_entry_id(entry))});
    return 0;
  };
  if (git_tree_walk(reinterpret_cast<git_tree*>(tree->get()), GIT_TREEWALK_PRE, cb, &out) != 0)
    return std::unexpected(last_error("tree walk failed"));
  return out;
}

Result<std::string> blob_at(git_repository* repo, std::string_view revision, std::string_view path) {
  auto tree = tree_named(repo, revision);
  if (!tree) return std::unexpected(std::move(tree.error()));
  TreeEntry entry;
  const std::string p(path);
  if (git_tree_entry_bypath(out_ptr(entry), reinterpret_cast<git_tree*>(tree->get()), p.c_str()) != 0)
    return std::unexpected(last_error("no such path", Reason::path));
  auto bytes = blob_bytes(repo, id_of(git_tree_entry_id(entry.get())));
  if (!bytes) return std::unexpected(Error{std::move(bytes.error().message), Reason::blob});
  return bytes;
}

Result<std::vector<Change>> staged_changes(git_repository* repo, git_index* index) {
  init();
  // Without HEAD the comparison is against the empty tree (a null tree).
  const Tree head = head_tree(repo);
  Diff diff;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (git_diff_tree_to_index(out_ptr(diff), repo, head.get(), index, &opts) != 0)
    return std::unexpected(last_error("could not compare HEAD with the index"));
  return changes_of(diff.get());
}

Result<std::vector<Change>> dirty_changes(git_repository* repo, DirtySince since) {
  init();
  Diff diff;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  if (since == DirtySince::index) {
    if (git_diff_index_to_workdir(out_ptr(diff), repo, nullptr, &opts) != 0)
      return std::unexpected(last_error("could not compare the index with the working tree"));
  } else {
    const Tree head = head_tree(repo);
    if (git_diff_tree_to_workdir_with_index(out_ptr(diff), repo, head.get(), &opts) != 0)
      return std::unexpected(last_error("could not compare HEAD with the working tree"));
  }
  return changes_of(diff.get());
}

Result<std::vector<std::string>> dirty_paths(git_repository* repo, DirtySince since) {
  auto changes = dirty_changes(repo, since);
  if (!changes) return std::unexpected(std::move(changes.error()));
  std::vector<std::string> out;
  out.reserve(changes->size());
  for (auto& c : *changes)
    if (!c.path().empty()) out.push_back(c.new_path.empty() ? std::move(c.old_path) : std::move(c.new_path));
  return out;
}

Result<ObjectId> resolve(git_repository* repo, std::string_view revision) {
  init();
  Object obj;
  const std::string spec(revision);
  if (git_revparse_single(out_ptr(obj), repo, spec.c_str()) != 0)
    return std::unexpected(last_error("revision not found: " + spec));
  return id_of(git_object_id(obj.get()));
}

Result<ObjectId> head_commit(git_repository* repo) {
  init();
  Object obj;
  if (git_revparse_single(out_ptr(obj), repo, "HEAD^{commit}") != 0)
    return std::unexpected(last_error("HEAD does not name a commit", Reason::no_head));
  return id_of(git_object_id(obj.get()));
}

Result<std::int64_t> head_commit_time(git_repository* repo) {
  init();
  Object obj;
  if (git_revparse_single(out_ptr(obj), repo, "HEAD^{commit}") != 0)
    return std::unexpected(last_error("HEAD does not name a commit", Reason::no_head));
  return static_cast<std::int64_t>(git_commit_time(reinterpret_cast<const git_commit*>(obj.get())));
}

std::optional<std::string> head_shorthand(git_repository* repo) {
  init();
  Reference head;
  if (git_repository_head(out_ptr(head), repo) != 0) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (!name) return std::nullopt;
  return std::string(name);
}

bool head_detached(git_repository* repo) { return git_repository_head_detached(repo) == 1; }

std::optional<std::string> config_string(git_repository* repo, std::string_view key) {
  init();
  Config cfg;
  if (git_repository_config_snapshot(out_ptr(cfg), repo) != 0) return std::nullopt;
  const char* value = nullptr;
  const std::string k(key);
  if (git_config_get_string(&value, cfg.get(), k.c_str()) != 0 || !value) return std::nullopt;
  return std::string(value);
}

}  // namespace zelk::git
