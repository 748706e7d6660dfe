#include "intent/agent_session/agent_session.hpp"

#include <cstdlib>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::agent_session {

std::optional<std::string> current() {
  static constexpr const char* kVars[] = {"ZELK_SESSION_ID",   "CLAUDE_CODE_SESSION_ID", "CODEX_SESSION_ID",
                                          "GEMINI_SESSION_ID", "CURSOR_SESSION_ID",      "OPENCODE_SESSION_ID"};
  for (const char* name : kVars) {
    const char* value = std::getenv(name);
    if (value == nullptr || !json::is_valid_utf8(value)) continue;
    const std::string_view trimmed = text::trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string current_actor() {
  proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"config", "user.name"};
  cmd.timeout = std::chrono::seconds(10);
  if (auto out = proc::run(cmd); out && out->success()) {
    const std::string name(text::trim(json::utf8_lossy(out->out)));
    if (!name.empty()) return name;
  }
  if (const char* user = std::getenv("USER")) return user;
  return "anon";
}

}  // namespace zelk::agent_session
