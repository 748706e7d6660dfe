#include "guard/validate_tool/gate.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "guard/tool_normalize/tool_normalize.hpp"
#include "guard/validate_tool/default_policy.hpp"
#include "guard/validate_tool/intent_cover.hpp"
#include "guard/validate_tool/policy_engine.hpp"
#include "guard/validate_tool/text_util.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace stdfs = std::filesystem;
namespace blk = zelk_blocks::block;

std::string_view protected_op_name(ProtectedOp op) {
  switch (op) {
    case ProtectedOp::Delete: return "delete";
    case ProtectedOp::Reset: return "reset";
    case ProtectedOp::ForcePush: return "force-push";
  }
  return "delete";
}

namespace {

std::string lower_first(std::string_view s) {
  if (s.empty()) return {};
  const std::size_t len = text::char_len(s, 0);
  return tool_normalize::lowercase(s.substr(0, len)) + std::string(s.substr(len));
}

// The target as it may stand between double quotes of a shell command that a
// human is asked to run: the characters a shell treats specially there are
// escaped, so the suggested command names the target and nothing else.
std::string shell_double_quoted_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<blk::PolicyDecision> policy_probe(const stdfs::path& root, const GateRequest& request,
                                                PolicyEngine& engine) {
  blk::Block probe;
  probe.id = blk::BlockId::new_id();
  probe.schema_version = blk::SchemaVersion{1, 0, 0};
  probe.kind = zelk_blocks::BlockKind::Command;
  probe.state = blk::BlockState::Proposed;
  probe.intent.summary = "validate-tool policy probe";
  probe.declared_impacts.writes_paths = request.files;
  zelk_blocks::CommandPayload payload;
  payload.command = request.command.value_or("");
  payload.cwd = zelk::json::utf8_lossy(root.string());
  probe.payload = std::move(payload);
  probe.provenance.actor = "did:zelk:agent/claude-code/validate-tool";
  blk::Timestamp now = blk::Timestamp::now_utc();
  probe.created_at = now;
  probe.updated_at = now;

  PolicyContext context;
  context.repo_root = root;
  context.now = now;
  context.actor = probe.provenance.actor;
  context.tool = "validate-tool";

  std::optional<blk::PolicyDecision> decision;
  if (auto text = zelk::fs::read_file(root / ".zelk" / "policy.toml")) {
    decision = engine.evaluate(*text, probe, context);
  }
  if (!decision) decision = engine.evaluate(kDefaultPolicyToml, probe, context);
  return decision;
}

// The first n characters of a text, without any mark that it was cut.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += text::char_len(s, i);
  return std::string(s.substr(0, i));
}

bool strict_locked(const config::ZelkConfig& cfg) {
  return cfg.strict_gatekeeper_mode && cfg.strict_mode_passcode_hash && cfg.strict_mode_passcode_salt;
}

std::vector<std::string> grant_targets(const Action& action) {
  if (const auto* del = std::get_if<DeleteFile>(&action)) return {del->path};
  if (const auto* sh = std::get_if<Shell>(&action)) {
    std::vector<std::string> out{std::string(zelk::text::trim_ascii(sh->segment))};
    std::string whole(zelk::text::trim_ascii(sh->command));
    if (whole != out.front()) out.push_back(std::move(whole));
    return out;
  }
  return {};
}

}  // namespace

std::optional<ProtectedOp> protected_op_of(const Action& action) {
  if (std::holds_alternative<DeleteFile>(action)) return ProtectedOp::Delete;
  const auto* sh = std::get_if<Shell>(&action);
  if (!sh) return std::nullopt;
  const std::string& l = sh->label;
  if (l == "Find-and-delete" || l == "Find-and-delete (`-exec rm`)" || l == "Force-delete branch" ||
      l == "Recursive/forced delete" || l == "Shred (irrecoverable delete)" ||
      l == "Git clean (deletes untracked files)") {
    return ProtectedOp::Delete;
  }
  if (l == "Hard git reset (discards changes)" || l == "Restore over working tree (discards changes)" ||
      l == "Checkout over working tree (discards changes)" || l == "Drop stashed changes") {
    return ProtectedOp::Reset;
  }
  if (l == "Force-push to remote") return ProtectedOp::ForcePush;
  return std::nullopt;
}

Verdict gate_destructive(const stdfs::path& root, const Action& action, const GateRequest& request,
                         const GateServices& services) {
  const std::string& what = request.description;

  {
    WorkSurfacePolicy library;
    PolicyEngine& engine = services.policy ? *services.policy : library;
    auto decision = policy_probe(root, request, engine);
    if (decision && decision->verdict == blk::CapabilityGrade::Deny) {
      return Verdict{
          fmt::format("Policy denies this: agent is about to {}, but {}", what, lower_first(decision->reason)), "deny"};
    }
  }

  const config::ZelkConfig cfg = services.load_config ? services.load_config() : config::ConfigDerudur::load();
  const bool locked = strict_locked(cfg);

  const auto op = protected_op_of(action);
  if (!op) {
    auto covering = recent_intent_covers(root, request.terms);
    if (!covering) {
      if (locked) {
        return Verdict{fmt::format("Strict gatekeeper mode is LOCKED. Agent is about to {}, but no logged intent "
                                   "mentions it. Log intent first (`zelk log-intent \"\u2026\"`) or have a human "
                                   "unlock strict mode.",
                                   what),
                       "deny"};
      }
      return Verdict{
          fmt::format("Agent is about to {}, but no logged intent mentions it \u2014 confirm this is intended.", what),
          "ask"};
    }
    const std::string intent = truncate(covering->intent, 160);
    if (locked && request.destructive) {
      return Verdict{fmt::format("Agent is about to {}. It logged an intent covering this \u2014 \"{}\" \u2014 but "
                                 "strict gatekeeper mode is LOCKED, and an intent the agent wrote itself does not "
                                 "unlock it. Confirm this is intended.",
                                 what, intent),
                     "ask"};
    }
    return Verdict{fmt::format("Agent is about to {} \u2014 a recent logged intent covers this: \"{}\".", what, intent),
                   "allow"};
  }

  // A protected operation: only a signed one-time human grant authorises it.
  const auto targets = grant_targets(action);
  GrantDecision grant;
  if (services.grants) grant = services.grants->find_and_consume(root, *op, targets);
  if (grant.kind == GrantDecision::Kind::Granted) {
    return Verdict{
        fmt::format("Agent is about to {} \u2014 authorized by human grant {} issued by {} (verified {}, "
                    "one-time, now consumed).",
                    what, first_chars(grant.receipt.grant_id, 8), grant.receipt.issued_by, grant.receipt.verifier),
        "allow"};
  }
  std::string grant_text;
  if (grant.kind == GrantDecision::Kind::Refused && !grant.refusals.empty()) {
    grant_text = text::join(grant.refusals, "; ");
  } else {
    grant_text = "no grant names this operation and target";
  }
  const std::string op_name(protected_op_name(*op));
  const std::string target = shell_double_quoted_body(targets.empty() ? std::string() : targets.front());
  if (locked) {
    return Verdict{fmt::format("Strict gatekeeper mode is LOCKED. Agent is about to {} \u2014 a protected operation "
                               "that requires a signed human grant ({}). A human must run `zelk grant issue --op {} "
                               "--target \"{}\"` first; logged intent alone never authorizes this.",
                               what, grant_text, op_name, target),
                   "deny"};
  }
  return Verdict{fmt::format("Agent is about to {} \u2014 a protected operation ({}). Confirm here, or pre-authorize "
                             "with `zelk grant issue --op {} --target \"{}\"`; logged intent alone never authorizes "
                             "this.",
                             what, grant_text, op_name, target),
                 "ask"};
}

}  // namespace zelk::validate_tool
