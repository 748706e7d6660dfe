#pragma once
// `zelk doctor`: the health of a repository and of this machine's copies of
// zelk. collect_report gathers it without changing anything (the JSON form);
// run_interactive prints the same checks with their repairs.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

struct git_repository;

namespace zelk::doctor {

struct ZelkBinary {
  std::string path;
  std::string version;  // "unknown" when the copy could not be asked
  bool operator==(const ZelkBinary&) const = default;
};

struct BinaryHealth {
  ZelkBinary running;
  std::vector<ZelkBinary> on_path;
  std::optional<ZelkBinary> hook_invokes;
  bool version_skew = false;
};

struct StuckSession {
  std::string session_id;
  std::string agent_id;
  std::uint64_t files_touched = 0;
  std::string reason;
};

struct SnapshotHealth {
  std::uint64_t total = 0;
  std::uint64_t orphaned = 0;
  std::uint64_t approx_kb = 0;
  bool oversized = false;
};

struct ShadowHealth {
  bool exists = false;
  std::uint64_t checkpoints = 0;
};

struct ImmatureCell {
  std::string cell;
  std::uint64_t samples = 0;
};

struct SkillLedgerHealth {
  bool present = false;
  bool readable = false;
  std::uint64_t recorded = 0;
  std::uint64_t dirty = 0;
  std::uint64_t total_cells = 0;
  std::uint32_t min_samples = 10;
  std::vector<ImmatureCell> immature_cells;
};

struct ReplayOrphan {
  std::string branch;
  std::string path;
};

struct DoctorReport {
  std::vector<StuckSession> stuck_sessions;
  SnapshotHealth snapshots;
  bool hooks_installed = false;
  ShadowHealth shadow;
  std::uint64_t plugins_loaded = 0;
  Json signing;
  Json cloud_rotation;
  SkillLedgerHealth skill_ledger;
  std::vector<ReplayOrphan> replay_orphans;
  BinaryHealth binaries;
  std::uint64_t issues_found = 0;
};

// One stored file snapshot as the doctor sees it.
struct SnapshotEntry {
  std::string file_path;
  std::uint64_t content_bytes = 0;
};

// What the doctor asks of the rest of the system. The program's edge fills
// what it has; a check whose service is absent reports its empty answer.
struct Services {
  std::function<std::vector<SnapshotEntry>()> snapshots;  // the stored snapshots
  std::function<void()> prune_snapshots;                  // keep the newest 500
  std::function<Json()> signing_health;
  std::function<Json()> cloud_rotation;  // drift of the key-rotation chain for "MCP Agent"
  std::function<bool()> cloud_credentials;  // whether cloud credentials are configured
  std::function<std::uint64_t()> plugin_count;
  // The checkout's agent sessions: those that seem to hang, with why; ending
  // one for good; the number of ended ones quiet for more than `days` days;
  // the active session's cost in its one-line form, none without one.
  std::function<std::vector<StuckSession>()> stuck_sessions;
  std::function<bool(const std::string& session_id)> force_end_session;
  std::function<std::uint64_t(std::uint64_t days)> stale_sessions;
  std::function<std::optional<std::string>()> session_cost;
  // Asks a yes/no question of the user, `default_yes` taking an empty answer;
  // none when it cannot be asked or answered (then the doctor repairs nothing).
  std::function<std::optional<bool>(std::string_view question, bool default_yes)> confirm;
  // The replay worktrees an interrupted replay left behind, in git's order;
  // removing them all, giving how many were removed.
  std::function<std::vector<ReplayOrphan>()> replay_orphans;
  std::function<std::uint64_t()> prune_replay_orphans;
};

// The process facts the doctor reads: the context's cwd (the repository is
// opened there, without searching upwards) and its variables PATH, HOME and
// ZELK_ACCESSIBLE; the running copy's path and version.
struct Probe {
  repo::Context context;
  std::string running_path;
  std::string running_version;
};

// The first token of the hook's non-comment lines whose last path component
// is "zelk" (quotes and semicolons trimmed).
std::optional<std::string> extract_hook_binary(std::string_view hook_text);
// "<path> --version" with /dev/null for input and a 3-second bound: the word
// after a first word "zelk", else "unknown".
std::string version_of(const std::string& path);
BinaryHealth probe_binaries(const Probe& probe);

// Checkpoints archived on refs/heads/zelk/checkpoints (0 without the branch).
Result<std::uint64_t> count_shadow_checkpoints(git_repository* repo);

DoctorReport collect_report(const Probe& probe, const Services& services);
Json to_json(const DoctorReport& report);

// The report an agent's health check gets: one line per finding and the
// number of issues, without colour. It ends the stuck sessions and prunes a
// store of more than 400 snapshots on the way, and asks nothing.
std::string agent_report(const Probe& probe, const Services& services);

// The services the checkout's own stores give (snapshots and their prune,
// the signing key, stuck, ended and stale sessions, the replay worktrees
// left behind) for the process `pid`;
// the cloud's and the cost's are left to the caller.
Services store_services(const repo::Context& context, std::uint32_t pid);

// The interactive run: prints each check and its repair; the error of
// opening the repository when there is none (the lines before it printed).
Result<void> run_interactive(const Probe& probe, const Services& services, bool colour, std::ostream& out);

}  // namespace zelk::doctor
