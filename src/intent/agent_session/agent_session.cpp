/*
 * Finds the agent session and the acting person from a context. Both public functions pass a
 * lookup over the context's variables to a helper, so the helpers do not read the process
 * environment themselves. The actor comes from git first and from variables only after that.
 */
#include "intent/agent_session/agent_session.hpp"

#include <functional>
#include <string_view>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::agent_session {

namespace {

using Lookup = std::function<std::optional<std::string>(const char*)>;

std::optional<std::string> session_from(const Lookup& var) {
  // The order is the precedence: the first usable value wins.
  static constexpr const char* kVars[] = {"ZELK_SESSION_ID",   "CLAUDE_CODE_SESSION_ID", "CODEX_SESSION_ID",
                                          "GEMINI_SESSION_ID", "CURSOR_SESSION_ID",      "OPENCODE_SESSION_ID"};
  for (const char* name : kVars) {
    const auto value = var(name);
    // An unusable value does not end the search; the next name gets its turn.
    if (!value || !json::is_valid_utf8(*value)) continue;
    const std::string_view trimmed = text::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string actor_from(proc::Command cmd, const Lookup& var) {
  cmd.program = "git";
  cmd.args = {"config", "user.name"};
  // Bounds the wait for git; a run without success falls through to USER.
  cmd.timeout = std::chrono::seconds(10);
  if (auto out = proc::run(cmd); out && out->success()) {
    const std::string name(text::trim(json::utf8_lossy(out->out)));
    if (!name.empty()) return name;
  }
  if (auto user = var("USER")) return *user;
  return "anon";
}

}  // namespace

std::optional<std::string> current(const repo::Context& context) {
  return session_from([&](const char* name) { return context.var(name); });
}

std::string current_actor(const repo::Context& context) {
  proc::Command cmd;
  cmd.cwd = context.cwd;
  // Lets git read the global configuration of the context's home.
  if (context.home) cmd.env.emplace_back("HOME", context.home->string());
  return actor_from(std::move(cmd), [&](const char* name) { return context.var(name); });
}


}  // namespace zelk::agent_session
