/*
 * Turns conflict rows into single JSON lines and back, and appends new ones to the store under an
 * exclusive lock. One field table drives both directions, so what to_json writes parse_row can
 * read. read_all and record_conflict split the text with the same rows_in, but read_all takes no
 * lock. record_conflict depends on its order: open, lock, check that the path still names the
 * locked file, read, look for an open duplicate, append. Reading before locking would let two
 * writers miss each other's row and both add the same conflict.
 */
#include "live/live_conflicts/live_conflicts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::live_conflicts {

namespace {

namespace stdfs = std::filesystem;
using json::Need;

const json::Record<ConflictedNode>& row_record() {
  using json::Absent;
  using json::AsJson;
  // Built on the first call and shared afterwards; initialising a function-local static is
  // thread-safe. The three resolution keys are left out of the line while they hold nothing, so a
  // fresh row carries none of them.
  static const json::Record<ConflictedNode> record{
      {.type_name = "struct ConflictedNode"},
      {json::field("id", &ConflictedNode::id, json::as_text, Need::required),
       json::field("file", &ConflictedNode::file, json::as_text, Need::required),
       json::field("identifier", &ConflictedNode::identifier, json::as_text, Need::required),
       json::field("base_hash", &ConflictedNode::base_hash, json::as_text, Need::required),
       json::field("ours", &ConflictedNode::ours, json::as_text, Need::required),
       json::field("theirs", &ConflictedNode::theirs, json::as_text, Need::required),
       json::field("ours_agent", &ConflictedNode::ours_agent, json::as_text, Need::required),
       json::field("theirs_agent", &ConflictedNode::theirs_agent, json::as_text, Need::required),
       json::field("opened_at", &ConflictedNode::opened_at, json::as_u64, Need::required),
       json::nullable("resolved_at", &ConflictedNode::resolved_at, json::as_u64, AsJson{}, Absent::omitted),
       json::nullable("resolved_in_commit", &ConflictedNode::resolved_in_commit, json::as_text, AsJson{},
                      Absent::omitted),
       json::nullable("resolution_body", &ConflictedNode::resolution_body, json::as_text, AsJson{},
                      Absent::omitted)}};
  return record;
}

// A last line without a line break is still read: for "a\nb" the second search finds none, nl
// becomes 3, and start = 4 ends the loop.
std::vector<ConflictedNode> rows_in(std::string_view text) {
  std::vector<ConflictedNode> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text::trim_ascii(text.substr(start, nl - start));
    start = nl + 1;
    if (line.empty()) continue;
    if (auto row = parse_row(line)) out.push_back(std::move(*row));
  }
  return out;
}

// The whole file through its descriptor.
std::optional<std::string> read_fd(int fd) {
  std::string out;
  char buf[65536];
  // Explicit offsets read from the first byte whatever the descriptor's own position is.
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
    if (out.size() > (64u << 20)) return std::nullopt;  // far beyond a few rows per merge
  }
}

}  // namespace

Json to_json(const ConflictedNode& node) { return row_record().write(node); }

Result<ConflictedNode> parse_row(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(node.error());
  return row_record().read(*node);
}

stdfs::path store_path(const stdfs::path& root) { return repo::Layout(root).dir() / "conflicts.jsonl"; }

// A store that cannot be read gives an empty list, the same as a store without rows.
std::vector<ConflictedNode> read_all(const stdfs::path& root) {
  auto text = fs::read_file(store_path(root));
  if (!text) return {};
  return rows_in(*text);
}

// False stands for a duplicate as well as for any failure on the way.
bool record_conflict(const repo::Context& ctx, const Sides& s) {
  const stdfs::path path = store_path(ctx.cwd);
  if (!fs::create_directories(path.parent_path())) return false;
  // Open and lock the file itself, as appenders do; a file renamed over it
  // while this waited for the lock is opened again.
  fs::UniqueFd fd;
  for (int tries = 0;; ++tries) {
    if (tries == 8) return false;
    // O_NOFOLLOW refuses a link in the file's place, O_NONBLOCK keeps a special file from stalling
    // the open before the S_ISREG test rejects it, and O_APPEND puts each write at the current
    // end.
    fd.reset(fs::open_retry(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.get() < 0) return false;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
    if (!fs::flock_retry(fd.get(), LOCK_EX)) return false;
    struct stat now {};
    // The lock belongs to the opened inode, not to the path, so a lock on a replaced file would
    // not hold off writers of the new one. The device is compared too, as inode numbers are unique
    // only within one.
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev) break;
  }
  auto text = read_fd(fd.get());
  // A file that is not text is someone else's: adding to it could only hide it.
  if (!text || !text::is_utf8(*text)) return false;
  for (const ConflictedNode& row : rows_in(*text)) {
    // The two sides and their agents are not compared: a changed side does not open a second row.
    // Resolved rows never block a new one.
    if (!row.resolved_at && row.file == s.file && row.identifier == s.identifier && row.base_hash == s.base_hash)
      return false;
  }
  ConflictedNode row;
  row.id = uuid::v4();
  row.file = s.file;
  row.identifier = s.identifier;
  row.base_hash = s.base_hash;
  row.ours = s.ours;
  row.theirs = s.theirs;
  row.ours_agent = s.ours_agent;
  row.theirs_agent = s.theirs_agent;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value.
  row.opened_at = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
  std::string line;
  if (!text->empty() && text->back() != '\n') line.push_back('\n');  // a torn last line stays a line of its own
  line += json::dump(to_json(row));
  line.push_back('\n');
  // Still under the lock, which lasts as long as fd is open. If the write fails midway, the next
  // call finds no final line break and starts its row on a new line.
  if (!fs::write_all(fd.get(), line)) return false;
  (void)::fsync(fd.get());  // ignored: the row is in the file either way
  return true;
}

}  // namespace zelk::live_conflicts
