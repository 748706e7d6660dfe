/*
 * Buffers live events in a file until they are delivered, and keeps short-lived marks on functions
 * that were just changed. Events are appended to one file; a drain renames that file aside, reads
 * it, hands the events over and removes it only after delivery succeeded, so an interrupted or
 * failed pass leaves its batch for the next one. The marks live in a separate JSON map from file
 * and function to a time in seconds, rewritten under a lock. All state is on disk below the given
 * base, so processes share it.
 */
#include "live/buffer/buffer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::buffer {

namespace {

namespace stdfs = std::filesystem;

stdfs::path buffer_path(const stdfs::path& base) { return repo::Layout(base).live() / "events.jsonl"; }
stdfs::path aside_path(const stdfs::path& base) { return repo::Layout(base).live() / "events.sending.jsonl"; }
stdfs::path dirty_path(const stdfs::path& base) { return repo::Layout(base).live() / "dirty_functions.json"; }

// A last line without its end is read too: the parse decides whether it is whole.
std::vector<LiveEvent> read_events(const stdfs::path& path) {
  std::vector<LiveEvent> events;
  auto text = fs::read_file(path);
  if (!text || !json::is_valid_utf8(*text)) return events;
  for (std::string_view line : zelk::text::split_lines(*text)) {
    if (auto event = live_events::parse_event(line)) events.push_back(std::move(*event));
  }
  return events;
}

// Counts non-empty lines without parsing them, so the number can be higher than the count of
// events read_events returns for the same file.
std::size_t count_lines(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return 0;
  std::size_t n = 0;
  for (std::string_view line : zelk::text::split_lines(*text)) n += line.empty() ? 0 : 1;
  return n;
}

// Compares device and inode, which shows whether the path still leads to the open file. lstat is
// used so that a symbolic link put at the path is compared as itself and does not pass for its
// target.
bool same_file(int fd, const stdfs::path& path) {
  struct stat by_fd {};
  struct stat by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::lstat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Renames the buffer aside under the lock its appenders take, so that an
// append either finished before (and is in the renamed file) or finds the
// path renamed and writes to a new buffer.
bool move_aside(const stdfs::path& from, const stdfs::path& to) {
  for (int tries = 0; tries < 16; ++tries) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
    // FIFO, which the regular-file check then turns away.
    fs::UniqueFd fd(fs::open_retry(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!fs::flock_retry(fd.get(), LOCK_EX)) return false;
    // Another process may have renamed the buffer between the open and the lock; the lock would
    // then be on a file no longer at this path, so the loop opens the path again, up to 16 times.
    if (!same_file(fd.get(), from)) continue;  // replaced while we waited
    // The lock is still held here and is released when fd closes on return.
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  return false;
}

}  // namespace

std::string new_event_id() { return uuid::v4(); }

Result<void> append(const stdfs::path& base, const LiveEvent& event) {
  fs::AppendOptions options;
  options.mode = 0666;
  return fs::append_line(buffer_path(base), live_events::to_line(event), options);
}

// A batch left over from an earlier pass is taken before the current buffer is touched, since
// renaming over it would lose its events. An unset aside in the result means there is nothing to
// deliver or finish.
Taken take(const stdfs::path& base) {
  Taken taken;
  const stdfs::path aside = aside_path(base);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link also counts as present and
  // reaches the check below.
  if (!stdfs::exists(stdfs::symlink_status(aside, ec)) && !move_aside(buffer_path(base), aside)) return taken;
  if (stdfs::is_symlink(stdfs::symlink_status(aside, ec))) {
    // Never ours: a planted link is removed, not followed.
    (void)fs::remove_file(aside);  // ignored: nothing to send either way
    return taken;
  }
  taken.events = read_events(aside);
  taken.aside = aside;
  return taken;
}

// Call it only once the events are delivered, as it removes their last copy on disk. A Taken
// without an aside file is a successful no-op.
Result<void> finish(const Taken& taken) {
  if (!taken.aside) return {};
  auto removed = fs::remove_file(*taken.aside);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<std::size_t> drain(const stdfs::path& base, const Deliver& deliver) {
  Taken taken = take(base);
  if (!taken.aside) return std::size_t{0};
  // With no parsed events deliver is not called, and the aside file goes straight to finish.
  if (!taken.events.empty() && !deliver(taken.events)) {
    // Kept aside: the next pass sends these first.
    return fail("the events were neither delivered nor queued; they stay for the next pass");
  }
  // If removal fails after a delivery, the file stays and the next pass delivers the same events
  // again, so the receiver must cope with repeats.
  if (auto done = finish(taken); !done) return std::unexpected(done.error());
  return taken.events.size();
}

// Includes a batch set aside but not yet finished, so events waiting for another attempt still
// count.
std::size_t count(const stdfs::path& base) { return count_lines(buffer_path(base)) + count_lines(aside_path(base)); }

std::vector<LiveEvent> recent(const stdfs::path& base, std::size_t limit) {
  std::vector<LiveEvent> all = read_events(buffer_path(base));
  // The oldest events are at the front: with five events and a limit of 2, the first three are
  // erased. A batch already moved aside is not looked at.
  if (all.size() > limit) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(limit));
  return all;
}

// A missing, oversized (over 16 MiB) or unparsable file reads as no marks, since the marks are
// advisory.
DirtyMap load_dirty(const stdfs::path& base) {
  DirtyMap map;
  auto text = fs::read_file(dirty_path(base), {.max_bytes = std::size_t{16} << 20});
  if (!text) return map;
  auto node = json::parse_node(*text);
  if (!node || node->kind != json::Node::Kind::Object) return map;
  for (const auto& [key, value] : node->members) {
    // One value that is not an unsigned number discards the whole map, including the entries
    // already copied.
    if (value.kind != json::Node::Kind::Unsigned) return {};
    map[key] = value.u;
  }
  return map;
}

namespace {

bool fresh(std::uint64_t marked, std::uint64_t now_s) {
  // A mark from the future, as after the clock is set back, has age 0; the plain subtraction would
  // wrap around to a huge age and make it stale.
  const std::uint64_t age = marked > now_s ? 0 : now_s - marked;
  return age < kDirtySeconds;
}

// The file src/a.cpp and function run give "src/a.cpp::run"; marking and lookup must build the key
// the same way.
std::string dirty_key(std::string_view file, std::string_view function) { return fmt::format("{}::{}", file, function); }

}  // namespace

bool is_dirty(const stdfs::path& base, std::string_view file, std::string_view function, std::uint64_t now_s) {
  const DirtyMap map = load_dirty(base);
  auto it = map.find(dirty_key(file, function));
  return it != map.end() && fresh(it->second, now_s);
}

// The file must be spelled as it will be in is_dirty, because the key is compared as text.
Result<void> mark_dirty(const stdfs::path& base, std::string_view file, const std::vector<FunctionChange>& changes,
                        std::uint64_t now_s) {
  const stdfs::path path = dirty_path(base);
  // The lock is held from the load to the write; otherwise two processes could load the same map
  // and the later write would drop the other's marks.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(path));
  if (!lock) return std::unexpected(lock.error());
  DirtyMap map = load_dirty(base);
  for (const FunctionChange& c : changes) {
    // A deleted function gets no new mark, but one it already has stays until it ages out.
    if (c.change_type != ChangeType::deleted) map[dirty_key(file, c.name)] = now_s;
  }
  Json out = Json::object();
  for (const auto& [key, marked] : map) {
    // Expired marks are dropped on each rewrite, which keeps the file from growing without end.
    if (fresh(marked, now_s)) out[key] = marked;
  }
  fs::WriteOptions options;
  options.durable = false;  // advisory marks: a crash loses at most the latest copy
  return fs::write_bytes(path, json::dump(out), options);
}

}  // namespace zelk::buffer
