#pragma once
// The bodies of the live-sync commands. Each takes the process context and
// its output streams and gives the exit status or an error for the program's
// edge to render.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cloud/live_sync/live_sync.hpp"
#include "live/crdt_daemon/crdt_daemon.hpp"
#include "live/sync_worker/sync_worker.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_cmd {

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool colour = false;
};

// `zelk live sync push <file>`: the file's functions in one push.
Result<void> sync_push(const repo::Context& context, const std::string& file, Io io);
// `zelk live sync pull` and `zelk pull`: teammates' bodies, listed with
// `dry_run`, else applied.
Result<void> sync_pull(const repo::Context& context, bool dry_run, bool allow_red, Io io);
// `zelk live sync status`: the cloud's counts for this repository and branch
// and the local outbox; false when the status could not be fetched (its line
// is printed).
bool sync_status(const repo::Context& context, Io io);
// `zelk live sync commits`: the branch's newest `limit` commits mirrored;
// no repository above the current directory is the error.
Result<void> sync_commits(const repo::Context& context, std::uint64_t limit, Io io);
// `zelk live sync backfill`: the stored snapshots' metadata sent (also
// outside a repository, then with no remote address).
void sync_backfill(const repo::Context& context, Io io);
// `zelk live sync graph`: the working tree's code graph pushed; no
// repository, or a bare one, is the error.
Result<void> sync_graph(const repo::Context& context, Io io);
// `zelk share`: the functions of every changed file, one push per file;
// gives the number of files whose push failed.
Result<std::size_t> share(const repo::Context& context, Io io);

// The files `live start` and `daemon` record their process id in.
std::filesystem::path live_pid_file(const std::filesystem::path& root);
std::filesystem::path daemon_pid_file(const std::filesystem::path& root);
// `zelk live stop`: ends the `live start` and `daemon` processes this
// checkout recorded, when they still are those processes (their command line
// and working directory are checked), and removes the records. Gives how many
// it stopped.
std::size_t stop(const repo::Context& context, Io io);

// What `zelk live start` runs beside the worker: the live WebSocket thread
// (markers under `.zelk/live`), in collaboration mode the CRDT push and pull
// loops (the push loop takes the saved paths from `saved`), and the
// auto-responder for unread team messages. The threads are detached and end
// when the session's running flag clears.
sync_worker::Companions program_companions(const repo::Context& context,
                                           std::shared_ptr<crdt_daemon::PathChannel> saved);

// `zelk live start`: the tracker in live mode on this thread, the sync worker
// beside it, until `running` clears. `companions` are the worker's; every
// path the watcher reports is pushed to `saved` when it is given.
Result<void> start(const repo::Context& context, std::shared_ptr<std::atomic<bool>> running,
                   sync_worker::Companions companions, Io io,
                   std::shared_ptr<crdt_daemon::PathChannel> saved = nullptr);
// `zelk live status`: the team host's line, who and where this checkout is,
// the buffered events and the latest of them, then the team's presence when a
// token is configured. Every failure is a line of the report.
void status(const repo::Context& context, Io io);
// The team host's one-line status ("Mothership: online (…)" or offline).
std::string host_line(const live_sync::HostStatus& host, bool colour);
// `zelk live impacts [--json]`: the cross-branch impact alerts for this branch.
void impacts(const repo::Context& context, bool json, Io io);

// `zelk init`'s autostart: `program` (a path, or a name looked up on PATH)
// started as `<program> daemon` in `dir`, in a session of its own with its
// input and output on the null device, not waited for; its process id.
Result<std::uint32_t> start_daemon(const std::string& program, const std::filesystem::path& dir);

// `zelk daemon`: the tracker in plain mode until the root goes away.
Result<void> daemon(const repo::Context& context, Io io);

// Asks the user to pick one of `choices` (the first preselected); the index
// picked, or why no answer could be had.
using Picker = std::function<Result<std::size_t>(const std::string& title, const std::vector<std::string>& choices)>;
// `zelk resolve`: the cloud's open function-body conflicts, listed (`list`)
// or walked with a winner picked per conflict (`walk`).
Result<void> resolve(const repo::Context& context, bool list, bool walk, const Picker& pick, Io io);

// `zelk merge <branch>`: another branch's function bodies against the local
// files. New functions are written (asked first unless `auto_accept`),
// identical ones left alone, and each conflict written only when the user
// takes the incoming body. `dry_run` shows and writes nothing. Every file is
// snapshotted before it changes; paths outside the tree are never written.
Result<void> merge(const repo::Context& context, const std::string& branch, bool dry_run, bool auto_accept,
                   const Picker& pick, Io io);

// Team knowledge of the cloud service. A reply outside 2xx is an error even
// when its body is JSON: a refused upvote is no upvote.
Result<Json> query_team_knowledge(const repo::Context& context, const std::optional<std::string>& search,
                                  const std::optional<std::string>& category, std::uint64_t limit);
Result<Json> store_team_knowledge(const repo::Context& context, const std::string& question, const std::string& answer,
                                  const std::optional<std::string>& category, const std::vector<std::string>& tags,
                                  const std::string& source);
Result<Json> upvote_team_knowledge(const repo::Context& context, const std::string& id);
// `zelk team knowledge store|query|upvote`.
Result<void> knowledge_store(const repo::Context& context, const std::string& question, const std::string& answer,
                             const std::string& category, const std::vector<std::string>& tags, Io io);
Result<void> knowledge_query(const repo::Context& context, const std::optional<std::string>& search,
                             const std::optional<std::string>& category, std::uint64_t limit, bool json, Io io);
Result<void> knowledge_upvote(const repo::Context& context, const std::string& id, Io io);

// The team part of `zelk save`: each saved file's function bodies pushed,
// then the scaffolds of the files.
void save_sync(const repo::Context& context, const std::vector<std::string>& files, Io io);

// `zelk beat`: the session beat, its outcome dropped.
void beat(const repo::Context& context, const std::optional<std::string>& session, const std::string& agent,
          std::string_view stdin_text);

}  // namespace zelk::live_cmd
