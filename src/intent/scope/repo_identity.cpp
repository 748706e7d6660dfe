#include "intent/scope/repo_identity.hpp"

#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "intent/scope/git_util.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/uuid.hpp"
#include "zelk/repo.hpp"

namespace zelk::scope {
namespace {

namespace stdfs = std::filesystem;
using fs::errno_text;

Result<RepoIdentity> parse_identity(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto fields = json::Fields::of(*node, "struct RepoIdentity");
  if (!fields) return std::unexpected(fields.error());
  RepoIdentity id;
  auto repo_id = fields->text("repo_id");
  if (!repo_id) return std::unexpected(repo_id.error());
  auto derived = fields->text("derived_from");
  if (!derived) return std::unexpected(derived.error());
  auto root = fields->opt_text("root_commit");
  if (!root) return std::unexpected(root.error());
  auto created = fields->u64("created_at");
  if (!created) return std::unexpected(created.error());
  id.repo_id = std::move(*repo_id);
  id.derived_from = std::move(*derived);
  id.root_commit = std::move(*root);
  id.created_at = *created;
  return id;
}

Result<RepoIdentity> read_existing(const stdfs::path& file) {
  auto text = fs::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto id = parse_identity(*text);
  if (!id) {
    return fail(fmt::format("{}: exists but does not parse; refusing to regenerate repo_id", file.string()),
                kInvalidData);
  }
  return id;
}

// The id of the history's first commit, oldest first in topological order.
std::optional<std::string> first_commit(const stdfs::path& root) {
  auto repo = detail::open_exact(root.c_str());
  if (!repo) return std::nullopt;
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo.get()) != 0) return std::nullopt;
  zelk::git::Revwalk walk(raw);
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE) != 0) return std::nullopt;
  if (git_revwalk_push_head(walk.get()) != 0) return std::nullopt;
  git_oid oid;
  if (git_revwalk_next(&oid, walk.get()) != 0) return std::nullopt;
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &oid);
  return std::string(hex);
}

enum class Created { yes, exists };

// Puts the text in place only when no file is there yet: the complete file is
// written beside the target and hard-linked to its name, so a reader never
// sees a half-written identity and a racing creator never replaces one.
Result<Created> create_exclusive(const stdfs::path& file, std::string_view text) {
  const stdfs::path temp =
      file.parent_path() / fmt::format(".identity.json.{}.{}", ::getpid(), crypto::hex_encode(crypto::random_bytes(6)));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(fmt::format("failed to write {}: {}", file.string(), errno_text(errno)));
  const bool ok = fs::write_all(fd, text) && ::fsync(fd) == 0;
  const int werr = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(fmt::format("failed to write {}: {}", file.string(), errno_text(werr)));
  }
  const int rc = ::link(temp.c_str(), file.c_str());
  const int lerr = errno;
  ::unlink(temp.c_str());
  if (rc == 0) return Created::yes;
  if (lerr == EEXIST) return Created::exists;
  if (lerr != EPERM && lerr != ENOTSUP && lerr != EOPNOTSUPP && lerr != EXDEV) {
    return fail(fmt::format("failed to write {}: {}", file.string(), errno_text(lerr)));
  }
  // File systems without hard links: create the file only if absent.
  fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Created::exists;
    return fail(fmt::format("failed to write {}: {}", file.string(), errno_text(errno)));
  }
  const bool ok2 = fs::write_all(fd, text);
  const int err2 = errno;
  ::close(fd);
  if (!ok2) {
    ::unlink(file.c_str());
    return fail(fmt::format("failed to write {}: {}", file.string(), errno_text(err2)));
  }
  return Created::yes;
}

}  // namespace

Json RepoIdentity::to_json() const {
  Json out = Json::object();
  out["repo_id"] = repo_id;
  out["derived_from"] = derived_from;
  if (root_commit) out["root_commit"] = *root_commit;
  out["created_at"] = created_at;
  return out;
}

stdfs::path identity_path(const stdfs::path& root) { return repo::Layout(root).identity(); }

bool opted_in(const stdfs::path& root) {
  const repo::Layout layout(root);
  std::error_code ec;
  if (!stdfs::is_directory(stdfs::symlink_status(layout.dir(), ec))) return false;
  for (const stdfs::path& p : {layout.gitignore(), layout.identity(), layout.intent_log()})
    if (stdfs::exists(stdfs::symlink_status(p, ec))) return true;
  return false;
}

Result<RepoIdentity> repo_identity(const stdfs::path& root, std::uint64_t now) {
  const stdfs::path file = identity_path(root);
  // Whatever stands at the name is read (and refused unless it is a plain
  // file); only a missing file is made.
  if (auto existing = read_existing(file); existing || existing.error().reason != Reason::not_found) return existing;
  if (!opted_in(root)) {
    return fail(fmt::format("{} has no .zelk directory — repo has not opted into Zelk", root.string()),
                kNotFound);
  }

  RepoIdentity id;
  std::string seed;
  if (auto commit = first_commit(root)) {
    seed = *commit;
    id.derived_from = "root-commit";
    id.root_commit = *commit;
  } else {
    seed = uuid::v4();
    id.derived_from = "random";
  }
  id.repo_id = "rid-" + short_hex(seed, 16);
  id.created_at = now;

  auto created = create_exclusive(file, json::dump_pretty(id.to_json()));
  if (!created) return std::unexpected(created.error());
  if (*created == Created::exists) return read_existing(file);
  return id;
}

std::string checkout_id(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path canon = stdfs::canonical(path, ec);
  const std::string text = json::utf8_lossy(ec ? path.native() : canon.native());
  return "wtr-" + short_hex(text, 12);
}

std::string short_hex(std::string_view bytes, std::size_t n) {
  std::string hex = crypto::sha256_hex(bytes);
  if (n < hex.size()) hex.resize(n);
  return hex;
}

std::optional<OpenedRepository> open_repository(const stdfs::path& dir) {
  zelk::git::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) {
    return std::nullopt;
  }
  OpenedRepository opened{{}, zelk::git::Repository(raw)};
  if (const char* workdir = git_repository_workdir(raw)) {
    std::string text = workdir;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    opened.root = stdfs::path(text);
  }
  return opened;
}

namespace {

struct ReusedRepository {
  stdfs::path dir;
  std::string git_dir;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<OpenedRepository> opened;
};

bool same_file(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Whether discovery from dir would still stop at root: no `.git` (a
// directory, a file or a link) in dir or any directory above it below root.
bool nothing_nearer(const stdfs::path& dir, const stdfs::path& root) {
  for (stdfs::path at = dir; at != root; at = at.parent_path()) {
    if (at == at.parent_path()) return false;  // root is not above dir
    struct stat st {};
    if (::lstat((at / ".git").c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  return true;
}

}  // namespace

const OpenedRepository* open_repository_reused(const stdfs::path& dir) {
  thread_local ReusedRepository kept;
  if (kept.opened && !kept.dir.empty() && kept.dir == dir && same_file(kept.git_dir, kept.device, kept.inode) &&
      nothing_nearer(dir, kept.opened->root)) {
    return &*kept.opened;
  }
  kept = ReusedRepository{};
  auto opened = open_repository(dir);
  if (!opened) return nullptr;
  kept.opened = std::move(opened);
  struct stat st {};
  // Only an absolute directory inside a working tree whose git directory can
  // be told apart from a new one is kept for the next call.
  const char* git_dir = git_repository_path(kept.opened->repo.get());
  if (dir.is_absolute() && !kept.opened->root.empty() && git_dir && ::stat(git_dir, &st) == 0) {
    kept.dir = dir;
    kept.git_dir = git_dir;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
  }
  // One not kept is this call's alone and is dropped on the next.
  return &*kept.opened;
}

std::optional<stdfs::path> discover_root(const stdfs::path& dir) {
  auto opened = open_repository(dir);
  if (!opened || opened->root.empty()) return std::nullopt;
  return std::move(opened->root);
}

}  // namespace zelk::scope
