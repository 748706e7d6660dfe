#pragma once
// The issue daemon's workflow file, `.zelk/WORKFLOW.md`: YAML front matter with the settings,
// then the prompt template the agent gets for each issue; the workspace of an issue, named from
// its identifier so that no identifier leads out of the workspace root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrate/linear/linear.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::symphony {

extern const std::string_view kDefaultPrompt;

struct WorkflowConfig {
  std::string tracker_kind = "linear";
  std::string project_slug;
  std::vector<std::string> active_states = {"Todo", "In Progress"};
  std::vector<std::string> terminal_states = {"Done", "Cancelled", "Closed"};
  std::uint64_t poll_interval_ms = 5000;
  std::filesystem::path workspace_root;
  std::uint64_t max_concurrent = 5;
  std::uint64_t max_turns = 10;
  std::uint64_t max_retry_backoff_ms = 300000;
  std::optional<std::string> after_create;
  std::optional<std::string> before_run;
  std::optional<std::string> after_run;
  std::optional<std::string> before_remove;
  std::optional<std::uint64_t> hook_timeout_ms;
  std::string prompt_template = std::string(kDefaultPrompt);
  bool operator==(const WorkflowConfig&) const = default;
};

// ~/.zelk/workspaces, or /tmp/zelk-workspaces without a home.
std::filesystem::path dirs_workspace_root(const repo::Context& ctx);
Result<WorkflowConfig> parse_workflow(const repo::Context& ctx, const std::filesystem::path& path);
// Letters, digits, "-", "." and "_" kept, anything else "_"; a name of dots only (".", "..")
// and an empty one become "_", so no identifier names the root or its parent.
std::string safe_identifier(std::string_view identifier);
std::string render_prompt(std::string_view prompt_template, const linear::LinearIssue& issue);

}  // namespace zelk::symphony
