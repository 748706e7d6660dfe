#pragma once
// zelk recall: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "memory/cloud_recall/cloud_recall.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::recall {

// The cloud verbs' records are the cloud recall's own: an absent optional
// value stays absent, so the defaults the help names are the cloud's.
using Events = ::zelk::memory::cloud_recall::Events;
using Arc = ::zelk::memory::cloud_recall::Arc;
using Timeline = ::zelk::memory::cloud_recall::Timeline;
using NarrateCloud = ::zelk::memory::cloud_recall::NarrateCloud;
using AgentDigest = ::zelk::memory::cloud_recall::AgentDigest;
using MultiArc = ::zelk::memory::cloud_recall::MultiArc;
// The one verb answered from the local block store.
struct NarrateBlocks {
  std::int64_t since_hours = 24;
  std::vector<std::string> kind;
  std::optional<std::string> actor;
  std::optional<std::string> intent_type;
  std::uint64_t list_limit = 10;
  bool json = false;
};
using RecallAction = std::variant<Events, Arc, NarrateBlocks, Timeline, NarrateCloud, AgentDigest, MultiArc>;
struct Recall {
  RecallAction command;
};
Result<Recall> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::recall
