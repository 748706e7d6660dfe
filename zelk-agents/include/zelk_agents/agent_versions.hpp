#pragma once
// The versions of the coding-agent programs the desktop program last saw,
// kept in ~/.zelk/agent-versions.json, and the page's comparison of them with
// what the programs report now.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk_agents/bin_resolve.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_agents::agent_versions {

struct AgentVersionRecord {
  std::optional<std::string> recorded;
  std::optional<std::uint64_t> recorded_at_ms;
  bool operator==(const AgentVersionRecord&) const = default;
};

// The payload of "agent-version-changed".
struct AgentVersionChange {
  std::string agent_id;
  std::optional<std::string> from;
  std::string to;
  std::uint64_t at_ms = 0;
};
zelk::Json to_json(const AgentVersionChange& change);

struct AgentVersionStatus {
  std::string agent_id;
  std::optional<std::string> recorded;
  std::optional<std::string> current;
  bool changed = false;  // both present and different, compared byte for byte
  bool operator==(const AgentVersionStatus&) const = default;
};
zelk::Json to_json(const AgentVersionStatus& status);
zelk::Json to_json(const std::vector<AgentVersionStatus>& statuses);

using Versions = std::map<std::string, AgentVersionRecord>;
// The store file: an object of records by agent id; a record may be the two
// values as an array, a key given twice makes the whole file unreadable.
zelk::Result<Versions> parse_store(std::string_view text);
// Indented by two spaces.
std::string store_text(const Versions& versions);

// How a program's version is asked for: `probe_version` by default.
using Probe = std::function<std::optional<std::string>(const std::string& program)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Application state shared by every command; safe to use from any thread.
class AgentVersionStore {
 public:
  // The lookup's home is the caller's home (none: nothing is loaded or saved,
  // versions are still kept in memory and changes still announced); the
  // default probe finds programs with the lookup's PATH. Sightings are timed
  // by the caller's clock (none: they are recorded at time 0).
  AgentVersionStore(bin_resolve::Lookup lookup, Clock clock, Probe probe = nullptr);

  std::filesystem::path file() const;  // <home>/.zelk/agent-versions.json
  // Loads the file once; a missing or damaged file leaves the map empty.
  void load_if_needed();
  // Probes the program (outside every lock, bounded by the probe's time
  // limit); a first sighting is recorded and saved silently, a different
  // version is recorded, saved and announced as "agent-version-changed".
  // Save failures are ignored.
  void record_and_check(EventSink& sink, const std::string& agent_id, const std::string& program);
  // The body of `agents_versions_get`: the recorded and current versions of
  // claude, gemini, codex, cursor (cursor-agent) and kimi. The five probes run
  // before the store's lock is taken. Writes nothing.
  std::vector<AgentVersionStatus> versions_get();

  Versions snapshot() const;

 private:
  std::optional<std::filesystem::path> home_;
  Clock clock_;
  Probe probe_;
  std::mutex loaded_lock_;  // taken before map_lock_, never after
  bool loaded_ = false;
  mutable std::mutex map_lock_;
  Versions map_;
};

}  // namespace zelk_agents::agent_versions
