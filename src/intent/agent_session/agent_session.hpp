#pragma once
// Who acts at this machine and in which coding-agent session this process runs.

#include <optional>
#include <string>

#include "zelk/repo.hpp"

namespace zelk::agent_session {

// The session id from the first of ZELK_SESSION_ID, CLAUDE_CODE_SESSION_ID,
// CODEX_SESSION_ID, GEMINI_SESSION_ID, CURSOR_SESSION_ID and
// OPENCODE_SESSION_ID of the context that is valid UTF-8 and not blank, trimmed.
std::optional<std::string> current(const repo::Context& context);

// The acting person: `git config user.name` in the context's directory (with
// its home) when it names someone, else its USER as it stands (even empty),
// else "anon".
std::string current_actor(const repo::Context& context);

}  // namespace zelk::agent_session
