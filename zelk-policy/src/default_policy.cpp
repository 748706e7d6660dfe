// The built-in policy: what governs a repository without a usable
// `.zelk/policy.toml`. It is loaded through the same reader and compiler as
// any file, so it must stay valid TOML in the same format.
#include "zelk_policy/schema.hpp"

namespace zelk_policy::schema {
namespace {

constexpr std::string_view kDefaultPolicy = R"TOML(# Repository policy: who may propose what, and which proposals run on
# their own, wait for a human, or are refused.
version = "2026-04-21.1"
schema = 1

[advisor]
# Suggest a new auto rule after this many human approvals of one pattern,
# seen over at least this many days.
suggest_rule_threshold_approvals = 10
suggest_rule_min_window_days = 7

# ---- agent grants: identity patterns and the block kinds they may propose ----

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

# Agents of other organisations: talk only.
[[agents]]
id = "external-default"
did_pattern = "did:ext:*"
trust_tier = "untrusted"
can_propose_kinds = ["message", "sentinel_event"]

# ---- path writes ----

# The supervisor's own state is off limits, apart from the ops-log folders.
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

# Ordinary work inside the repository can be undone with a rewind.
[[rules]]
id = "in-repo-reversible-writes"
kind = "path-write"
priority = 100
verdict = "auto"
match = { paths_inside_repo = true, paths_exclude = [".zelk/**", ".git/**"] }
applies_to_agents = ["claude-code", "codex"]
reason = "In-repo writes are reversible via zelk rewind. Agent is trusted for implementation work."

# ---- network ----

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
  "objects.githubusercontent.com",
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

# ---- commands ----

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

# ---- declared impacts ----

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

# ---- coordination ----

[[rules]]
id = "zone-conflict"
kind = "zone"
priority = 950
verdict = "deny"
match = { writes_into_other_actor_zone = true }
reason = "Another actor owns this zone. Proposal rejected; coordinate via sentinel message instead."

[[rules]]
id = "intent-divergence"
kind = "intent-divergence"
priority = 700
verdict = "gate"
match = { actual_exceeds_declared = true }
reason = "Execution touched paths/hosts/secrets the agent didn't declare. Review before the block closes."

# ---- rates ----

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

# ---- the human's state ----

[[rules]]
id = "after-hours-irreversibles"
kind = "human-state"
priority = 600
verdict = "gate"
match = { verdict_so_far_is = "auto", local_hour_between = [22, 6], command_pattern = '^git\s+push.*\s+(main|master|prod)' }
reason = "Pushing to main between 10pm and 6am local — confirm."
)TOML";

}  // namespace

std::string_view default_policy_text() { return kDefaultPolicy; }

}  // namespace zelk_policy::schema
