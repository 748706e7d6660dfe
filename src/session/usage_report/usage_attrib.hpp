#pragma once
// The tokens Claude Code's own transcripts show, and which checkout session
// each assistant turn belongs to: the one of that checkout that started last
// at or before the turn. Sessions that recorded no usage themselves are
// filled in from their turns, in the caller's copy only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "session/session_store/session_record.hpp"
#include "zelk/repo.hpp"

namespace zelk::usage_attrib {

// One assistant line of a transcript that carried usage.
struct Turn {
  std::string model;           // empty when the line names none
  std::uint64_t timestamp = 0;  // 0: no usable time
  session::TokenUsage usage;   // api_call_count 1
};

struct Attribution {
  std::map<std::string, session::TokenUsage> per_session;
  std::map<std::string, std::string> session_models;  // dominant model by output tokens
  std::map<std::string, session::TokenUsage> by_model;  // "unknown" for turns naming none
  session::TokenUsage unattributed;
  session::TokenUsage total;
};

void add(session::TokenUsage& to, const session::TokenUsage& from);

// The assistant turns with usage of one transcript, in file order, dropping
// dated ones earlier than `since` (0: no bound). Lines that do not parse are
// passed over; a file that cannot be opened gives none.
std::vector<Turn> parse_transcript(const std::filesystem::path& path, std::uint64_t since);

// The folder name Claude Code gives a working directory: every character
// that is no ASCII letter or digit becomes "-".
std::string checkout_key(std::string_view worktree);

// The attribution over the project folders of `projects`.
Attribution attribute_in(const std::vector<session::AgentSession>& sessions, const std::filesystem::path& projects,
                         std::uint64_t since);

// ~/.claude/projects attributed, and the sessions without usage or model of
// their own filled in.
Attribution fill(const repo::Context& ctx, std::vector<session::AgentSession>& sessions, std::uint64_t since);

}  // namespace zelk::usage_attrib
