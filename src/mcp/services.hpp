#pragma once
// Services the tools use from modules that plug in later. The program edge
// hands the server the ones it has; a null service is an absent one, and
// each tool then takes the branch it documents for that case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_seams/intent_seams.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::mcp {

// The project memory's compact summary; nothing when it holds nothing.
class ProjectMemory {
 public:
  virtual ~ProjectMemory() = default;
  virtual std::optional<Json> compact_summary() = 0;
};

// The team host as the status tool shows it; nothing while it is offline.
class TeamHost {
 public:
  virtual ~TeamHost() = default;
  virtual std::optional<Json> status() = 0;
};

// Publishes a sealed block file to a Rekor log; the entry, or nothing.
struct RekorPublication {
  std::string uuid;
  std::int64_t log_index = 0;
  std::string url;
};
class RekorPublisher {
 public:
  virtual ~RekorPublisher() = default;
  virtual std::optional<RekorPublication> publish(const std::filesystem::path& block_file,
                                                  const std::string& rekor_url) = 0;
};

// A source of zones other than the sentinel's own (which the snapshot tool
// asks when none is given): the zone of another session that covers a file.
struct ZoneHit {
  std::string zone_id;
  std::string owner_session;
  std::vector<std::string> patterns;
  bool block = false;
};
class ZoneCheck {
 public:
  virtual ~ZoneCheck() = default;
  virtual std::optional<ZoneHit> check_zone(const std::string& session_id, const std::string& file_path) = 0;
};

// The team host's live-zone answer for a file: whether it is blocked and the
// teammates' claims on it (user name, mode, label).
struct TeamClaim {
  std::string username = "?", mode = "warn", label;
};
struct TeamZoneAnswer {
  bool blocked = false;
  std::vector<TeamClaim> conflicts;
};
class TeamZones {
 public:
  virtual ~TeamZones() = default;
  // Nothing when the host cannot be asked (no token, unreachable, bad body).
  virtual std::optional<TeamZoneAnswer> check_remote_zone(const std::string& file_path) = 0;
};

// The configured language model: one answer to a system and a user prompt,
// with the model role (0 the architect, 2 the auditor) and the temperature;
// nothing when the call fails (no key, no network, a provider error).
class ModelClient {
 public:
  virtual ~ModelClient() = default;
  virtual std::optional<std::string> generate_content(std::string_view system_prompt, std::string_view user_prompt,
                                                      unsigned role, float temperature) = 0;
};

// The goal proof engine and the goal ledger's commands, as the goal tools
// run them: the structured proof of a goal (a JSON object), and what the
// ledger's `prove` (as JSON) and `list` bodies print, or the error of a body
// that fails.
class GoalProver {
 public:
  virtual ~GoalProver() = default;
  virtual Json prove_goal_structured(const std::string& goal) = 0;
};
class GoalLedger {
 public:
  virtual ~GoalLedger() = default;
  virtual Result<std::string> prove(const std::string& goal, const std::optional<std::string>& task) = 0;
  virtual Result<std::string> list() = 0;
};

// The semantic review of HEAD against a base, run in the repository of `at`:
// its report as JSON text, or the engine's error.
class ReviewEngine {
 public:
  virtual ~ReviewEngine() = default;
  virtual Result<std::string> run_review(const repo::Context& at, const std::string& base) = 0;
};
// The review engine this build has (stateless, shared by every server).
ReviewEngine& process_review_engine();

// The milestone planner and the wave executor (what their bodies print), and
// the orchestration status summary (or why there is none).
class Planner {
 public:
  virtual ~Planner() = default;
  virtual std::string plan_milestone(const std::string& objective) = 0;
  virtual std::string execute_wave() = 0;
};
class Orchestrator {
 public:
  virtual ~Orchestrator() = default;
  virtual Result<std::string> status_summary() = 0;
};

struct ToolServices {
  ProjectMemory* memory = nullptr;
  TeamHost* team = nullptr;
  RekorPublisher* rekor = nullptr;
  intent_seams::ActiveTaskSource* active_task = nullptr;  // the goal ledger's active task
  intent_seams::IntentPusher* intent_sync = nullptr;      // the cloud intent sync
  ZoneCheck* zones = nullptr;
  TeamZones* team_zones = nullptr;
  ModelClient* model = nullptr;
  GoalProver* prover = nullptr;
  GoalLedger* ledger = nullptr;
  ReviewEngine* review = nullptr;
  Planner* planner = nullptr;
  Orchestrator* orchestrator = nullptr;
};

}  // namespace zelk::mcp
