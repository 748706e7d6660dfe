#pragma once
// The carry-over record: where the work stands, as one coding agent hands it
// to the next. Its JSON form (keys in declaration order, absent optional
// fields left out, lists always written) is read by the desktop application.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::continuity::model {

enum class CarryoverMode { Full, Semantic };

// "full" gives Full; "semantic" and "compact" give Semantic (trimmed, any
// ASCII case); anything else gives nothing.
std::optional<CarryoverMode> parse_mode(std::string_view text);
std::string_view mode_name(CarryoverMode mode);

struct SessionSummaryBrief {
  std::string intent;
  std::string outcome;
  std::vector<std::string> open_items;
  std::vector<std::string> learnings;
};

struct SessionDigest {
  std::string session_id;
  std::string agent_id;
  std::optional<std::string> model;
  std::optional<std::string> branch;
  std::optional<std::string> base_commit;
  std::uint64_t started_at = 0;
  std::uint64_t last_activity = 0;
  std::vector<std::string> files_touched;
  std::optional<std::string> first_prompt;
  std::optional<SessionSummaryBrief> summary;
};

struct IntentBrief {
  std::uint64_t timestamp = 0;
  std::string agent_id;
  std::string intent;
  std::optional<std::string> intent_type;
  std::optional<std::string> signed_block_id;
};

struct NodeState {
  std::string node_id;
  std::optional<std::string> identifier;
  std::string kind;
  std::optional<std::string> file_path;
  std::optional<std::uint32_t> start_line;
  std::optional<std::uint32_t> end_line;
  std::optional<std::string> signature;
  bool is_stub = false;
  std::string intent;     // the checkpoint's intent, cut to 200 characters
  std::uint64_t at = 0;   // the checkpoint's time in milliseconds
};

struct FileDiffStat {
  std::string path;
  std::string status;  // "A", "D", "R", "M" or "?"
};

struct WorkingTreeDiff {
  std::uint64_t files_changed = 0;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
  std::vector<FileDiffStat> files;  // at most 50
  std::uint64_t files_elided = 0;
};

struct TurnBrief {
  std::string role;
  std::string text;
  std::uint64_t at = 0;
};

struct ZelkCarryover {
  std::uint32_t version = 1;
  CarryoverMode mode = CarryoverMode::Semantic;
  std::uint64_t generated_at = 0;
  std::string repo = ".";
  std::optional<std::string> branch;
  std::optional<std::string> target_agent;
  std::optional<SessionDigest> session;
  std::vector<IntentBrief> intents;
  std::vector<NodeState> touched_nodes;
  WorkingTreeDiff working_tree;
  std::optional<Json> memory;
  std::vector<TurnBrief> recent_turns;

  Json to_json() const;
};

}  // namespace zelk::continuity::model
