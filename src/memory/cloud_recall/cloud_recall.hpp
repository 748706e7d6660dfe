#pragma once
// The cloud verbs of `zelk recall`: a filtered event window, one agent's
// session arc, several agents' arcs merged, one function's timeline, one
// agent's digest and a narration the cloud writes. Each sends one request and
// prints the reply as indented JSON or as a fixed-layout digest. Absent
// options are not sent: the defaults are the cloud's.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::memory::cloud_recall {

struct Events {
  std::optional<std::string> event_type, agent, focus_fn, focus_file, repo, intent_type;
  std::optional<std::int64_t> window_hours, limit;
  bool json = false;
};
struct Arc {
  std::string agent;
  std::optional<std::int64_t> window_hours, gap_minutes;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct MultiArc {
  std::string agents;
  std::optional<std::int64_t> window_hours, gap_minutes;
  std::optional<std::string> repo;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Timeline {
  std::string function_name;
  std::optional<std::int64_t> window_hours;
  std::optional<std::string> repo;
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
struct NarrateCloud {
  std::optional<std::int64_t> window_hours;
  std::optional<std::string> event_type, focus_file, focus_fn, repo, tier;
  std::optional<std::int64_t> limit;
  bool json = false;
};
using CloudVerb = std::variant<Events, Arc, MultiArc, Timeline, AgentDigest, NarrateCloud>;

Result<void> run_recall(const CloudVerb& verb, const repo::Context& context, std::ostream& out);

// The digests of the replies (every line ends with a line break).
std::string format_recall_events_table(const Json& reply);
std::string format_timeline_table(const Json& reply);
std::string format_agent_digest_table(const Json& reply);
std::string format_arc_segments_table(const Json& reply, bool multi_agent);
std::string format_narrate_cloud(const Json& reply);

}  // namespace zelk::memory::cloud_recall
