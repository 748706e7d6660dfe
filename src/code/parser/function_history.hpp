#pragma once
// Function history: per source file, a JSON-lines log of the versions of its
// functions, one line each time a function's content hash changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk::function_history {

namespace stdfs = std::filesystem;

// One recorded version of one function.
struct Entry {
  std::string file_path;
  std::string function_name;
  std::string function_kind;
  std::string content_hash;
  std::string body;
  std::string recorded_by;
  std::uint64_t recorded_at = 0;  // milliseconds since the Unix epoch

  bool operator==(const Entry&) const = default;
};

// The log line of an entry (compact JSON, no newline).
std::string entry_line(const Entry& entry);
Result<Entry> parse_entry(std::string_view line);

// A log holds at most this many non-blank lines after each append.
inline constexpr std::size_t kMaxLogLines = 200;

class FunctionHistory {
 public:
  // Usually the repository's ".zelk/function_history"; its grandparent is the
  // repository root when relative log keys are formed. A relative `dir` is
  // used as given, and an absolute file path is then keyed whole, as no
  // root can be told for it.
  explicit FunctionHistory(stdfs::path dir) : dir_(std::move(dir)) {}
  // The same with a relative `dir` taken under `base` (the caller's
  // directory); an absolute `dir` ignores it.
  FunctionHistory(const stdfs::path& dir, const stdfs::path& base) : dir_(dir.is_absolute() ? dir : base / dir) {}

  const stdfs::path& dir() const { return dir_; }

  stdfs::path log_path(std::string_view file_path) const;
  // The stable side file every writer of a log locks: "<log>.lock".
  static stdfs::path lock_path(const stdfs::path& log);
  // Appends the entries whose hash differs from the last known version of
  // their name, under the log's lock; returns the number of lines appended.
  // A log that would pass kMaxLogLines is replaced by its newest lines. The
  // error of the first log that could not be written (earlier logs keep their lines).
  Result<std::size_t> record(const std::vector<Entry>& entries) const;
  // Newest first.
  std::vector<Entry> entries_for(std::string_view file_path) const;
  std::vector<Entry> entries_for_symbol(std::string_view function_name) const;
  // Earlier versions of a function that differ from `current_body` (trimmed),
  // newest first, one per content hash.
  std::vector<Entry> differing(std::string_view file_path, std::string_view function_name,
                               const std::optional<std::string>& current_body) const;

 private:
  stdfs::path dir_;
};

// Parses each file and records every named definition's body. A relative
// path is read under the context's directory and logged as given. The
// recorder is dev_identity::git_user of the context, the time its clock.
Result<std::size_t> record_files(const FunctionHistory& history, const zelk::repo::Context& context,
                                 const std::vector<std::string>& paths);
// Records the given files (relative ones taken under the root unless they
// exist under the context's directory), or the changed files of the repository.
Result<std::size_t> record_for_intent(const FunctionHistory& history, const zelk::repo::Context& context,
                                      const stdfs::path& repo_root, const std::vector<std::string>& paths);
// Up to 64 changed tracked files of the repository, joined to the root.
std::vector<std::string> dirty_files(const stdfs::path& repo_root);

}  // namespace zelk::function_history
