#pragma once
// The file snapshot store: whole-file copies of source files taken before
// something changes them, one compact JSON document per copy in the
// repository's ".zelk/snapshots" directory. The store keeps no state in
// memory; every operation works on the directory afresh.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::snapshot {

namespace stdfs = std::filesystem;

// One saved copy of one file; fields in the order of the document's keys.
struct FileSnapshot {
  std::string file_path;       // as the caller passed it
  std::string content;         // the whole text of the file (UTF-8)
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch, 0 before it
  std::string trigger;         // what caused the copy, e.g. "pre_rewind"
  std::string agent_id;        // who caused it

  bool operator==(const FileSnapshot&) const = default;
};

// Copies of one file left after each new copy of it.
inline constexpr std::size_t kMaxPerFile = 50;
// Copies left in the whole store by prune_global.
inline constexpr std::size_t kMaxTotal = 500;

// Compact JSON with the keys file_path, content, timestamp, trigger, agent_id.
// Fails ("Serialize error: ...") when a text field is not valid UTF-8.
Result<std::string> serialize(const FileSnapshot& snapshot);
// All five keys required, unknown keys ignored, a key given twice rejected.
Result<FileSnapshot> parse_snapshot(std::string_view text);
// Every "/" and then every "\" replaced by "__".
std::string flatten_path(std::string_view path);
// The first 32 hex digits of the SHA-256 of the path: what a document's name
// starts with, whatever the path's length or characters.
std::string path_digest(std::string_view file_path);
// "{path digest}__{timestamp}__{suffix}.json", the name a copy is written
// under. The name is short for any path, distinct paths ("a/b.py" and
// "a__b.py") get distinct names, and the suffix (chosen at random, the name
// created exclusively) keeps two copies of one millisecond apart. The path
// itself is kept inside the document, which readers always compare.
std::string document_name(std::string_view file_path, std::uint64_t timestamp, std::string_view suffix);
// "{flattened path}__{timestamp}.json", the name earlier versions wrote; such
// documents are still listed and read.
std::string legacy_document_name(std::string_view file_path, std::uint64_t timestamp);

// What the cloud service hears of a new copy: never the content.
struct SnapshotAnnouncement {
  std::string file_path;
  std::string content_sha256;  // 64 lower-case hex digits
  std::uint64_t size_bytes = 0;
  std::string trigger;
  std::string agent_id;
  std::optional<std::string> repo_url;  // URL of the remote "origin", when there is one

  bool operator==(const SnapshotAnnouncement&) const = default;
};
// The sender of announcements (the cloud sync client gives one to the store);
// with none nothing is sent.
using Announcer = std::function<void(const SnapshotAnnouncement&)>;

// A copy written into the store whose per-file bound and announcement are
// still to come; see SnapshotStore::stage_file.
struct StagedSnapshot {
  std::string name;     // the document's file name
  stdfs::path document;  // its path
  FileSnapshot snapshot;
};

// The store is .zelk/snapshots (repo::Layout::snapshots) of the context's
// repository root, or of its directory outside a repository; relative file
// paths are taken from the context's directory and copies are timed by its
// clock. The `_at` calls work on the checkout they are given instead.
class SnapshotStore {
 public:
  explicit SnapshotStore(repo::Context context, Announcer announcer = {});

  // Copies the file into the store, keeps the 50 newest copies of it and
  // announces the copy when cloud sync is on. Returns the document's name.
  // Errors: "Cannot snapshot {path}: {why}", "Serialize error: {}",
  // "Write error: {}" (also when the rename fails).
  Result<std::string> snapshot_file(std::string_view file_path, std::string_view trigger,
                                    std::string_view agent_id) const;
  // The same, the copy recorded under `key` (see store_key) instead of the path as given; the
  // file is still read from the path, and the errors name it.
  Result<std::string> snapshot_file_as(std::string_view file_path, std::string_view key, std::string_view trigger,
                                       std::string_view agent_id) const;
  // Copies `source` into the store of another checkout under `repo_root`,
  // recorded as `file_path`; no per-file bound, no announcement. Adds the
  // error "Cannot create snapshot dir: {}".
  Result<std::string> snapshot_external(const stdfs::path& repo_root, const stdfs::path& source,
                                        std::string_view file_path, std::string_view trigger,
                                        std::string_view agent_id) const;

  // Every readable copy, newest first (stable for equal times).
  std::vector<FileSnapshot> get_all_snapshots() const;
  // The readable copies whose file_path is exactly `file_path`, newest first.
  std::vector<FileSnapshot> get_snapshots_for_file(std::string_view file_path) const;
  // The same from the store of the checkout at `repo_root`; reads only.
  static std::vector<FileSnapshot> snapshots_for_file_at(const stdfs::path& repo_root, std::string_view file_path);
  // (document path, copy) of that file, in directory order.
  std::vector<std::pair<stdfs::path, FileSnapshot>> snapshots_of(std::string_view file_path) const;
  // The newest copy of the file whose content contains `text`.
  std::optional<FileSnapshot> find_snapshot_with_node(std::string_view file_path, std::string_view text) const;
  // Deletes the oldest readable copies beyond 500.
  void prune_global() const;

  // snapshot_file in two halves, for a caller that may still have to take
  // the copy back: stage_file writes the document (the first four errors of
  // snapshot_file) and leaves every other copy alone; commit_staged then
  // applies the per-file bound and the announcement, and discard_staged
  // removes the document again, leaving the store as it was.
  Result<StagedSnapshot> stage_file(std::string_view file_path, std::string_view trigger,
                                    std::string_view agent_id) const;
  // stage_file for the checkout at `repo_root`: the file is `file_path` under
  // it, the store its .zelk/snapshots. commit_staged applies the bound in the
  // store the copy was staged in.
  Result<StagedSnapshot> stage_file_at(const stdfs::path& repo_root, std::string_view file_path,
                                       std::string_view trigger, std::string_view agent_id) const;
  void commit_staged(const StagedSnapshot& staged) const;
  static void discard_staged(const StagedSnapshot& staged);

 private:
  stdfs::path dir() const;
  std::uint64_t now_millis() const;

  repo::Context context_;
  Announcer announcer_;
};

// The name the store and git know a file by: `file_path` (taken from the context's directory)
// relative to the context's repository root, in normal form with "/" separators, so a copy
// taken from a subdirectory is the copy a run from the root finds. A path outside the root, or
// a context without one, is kept as given.
std::string store_key(const repo::Context& context, std::string_view file_path);

// A whole file as UTF-8 text. The error message is the system's own text
// ("No such file or directory"), or "stream did not contain valid UTF-8".
Result<std::string> read_text(const stdfs::path& path);

}  // namespace zelk::snapshot
