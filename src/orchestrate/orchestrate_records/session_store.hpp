#pragma once
// The orchestration sessions of a checkout, in ".zelk/orchestrate" under the working directory:
// one "<id>.json" per session and the "ACTIVE_SESSION" pointer, and the commands that act on
// the stored session (list, status, pause, cancel). Writers take ".zelk/orchestrate/.lock"
// around their read and save, so a pause or cancel from another process is never overwritten
// by a save made from an older copy. Only a 36-character UUID names a session file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orchestrate/orchestrate_records/orchestrate_records.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::orchestrate_records {

std::filesystem::path orchestrate_dir(const repo::Context& ctx);

// Writes "<id>.json" (indented, no final line break) and points ACTIVE_SESSION at it.
Result<void> save_session(const repo::Context& ctx, const OrchestrationSession& session);
// For a run in progress, which keeps its own copy of the session: under the lock, a pause or
// cancel that another process stored for the same id while the copy says running is taken
// into the copy (status only). The save form then writes the copy, and the pointer unless the
// session is cancelled; a stored file that is missing or does not read changes nothing.
Result<void> adopt_stored_stop(const repo::Context& ctx, OrchestrationSession& session);
Result<void> save_session_adopting_stop(const repo::Context& ctx, OrchestrationSession& session);
// The session ACTIVE_SESSION names; nothing when there is no pointer or it is blank.
Result<std::optional<OrchestrationSession>> get_active_session(const repo::Context& ctx);
void clear_active_pointer(const repo::Context& ctx);
// Every readable "*.json" session, newest first (unreadable ones skipped).
Result<std::vector<OrchestrationSession>> list_sessions(const repo::Context& ctx);
Result<OrchestrationSession> pause_session(const repo::Context& ctx);
Result<OrchestrationSession> cancel_session(const repo::Context& ctx);
// "Session: 3f2a9c1e | Status: Running | Progress: 2/5 waves (40%) | Current: Wave 3 — …", or
// "No active orchestration session." without one.
Result<std::string> get_status_summary(const repo::Context& ctx);

// The issue daemon's state file: ~/.zelk/workspaces/DAEMON_STATE.json, or
// /tmp/zelk-workspaces/DAEMON_STATE.json when no home is known.
std::filesystem::path daemon_state_path(const repo::Context& ctx);
// Its text as stored; nothing when there is no state file.
Result<std::optional<std::string>> read_daemon_state_text(const repo::Context& ctx);

}  // namespace zelk::orchestrate_records
