#pragma once
// The writers of the intent log: `zelk log-intent`, the MCP tool
// `zelk_log_intent`, the rows of the history import and of `zelk work merge`,
// and the marker `.zelk/.intent_logged` the interactive writers leave.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/dev_identity/dev_identity.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_seams/intent_seams.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::intent_logging {

// `.zelk/.intent_logged` under root.
std::filesystem::path marker_path(const std::filesystem::path& root);

struct LogIntentArgs {
  std::string intent;
  std::optional<std::string> file;
  std::optional<std::string> tool;
  std::optional<std::string> source;
  std::optional<std::string> session;
  std::optional<std::string> type;
  std::optional<std::string> subagent_id;
  std::optional<std::string> subagent_type;
  std::vector<std::string> writes;  // each may hold several comma-separated paths
};

enum class LogIntentOutcome {
  logged,             // appended, marker written
  empty_intent,       // nothing written
  quarantined,        // the stamp refused the row; it went to the quarantine file
  no_repository,      // no repository from cwd; the row went to the quarantine file
  quarantine_failed,  // no repository, and the quarantine append failed too
  write_failed,       // the append failed
};

struct LogIntentResult {
  LogIntentOutcome outcome = LogIntentOutcome::empty_intent;
  Json row;  // the row as built (with its scope when stamped)
  std::optional<std::filesystem::path> quarantine_file;
  std::optional<std::string> error;  // refusal reason or write error
};

// `zelk log-intent`: builds one row from the arguments, the environment
// (ZELK_AGENT, the agent session variables), the edit reason recorded for
// --file and the developer identity, stamps it and appends it to the log of
// the repository found from cwd. The row's time is the context's clock.
// Messages go to err.
LogIntentResult log_intent(const LogIntentArgs& args, const repo::Context& context, std::ostream& err,
                           const intent_seams::IntentServices& services = {});

struct McpLogIntentArgs {
  std::string agent_id;
  std::string intent;                      // logged as given, blank or not
  std::optional<std::string> intent_type;  // canonicalised; an unknown one is dropped with a warning
  std::vector<std::string> writes = {};    // the sealed block's declared writes
  // The session the stamp names: the caller's active session, when it has
  // one; otherwise the agent session of the context's variables.
  std::optional<std::string> stamp_session = std::nullopt;
};

struct McpLogIntentResult {
  LogIntentOutcome outcome = LogIntentOutcome::empty_intent;
  Json row;
  std::optional<std::string> type_warning;  // the unknown-type message, when the type was dropped
  std::optional<std::string> error;         // refusal reason or write error
};

// The MCP tool `zelk_log_intent`: the intent is left in `.gemini.intent`
// under the working directory for the Gemini extension, then one row for the
// calling agent, sealed into a signed block when the sealer can, with the
// active task, stamped and appended under the working directory at the time
// of the context's clock. A row the stamp refuses goes to the quarantine
// file; only a logged row leaves the marker and is pushed.
McpLogIntentResult mcp_log_intent(const McpLogIntentArgs& args, const repo::Context& context,
                                  const intent_seams::IntentServices& services = {});

// One typed prompt read from a coding agent's own history.
struct ImportedPrompt {
  std::string dialect;  // the history it was read from
  std::string session_id;
  std::optional<std::string> branch;
  std::string text;
  std::uint64_t at = 0;
};
// The intent row of an imported prompt; `imported_from` reads "{dialect} session {id}".
intent_log::IntentRow import_row(std::string_view agent_id, const ImportedPrompt& prompt,
                     const dev_identity::DevIdentity& developer);

// The row `zelk work merge` records for a merged work item at `now` (seconds).
intent_log::IntentRow work_merge_row(std::string_view intent, std::string_view slug, std::uint64_t now);

}  // namespace zelk::intent_logging
