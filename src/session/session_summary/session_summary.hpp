#pragma once
// A session's short structured summary (intent, outcome, files, learnings,
// open items). A language model summarises the start of the session's
// transcript and the answer is kept in the session's record; without a key,
// or when the model's answer is of no use, the summary is built from the
// record itself and not kept. Nothing here reports an error.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"

namespace zelk::session_summary {

// Where the model is asked and with which key.
struct ModelSettings {
  std::optional<std::string> key;  // none: the record's own summary
  std::string base = "https://generativelanguage.googleapis.com";
  std::chrono::milliseconds timeout{15000};
  // Looked at while the request runs: a caller that gives up stops the wait.
  const std::atomic<bool>* cancel = nullptr;
};

// The key of the global configuration's `gemini_api_key`, else the key the
// configuration finds for the provider "gemini"; the public address.
ModelSettings settings_from(const repo::Context& context);

// Scrubs a text of credentials before it leaves the machine.
using Redact = std::function<std::string(std::string_view)>;

// The transcript text sent: the first 50 entries, one "[{role}] {content}\n"
// each, every content redacted and then cut to at most 300 bytes on a
// character boundary with "..." after a cut.
std::string transcript_excerpt(const std::vector<session::TranscriptEntry>& entries, const Redact& redact);
// The request's prompt around an excerpt.
std::string prompt_of(std::string_view excerpt);
// The summary in a model's reply body: the first candidate's first part's
// text, code fences removed; nothing when it is not a summary.
std::optional<session::SessionSummary> parse_reply(std::string_view body);

// The summary of a session: none without a transcript, or when the model
// fails and the store has no record of that id. A summary from the model
// replaces the one in the session's record.
std::optional<session::SessionSummary> summarize_session(const session::SessionDerudur& store,
                                                         std::string_view session_id, const ModelSettings& settings,
                                                         const Redact& redact);

}  // namespace zelk::session_summary
