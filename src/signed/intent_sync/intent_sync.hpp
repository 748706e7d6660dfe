#pragma once
// Sending logged intents to the cloud service, so the team sees the reasons
// beside the live activity: `push` sends one row right after it is logged,
// `backfill` the whole local log in batches of 100. A request that fails is
// queued in the outbox (kind "intent") for a later pass; the service
// de-duplicates rows, so a repeated send stores nothing twice.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "intent/intent_seams/intent_seams.hpp"
#include "zelk/repo.hpp"
#include "zelk/json.hpp"

namespace zelk::intent_sync {

struct SyncSetup {
  const repo::Context& context;
  const config::ZelkConfig& config;
};

struct CloudTarget {
  std::string origin;  // without trailing "/"
  std::string token;
};

struct BackfillReport {
  std::uint64_t read = 0;
  std::uint64_t stored = 0;
  std::uint64_t queued_batches = 0;
  Json to_json() const;
};

// No token: none. The origin falls back to the public service.
std::optional<CloudTarget> cloud(const SyncSetup& setup);
// HEAD's short name ("HEAD" when detached) of the repository exactly at `path`.
std::optional<std::string> branch_of(const std::filesystem::path& path);
// The row with "writes_paths" taken from its signed block's declared writes,
// unless it has them already.
Json enriched(const Json& row, const std::filesystem::path& root);
// Sends one row (4-second bound); queues the body on failure. Never fails.
void push(const SyncSetup& setup, const Json& row, const std::filesystem::path& root);
Result<BackfillReport> backfill(const SyncSetup& setup, const std::filesystem::path& root);

// The intent log's pusher seam served by `push`.
class CloudIntentPusher final : public intent_seams::IntentPusher {
 public:
  explicit CloudIntentPusher(SyncSetup setup) : setup_(setup) {}
  void push(const std::filesystem::path& root, const Json& row) override { intent_sync::push(setup_, row, root); }

 private:
  SyncSetup setup_;
};

}  // namespace zelk::intent_sync
