#pragma once
// zelk review run: the engine pass and a panel of reviewer agents, one per
// specialist dimension, merged, verified by a second agent, calibrated by
// path and saved as .zelk/reviews/role-latest.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "review/findings/findings.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::review {

struct ReviewRoles {
  std::vector<std::string> reviewers;
  std::optional<std::string> fixer;
  std::string base;
};
std::filesystem::path roles_path(const std::filesystem::path& root);
std::optional<ReviewRoles> parse_roles(std::string_view text);
// The roles file, or defaults from the available agents and the branches.
ReviewRoles load_or_seed(const repo::Context& ctx, const std::filesystem::path& root, const zelk_agents::Registry& agents);
std::vector<std::string> sanitized(const std::vector<std::string>& reviewers);
std::vector<std::string> parse_agent_csv(std::string_view text);

struct ReviewerResult {
  std::string source;
  std::string risk_label = "n/a";
  std::vector<findings::Finding> findings;
  std::optional<std::string> error;
  std::uint64_t risk_score = 0;
  std::uint64_t duration_ms = 0;
  bool available = false;
  bool timed_out = false;
  static ReviewerResult skipped(std::string source, std::string reason);
};

struct RunOptions {
  std::optional<std::string> reviewers;
  std::optional<std::string> fixer;
  std::optional<std::string> base;
  std::string depth = "medium";
  bool no_verify = false;
  std::uint64_t timeout_secs = 900;
  bool json = false;
  bool colour = false;
};

// The engine's own pass over the change against `base`, as one reviewer's
// result; a failed pass is a skipped result with no findings.
ReviewerResult run_zelk_reviewer(const repo::Context& ctx, const std::filesystem::path& root, const std::string& base);

std::filesystem::path report_path(const std::filesystem::path& root);
// The work tree root of the repository at ctx.cwd (no search upwards).
Result<std::filesystem::path> resolve_repo_root(const repo::Context& ctx);

Result<void> run_roles_review(const repo::Context& ctx, const RunOptions& options, std::ostream& out);

}  // namespace zelk::review
