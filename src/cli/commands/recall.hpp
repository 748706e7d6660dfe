#pragma once
// zelk recall: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::recall {

// An absent optional value stays absent: the defaults the help names are the cloud's.
struct Events {
  std::optional<std::string> event_type;
  std::optional<std::string> agent;
  std::optional<std::string> focus_fn;
  std::optional<std::string> focus_file;
  std::optional<std::string> repo;
  std::optional<std::string> intent_type;
  std::optional<std::int64_t> window_hours;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Arc {
  std::string agent;
  std::optional<std::int64_t> window_hours;
  std::optional<std::int64_t> gap_minutes;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct NarrateBlocks {
  std::int64_t since_hours = 24;
  std::vector<std::string> kind;
  std::optional<std::string> actor;
  std::optional<std::string> intent_type;
  std::uint64_t list_limit = 10;
  bool json = false;
};
struct Timeline {
  std::string function_name;
  std::optional<std::int64_t> window_hours;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct NarrateCloud {
  std::optional<std::int64_t> window_hours;
  std::optional<std::string> event_type;
  std::optional<std::string> focus_file;
  std::optional<std::string> focus_fn;
  std::optional<std::string> repo;
  std::optional<std::string> tier;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct AgentDigest {
  std::string agent;
  std::optional<std::int64_t> window_hours;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct MultiArc {
  std::string agents;  // comma-separated, as typed
  std::optional<std::int64_t> window_hours;
  std::optional<std::int64_t> gap_minutes;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
using RecallAction = std::variant<Events, Arc, NarrateBlocks, Timeline, NarrateCloud, AgentDigest, MultiArc>;
struct Recall {
  RecallAction command;
};
Result<Recall> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::recall
