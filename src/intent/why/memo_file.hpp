#pragma once
// The files `why` remembers answers in, under the repository's `.zelk/cache/`
// (which `.zelk/.gitignore` leaves out): one JSON object holding one list,
// newest first. Private to the module.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::why::memo_file {

// `.zelk/cache/<name>` of the checkout at `workdir`.
std::filesystem::path path(const std::string& workdir, std::string_view name);

// Whether the checkout at `workdir` has its `.zelk` folder: memories are kept
// only there (none is created).
bool can_remember(const std::string& workdir);

// The side-file lock a memory is re-read, changed and written under, so a
// `why` running beside this one keeps what it added. With `wait` the lock is
// waited for, and a lock that cannot be taken at all leaves the update to go
// on unguarded; without, a lock another process holds makes `may_write`
// false and the caller writes nothing.
class UpdateLock {
 public:
  explicit UpdateLock(const std::filesystem::path& file, bool wait = true);
  bool may_write() const { return may_write_; }

 private:
  std::optional<fs::FileLock> held_;
  bool may_write_ = true;
};

// The objects of the list under `key`, in order; a missing, foreign or
// damaged file (or one over a MiB) gives none, and so does anything in the
// list that is not an object.
std::vector<Json> read_list(const std::filesystem::path& file, std::string_view key);
// The same in two steps, for a reader that looks at the text first: the
// file's text (nothing when missing, unreadable or over a MiB), and the list
// in a text.
std::optional<std::string> read_text(const std::filesystem::path& file);
std::vector<Json> list_in(std::string_view text, std::string_view key);

// Replaces the file with `{key: list}`, under the update lock: through a
// spare kept beside it (see fs::WriteOptions::through_spare). A file that
// cannot be written is left as it was: what it would have remembered is
// found again the next time.
void write_list(const std::filesystem::path& file, std::string_view key, Json list);
// The same in two steps: the new file made first (nothing when it cannot be),
// the list written into it and put in place later.
std::optional<fs::PendingWrite> begin_write(const std::filesystem::path& file);
void finish_list(fs::PendingWrite& write, std::string_view key, Json list);

}  // namespace zelk::why::memo_file
