// The doctor's services over the checkout's own stores, shared by the
// command line and the agent tool so both judge the same records.

#include "code/snapshot/snapshot.hpp"
#include "health/doctor/doctor.hpp"
#include "identity/signing_health/signing_health.hpp"
#include "review/replay/replay.hpp"
#include "session/session_age/session_age.hpp"
#include "session/session_store/session_store.hpp"

namespace zelk::doctor {

// Fills a Services value with closures over the checkout's own snapshot, session, signing and
// replay code. Each closure holds its own copy of the context, and the session ones the pid too,
// so the result may outlive the arguments. Snapshot and session stores are built afresh inside
// each call, and what they list is reshaped into the doctor's types. The callbacks for cloud,
// cost, plugins and confirmation stay empty.
Services store_services(const repo::Context& rc, std::uint32_t pid) {
  Services s;
  s.snapshots = [rc] {
    std::vector<SnapshotEntry> out;
    for (const auto& snap : snapshot::SnapshotStore(rc).get_all_snapshots())
      out.push_back({snap.file_path, snap.content.size()});
    return out;
  };
  s.prune_snapshots = [rc] { snapshot::SnapshotStore(rc).prune_global(); };
  s.signing_health = [rc] { return signing_health::probe(rc); };
  s.stuck_sessions = [rc, pid] {
    std::vector<StuckSession> out;
    for (auto& st : session_age::find_stuck_sessions(rc, session::SessionDerudur(rc, pid)))
      out.push_back({st.session.session_id, st.session.agent_id, st.session.files_touched.size(), st.reason});
    return out;
  };
  s.force_end_session = [rc, pid](const std::string& id) { return session::SessionDerudur(rc, pid).force_end_session(id); };
  s.stale_sessions = [rc, pid](std::uint64_t days) -> std::uint64_t {
    return session_age::stale_sessions(rc, session::SessionDerudur(rc, pid), days).size();
  };
  s.replay_orphans = [rc] {
    std::vector<ReplayOrphan> out;
    // The loop variable is a non-const reference so that both strings can be moved into the
    // doctor's type instead of copied.
    for (auto& o : replay::worktree::list_orphans(rc, rc.cwd)) out.push_back({std::move(o.branch), std::move(o.path)});
    return out;
  };
  s.prune_replay_orphans = [rc]() -> std::uint64_t { return replay::worktree::prune_orphans(rc, rc.cwd).size(); };
  return s;
}

}  // namespace zelk::doctor
