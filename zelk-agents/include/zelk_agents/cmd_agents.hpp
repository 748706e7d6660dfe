#pragma once
// The agent commands of the desktop program's page: the catalog's agents, a
// short card per agent, install health, and running an agent once on a
// prompt, waiting for its output or streaming it line by line as events.
// Library operations: the desktop shell's command bridge reads the page's
// arguments and hands the replies back.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/agent_installs.hpp"
#include "zelk_agents/events.hpp"
#include "zelk_agents/provider.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_agents::cmd_agents {

// A short card per agent for pickers and badges.
struct AgentInfo {
  std::string id;
  std::string label;
  std::optional<std::string> bin;  // full path found on PATH
  std::string version;             // "" when the provider reports none
  std::string monogram;
  bool available = false;  // found, and the provider reports itself available
  bool continuable = false;
  bool operator==(const AgentInfo&) const = default;
};
zelk::Json to_json(const AgentInfo& info);
zelk::Json to_json(const std::vector<AgentInfo>& infos);

// One or two characters for an agent's badge: fixed ones for the known ids
// ("pi" is "π", "" is "?"), else the first character, ASCII-upper-cased.
std::string monogram_for(std::string_view agent_id);

// bin_resolve::which: the first executable file named `program` on `path_var`.
std::optional<std::string> which(std::string_view program, const std::optional<std::string>& path_var);

// Replies of agents_list and agents_reload: the descriptors, in catalog order,
// of the process-wide catalog (built, or rebuilt, with the caller's context).
zelk::Json agents_list(const Registry& registry);
zelk::Json agents_list(const zelk::repo::Context& context);
zelk::Json agents_reload(const zelk::repo::Context& context);
// One card per provider, in catalog order; availability and version are asked
// only of providers whose program was found.
std::vector<AgentInfo> agent_discover(const Registry& registry, const std::optional<std::string>& path_var);
// The install-health report; a failure of the inspection is
// "install probe panicked: {reason}".
zelk::Result<zelk::Json> agents_installs_get(const std::vector<agent_installs::SearchDir>& dirs);
// The same over the context's PATH and home.
zelk::Result<zelk::Json> agents_installs_get(const zelk::repo::Context& context);

// ---- sends ----------------------------------------------------------------

// The one-shot invocation of an agent (looked up by canonical id, then as
// given) for the prompt, with the agent policy applied under the id as given.
// Errors: "unknown agent: {id}", "build invocation for {id}: {reason}".
// `continue_session` is accepted; a one-shot request has no place for it.
zelk::Result<Invocation> build_one_shot_invocation(const Registry& registry, std::string_view agent_id,
                                                   std::string_view prompt, bool continue_session);

// Runs the invocation in `repo_root` (inherited environment plus the
// invocation's, this process's standard input) and waits: its standard output
// unchanged on exit code 0; otherwise the error "{stdout}\n{stderr}" trimmed.
// Output that is not UTF-8 is made valid (U+FFFD). No time limit.
zelk::Result<std::string> run_send(const Invocation& invocation, const std::filesystem::path& repo_root);
// Starts the invocation and returns once it runs. Every line of standard
// output goes out as "agent-stream:<channel>" with the line (without LF or
// CR LF) as payload, every line of standard error likewise as "[stderr] " +
// line, and the end as "agent-done:<channel>" with the exit code (-1: ended
// by a signal). A line that is not UTF-8 ends that stream's events. Nothing
// keeps or stops the process. Errors: the operating system's text.
zelk::Result<void> run_send_streaming(const Invocation& invocation, const std::filesystem::path& repo_root,
                                      const std::string& channel, std::shared_ptr<EventSink> sink);

// The page's commands: build through the catalog, then run.
zelk::Result<std::string> agent_send(const Registry& registry, std::string_view agent_id, std::string_view prompt,
                                     const std::filesystem::path& repo_root, bool continue_session);
zelk::Result<void> agent_send_streaming(const Registry& registry, std::string_view agent_id, std::string_view prompt,
                                        const std::filesystem::path& repo_root, bool continue_session,
                                        const std::string& channel, std::shared_ptr<EventSink> sink);

}  // namespace zelk_agents::cmd_agents
