/*
 * Keeps the files of a checkout in step with their CRDT documents in both directions. Saved paths
 * enter through a PathChannel, wait in a SettleQueue until they are quiet, and are then read,
 * turned into an update by the session and sent by the transport. In the other direction a pull
 * round fetches operations after the branch's stored cursor, merges them and writes the text to
 * disk. Both directions go through a CrdtSession, which yields no update for text it already
 * holds, so a file just written by a pull is not pushed back. The loops run until a shared flag is
 * cleared.
 */
#include "live/crdt_daemon/crdt_daemon.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <thread>
#include <utility>

#include "cloud/cloud_zones/cloud_zones.hpp"
#include "live/event_context/event_context.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::crdt_daemon {

namespace {

namespace stdfs = std::filesystem;

stdfs::path enabled_marker(const stdfs::path& base) { return repo::Layout(base).live() / "crdt_enabled"; }
stdfs::path pending_marker(const stdfs::path& base) { return repo::Layout(base).live() / "crdt_pending"; }

// lstat looks at the link itself, so a link with a missing target still counts. A path that cannot
// be looked at is reported as no link.
bool is_link(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The file's text when it is a regular file (no link) holding UTF-8.
std::optional<std::string> disk_text(const stdfs::path& path) {
  fs::ReadOptions options;
  options.max_bytes = crdt::kMaxDocumentBytes;
  auto text = fs::read_file(path, options);
  if (!text || !json::is_valid_utf8(*text) || is_link(path)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// The three switches are alternatives and the first that is on decides. Removing the marker
// therefore does not turn the mode off for a cloud-routed repository or while the variable is set.
bool live_crdt_enabled(const repo::Context& context) {
  if (cloud_zones::cloud_routed_for_current_repo(context)) return true;
  std::error_code ec;
  // Only the marker's presence counts; its content is not read.
  if (stdfs::exists(stdfs::symlink_status(enabled_marker(context.cwd), ec))) return true;
  auto var = context.var("ZELK_LIVE_CRDT");
  return var && *var == "1";
}

Result<void> set_crdt_enabled(const stdfs::path& base, bool enabled) {
  if (enabled) {
    if (auto made = fs::create_directories(enabled_marker(base).parent_path()); !made) return std::unexpected(made.error());
    return fs::write_bytes(enabled_marker(base), "1");
  }
  // Removing a marker that is already gone counts as success, so the mode can be switched off
  // twice.
  auto removed = fs::remove_file(enabled_marker(base));
  if (!removed) return std::unexpected(removed.error());
  return {};
}

std::string current_branch(const repo::Context& context) {
  std::string branch = event_context::current_branch(context);
  // Documents and cursors are keyed by branch, so a usable name is needed even where no branch can
  // be found.
  return branch == "unknown" ? "main" : branch;
}

// Walks the path part by part from the checkout and refuses at the first bad one: src/../../x
// stops at its first "..". An empty part is refused too, which covers a trailing slash, since src/
// ends in an empty component.
std::optional<stdfs::path> pull_target(const repo::Context& context, std::string_view file_path) {
  if (file_path.empty() || !json::is_valid_utf8(file_path)) return std::nullopt;
  const stdfs::path rel(file_path);
  if (rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  stdfs::path at = context.cwd;
  for (const auto& part : rel) {
    const std::string name = part.string();
    // A peer never writes into git's or zelk's own folders (hooks, policy.toml).
    if (name.empty() || name == "." || name == ".." || name == ".git" || name == ".zelk") return std::nullopt;
    at /= part;
    // Checked at each level, not just at the end, because a linked folder halfway down would lead
    // the write out of the checkout.
    if (is_link(at)) return std::nullopt;
  }
  if (!crdt::is_crdt_eligible(context, rel)) return std::nullopt;
  std::error_code ec;
  const auto status = stdfs::symlink_status(at, ec);
  // A path where nothing stands yet is accepted, since an operation may bring a new file. An
  // existing folder or other special file is not.
  if (stdfs::exists(status) && !stdfs::is_regular_file(status)) return std::nullopt;
  return at;
}

// For each operation the order is: check the path, take in the disk text, merge the update, write
// the result. Taking in the disk text after the merge would make the session see the older file as
// an edit that removes the teammate's change.
PullRound pull_round(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport) {
  PullRound round;
  const std::string branch = current_branch(context);
  crdt::CrdtCursors cursors = crdt::load_cursors(context.cwd);
  // A branch without a stored cursor is asked for from 0.
  const std::int64_t since = cursors.by_branch.count(branch) ? cursors.by_branch[branch] : 0;
  round.cursor = since;
  auto pulled = transport.pull_crdt(branch, since);
  if (!pulled) {
    round.error = pulled.error().message;
  } else {
    for (const crdt::PulledOp& op : pulled->ops) {
      auto target = pull_target(context, op.file_path);
      if (!target) {
        ++round.skipped;
        continue;
      }
      // A save not yet settled goes into the document first, so the merge keeps it.
      if (auto disk = disk_text(*target)) {
        if (auto local = session.ingest_disk(branch, op.file_path, *disk)) {
          // A push that fails is dropped: the change stays in the document and
          // travels with the next update of the file.
          if (transport.push_crdt(branch, *local)) ++round.pushed;
        }
      }
      auto text = session.apply_inbound(branch, op.file_path, op.update_b64);
      std::error_code ec;
      // The merge has already reached the document at this point. Only the write is left out when
      // the parent folder is missing, so a pull creates no directories.
      if (!text || !stdfs::is_directory(stdfs::symlink_status(target->parent_path(), ec))) {
        ++round.skipped;
        continue;
      }
      fs::WriteOptions options;
      options.create_dirs = false;
      if (fs::write_bytes(*target, *text, options)) ++round.applied;
      else ++round.skipped;
    }
    // The cursor follows the reply as a whole, so skipped operations do not hold it back. An equal
    // or smaller value is ignored, which keeps the stored cursor from moving backwards.
    if (pulled->cursor > since) {
      cursors.by_branch[branch] = pulled->cursor;
      round.cursor = pulled->cursor;
      // Ignored: an unsaved cursor only means these operations come again.
      (void)crdt::save_cursors(context.cwd, cursors);
    }
  }
  (void)fs::remove_file(pending_marker(context.cwd));  // ignored: the marker is only a hint
  return round;
}

// False covers an unreadable file, text the document already holds and a failed send alike.
bool push_path(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport,
               const std::string& rel_path) {
  const stdfs::path path = stdfs::path(rel_path).is_absolute() ? stdfs::path(rel_path) : context.cwd / rel_path;
  auto text = disk_text(path);
  if (!text) return false;
  const std::string branch = current_branch(context);
  // The path as given becomes part of the document's key, so it must be spelled like the path in
  // pulled operations for both to reach the same document.
  auto update = session.ingest_disk(branch, json::utf8_lossy(rel_path), *text);
  if (!update) return false;
  return static_cast<bool>(transport.push_crdt(branch, *update));
}

// A repeated path overwrites its time, so each new save starts the wait again.
void SettleQueue::note(const std::string& rel_path, Clock::time_point at) { pending_[rel_path] = at; }

std::vector<std::string> SettleQueue::take_settled(Clock::time_point now) {
  std::vector<std::string> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second >= settle_) {
      out.push_back(it->first);
      // erase returns the next entry, so the loop advances itself only when it keeps one.
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void PathChannel::push(std::string rel_path) {
  {
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(rel_path));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  ready_.notify_one();
}

std::vector<std::string> PathChannel::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups and returns at once if paths arrived before the
  // call. After a timeout the result is simply empty.
  ready_.wait_for(lock, limit, [this] { return !paths_.empty(); });
  return std::exchange(paths_, {});
}

// The queue belongs to this thread alone and needs no lock. The 200 ms wait bounds how late a
// cleared flag or a settled file is noticed while the loop is idle: with a 500 ms settle time, a
// file goes out roughly 500 to 700 ms after its last event. Paths still settling when the flag is
// cleared are not sent.
void push_loop(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport,
               PathChannel& channel, const std::shared_ptr<std::atomic<bool>>& running, std::chrono::milliseconds settle) {
  SettleQueue queue(settle);
  while (running->load()) {
    for (const std::string& path : channel.wait(std::chrono::milliseconds(200))) {
      if (crdt::is_crdt_eligible(context, path)) queue.note(path, SettleQueue::Clock::now());
    }
    for (const std::string& path : queue.take_settled(SettleQueue::Clock::now())) {
      (void)push_path(context, session, transport, path);  // a push that fails waits for the file's next save
    }
  }
}

// The first round runs at once and the interval is counted from the end of a round, so a slow
// round delays the next one instead of overlapping it.
void pull_loop(const repo::Context& context, crdt::CrdtSession& session, transport::LiveTransport& transport,
               const std::shared_ptr<std::atomic<bool>>& running, std::chrono::milliseconds interval) {
  while (running->load()) {
    (void)pull_round(context, session, transport);  // a round reports nothing; the next one retries
    // Sleeps in short steps so that a cleared flag ends the loop promptly.
    const auto until = std::chrono::steady_clock::now() + interval;
    while (running->load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(interval, std::chrono::milliseconds(100)));
    }
  }
}

void print_status(const repo::Context& context, std::ostream& out) {
  // Starts as an empty object so that a checkout without cursors prints {} and not null.
  Json by_branch = Json::object();
  for (const auto& [branch, cursor] : crdt::load_cursors(context.cwd).by_branch) by_branch[branch] = cursor;
  Json doc = Json::object();
  doc["by_branch"] = std::move(by_branch);
  out << json::dump_pretty(doc) << "\n";
}

// Uses a session of its own, which reads documents from the store. Skipped operations do not make
// the command fail; only a failed pull does.
Result<void> run_pull(const repo::Context& context, std::ostream& out, bool colour) {
  crdt::CrdtSession session(context);
  transport::CloudTransport transport(context);
  const PullRound round = pull_round(context, session, transport);
  if (round.error) return fail(fmt::format("crdt pull: {}", *round.error));
  const term::Paint p{colour};
  out << fmt::format("{} {} applied, {} skipped on {} — cursor {}\n", p.wrap("1;32", "✓"), round.applied, round.skipped,
                     p.wrap("36", current_branch(context)), round.cursor);
  return {};
}

}  // namespace zelk::crdt_daemon
