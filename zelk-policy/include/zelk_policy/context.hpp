#pragma once
// What an evaluation is told about its surroundings, and the sliding rate
// windows that rate-limit rules count in.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "zelk/time.hpp"
#include "zelk_blocks/ids.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk_policy::context {

using TimePoint = zelk::time::TimePoint;

// One window: a rule and what it is counted per (an actor's DID, a block
// kind's type name, or "global").
struct WindowKey {
  std::string rule_id;
  std::string scope_key;
  friend bool operator==(const WindowKey&, const WindowKey&) = default;
};

// Hashes keys with a seed chosen once per process.
struct WindowKeyHash {
  std::size_t operator()(const WindowKey& key) const;
};

// In memory only; the owner decides how long counts live. Not synchronised:
// callers on several threads serialise their calls.
class RateState {
 public:
  RateState() = default;

  // Counts an event at `now` in the key's window of `window_seconds` and
  // returns how many events the window holds, this one included. Events
  // strictly older than now - window_seconds leave from the front.
  std::uint32_t tick(WindowKey key, TimePoint now, std::uint64_t window_seconds);

  std::size_t window_count() const { return windows_.size(); }

 private:
  std::unordered_map<WindowKey, std::deque<TimePoint>, WindowKeyHash> windows_;
};

struct EvalContext {
  std::filesystem::path repo_root;
  std::filesystem::path cwd;  // for the caller; not read by evaluation
  std::string session_id;     // for the caller; not read by evaluation
  zelk_blocks::block::AgentRef actor;
  std::optional<zelk_blocks::block::AgentRef> on_behalf_of;  // for the caller; not read by evaluation
  TimePoint now{};
  std::map<std::string, zelk_blocks::block::AgentRef> zone_owners;
  std::set<std::string> host_allowlist;
  schema::TrustTier trust_tier = schema::TrustTier::Untrusted;
  std::int8_t utc_offset_hours = 0;
};

}  // namespace zelk_policy::context
