// The session files, the active pointer and the commands on the stored session.

#include "orchestrate/orchestrate_records/session_store.hpp"

#include <chrono>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::orchestrate_records {

namespace {

namespace stdfs = std::filesystem;

// Keeps orchestration sessions as JSON files, with a small pointer file holding the id of the
// active one, and carries out the commands on them. Helpers ending in _unlocked do the file work
// and take no lock; the functions that save take it once and then call them. Pausing or cancelling
// reads the stored session, alters its status and time and writes it back under that one lock.
// Listing and status read without it.
constexpr std::string_view kPointer = "ACTIVE_SESSION";

// An id passes this test before it is joined to a path, so text such as `../x` never becomes a
// file name.
bool names_a_session(std::string_view id) { return id.size() == 36 && uuid::is_valid(id); }

Result<fs::FileLock> lock(const repo::Context& ctx) { return fs::FileLock::acquire(orchestrate_dir(ctx) / ".lock"); }

// A clock before the epoch gives 0; casting the negative count to unsigned would wrap to a huge
// time.
std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

Result<void> save_unlocked(const repo::Context& ctx, const OrchestrationSession& session) {
  if (!names_a_session(session.id)) return fail("Failed to write session: `" + session.id + "` is not a session id");
  const stdfs::path dir = orchestrate_dir(ctx);
  if (auto made = fs::create_directories(dir); !made) return fail("Failed to create orchestrate dir: " + made.error().message);
  if (auto w = fs::write_bytes(dir / (session.id + ".json"), session_text(session)); !w) {
    return fail("Failed to write session: " + w.error().message);
  }
  // The pointer goes last, so it is not moved to a session whose file failed to write. If this
  // second write fails, the new session file stays and an error comes back.
  if (auto w = fs::write_bytes(dir / kPointer, session.id); !w) return fail("Failed to write active pointer: " + w.error().message);
  return {};
}

Result<std::optional<OrchestrationSession>> active_unlocked(const repo::Context& ctx) {
  const stdfs::path dir = orchestrate_dir(ctx);
  auto pointer = fs::read_file(dir / kPointer);
  if (!pointer) {
    if (pointer.error().reason == Reason::not_found) return std::optional<OrchestrationSession>();
    return std::unexpected(pointer.error());
  }
  // Trimming lets a pointer file that ends in a line break still match the 36-character test.
  const std::string id(text::trim(*pointer));
  if (id.empty()) return std::optional<OrchestrationSession>();
  // A pointer is repository data: anything but a session id never names a path.
  if (!names_a_session(id)) return fail("Session not found: `" + id + "` is not a session id");
  auto text = fs::read_file(dir / (id + ".json"));
  // A missing pointer means no active session, but a pointer to a missing file is an error.
  if (!text) return fail("Session not found: " + text.error().message);
  auto session = parse_session(*text);
  if (!session) return fail("Invalid session JSON: " + session.error().message);
  return std::optional(std::move(*session));
}

Result<OrchestrationSession> require_active(const repo::Context& ctx) {
  auto active = active_unlocked(ctx);
  if (!active) return std::unexpected(active.error());
  if (!*active) return fail("No active orchestration session");
  return std::move(**active);
}

}  // namespace

stdfs::path orchestrate_dir(const repo::Context& ctx) { return ctx.cwd / ".zelk" / "orchestrate"; }

// Stores the status it is given without looking at the file already there; a run that must honour
// a stored pause uses save_session_adopting_stop.
Result<void> save_session(const repo::Context& ctx, const OrchestrationSession& session) {
  auto held = lock(ctx);
  if (!held) return fail("Failed to create orchestrate dir: " + held.error().message);
  return save_unlocked(ctx, session);
}

namespace {

// Changes the caller's copy and needs the lock held. A copy that is already finished keeps its
// status: with Completed in memory and Paused on disk, it stays Completed.
void adopt_unlocked(const repo::Context& ctx, OrchestrationSession& session) {
  if (session.status != OrchestrationStatus::Running || !names_a_session(session.id)) return;
  auto text = fs::read_file(orchestrate_dir(ctx) / (session.id + ".json"));
  if (!text) return;
  auto stored = parse_session(*text);
  if (!stored) return;
  if (stored->status == OrchestrationStatus::Paused || stored->status == OrchestrationStatus::Cancelled) {
    session.status = stored->status;
  }
}

}  // namespace

Result<void> adopt_stored_stop(const repo::Context& ctx, OrchestrationSession& session) {
  auto held = lock(ctx);
  if (!held) return fail("Failed to create orchestrate dir: " + held.error().message);
  adopt_unlocked(ctx, session);
  return {};
}

Result<void> save_session_adopting_stop(const repo::Context& ctx, OrchestrationSession& session) {
  auto held = lock(ctx);
  if (!held) return fail("Failed to create orchestrate dir: " + held.error().message);
  // Adopting and writing share one lock, so a pause stored by another process lands either before
  // this read and is taken over, or after the write and stands.
  adopt_unlocked(ctx, session);
  if (session.status != OrchestrationStatus::Cancelled) return save_unlocked(ctx, session);
  // A cancelled session is no longer the active one: its file is written, the pointer is not.
  if (!names_a_session(session.id)) return fail("Failed to write session: `" + session.id + "` is not a session id");
  if (auto w = fs::write_bytes(orchestrate_dir(ctx) / (session.id + ".json"), session_text(session)); !w) {
    return fail("Failed to write session: " + w.error().message);
  }
  return {};
}

Result<std::optional<OrchestrationSession>> get_active_session(const repo::Context& ctx) { return active_unlocked(ctx); }

void clear_active_pointer(const repo::Context& ctx) {
  // Every failure, a missing pointer included, leaves nothing to do.
  if (auto removed = fs::remove_file(orchestrate_dir(ctx) / kPointer); !removed) {
  }
}

Result<std::vector<OrchestrationSession>> list_sessions(const repo::Context& ctx) {
  std::vector<OrchestrationSession> out;
  const stdfs::path dir = orchestrate_dir(ctx);
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return out;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const stdfs::path p = it->path();
    // The pointer has no extension, and the name `.lock` counts as having none because its dot
    // comes first, so both are passed over.
    if (p.extension() != ".json") continue;
    auto text = fs::read_file(p);
    if (!text) continue;
    if (auto session = parse_session(*text)) out.push_back(std::move(*session));
  }
  // A failed increment turns the iterator into the end one and so ends the loop, which is why its
  // error has to be tested here.
  if (ec) return fail(ec.message());
  sort_for_listing(out);
  return out;
}

Result<OrchestrationSession> pause_session(const repo::Context& ctx) {
  // Nothing to change is found without the lock, so a refusal leaves no file behind.
  if (auto first = require_active(ctx); !first) return first;
  auto held = lock(ctx);
  if (!held) return std::unexpected(held.error());
  // The first read was made without the lock and may be stale, so the session is read again before
  // its status is judged.
  auto session = require_active(ctx);
  if (!session) return session;
  if (session->status != OrchestrationStatus::Running) {
    return fail("Session is not running (status: " + std::string(display(session->status)) + ")");
  }
  session->status = OrchestrationStatus::Paused;
  session->updated_at = now_secs(ctx);
  if (auto saved = save_unlocked(ctx, *session); !saved) return std::unexpected(saved.error());
  return session;
}

Result<OrchestrationSession> cancel_session(const repo::Context& ctx) {
  // Nothing to change is found without the lock, so a refusal leaves no file behind.
  if (auto first = require_active(ctx); !first) return first;
  auto held = lock(ctx);
  if (!held) return std::unexpected(held.error());
  auto session = require_active(ctx);
  if (!session) return session;
  // Unlike pausing, this does not test the status, so a Planning or Paused session can be
  // cancelled too.
  session->status = OrchestrationStatus::Cancelled;
  session->updated_at = now_secs(ctx);
  if (auto saved = save_unlocked(ctx, *session); !saved) return std::unexpected(saved.error());
  // Must follow the save, since save_unlocked writes the pointer again.
  clear_active_pointer(ctx);
  return session;
}

Result<std::string> get_status_summary(const repo::Context& ctx) {
  auto active = active_unlocked(ctx);
  if (!active) return std::unexpected(active.error());
  if (!*active) return std::string("No active orchestration session.");
  const OrchestrationSession& s = **active;
  std::size_t passed = 0;
  for (const auto& w : s.waves) passed += w.status == WaveStatus::Passed ? 1 : 0;
  const std::size_t total = s.waves.size();
  // Integer division rounds down, so 1 of 3 gives 33; the zero test avoids dividing by zero for a
  // session without waves.
  const std::size_t pct = total == 0 ? 0 : passed * 100 / total;
  // current_wave counts from 0 and is shown from 1. The comparison also guards the index into
  // waves, since a stored file may hold a larger number.
  const std::string current = s.current_wave < total
                                  ? "Current: Wave " + std::to_string(s.current_wave + 1) + " \xE2\x80\x94 " +
                                        s.waves[s.current_wave].action
                                  : std::string("All waves complete");
  return "Session: " + s.id.substr(0, 8) + " | Status: " + std::string(display(s.status)) +
         " | Progress: " + std::to_string(passed) + "/" + std::to_string(total) + " waves (" + std::to_string(pct) +
         "%) | " + current;
}

stdfs::path daemon_state_path(const repo::Context& ctx) {
  const stdfs::path root = ctx.home ? repo::HomeLayout(*ctx.home).dir() / "workspaces" : stdfs::path("/tmp/zelk-workspaces");
  return root / "DAEMON_STATE.json";
}

Result<std::optional<std::string>> read_daemon_state_text(const repo::Context& ctx) {
  auto text = fs::read_file(daemon_state_path(ctx));
  if (!text) {
    // A missing file becomes an empty optional; other reasons for a failed read stay errors.
    if (text.error().reason == Reason::not_found) return std::optional<std::string>();
    return std::unexpected(text.error());
  }
  return std::optional(std::move(*text));
}

}  // namespace zelk::orchestrate_records
