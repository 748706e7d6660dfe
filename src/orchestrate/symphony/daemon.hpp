#pragma once
// `zelk symphony run`: the issue daemon. It polls the tracker for a team's issues in the active
// states and gives each new one a worker on a thread of its own, up to the concurrency limit: a
// git worktree on "symphony/<name>", the workflow's hooks, Claude Code on the rendered prompt,
// then the review, a push and a pull request through `gh`. Failed issues wait 10 s, 20 s, 40 s
// ... (capped) before they are tried again. Every pass rewrites DAEMON_STATE.json and draws a
// dashboard; when `stop` turns true the daemon waits for its running workers and ends.
// Everything goes to `err`, each line whole under one lock shared with the workers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "orchestrate/linear/linear.hpp"
#include "orchestrate/orchestrate_records/orchestrate_records.hpp"
#include "orchestrate/symphony/workflow.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::symphony {

struct Out {
  std::ostream& err;
  std::mutex& lock;
  void line(const std::string& text) const;
};

struct WorkerResult {
  std::string issue_id;
  std::string identifier;
  bool success = false;
  std::optional<std::string> pr_url;
  std::optional<std::string> error;
  std::uint64_t duration_secs = 0;
  std::optional<orchestrate_records::SessionTokenStats> usage;
};

// `sh -lc <script>` in `dir`.
Result<void> run_hook(const repo::Context& ctx, const std::string& script, const std::filesystem::path& dir);
WorkerResult run_worker(const repo::Context& ctx, const zelk_agents::Registry& catalog, const WorkflowConfig& config,
                        const linear::LinearIssue& issue, const linear::LinearClient& client, const Out& out);

// The wait before the next start of an issue that failed `failures_before` times already.
std::uint64_t retry_delay_ms(std::uint32_t failures_before, std::uint64_t cap_ms);
// A column of 30: longer texts cut at a character boundary at or before byte 29, then "…".
std::string column30(std::string_view text);

struct DaemonOptions {
  linear::ClientOptions client;  // endpoint and back-off; the notices go to `err` under its lock
};

Result<void> start(const repo::Context& ctx, const zelk_agents::Registry& catalog, const std::filesystem::path& workflow,
                   const std::atomic<bool>& stop, std::ostream& err, std::mutex& err_lock, DaemonOptions options);

}  // namespace zelk::symphony
