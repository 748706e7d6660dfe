#pragma once
// Who acts at this machine and in which coding-agent session this process runs.

#include <optional>
#include <string>

namespace zelk::agent_session {

// The session id from the first of ZELK_SESSION_ID, CLAUDE_CODE_SESSION_ID,
// CODEX_SESSION_ID, GEMINI_SESSION_ID, CURSOR_SESSION_ID and
// OPENCODE_SESSION_ID that is valid UTF-8 and not blank, trimmed.
std::optional<std::string> current();

// The acting person: `git config user.name` in the current directory when it
// names someone, else USER as it stands (even empty), else "anon".
std::string current_actor();

}  // namespace zelk::agent_session
