#pragma once
// Bridges: a hosted repository holding `zelk-bridge.json` is force-pushed
// (every branch and tag) to its downstream after each accepted push, on
// `add` and on `sync`. Forwards of one repository run one at a time under
// `zelk-bridge.lock`, so an older forward never lands after a newer one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "node/node_mirror/mirror.hpp"
#include "node/node_store/node_store.hpp"
#include "zelk/error.hpp"

namespace zelk::node_bridge {

struct BridgeConfig {
  std::uint32_t schema_version = 1;
  std::string repo_id;
  std::string downstream;
  std::int64_t added_at = 0;
  std::int64_t last_push = 0;
  bool last_push_ok = false;
  std::optional<std::string> last_error;
};

using Env = node_mirror::Env;

std::filesystem::path record_path(const std::filesystem::path& repo_dir);
Result<std::optional<BridgeConfig>> read(const std::filesystem::path& repo_dir);
Result<void> write(const std::filesystem::path& repo_dir, const BridgeConfig& config);
bool is_bridge(const std::filesystem::path& repo_dir);
std::map<std::string, BridgeConfig> all_bridges(const node_store::NodeStore& store);
// Refuses a downstream that carries a credential in its URL.
Result<void> check_downstream(std::string_view downstream);

Result<void> forward_one(const node_store::NodeStore& store, const std::string& repo_id, BridgeConfig& config,
                         const Env& env);
// After an accepted push: forwards and reports through env.warn.
void forward_after_push(const node_store::NodeStore& store, const std::string& repo_id, const Env& env);

Result<void> add(const node_store::NodeStore& store, const std::string& id, const std::string& downstream, bool no_push,
                 const Env& env, std::ostream& out, bool colour);
Result<void> list(const node_store::NodeStore& store, const Env& env, std::ostream& out, bool colour);
Result<void> sync(const node_store::NodeStore& store, const std::optional<std::string>& id, bool all, const Env& env,
                  std::ostream& out, bool colour);
Result<void> remove(const node_store::NodeStore& store, const std::string& id, std::ostream& out, bool colour);

}  // namespace zelk::node_bridge
