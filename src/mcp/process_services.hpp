#pragma once
// The services a `zelk mcp` process hands its tools from the modules this
// build has: the cloud sync of logged intents, through the live-sync client the
// team host's status and its zones, and the project memory's summary. Every other service stays
// absent, and its tools take their documented branch for that.

#include "config/config.hpp"
#include "mcp/server.hpp"
#include "mcp/services.hpp"
#include "zelk/repo.hpp"
#include "signed/intent_sync/intent_sync.hpp"
#include "memory/store/store.hpp"

namespace zelk::mcp {

// The team host as zelk_status shows it: online, with its latency, peers,
// the age of the probe and what waits to be pulled.
class LiveTeamHost final : public TeamHost {
 public:
  explicit LiveTeamHost(const repo::Context& context) : context_(context) {}
  std::optional<Json> status() override;

 private:
  const repo::Context& context_;
};

// The team zones that cover a file, asked of the live service.
class LiveTeamZones final : public TeamZones {
 public:
  explicit LiveTeamZones(const repo::Context& context) : context_(context) {}
  std::optional<TeamZoneAnswer> check_remote_zone(const std::string& file_path) override;

 private:
  const repo::Context& context_;
};

// The compact summary of the checkout's project memory, read afresh each time.
class StoredMemory final : public ProjectMemory {
 public:
  explicit StoredMemory(const repo::Context& context) : store_(context) {}
  std::optional<Json> compact_summary() override { return store_.compact_summary(); }

 private:
  memory::MemoryStore store_;
};

// The configured language model through the planner's model client; its warning lines go to
// standard error, which the server keeps apart from the reply stream.
class ConfiguredModel final : public ModelClient {
 public:
  explicit ConfiguredModel(const repo::Context& context) : context_(context) {}
  std::optional<std::string> generate_content(std::string_view system_prompt, std::string_view user_prompt,
                                              unsigned role, float temperature) override;

 private:
  const repo::Context& context_;
};

// The status line of the checkout's active orchestration session.
class StoredOrchestration final : public Orchestrator {
 public:
  explicit StoredOrchestration(const repo::Context& context) : context_(context) {}
  Result<std::string> status_summary() override;

 private:
  const repo::Context& context_;
};

// The goal ledger's `prove` (as JSON) and `list` bodies, their output kept
// apart from the server's standard output, which carries the protocol.
class LedgerCommands final : public GoalLedger {
 public:
  explicit LedgerCommands(const repo::Context& context) : context_(context) {}
  Result<std::string> prove(const std::string& goal, const std::optional<std::string>& task) override;
  Result<std::string> list() override;

 private:
  const repo::Context& context_;
};

// The structured proof of a goal in the server's repository, its
// requirements decomposed by the configured model when the ledger has none.
class GoalProofEngine final : public GoalProver {
 public:
  explicit GoalProofEngine(const repo::Context& context) : context_(context) {}
  Json prove_goal_structured(const std::string& goal) override;

 private:
  const repo::Context& context_;
};

// The milestone planner and the wave hand-over for the plan tools. Planning runs headless, its
// lines on standard error (it prints nothing on standard output, so the tool's reply is the plan
// file); the hand-over's lines are the reply, since they carry the waves to the caller and the
// plan file is gone after them.
class PlanEngine final : public Planner {
 public:
  explicit PlanEngine(const repo::Context& context) : context_(context) {}
  std::string plan_milestone(const std::string& objective) override;
  std::string execute_wave() override;

 private:
  const repo::Context& context_;
};

class ProcessServices {
 public:
  explicit ProcessServices(const McpContext& context);
  ProcessServices(const ProcessServices&) = delete;
  ProcessServices& operator=(const ProcessServices&) = delete;

  const ToolServices& services() const { return services_; }

 private:
  repo::Context repo_;
  config::ZelkConfig config_;
  intent_sync::CloudIntentPusher intent_sync_;
  LiveTeamHost team_;
  LiveTeamZones team_zones_;
  StoredMemory memory_;
  ConfiguredModel model_;
  StoredOrchestration orchestration_;
  LedgerCommands ledger_;
  GoalProofEngine prover_;
  PlanEngine planner_;
  ToolServices services_;
};

}  // namespace zelk::mcp
