/*
 * Builds the service table that a server process hands its tools, and implements the adapters
 * behind it. The constructor makes one repository context, builds the adapters from it and stores
 * their addresses in the table. A tool's call then goes through an adapter into the module that
 * does the work. The adapters turn that module's answer into the form the tools expect: captured
 * text, JSON, or an empty optional. Diagnostic lines are sent to standard error or into a string,
 * because standard output carries the protocol.
 */
#include "mcp/process_services.hpp"

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cloud/live_sync/live_sync.hpp"
#include "mcp/tools/cloud.hpp"
#include "orchestrate/orchestrate_records/session_store.hpp"
#include "orchestrate/planner/planner.hpp"
#include "orchestrate/vuv/provider.hpp"
#include "code/atlas/atlas.hpp"
#include "worklog/goals/trace.hpp"
#include "worklog/goals/verbs.hpp"

namespace zelk::mcp {

// The sync reads the address and token by the cloud endpoint's rules from the
// same environment and sign-in record as the cloud tools; without a token it
// sends nothing.
ProcessServices::ProcessServices(const McpContext& context)
    : repo_(context.repo_context()),
      config_(load_config(repo_)),
      intent_sync_({repo_, config_}),
      team_(repo_),
      team_zones_(repo_),
      memory_(repo_),
      model_(repo_),
      orchestration_(repo_),
      ledger_(repo_),
      prover_(repo_),
      planner_(repo_) {
  // The table holds plain pointers into this object, so it is valid only while this object lives,
  // and a copied object would point at the members of the original. The adapters that keep a
  // reference to `repo_` also need it declared before them, since members are built in declaration
  // order and destroyed in reverse.
  services_.intent_sync = &intent_sync_;
  services_.team = &team_;
  services_.team_zones = &team_zones_;
  services_.memory = &memory_;
  services_.model = &model_;
  services_.orchestrator = &orchestration_;
  services_.planner = &planner_;
  // Unlike the other entries, this one does not point at a member of this object.
  services_.review = &process_review_engine();
  services_.ledger = &ledger_;
  services_.prover = &prover_;
}

namespace {

// Runs a verb with its standard output captured and its standard error
// dropped (it speaks only in text mode, which the tools do not use for prove).
template <class F>
Result<std::string> captured(const repo::Context& context, F verb) {
  std::ostringstream out, err;
  const goals::cli::Io io{context, out, err};
  // On failure only the error is returned; text already captured in `out` is dropped with it.
  if (auto done = verb(io); !done) return std::unexpected(std::move(done.error()));
  return out.str();
}

}  // namespace

Result<std::string> LedgerCommands::prove(const std::string& goal, const std::optional<std::string>& task) {
  // Capturing the arguments by reference works because the verb runs before `captured` returns.
  return captured(context_, [&](const goals::cli::Io& io) { return goals::cli::prove(io, goal, task, true); });
}

Result<std::string> LedgerCommands::list() {
  return captured(context_, [](const goals::cli::Io& io) { return goals::cli::list(io, false); });
}

Json GoalProofEngine::prove_goal_structured(const std::string& goal) {
  // The model's warnings go to standard error: standard output is the protocol.
  vuv::ProviderModel model(context_, vuv::ModelRole::Auditor, std::cerr, false);
  return goals::trace::prove_goal_structured(context_, &model, goal);
}

std::optional<std::string> ConfiguredModel::generate_content(std::string_view system_prompt,
                                                            std::string_view user_prompt, unsigned role,
                                                            float temperature) {
  // Casting only 0 to 3 keeps an unknown role number out of the enum: role 3 is cast as it stands,
  // role 4 becomes Architect.
  const auto chosen = role <= 3 ? static_cast<vuv::ModelRole>(role) : vuv::ModelRole::Architect;
  return vuv::generate_content(context_, system_prompt, user_prompt, chosen, temperature, {std::cerr, false});
}

std::string PlanEngine::plan_milestone(const std::string& objective) {
  planner::Console console{std::cerr};
  planner::plan_milestone(context_, objective, console);
  // The result is empty whatever the planner did, so it tells the caller nothing about success.
  return {};
}

std::string PlanEngine::execute_wave() {
  std::ostringstream shown;
  planner::Console console{shown};
  planner::execute_wave(context_, console);
  return shown.str();
}

Result<std::string> StoredOrchestration::status_summary() {
  return orchestrate_records::get_status_summary(context_);
}

std::optional<Json> LiveTeamHost::status() {
  const live_sync::HostStatus host = live_sync::check_mothership_status(context_);
  // An offline host ends the call here, before the sync status or the configuration is read.
  if (!host.online) return std::nullopt;
  Json out = Json::object();
  out["mothership"] = "online";
  out["latency_ms"] = host.latency_ms;
  out["peers"] = host.peers;
  // An age of 0 leaves the member out, so a reader must treat it as optional.
  if (host.age_ms != 0) out["checked_ms_ago"] = host.age_ms;
  // The pending count is optional: a count of 3 gives `pending_pull` as {"count": 3}, while zero,
  // a negative number, a string or a missing member adds nothing.
  if (auto sync = live_sync::fetch_sync_status_cached(context_); sync && sync->is_object())
    if (auto p = sync->find("pending_changes"); p != sync->end() && p->is_number_unsigned() && p->get<std::uint64_t>() > 0) {
      Json pending = Json::object();
      pending["count"] = p->get<std::uint64_t>();
      out["pending_pull"] = std::move(pending);
    }
  // Loaded on each call instead of using the copy `ProcessServices` took at construction.
  const config::ZelkConfig cfg = load_config(context_);
  const std::string name = live_sync::repo_name(context_);
  out["is_team_repo"] = std::find(cfg.team_repos.begin(), cfg.team_repos.end(), name) != cfg.team_repos.end();
  return out;
}

std::optional<TeamZoneAnswer> LiveTeamZones::check_remote_zone(const std::string& file_path) {
  auto answer = live_sync::check_remote_zone(context_, file_path);
  // Empty means no usable answer came back; an object lacking both members still gives an answer,
  // with its defaults.
  if (!answer || !answer->is_object()) return std::nullopt;
  TeamZoneAnswer out;
  if (auto b = answer->find("blocked"); b != answer->end() && b->is_boolean()) out.blocked = b->get<bool>();
  if (auto c = answer->find("conflicts"); c != answer->end() && c->is_array())
    for (const Json& z : *c) {
      TeamClaim claim;
      // Gives a value only for a string member, so a missing or wrongly typed one leaves the
      // claim's default in place.
      auto text = [&](const char* key) -> std::optional<std::string> {
        if (!z.is_object()) return std::nullopt;
        auto it = z.find(key);
        return it != z.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
      };
      if (auto u = text("username")) claim.username = *u;
      if (auto m = text("mode")) claim.mode = *m;
      if (auto l = text("label")) claim.label = *l;
      // Added even when no field could be read, so `conflicts` has as many entries as the array
      // received.
      out.conflicts.push_back(std::move(claim));
    }
  return out;
}

}  // namespace zelk::mcp
