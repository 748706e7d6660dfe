// The agent version store and the page's version comparison.
#include "zelk_agents/agent_versions.hpp"

#include <array>
#include <utility>

#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk_agents::agent_versions {
namespace {

namespace stdfs = std::filesystem;
namespace json = zelk::json;

// A missing value becomes an explicit null instead of a left-out key, so the page and the store
// file see the same set of keys whatever is known.
zelk::Json optional_text(const std::optional<std::string>& text) {
  return text ? zelk::Json(*text) : zelk::Json(nullptr);
}

// Built once on first use and then shared by every read. Both fields are nullable, which matches
// store_text, where an absent value is written as null.
const json::Record<AgentVersionRecord>& record_form() {
  static const json::Record<AgentVersionRecord> record{
      {.type_name = "struct AgentVersionRecord", .array_form = true},
      {json::nullable("recorded", &AgentVersionRecord::recorded, json::as_text),
       json::nullable("recorded_at_ms", &AgentVersionRecord::recorded_at_ms, json::as_u64)}};
  return record;
}

// Agent id first, then the program that is probed for it. The two differ for cursor:
// "cursor-agent" is run, but the recorded version is looked up under "cursor".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCompared = {{
    {"claude", "claude"},
    {"gemini", "gemini"},
    {"codex", "codex"},
    {"cursor", "cursor-agent"},
    {"kimi", "kimi"},
}};

}  // namespace

zelk::Json to_json(const AgentVersionChange& change) {
  zelk::Json out = zelk::Json::object();
  out["agent_id"] = change.agent_id;
  out["from"] = optional_text(change.from);
  out["to"] = change.to;
  out["at_ms"] = change.at_ms;
  return out;
}

zelk::Json to_json(const AgentVersionStatus& status) {
  zelk::Json out = zelk::Json::object();
  out["agent_id"] = status.agent_id;
  out["recorded"] = optional_text(status.recorded);
  out["current"] = optional_text(status.current);
  out["changed"] = status.changed;
  return out;
}

zelk::Json to_json(const std::vector<AgentVersionStatus>& statuses) {
  zelk::Json out = zelk::Json::array();
  for (const auto& s : statuses) out.push_back(to_json(s));
  return out;
}

// All or nothing: one bad record or a repeated id fails the whole text, so the caller never gets a
// partly filled map. The value is moved into the map, and emplace reports a duplicate by returning
// false.
zelk::Result<Versions> parse_store(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  if (node->kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(*node, "a map"));
  Versions out;
  for (const auto& [id, value] : node->members) {
    auto record = record_form().read(value);
    if (!record) return std::unexpected(record.error());
    if (!out.emplace(id, std::move(*record)).second) return zelk::fail(fmt::format("duplicate agent `{}`", id));
  }
  return out;
}

// The counterpart of parse_store: an object keyed by agent id, with both record fields present in
// each entry. A field added to the record has to be added here and in record_form.
std::string store_text(const Versions& versions) {
  zelk::Json doc = zelk::Json::object();
  for (const auto& [id, record] : versions) {
    zelk::Json r = zelk::Json::object();
    r["recorded"] = optional_text(record.recorded);
    r["recorded_at_ms"] = record.recorded_at_ms ? zelk::Json(*record.recorded_at_ms) : zelk::Json(nullptr);
    doc[id] = std::move(r);
  }
  return json::dump_pretty(doc);
}

// home_ is copied out of the lookup first, because the default probe then takes the lookup over by
// move. Without a clock the time is the epoch, so changes are stamped 0.
AgentVersionStore::AgentVersionStore(bin_resolve::Lookup lookup, Clock clock, Probe probe)
    : home_(lookup.home), clock_(std::move(clock)), probe_(std::move(probe)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::time_point(); };
  if (!probe_) {
    probe_ = [lookup = std::move(lookup)](const std::string& program) {
      return bin_resolve::probe_version(program, lookup);
    };
  }
}

// Empty when there is no home; the callers here test home_ before they touch the disk.
stdfs::path AgentVersionStore::file() const {
  return home_ ? zelk::repo::HomeLayout(*home_).agent_versions() : stdfs::path();
}

void AgentVersionStore::load_if_needed() {
  // Held during the whole read, so a second caller arriving early waits for the loaded map instead
  // of seeing an empty one. map_lock_ is taken inside it; keep that order wherever both are
  // needed.
  std::lock_guard loaded(loaded_lock_);
  if (loaded_ || !home_) return;
  // The user's own directory: a link at ~/.zelk is followed.
  if (auto text = zelk::fs::read_file(file(), {.follow_links = true})) {
    if (auto versions = parse_store(*text)) {
      std::lock_guard map(map_lock_);
      map_ = std::move(*versions);
    }
  }
  // Set after a failed read or parse too: the file is tried once, and the map then starts empty.
  loaded_ = true;
}

// Probes the program, and if its version differs from the recorded one updates the map, writes the
// store and tells the page, in that order. The probe runs before the map lock is taken, so a slow
// program doesn't hold up other users of the map. A failed probe leaves the old record as it was.
void AgentVersionStore::record_and_check(EventSink& sink, const std::string& agent_id, const std::string& program) {
  load_if_needed();
  const std::optional<std::string> probed = probe_(program);
  if (!probed) return;

  std::optional<std::string> previous;
  std::uint64_t at_ms = 0;
  {
    std::lock_guard map(map_lock_);
    // Creates an empty record for an agent seen for the first time; previous then stays empty.
    AgentVersionRecord& record = map_[agent_id];
    // An unchanged version keeps its old timestamp and causes neither a write nor an event.
    if (record.recorded == probed) return;
    previous = record.recorded;
    const auto since_epoch = clock_().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number;
    // it is stored as 0.
    at_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    record.recorded = probed;
    record.recorded_at_ms = at_ms;
  }

  if (home_) {
    // snapshot takes map_lock_ itself, so this has to stay after the block above has released it.
    const std::string text = store_text(snapshot());
    // A temporary file renamed over the store: two recordings finishing
    // together each leave one complete copy. Failures are ignored.
    zelk::fs::WriteOptions options;
    options.follow_links = true;
    (void)zelk::fs::write_bytes(file(), text, options);
  }

  // The first version recorded for an agent is no change, so it is stored without an event.
  if (previous) {
    (void)sink.emit("agent-version-changed", to_json(AgentVersionChange{agent_id, previous, *probed, at_ms}));
  }
}

// Compares without recording: the map is only read here, so a change keeps showing until
// record_and_check stores the new version. All probes finish before the map lock is taken.
std::vector<AgentVersionStatus> AgentVersionStore::versions_get() {
  load_if_needed();
  std::vector<AgentVersionStatus> out;
  for (const auto& [id, program] : kCompared) {
    AgentVersionStatus status;
    status.agent_id = std::string(id);
    status.current = probe_(std::string(program));
    out.push_back(std::move(status));
  }
  std::lock_guard map(map_lock_);
  for (auto& status : out) {
    if (auto it = map_.find(status.agent_id); it != map_.end()) status.recorded = it->second.recorded;
    // Both versions must be known. An agent recorded as 1.2 whose probe now fails is reported with
    // no current version and changed false.
    status.changed = status.recorded && status.current && *status.recorded != *status.current;
  }
  return out;
}

// Returns a copy, so the caller can serialize it without holding the lock.
Versions AgentVersionStore::snapshot() const {
  std::lock_guard map(map_lock_);
  return map_;
}

}  // namespace zelk_agents::agent_versions
