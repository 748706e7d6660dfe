/*
 * Reads a JSON list of agent specs and launches them together in one folder. read_specs is all or
 * nothing, while workspace_launch settles the folder first and then calls the opener once per
 * spec. A failure to make the folder ends the launch with an error. A failed terminal only adds a
 * line to `errors`, so the caller still gets the folder and the sessions that did open.
 */
#include "cmd_workspace_launch/cmd_workspace_launch.hpp"

#include <fmt/format.h>

namespace zelk_shell::cmd_workspace_launch {

using zelk::Json;

namespace {
// An explicit null reads as none, just like a key that is absent.
zelk::Result<std::optional<std::string>> opt_text(const Json& v, const char* key) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return zelk::fail(fmt::format("invalid type for `{}`, expected a string", key));
  return std::optional<std::string>(v.get<std::string>());
}
}  // namespace

zelk::Result<std::vector<LaunchAgentSpec>> read_specs(const Json& value) {
  if (!value.is_array()) return zelk::fail("invalid type, expected a sequence");
  std::vector<LaunchAgentSpec> out;
  // The order matters twice: it is the position of each value in the array form, and it ties in
  // with `targets` below.
  constexpr const char* kKeys[] = {"agent_id", "profile_name", "model", "effort"};
  for (const Json& spec : value) {
    LaunchAgentSpec s;
    // Both forms fill the same four slots, so the checks below are written once. {"agent_id": "a",
    // "model": "m"} and ["a", null, "m"] give the same spec.
    std::vector<const Json*> fields(4, nullptr);
    if (spec.is_object()) {
      for (int i = 0; i < 4; ++i)
        if (auto it = spec.find(kKeys[i]); it != spec.end()) fields[static_cast<std::size_t>(i)] = &*it;
    } else if (spec.is_array()) {
      // Must come before the copy loop, which would otherwise write past the four slots. Shorter
      // arrays pass and leave the rest unset.
      if (spec.size() > 4) return zelk::fail(fmt::format("invalid length {}, expected struct LaunchAgentSpec with 4 elements", spec.size()));
      for (std::size_t i = 0; i < spec.size(); ++i) fields[i] = &spec[i];
    } else {
      return zelk::fail("invalid type, expected struct LaunchAgentSpec");
    }
    if (!fields[0]) return zelk::fail("missing field `agent_id`");
    if (!fields[0]->is_string()) return zelk::fail("invalid type for `agent_id`, expected a string");
    s.agent_id = fields[0]->get<std::string>();
    std::optional<std::string>* targets[] = {&s.profile_name, &s.model, &s.effort};
    // agent_id has no entry in `targets`, hence the shift by one: "model" is key 2 and lands in
    // targets[1].
    for (int i = 1; i < 4; ++i) {
      if (!fields[static_cast<std::size_t>(i)]) continue;
      auto t = opt_text(*fields[static_cast<std::size_t>(i)], kKeys[i]);
      if (!t) return std::unexpected(t.error());
      *targets[i - 1] = *t;
    }
    out.push_back(std::move(s));
  }
  return out;
}

zelk::Result<Json> workspace_launch(const zelk::repo::Context& context, const std::string& repo_root, const std::string& branch,
                                    const std::string& start_raw, const std::vector<LaunchAgentSpec>& agents,
                                    std::uint16_t cols, std::uint16_t rows, const OpenAgent& open) {
  namespace worktree = zelk_shell_lib::worktree;
  Json place;
  if (!worktree::is_git_work_tree(repo_root)) {
    // Nothing is created here, and `branch` and `start_raw` go unused.
    place = Json{{"project_id", worktree::project_id_for(repo_root)}, {"branch", ""}, {"path", repo_root}, {"start_point", ""}};
  } else {
    auto start = worktree::resolve_start_point(repo_root, start_raw);
    if (!start) return std::unexpected(start.error());
    auto made = worktree::create_derudud_worktree(repo_root, branch, *start, worktree::home_of(context));
    if (!made) return std::unexpected(made.error());
    place = std::move(*made);
  }
  Json sessions = Json::array(), errors = Json::array();
  for (const LaunchAgentSpec& a : agents) {
    auto opened = open(OpenRequest{a.agent_id, place["path"].get<std::string>(), cols, rows, a.profile_name, a.model, a.effort});
    if (opened)
      sessions.push_back(std::move(*opened));
    else
      errors.push_back(fmt::format("{}: {}", a.agent_id, opened.error().message));
  }
  Json out = Json::object();
  // Moved only now, because the loop above reads the path from `place` for each agent.
  out["worktree"] = std::move(place);
  out["sessions"] = std::move(sessions);
  out["errors"] = std::move(errors);
  return out;
}

}  // namespace zelk_shell::cmd_workspace_launch
