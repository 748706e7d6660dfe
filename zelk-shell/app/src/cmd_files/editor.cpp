/*
 * Lists folders, reads files as text or base64, and writes, creates, renames and deletes paths for
 * an editor and its file tree. Each file operation first turns the given path into a checked one,
 * through editor_path, or through entry_path where a link itself must be acted on, and stops if
 * that is refused. Replies and messages show the path as it was given. Writing, file creation,
 * renaming and deletion stamp the given path in the shared tracker just before they touch the
 * disk, so whoever notices the change finds the stamp already there.
 */
#include "cmd_files/editor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "cmd_files/git_run.hpp"
#include "cmd_files/git_tree.hpp"
#include "cmd_files/paths.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::cmd_files {

namespace stdfs = std::filesystem;

void EditorWriteTracker::stamp(std::string path) {
  const auto now = clock_();
  // The clock is read before the lock is taken, so a clock supplied by the caller never runs under
  // the mutex.
  std::lock_guard lock(mutex_);
  stamps_[std::move(path)] = now;
  // Old stamps are removed only here. If nothing has been stamped since, stamped_at can still
  // return one older than 60 seconds, so its caller has to compare the time itself.
  std::erase_if(stamps_, [&](const auto& kv) { return now - kv.second >= std::chrono::seconds(60); });
}

std::optional<std::chrono::steady_clock::time_point> EditorWriteTracker::stamped_at(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = stamps_.find(path);
  if (it == stamps_.end()) return std::nullopt;
  return it->second;
}

namespace {

// The extension after the last full stop of the last component, lower-cased
// in ASCII; none for a name whose only full stop begins it.
std::optional<std::string> extension_of(std::string_view path) {
  const stdfs::path p(path);
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  // "a/B.TAR.GZ" gives "gz", ".bashrc" gives none, and "notes." gives an empty extension, which is
  // not the same as none. ".." needs its own test because its last full stop is at index 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return zelk::text::to_lower_ascii(name.substr(dot + 1));
}

// The metadata of a path, following links.
bool stat_of(const stdfs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

}  // namespace

std::string language_for(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext || !zelk::text::is_utf8(*ext)) return "plaintext";
  // The extension arrives in lower case, so an entry with a capital letter would never match.
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"rs", "rust"},         {"md", "markdown"},     {"mdx", "markdown"},   {"ts", "typescript"},
      {"tsx", "typescript"},  {"js", "javascript"},   {"jsx", "javascript"}, {"mjs", "javascript"},
      {"cjs", "javascript"},  {"py", "python"},       {"go", "go"},          {"sh", "shell"},
      {"zsh", "shell"},       {"bash", "shell"},      {"fish", "shell"},     {"yml", "yaml"},
      {"yaml", "yaml"},       {"htm", "html"},        {"html", "html"},      {"css", "css"},
      {"scss", "css"},        {"sass", "css"},        {"toml", "toml"},      {"json", "json"},
      {"jsonc", "json"}};
  for (auto [e, lang] : kTable)
    if (*ext == e) return std::string(lang);
  return "plaintext";
}

std::string media_type_for(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return "application/octet-stream";
  // read_file_base64 derives is_image from the "image/" prefix of this answer, so a type added
  // here decides that flag too.
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"md", "text/plain"},      {"txt", "text/plain"},       {"log", "text/plain"},      {"png", "image/png"},
      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},      {"gif", "image/gif"},       {"webp", "image/webp"},
      {"heic", "image/heic"},    {"bmp", "image/bmp"},        {"svg", "image/svg+xml"},   {"pdf", "application/pdf"},
      {"json", "application/json"}};
  for (auto [e, type] : kTable)
    if (*ext == e) return std::string(type);
  return "application/octet-stream";
}

bool is_always_hidden(std::string_view name) {
  static constexpr std::string_view kHidden[] = {
      ".git",         ".idea",    ".vscode-test", ".DS_Store",  "Thumbs.db",   "desktop.ini",   ".LSOverride",
      ".AppleDouble", "node_modules", ".next",    ".nuxt",      ".svelte-kit", ".turbo",        ".parcel-cache",
      "__pycache__",  ".tox",     ".mypy_cache",  ".ruff_cache", ".pytest_cache", ".cache",     ".gradle"};
  // The whole name is compared and case counts: ".git" is hidden, while ".github" and ".gitignore"
  // stay visible.
  for (std::string_view h : kHidden)
    if (name == h) return true;
  return false;
}

zelk::Result<zelk::Json> list_dir(std::string_view given, const stdfs::path& cwd) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (!stat_of(*path, st) || !S_ISDIR(st.st_mode)) return zelk::fail(fmt::format("not a directory: {}", lossy(given)));
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return zelk::fail(os_text(errno));
  struct Entry {
    std::string name;
    std::string lower;
    std::string path;
    bool is_dir;
  };
  std::vector<Entry> entries;
  // Entry paths are built on the text that was given, so listing "src" relative to cwd returns
  // "src/main.rs", not an absolute path.
  const stdfs::path shown(given);
  // errno tells readdir's end from its failure only when cleared before
  // each call: the stat of an entry (a dangling link, a link loop) sets it.
  int read_err = 0;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      read_err = errno;
      break;
    }
    const std::string name = d->d_name;
    if (name == "." || name == ".." || is_always_hidden(name)) continue;
    struct stat est {};
    // Links are followed, so a link to a folder is shown as a folder. An entry whose stat fails,
    // such as a dangling link, is still listed, as a file.
    const bool is_dir = stat_of(*path / name, est) && S_ISDIR(est.st_mode);
    const std::string text = lossy(name);
    entries.push_back({text, zelk::text::to_lower(text), lossy((shown / name).string()), is_dir});
  }
  ::closedir(dir);
  // A read that fails midway gives an error and drops the entries collected so far, so a partial
  // listing can't pass for a whole one.
  if (read_err != 0) return zelk::fail(os_text(read_err));
  // Names that differ only in case, such as "README" and "readme", compare equal here, and the
  // stable sort leaves them in the order readdir gave.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.lower < b.lower;
  });
  // The status letters of the repository that holds the folder, keyed by
  // canonical path.
  std::map<std::string, std::string> status;
  // Being outside a repository is not an error: the map stays empty and every git_status becomes
  // null.
  if (auto top = run_git(*path, {"rev-parse", "--show-toplevel"}); top && top->success()) {
    // Only the listed folder is asked about: a whole-tree status for each
    // folder opened costs the whole tree every time.
    const stdfs::path toplevel = trimmed(top->out);
    // With the top at /w/repo, the folder /w/repo/src gives "src", which is passed on. The top
    // itself gives ".", and a folder whose text does not lie below the top gives a result starting
    // with ".."; both pass an empty string instead.
    const stdfs::path rel = path->lexically_relative(toplevel);
    const bool below = !rel.empty() && *rel.begin() != "..";
    status = git_status_map(toplevel, below && rel != "." ? rel.string() : std::string());
  }
  zelk::Json out = zelk::Json::array();
  for (const Entry& e : entries) {
    zelk::Json j = zelk::Json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["is_dir"] = e.is_dir;
    // Looked up by the resolved folder, since the path shown to the user may be relative or lead
    // through a link.
    auto it = status.find(lossy((*path / e.name).string()));
    j["git_status"] = it == status.end() ? zelk::Json(nullptr) : zelk::Json(it->second);
    out.push_back(std::move(j));
  }
  return out;
}

namespace {
// The file's bytes, up to `limit`, from a regular file only: a FIFO or a
// device (a link to /dev/zero reads for ever) is refused before it is opened
// for reading, a folder with the system's own text.
zelk::Result<std::string> bounded_read(const stdfs::path& path, const struct stat& st, std::uint64_t limit) {
  if (S_ISDIR(st.st_mode)) return zelk::fail(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return zelk::fail("not a regular file");
  zelk::fs::ReadOptions options;
  // The size in st was taken earlier, so the reader is given the limit as well and a file that has
  // grown since is still refused.
  options.max_bytes = limit;
  options.follow_links = true;
  auto data = zelk::fs::read_file(path, options);
  if (!data) return zelk::fail(os_text_of(data.error()));
  return data;
}
}  // namespace

zelk::Result<zelk::Json> read_file(std::string_view given, const stdfs::path& cwd) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (!stat_of(*path, st)) return zelk::fail(os_text(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  zelk::Json out = zelk::Json::object();
  out["path"] = lossy(given);
  out["text"] = "";
  out["size"] = size;
  out["language"] = language_for(given);
  // The reply starts out as "too_large" with empty text, so both early returns can hand it back
  // unchanged. A file over the limit is therefore a normal reply, not an error: 2,000,000 bytes
  // are still read, 2,000,001 are not.
  out["status"] = "too_large";
  if (size > kReadFileLimit) return out;
  auto data = bounded_read(*path, st, kReadFileLimit);
  if (!data) {
    if (data.error().reason == zelk::Reason::too_large) return out;  // it grew meanwhile
    return std::unexpected(data.error());
  }
  // A NUL byte within the first 8192 bytes marks the file as binary. One further on is not looked
  // for, and such a file is returned as text.
  const std::string_view head = std::string_view(*data).substr(0, 8192);
  if (head.find('\0') != std::string_view::npos) {
    out["status"] = "binary";
    return out;
  }
  out["text"] = lossy(*data);
  out["status"] = "ok";
  return out;
}

zelk::Result<zelk::Json> read_file_base64(std::string_view given, const stdfs::path& cwd) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (!stat_of(*path, st)) return zelk::fail(os_text(errno));
  // Tested before the size and before bounded_read, so a folder gets this message and not the
  // system's text.
  if (S_ISDIR(st.st_mode)) return zelk::fail("path is a directory");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > kBase64Limit) return zelk::fail(fmt::format("file too large ({} bytes)", size));
  auto data = bounded_read(*path, st, kBase64Limit);
  if (!data) return std::unexpected(data.error());
  const std::string name_raw = stdfs::path(given).filename().string();
  const std::string media = media_type_for(given);
  zelk::Json out = zelk::Json::object();
  out["path"] = lossy(given);
  // A path such as "a/b/" has an empty last component, so the name falls back to "file", as it
  // does for a name that isn't valid UTF-8.
  out["name"] = name_raw.empty() || !zelk::text::is_utf8(name_raw) ? std::string("file") : name_raw;
  out["media_type"] = media;
  out["data_base64"] = zelk::crypto::base64_encode(*data);
  out["size"] = size;
  out["is_image"] = media.starts_with("image/");
  return out;
}

zelk::Result<void> write_file(std::string_view given, std::string_view contents, const stdfs::path& cwd,
                              EditorWriteTracker& tracker) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  // The key is the path exactly as given, so "./a.txt" and "a.txt" are separate stamps. A write
  // that fails after this point leaves its stamp behind.
  tracker.stamp(std::string(given));
  // Through a temporary file renamed over the target (at a link's target,
  // which the check above keeps in the work tree): a full disk or a crash
  // leaves the old content whole, and the file's mode is kept.
  zelk::fs::WriteOptions options;
  options.create_dirs = false;
  options.follow_links = true;
  struct stat st {};
  if (stat_of(*path, st) && S_ISDIR(st.st_mode)) return zelk::fail(os_text(EISDIR));
  auto written = zelk::fs::write_bytes(*path, contents, options);
  if (!written) return zelk::fail(os_text_of(written.error()));
  return {};
}

namespace {
// The checks of a creation: nothing at the path, and an existing parent folder.
zelk::Result<void> may_create(std::string_view given, const stdfs::path& path) {
  struct stat st {};
  if (stat_of(path, st)) return zelk::fail(fmt::format("path already exists: {}", lossy(given)));
  const stdfs::path parent = stdfs::path(given).parent_path();
  const stdfs::path real_parent = path.parent_path();
  // The given text has to name a folder: "new.txt" alone is refused, while "./new.txt" has the
  // parent ".". Whether that folder exists is then tested on the resolved path.
  if (parent.empty() || !stat_of(real_parent, st) || !S_ISDIR(st.st_mode))
    return zelk::fail(fmt::format("parent does not exist: {}", lossy(parent.string())));
  return {};
}

// The entry the path names, its last component not followed (a rename or
// deletion acts on a link itself), under the work-tree rule for its folder.
zelk::Result<stdfs::path> entry_path(std::string_view given, const stdfs::path& cwd) {
  const stdfs::path p(given);
  const stdfs::path absolute = (p.is_absolute() ? p : cwd / p).lexically_normal();
  // A path ending in a slash, or the root, has no last component to keep apart, so it is resolved
  // as a whole.
  if (absolute.filename().empty() || absolute == absolute.root_path()) return editor_path(given, cwd);
  auto parent = editor_path(absolute.parent_path().string(), cwd);
  if (!parent) return zelk::fail(leaves_text(given));
  // Only the parent is resolved and the last name is appended untouched. If "cur" is a link to
  // "v2", deleting "cur" removes the link and leaves "v2" alone.
  const stdfs::path entry = *parent / absolute.filename();
  if (auto tree = work_tree_of(absolute)) {
    const stdfs::path root = resolve_path(*tree, "/");
    // The closing slash makes the prefix test stop at a component border: with the root /w/app,
    // neither /w/app2/x nor /w/app itself passes. A root of "/" already ends in one and must not
    // become "//".
    const std::string r = root.native() + (root.native().ends_with('/') ? "" : "/");
    if (!entry.native().starts_with(r)) return zelk::fail(leaves_text(given));
  }
  return entry;
}
}  // namespace

zelk::Result<void> create_file(std::string_view given, const stdfs::path& cwd, EditorWriteTracker& tracker) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  if (auto ok = may_create(given, *path); !ok) return ok;
  tracker.stamp(std::string(given));
  // O_EXCL makes the kernel refuse if anything has appeared at the path since may_create looked, a
  // link included. The mode 0666 is narrowed by the umask.
  const int fd = zelk::fs::open_retry(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return zelk::fail(os_text(errno));
  ::close(fd);
  return {};
}

zelk::Result<void> create_folder(std::string_view given, const stdfs::path& cwd) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  if (auto ok = may_create(given, *path); !ok) return ok;
  if (::mkdir(path->c_str(), 0777) != 0) return zelk::fail(os_text(errno));
  return {};
}

zelk::Result<void> rename(std::string_view from, std::string_view to, const stdfs::path& cwd,
                          EditorWriteTracker& tracker) {
  auto src = entry_path(from, cwd);
  if (!src) return std::unexpected(src.error());
  auto dst = entry_path(to, cwd);
  if (!dst) return std::unexpected(dst.error());
  struct stat st {};
  if (!stat_of(*src, st)) return zelk::fail(fmt::format("source does not exist: {}", lossy(from)));
  // ::rename would replace an existing file without asking, so an occupied destination is refused
  // first.
  if (stat_of(*dst, st)) return zelk::fail(fmt::format("destination already exists: {}", lossy(to)));
  // Both names are stamped, because the move is seen as a loss at one path and an arrival at the
  // other.
  tracker.stamp(std::string(from));
  tracker.stamp(std::string(to));
  if (::rename(src->c_str(), dst->c_str()) != 0) return zelk::fail(os_text(errno));
  return {};
}

zelk::Result<void> remove(std::string_view given, const stdfs::path& cwd, EditorWriteTracker& tracker) {
  auto path = entry_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (!stat_of(*path, st)) return zelk::fail(fmt::format("path does not exist: {}", lossy(given)));
  tracker.stamp(std::string(given));
  struct stat lst {};
  // lstat, not stat: a link to a folder must go to unlink below, and only a real folder is emptied
  // recursively.
  if (::lstat(path->c_str(), &lst) == 0 && S_ISDIR(lst.st_mode)) {
    // remove_all removes links it meets, never what they lead to.
    std::error_code ec;
    stdfs::remove_all(*path, ec);
    if (ec) return zelk::fail(os_text(ec.value()));
    return {};
  }
  if (::unlink(path->c_str()) != 0) return zelk::fail(os_text(errno));
  return {};
}

zelk::Result<void> reveal_in_finder(std::string_view given, const stdfs::path& cwd) {
  auto path = editor_path(given, cwd);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (!stat_of(*path, st)) return zelk::fail(fmt::format("path does not exist: {}", lossy(given)));
  // The folder that holds the path is opened: "src/a.txt" opens "src". A bare name has no parent
  // text, so the name itself is handed over.
  stdfs::path folder = stdfs::path(given).parent_path();
  if (folder.empty()) folder = stdfs::path(given);
  std::string arg = folder.string();
  // A folder named like an option is handed over as a path.
  if (arg.starts_with("-")) arg = "./" + arg;
  zelk::proc::Command cmd;
  cmd.program = "xdg-open";
  cmd.args = {arg};
  // The argument may be relative to the caller's folder, so the command has to start there.
  cmd.cwd = cwd;
  auto out = zelk::proc::run(cmd);
  if (!out) return zelk::fail(os_text_of(out.error()));
  if (out->exit_code != 0) return zelk::fail(lossy(out->err));
  return {};
}

// Gives the same reply on each call: no bundle path and every flag false, with all the keys
// present for the reader.
zelk::Json app_bundle_location() {
  zelk::Json j = zelk::Json::object();
  j["bundle_path"] = nullptr;
  j["translocated"] = false;
  j["in_applications"] = false;
  j["writable"] = false;
  return j;
}

}  // namespace zelk_shell_lib::cmd_files
