// zelk_session_*: agent sessions resumed and summarised.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "continuity/carryover/redact.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "session/session_store/session_store.hpp"
#include "session/session_summary/session_summary.hpp"
#include "zelk/text.hpp"

namespace zelk::mcp {

namespace {

// The lines of the condensed transcript shown for each session.
constexpr std::size_t kContextLines = 10;

// Lines end at a line feed, a carriage return before it dropped; a final
// line feed starts no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller must keep that string alive and unchanged while it
  // uses the lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The carriage return goes only when a line feed follows it: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    // After a final line feed nothing is left and the loop ends, while a blank line in between is
    // kept: "a\n\nb\n" gives "a", an empty line and "b".
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Appends one session's block to `out`. Model, prompt, tokens, summary and transcript are
// optional, and one that is missing leaves out its lines instead of showing a blank label.
void append_session(std::string& out, const session::SessionDerudur& store, const session::AgentSession& s) {
  out += fmt::format("Session: {} ({})\n", s.session_id, s.agent_id);
  out += fmt::format("  Files: {}, Checkpoints: {}\n", s.files_touched.size(), s.checkpoint_count);
  if (s.model_name) out += fmt::format("  Model: {}\n", *s.model_name);
  if (s.first_prompt) out += fmt::format("  Prompt: \"{}\"\n", *s.first_prompt);
  // One non-zero count is enough to show the line. The division cuts down to whole thousands, so
  // 1999 in and 400 out read "1k in / 0k out".
  if (const auto& u = s.token_usage; u && (u->input_tokens != 0 || u->output_tokens != 0))
    out += fmt::format("  Tokens: {}k in / {}k out\n", u->input_tokens / 1000, u->output_tokens / 1000);
  if (const auto& sum = s.summary) {
    out += fmt::format("  Intent: {}\n", sum->intent);
    out += fmt::format("  Outcome: {}\n", sum->outcome);
    if (!sum->open_items.empty()) {
      out += "  Open items:\n";
      for (const auto& item : sum->open_items) out += fmt::format("    - {}\n", item);
    }
  }
  const std::string condensed = store.condense_transcript(s.session_id);
  if (!condensed.empty()) {
    out += "\n  Recent context:\n";
    // The lines are views into `condensed`, which therefore has to be a named local that outlives
    // the loop.
    const auto lines = lines_of(condensed);
    // Shows lines from the start of the condensed transcript, not from its end; anything past the
    // limit is dropped without a mark.
    for (std::size_t i = 0; i < lines.size() && i < kContextLines; ++i) out += fmt::format("    {}\n", lines[i]);
  }
  out += "\n";
}

// Joins the items, or returns `none` for an empty list. The separator depends on whether text has
// been written yet, so an empty first item brings no leading separator.
std::string joined(const std::vector<std::string>& items, std::string_view sep, std::string_view none) {
  if (items.empty()) return std::string(none);
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

Json tool_session_resume(const ToolCall& call) {
  const std::string branch = *call.text("branch");  // required by the row
  const auto sessions = call.sessions.resume_branch(branch);
  // A branch without sessions is an ordinary answer and not an error, so the agent can simply
  // carry on.
  if (sessions.empty()) return text_result(fmt::format("No previous sessions found on branch '{}'. Starting fresh.", branch));
  std::string out = fmt::format("Found {} session(s) on branch '{}':\n\n", sessions.size(), branch);
  // Sessions appear in the order the store returns them; nothing is sorted here.
  for (const auto& s : sessions) append_session(out, call.sessions, s);
  return text_result(std::move(out));
}

Json tool_session_summarize(const ToolCall& call) {
  const std::string id = *call.text("session_id");  // required by the row
  session_summary::ModelSettings settings = session_summary::settings_from(call.context);
  // A test or a proxy points the model's address elsewhere.
  if (auto base = call.context.var("ZELK_GEMINI_URL"); base && !text::trim(*base).empty())
    settings.base = std::string(text::trim(*base));
  // Ties the summary to the server's cancel flag, so that a cancelled call need not wait for the
  // model to answer.
  settings.cancel = call.server.cancel_flag();
  // The redaction is handed to the summariser from here, so its choice lies with this tool.
  // Another caller has to bring a suitable one of its own.
  const auto redact = [](std::string_view text) { return continuity::redact::redact_text(text); };
  const auto summary = session_summary::summarize_session(call.sessions, id, settings, redact);
  // An empty result is told to the agent as a plain text answer, not as a tool error.
  if (!summary) return text_result(fmt::format("No transcript found for session '{}'.", id));
  // Learnings and open items are joined with semicolons, because such phrases can hold commas of
  // their own; file names take commas.
  return text_result(fmt::format("Session Summary for {}:\n\nIntent: {}\nOutcome: {}\nFiles: {}\nLearnings: {}\nOpen Items: {}",
                                 id, summary->intent, summary->outcome, joined(summary->files_changed, ", ", ""),
                                 joined(summary->learnings, "; ", "none"), joined(summary->open_items, "; ", "none")));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kSessionResumeArgs[] = {
    {"branch", K::text, "branch is required."},
};

// The schema's `required` list and the row's check must agree, as the handler dereferences
// `branch` without a test.
const ToolDef session_resume{
    .name = "zelk_session_resume",
    .run = tool_session_resume,
    .args = kSessionResumeArgs,
    .entry = R"json({
  "description": "Find previous AI sessions on a specific branch and show their context, prompts, and summaries. Use this when resuming work on a feature branch to understand what was done before.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "branch": {
        "type": "string",
        "description": "Branch name to find sessions for (e.g., 'feat/auth')."
      }
    },
    "required": [
      "branch"
    ]
  },
  "annotations": {
    "title": "Resume Session",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

constexpr ArgCheck kSessionSummarizeArgs[] = {
    {"session_id", K::text, "session_id is required."},
};

// Open-world, unlike the resume tool, because a model service takes part in the summary.
const ToolDef session_summarize{
    .name = "zelk_session_summarize",
    .run = tool_session_summarize,
    .args = kSessionSummarizeArgs,
    .entry = R"json({
  "description": "Generate an AI-powered summary of a specific session, including intent, outcome, learnings, and open items. Uses Gemini to analyze the session transcript.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "session_id": {
        "type": "string",
        "description": "Session ID to summarize (e.g., '2026-03-09-abc12345')."
      }
    },
    "required": [
      "session_id"
    ]
  },
  "annotations": {
    "title": "Summarize Session",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
