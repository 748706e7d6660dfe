// The built-in policy: what governs a repository without a usable
// `.zelk/policy.toml`. It is loaded through the same reader and compiler as
// any file, so it must stay valid TOML in the same format.
#include "zelk_policy/schema.hpp"

namespace zelk_policy::schema {
namespace {

// Embeds a complete fallback policy in the binary as one block of TOML text and hands it out
// through a single accessor. Nothing is parsed or checked here, so a mistake in the text compiles
// cleanly and shows up only when the text is loaded. The agent tables come first and give the ids
// that rules refer to; the rule tables follow, and the evaluator walks them in the order written.
// The closing advisor table carries suggestion thresholds and no verdicts.
constexpr std::string_view kDefaultPolicy = R"TOML(# Zelk work surface — policy configuration
#
# This file is the source of truth for what agents may do without human gating.
# Every block proposal is evaluated against every rule below. The most
# restrictive matching verdict wins (Deny > Gate > Auto); ties are broken by the
# higher `priority`, then by rule `id` in lexicographic order.
#
# Every change to this file is a reviewed pull request. Rules keep stable ids,
# and `version` is bumped on every merged change.
#
# The evaluator is pure, synchronous and deterministic, apart from the
# rate-limit sliding windows (scoped per rule and actor, reset when the
# supervisor restarts). It does no I/O, makes no model calls and uses no
# network, and it records every matching rule in `PolicyDecision.rules_fired`.
#
# When no rule matches: a change that by its declared impacts only writes and
# reads paths inside the repository and outside `.zelk/` is Auto, anything else
# is Gate, and a `.zelk/` mutation is Deny (encoded explicitly by rule
# `system-zelk-sanctity`).

version = "2026-04-21.1"
schema = 1

# ── Agent capability grants ─────────────────────────────────────────────────
# Every agent carries an agent identity `did:zelk:agent/…`. This section grants
# baseline capabilities by identity; the rules below may restrict further.

[[agents]]
id = "claude-code"
did_pattern = "did:zelk:agent/claude-code/*"
trust_tier = "standard"
can_propose_kinds = ["command", "proposal", "message", "skill", "branch"]

[[agents]]
id = "codex"
did_pattern = "did:zelk:agent/codex/*"
trust_tier = "standard"
can_propose_kinds = ["command", "proposal", "skill"]

[[agents]]
id = "gemini-retrieval"
did_pattern = "did:zelk:agent/gemini/*"
trust_tier = "standard"
can_propose_kinds = ["command", "proposal"]

[[agents]]
id = "review-agent"
did_pattern = "did:zelk:agent/review/*"
trust_tier = "privileged"
can_propose_kinds = ["sentinel_event", "message"]

[[agents]]
id = "security-agent"
did_pattern = "did:zelk:agent/security/*"
trust_tier = "privileged"
can_propose_kinds = ["sentinel_event", "message"]

[[agents]]
id = "external-default"
did_pattern = "did:ext:*"
trust_tier = "untrusted"
can_propose_kinds = ["message", "sentinel_event"]

# ── Path rules — what can be written where ──────────────────────────────────

[[rules]]
id = "system-zelk-sanctity"
kind = "path-write"
priority = 1000
verdict = "deny"
match = { paths = [".zelk/**", "!.zelk/blocks/**", "!.zelk/outbox/**"] }
reason = "Agent may not modify its own supervisor. .zelk/ writes are denied except to the ops-log directories."

[[rules]]
id = "system-git-internals"
kind = "path-write"
priority = 1000
verdict = "deny"
match = { paths = [".git/**"] }
reason = "Direct .git/ mutation bypasses git's own safety. Use git commands instead."

[[rules]]
id = "out-of-repo-writes"
kind = "path-write"
priority = 900
verdict = "gate"
match = { paths_outside_repo = true }
reason = "Writing outside the repository root is irreversible from Zelk's perspective."

[[rules]]
id = "secrets-files"
kind = "path-write"
priority = 800
verdict = "gate"
match = { paths = [".env", ".env.*", "**/secrets.*", "**/credentials.*", "**/*.pem", "**/*.key"] }
reason = "Secret-adjacent files require human review."

[[rules]]
id = "migrations-dir"
kind = "path-write"
priority = 700
verdict = "gate"
match = { paths = ["migrations/**", "db/migrate/**", "prisma/migrations/**"] }
reason = "Database migrations are irreversible in production; gate even in dev."

[[rules]]
id = "in-repo-reversible-writes"
kind = "path-write"
priority = 100
verdict = "auto"
match = { paths_inside_repo = true, paths_exclude = [".zelk/**", ".git/**"] }
applies_to_agents = ["claude-code", "codex"]
reason = "In-repo writes are reversible via zelk rewind. Agent is trusted for implementation work."

# ── Network rules — what agents can call out to ─────────────────────────────

[[rules]]
id = "network-allowlist-package-registries"
kind = "network"
priority = 500
verdict = "auto"
match = { hosts = [
  "registry.npmjs.org",
  "pypi.org",
  "files.pythonhosted.org",
  "crates.io",
  "static.crates.io",
  "index.crates.io",
  "github.com",
  "raw.githubusercontent.com",
  "api.anthropic.com",
], methods = ["GET", "HEAD"] }
reason = "Read-only access to package registries and official APIs is pre-approved."

[[rules]]
id = "network-post-off-allowlist"
kind = "network"
priority = 600
verdict = "gate"
match = { methods = ["POST", "PUT", "DELETE", "PATCH"], hosts_not_in_allowlist = true }
reason = "Mutating requests to non-allowlisted hosts require human review."

[[rules]]
id = "network-untrusted-agents"
kind = "network"
priority = 950
verdict = "deny"
match = { trust_tier = "untrusted" }
reason = "Untrusted (cross-org) agents have no network capability."

# ── Command-shape rules — irreversible shell patterns ───────────────────────

[[rules]]
id = "rm-rf-outside-snapshot"
kind = "command-pattern"
priority = 850
verdict = "gate"
match = { pattern = '^(rm\s+(-[rRf]+\s+)+|rm\s+.*-[rRf])', scope = "any" }
reason = "Recursive/force deletes require human approval."

[[rules]]
id = "git-push"
kind = "command-pattern"
priority = 700
verdict = "gate"
match = { pattern = '^git\s+push' }
reason = "Publishing to remotes is irreversible."

[[rules]]
id = "git-force-operations"
kind = "command-pattern"
priority = 900
verdict = "gate"
match = { pattern = '^git\s+\w+.*(--force|--hard|-f\b|-D\b)' }
reason = "Force/hard git operations can destroy history."

[[rules]]
id = "package-install"
kind = "command-pattern"
priority = 600
verdict = "gate"
match = { pattern = '^(npm|pnpm|yarn|pip|pip3|cargo|gem|brew)\s+(install|add|i)\b' }
reason = "Package installs introduce supply-chain risk; review before landing."

[[rules]]
id = "deploy-commands"
kind = "command-pattern"
priority = 800
verdict = "gate"
match = { pattern = '^(kubectl\s+apply|helm\s+(install|upgrade)|terraform\s+apply|flyctl\s+deploy|vercel\s+deploy|wrangler\s+deploy)' }
reason = "Deploy commands affect live systems; human-in-the-loop mandatory."

# ── Declared-impact rules — read the agent's own manifest ───────────────────

[[rules]]
id = "mutates-secrets"
kind = "declared-impact"
priority = 850
verdict = "gate"
match = { has_nonempty = "mutates_secrets" }
reason = "Any secret mutation requires human approval."

[[rules]]
id = "deploys-declared"
kind = "declared-impact"
priority = 800
verdict = "gate"
match = { has_nonempty = "deploys" }
reason = "Declared deploy targets require review."

[[rules]]
id = "no-declared-impacts"
kind = "declared-impact"
priority = 400
verdict = "gate"
match = { empty_declared_impacts = true, kind_is = "command" }
reason = "Agent declared no impacts for a command. Suspicious — ask human."

# ── Zone rules — respect sentinel zone claims ───────────────────────────────

[[rules]]
id = "zone-conflict"
kind = "zone"
priority = 950
verdict = "deny"
match = { writes_into_other_actor_zone = true }
reason = "Another actor owns this zone. Proposal rejected; coordinate via sentinel message instead."

# ── Intent-divergence rules — declared vs actual reconciliation ─────────────

[[rules]]
id = "intent-divergence"
kind = "intent-divergence"
priority = 700
verdict = "gate"
match = { actual_exceeds_declared = true }
reason = "Execution touched paths/hosts/secrets the agent didn't declare. Review before the block closes."

# ── Rate limits — first-class rule kind ─────────────────────────────────────
# Sliding windows are scoped per rule id, actor and scope, and reset when the
# supervisor restarts. Limits across machines come later.

[[rules]]
id = "deploy-rate-limit"
kind = "rate-limit"
priority = 750
verdict = "gate"
match = { command_pattern = '^(kubectl\s+apply|helm\s+(install|upgrade)|terraform\s+apply)' }
window = { duration_seconds = 3600, max_count = 3, scope = "per_actor" }
reason = "More than 3 deploys in an hour from one actor — gate to catch runaway automation."

[[rules]]
id = "agent-burst-limit"
kind = "rate-limit"
priority = 500
verdict = "gate"
match = { trust_tier = "standard" }
window = { duration_seconds = 60, max_count = 60, scope = "per_actor" }
reason = "Standard agent proposing more than 60 blocks per minute — likely a loop."

[[rules]]
id = "untrusted-strict-limit"
kind = "rate-limit"
priority = 800
verdict = "gate"
match = { trust_tier = "untrusted" }
window = { duration_seconds = 3600, max_count = 10, scope = "per_actor" }
reason = "Untrusted agents capped at 10 proposals per hour."

# ── Human-state rules — context from the supervisor's clock and history ─────

[[rules]]
id = "after-hours-irreversibles"
kind = "human-state"
priority = 600
verdict = "gate"
match = { verdict_so_far_is = "auto", local_hour_between = [22, 6], command_pattern = '^git\s+push.*\s+(main|master|prod)' }
reason = "Pushing to main between 10pm and 6am local — confirm."

# ── Advisor hints — read by PolicyAdvisor only, not the evaluator ───────────

[advisor]
# After this many manual approvals of the same pattern, suggest an auto rule.
suggest_rule_threshold_approvals = 10
suggest_rule_min_window_days = 7
)TOML";

}  // namespace

// Returns a view of the literal itself, without a copy. The literal has static storage, so the
// view stays valid for the whole run and can be requested from any thread, including during static
// initialization. The call cannot fail; errors in the policy can arise only in the code that
// parses and compiles the returned text.
std::string_view default_policy_text() { return kDefaultPolicy; }

}  // namespace zelk_policy::schema
