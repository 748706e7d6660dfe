#pragma once
// Assembly of the carry-over from the repository's own record: the active
// agent session and its transcript, the intent log, the newest checkpoints,
// the uncommitted working tree and the project memory. Only reads, never fails:
// a source that is missing or unreadable leaves its part empty.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "continuity/carryover/model.hpp"
#include "zelk/repo.hpp"

namespace zelk::continuity::assemble {

struct AssembleOptions {
  std::optional<std::string> target_agent;
  std::int64_t since_hours = 0;  // 0 or less: no window
  std::size_t max_intents = 25;
  std::size_t max_checkpoints = 8;
  std::size_t max_nodes = 40;
  model::CarryoverMode mode = model::CarryoverMode::Semantic;
  // Applied to the texts assembly shortens, before they are cut: a
  // credential cut in half no longer has the shape that finds it, and its
  // first half would go out in clear. None keeps the texts raw.
  std::function<std::string(std::string_view)> scrub;
};

// One entry of an agent session's transcript.
struct TranscriptEntry {
  std::string role;
  std::string content;
  std::uint64_t timestamp = 0;
};

// Where the active agent session and its transcript come from, and the
// compact project-memory summary. The default source has none of them; the
// command asks the checkout's session store and project memory.
class Sources {
 public:
  virtual ~Sources() = default;
  virtual std::optional<model::SessionDigest> active_session() const { return std::nullopt; }
  virtual std::vector<TranscriptEntry> transcript(std::string_view /*session_id*/) const { return {}; }
  virtual std::optional<Json> memory_summary() const { return std::nullopt; }
};
const Sources& no_sources();

// Assembles in the repository found from the context's directory (which is
// also where the intent log and node files are read from).
model::ZelkCarryover assemble(const repo::Context& context, const AssembleOptions& options,
                              const Sources& sources = no_sources());

// The oldest timestamp of the intents a carry-over takes: `since_hours`
// before `now`, or 0 (every row) for a window under one hour or one that
// reaches back past 0.
std::uint64_t intent_window_start(std::int64_t since_hours, std::uint64_t now);

// The first n characters (Unicode scalar values) and "…" when the text is
// longer than n characters; otherwise the text unchanged.
std::string truncate(std::string_view text, std::size_t n);

// Whether a node kind names a definition: it holds "function", "method",
// "class", "struct", "enum", "trait", "impl", "interface", "module",
// "constructor" or "namespace", ignoring ASCII case.
bool is_definition_kind(std::string_view kind);

}  // namespace zelk::continuity::assemble
