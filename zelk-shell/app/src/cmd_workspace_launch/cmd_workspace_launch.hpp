#pragma once
// A fresh place to work in one step: a derudud worktree on a new branch
// (or the folder itself when it is no git work tree), then one coding-agent
// terminal per requested agent in it, opened one after another.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "worktree/worktree.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_workspace_launch {

struct LaunchAgentSpec {
  std::string agent_id;
  std::optional<std::string> profile_name, model, effort;
};
// An array of specs, each an object or an array of up to four values.
zelk::Result<std::vector<LaunchAgentSpec>> read_specs(const zelk::Json& value);

struct OpenRequest {
  std::string agent_id, repo_root;
  std::uint16_t cols = 120, rows = 32;
  std::optional<std::string> profile_name, model, effort;
};
// Opens one agent terminal; its session handle, or the opener's error text.
using OpenAgent = std::function<zelk::Result<zelk::Json>(const OpenRequest&)>;

zelk::Result<zelk::Json> workspace_launch(const zelk::repo::Context& context, const std::string& repo_root,
                                          const std::string& branch, const std::string& start_raw,
                                          const std::vector<LaunchAgentSpec>& agents, std::uint16_t cols, std::uint16_t rows,
                                          const OpenAgent& open);

}  // namespace zelk_shell::cmd_workspace_launch
