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
  // Why the repository's policy file, which exists, was not used.
  std::optional<std::string> unusable;
};

Probe policy_probe(const repo::Context& context, const stdfs::path& root, const GateRequest& request,
                   PolicyEngine& engine) {
  // The probe is judged and dropped, never stored, and the policy reads no
  // block's id: it keeps the empty id, which spares every call seeding the
  // random generator a fresh id would need.
  blk::Block probe;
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
    out.unusable = fmt::format("validate-tool could not read the repository policy ({})", text.error().message);
  } else if (*text) {
    // A file that does not compile is not swapped for the built-in policy
    // in silence: its own rules would vanish with it.
    auto decision = engine.evaluate(**text, probe, evaluation);
    if (decision) {
      out.decision = std::move(*decision);
    } else {
      out.unusable = fmt::format("the repository policy `{}/policy.toml` cannot be used ({})", zelk::repo::kZelkDir,
                                 decision.error().message);
    }
  }
  // Without a usable file the built-in policy still denies what it denies.
  if (!out.decision) {
    if (auto fallback = engine.evaluate(kDefaultPolicyToml, probe, evaluation)) out.decision = std::move(*fallback);
  }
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

namespace {

// The policy's answer and its kind: the gate weighs a rule's question for
// review and a policy it could not use differently against its own answer.
struct PolicyAnswer {
  enum class Kind { None, Deny, Unusable, Review };
  Kind kind = Kind::None;
  Verdict verdict;
};

PolicyAnswer policy_answer(const repo::Context& context, const stdfs::path& root, const GateRequest& request,
                           const GateServices& services) {
  WorkSurfacePolicy library;
  PolicyEngine& engine = services.policy ? *services.policy : library;
  auto probe = policy_probe(context, root, request, engine);
  const auto grade = probe.decision ? std::optional(probe.decision->verdict) : std::nullopt;
  if (grade == blk::CapabilityGrade::Deny) {
    return {PolicyAnswer::Kind::Deny,
            Verdict{fmt::format("Policy denies this: agent is about to {}, but {}", request.description,
                                lower_first(probe.decision->reason)),
                    "deny"}};
  }
  if (probe.unusable) {
    return {PolicyAnswer::Kind::Unusable,
            Verdict{fmt::format("Agent is about to {}, but {} \u2014 confirm manually before proceeding.",
                                request.description, *probe.unusable),
                    "ask"}};
  }
  if (grade == blk::CapabilityGrade::Gate) {
    return {PolicyAnswer::Kind::Review,
            Verdict{fmt::format("Agent is about to {}, and the policy holds this for a human: {} \u2014 confirm this "
                                "is intended.",
                                request.description, lower_first(probe.decision->reason)),
                    "ask"}};
  }
  return {};
}

}  // namespace

std::optional<Verdict> policy_verdict(const repo::Context& context, const stdfs::path& root,
                                      const GateRequest& request, const GateServices& services) {
  auto answer = policy_answer(context, root, request, services);
  if (answer.kind == PolicyAnswer::Kind::None) return std::nullopt;
  return std::move(answer.verdict);
}

namespace {

// The gate's answer by strict mode, grants and covering intents alone.
std::optional<Verdict> gate_answer(const repo::Context& context, const stdfs::path& root, const Action& action,
                                   const GateRequest& request, const GateServices& services) {
  const std::string& what = request.description;
  // The entry hands in the global configuration; the gate reads none itself.
  const config::ZelkConfig cfg = services.load_config ? services.load_config() : config::ZelkConfig{};
  const bool locked = strict_locked(cfg);

  const auto op = protected_op_of(action);
  if (!op) {
    const CoverTerms cover{request.terms, request.short_symbols, request.symbols_file};
    auto found = find_covering_intent(root, cover, time::epoch_seconds(context.now()));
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
    if (locked && request.destructive) {
      return Verdict{fmt::format("Agent is about to {}. It logged an intent covering this \u2014 \"{}\" \u2014 but "
                                 "strict gatekeeper mode is LOCKED, and an intent the agent wrote itself does not "
                                 "unlock it. Confirm this is intended.",
                                 what, truncate(covering->intent, 160)),
                     "ask"};
    }
    // Covered: the agent's own words take the question away, and allow
    // nothing the agent's settings would not.
    return std::nullopt;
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

}  // namespace

std::optional<Verdict> gate_destructive(const repo::Context& context, const stdfs::path& root, const Action& action,
                                        const GateRequest& request, const GateServices& services) {
  auto policy = policy_answer(context, root, request, services);
  switch (policy.kind) {
    case PolicyAnswer::Kind::None: return gate_answer(context, root, action, request, services);
    case PolicyAnswer::Kind::Deny: return std::move(policy.verdict);
    case PolicyAnswer::Kind::Unusable:
      // The policy that could not be used may deny what a grant names, so
      // no grant is spent on a protected operation; strict mode still
      // refuses what it refuses.
      if (!protected_op_of(action)) {
        auto own = gate_answer(context, root, action, request, services);
        if (own && own->decision == "deny") return own;
      }
      return std::move(policy.verdict);
    case PolicyAnswer::Kind::Review:
      // A human's grant answers the review, and the gate's own question or
      // refusal stands; what the gate would let through is held.
      if (auto own = gate_answer(context, root, action, request, services)) return own;
      return std::move(policy.verdict);
  }
  return std::move(policy.verdict);
}

}  // namespace zelk::validate_tool
