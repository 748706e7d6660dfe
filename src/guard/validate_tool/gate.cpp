#include "guard/validate_tool/gate.hpp"

#include <fmt/format.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "guard/tool_normalize/tool_normalize.hpp"
#include "guard/validate_tool/default_policy.hpp"
#include "guard/validate_tool/intent_cover.hpp"
#include "guard/validate_tool/policy_engine.hpp"
#include "guard/path_judge/bounded_read.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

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
  return text::to_lower_keeping_bytes(s.substr(0, len)) + std::string(s.substr(len));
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

struct Probe {
  std::optional<blk::PolicyDecision> decision;
  std::optional<std::string> read_error;  // the policy file exists but was not read
};

Probe policy_probe(const repo::Context& context, const stdfs::path& root, const GateRequest& request,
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
  const blk::Timestamp now =
      blk::Timestamp::from_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(context.now()));
  probe.created_at = now;
  probe.updated_at = now;

  PolicyContext evaluation;
  evaluation.repo_root = root;
  evaluation.now = now;
  evaluation.actor = probe.provenance.actor;
  evaluation.tool = "validate-tool";

  Probe out;
  // A cloned repository may hold anything under this name: a link, a FIFO,
  // a device, a huge file. Only a bounded regular file is read.
  auto text = path_judge::read_bounded(zelk::repo::Layout(root).policy(), kMaxPolicyBytes);
  if (!text) {
    out.read_error = text.error().message;
  } else if (*text) {
    out.decision = engine.evaluate(**text, probe, evaluation);
  }
  if (!out.decision) out.decision = engine.evaluate(kDefaultPolicyToml, probe, evaluation);
  return out;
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
  switch (sh->op) {
    case ShellOp::RecursiveDelete:
    case ShellOp::Shred:
    case ShellOp::Unlink:
    case ShellOp::FindDelete:
    case ShellOp::FindExecRm:
    case ShellOp::GitClean:
    case ShellOp::GitBranchForceDelete:
    case ShellOp::GitRemove:
    case ShellOp::GitRefDelete:
    case ShellOp::GitReflogExpire:
    case ShellOp::GitPrune:
    case ShellOp::MakeFilesystem:
    case ShellOp::WipeFilesystem: return ProtectedOp::Delete;
    case ShellOp::GitResetHard:
    case ShellOp::GitRestore:
    case ShellOp::GitCheckout:
    case ShellOp::GitStashDrop: return ProtectedOp::Reset;
    case ShellOp::GitForcePush: return ProtectedOp::ForcePush;
    case ShellOp::MoveRename:
    case ShellOp::FileOverwrite:
    case ShellOp::Truncate:
    case ShellOp::Netcat:
    case ShellOp::DdOverwrite:
    case ShellOp::TeeOverwrite:
    case ShellOp::RsyncRemote:
    case ShellOp::ScpRemote:
    case ShellOp::WgetPost:
    case ShellOp::CurlUpload:
    case ShellOp::RedirectOverwrite:
    case ShellOp::ChmodRecursive:
    case ShellOp::ChownRecursive: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Verdict> policy_verdict(const repo::Context& context, const stdfs::path& root,
                                      const GateRequest& request, const GateServices& services) {
  WorkSurfacePolicy library;
  PolicyEngine& engine = services.policy ? *services.policy : library;
  auto probe = policy_probe(context, root, request, engine);
  if (probe.decision && probe.decision->verdict == blk::CapabilityGrade::Deny) {
    return Verdict{fmt::format("Policy denies this: agent is about to {}, but {}", request.description,
                               lower_first(probe.decision->reason)),
                   "deny"};
  }
  if (probe.read_error) {
    return Verdict{fmt::format("Agent is about to {}, but validate-tool could not read the repository policy ({}) "
                               "\u2014 confirm manually before proceeding.",
                               request.description, *probe.read_error),
                   "ask"};
  }
  return std::nullopt;
}

Verdict gate_destructive(const repo::Context& context, const stdfs::path& root, const Action& action,
                         const GateRequest& request, const GateServices& services) {
  const std::string& what = request.description;

  if (auto v = policy_verdict(context, root, request, services)) return *v;

  const config::ZelkConfig cfg =
      services.load_config ? services.load_config() : config::ConfigDerudur::load(context);
  const bool locked = strict_locked(cfg);

  const auto op = protected_op_of(action);
  if (!op) {
    auto found = find_covering_intent(root, request.terms, time::epoch_seconds(context.now()));
    if (!found) {
      return Verdict{fmt::format("Agent is about to {}, but validate-tool could not read the intent log ({}) "
                                 "\u2014 confirm manually before proceeding.",
                                 what, found.error().message),
                     "ask"};
    }
    const auto& covering = *found;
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
    grant_text = zelk::text::join(grant.refusals, "; ");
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
