#pragma once
// Copies the conversation that belongs to the working directory out of the
// coding agents' own logs (Claude Code's newest project log, then Codex's
// newest rollout of this folder with any message) into this system's
// transcript store, each under a new session of its own, whose agent id
// names the agent. Nothing is reported: what cannot be found or read is
// passed over; the agents' files are only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"

namespace zelk::session {

void capture_full_transcript(const repo::Context& ctx, const SessionDerudur& store);
// The Claude Code half alone, and the Codex half alone.
void capture_claude_transcript(const repo::Context& ctx, const SessionDerudur& store);
void capture_codex_transcript(const repo::Context& ctx, const SessionDerudur& store);

// Starts a session for `agent` and writes the entries to its transcript.
void write_captured_transcript(const SessionDerudur& store, const std::string& agent,
                               std::vector<TranscriptEntry> entries);

// A string as it is; the `text` of each array element joined with line
// feeds; anything else empty.
std::string extract_codex_content(const nlohmann::ordered_json* content);
// A plain unsigned decimal number of seconds, else `now`.
std::uint64_t parse_timestamp(std::string_view text, std::uint64_t now);

}  // namespace zelk::session
