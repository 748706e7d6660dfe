#include "code/snapshot/snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::snapshot {

namespace {

// The largest source file copied. A copy is stored as a JSON document, which
// escaping can make up to six times longer, and a document is read back only
// below the platform's read limit.
constexpr std::size_t kMaxSourceBytes = std::size_t{32} << 20;
static_assert(6 * kMaxSourceBytes < fs::kDefaultReadLimit);

// The cause in a platform error ("failed to write X: Not a directory"): the
// text after its last ": ".
std::string cause_of(const Error& error) {
  const std::size_t at = error.message.rfind(": ");
  return at == std::string::npos ? error.message : error.message.substr(at + 2);
}

// How many suffixes are tried before a copy gives up on a name of its own;
// random suffixes of 32 bits make a second try already unlikely.
constexpr int kNameAttempts = 16;

// Writes the document whole to a temporary file beside its final name (no
// link under `.zelk` followed), then gives it that name only if no document
// has it yet: a hard link fails on an existing name, where a rename would
// replace another copy. False (no error) when the name is taken.
Result<bool> publish_document(const stdfs::path& full, std::string_view bytes) {
  const stdfs::path temp = stdfs::path(full.string() + ".tmp");
  if (auto w = fs::write_bytes(temp, bytes); !w) return fail(fmt::format("Write error: {}", cause_of(w.error())));
  const int rc = ::link(temp.c_str(), full.c_str());
  const int err = errno;
  // The temporary goes either way; one left behind by a failed removal holds
  // a copy already published or refused, and its name is this copy's alone.
  [[maybe_unused]] const auto removed = fs::remove_file(temp);
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV)
    return fail(fmt::format("Write error: {}", fs::errno_text(err)));
  // A file system without hard links: the name is created exclusively and
  // written in place (a reader that meets it half written skips it).
  fs::UniqueFd fd(fs::open_retry(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return false;
    return fail(fmt::format("Write error: {}", fs::errno_text(errno)));
  }
  if (!fs::write_all(fd.get(), bytes)) {
    const int werr = errno;
    fd.reset();
    ::unlink(full.c_str());
    return fail(fmt::format("Write error: {}", fs::errno_text(werr)));
  }
  return true;
}

// Builds, names and writes one copy into `dir`.
Result<StagedSnapshot> write_copy(const stdfs::path& dir, FileSnapshot snapshot) {
  auto bytes = serialize(snapshot);
  if (!bytes) return std::unexpected(bytes.error());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    StagedSnapshot staged;
    staged.name = document_name(snapshot.file_path, snapshot.timestamp, crypto::hex_encode(crypto::random_bytes(4)));
    staged.document = dir / staged.name;
    auto published = publish_document(staged.document, *bytes);
    if (!published) return std::unexpected(published.error());
    if (!*published) continue;
    staged.snapshot = std::move(snapshot);
    return staged;
  }
  return fail("Write error: no free document name");
}

// `shown` is the source as the caller named it, for the error.
Result<StagedSnapshot> take_copy(const stdfs::path& dir, const stdfs::path& source, const stdfs::path& shown,
                                 std::string_view file_path, std::string_view trigger, std::string_view agent_id,
                                 std::uint64_t now_ms) {
  auto content = read_text(source);
  if (!content) return fail(fmt::format("Cannot snapshot {}: {}", shown.string(), content.error().message));
  FileSnapshot s;
  s.file_path = std::string(file_path);
  s.content = std::move(*content);
  s.timestamp = now_ms;
  s.trigger = std::string(trigger);
  s.agent_id = std::string(agent_id);
  return write_copy(dir, std::move(s));
}

template <class F>
void for_each_entry(const stdfs::path& dir, F&& visit) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    visit(it->path());
  }
}

// A document of the store: a regular file reached through no link, size-capped.
std::optional<FileSnapshot> load(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  auto s = parse_snapshot(*text);
  if (!s) return std::nullopt;
  return std::move(*s);
}

void sort_newest_first(std::vector<FileSnapshot>& v) {
  std::stable_sort(v.begin(), v.end(), [](const FileSnapshot& a, const FileSnapshot& b) {
    return a.timestamp > b.timestamp;
  });
}

std::vector<std::pair<stdfs::path, FileSnapshot>> snapshots_in(const stdfs::path& dir, std::string_view file_path);

// Keeps the newest kMaxPerFile copies of the file in the store `dir`; the oldest go first.
void prune_file_snapshots(const stdfs::path& dir, std::string_view file_path) {
  auto all = snapshots_in(dir, file_path);
  if (all.size() <= kMaxPerFile) return;
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.second.timestamp < b.second.timestamp; });
  const std::size_t excess = all.size() - kMaxPerFile;
  for (std::size_t i = 0; i < excess; ++i) (void)fs::remove_file(all[i].first);
}

// URL of the remote "origin" of the repository at `root`.
std::optional<std::string> origin_url(const stdfs::path& root) {
  auto repo = git::open(root);
  if (!repo) return std::nullopt;
  auto url = git::config_string(repo->get(), "remote.origin.url");
  if (url && !json::is_valid_utf8(*url)) return std::nullopt;
  return url;
}

void announce(const FileSnapshot& s, const stdfs::path& root, const repo::Context& context, const Announcer& send) {
  if (!send) return;
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  if (!cfg.sync_enabled || !cfg.cloud_api_token) return;
  SnapshotAnnouncement a;
  a.file_path = s.file_path;
  a.content_sha256 = crypto::sha256_hex(s.content);
  a.size_bytes = s.content.size();
  a.trigger = s.trigger;
  a.agent_id = s.agent_id;
  a.repo_url = origin_url(root);
  send(a);
}

}  // namespace

Result<std::string> read_text(const stdfs::path& path) {
  fs::ReadOptions options;
  options.max_bytes = kMaxSourceBytes;
  auto bytes = fs::read_file(path, options);
  if (!bytes) {
    // The caller names the file itself, so only the reason is passed on.
    return fail(cause_of(bytes.error()));
  }
  if (!json::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<std::string> serialize(const FileSnapshot& s) {
  for (std::string_view field : {std::string_view(s.file_path), std::string_view(s.content),
                                 std::string_view(s.trigger), std::string_view(s.agent_id)})
    if (!json::is_valid_utf8(field)) return fail("Serialize error: text is not valid UTF-8");
  Json j = Json::object();
  j["file_path"] = s.file_path;
  j["content"] = s.content;
  j["timestamp"] = s.timestamp;
  j["trigger"] = s.trigger;
  j["agent_id"] = s.agent_id;
  return json::dump(j);
}

Result<FileSnapshot> parse_snapshot(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto f = json::Fields::of(*node, "struct FileSnapshot", json::Duplicates::error);
  if (!f) return std::unexpected(f.error());
  FileSnapshot s;
  ZELK_TAKE(s.file_path, f->text("file_path"));
  ZELK_TAKE(s.content, f->text("content"));
  ZELK_TAKE(s.timestamp, f->u64("timestamp"));
  ZELK_TAKE(s.trigger, f->text("trigger"));
  ZELK_TAKE(s.agent_id, f->text("agent_id"));
  return s;
}

std::string flatten_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' || c == '\\')
      out += "__";
    else
      out.push_back(c);
  }
  return out;
}

std::string path_digest(std::string_view file_path) { return crypto::sha256_hex(file_path).substr(0, 32); }

std::string document_name(std::string_view file_path, std::uint64_t timestamp, std::string_view suffix) {
  return fmt::format("{}__{}__{}.json", path_digest(file_path), timestamp, suffix);
}

std::string legacy_document_name(std::string_view file_path, std::uint64_t timestamp) {
  return fmt::format("{}__{}.json", flatten_path(file_path), timestamp);
}

SnapshotStore::SnapshotStore(repo::Context context, Announcer announcer)
    : context_(std::move(context)), announcer_(std::move(announcer)) {}

stdfs::path SnapshotStore::dir() const { return repo::Layout(context_.root.value_or(context_.cwd)).snapshots(); }

std::uint64_t SnapshotStore::now_millis() const {
  auto since = context_.now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<StagedSnapshot> SnapshotStore::stage_file(std::string_view file_path, std::string_view trigger,
                                                 std::string_view agent_id) const {
  // A failure to create the directory shows up as the write error below.
  const stdfs::path store = dir();
  (void)fs::create_directories(store);
  const stdfs::path shown(std::string{file_path});
  return take_copy(store, context_.cwd / shown, shown, file_path, trigger, agent_id, now_millis());
}

Result<StagedSnapshot> SnapshotStore::stage_file_at(const stdfs::path& repo_root, std::string_view file_path,
                                                    std::string_view trigger, std::string_view agent_id) const {
  const stdfs::path store = repo::Layout(repo_root).snapshots();
  // A failure to create the directory shows up as the write error of the copy.
  (void)fs::create_directories(store);
  const stdfs::path source = repo_root / std::string(file_path);
  return take_copy(store, source, source, file_path, trigger, agent_id, now_millis());
}

void SnapshotStore::commit_staged(const StagedSnapshot& staged) const {
  // The store is the document's directory, .zelk/snapshots under the repository's root.
  const stdfs::path store = staged.document.parent_path();
  prune_file_snapshots(store, staged.snapshot.file_path);
  stdfs::path root = store.parent_path().parent_path();
  if (root.empty()) root = ".";
  announce(staged.snapshot, root, context_, announcer_);
}

void SnapshotStore::discard_staged(const StagedSnapshot& staged) {
  (void)fs::remove_file(staged.document);
}

Result<std::string> SnapshotStore::snapshot_file(std::string_view file_path, std::string_view trigger,
                                                 std::string_view agent_id) const {
  auto staged = stage_file(file_path, trigger, agent_id);
  if (!staged) return std::unexpected(staged.error());
  commit_staged(*staged);
  return staged->name;
}

Result<std::string> SnapshotStore::snapshot_file_as(std::string_view file_path, std::string_view key,
                                                    std::string_view trigger, std::string_view agent_id) const {
  const stdfs::path store = dir();
  // A failure to create the directory shows up as the write error of the copy.
  (void)fs::create_directories(store);
  const stdfs::path shown(std::string{file_path});
  auto staged = take_copy(store, context_.cwd / shown, shown, key, trigger, agent_id, now_millis());
  if (!staged) return std::unexpected(staged.error());
  commit_staged(*staged);
  return staged->name;
}

std::string store_key(const repo::Context& context, std::string_view file_path) {
  const std::string given(file_path);
  if (!context.root) return given;
  const stdfs::path full = (context.cwd / given).lexically_normal();
  stdfs::path root = context.root->lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
  const stdfs::path rel = full.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return given;
  return rel.generic_string();
}

Result<std::string> SnapshotStore::snapshot_external(const stdfs::path& repo_root, const stdfs::path& source,
                                                     std::string_view file_path, std::string_view trigger,
                                                     std::string_view agent_id) const {
  const stdfs::path store = repo::Layout(repo_root).snapshots();
  if (auto made = fs::create_directories(store); !made)
    return fail(fmt::format("Cannot create snapshot dir: {}", cause_of(made.error())));
  auto staged = take_copy(store, source, source, file_path, trigger, agent_id, now_millis());
  if (!staged) return std::unexpected(staged.error());
  return staged->name;
}

namespace {

// The copies of one file: documents named after its digest, and those of
// earlier versions named after its flattened path.
std::vector<std::pair<stdfs::path, FileSnapshot>> snapshots_in(const stdfs::path& dir, std::string_view file_path) {
  const std::string prefix = fmt::format("{}__", path_digest(file_path));
  const std::string legacy_prefix = fmt::format("{}__", flatten_path(file_path));
  std::vector<std::pair<stdfs::path, FileSnapshot>> out;
  for_each_entry(dir, [&](const stdfs::path& p) {
    const std::string name = json::utf8_lossy(p.filename().string());
    if (!name.ends_with(".json") || !(name.starts_with(prefix) || name.starts_with(legacy_prefix))) return;
    auto s = load(p);
    if (s && s->file_path == file_path) out.emplace_back(p, std::move(*s));
  });
  return out;
}

}  // namespace

std::vector<std::pair<stdfs::path, FileSnapshot>> SnapshotStore::snapshots_of(std::string_view file_path) const {
  return snapshots_in(dir(), file_path);
}

std::vector<FileSnapshot> SnapshotStore::snapshots_for_file_at(const stdfs::path& repo_root, std::string_view file_path) {
  std::vector<FileSnapshot> out;
  for (auto& [path, s] : snapshots_in(repo::Layout(repo_root).snapshots(), file_path)) out.push_back(std::move(s));
  sort_newest_first(out);
  return out;
}

std::vector<FileSnapshot> SnapshotStore::get_all_snapshots() const {
  const stdfs::path store = dir();
  // The listing leaves the store's folder in place for the writers that follow; a folder that
  // cannot be made lists as empty.
  (void)fs::create_directories(store);
  std::vector<FileSnapshot> out;
  for_each_entry(store, [&](const stdfs::path& p) {
    if (p.extension() != ".json") return;
    if (auto s = load(p)) out.push_back(std::move(*s));
  });
  sort_newest_first(out);
  return out;
}

std::vector<FileSnapshot> SnapshotStore::get_snapshots_for_file(std::string_view file_path) const {
  (void)fs::create_directories(dir());
  std::vector<FileSnapshot> out;
  for (auto& [path, s] : snapshots_of(file_path)) out.push_back(std::move(s));
  sort_newest_first(out);
  return out;
}

std::optional<FileSnapshot> SnapshotStore::find_snapshot_with_node(std::string_view file_path, std::string_view text) const {
  for (FileSnapshot& s : get_snapshots_for_file(file_path))
    if (s.content.find(text) != std::string::npos) return std::move(s);
  return std::nullopt;
}

void SnapshotStore::prune_global() const {
  std::vector<std::pair<stdfs::path, std::uint64_t>> seen;
  for_each_entry(dir(), [&](const stdfs::path& p) {
    if (p.extension() != ".json") return;
    if (auto s = load(p)) seen.emplace_back(p, s->timestamp);
  });
  if (seen.size() <= kMaxTotal) return;
  std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::size_t excess = seen.size() - kMaxTotal;
  for (std::size_t i = 0; i < excess; ++i) (void)fs::remove_file(seen[i].first);
}

}  // namespace zelk::snapshot
