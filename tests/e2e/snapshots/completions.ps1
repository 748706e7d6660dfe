using namespace System.Management.Automation
using namespace System.Management.Automation.Language

Register-ArgumentCompleter -Native -CommandName 'zelk' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commandElements = $commandAst.CommandElements
    $command = @(
        'zelk'
        for ($i = 1; $i -lt $commandElements.Count; $i++) {
            $element = $commandElements[$i]
            if ($element -isnot [StringConstantExpressionAst] -or
                $element.StringConstantType -ne [StringConstantType]::BareWord -or
                $element.Value.StartsWith('-') -or
                $element.Value -eq $wordToComplete) {
                break
            }
            $element.Value
        }) -join ';'

    $completions = @(switch ($command) {
        'zelk' {
            [CompletionResult]::new('init', 'init', [CompletionResultType]::ParameterValue, 'Initialize Zelk in this repository with an interactive setup wizard')
            [CompletionResult]::new('commands', 'commands', [CompletionResultType]::ParameterValue, 'The full command reference, grouped by Trace · Crew · Control')
            [CompletionResult]::new('enable', 'enable', [CompletionResultType]::ParameterValue, 'Turn on passive semantic capture — the no-MCP, no-wizard drop-in. Installs Zelk''s git hooks so every commit records a semantic checkpoint (what changed, why, by which agent), working with whatever coding agent you already use. Idempotent; `zelk init` is the full setup')
            [CompletionResult]::new('disable', 'disable', [CompletionResultType]::ParameterValue, 'Turn off passive capture — removes Zelk''s git hooks. Non-destructive: your semantic history stays in git; run `zelk enable` to resume')
            [CompletionResult]::new('plan', 'plan', [CompletionResultType]::ParameterValue, 'Plan an architectural objective and decompose into atomic waves')
            [CompletionResult]::new('execute', 'execute', [CompletionResultType]::ParameterValue, 'Execute the currently planned milestone in atomic, AST-verified waves')
            [CompletionResult]::new('rewind', 'rewind', [CompletionResultType]::ParameterValue, 'Surgically revert a specific function or class to a previous safe state')
            [CompletionResult]::new('handover', 'handover', [CompletionResultType]::ParameterValue, 'Generate a dense, token-optimized XML context block to pass to another AI agent')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'View current gatekeeper status, semantic checkpoints, and configuration')
            [CompletionResult]::new('ci', 'ci', [CompletionResultType]::ParameterValue, 'Semantic CI — run, list, and export the declarative .zelk/pipelines that orchestrate Zelk''s gates (secrets, half-finished code, goal-aligned, build). The same pipeline drives your local git hooks and the GitHub Action `zelk ci export` generates')
            [CompletionResult]::new('audit', 'audit', [CompletionResultType]::ParameterValue, 'Audit the Git history for unsanctioned code pushed without AI intent verification')
            [CompletionResult]::new('dispatch', 'dispatch', [CompletionResultType]::ParameterValue, 'One readable document of what the agents did — to send, not to scroll')
            [CompletionResult]::new('recap', 'recap', [CompletionResultType]::ParameterValue, 'What you did, what the team did, and how that is trending')
            [CompletionResult]::new('dialects', 'dialects', [CompletionResultType]::ParameterValue, 'Which agent CLIs Zelk can read history from, and why one is missing')
            [CompletionResult]::new('import', 'import', [CompletionResultType]::ParameterValue, 'Bring in the agent history that happened before Zelk was installed')
            [CompletionResult]::new('why', 'why', [CompletionResultType]::ParameterValue, 'Why is this line the way it is? Commit + intent + the prompt someone typed')
            [CompletionResult]::new('explain', 'explain', [CompletionResultType]::ParameterValue, 'Explain the intent behind code — trace a function back to the AI conversation that created it')
            [CompletionResult]::new('subagent', 'subagent', [CompletionResultType]::ParameterValue, 'Spawn or list coding-agent subagents (used by the Zelk Derudur CLI brain to fan out via Bash). See `zelk subagent --help`')
            [CompletionResult]::new('ask-user', 'ask-user', [CompletionResultType]::ParameterValue, '(Bridge) Ask the user a question via the zelk-shell QuestionCard UI. Used by the Zelk Derudur CLI brain so it can pause mid-turn for a real interactive answer instead of dumping a markdown bullet list. Requires ZELK_DERUDUR_SESSION_ID + an open shell socket')
            [CompletionResult]::new('propose-plan', 'propose-plan', [CompletionResultType]::ParameterValue, '(Bridge) Render an interactive PlanCard in zelk-shell so the user can approve / cancel a multi-step plan before the Derudur fans out subagents. Prints `build` or `cancel` on stdout for the brain''s bash tool to read')
            [CompletionResult]::new('sessions', 'sessions', [CompletionResultType]::ParameterValue, 'List and derudu agent sessions')
            [CompletionResult]::new('beat', 'beat', [CompletionResultType]::ParameterValue, 'Tell the cloud this session is still alive')
            [CompletionResult]::new('resume', 'resume', [CompletionResultType]::ParameterValue, 'Resume work. With a branch: switch to it and show its session context. With no branch: consume a cross-agent carryover that a previous brain injected into this repo''s context file (the Track-A handoff `zelk carryover --inject` wrote)')
            [CompletionResult]::new('carryover', 'carryover', [CompletionResultType]::ParameterValue, 'Assemble a cross-agent carryover from Zelk''s semantic record (signed intent log, AST checkpoints, session, working tree) so a *different* brain (claude → gemini → kimi) resumes the work at the exact point. Shelled by the shell brain-swap (`--json`) and used for portable CLI handoff (`--inject --agent gemini` writes the target''s context file)')
            [CompletionResult]::new('doctor', 'doctor', [CompletionResultType]::ParameterValue, 'Diagnose and repair stuck sessions, orphaned data, and other issues')
            [CompletionResult]::new('scope', 'scope', [CompletionResultType]::ParameterValue, 'Canonical scope manifest (AUDIT-CAP-01): show this checkout''s repository/worktree/session identity, print the schema, or migrate legacy event rows')
            [CompletionResult]::new('migrate', 'migrate', [CompletionResultType]::ParameterValue, 'Bring instructions from other AI IDEs into the shared AGENTS.md every agent reads (.cursorrules, .cursor/rules/, .windsurfrules, .clinerules, copilot-instructions, GEMINI.md). Reports by default; `--apply` writes. Source files are never modified')
            [CompletionResult]::new('grant', 'grant', [CompletionResultType]::ParameterValue, 'Signed, expiring human grants for protected operations (AUDIT-SEC-04): delete / hard reset / force-push need a grant a human issues at a terminal — a logged intent alone never authorizes them')
            [CompletionResult]::new('ui', 'ui', [CompletionResultType]::ParameterValue, 'Launch the Zelk desktop shell (zelk-shell: a superset of zelk-term, built on version 2 of its web-view application framework)')
            [CompletionResult]::new('completions', 'completions', [CompletionResultType]::ParameterValue, 'Generate shell completions for bash, zsh, or fish')
            [CompletionResult]::new('request-access', 'request-access', [CompletionResultType]::ParameterValue, 'Whitelist a specific logic node (e.g. Auth headers) for high-entropy secrets')
            [CompletionResult]::new('config', 'config', [CompletionResultType]::ParameterValue, 'Derudu global Zelk configuration (telemetry, api keys)')
            [CompletionResult]::new('pr-review', 'pr-review', [CompletionResultType]::ParameterValue, 'Perform a high-fidelity semantic review of code changes against a base branch')
            [CompletionResult]::new('suggest-fix', 'suggest-fix', [CompletionResultType]::ParameterValue, 'Generate patch suggestions for architectural invariant violations (experimental)')
            [CompletionResult]::new('policy', 'policy', [CompletionResultType]::ParameterValue, 'Derudu Architectural Invariant Policy Packs')
            [CompletionResult]::new('task', 'task', [CompletionResultType]::ParameterValue, 'Team task tickets — create, claim, assign, comment, close')
            [CompletionResult]::new('graph', 'graph', [CompletionResultType]::ParameterValue, 'Ask the semantic graph: find symbols, trace call chains, explain a definition — every answer confidence-scored and citing graph evidence (node ids, file:line, graph version)')
            [CompletionResult]::new('crew', 'crew', [CompletionResultType]::ParameterValue, 'Crew — hand a stack of work to your agents and they do it on their own, in dependency order. `zelk crew ready` is the Beads-grade "what can I work on now"; `zelk crew add/dep` build the DAG; `zelk crew run` is the autonomous runner. The legacy `zelk loop ...` name still works as a hidden alias so nothing breaks')
            [CompletionResult]::new('runner', 'runner', [CompletionResultType]::ParameterValue, 'Runner — turn an always-on box (a VPS, a home server) into a cloud-visible worker that keeps draining your crew backlog after you close the laptop. `zelk runner register` mints its token; `zelk runner serve` runs the supervise loop and heartbeats to the app')
            [CompletionResult]::new('work', 'work', [CompletionResultType]::ParameterValue, 'Open isolated worktrees for parallel coding sessions (a second Claude Code, Codex, or your own hands), then merge each back AST-aware and recorded in the intent log — no branch-switching, no lost work')
            [CompletionResult]::new('activity', 'activity', [CompletionResultType]::ParameterValue, 'Team activity feed — recent events emitted by the engine and tools')
            [CompletionResult]::new('radar', 'radar', [CompletionResultType]::ParameterValue, 'Team Radar — live awareness of who (human or agent) is building what, why, and what it impacts, BEFORE a commit/PR. Bare `zelk radar` shows the feed; `zelk radar emit ...` announces in-flight work (used by agents)')
            [CompletionResult]::new('worktrees', 'worktrees', [CompletionResultType]::ParameterValue, 'Cross-worktree control plane — every checkout of this repo, which agent is in it, what each is holding, and where two of them are converging on the same symbol. Bare `zelk worktrees` shows the board')
            [CompletionResult]::new('workspace', 'workspace', [CompletionResultType]::ParameterValue, 'Cloud workspaces for agents — create one on a repo (with the intent that asked for it), prompt it, read replies, sleep or archive it. Auth: `ZELK_API_KEY`, else the signed-in token. Every verb takes `--json`')
            [CompletionResult]::new('identity', 'identity', [CompletionResultType]::ParameterValue, 'Show the repo-local Ed25519 identity (`did:zelk:key/...`) that signs your awareness events so they can''t be spoofed by another actor')
            [CompletionResult]::new('review', 'review', [CompletionResultType]::ParameterValue, 'PR review inbox — list/show prior `pr-review --json` reports')
            [CompletionResult]::new('intent-vs-actual', 'intent-vs-actual', [CompletionResultType]::ParameterValue, 'Intent Inspector — compare a commit''s stated intent against its actual AST delta. Powers the IntentInspector pane in zelk-shell')
            [CompletionResult]::new('intent-contract', 'intent-contract', [CompletionResultType]::ParameterValue, 'The approved intent contract — what an agent is authorised to change, recorded before it starts. approve / show / amend')
            [CompletionResult]::new('verify-intent', 'verify-intent', [CompletionResultType]::ParameterValue, 'Verify the STAGED change against the approved intent contract. Exits non-zero when a protected or exported symbol was removed without approval — this is what blocks the commit')
            [CompletionResult]::new('restore-symbol', 'restore-symbol', [CompletionResultType]::ParameterValue, 'Put one deleted symbol back from the approved baseline, stage it, and re-run verification. Leaves every other change the agent made intact')
            [CompletionResult]::new('meta', 'meta', [CompletionResultType]::ParameterValue, 'Meaning plane over the wire — mirror the intent log onto standard git notes (refs/notes/zelk-intent) so WHO/WHY round-trips through any git host alongside the code. push / pull / log')
            [CompletionResult]::new('refs', 'refs', [CompletionResultType]::ParameterValue, 'Signed canonical refs — endorse a branch tip with your repo-local Ed25519 identity and verify endorsements cryptographically, carried as standard git notes (refs/notes/zelk-sigs). sign / verify / push / pull')
            [CompletionResult]::new('repo-id', 'repo-id', [CompletionResultType]::ParameterValue, 'Zelk-native repo identity — mint a stable, self-signed UUID for this repo (written to `.zelk/repo.json`) so its cloud identity is anchored to Zelk, not the GitHub name. Survives renames, org moves, mirrors, and forge-less self-hosting. init / show')
            [CompletionResult]::new('node', 'node', [CompletionResultType]::ParameterValue, 'Self-hostable Zelk git node — host repos over git smart-HTTP keyed by Zelk repo id, so `git clone` / `git push` work with no GitHub. The substrate half of the durovodod-iru track. serve / list')
            [CompletionResult]::new('access', 'access', [CompletionResultType]::ParameterValue, 'Agent access control — issue, list and revoke the org''s API keys and per-agent scope grants (the console''s Access page, from the terminal). Admin only; runs with your human cloud token, names the org with --org')
            [CompletionResult]::new('bundle', 'bundle', [CompletionResultType]::ParameterValue, 'Portable signed meaning bundle — pack intent + goals + commit provenance into one JSON file that imports into any clone, verifiable offline. export / import')
            [CompletionResult]::new('change-note', 'change-note', [CompletionResultType]::ParameterValue, 'Change Notes — per-file "what / why / where it affects" for a commit, derived from the AST diff + reverse call graph. No AI tokens. Powers the per-file change cards in zelk-shell''s Changes view')
            [CompletionResult]::new('impact', 'impact', [CompletionResultType]::ParameterValue, 'Blast radius for one symbol — who depends on it and which user-facing features ride on it, from the reverse call graph. No AI tokens. Powers the "N things depend on this" pre-flight before a surgical Rewind, so you see the fallout *before* you restore')
            [CompletionResult]::new('taste', 'taste', [CompletionResultType]::ParameterValue, 'Taste Engine — observe and recall the project''s coding patterns (named exports vs default, error_handling style, indent, etc.)')
            [CompletionResult]::new('plugin', 'plugin', [CompletionResultType]::ParameterValue, 'Plugin marketplace — list / enable / disable installed plugins, skills, and MCP servers under `~/.zelk/plugins/`. Mirrors the shell''s Plugins panel and shares the same `.state.json` file')
            [CompletionResult]::new('ask', 'ask', [CompletionResultType]::ParameterValue, 'Ask this repository why it is the way it is. Answers come from what was actually recorded here — the intent log and the checkpoint notes — ranked so a record naming the file or symbol you asked about always beats one that merely reads like your question')
            [CompletionResult]::new('update', 'update', [CompletionResultType]::ParameterValue, 'Check for and install updates to the Zelk CLI')
            [CompletionResult]::new('snapshot', 'snapshot', [CompletionResultType]::ParameterValue, 'Save the whole project — commits and open edits — so you can come back to it')
            [CompletionResult]::new('restore', 'restore', [CompletionResultType]::ParameterValue, 'Go back to a saved snapshot, keeping whatever you have open right now')
            [CompletionResult]::new('goal-trace', 'goal-trace', [CompletionResultType]::ParameterValue, 'Trace logic paths to verify if the codebase supports a behavioral goal (experimental)')
            [CompletionResult]::new('env', 'env', [CompletionResultType]::ParameterValue, 'Declare this project''s environment — toolchains, packages, services — seal it, and bring this machine to it')
            [CompletionResult]::new('egress', 'egress', [CompletionResultType]::ParameterValue, 'The agent phase''s allowlist — hold it while a run is confined, or read back what a run was refused')
            [CompletionResult]::new('orchestrate', 'orchestrate', [CompletionResultType]::ParameterValue, 'Run multi-agent orchestration (Duo Mode) — Claude Code + Gemini CLI in parallel')
            [CompletionResult]::new('symphony', 'symphony', [CompletionResultType]::ParameterValue, 'Run Linear-driven development workflows with AI agents')
            [CompletionResult]::new('live', 'live', [CompletionResultType]::ParameterValue, 'Real-time collaborative code awareness — see what your team is changing at the function level')
            [CompletionResult]::new('msg', 'msg', [CompletionResultType]::ParameterValue, 'Send and receive messages between team members and AI agents')
            [CompletionResult]::new('goals', 'goals', [CompletionResultType]::ParameterValue, 'Keep what you build tied to the goal it serves — and prove it in the code')
            [CompletionResult]::new('server', 'server', [CompletionResultType]::ParameterValue, 'Connect to a self-hosted Zelk Server for team collaboration')
            [CompletionResult]::new('save', 'save', [CompletionResultType]::ParameterValue, 'Save your work — snapshot + intent + git commit + auto-push to team (one command)')
            [CompletionResult]::new('log-intent', 'log-intent', [CompletionResultType]::ParameterValue, 'Append a single intent row to `.zelk/intent_log.jsonl` (fire-and-forget; called by the on-post-tool-use hook to capture autonomous agent work)')
            [CompletionResult]::new('sign-intent', 'sign-intent', [CompletionResultType]::ParameterValue, 'Seal an intent into a signed block WITHOUT writing a JSONL row')
            [CompletionResult]::new('validate-tool', 'validate-tool', [CompletionResultType]::ParameterValue, 'Classify a pending agent tool call (JSON on STDIN) and emit an allow/ask/deny gate verdict (JSON on STDOUT)')
            [CompletionResult]::new('blocks', 'blocks', [CompletionResultType]::ParameterValue, 'Inspect the local block substrate (S0.3+ spike surface)')
            [CompletionResult]::new('share', 'share', [CompletionResultType]::ParameterValue, 'Push all locally changed functions to the team immediately')
            [CompletionResult]::new('pull', 'pull', [CompletionResultType]::ParameterValue, 'Pull teammate changes and apply at function level')
            [CompletionResult]::new('diff', 'diff', [CompletionResultType]::ParameterValue, 'Semantic diff — function-level changes, not line-level')
            [CompletionResult]::new('history', 'history', [CompletionResultType]::ParameterValue, 'Semantic history — who changed what function, when, and why')
            [CompletionResult]::new('merge', 'merge', [CompletionResultType]::ParameterValue, 'Merge another branch into yours at the function level — smarter than git merge')
            [CompletionResult]::new('trace', 'trace', [CompletionResultType]::ParameterValue, 'Trace a function — who changed it, every version, with intent')
            [CompletionResult]::new('team', 'team', [CompletionResultType]::ParameterValue, 'Derudu team-linked repos — control which projects sync through the mothership')
            [CompletionResult]::new('host', 'host', [CompletionResultType]::ParameterValue, 'Run a mothership server — your machine becomes the team''s collaboration hub (P2P, no cloud)')
            [CompletionResult]::new('join', 'join', [CompletionResultType]::ParameterValue, 'Join a team mothership with a single token (simplest way)')
            [CompletionResult]::new('ping', 'ping', [CompletionResultType]::ParameterValue, 'Check connection to mothership — latency, TLS status, online peers')
            [CompletionResult]::new('outbox', 'outbox', [CompletionResultType]::ParameterValue, 'Show payloads parked locally after failed cloud transports; --flush retries them now')
            [CompletionResult]::new('connect', 'connect', [CompletionResultType]::ParameterValue, 'Connect this CLI to Zelk Cloud (browser approval), or to a team mothership (if --code)')
            [CompletionResult]::new('join-team', 'join-team', [CompletionResultType]::ParameterValue, 'Join a cloud-routed team by org slug (zero-config; requires `zelk connect`)')
            [CompletionResult]::new('crdt', 'crdt', [CompletionResultType]::ParameterValue, 'Inspect CRDT doc state (cloud-routed teams)')
            [CompletionResult]::new('keys', 'keys', [CompletionResultType]::ParameterValue, 'Derudu end-to-end encryption keys (W6)')
            [CompletionResult]::new('attest', 'attest', [CompletionResultType]::ParameterValue, 'Verify signed Block attestations from `.zelk/blocks/` (S1 sigstore-live)')
            [CompletionResult]::new('pr', 'pr', [CompletionResultType]::ParameterValue, 'Trigger Zelk''s AI-synthesized PR reviews (W7)')
            [CompletionResult]::new('resolve', 'resolve', [CompletionResultType]::ParameterValue, 'Drain open function-body conflicts (cloud-routed teams)')
            [CompletionResult]::new('atlas', 'atlas', [CompletionResultType]::ParameterValue, 'Build a human-readable directory of every symbol — features, components, atoms, and recurring patterns — written to .zelk/atlas.json + atlas.md')
            [CompletionResult]::new('distill', 'distill', [CompletionResultType]::ParameterValue, 'Distill the dirty working tree into clean, intent-grouped semantic commits — WHAT from the AST diff, WHY from .zelk/intent_log.jsonl')
            [CompletionResult]::new('usage', 'usage', [CompletionResultType]::ParameterValue, 'Track AI token usage, costs, and budgets across all your agent sessions')
            [CompletionResult]::new('whoami', 'whoami', [CompletionResultType]::ParameterValue, 'Show the current cloud identity (user + org) for the stored token')
            [CompletionResult]::new('disconnect', 'disconnect', [CompletionResultType]::ParameterValue, 'Clear the stored cloud token from ~/.zelk/config')
            [CompletionResult]::new('acp-serve', 'acp-serve', [CompletionResultType]::ParameterValue, 'Serve Zelk''s semantic layer as a Zed ACP agent over stdio')
            [CompletionResult]::new('acp-run', 'acp-run', [CompletionResultType]::ParameterValue, 'Run an external agent (claude, gemini, ...) over the Zed ACP protocol')
            [CompletionResult]::new('ws', 'ws', [CompletionResultType]::ParameterValue, 'Live WebSocket diagnostics — observe server frames or AG-UI events')
            [CompletionResult]::new('recall', 'recall', [CompletionResultType]::ParameterValue, 'Episodic recall — query the cloud''s event timeline (events / arc / multi-arc) or summarize a window of local Block envelopes (narrate-blocks). Cloud subcommands need a token from `~/.zelk/config` or `ZELK_CLOUD_TOKEN`; narrate-blocks reads `.zelk/blocks/*.json` directly')
            [CompletionResult]::new('transcript-sync', 'transcript-sync', [CompletionResultType]::ParameterValue, 'Push a terminal session''s conversation to the cloud console')
            [CompletionResult]::new('subagents', 'subagents', [CompletionResultType]::ParameterValue, 'What ran inside a session: every Task-tool worker the agent spawned')
            [CompletionResult]::new('intents', 'intents', [CompletionResultType]::ParameterValue, 'Typed-intent surface (S2-TI / doc 16). Reads only the local `.zelk/intent_log.jsonl` — air-gapped, no cloud roundtrip. Wraps the same helpers as the `zelk_intent_query` MCP tool so the CLI and MCP outputs agree')
            [CompletionResult]::new('handover-cloud', 'handover-cloud', [CompletionResultType]::ParameterValue, 'S2-HCL: cloud handover ledger CLI mirror of zelk_handover_cloud_list / zelk_handover_cloud_push MCP tools. Wraps GET/POST /api/v2/handovers — the cross-machine pickup queue another agent can resume work from. Local `zelk handover <agent>` produces the payload; this surface publishes the summary to a queue another machine can read')
            [CompletionResult]::new('memory', 'memory', [CompletionResultType]::ParameterValue, 'Local project memory (.zelk/memory.json) — provenance-stamped facts with hybrid ranked recall. `add` stamps every entry with the HEAD commit, the latest signed intent and an optional code symbol fingerprint; `search` ranks with BM25 + embeddings + recency (RRF-fused) and flags entries whose source code has drifted; `why` shows where a fact came from and whether it is still true of the code. Sibling to `memory-cloud` (the org-wide store) — this one is the per-repo file the MCP `zelk_memory_*` tools read and write')
            [CompletionResult]::new('memory-cloud', 'memory-cloud', [CompletionResultType]::ParameterValue, 'S2-MCL: cloud project_memory store CLI mirror of zelk_memory_cloud_list / zelk_memory_cloud_push MCP tools. Wraps GET/POST /api/v2/memory — the org-wide durable memory for design decisions, conventions, gotchas. Sibling to the per-machine `zelk_memory_*` MCP tools (which read/write a local memory file); this surface is the team-shared counterpart')
            [CompletionResult]::new('a2a-task', 'a2a-task', [CompletionResultType]::ParameterValue, 'S2-AT: A2A v1.2 task lifecycle CLI mirror of zelk_a2a_task_create / get / list / patch MCP tools. Wraps POST/GET/PATCH /api/v2/a2a/tasks for fire-and-poll work (cross-repo refactor, multi-step review) where the one-shot `/a2a/messages` endpoint is not enough. Lifecycle states per A2A v1.2 §4: submitted | working | input-required | completed | failed | canceled | rejected | auth-required. Terminal states are sticky cloud-side')
            [CompletionResult]::new('skill', 'skill', [CompletionResultType]::ParameterValue, 'Cross-project agent-skill ledger. `record` writes one outcome row (5 signals × 4 taxonomy lenses) to the cloud; `stats` returns aggregated per-provider rows used for auto-routing. See zelk-cloud/migrations/029_agent_skill_outcomes.sql')
            [CompletionResult]::new('skills', 'skills', [CompletionResultType]::ParameterValue, 'Portable SKILL.md bundles (plural — distinct from `skill`, the routing ledger). Package Zelk''s capabilities as installable skill files any agent (Claude Code / Codex / Gemini / Cursor) can discover and shell to. `list` shows the seed set; `emit` renders SKILL.md files to a directory; `install <agent>` drops them into that agent''s skills directory')
            [CompletionResult]::new('replay', 'replay', [CompletionResultType]::ParameterValue, 'Replay Lab — re-run a logged objective across N coding agents in isolated git worktrees, then rank the results by semantic correctness (per-result `zelk pr-review` risk), not just exit code. `run` executes a replay; `report` shows a saved one. Each run is fed back into the skill ledger so replaying improves auto-routing')
            [CompletionResult]::new('webhooks', 'webhooks', [CompletionResultType]::ParameterValue, 'S2-WH: webhook configs CLI mirror of the cloud /api/v1/webhooks* endpoints. Operators who don''t want to drive the dashboard can list / create / delete / toggle Slack/Discord webhook configs (impact_alert + live_event + presence channels) from the terminal. Org-scoped via the cloud token')
            [CompletionResult]::new('agent-card', 'agent-card', [CompletionResultType]::ParameterValue, 'S2-AC: A2A v1.2 Agent Card discovery. Fetches the unauthenticated `/.well-known/agent-card.json` from the configured cloud (or from `--cloud <url>`) and renders the advertised skills, capabilities, and the `/api/v2/a2a/messages` endpoint URL. Useful for: (a) confirming a new deployment advertises the skills you expect, (b) sanity-checking a teammate''s cloud before sending an A2A message, (c) capturing the card into a fixture without curl + jq')
            [CompletionResult]::new('merge-driver', 'merge-driver', [CompletionResultType]::ParameterValue, 'AST-aware git merge driver (ZELK-44): parallel agents editing DIFFERENT functions in the SAME file merge cleanly instead of producing textual conflicts. Run `--install` once per clone, then git invokes the driver automatically for *.rs/*.ts/*.tsx/*.py/*.go. On any doubt (parse failure, unsupported language) it falls back to `git merge-file` — never worse than stock git')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('--version', '--version', [CompletionResultType]::ParameterName, 'Print version')
            [CompletionResult]::new('-V', '-V', [CompletionResultType]::ParameterName, 'Print version')
            break
        }
        'zelk;init' {
            [CompletionResult]::new('--force-baseline', '--force-baseline', [CompletionResultType]::ParameterName, 'Force a baseline scan of the entire project (bypasses intent check)')
            [CompletionResult]::new('--agents', '--agents', [CompletionResultType]::ParameterName, 'Which agent integrations to wire up, comma separated — the way to answer the wizard''s first question without a terminal. Names match the wizard''s list ("claude code", "gemini cli", …); `all` takes every one, `none` takes none. Without it a non-interactive run installs no integrations at all, because a script that never saw the question has not answered it')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;commands' {
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Include internal plumbing commands too')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;enable' {
            [CompletionResult]::new('--quiet', '--quiet', [CompletionResultType]::ParameterName, 'Install silently (for scripts / CI) — skip the summary output')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;disable' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plan' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;execute' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;rewind' {
            [CompletionResult]::new('--amnesia', '--amnesia', [CompletionResultType]::ParameterName, 'Wipe the local AI chat history of this hallucination')
            [CompletionResult]::new('--preview', '--preview', [CompletionResultType]::ParameterName, 'Work the whole recovery out and show what would change, without writing anything. The one verb whose job is undoing a change you did not want should not be the one you have to run blind')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the answer as JSON for another surface to draw. Implies the quiet output — a banner in the middle of a machine''s input is a bug')
            [CompletionResult]::new('--undo', '--undo', [CompletionResultType]::ParameterName, 'Put back what the last rewind of this piece displaced, from the safety snapshot that rewind took before it wrote')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;handover' {
            [CompletionResult]::new('--derudur-session', '--derudur-session', [CompletionResultType]::ParameterName, 'Bucket M5 — Derudur session id whose anchored + working chat should be embedded in the handover. Reads `~/.zelk/derudur-sessions/<id>.json` produced by the shell. When set, the XML carries `<derudur_continuum>` so the next agent (claude → gemini, gemini → kimi) inherits identical memory: anchored turns + last K=24 working turns')
            [CompletionResult]::new('--full', '--full', [CompletionResultType]::ParameterName, 'Emit the full-fidelity payload (200-turn transcript, uncapped derudur continuum). Default is the compact semantic profile')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ci' {
            [CompletionResult]::new('run', 'run', [CompletionResultType]::ParameterValue, 'Run the pipeline for a trigger and print the verdict. Exits non-zero when a blocking step fails (so a git hook / CI job fails the build)')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'Show the declared pipelines (or the built-in default when none)')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Quick verdict against the staged work (the pre-commit checks)')
            [CompletionResult]::new('export', 'export', [CompletionResultType]::ParameterValue, 'Write a GitHub Actions workflow that runs the SAME pipeline in the cloud on every PR — single source of truth with your local hooks')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ci;run' {
            [CompletionResult]::new('--trigger', '--trigger', [CompletionResultType]::ParameterName, 'Which event to run for: pre-commit | pre-push | pr | manual')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Base ref for the `pr` trigger''s diff + intent score')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the PipelineRun(s) as JSON (for the desktop Checks surface)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ci;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ci;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ci;export' {
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, 'Output path for the workflow file')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;audit' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;dispatch' {
            [CompletionResult]::new('--since', '--since', [CompletionResultType]::ParameterName, 'The window: `1d`, `1w`, `30d`, or `2026-01-01`')
            [CompletionResult]::new('--repos', '--repos', [CompletionResultType]::ParameterName, 'Comma-separated repository paths; defaults to this one')
            [CompletionResult]::new('--branch', '--branch', [CompletionResultType]::ParameterName, 'Branch to read; defaults to the one each repo is on')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the whole assembly as JSON')
            [CompletionResult]::new('--markdown', '--markdown', [CompletionResultType]::ParameterName, 'Print the shareable markdown instead of the terminal view')
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, 'Write the markdown to a file')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recap' {
            [CompletionResult]::new('--day', '--day', [CompletionResultType]::ParameterName, 'The last day')
            [CompletionResult]::new('--week', '--week', [CompletionResultType]::ParameterName, 'The last week (the default)')
            [CompletionResult]::new('--month', '--month', [CompletionResultType]::ParameterName, 'The last month')
            [CompletionResult]::new('--90', '--90', [CompletionResultType]::ParameterName, 'The last 90 days')
            [CompletionResult]::new('--view', '--view', [CompletionResultType]::ParameterName, 'Whose work: `you`, `team` or `both`')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Only work this agent declared a reason for: claude, codex, gemini…')
            [CompletionResult]::new('--repos', '--repos', [CompletionResultType]::ParameterName, 'Comma-separated repository paths; defaults to this one')
            [CompletionResult]::new('--branch', '--branch', [CompletionResultType]::ParameterName, 'Branch to read; defaults to the one each repo is on')
            [CompletionResult]::new('--static', '--static', [CompletionResultType]::ParameterName, 'Plain, pipeable output: no colour, no relative time')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the whole recap as JSON')
            [CompletionResult]::new('--markdown', '--markdown', [CompletionResultType]::ParameterName, 'Print the shareable markdown instead of the terminal view')
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, 'Write the markdown to a file')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;dialects' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the table as JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;import' {
            [CompletionResult]::new('--dialect', '--dialect', [CompletionResultType]::ParameterName, 'Only this agent — a built-in (claude, codex, kimi, opencode) or any manifest dialect id. `zelk dialects` lists what this machine has')
            [CompletionResult]::new('--since', '--since', [CompletionResultType]::ParameterName, 'Only work since then: `30d`, `2w`, `6h`, or `2026-01-01`')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Report what would be imported and write nothing')
            [CompletionResult]::new('--push', '--push', [CompletionResultType]::ParameterName, 'Also send the imported rows to the team''s cloud')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the report as JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;why' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the finding as JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;explain' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagent' {
            [CompletionResult]::new('spawn', 'spawn', [CompletionResultType]::ParameterValue, 'Spawn a coding-agent subagent synchronously. Streams its output to stdout, exits with the subagent''s exit code. Used by the Zelk Derudur CLI brain to fan work out via Bash')
            [CompletionResult]::new('spawn-bg', 'spawn-bg', [CompletionResultType]::ParameterValue, 'Spawn a subagent in the background. Prints `task_id=<n>` to stdout and returns immediately so the brain can fire multiple in parallel and `wait` for them later')
            [CompletionResult]::new('wait', 'wait', [CompletionResultType]::ParameterValue, 'Block until a `spawn-bg`''d task reaches a terminal status. Prints the task''s captured output + a one-line summary, exits with the subagent''s exit code')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List available subagent providers + their availability + version')
            [CompletionResult]::new('monitor', 'monitor', [CompletionResultType]::ParameterValue, 'Print the newest lines a live or finished Derudur subagent wrote to stdout and stderr, from the tail file the desktop shell keeps while it streams. Call it when a fan-out has run for more than two minutes, to tell whether the work progresses or is stuck')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagent;spawn' {
            [CompletionResult]::new('--zones', '--zones', [CompletionResultType]::ParameterName, 'Comma-separated file globs the subagent will write to. Recorded on the DerudurTask so the UI shows zone scope and (when the worktree feature lands) the dispatch can claim them')
            [CompletionResult]::new('--depends-on', '--depends-on', [CompletionResultType]::ParameterName, 'Comma-separated upstream task ids this dispatch depends on. Cosmetic for now (CLI fan-out is naturally serial via blocking spawn) but populated on the DAG so the UI can draw edges')
            [CompletionResult]::new('--a2a-task-id', '--a2a-task-id', [CompletionResultType]::ParameterName, 'A2A v1.2 task id to attach to this dispatch. Set when the brain is fanning out from a propose-plan Build that minted remote a2a tasks — the local DAG row gets the remote id so the UI can link them. Recorded on `DerudurTask.a2a_task_id`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagent;spawn-bg' {
            [CompletionResult]::new('--zones', '--zones', [CompletionResultType]::ParameterName, '--zones')
            [CompletionResult]::new('--depends-on', '--depends-on', [CompletionResultType]::ParameterName, '--depends-on')
            [CompletionResult]::new('--a2a-task-id', '--a2a-task-id', [CompletionResultType]::ParameterName, '--a2a-task-id')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagent;wait' {
            [CompletionResult]::new('--timeout', '--timeout', [CompletionResultType]::ParameterName, 'Max seconds to wait. Default 1800 (30 min)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagent;list' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagent;monitor' {
            [CompletionResult]::new('--tail', '--tail', [CompletionResultType]::ParameterName, 'Max lines to print (newest last). Default 200')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ask-user' {
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, '`choice` (single pick) | `multi_choice` (toggle several) | `text` (free input)')
            [CompletionResult]::new('--options', '--options', [CompletionResultType]::ParameterName, 'Comma-separated options (required unless --kind text)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;propose-plan' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Full plan as a JSON object: `{ "title": "...", "summary": "...", "todos": [...] }`. Use `--json -` to read the envelope from stdin')
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'Path to a file containing the plan JSON envelope. Preferred when the envelope is large — sidesteps shell quoting / heredoc rejection by AI bash sandboxes that flag brace-with-quote patterns as expansion obfuscation')
            [CompletionResult]::new('--title', '--title', [CompletionResultType]::ParameterName, 'Short-form: plan title')
            [CompletionResult]::new('--summary', '--summary', [CompletionResultType]::ParameterName, 'Short-form: plan summary (one paragraph)')
            [CompletionResult]::new('--todo', '--todo', [CompletionResultType]::ParameterName, 'Short-form: a single todo, format `description::agent` (agent optional). Pass `--todo` once per todo')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;sessions' {
            [CompletionResult]::new('--prune', '--prune', [CompletionResultType]::ParameterName, 'Delete ended session records older than seven days, and their transcripts')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;beat' {
            [CompletionResult]::new('--session', '--session', [CompletionResultType]::ParameterName, 'Session id. Omit to read it from the hook JSON on stdin')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Which agent is running, for a session that has no name yet')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;resume' {
            [CompletionResult]::new('--keep', '--keep', [CompletionResultType]::ParameterName, 'No-branch mode only: print the injected carryover but leave it in place. Default consumes it so a one-shot handoff never lingers and re-triggers on the next launch')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;carryover' {
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Repo root to describe. Defaults to the current directory')
            [CompletionResult]::new('--mode', '--mode', [CompletionResultType]::ParameterName, 'How much conversation rides along: `full` (verbatim tail) or `semantic` (compact Zelk-native reconstruction, short tail)')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'The agent being handed to (gemini, kimi, cursor, …). Required for `--inject`; otherwise only sets the rendered header')
            [CompletionResult]::new('--since-hours', '--since-hours', [CompletionResultType]::ParameterName, 'Intent-log lookback window in hours (≤0 disables the cutoff)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the carryover as JSON (the shell-bridge IPC contract)')
            [CompletionResult]::new('--inject', '--inject', [CompletionResultType]::ParameterName, 'Write the carryover into the target agent''s startup-context file (CLAUDE.md / GEMINI.md / KIMI.md / AGENTS.md) inside an idempotent ZELK:RESUME marker section. Requires `--agent`')
            [CompletionResult]::new('--no-redact', '--no-redact', [CompletionResultType]::ParameterName, 'Skip secret redaction. LOCAL-ONLY escape hatch — only use when the carryover never leaves this machine (in-app brain-swap). By default credentials, private keys, and public IPs are scrubbed before the payload is emitted, since it may be handed to an external agent')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;doctor' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit a read-only structured JSON report instead of the interactive text output. JSON mode performs NO repairs (no force-end, no prune, no stale cleanup) — it only reports')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;scope' {
            [CompletionResult]::new('--schema', '--schema', [CompletionResultType]::ParameterName, 'Print the machine-readable JSON schema for the scope envelope (the contract desktop/cloud/console validate against)')
            [CompletionResult]::new('--migrate', '--migrate', [CompletionResultType]::ParameterName, 'Stamp legacy (pre-scope) rows in .zelk/intent_log.jsonl with the scope_version:0 migration marker')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;migrate' {
            [CompletionResult]::new('--apply', '--apply', [CompletionResultType]::ParameterName, 'Write the imported instructions into AGENTS.md (default is a read-only report of what would change)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Machine-readable JSON output')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;grant' {
            [CompletionResult]::new('issue', 'issue', [CompletionResultType]::ParameterValue, 'Issue a signed, expiring, one-time grant for a protected operation. Human-only: refuses outside an interactive terminal and asks you to type the operation back. Signed with this repo''s identity key (`zelk identity` creates one)')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List pending grants with their validity')
            [CompletionResult]::new('revoke', 'revoke', [CompletionResultType]::ParameterValue, 'Revoke a pending grant by id (always safe — no confirmation needed)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;grant;issue' {
            [CompletionResult]::new('--op', '--op', [CompletionResultType]::ParameterName, 'The protected operation: delete | reset | force-push')
            [CompletionResult]::new('--target', '--target', [CompletionResultType]::ParameterName, 'What to authorize: a repo-relative path for `delete`, or the command form for shell ops (e.g. "git reset --hard")')
            [CompletionResult]::new('--ttl-mins', '--ttl-mins', [CompletionResultType]::ParameterName, 'Minutes until the grant expires (default 15)')
            [CompletionResult]::new('--no-pin', '--no-pin', [CompletionResultType]::ParameterName, 'Skip pinning the current content/ref hash. Pinned grants (the default) void automatically if the file or HEAD moves')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;grant;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;grant;revoke' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ui' {
            [CompletionResult]::new('--binary', '--binary', [CompletionResultType]::ParameterName, 'Path to the zelk-shell binary. Defaults to discovery via PATH then `<workspace>/zelk-shell/build/release/zelk-shell`')
            [CompletionResult]::new('--cwd', '--cwd', [CompletionResultType]::ParameterName, 'Override the project directory the shell should open. Defaults to cwd')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;completions' {
            [CompletionResult]::new('bash', 'bash', [CompletionResultType]::ParameterValue, 'bash')
            [CompletionResult]::new('elvish', 'elvish', [CompletionResultType]::ParameterValue, 'elvish')
            [CompletionResult]::new('fish', 'fish', [CompletionResultType]::ParameterValue, 'fish')
            [CompletionResult]::new('powershell', 'powershell', [CompletionResultType]::ParameterValue, 'powershell')
            [CompletionResult]::new('zsh', 'zsh', [CompletionResultType]::ParameterValue, 'zsh')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;request-access' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;config' {
            [CompletionResult]::new('set', 'set', [CompletionResultType]::ParameterValue, 'Set a configuration value non-interactively')
            [CompletionResult]::new('reset-passcode', 'reset-passcode', [CompletionResultType]::ParameterValue, 'Reset or change the strict-mode passcode')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;config;set' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;config;reset-passcode' {
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force-reset: disables strict mode and clears passcode without verifying the old one')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr-review' {
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'The base branch to compare against (e.g., "main", "master")')
            [CompletionResult]::new('-b', '-b', [CompletionResultType]::ParameterName, 'The base branch to compare against (e.g., "main", "master")')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output the review report as a machine-readable JSON string')
            [CompletionResult]::new('--verbose', '--verbose', [CompletionResultType]::ParameterName, 'Show the full list of undocumented nodes instead of bucketing them')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;suggest-fix' {
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'The base branch to review against to find the violations')
            [CompletionResult]::new('-b', '-b', [CompletionResultType]::ParameterName, 'The base branch to review against to find the violations')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;policy' {
            [CompletionResult]::new('add', 'add', [CompletionResultType]::ParameterValue, 'Add a standard architectural policy pack to your production.zelk.json')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List all available policy packs (with --json for machine output)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;policy;add' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;policy;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit JSON instead of a pretty table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task' {
            [CompletionResult]::new('new', 'new', [CompletionResultType]::ParameterValue, 'Create a new task')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List tasks')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Show full task detail')
            [CompletionResult]::new('claim', 'claim', [CompletionResultType]::ParameterValue, 'Claim a task (assigns to current user/agent and marks in_progress)')
            [CompletionResult]::new('unclaim', 'unclaim', [CompletionResultType]::ParameterValue, 'Release claim on a task')
            [CompletionResult]::new('assign', 'assign', [CompletionResultType]::ParameterValue, 'Assign a task to someone (without claiming)')
            [CompletionResult]::new('comment', 'comment', [CompletionResultType]::ParameterValue, 'Add a comment to a task')
            [CompletionResult]::new('close', 'close', [CompletionResultType]::ParameterValue, 'Mark task done')
            [CompletionResult]::new('reopen', 'reopen', [CompletionResultType]::ParameterValue, 'Reopen a closed task')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Update task status manually (open|in_progress|blocked|done|cancelled)')
            [CompletionResult]::new('link', 'link', [CompletionResultType]::ParameterValue, 'Link a task to a PR or branch')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;new' {
            [CompletionResult]::new('--body', '--body', [CompletionResultType]::ParameterName, 'Optional body / description')
            [CompletionResult]::new('-b', '-b', [CompletionResultType]::ParameterName, 'Optional body / description')
            [CompletionResult]::new('--priority', '--priority', [CompletionResultType]::ParameterName, 'Priority: low | medium | high | critical')
            [CompletionResult]::new('-p', '-p', [CompletionResultType]::ParameterName, 'Priority: low | medium | high | critical')
            [CompletionResult]::new('--labels', '--labels', [CompletionResultType]::ParameterName, 'Comma-separated labels')
            [CompletionResult]::new('-l', '-l', [CompletionResultType]::ParameterName, 'Comma-separated labels')
            [CompletionResult]::new('--author', '--author', [CompletionResultType]::ParameterName, 'Author (defaults to git config user.name / "anon")')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;list' {
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, 'Filter by status: open | in_progress | blocked | done | cancelled')
            [CompletionResult]::new('-s', '-s', [CompletionResultType]::ParameterName, 'Filter by status: open | in_progress | blocked | done | cancelled')
            [CompletionResult]::new('--assignee', '--assignee', [CompletionResultType]::ParameterName, 'Filter by assignee')
            [CompletionResult]::new('-a', '-a', [CompletionResultType]::ParameterName, 'Filter by assignee')
            [CompletionResult]::new('--claimed-by', '--claimed-by', [CompletionResultType]::ParameterName, 'Filter by claimed_by')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;show' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;claim' {
            [CompletionResult]::new('--as-who', '--as-who', [CompletionResultType]::ParameterName, 'Override claimer name (defaults to git config user.name / "anon")')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;unclaim' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;assign' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;comment' {
            [CompletionResult]::new('--as-who', '--as-who', [CompletionResultType]::ParameterName, 'Override author name')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;close' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;reopen' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;status' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;task;link' {
            [CompletionResult]::new('--pr', '--pr', [CompletionResultType]::ParameterName, 'PR identifier (e.g. "#123" or URL)')
            [CompletionResult]::new('--branch', '--branch', [CompletionResultType]::ParameterName, 'Branch name')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;graph' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew' {
            [CompletionResult]::new('add', 'add', [CompletionResultType]::ParameterValue, 'Mint a node into the dependency graph (`.zelk/a2a/`)')
            [CompletionResult]::new('dep', 'dep', [CompletionResultType]::ParameterValue, 'Add or remove a dependency edge between two nodes')
            [CompletionResult]::new('ready', 'ready', [CompletionResultType]::ParameterValue, 'Print the READY SET — nodes whose dependencies are all completed and which aren''t done or in flight. This is `bd ready`, native')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List every node grouped by ready / blocked / working / done')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Show one node''s full detail (deps, status, lease, acceptance)')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'One-line counts: ready / blocked / working / done / other')
            [CompletionResult]::new('set', 'set', [CompletionResultType]::ParameterValue, 'Set a node''s status directly (submitted | working | completed | failed | canceled | rejected | input-required | auth-required | paused)')
            [CompletionResult]::new('offer', 'offer', [CompletionResultType]::ParameterValue, 'Offer a planning node (draft/planned) into the executable queue — the ONE deliberate transition that arms work for the crew (WRK-02). Containers (kind=plan) and acceptance-less plan/wave/task nodes are refused at the gate; already-offered nodes are a no-op')
            [CompletionResult]::new('pause', 'pause', [CompletionResultType]::ParameterValue, 'Pause work: hold nodes back from the ready set without losing them. Give a node id, or scope a whole goal (`--goal`) or crew (`--crew`) so every submitted/working node under it parks at once. Paused nodes resume to `submitted` — nothing is canceled')
            [CompletionResult]::new('resume', 'resume', [CompletionResultType]::ParameterValue, 'Resume paused work back into the ready set. Mirrors `pause`: a node id, or a `--goal` / `--crew` scope to un-park a whole slice at once')
            [CompletionResult]::new('runs', 'runs', [CompletionResultType]::ParameterValue, 'Show the run history — every `zelk loop run`, newest first, with its scope (whole graph / one goal / one crew), node count, outcome tallies and per-node commits. Reads `.zelk/crew/runs.jsonl`')
            [CompletionResult]::new('crews', 'crews', [CompletionResultType]::ParameterValue, 'List the crews in this project — the default "main" crew plus any spawned ones, each with its live lifecycle counts. Many crews can run in parallel, each draining its own slice of the graph')
            [CompletionResult]::new('spawn', 'spawn', [CompletionResultType]::ParameterValue, 'Stand up a second crew to run in parallel — mint a named crew and, optionally, move existing nodes into it so it has work right away')
            [CompletionResult]::new('run', 'run', [CompletionResultType]::ParameterValue, 'Run the autonomous loop: claim the ready set, dispatch each node to its agent through the harness, record the commit + verify, repeat until nothing is ready. This is the native `zad`/Ralph loop')
            [CompletionResult]::new('seed', 'seed', [CompletionResultType]::ParameterValue, 'Seed the graph from an existing plan file — each wave becomes a node and waves chain via dependency edges (brownfield bootstrap)')
            [CompletionResult]::new('plan-context', 'plan-context', [CompletionResultType]::ParameterValue, 'Read the ORDERLESS pile bucketed into focused chunks (epic → sprint → batch) so a big board can be planned in FULL — prints JSON a planner agent reasons over, then writes back with `loop plan-apply`. This is the same context Zelk''s desktop "plan an order" uses; here the agent is the planner')
            [CompletionResult]::new('plan-apply', 'plan-apply', [CompletionResultType]::ParameterValue, 'Apply a planned order from JSON ({ "edges": [{task,depends_on}], "goals": [{goal,tasks}], "objectives": [{objective,goals}] }) read from --file or stdin. Wires cycle-checked dependency edges and stamps goal:/objective: tags — the same graph the desktop builds')
            [CompletionResult]::new('review', 'review', [CompletionResultType]::ParameterValue, 'Reality-check the pile BEFORE planning: flag tasks that are already finished (a finished task shares the name, or recent commits delivered it), duplicates of another pending task, or empty stubs. Honest signals only — it never guesses the code is done. The planner (or a human) drops or keeps each. `--commits N` widens the finished-work evidence window')
            [CompletionResult]::new('attach-targets', 'attach-targets', [CompletionResultType]::ParameterValue, 'List existing goals on the board that NEW tasks could attach to instead of starting a disconnected island — each with the tail steps to hang the new work after. Empty when nothing''s grouped under a goal yet')
            [CompletionResult]::new('push', 'push', [CompletionResultType]::ParameterValue, 'Mirror the local crew graph into the cloud so the console — and any teammate not on this branch — can see what the crew is doing')
            [CompletionResult]::new('sync', 'sync', [CompletionResultType]::ParameterValue, 'Sync the task graph over git so tasks flow between machines: commit any local `.zelk/a2a/` graph changes, pull peers'' updates (rebase), then push. Run it after `loop add` to send a task to a remote runner, or let the runner call it each cycle. Ephemeral leases (`*.lease.json`, gitignored) never travel — only the durable graph')
            [CompletionResult]::new('cloud-sync', 'cloud-sync', [CompletionResultType]::ParameterValue, 'Bridge the task graph to the cloud A2A board so work initiated from anywhere (the mobile app, the web console, another agent) reaches this runner without a git client. `--pull` mints ready cloud tasks into the local graph (claiming each so no peer double-runs it); `--push` reports finished nodes back to the cloud with their commit + result. With neither flag it does both. This is the no-git delivery plane that pairs with `loop sync` (the git one)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;add' {
            [CompletionResult]::new('--input', '--input', [CompletionResultType]::ParameterName, 'The work spec / prompt the runner hands the agent')
            [CompletionResult]::new('-i', '-i', [CompletionResultType]::ParameterName, 'The work spec / prompt the runner hands the agent')
            [CompletionResult]::new('--priority', '--priority', [CompletionResultType]::ParameterName, 'Priority: low | medium | high | critical')
            [CompletionResult]::new('-p', '-p', [CompletionResultType]::ParameterName, 'Priority: low | medium | high | critical')
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, 'Kind: plan | wave | task | subtask')
            [CompletionResult]::new('-k', '-k', [CompletionResultType]::ParameterName, 'Kind: plan | wave | task | subtask')
            [CompletionResult]::new('--dep', '--dep', [CompletionResultType]::ParameterName, 'Depends-on ids (repeatable). The node stays blocked until each is completed')
            [CompletionResult]::new('--ac', '--ac', [CompletionResultType]::ParameterName, 'Acceptance criteria the verify gate proves against')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Agent to dispatch for this node (e.g. claude | zelk | codex)')
            [CompletionResult]::new('--place', '--place', [CompletionResultType]::ParameterName, 'Which machine should run it: `cloud` sends it to a connected box (it is offered to the board on the next sync and your laptop leaves it alone), `local` pins it to a machine you''re sitting at. Omit and any machine may take it')
            [CompletionResult]::new('--tags', '--tags', [CompletionResultType]::ParameterName, 'Comma-separated tags')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;dep' {
            [CompletionResult]::new('--rm', '--rm', [CompletionResultType]::ParameterName, 'Remove the edge instead of adding it')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;ready' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;show' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;status' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;set' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;offer' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;pause' {
            [CompletionResult]::new('--goal', '--goal', [CompletionResultType]::ParameterName, 'Pause every node tagged `goal:<this>`')
            [CompletionResult]::new('--crew', '--crew', [CompletionResultType]::ParameterName, 'Pause every node in this crew')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;resume' {
            [CompletionResult]::new('--goal', '--goal', [CompletionResultType]::ParameterName, 'Resume every paused node tagged `goal:<this>`')
            [CompletionResult]::new('--crew', '--crew', [CompletionResultType]::ParameterName, 'Resume every paused node in this crew')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;runs' {
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap how many runs to print (0 = all)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;crews' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;spawn' {
            [CompletionResult]::new('--description', '--description', [CompletionResultType]::ParameterName, 'Optional one-line purpose')
            [CompletionResult]::new('--task', '--task', [CompletionResultType]::ParameterName, 'Node ids to move into the new crew (repeatable)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;run' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Default agent for nodes that don''t name their own')
            [CompletionResult]::new('--lease-secs', '--lease-secs', [CompletionResultType]::ParameterName, 'Lease duration (seconds). A crashed runner''s node is reclaimed after this elapses')
            [CompletionResult]::new('--max', '--max', [CompletionResultType]::ParameterName, 'Stop after this many nodes (0 = until the ready set drains)')
            [CompletionResult]::new('--verify', '--verify', [CompletionResultType]::ParameterName, 'Verify command run in the repo after each node; non-zero fails the node (e.g. "cargo check" or "bun run tsc")')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Print what would be dispatched without spawning any agent')
            [CompletionResult]::new('--watch', '--watch', [CompletionResultType]::ParameterName, 'Keep polling for newly-ready nodes instead of exiting when the ready set drains (Ctrl-C to stop)')
            [CompletionResult]::new('--jobs', '--jobs', [CompletionResultType]::ParameterName, 'How many nodes to work at once. 1 (default) is the classic sequential loop; >1 runs each ready node in its own throwaway git worktree and merges the good ones back — independent tasks build in parallel without branch-switch churn')
            [CompletionResult]::new('--rollback', '--rollback', [CompletionResultType]::ParameterName, 'On a failed acceptance gate (verify command or goal proof), revert the node''s commit instead of leaving broken code on the branch. In `--jobs` mode rollback is automatic (the bad work dies with its worktree); this flag governs the sequential, commit-in-place path')
            [CompletionResult]::new('--goal', '--goal', [CompletionResultType]::ParameterName, 'Drain only the nodes tagged `goal:<this>` — start one goal on its own while the rest of the board waits')
            [CompletionResult]::new('--crew', '--crew', [CompletionResultType]::ParameterName, 'Drain only this crew''s nodes — run one crew while another is working')
            [CompletionResult]::new('--place', '--place', [CompletionResultType]::ParameterName, 'Which machine this process is. `local` (the default) runs the nodes meant for a machine you''re sitting at and leaves the cloud-placed ones for a runner; `cloud` is the inverse and is what `zelk runner serve` passes. Nodes with no placement run under both')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;seed' {
            [CompletionResult]::new('--from', '--from', [CompletionResultType]::ParameterName, 'Path to a plan markdown/XML file (defaults to .zelk/plans/PLAN.md)')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Default agent for the seeded nodes')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;plan-context' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;plan-apply' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'Path to a plan JSON file. Reads stdin when omitted')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;review' {
            [CompletionResult]::new('--commits', '--commits', [CompletionResultType]::ParameterName, 'How many recent commit subjects to treat as finished-work evidence')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;attach-targets' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;push' {
            [CompletionResult]::new('--crew', '--crew', [CompletionResultType]::ParameterName, 'Only this crew''s slice (e.g. `place-plane`). Omit for every node')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Print what would go up and send nothing')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Stop after this many nodes, oldest first')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;sync' {
            [CompletionResult]::new('--pull-only', '--pull-only', [CompletionResultType]::ParameterName, 'Pull only — fetch peers'' task-graph updates without committing or pushing local changes')
            [CompletionResult]::new('--push-only', '--push-only', [CompletionResultType]::ParameterName, 'Push only — commit and push local graph changes without pulling')
            [CompletionResult]::new('--remote', '--remote', [CompletionResultType]::ParameterName, 'Remote to sync against')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crew;cloud-sync' {
            [CompletionResult]::new('--pull', '--pull', [CompletionResultType]::ParameterName, 'Pull ready cloud tasks into the local graph (skip the push-back)')
            [CompletionResult]::new('--push', '--push', [CompletionResultType]::ParameterName, 'Push finished local nodes back to the cloud (skip the pull)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Repo to scope cloud tasks to (github `owner/repo`). Defaults to the current git remote; pass explicitly when they differ')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Agent to dispatch for pulled tasks that don''t name one themselves')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max tasks to pull per call')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner' {
            [CompletionResult]::new('register', 'register', [CompletionResultType]::ParameterValue, 'Register this account as a cloud runner and mint its token (shown once). Uses your cloud login; the printed token is what the runner box exports as ZELK_RUNNER_TOKEN')
            [CompletionResult]::new('serve', 'serve', [CompletionResultType]::ParameterValue, 'Run the supervise loop: pull cloud crew tasks, drain the ready set, push status + commits, heartbeat, repeat. This is what you leave running on the always-on box')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Print this box''s runner record from the cloud (needs ZELK_RUNNER_TOKEN)')
            [CompletionResult]::new('install', 'install', [CompletionResultType]::ParameterValue, 'Install the runner as a systemd service so it survives logout and reboot. Without this a runner started by hand dies with its shell')
            [CompletionResult]::new('uninstall', 'uninstall', [CompletionResultType]::ParameterValue, 'Stop, disable and remove the runner''s systemd service')
            [CompletionResult]::new('service', 'service', [CompletionResultType]::ParameterValue, 'Show `systemctl status` for the installed runner service')
            [CompletionResult]::new('creds', 'creds', [CompletionResultType]::ParameterValue, 'Derudu the API keys this box runs agents with — the unattended alternative to signing in through a browser')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;register' {
            [CompletionResult]::new('--name', '--name', [CompletionResultType]::ParameterName, 'Display name for the runner (e.g. "home-server", "ci-box")')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Scope the runner to one repo (owner/name). Omit for org-wide')
            [CompletionResult]::new('--agents', '--agents', [CompletionResultType]::ParameterName, 'Agent CLIs this box can run, comma-separated (e.g. "claude")')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;serve' {
            [CompletionResult]::new('--name', '--name', [CompletionResultType]::ParameterName, 'Display name used in logs (defaults to the registry name / host)')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Default agent for tasks that don''t name their own kind')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Restrict the cloud task pull to one repo (owner/name)')
            [CompletionResult]::new('--lease-secs', '--lease-secs', [CompletionResultType]::ParameterName, 'Lease window (seconds) handed to each claimed task')
            [CompletionResult]::new('--poll-secs', '--poll-secs', [CompletionResultType]::ParameterName, 'Seconds to sleep between cycles when the backlog is empty')
            [CompletionResult]::new('--once', '--once', [CompletionResultType]::ParameterName, 'Run one cycle and exit (for testing or cron-driven runners)')
            [CompletionResult]::new('--git-sync', '--git-sync', [CompletionResultType]::ParameterName, 'Also sync the task graph over git each cycle (pull peers'' graph before draining, push it after). Use on a clean containerized runner; leave off for a manual run to avoid rebasing underfoot')
            [CompletionResult]::new('--all-projects', '--all-projects', [CompletionResultType]::ParameterName, 'Drain EVERY project in your org that has pending cloud work, each in its own auto-cloned workspace — so one always-on box runs all of your projects, not just one. Ignored if `--repo` is set (which pins the box to a single project)')
            [CompletionResult]::new('--workspaces-root', '--workspaces-root', [CompletionResultType]::ParameterName, 'Where per-project workspaces are cloned in `--all-projects` mode. Defaults to a `workspaces/` dir beside this box''s checkout (or set ZELK_RUNNER_WORKSPACES)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;install' {
            [CompletionResult]::new('--user', '--user', [CompletionResultType]::ParameterName, 'Install under your own user (no root) and enable lingering so it still starts at boot. This is the right choice on a box shared by several people — each gets their own runner, credentials and limits')
            [CompletionResult]::new('--name', '--name', [CompletionResultType]::ParameterName, 'Runner display name (defaults to this box''s hostname)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Pin the runner to one repo (owner/name). Omit to drain every project')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Default agent for tasks that don''t name their own')
            [CompletionResult]::new('--env-file', '--env-file', [CompletionResultType]::ParameterName, 'Path to the file holding ZELK_RUNNER_TOKEN. Omit to look in the usual places (~/.config/zelk/runner.env, /etc/zelk-runner/runner.env)')
            [CompletionResult]::new('--cpu-quota', '--cpu-quota', [CompletionResultType]::ParameterName, 'Cap CPU, systemd syntax — "400%" is four cores. "auto" lets the box work out one member''s share from its own core count, leaving a core for the machine itself. Omit for no CPU limit at all')
            [CompletionResult]::new('--memory-max', '--memory-max', [CompletionResultType]::ParameterName, 'Cap memory, systemd syntax — e.g. "8G", or "auto" for this box''s own share arithmetic. The memory the kernel and sshd need is always left outside the cap, which is what keeps a box under a runaway build one you can still log into')
            [CompletionResult]::new('--memory-swap-max', '--memory-swap-max', [CompletionResultType]::ParameterName, 'Cap swap, systemd syntax, or "auto". Added to --memory-max rather than taken out of it. This is the give under the ceiling: with swap, a build that reaches its limit gets slow; without it, it gets killed')
            [CompletionResult]::new('--members', '--members', [CompletionResultType]::ParameterName, 'How many people share this box, for "auto" to divide by. Omit and the box counts its own accounts')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;uninstall' {
            [CompletionResult]::new('--user', '--user', [CompletionResultType]::ParameterName, 'Target the per-user unit rather than the system one')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;service' {
            [CompletionResult]::new('--user', '--user', [CompletionResultType]::ParameterName, 'Target the per-user unit rather than the system one')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;creds' {
            [CompletionResult]::new('set', 'set', [CompletionResultType]::ParameterValue, 'Store an API key for one agent (written 0600, never printed back)')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List which agents this box can authenticate (keys shown masked)')
            [CompletionResult]::new('clear', 'clear', [CompletionResultType]::ParameterValue, 'Forget one agent''s key')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;creds;set' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Agent name: claude, codex or gemini')
            [CompletionResult]::new('--key', '--key', [CompletionResultType]::ParameterName, 'The key itself. Prefer piping it in via --key-stdin so it doesn''t land in your shell history')
            [CompletionResult]::new('--key-stdin', '--key-stdin', [CompletionResultType]::ParameterName, 'Read the key from stdin instead of the command line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;creds;list' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;runner;creds;clear' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, '--agent')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work' {
            [CompletionResult]::new('new', 'new', [CompletionResultType]::ParameterValue, 'Open a fresh isolated worktree for a parallel session')
            [CompletionResult]::new('claude', 'claude', [CompletionResultType]::ParameterValue, 'Open a fresh isolated worktree AND launch Claude Code inside it in one step — the "spawn a new agent, it lands in its own workspace" flow')
            [CompletionResult]::new('spawn', 'spawn', [CompletionResultType]::ParameterValue, 'Open a fresh isolated worktree AND run any command inside it (codex, zelk, your editor, a shell). `zelk work spawn <name> -- <cmd> [args…]`')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List every active work worktree and how far ahead each one is')
            [CompletionResult]::new('run', 'run', [CompletionResultType]::ParameterValue, 'Run the project''s `[worktree] run` command inside a work worktree (e.g. start its dev server), without leaving your current checkout')
            [CompletionResult]::new('merge', 'merge', [CompletionResultType]::ParameterValue, 'AST-merge a work worktree''s branch back into the current branch — gated by an optional check and recorded in the intent log')
            [CompletionResult]::new('drop', 'drop', [CompletionResultType]::ParameterValue, 'Tear down a work worktree and delete its branch (without merging)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;new' {
            [CompletionResult]::new('--from', '--from', [CompletionResultType]::ParameterName, 'Branch or commit to start from (default: the current HEAD)')
            [CompletionResult]::new('--quiet', '--quiet', [CompletionResultType]::ParameterName, 'Print only the new worktree path, e.g. `cd "$(zelk work new x --quiet)"`')
            [CompletionResult]::new('--no-setup', '--no-setup', [CompletionResultType]::ParameterName, 'Skip the project''s `[worktree] setup` warm-up command for this one')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;claude' {
            [CompletionResult]::new('--from', '--from', [CompletionResultType]::ParameterName, 'Branch or commit to start from (default: the current HEAD)')
            [CompletionResult]::new('--no-setup', '--no-setup', [CompletionResultType]::ParameterName, 'Skip the project''s `[worktree] setup` warm-up before launching')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;spawn' {
            [CompletionResult]::new('--from', '--from', [CompletionResultType]::ParameterName, 'Branch or commit to start from (default: the current HEAD)')
            [CompletionResult]::new('--no-setup', '--no-setup', [CompletionResultType]::ParameterName, 'Skip the project''s `[worktree] setup` warm-up before launching')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;run' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;merge' {
            [CompletionResult]::new('--verify', '--verify', [CompletionResultType]::ParameterName, 'A command to run inside the worktree as a gate before merging (e.g. a build or test). If it fails, the merge is refused and nothing changes')
            [CompletionResult]::new('--keep', '--keep', [CompletionResultType]::ParameterName, 'Keep the worktree + branch after merging (default: remove them)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;work;drop' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;activity' {
            [CompletionResult]::new('tail', 'tail', [CompletionResultType]::ParameterValue, 'Show recent activity (newest first)')
            [CompletionResult]::new('emit', 'emit', [CompletionResultType]::ParameterValue, 'Manually emit an activity event (used by hooks / agents)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;activity;tail' {
            [CompletionResult]::new('--n', '--n', [CompletionResultType]::ParameterName, 'Number of events to show')
            [CompletionResult]::new('-n', '-n', [CompletionResultType]::ParameterName, 'Number of events to show')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;activity;emit' {
            [CompletionResult]::new('--summary', '--summary', [CompletionResultType]::ParameterName, 'Optional summary')
            [CompletionResult]::new('-s', '-s', [CompletionResultType]::ParameterName, 'Optional summary')
            [CompletionResult]::new('--actor', '--actor', [CompletionResultType]::ParameterName, 'Override actor')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar' {
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Show the team awareness feed (newest first). Same as bare `zelk radar`')
            [CompletionResult]::new('conflicts', 'conflicts', [CompletionResultType]::ParameterValue, 'The reasoned layer: show ONLY genuine/possible collisions against your own current work (dirty files + symbols you''ve announced). Quiet by design — random edits to unrelated files never surface here')
            [CompletionResult]::new('emit', 'emit', [CompletionResultType]::ParameterValue, 'Announce in-flight work so teammates and other agents are aware before a commit/PR. Any agent can shell out to this')
            [CompletionResult]::new('wire', 'wire', [CompletionResultType]::ParameterValue, 'Wire `zelk validate-tool` into Claude Code''s PreToolUse hook (project `.claude/settings.json`) so edits emit live `editing` events on the radar — and destructive ops hit the safety gate — with ZERO MCP. Git hooks already cover `committed`; this is the live half')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Report whether the awareness plane is live WITHOUT MCP: signing identity, git hooks (`committed`), Claude Code PreToolUse (`editing`), and event volume — naming the fix for any missing piece')
            [CompletionResult]::new('privacy', 'privacy', [CompletionResultType]::ParameterValue, 'Show or set this repo''s broadcast privacy: off | intent-only | symbols (default) | diffs. Below `diffs`, Live function-body sync is blocked; `off` makes the repo fully dark (no push, no pull)')
            [CompletionResult]::new('sync', 'sync', [CompletionResultType]::ParameterValue, 'Push pending local events to the team relay and pull teammates'' in, through the active LiveTransport. Runs detached after each emit; call it directly to force a round now')
            [CompletionResult]::new('--focus', '--focus', [CompletionResultType]::ParameterName, 'Only show events touching this path fragment or symbol')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max events to show')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;show' {
            [CompletionResult]::new('--focus', '--focus', [CompletionResultType]::ParameterName, 'Only show events touching this path fragment or symbol')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max events to show. [default: 20]')
            [CompletionResult]::new('-l', '-l', [CompletionResultType]::ParameterName, 'Max events to show. [default: 20]')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;conflicts' {
            [CompletionResult]::new('--as', '--as', [CompletionResultType]::ParameterName, 'Treat this agent label as "me" too, so your own events are skipped (e.g. `--as claude@cursor`)')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Include weaker (possible) signals as well as direct/likely ones')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;emit' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'File being touched')
            [CompletionResult]::new('--symbol', '--symbol', [CompletionResultType]::ParameterName, 'AST symbol (function/class) being touched')
            [CompletionResult]::new('--intent', '--intent', [CompletionResultType]::ParameterName, 'The *why* — a short human-readable intent')
            [CompletionResult]::new('--impact', '--impact', [CompletionResultType]::ParameterName, 'Projected blast-radius summary')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Emit as an AI agent under this label (e.g. `claude@cursor`). When omitted, the human git user is the actor')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;wire' {
            [CompletionResult]::new('--undo', '--undo', [CompletionResultType]::ParameterName, 'Remove Zelk''s PreToolUse hook instead of installing it')
            [CompletionResult]::new('--quiet', '--quiet', [CompletionResultType]::ParameterName, 'Suppress success output (for scripted/`zelk enable` use)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;status' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;privacy' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;radar;sync' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--quiet', '--quiet', [CompletionResultType]::ParameterName, 'Suppress all output (used by the detached auto-sync)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'The board: every checkout, who is working in it, and what is contended. Same as bare `zelk worktrees`')
            [CompletionResult]::new('whoami', 'whoami', [CompletionResultType]::ParameterValue, 'Which checkout am I in, and where does my state land? Prints the shared plane and the private one, which is the whole design in two lines')
            [CompletionResult]::new('say', 'say', [CompletionResultType]::ParameterValue, 'Say something to another checkout. `--to <name>` addresses one (use `main` for the main checkout); omitted, it reaches every agent')
            [CompletionResult]::new('inbox', 'inbox', [CompletionResultType]::ParameterValue, 'Read what other checkouts have said to this one')
            [CompletionResult]::new('assign', 'assign', [CompletionResultType]::ParameterValue, 'Hand a board task to an agent in another checkout — "codex, in auckland, take ZELK-42". Writes the address onto the task AND tells the agent, so the assignment survives everyone logging off')
            [CompletionResult]::new('mine', 'mine', [CompletionResultType]::ParameterValue, 'What has been assigned to me here — the board rows addressed to this checkout, and to this agent or to nobody in particular')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--no-git-status', '--no-git-status', [CompletionResultType]::ParameterName, 'Skip the per-checkout working-tree read (dirty count, drift from trunk)')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Include checkouts that are clean and have nobody working in them')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--no-git-status', '--no-git-status', [CompletionResultType]::ParameterName, 'Skip the per-checkout working-tree read (dirty count, drift from trunk). Two git invocations per checkout, so worth dropping on a repo with many trees when you only want the roster')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Include checkouts that are clean and have nobody working in them. They''re summarised as a count by default so the busy ones lead')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees;whoami' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees;say' {
            [CompletionResult]::new('--to', '--to', [CompletionResultType]::ParameterName, 'Who to address: a checkout (`auckland`, `main`), an agent (`codex`), or one agent in one checkout (`codex@auckland`). Omitted, the message reaches every agent in every checkout')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees;inbox' {
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, '--limit')
            [CompletionResult]::new('-l', '-l', [CompletionResultType]::ParameterName, '-l')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Collect mail addressed to this agent by name, e.g. `codex`. A session that has already claimed work is recognised without it')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees;assign' {
            [CompletionResult]::new('--to', '--to', [CompletionResultType]::ParameterName, 'Agent to give it to, e.g. `codex`, `claude`, `gemini`')
            [CompletionResult]::new('--in', '--in', [CompletionResultType]::ParameterName, 'Checkout the work is to happen in, e.g. `auckland` or `main`')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;worktrees;mine' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Answer as this agent rather than the session''s own identity')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, '--limit')
            [CompletionResult]::new('-l', '-l', [CompletionResultType]::ParameterName, '-l')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace' {
            [CompletionResult]::new('create', 'create', [CompletionResultType]::ParameterValue, 'Create a workspace on a repo. Pass `--intent` so the board records why it exists; `--prompt` enqueues the first message in the same call')
            [CompletionResult]::new('prompt', 'prompt', [CompletionResultType]::ParameterValue, 'Send a message to a workspace. Wakes a sleeping one')
            [CompletionResult]::new('messages', 'messages', [CompletionResultType]::ParameterValue, 'Read a workspace''s message log, oldest first')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List the caller''s workspaces, newest activity first')
            [CompletionResult]::new('get', 'get', [CompletionResultType]::ParameterValue, 'Show one workspace, including the intent it was created with')
            [CompletionResult]::new('sleep', 'sleep', [CompletionResultType]::ParameterValue, 'Park a workspace. The next prompt wakes it')
            [CompletionResult]::new('archive', 'archive', [CompletionResultType]::ParameterValue, 'Close a workspace for good. Prompts are refused afterwards')
            [CompletionResult]::new('models', 'models', [CompletionResultType]::ParameterValue, 'Models the server can route to, and which have a key configured')
            [CompletionResult]::new('whoami', 'whoami', [CompletionResultType]::ParameterValue, 'Who this key is: user, org and scopes. Run it first with a new key')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;create' {
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, '`owner/name` or the repo''s id')
            [CompletionResult]::new('--branch', '--branch', [CompletionResultType]::ParameterName, 'Base branch to start from')
            [CompletionResult]::new('--title', '--title', [CompletionResultType]::ParameterName, 'Title (the workspace''s objective)')
            [CompletionResult]::new('--intent', '--intent', [CompletionResultType]::ParameterName, 'WHY this workspace exists — shown on the board as its first note')
            [CompletionResult]::new('--intent-type', '--intent-type', [CompletionResultType]::ParameterName, 'One of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps')
            [CompletionResult]::new('--prompt', '--prompt', [CompletionResultType]::ParameterName, 'First message to send right away')
            [CompletionResult]::new('--model', '--model', [CompletionResultType]::ParameterName, 'Model id the runner should use (see `zelk workspace models`)')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Agent label to attribute the intent to (e.g. `claude@cli`)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;prompt' {
            [CompletionResult]::new('--model', '--model', [CompletionResultType]::ParameterName, 'Model override for this turn')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;messages' {
            [CompletionResult]::new('--since', '--since', [CompletionResultType]::ParameterName, 'Only turns newer than this RFC3339 cursor (the `created_at` of the last turn you saw)')
            [CompletionResult]::new('--wait', '--wait', [CompletionResultType]::ParameterName, 'Long-poll: keep asking until a non-user reply lands or this many seconds pass. Exit 0 with the reply, 1 on timeout')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Page size (default 200, max 500)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;list' {
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, 'Keep only this status: running, sleeping, archived, ended')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;get' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;sleep' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;archive' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;models' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;workspace;whoami' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;identity' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List persisted reviews (newest first)')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Show a single persisted review by unix timestamp')
            [CompletionResult]::new('setup', 'setup', [CompletionResultType]::ParameterValue, 'Configure reviewer/fixer roles for this repo (.zelk/review_roles.json)')
            [CompletionResult]::new('roles', 'roles', [CompletionResultType]::ParameterValue, 'Show the configured review roles')
            [CompletionResult]::new('run', 'run', [CompletionResultType]::ParameterValue, 'Run role-driven review: Zelk engine + a multi-agent specialist panel over the diff, adversarially verified')
            [CompletionResult]::new('fix', 'fix', [CompletionResultType]::ParameterValue, 'Pick findings from the last review and apply them via the fixer')
            [CompletionResult]::new('post', 'post', [CompletionResultType]::ParameterValue, 'Post the last review''s findings to a GitHub PR as line-anchored inline comments (one PR review, via `gh`)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;show' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;setup' {
            [CompletionResult]::new('--reviewers', '--reviewers', [CompletionResultType]::ParameterName, 'Reviewer agents, comma-separated (e.g. claude,gemini,codex)')
            [CompletionResult]::new('--fixer', '--fixer', [CompletionResultType]::ParameterName, 'Fixer agent applied by `zelk review fix`')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Base branch to diff reviews against')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;roles' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;run' {
            [CompletionResult]::new('--reviewers', '--reviewers', [CompletionResultType]::ParameterName, 'Override the configured reviewer agents (comma-separated)')
            [CompletionResult]::new('--fixer', '--fixer', [CompletionResultType]::ParameterName, 'Override the configured fixer agent')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Override the base branch')
            [CompletionResult]::new('--depth', '--depth', [CompletionResultType]::ParameterName, 'How wide the specialist panel runs: low | medium | high | max (low = security+correctness; max = every dimension incl. readability)')
            [CompletionResult]::new('--no-verify', '--no-verify', [CompletionResultType]::ParameterName, 'Skip the adversarial verify pass (faster, but keeps false positives)')
            [CompletionResult]::new('--timeout-secs', '--timeout-secs', [CompletionResultType]::ParameterName, 'Per-reviewer timeout in seconds')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;fix' {
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Override the base branch')
            [CompletionResult]::new('--fixer', '--fixer', [CompletionResultType]::ParameterName, 'Override the fixer agent')
            [CompletionResult]::new('--yes', '--yes', [CompletionResultType]::ParameterName, 'Apply all findings without prompting (CI-friendly)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;review;post' {
            [CompletionResult]::new('--pr', '--pr', [CompletionResultType]::ParameterName, 'PR number to post to (default: the PR for the current branch)')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Override the base branch (used only for the standalone Zelk pass when there is no prior `zelk review run`)')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Build and print the exact review payload without contacting GitHub')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-vs-actual' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List recent commits with their commit-time intent counts (cheap)')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Score a single commit — full AST diff + intent alignment')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-vs-actual;list' {
            [CompletionResult]::new('--n', '--n', [CompletionResultType]::ParameterName, 'How many commits to walk back (default 50)')
            [CompletionResult]::new('-n', '-n', [CompletionResultType]::ParameterName, 'How many commits to walk back (default 50)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-vs-actual;show' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-contract' {
            [CompletionResult]::new('approve', 'approve', [CompletionResultType]::ParameterValue, 'Record what the agent is authorised to change, before it runs')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Print the approved contract')
            [CompletionResult]::new('amend', 'amend', [CompletionResultType]::ParameterValue, 'Widen the contract deliberately — the honest alternative to a bypass')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-contract;approve' {
            [CompletionResult]::new('--goal', '--goal', [CompletionResultType]::ParameterName, 'The goal in one line, in the requester''s own words')
            [CompletionResult]::new('--allow', '--allow', [CompletionResultType]::ParameterName, 'A symbol the agent may change. Repeatable')
            [CompletionResult]::new('--protect', '--protect', [CompletionResultType]::ParameterName, 'A symbol that must survive intact. Repeatable')
            [CompletionResult]::new('--path', '--path', [CompletionResultType]::ParameterName, 'A path prefix the work is scoped to. Repeatable')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, '--agent')
            [CompletionResult]::new('--session', '--session', [CompletionResultType]::ParameterName, '--session')
            [CompletionResult]::new('--worktree', '--worktree', [CompletionResultType]::ParameterName, '--worktree')
            [CompletionResult]::new('--baseline', '--baseline', [CompletionResultType]::ParameterName, 'Baseline tree to approve against (defaults to HEAD)')
            [CompletionResult]::new('--no-hook', '--no-hook', [CompletionResultType]::ParameterName, 'Record the contract but leave the pre-commit gate uninstalled')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-contract;show' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intent-contract;amend' {
            [CompletionResult]::new('--approve-removal', '--approve-removal', [CompletionResultType]::ParameterName, 'Approve removing this symbol after all. Repeatable')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;verify-intent' {
            [CompletionResult]::new('--staged', '--staged', [CompletionResultType]::ParameterName, 'Compare against the git index (the default, and the only mode that can gate a commit that does not exist yet)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;restore-symbol' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;meta' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;refs' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;repo-id' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node' {
            [CompletionResult]::new('serve', 'serve', [CompletionResultType]::ParameterValue, 'Run the node: serve hosted repos over git smart-HTTP')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List the repos hosted on this node')
            [CompletionResult]::new('reflog', 'reflog', [CompletionResultType]::ParameterValue, 'Show the signed, tamper-evident ref-log for one hosted repo and verify its chain (node-operator view; reads the on-disk log directly)')
            [CompletionResult]::new('verify-log', 'verify-log', [CompletionResultType]::ParameterValue, 'Fetch a repo''s signed ref-log from a node and verify it end-to-end — the "any client can check the branch history for itself" proof. The URL may be `zelk://host/<id>` or `http(s)://host/<id>`')
            [CompletionResult]::new('token', 'token', [CompletionResultType]::ParameterValue, 'Mint a signed capability token that authorizes clone/push to a repo on this node. Present it to stock git via the URL (`zelk://x-access-token:<token>@host/<id>`) or when git prompts')
            [CompletionResult]::new('tokens', 'tokens', [CompletionResultType]::ParameterValue, 'List the capability tokens this node has issued — metadata only (id, label, scope, lifetime, whether it has been revoked). The tokens themselves are not stored and cannot be shown again')
            [CompletionResult]::new('revoke', 'revoke', [CompletionResultType]::ParameterValue, 'Revoke an issued token by its id (from `zelk node tokens`). The node refuses it from that moment on, on git requests and on its read API')
            [CompletionResult]::new('report', 'report', [CompletionResultType]::ParameterValue, 'Report what this node holds — its repos, its signed ref-log and its token metadata — to the Zelk cloud, so the web console can show it')
            [CompletionResult]::new('mirror', 'mirror', [CompletionResultType]::ParameterValue, 'Mirror upstream repositories onto this node — a GitHub or GitLab repo so agents clone from hardware you own instead of rate-limited forge infrastructure, or another Zelk node to replicate it')
            [CompletionResult]::new('bridge', 'bridge', [CompletionResultType]::ParameterValue, 'Bridge hosted repos to a downstream forge — every push accepted by this node is forwarded to GitHub/GitLab automatically, so the team can make `zelk://` the primary remote without leaving GitHub behind')
            [CompletionResult]::new('install-helper', 'install-helper', [CompletionResultType]::ParameterValue, 'Install the `git-remote-zelk` helper onto PATH so stock git can clone, fetch and push `zelk://` URLs. Creates a `git-remote-zelk` symlink to the running `zelk` binary (which acts as the helper when invoked by that name), next to `zelk` by default')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;serve' {
            [CompletionResult]::new('--addr', '--addr', [CompletionResultType]::ParameterName, 'Address to bind. Non-loopback requires `--allow-remote`')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, 'Where hosted repos live (default: `~/.zelk/node/repos`)')
            [CompletionResult]::new('--allow-remote', '--allow-remote', [CompletionResultType]::ParameterName, 'Permit binding a non-loopback address. Off loopback you must also pass --require-auth (or the explicit --allow-anonymous override)')
            [CompletionResult]::new('--require-auth', '--require-auth', [CompletionResultType]::ParameterName, 'Require a signed capability token for push (and for read unless --public-read). Tokens are minted with `zelk node token`')
            [CompletionResult]::new('--public-read', '--public-read', [CompletionResultType]::ParameterName, 'With --require-auth, still allow anonymous clone/fetch (only push is gated). Handy for a public repo that accepts authenticated pushes')
            [CompletionResult]::new('--allow-anonymous', '--allow-anonymous', [CompletionResultType]::ParameterName, 'Explicitly serve a non-loopback address WITHOUT auth. A foot-gun: anyone who can reach the port can push. Only for trusted networks')
            [CompletionResult]::new('--mirror-interval', '--mirror-interval', [CompletionResultType]::ParameterName, 'Re-fetch every mirrored repo this often, in seconds. Off by default: a node that mirrors nothing should make no outbound requests, and an operator who wants a schedule usually already has one (cron, a timer unit) and would rather own it than inherit ours')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;list' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;reflog' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print each entry as raw NDJSON instead of a table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;verify-log' {
            [CompletionResult]::new('--expect-key', '--expect-key', [CompletionResultType]::ParameterName, 'Require every entry to be signed by this key id (`did:zelk:key/…`)')
            [CompletionResult]::new('--pin', '--pin', [CompletionResultType]::ParameterName, 'Record (or advance) the local head-hash pin for this repo after a successful verify, so a later rollback can be detected. On first use this establishes the pin (trust-on-first-use)')
            [CompletionResult]::new('--no-pin-check', '--no-pin-check', [CompletionResultType]::ParameterName, 'Skip checking the fetched log against any stored pin. By default a rollback (a shrunk or rewritten history) fails the command')
            [CompletionResult]::new('--pins-file', '--pins-file', [CompletionResultType]::ParameterName, 'Override the pin-store location (default `~/.zelk/reflog-pins.json`)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;token' {
            [CompletionResult]::new('--all-repos', '--all-repos', [CompletionResultType]::ParameterName, 'Scope the token to every repo on the node (`*`)')
            [CompletionResult]::new('--push', '--push', [CompletionResultType]::ParameterName, 'Grant push (receive-pack). Implies read')
            [CompletionResult]::new('--read', '--read', [CompletionResultType]::ParameterName, 'Grant read (upload-pack / clone / fetch)')
            [CompletionResult]::new('--ttl', '--ttl', [CompletionResultType]::ParameterName, 'Time-to-live in seconds (default 30 days; `0` = never expires)')
            [CompletionResult]::new('--label', '--label', [CompletionResultType]::ParameterName, 'What this token is for ("ci deploy", "laptop"). Recorded in the node''s token ledger so the list is readable later; the token itself is never stored')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, 'Mint against a live cloud grant instead of local flags: read the named agent''s grant in this org and mint only what it still allows. A capability token is verified offline and cannot be revoked once out, so this is where revocation bites — a revoked or lapsed grant mints nothing, and the token''s expiry is capped by the grant''s. Requires --agent')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'The agent whose cloud grant backs this token (with --org)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;tokens' {
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Include tokens that are revoked or past their expiry')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;revoke' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;report' {
            [CompletionResult]::new('--name', '--name', [CompletionResultType]::ParameterName, 'Operator label for this node in the console. Remembered, so a scheduled run needs no flags')
            [CompletionResult]::new('--url', '--url', [CompletionResultType]::ParameterName, 'Public base URL clients use to reach this node. Also remembered')
            [CompletionResult]::new('--cloud', '--cloud', [CompletionResultType]::ParameterName, 'Cloud to report to. Defaults to the cloud this machine signed in to')
            [CompletionResult]::new('--full', '--full', [CompletionResultType]::ParameterName, 'Re-send the entire ref-log, ignoring the high-water mark')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Print the signed report instead of sending it')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;mirror' {
            [CompletionResult]::new('add', 'add', [CompletionResultType]::ParameterValue, 'Mirror an upstream repository onto this node, and fetch it once now')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List the mirrors on this node and when each last synced')
            [CompletionResult]::new('sync', 'sync', [CompletionResultType]::ParameterValue, 'Fetch upstream changes for one mirror, or for every mirror')
            [CompletionResult]::new('remove', 'remove', [CompletionResultType]::ParameterValue, 'Stop mirroring a repo. The hosted copy stays; it simply stops updating')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;mirror;add' {
            [CompletionResult]::new('--id', '--id', [CompletionResultType]::ParameterName, 'Repo id to host it under. Defaults to one derived from the URL')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--no-fetch', '--no-fetch', [CompletionResultType]::ParameterName, 'Record the mirror without fetching. The next `sync` picks it up')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;mirror;list' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;mirror;sync' {
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Sync every mirror on the node')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;mirror;remove' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;bridge' {
            [CompletionResult]::new('add', 'add', [CompletionResultType]::ParameterValue, 'Bridge a hosted repo to a downstream forge, and push it once now')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List the bridges on this node and when each last forwarded')
            [CompletionResult]::new('sync', 'sync', [CompletionResultType]::ParameterValue, 'Forward one bridged repo (or every one) to its downstream now')
            [CompletionResult]::new('remove', 'remove', [CompletionResultType]::ParameterValue, 'Stop forwarding a repo. The downstream keeps what it has; it simply stops updating')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;bridge;add' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--no-push', '--no-push', [CompletionResultType]::ParameterName, 'Record the bridge without pushing. The next push (or `sync`) forwards')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;bridge;list' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;bridge;sync' {
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Forward every bridged repo on the node')
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;bridge;remove' {
            [CompletionResult]::new('--data-dir', '--data-dir', [CompletionResultType]::ParameterName, '--data-dir')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;node;install-helper' {
            [CompletionResult]::new('--dir', '--dir', [CompletionResultType]::ParameterName, 'Directory to install into (must be on PATH). Defaults to the directory containing the running `zelk` binary')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Replace an existing `git-remote-zelk` at the target path')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access' {
            [CompletionResult]::new('issue-key', 'issue-key', [CompletionResultType]::ParameterValue, 'Mint an org API key and print it once. The plaintext is shown a single time and never again — the server keeps only a hash')
            [CompletionResult]::new('list-keys', 'list-keys', [CompletionResultType]::ParameterValue, 'List the org''s API keys (and runner tokens). Revoked keys are hidden unless `--all` is given')
            [CompletionResult]::new('revoke-key', 'revoke-key', [CompletionResultType]::ParameterValue, 'Revoke an org API key by id. Idempotent — revoking an already-revoked key succeeds quietly')
            [CompletionResult]::new('grant', 'grant', [CompletionResultType]::ParameterValue, 'Grant an agent a set of scopes, acting as a named member. Re-granting the same agent widens (replaces) its live grant')
            [CompletionResult]::new('list-grants', 'list-grants', [CompletionResultType]::ParameterValue, 'List the org''s agent grants')
            [CompletionResult]::new('revoke-grant', 'revoke-grant', [CompletionResultType]::ParameterValue, 'Revoke an agent grant by id. Idempotent')
            [CompletionResult]::new('check', 'check', [CompletionResultType]::ParameterValue, 'Ask what an agent may actually do in this org, acting as you')
            [CompletionResult]::new('enforce', 'enforce', [CompletionResultType]::ParameterValue, 'Turn the agent allow-list on or off for the org')
            [CompletionResult]::new('scopes', 'scopes', [CompletionResultType]::ParameterValue, 'Print the scope vocabulary the server enforces')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;issue-key' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, 'The org that owns the key (slug)')
            [CompletionResult]::new('--label', '--label', [CompletionResultType]::ParameterName, 'A human label so the key can be told apart in the list')
            [CompletionResult]::new('--scope', '--scope', [CompletionResultType]::ParameterName, 'A scope the key is granted. Repeat for several: `--scope repo:read --scope intent:write`. See `zelk access scopes`')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Bind the key to an agent, so every call it makes is judged against that agent''s grant as well as against these scopes. The binding lives on the key row, so it holds whether or not the caller sends an `X-Zelk-Agent` header — a key handed to a bot cannot pretend to be a person by staying quiet')
            [CompletionResult]::new('--expires-in', '--expires-in', [CompletionResultType]::ParameterName, 'Expire the key after a relative span from now, e.g. `30d`, `12h`, `90m`, `2w`. Mutually exclusive with `--expires-at`')
            [CompletionResult]::new('--expires-at', '--expires-at', [CompletionResultType]::ParameterName, 'Expire the key at an absolute RFC 3339 instant, e.g. `2026-12-31T00:00:00Z`. Mutually exclusive with `--expires-in`')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;list-keys' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, '--all')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;revoke-key' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;grant' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'The agent this grant is for, e.g. `claude`, `gemini`')
            [CompletionResult]::new('--member', '--member', [CompletionResultType]::ParameterName, 'The member the agent acts as — a GitHub login or a user id')
            [CompletionResult]::new('--scope', '--scope', [CompletionResultType]::ParameterName, '--scope')
            [CompletionResult]::new('--expires-in', '--expires-in', [CompletionResultType]::ParameterName, '--expires-in')
            [CompletionResult]::new('--expires-at', '--expires-at', [CompletionResultType]::ParameterName, '--expires-at')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;list-grants' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;revoke-grant' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;check' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'The agent to answer for, e.g. `claude`')
            [CompletionResult]::new('--method', '--method', [CompletionResultType]::ParameterName, 'With `--path`, ask whether this exact call would pass')
            [CompletionResult]::new('--path', '--path', [CompletionResultType]::ParameterName, 'With `--method`, the route to judge, e.g. `/api/v2/intents`')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;enforce' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('on', 'on', [CompletionResultType]::ParameterValue, 'on')
            [CompletionResult]::new('off', 'off', [CompletionResultType]::ParameterValue, 'off')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;access;scopes' {
            [CompletionResult]::new('--org', '--org', [CompletionResultType]::ParameterName, '--org')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;bundle' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;change-note' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;impact' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste' {
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Print observation counts grouped by template + language')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List distilled rules. Filter by status: active|provisional|candidate|deprecated')
            [CompletionResult]::new('mine', 'mine', [CompletionResultType]::ParameterValue, 'Re-aggregate observations into rules. Idempotent')
            [CompletionResult]::new('approve', 'approve', [CompletionResultType]::ParameterValue, 'Approve a rule by id — makes it `user_approved` and pins it into the CLAUDE.md taste block on next sync')
            [CompletionResult]::new('reject', 'reject', [CompletionResultType]::ParameterValue, 'Reject a rule — flips to deprecated and drops it from CLAUDE.md')
            [CompletionResult]::new('off', 'off', [CompletionResultType]::ParameterValue, 'Same as `reject`, but kept as a separate verb for chat UX ("/taste off rule_xxx" reads more naturally than "reject")')
            [CompletionResult]::new('explain', 'explain', [CompletionResultType]::ParameterValue, 'Show a single rule including its backing observations')
            [CompletionResult]::new('sync-claude-md', 'sync-claude-md', [CompletionResultType]::ParameterValue, 'Re-render the `## Project Taste` block inside CLAUDE.md. Idempotent — skips if already current')
            [CompletionResult]::new('rules', 'rules', [CompletionResultType]::ParameterValue, 'Return rules scoped to a file path (for the Story-pane chip). Always JSON — this surface is consumed by the shell')
            [CompletionResult]::new('check', 'check', [CompletionResultType]::ParameterValue, 'Check a commit''s (or staged index''s) diff for taste violations against active rules. Used by `zelk pr-review` (Phase 2) and the strict-mode pre-commit hook (Phase 3). Exits non-zero when violations are present')
            [CompletionResult]::new('push', 'push', [CompletionResultType]::ParameterValue, 'Push the local rule set to the mothership so teammates can pull it. Stored as a `kind: taste_rules` entry in cloud project_memory. Phase 3 (v3) — opt-in. Requires `zelk cloud login`')
            [CompletionResult]::new('pull', 'pull', [CompletionResultType]::ParameterValue, 'Pull the team''s rule set from the mothership and merge into `.zelk/taste/rules.json`. Local `user_approved` decisions are preserved; conflicting rules pick the side with higher confidence')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;status' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;list' {
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, '--status')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;mine' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;approve' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;reject' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;off' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;explain' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;sync-claude-md' {
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Force a re-write even if the rule set hasn''t changed')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;rules' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'File path to score (relative to repo root or absolute)')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap on returned rules; default 20')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;check' {
            [CompletionResult]::new('--ref', '--ref', [CompletionResultType]::ParameterName, 'Commit ref to scan. Defaults to HEAD (the just-made commit). Ignored when --staged is set')
            [CompletionResult]::new('--staged', '--staged', [CompletionResultType]::ParameterName, 'Scan the staged index (HEAD vs `git write-tree`) instead of a commit. Mirrors what the strict-mode pre-commit hook does')
            [CompletionResult]::new('--threshold', '--threshold', [CompletionResultType]::ParameterName, 'Confidence floor — rules with confidence below this are skipped. 0.70 catches active rules; raise to 0.85 for strict gating')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;push' {
            [CompletionResult]::new('--repo-full-name', '--repo-full-name', [CompletionResultType]::ParameterName, 'Optional repo handle (org/name). Defaults to the git remote')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Only push active + provisional rules (the recommended default). Set --all to include candidates and deprecated')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;taste;pull' {
            [CompletionResult]::new('--repo-full-name', '--repo-full-name', [CompletionResultType]::ParameterName, 'Optional repo handle (org/name). Defaults to the git remote')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Print the merge result but don''t write to disk')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List installed plugins, skills, and MCP servers')
            [CompletionResult]::new('rescan', 'rescan', [CompletionResultType]::ParameterValue, 'Re-scan the install root and print a brief report')
            [CompletionResult]::new('enable', 'enable', [CompletionResultType]::ParameterValue, 'Enable a previously disabled entry. `kind` is plugin|skill|mcp')
            [CompletionResult]::new('disable', 'disable', [CompletionResultType]::ParameterValue, 'Disable an entry. The shell will skip it on next launch')
            [CompletionResult]::new('new', 'new', [CompletionResultType]::ParameterValue, 'Scaffold a new plugin bundle in ./<name> (id = @scope/name)')
            [CompletionResult]::new('link', 'link', [CompletionResultType]::ParameterValue, 'Symlink a plugin working tree into ~/.zelk/plugins for live dev')
            [CompletionResult]::new('keygen', 'keygen', [CompletionResultType]::ParameterValue, 'Create (or reuse) your dev signing key + trust it locally')
            [CompletionResult]::new('sign', 'sign', [CompletionResultType]::ParameterValue, 'Sign a bundle — embeds an ed25519 signature in zelk.plugin.json')
            [CompletionResult]::new('verify', 'verify', [CompletionResultType]::ParameterValue, 'Verify a bundle the way the desktop shell will at scan time')
            [CompletionResult]::new('trust', 'trust', [CompletionResultType]::ParameterValue, 'Trust a publisher''s public key (base64, 32-byte ed25519)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, 'Only show entries of this kind. One of: plugin|skill|mcp')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;rescan' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;enable' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;disable' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;new' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;link' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;keygen' {
            [CompletionResult]::new('--publisher', '--publisher', [CompletionResultType]::ParameterName, 'Publisher label shown next to the verified badge')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;sign' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;verify' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;plugin;trust' {
            [CompletionResult]::new('--publisher', '--publisher', [CompletionResultType]::ParameterName, '--publisher')
            [CompletionResult]::new('--public-key', '--public-key', [CompletionResultType]::ParameterName, '--public-key')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ask' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the ranked answer as JSON')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'How many records to show')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;update' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;snapshot' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;restore' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goal-trace' {
            [CompletionResult]::new('--goal', '--goal', [CompletionResultType]::ParameterName, 'The goal to verify (e.g., "users can log in via Google")')
            [CompletionResult]::new('-g', '-g', [CompletionResultType]::ParameterName, 'The goal to verify (e.g., "users can log in via Google")')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the proof as structured JSON on stdout (verdict, per-check reasons) instead of the human report. Backs the desktop Goals surface and any script that wants the verdict without regex')
            [CompletionResult]::new('--at', '--at', [CompletionResultType]::ParameterName, 'Anchor the proof to a specific commit — read the code as it was at that commit (or the nearest checkpoint around it), not the checked-out branch. Lets a session''s goals prove against the code that session produced even when it lives on a branch that isn''t checked out')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;env' {
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'What this project declares, and how far this machine is from it. Runs every check; changes nothing')
            [CompletionResult]::new('sign', 'sign', [CompletionResultType]::ParameterValue, 'Seal the declared environment into `.zelk/env.lock.json` and publish the signing key, so teammates and machines can tell a reviewed spec from an edit. Commit both files')
            [CompletionResult]::new('verify', 'verify', [CompletionResultType]::ParameterValue, 'Check the seal against what `.zelk/settings.toml` says now. Exits 1 when a place would refuse to apply it')
            [CompletionResult]::new('apply', 'apply', [CompletionResultType]::ParameterValue, 'Bring this checkout to the declared environment')
            [CompletionResult]::new('down', 'down', [CompletionResultType]::ParameterValue, 'Stop the declared services, then run `[worktree] archive`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;env;show' {
            [CompletionResult]::new('--no-deps', '--no-deps', [CompletionResultType]::ParameterName, 'Only the machine''s own state — skip the project''s `[worktree] setup`')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;env;sign' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;env;verify' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;env;apply' {
            [CompletionResult]::new('--no-deps', '--no-deps', [CompletionResultType]::ParameterName, 'Only the machine''s own state — skip the project''s `[worktree] setup`')
            [CompletionResult]::new('--force', '--force', [CompletionResultType]::ParameterName, 'Apply a spec whose seal is stale or broken. Read the diff first')
            [CompletionResult]::new('--yes', '--yes', [CompletionResultType]::ParameterName, 'Apply an unsealed or self-signed spec without asking. Read `.zelk/settings.toml` first: its commands run here')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;env;down' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;egress' {
            [CompletionResult]::new('broker', 'broker', [CompletionResultType]::ParameterValue, 'Hold one run''s allowlist on loopback. Started by Zelk''s guard script before the wall goes up; runs until it is killed')
            [CompletionResult]::new('report', 'report', [CompletionResultType]::ParameterValue, 'What one run was allowed to reach, and what it asked for anyway')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;egress;broker' {
            [CompletionResult]::new('--allow', '--allow', [CompletionResultType]::ParameterName, 'The endpoints this run may reach, as `host:port,host:port`. An empty list reaches nothing, which is the safe direction')
            [CompletionResult]::new('--journal', '--journal', [CompletionResultType]::ParameterName, 'Where to append what was refused')
            [CompletionResult]::new('--port-file', '--port-file', [CompletionResultType]::ParameterName, 'Where to write the port once it is listening, so the guard script knows when it is safe to start the work')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;egress;report' {
            [CompletionResult]::new('--journal', '--journal', [CompletionResultType]::ParameterName, 'The journal that run left behind')
            [CompletionResult]::new('--allow', '--allow', [CompletionResultType]::ParameterName, 'The list it was given, so the report can say "compared to what"')
            [CompletionResult]::new('--run', '--run', [CompletionResultType]::ParameterName, 'Name the run, for a report that is being filed rather than read')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate' {
            [CompletionResult]::new('run', 'run', [CompletionResultType]::ParameterValue, 'Start a new orchestration session with an objective')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show status of the active orchestration session')
            [CompletionResult]::new('pause', 'pause', [CompletionResultType]::ParameterValue, 'Pause the active orchestration session')
            [CompletionResult]::new('resume', 'resume', [CompletionResultType]::ParameterValue, 'Resume a paused orchestration session')
            [CompletionResult]::new('cancel', 'cancel', [CompletionResultType]::ParameterValue, 'Cancel the active orchestration session')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List all orchestration sessions')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate;run' {
            [CompletionResult]::new('--strategy', '--strategy', [CompletionResultType]::ParameterName, 'Assignment strategy: smart, round-robin, or manual')
            [CompletionResult]::new('-s', '-s', [CompletionResultType]::ParameterName, 'Assignment strategy: smart, round-robin, or manual')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Base branch for validation')
            [CompletionResult]::new('-b', '-b', [CompletionResultType]::ParameterName, 'Base branch for validation')
            [CompletionResult]::new('--duo', '--duo', [CompletionResultType]::ParameterName, 'Use Duo Mode (parallel multi-agent relay) instead of sequential waves')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate;pause' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate;resume' {
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, '--base')
            [CompletionResult]::new('-b', '-b', [CompletionResultType]::ParameterName, '-b')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate;cancel' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;orchestrate;list' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;symphony' {
            [CompletionResult]::new('run', 'run', [CompletionResultType]::ParameterValue, 'Start a Symphony run — pull Linear issues and execute with AI agents')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show Symphony configuration and status')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;symphony;run' {
            [CompletionResult]::new('--team', '--team', [CompletionResultType]::ParameterName, 'Linear team key (e.g., "ENG")')
            [CompletionResult]::new('-t', '-t', [CompletionResultType]::ParameterName, 'Linear team key (e.g., "ENG")')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Maximum number of issues to process')
            [CompletionResult]::new('-l', '-l', [CompletionResultType]::ParameterName, 'Maximum number of issues to process')
            [CompletionResult]::new('--label', '--label', [CompletionResultType]::ParameterName, 'Only process issues with this label')
            [CompletionResult]::new('-L', '-L', [CompletionResultType]::ParameterName, 'Only process issues with this label')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, 'Base branch for validation')
            [CompletionResult]::new('-b', '-b', [CompletionResultType]::ParameterName, 'Base branch for validation')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;symphony;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live' {
            [CompletionResult]::new('start', 'start', [CompletionResultType]::ParameterValue, 'Start streaming function-level changes to Zelk Cloud in real-time')
            [CompletionResult]::new('stop', 'stop', [CompletionResultType]::ParameterValue, 'Stop live streaming')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show current team presence and what functions are being worked on')
            [CompletionResult]::new('impacts', 'impacts', [CompletionResultType]::ParameterValue, 'List unresolved cross-branch dependency impacts on your code')
            [CompletionResult]::new('resolve', 'resolve', [CompletionResultType]::ParameterValue, 'Mark an impact handled, so it stops being counted')
            [CompletionResult]::new('sync', 'sync', [CompletionResultType]::ParameterValue, 'Function-level code sync — push/pull function bodies across the team')
            [CompletionResult]::new('check', 'check', [CompletionResultType]::ParameterValue, 'Fast notification check — reads local markers, no network. For use in hooks')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;start' {
            [CompletionResult]::new('--collab', '--collab', [CompletionResultType]::ParameterName, 'Go Live with whole-file CRDT collaboration: the entire working tree syncs conflict-free (not just function bodies), with the CRDT daemon as the sole disk writer for this repo. Persists until `live stop`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;stop' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;impacts' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON instead of pretty-printed table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;resolve' {
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Clear every impact outstanding on this repo — for the case where one merge dealt with the lot')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON instead of a sentence')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync' {
            [CompletionResult]::new('push', 'push', [CompletionResultType]::ParameterValue, 'Push current file''s function bodies to the cloud for teammates to pull')
            [CompletionResult]::new('pull', 'pull', [CompletionResultType]::ParameterValue, 'Pull function changes from teammates and apply them to your local files')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show sync status: pending changes, active pushers, synced functions')
            [CompletionResult]::new('backfill', 'backfill', [CompletionResultType]::ParameterValue, 'Backfill existing local .zelk/snapshots/*.json to the cloud dashboard')
            [CompletionResult]::new('graph', 'graph', [CompletionResultType]::ParameterValue, 'Push this project''s code graph so the Console''s Trace › Graph can find its symbols. Reads the working tree, so it does not wait for a commit')
            [CompletionResult]::new('commits', 'commits', [CompletionResultType]::ParameterValue, 'Mirror this branch''s commits so the Console''s Landed tab can show them. Reads git directly, so it works on commits that skipped Zelk''s hooks')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync;push' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync;pull' {
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Dry run — show what would change without applying')
            [CompletionResult]::new('--allow-red', '--allow-red', [CompletionResultType]::ParameterName, 'Include functions their author flagged as a red (broken) build. Default is to skip them so your tree stays green')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync;backfill' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync;graph' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;sync;commits' {
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'How many commits back from HEAD to send')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;live;check' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'Optional file path to check zone ownership')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;msg' {
            [CompletionResult]::new('send', 'send', [CompletionResultType]::ParameterValue, 'Send a message to the team or a specific developer')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List recent messages for this repository')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;msg;send' {
            [CompletionResult]::new('--to', '--to', [CompletionResultType]::ParameterName, 'Optional: send to a specific user (DM) instead of the whole team')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;msg;list' {
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max messages to show (default: 20)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals' {
            [CompletionResult]::new('prove', 'prove', [CompletionResultType]::ParameterValue, 'Check whether the code actually delivers a goal — and remember the result')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List every tracked goal with whether the code backs it up')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Show one goal: what it needs, and what''s in place')
            [CompletionResult]::new('why', 'why', [CompletionResultType]::ParameterValue, 'Re-check a goal against the code right now and explain how we know')
            [CompletionResult]::new('link', 'link', [CompletionResultType]::ParameterValue, 'Tie an existing goal to a board task')
            [CompletionResult]::new('add', 'add', [CompletionResultType]::ParameterValue, 'Attach a goal to a task with a plain-language verify plan (no proving)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals;prove' {
            [CompletionResult]::new('--task', '--task', [CompletionResultType]::ParameterName, 'Optionally tie this goal to a board task (e.g. ZELK-42)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals;show' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals;why' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals;link' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;goals;add' {
            [CompletionResult]::new('--task', '--task', [CompletionResultType]::ParameterName, 'Tie this goal to a board task (e.g. ZELK-42)')
            [CompletionResult]::new('--check', '--check', [CompletionResultType]::ParameterName, 'A check to verify the goal is met — repeat for each (--check "…" --check "…")')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;server' {
            [CompletionResult]::new('register', 'register', [CompletionResultType]::ParameterValue, 'Register a new account on a self-hosted Zelk Server')
            [CompletionResult]::new('login', 'login', [CompletionResultType]::ParameterValue, 'Log in to a self-hosted Zelk Server')
            [CompletionResult]::new('add-repo', 'add-repo', [CompletionResultType]::ParameterValue, 'Register a repository with the connected Zelk Server')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Check connection to the configured Zelk Server')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;server;register' {
            [CompletionResult]::new('--url', '--url', [CompletionResultType]::ParameterName, 'Server URL (e.g., http://localhost:3001)')
            [CompletionResult]::new('--username', '--username', [CompletionResultType]::ParameterName, 'Username')
            [CompletionResult]::new('--password', '--password', [CompletionResultType]::ParameterName, 'Password ("-" reads it from standard input)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;server;login' {
            [CompletionResult]::new('--url', '--url', [CompletionResultType]::ParameterName, 'Server URL (e.g., http://localhost:3001)')
            [CompletionResult]::new('--username', '--username', [CompletionResultType]::ParameterName, 'Username')
            [CompletionResult]::new('--password', '--password', [CompletionResultType]::ParameterName, 'Password ("-" reads it from standard input)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;server;add-repo' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;server;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;save' {
            [CompletionResult]::new('--no-git', '--no-git', [CompletionResultType]::ParameterName, 'Skip git commit (snapshot + push to team only)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;log-intent' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'File the intent is about (optional)')
            [CompletionResult]::new('--tool', '--tool', [CompletionResultType]::ParameterName, 'Tool that produced the change, e.g. "Edit" (optional)')
            [CompletionResult]::new('--session', '--session', [CompletionResultType]::ParameterName, 'Originating session id (optional)')
            [CompletionResult]::new('--source', '--source', [CompletionResultType]::ParameterName, 'Source of the intent (default: "hook_auto")')
            [CompletionResult]::new('--type', '--type', [CompletionResultType]::ParameterName, 'Canonical intent type, e.g. "BugFix" (optional)')
            [CompletionResult]::new('--writes', '--writes', [CompletionResultType]::ParameterName, 'Every repo-relative path this reason is about. Repeat the flag or pass a comma-separated list')
            [CompletionResult]::new('--subagent-id', '--subagent-id', [CompletionResultType]::ParameterName, 'The sub-agent that made the change, when one did')
            [CompletionResult]::new('--subagent-type', '--subagent-type', [CompletionResultType]::ParameterName, 'What kind of worker it was — Claude''s `agent_type`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;sign-intent' {
            [CompletionResult]::new('--writes', '--writes', [CompletionResultType]::ParameterName, 'Repo-relative paths this change declares it will touch. Repeat the flag or pass a comma-separated list. Persisted into the block''s declared_impacts so the commit-time reconciler can flag any file touched beyond them. Empty ⇒ no scope claim (divergence stays dormant)')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Coding agent to attribute the sealed block to (default "zelk-shell")')
            [CompletionResult]::new('--type', '--type', [CompletionResultType]::ParameterName, 'Canonical intent type, e.g. "BugFix" (optional)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;validate-tool' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;blocks' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List recent blocks from the local store, newest first')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;blocks;list' {
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, 'Filter to a specific kind (e.g. command, message, proposal)')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max blocks to show')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output the raw JSON envelopes instead of the digest')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;share' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pull' {
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Show what would change without applying')
            [CompletionResult]::new('--allow-red', '--allow-red', [CompletionResultType]::ParameterName, 'Include functions their author flagged as a red build')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;diff' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;history' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, 'Filter to a specific file')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max entries')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;merge' {
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Show what would change without applying')
            [CompletionResult]::new('--auto', '--auto', [CompletionResultType]::ParameterName, 'Auto-accept all non-conflicting changes without prompting')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;trace' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team' {
            [CompletionResult]::new('link', 'link', [CompletionResultType]::ParameterValue, 'Link the current repo to the team mothership — syncs through the team hub')
            [CompletionResult]::new('unlink', 'unlink', [CompletionResultType]::ParameterValue, 'Unlink the current repo from the team — stops syncing, keeps local data')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show which repos are team-derudud')
            [CompletionResult]::new('knowledge', 'knowledge', [CompletionResultType]::ParameterValue, 'Shared team knowledge base — ask what the team has learned')
            [CompletionResult]::new('zones', 'zones', [CompletionResultType]::ParameterValue, 'Derudu sentinel zones — claim files/dirs so the team knows who owns what')
            [CompletionResult]::new('responder', 'responder', [CompletionResultType]::ParameterValue, 'Auto-responder: spawn a background `claude -p` when team messages arrive')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;link' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;unlink' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;knowledge' {
            [CompletionResult]::new('store', 'store', [CompletionResultType]::ParameterValue, 'Store a piece of knowledge for the team')
            [CompletionResult]::new('query', 'query', [CompletionResultType]::ParameterValue, 'Query the team knowledge base')
            [CompletionResult]::new('upvote', 'upvote', [CompletionResultType]::ParameterValue, 'Upvote a knowledge entry (pass the ID)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;knowledge;store' {
            [CompletionResult]::new('--question', '--question', [CompletionResultType]::ParameterName, 'The question/topic (e.g., "How does retry logic work?")')
            [CompletionResult]::new('--answer', '--answer', [CompletionResultType]::ParameterName, 'The answer/insight')
            [CompletionResult]::new('--category', '--category', [CompletionResultType]::ParameterName, 'Category (general, bug, pattern, decision, etc.)')
            [CompletionResult]::new('--tags', '--tags', [CompletionResultType]::ParameterName, 'Tags for searchability')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;knowledge;query' {
            [CompletionResult]::new('--category', '--category', [CompletionResultType]::ParameterName, 'Filter by category')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max results')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit JSON instead of human-formatted output (for shell consumers)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;knowledge;upvote' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;zones' {
            [CompletionResult]::new('claim', 'claim', [CompletionResultType]::ParameterValue, 'Claim a file pattern as yours (e.g., "src/auth/**")')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List all zone claims for this repo')
            [CompletionResult]::new('release', 'release', [CompletionResultType]::ParameterValue, 'Release a zone claim')
            [CompletionResult]::new('check', 'check', [CompletionResultType]::ParameterValue, 'Check if a file is in someone else''s zone')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;zones;claim' {
            [CompletionResult]::new('--mode', '--mode', [CompletionResultType]::ParameterName, 'Mode: warn (default) or block')
            [CompletionResult]::new('--label', '--label', [CompletionResultType]::ParameterName, 'Label for this zone claim')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;zones;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit JSON (the remote zones array) instead of the human table, for shell consumers like the desktop `/zones` card')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;zones;release' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;zones;check' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;responder' {
            [CompletionResult]::new('enable', 'enable', [CompletionResultType]::ParameterValue, 'Turn the auto-responder ON for this machine')
            [CompletionResult]::new('disable', 'disable', [CompletionResultType]::ParameterValue, 'Turn the auto-responder OFF')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show responder status, cooldown, daily count')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;responder;enable' {
            [CompletionResult]::new('--command', '--command', [CompletionResultType]::ParameterName, 'Binary to spawn (default: claude)')
            [CompletionResult]::new('--cooldown', '--cooldown', [CompletionResultType]::ParameterName, 'Minimum seconds between spawns (default: 30)')
            [CompletionResult]::new('--daily-cap', '--daily-cap', [CompletionResultType]::ParameterName, 'Max spawns per UTC day (default: 50)')
            [CompletionResult]::new('--resume-session', '--resume-session', [CompletionResultType]::ParameterName, 'Optional dedicated bot session id to --resume')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;responder;disable' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;team;responder;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host' {
            [CompletionResult]::new('start', 'start', [CompletionResultType]::ParameterValue, 'Start the mothership server — your machine becomes the team hub')
            [CompletionResult]::new('invite', 'invite', [CompletionResultType]::ParameterValue, 'Generate an invite code for teammates to join')
            [CompletionResult]::new('users', 'users', [CompletionResultType]::ParameterValue, 'List all registered users on the mothership')
            [CompletionResult]::new('kick', 'kick', [CompletionResultType]::ParameterValue, 'Remove a user from the mothership')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show mothership status — connected peers, registered users, repos')
            [CompletionResult]::new('stop', 'stop', [CompletionResultType]::ParameterValue, 'Stop the running mothership process')
            [CompletionResult]::new('uninstall', 'uninstall', [CompletionResultType]::ParameterValue, 'Remove the macOS LaunchAgent (stops auto-start on login)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;start' {
            [CompletionResult]::new('--port', '--port', [CompletionResultType]::ParameterName, 'Port to listen on (default: 7700)')
            [CompletionResult]::new('--tunnel', '--tunnel', [CompletionResultType]::ParameterName, 'Open a tunnel for internet access (auto-detects bore or cloudflared)')
            [CompletionResult]::new('--no-tls', '--no-tls', [CompletionResultType]::ParameterName, 'Disable TLS (plain HTTP — only for local testing)')
            [CompletionResult]::new('--foreground', '--foreground', [CompletionResultType]::ParameterName, 'Run in foreground (blocking) — used by daemon and LaunchAgent internally')
            [CompletionResult]::new('--install', '--install', [CompletionResultType]::ParameterName, 'Install as macOS LaunchAgent so it auto-starts on login')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;invite' {
            [CompletionResult]::new('--for-user', '--for-user', [CompletionResultType]::ParameterName, 'Lock this invite to a specific username (only they can use it)')
            [CompletionResult]::new('--max-uses', '--max-uses', [CompletionResultType]::ParameterName, 'Max number of times this code can be used (default: 1)')
            [CompletionResult]::new('--expires-hours', '--expires-hours', [CompletionResultType]::ParameterName, 'Hours until the code expires (default: 168 = 7 days)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;users' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;kick' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;stop' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;host;uninstall' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;join' {
            [CompletionResult]::new('--username', '--username', [CompletionResultType]::ParameterName, 'Your username')
            [CompletionResult]::new('--password', '--password', [CompletionResultType]::ParameterName, 'Your password ("-" reads it from standard input)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ping' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;outbox' {
            [CompletionResult]::new('--flush', '--flush', [CompletionResultType]::ParameterName, 'Drain the queue against the cloud now; exits non-zero if entries still fail')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;connect' {
            [CompletionResult]::new('--code', '--code', [CompletionResultType]::ParameterName, 'Mothership invite code (triggers mothership mode)')
            [CompletionResult]::new('--username', '--username', [CompletionResultType]::ParameterName, 'Mothership username')
            [CompletionResult]::new('--password', '--password', [CompletionResultType]::ParameterName, 'Mothership password ("-" reads it from standard input)')
            [CompletionResult]::new('--fingerprint', '--fingerprint', [CompletionResultType]::ParameterName, 'Expected TLS fingerprint (SHA-256) for mothership')
            [CompletionResult]::new('--accept-self-signed', '--accept-self-signed', [CompletionResultType]::ParameterName, 'Accept self-signed TLS certificates (mothership, less secure)')
            [CompletionResult]::new('--no-browser', '--no-browser', [CompletionResultType]::ParameterName, 'Cloud mode: don''t open a browser — print the approve URL instead')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;join-team' {
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Override the repo full name (default: derived from `git remote origin`)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crdt' {
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'Show cached CRDT cursor state + doc-path mappings')
            [CompletionResult]::new('pull', 'pull', [CompletionResultType]::ParameterValue, 'Force-pull latest ops for the current branch')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crdt;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;crdt;pull' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys' {
            [CompletionResult]::new('init', 'init', [CompletionResultType]::ParameterValue, 'Generate an X25519 identity keypair, encrypt it with a passphrase, upload the public key, and cache it locally')
            [CompletionResult]::new('show', 'show', [CompletionResultType]::ParameterValue, 'Show the local identity public key (base64)')
            [CompletionResult]::new('unlock', 'unlock', [CompletionResultType]::ParameterValue, 'Fetch the wrapped org content key, unwrap it locally with your passphrase, cache it, and mark it active. After this, every `zelk save` seals bodies and every `zelk pull` decrypts them automatically. Non-E2E orgs never need to call this')
            [CompletionResult]::new('rotate', 'rotate', [CompletionResultType]::ParameterValue, 'Rotate the org content key (admin only)')
            [CompletionResult]::new('export', 'export', [CompletionResultType]::ParameterValue, 'Export the encrypted identity file (portable across machines)')
            [CompletionResult]::new('import', 'import', [CompletionResultType]::ParameterValue, 'Import an encrypted identity file previously exported')
            [CompletionResult]::new('sigstore-verify', 'sigstore-verify', [CompletionResultType]::ParameterValue, 'Verify a signed `zelk/manifest` envelope (JCS RFC 8785 + ed25519)')
            [CompletionResult]::new('sigstore-sign', 'sigstore-sign', [CompletionResultType]::ParameterValue, 'Sign an unsigned `zelk/manifest` envelope in place')
            [CompletionResult]::new('rekor-publish', 'rekor-publish', [CompletionResultType]::ParameterValue, 'Publish a signed `zelk/manifest` to a Rekor transparency log')
            [CompletionResult]::new('rekor-verify', 'rekor-verify', [CompletionResultType]::ParameterValue, 'Verify a manifest''s Rekor entry by fetching it back and checking that the logged hash + signature match the local manifest')
            [CompletionResult]::new('sigstore-rotate', 'sigstore-rotate', [CompletionResultType]::ParameterValue, 'Rotate the local sigstore signing key. Generates a fresh ed25519 keypair, replaces the keyfile atomically, and persists a `key_rotation` SentinelEvent block signed by the OLD key so a verifier can chain a future intent (signed by the NEW key) back to the prior identity')
            [CompletionResult]::new('sigstore-pull', 'sigstore-pull', [CompletionResultType]::ParameterValue, 'Pull the rotation chain from the cloud mirror and materialize each block under `.zelk/blocks/<id>.json`. Lets a fresh machine recover historical pubkeys that the chain-walk verifier needs to validate intents signed by rotated-out keys. Idempotent')
            [CompletionResult]::new('sigstore-status', 'sigstore-status', [CompletionResultType]::ParameterValue, 'Read-only health probe for the local sigstore signing key. Mirrors the MCP `zelk_status.signing` block and the `zelk doctor` "Signing key" line — same single-source helper, so all three surfaces report the same diagnosis. Never mints a key as a side-effect (use `zelk keys sigstore-rotate` to mint/rotate). Exits 0 on `ok`, 1 on `missing`/`unreadable`/`no_path`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;init' {
            [CompletionResult]::new('--passphrase', '--passphrase', [CompletionResultType]::ParameterName, 'Passphrase used to encrypt the private key at rest')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;show' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;unlock' {
            [CompletionResult]::new('--passphrase', '--passphrase', [CompletionResultType]::ParameterName, 'Passphrase used when you ran `zelk keys init`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;rotate' {
            [CompletionResult]::new('--org-slug', '--org-slug', [CompletionResultType]::ParameterName, '--org-slug')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;export' {
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, '--out')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;import' {
            [CompletionResult]::new('--file', '--file', [CompletionResultType]::ParameterName, '--file')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;sigstore-verify' {
            [CompletionResult]::new('--pubkey-b64', '--pubkey-b64', [CompletionResultType]::ParameterName, 'Optional: base64-encoded ed25519 public key (32 bytes). Defaults to the local identity''s verifying key')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;sigstore-sign' {
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, 'Optional output path. Defaults to in-place rewrite')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;rekor-publish' {
            [CompletionResult]::new('--rekor-url', '--rekor-url', [CompletionResultType]::ParameterName, 'Rekor base URL. Defaults to public sigstore Rekor')
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, 'Where to write the returned RekorEntryRef sidecar. Defaults to `<manifest>.rekor.json`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;rekor-verify' {
            [CompletionResult]::new('--sidecar', '--sidecar', [CompletionResultType]::ParameterName, 'Path to the RekorEntryRef sidecar. Defaults to `<manifest>.rekor.json`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;sigstore-rotate' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output as structured JSON envelope instead of text')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;sigstore-pull' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output as structured JSON envelope instead of text')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;keys;sigstore-status' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output as structured JSON envelope instead of text')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;attest' {
            [CompletionResult]::new('verify', 'verify', [CompletionResultType]::ParameterValue, 'Verify a signed intent block by ID')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List signed intent blocks under `.zelk/blocks/`')
            [CompletionResult]::new('share', 'share', [CompletionResultType]::ParameterValue, 'Make your AI-work records checkable by your teammates')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;attest;verify' {
            [CompletionResult]::new('--no-rekor', '--no-rekor', [CompletionResultType]::ParameterName, 'Skip the Rekor inclusion check even if `attestations.rekor` is present')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the verification report as JSON instead of human-readable text. Mirrors the response shape of the zelk_attest_verify MCP tool, so a shell script can parse it without regex')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;attest;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output the listing as JSON (one object per row) instead of text')
            [CompletionResult]::new('--human', '--human', [CompletionResultType]::ParameterName, 'Filter to blocks signed for a specific human DID. Accepts either the raw env value (`alice@acme`) or the canonical DID form (`did:zelk:human/alice-acme`) — matched case-sensitive against either slot in the block')
            [CompletionResult]::new('--type', '--type', [CompletionResultType]::ParameterName, 'S2-TIL filter: restrict to blocks whose canonical intent_type matches. One of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. Validated CLI-side; invalid values fail with the canonical list. Untyped blocks are excluded when this filter is present')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;attest;share' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the report as JSON instead of human-readable text')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr' {
            [CompletionResult]::new('connect', 'connect', [CompletionResultType]::ParameterValue, 'Print the cloud install URL for a platform (github | gitlab)')
            [CompletionResult]::new('review', 'review', [CompletionResultType]::ParameterValue, 'Generate (and optionally post) an AI-synthesized review')
            [CompletionResult]::new('status', 'status', [CompletionResultType]::ParameterValue, 'List recent PR review events for the current repo')
            [CompletionResult]::new('feedback', 'feedback', [CompletionResultType]::ParameterValue, 'Record feedback on a review event')
            [CompletionResult]::new('commit-review', 'commit-review', [CompletionResultType]::ParameterValue, 'S2-PCR: per-commit AI review surface (list / get / generate). Mirrors the 3 cloud /api/v2/pr/commit-reviews* endpoints so the per-commit picture is operable from the terminal')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;connect' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;review' {
            [CompletionResult]::new('--pr', '--pr', [CompletionResultType]::ParameterName, '--pr')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, '--dry-run')
            [CompletionResult]::new('--base', '--base', [CompletionResultType]::ParameterName, '--base')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;status' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;feedback' {
            [CompletionResult]::new('--note', '--note', [CompletionResultType]::ParameterName, '--note')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;commit-review' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List per-commit AI review rows for one PR. GET /api/v2/pr/commit-reviews?repo=…&platform=…&pr_number=…')
            [CompletionResult]::new('get', 'get', [CompletionResultType]::ParameterValue, 'Fetch a single per-commit review row by commit SHA. GET /api/v2/pr/commit-reviews/{commit_sha}?repo=…&platform=…&pr_number=… (Cloud requires the PR scope on the query — the SHA alone is not unique across repos/PRs, so the row resolution needs all three.)')
            [CompletionResult]::new('generate', 'generate', [CompletionResultType]::ParameterValue, 'Run the per-commit AI review pipeline over a list of commits. POST /api/v2/pr/commit-review-generate. Commits come from a JSON file shaped as the GenerateRequest.commits array')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;commit-review;list' {
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, '--repo')
            [CompletionResult]::new('--platform', '--platform', [CompletionResultType]::ParameterName, '--platform')
            [CompletionResult]::new('--pr-number', '--pr-number', [CompletionResultType]::ParameterName, '--pr-number')
            [CompletionResult]::new('--intent-type', '--intent-type', [CompletionResultType]::ParameterName, 'Optional canonical intent_type filter (FeatureAdd | BugFix | Refactor | Revert | Performance | Docs | Deps). The counts_by_intent_type histogram still spans the whole PR')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, '--limit')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;commit-review;get' {
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, '--repo')
            [CompletionResult]::new('--platform', '--platform', [CompletionResultType]::ParameterName, '--platform')
            [CompletionResult]::new('--pr-number', '--pr-number', [CompletionResultType]::ParameterName, '--pr-number')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;pr;commit-review;generate' {
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, '--repo')
            [CompletionResult]::new('--platform', '--platform', [CompletionResultType]::ParameterName, '--platform')
            [CompletionResult]::new('--pr-number', '--pr-number', [CompletionResultType]::ParameterName, '--pr-number')
            [CompletionResult]::new('--commits-json-file', '--commits-json-file', [CompletionResultType]::ParameterName, 'Path to a JSON file containing the `commits` array (CommitInput[]). Use `-` to read from stdin')
            [CompletionResult]::new('--pr-review-event-id', '--pr-review-event-id', [CompletionResultType]::ParameterName, 'Optional umbrella PR review event UUID to link the rows to')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;resolve' {
            [CompletionResult]::new('--list', '--list', [CompletionResultType]::ParameterName, 'List open conflicts and exit (no prompts)')
            [CompletionResult]::new('--interactive', '--interactive', [CompletionResultType]::ParameterName, 'Walk each conflict and prompt for a winner')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;atlas' {
            [CompletionResult]::new('--ai', '--ai', [CompletionResultType]::ParameterName, 'Layer LLM-polished one-line summaries on top of the structural ones')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the JSON registry to stdout instead of the terminal story')
            [CompletionResult]::new('--full', '--full', [CompletionResultType]::ParameterName, 'Write the complete atlas.md directory; default caps each section and notes what it left out')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;distill' {
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Print the plan without committing anything')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the plan as stable JSON (plan only — nothing is committed)')
            [CompletionResult]::new('--include-untracked', '--include-untracked', [CompletionResultType]::ParameterName, 'Also distill untracked files (default: tracked changes only)')
            [CompletionResult]::new('--max-groups', '--max-groups', [CompletionResultType]::ParameterName, 'Maximum number of commits; overflow merges into the nearest group')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;usage' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Output raw JSON instead of formatted display')
            [CompletionResult]::new('--project', '--project', [CompletionResultType]::ParameterName, 'Only show usage for the current project (default: all projects)')
            [CompletionResult]::new('--plan', '--plan', [CompletionResultType]::ParameterName, 'Show Claude Pro/Max plan usage — parses Claude Code transcripts for real token data, peak hours, per-project quota burn, and burn rate predictions')
            [CompletionResult]::new('--budget-daily', '--budget-daily', [CompletionResultType]::ParameterName, 'Set daily budget cap in USD (e.g. --budget-daily 5.00)')
            [CompletionResult]::new('--budget-weekly', '--budget-weekly', [CompletionResultType]::ParameterName, 'Set weekly budget cap in USD (e.g. --budget-weekly 25.00)')
            [CompletionResult]::new('--budget-session', '--budget-session', [CompletionResultType]::ParameterName, 'Set per-session budget cap in USD (e.g. --budget-session 2.00)')
            [CompletionResult]::new('--export', '--export', [CompletionResultType]::ParameterName, 'Export usage data as CSV to a file (e.g. --export usage.csv)')
            [CompletionResult]::new('--by-dev', '--by-dev', [CompletionResultType]::ParameterName, 'Break usage down per developer (team view — reads + refreshes the git-shared .zelk/usage_by_dev.jsonl aggregate)')
            [CompletionResult]::new('--push', '--push', [CompletionResultType]::ParameterName, 'Send this machine''s model spend to the org''s cost meter, so the team''s per-member totals in the app and console are real. One row per finished day per model — no prompts, paths or project names. Safe to re-run: the server deduplicates')
            [CompletionResult]::new('--push-days', '--push-days', [CompletionResultType]::ParameterName, 'How many days back `--push` looks (default 14). Only days that have already ended are ever sent')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;whoami' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;disconnect' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;acp-serve' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;acp-run' {
            [CompletionResult]::new('--cmd', '--cmd', [CompletionResultType]::ParameterName, 'Binary to launch as an ACP agent (e.g. "claude-code", "gemini")')
            [CompletionResult]::new('--arg', '--arg', [CompletionResultType]::ParameterName, 'Extra args to pass to the agent binary (repeatable)')
            [CompletionResult]::new('--prompt', '--prompt', [CompletionResultType]::ParameterName, 'User prompt to send once the session is live')
            [CompletionResult]::new('--timeout', '--timeout', [CompletionResultType]::ParameterName, 'Overall timeout in seconds (covers handshake + session + prompt)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print session/update payloads as JSON lines (default: text only)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ws' {
            [CompletionResult]::new('listen', 'listen', [CompletionResultType]::ParameterValue, 'Connect to /api/v2/live/ws and print received frames as JSON lines')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;ws;listen' {
            [CompletionResult]::new('--seconds', '--seconds', [CompletionResultType]::ParameterName, 'Maximum seconds to listen before disconnecting')
            [CompletionResult]::new('--stop-after', '--stop-after', [CompletionResultType]::ParameterName, 'Stop after N non-heartbeat frames (0 = no limit)')
            [CompletionResult]::new('--expect-min', '--expect-min', [CompletionResultType]::ParameterName, 'Require at least N non-heartbeat frames; exit non-zero otherwise')
            [CompletionResult]::new('--format', '--format', [CompletionResultType]::ParameterName, 'Server-side stream format. Omit for native ServerFrame; "ag-ui" requests CopilotKit AG-UI event shapes')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall' {
            [CompletionResult]::new('events', 'events', [CompletionResultType]::ParameterValue, 'Filterable event timeline. Wraps GET /api/v2/episodic/recall. All filters are optional — with no filters the cloud returns the unfiltered window')
            [CompletionResult]::new('arc', 'arc', [CompletionResultType]::ParameterValue, 'Per-agent session arc. Wraps GET /api/v2/episodic/session-arc. Segments events into sessions whenever there''s a gap larger than `--gap-minutes` between consecutive events')
            [CompletionResult]::new('narrate-blocks', 'narrate-blocks', [CompletionResultType]::ParameterValue, 'Local Block-range narration. Reads `.zelk/blocks/*.json`, filters by recency (`--since-hours`) and optional kind/actor filters, then prints a deterministic prose summary suitable for agent handover. Uses no LLM — the text is reproducible from the same set of blocks')
            [CompletionResult]::new('timeline', 'timeline', [CompletionResultType]::ParameterValue, 'Per-function timeline materialized view. Wraps GET /api/v2/episodic/timeline?function_name=X. Returns the events slice plus by_day buckets, counts_by_type, counts_by_intent_type, and agents_seen — the "what happened to function X" answer the agent_card advertises as the `episodic-timeline` skill. CLI surface mirrors the `episodic_timeline_url` on the agent card so a teammate or follow-up agent can pull the same view via either path')
            [CompletionResult]::new('narrate-cloud', 'narrate-cloud', [CompletionResultType]::ParameterValue, 'Cloud-side compressed narration of an episodic-event window. Wraps POST /api/v2/episodic/narrate. With an org LLM key configured the cloud calls the chosen tier; without one it returns a deterministic synthesized digest. Same filter shape as `events` minus the agent filter (cloud narrate doesn''t scope by agent_id). Sibling to `narrate-blocks` (which reads only local `.zelk/blocks/*.json` and never calls an LLM)')
            [CompletionResult]::new('agent-digest', 'agent-digest', [CompletionResultType]::ParameterValue, 'Per-agent digest materialized view. Wraps GET /api/v2/episodic/agent-digest?agent_id=X. Same shape as the timeline view plus `top_functions` and `top_files` rankings (deterministically ordered count desc, name asc) — the "what has agent X been touching" answer. CLI surface mirrors `episodic_agent_digest_url` on the agent_card so a teammate or follow-up agent can pull the same view via either path')
            [CompletionResult]::new('multi-arc', 'multi-arc', [CompletionResultType]::ParameterValue, 'Multi-agent merged arc. Wraps GET /api/v2/episodic/multi-session-arc. Computes the per-session arc for each agent and merges segments into one timeline ordered by start_ts')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;events' {
            [CompletionResult]::new('--event-type', '--event-type', [CompletionResultType]::ParameterName, 'Filter by event_type (e.g. "block.signed", "snapshot.created")')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Filter by agent_id')
            [CompletionResult]::new('--focus-fn', '--focus-fn', [CompletionResultType]::ParameterName, 'Filter by focus_fn (function name in event metadata)')
            [CompletionResult]::new('--focus-file', '--focus-file', [CompletionResultType]::ParameterName, 'Filter by focus_file (file path in event metadata)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo (defaults to cloud''s view of all repos)')
            [CompletionResult]::new('--type', '--type', [CompletionResultType]::ParameterName, 'S2-TICRE: filter by canonical intent_type. Mirrors --type on `zelk recall narrate-blocks` (S2-TINF) and the cloud recall''s `intent_type=` query param (S2-TICR/D). Untyped events are dropped from the result when set. One of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps')
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned rows')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;arc' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Required. agent_id whose arc to compute')
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours')
            [CompletionResult]::new('--gap-minutes', '--gap-minutes', [CompletionResultType]::ParameterName, 'Inactivity threshold (minutes) that splits one session from the next')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned segments')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;narrate-blocks' {
            [CompletionResult]::new('--since-hours', '--since-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours. Defaults to 24')
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, 'Optional kind filter (e.g. "command", "message", "sentinel_event"). Matches the on-wire snake_case discriminator. Repeatable')
            [CompletionResult]::new('--actor', '--actor', [CompletionResultType]::ParameterName, 'Optional actor filter (matches AgentRef.id substring)')
            [CompletionResult]::new('--type', '--type', [CompletionResultType]::ParameterName, 'Optional canonical intent_type filter (S2-TINF). One of FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. Untyped blocks are dropped from the matched set when set')
            [CompletionResult]::new('--list-limit', '--list-limit', [CompletionResultType]::ParameterName, 'Cap the number of blocks rendered in the per-block list (the totals/aggregates always reflect every matched block)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON (the structured summary) instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;timeline' {
            [CompletionResult]::new('--function-name', '--function-name', [CompletionResultType]::ParameterName, 'Required. Function name to look up')
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours. Cloud default 168 (7 days)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned events. Cloud default 50, max 500')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON (the structured response with by_day + counts_by_type + counts_by_intent_type + agents_seen) instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;narrate-cloud' {
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours. Cloud default 168 (7 days)')
            [CompletionResult]::new('--event-type', '--event-type', [CompletionResultType]::ParameterName, 'Filter by event_type (e.g. "intent", "sentinel", "handover")')
            [CompletionResult]::new('--focus-file', '--focus-file', [CompletionResultType]::ParameterName, 'Filter by focus_file (file path in event metadata)')
            [CompletionResult]::new('--focus-fn', '--focus-fn', [CompletionResultType]::ParameterName, 'Filter by focus_fn (function name in event metadata)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo')
            [CompletionResult]::new('--tier', '--tier', [CompletionResultType]::ParameterName, 'LLM tier: "shallow" (cheap, default) or "deep" (more capable). Ignored on the synthetic fallback path')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max events the narrator considers. Cloud default 100, max 500')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON (window_hours + event_count + counts_by_type + counts_by_intent_type + narration + model_used) instead of a human-readable digest')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;agent-digest' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Required. agent_id whose digest to compute')
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours. Cloud default 168 (7 days)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned events. Cloud default 50, max 500')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON (the structured response with top_functions + top_files + by_day + counts_by_intent_type) instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;recall;multi-arc' {
            [CompletionResult]::new('--agents', '--agents', [CompletionResultType]::ParameterName, 'Required. Comma-separated agent_ids (up to 16)')
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours')
            [CompletionResult]::new('--gap-minutes', '--gap-minutes', [CompletionResultType]::ParameterName, 'Inactivity threshold (minutes) that splits one session from the next')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned segments')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;transcript-sync' {
            [CompletionResult]::new('--session', '--session', [CompletionResultType]::ParameterName, 'The session the turns belong to — the id the agent CLI knows itself by, and the `external_id` of the console''s session row')
            [CompletionResult]::new('--transcript', '--transcript', [CompletionResultType]::ParameterName, 'The JSONL transcript to read')
            [CompletionResult]::new('--backfill', '--backfill', [CompletionResultType]::ParameterName, 'On first sight of this transcript, also send the tail of what is already in it instead of only starting from here')
            [CompletionResult]::new('--verbose', '--verbose', [CompletionResultType]::ParameterName, 'Report what happened. Off by default because this runs from a hook, where anything printed lands in the person''s terminal')
            [CompletionResult]::new('--agent-id', '--agent-id', [CompletionResultType]::ParameterName, 'The sub-agent whose transcript this is. Claude Code hands its SubagentStop hook an `agent_id`; passing it here files the turns under that worker instead of under the session as a whole, and keeps its read mark separate from the session''s')
            [CompletionResult]::new('--agent-type', '--agent-type', [CompletionResultType]::ParameterName, 'What kind of worker it was — Claude''s `agent_type` (`Explore`, `general-purpose`, `fork`, …). Only read when `--agent-id` is given')
            [CompletionResult]::new('--description', '--description', [CompletionResultType]::ParameterName, 'The three-or-so words its parent wrote when it spawned the worker. Only read when `--agent-id` is given')
            [CompletionResult]::new('--subagents', '--subagents', [CompletionResultType]::ParameterName, 'Also sweep every sub-agent transcript beside this session''s, each attributed from its own sidecar. Catches workers that finished before the SubagentStop hook existed, and workers whose stop hook never ran')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;subagents' {
            [CompletionResult]::new('--session', '--session', [CompletionResultType]::ParameterName, 'The session the workers belong to. Only used for `--push`')
            [CompletionResult]::new('--transcript', '--transcript', [CompletionResultType]::ParameterName, 'The session''s own transcript. Its sub-agent directory is the sibling this reads')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the runs as JSON instead of a table')
            [CompletionResult]::new('--push', '--push', [CompletionResultType]::ParameterName, 'Also tell the cloud about each run, so the console can show the chain of command rather than a flat list of edits')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intents' {
            [CompletionResult]::new('query', 'query', [CompletionResultType]::ParameterValue, 'Filter the local intent log by canonical type and/or window. Mirrors the `zelk_intent_query` MCP tool''s behavior so CLI and MCP outputs agree')
            [CompletionResult]::new('push', 'push', [CompletionResultType]::ParameterValue, 'Push the local intent log to Zelk Cloud so teammates and the console can read the reasoning, not just the diff')
            [CompletionResult]::new('summary', 'summary', [CompletionResultType]::ParameterValue, 'Print the deterministic typed-intent prose summary that the handover XML embeds (S2-TIH). Same source-of-truth helper, so the CLI output is byte-identical to what receiving agents see')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intents;query' {
            [CompletionResult]::new('--type', '--type', [CompletionResultType]::ParameterName, 'Canonical type filter. One of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps. Omit for all types')
            [CompletionResult]::new('--since-hours', '--since-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours. Default 168 (7 days). Set 0 to disable the cutoff and return the entire log')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned entries (newest first). Capped at 500 server-side — total_matches reports the unbounded count')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the raw JSON envelope instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intents;push' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the machine-readable report instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;intents;summary' {
            [CompletionResult]::new('--since-hours', '--since-hours', [CompletionResultType]::ParameterName, 'Lookback window in hours. Default 24 (matches handover)')
            [CompletionResult]::new('--sample-per-type', '--sample-per-type', [CompletionResultType]::ParameterName, 'Newest sample intents per type. 0 omits samples (counts only)')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the structured envelope (typed_total / untyped / buckets[]) as pretty JSON instead of the prose form. Same source-of-truth, just a different renderer')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;handover-cloud' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List handovers in the cloud handover ledger (newest first). Wraps GET /api/v2/handovers — returns paginated rows with (id, session_id, agent_name, summary, token_count, created_at)')
            [CompletionResult]::new('push', 'push', [CompletionResultType]::ParameterValue, 'Push a handover summary to the cloud ledger so an agent on another machine can discover and resume the work. Wraps POST /api/v2/handovers. The local `zelk handover <agent>` command produces the dense XML payload; this surface persists the summary line a receiving agent uses to pick which session to resume')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;handover-cloud;list' {
            [CompletionResult]::new('--page', '--page', [CompletionResultType]::ParameterName, '1-based page number. Default 1')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max rows per page. Cloud default 50, max 200')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON envelope instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;handover-cloud;push' {
            [CompletionResult]::new('--session-id', '--session-id', [CompletionResultType]::ParameterName, 'Required. Session identifier the receiving agent will resume against')
            [CompletionResult]::new('--agent-name', '--agent-name', [CompletionResultType]::ParameterName, 'Required. Source agent name, e.g. ''claude'', ''cursor'', ''gemini''')
            [CompletionResult]::new('--summary', '--summary', [CompletionResultType]::ParameterName, 'Required. One-paragraph human-readable summary of where the session was when the handover was generated')
            [CompletionResult]::new('--token-count', '--token-count', [CompletionResultType]::ParameterName, 'Optional: token count of the source session at handover time, for downstream sizing')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the raw JSON response instead of a status line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory' {
            [CompletionResult]::new('add', 'add', [CompletionResultType]::ParameterValue, 'Add a provenance-stamped entry to local project memory. The entry is auto-stamped with the HEAD short sha, the latest intent-log row and the write time; --symbol additionally anchors it to a code symbol whose text is fingerprinted so recall can flag drift')
            [CompletionResult]::new('edit', 'edit', [CompletionResultType]::ParameterValue, 'Edit one live entry by id: the old row''s validity window closes and a fresh provenance-stamped, signed successor (with a `supersedes` back-pointer) lands in the same section — supersede, never delete, so `zelk memory why` keeps the full lineage')
            [CompletionResult]::new('forget', 'forget', [CompletionResultType]::ParameterValue, 'Forget one entry by id. Default is SOFT: the entry leaves default recall but stays on disk as audit trail (same shape as a reconcile DELETE). --hard erases the row entirely — the privacy path for content that must not remain on disk at all')
            [CompletionResult]::new('search', 'search', [CompletionResultType]::ParameterValue, 'Hybrid ranked search: BM25 + embedding-cosine (when an API key is configured) + recency, fused with Reciprocal Rank Fusion. Results bound to a code symbol carry a live staleness check. Superseded entries (replaced by a later write) are excluded unless --all')
            [CompletionResult]::new('why', 'why', [CompletionResultType]::ParameterValue, 'Show one memory''s provenance: source commit, the intent it was written under, signer key, validity window, supersession lineage, and whether the code it was learned from has changed since')
            [CompletionResult]::new('consolidate', 'consolidate', [CompletionResultType]::ParameterValue, 'Run one consolidation pass: every section with 10+ live entries is AI-compressed to at most 5 dense entries (superseded audit rows are preserved untouched). The same code path the zelk-daemon 30-minute loop runs; with no AI key configured, sections are skipped silently until the next cycle')
            [CompletionResult]::new('import-claude-code', 'import-claude-code', [CompletionResultType]::ParameterValue, 'Import another agent''s per-fact project memory into Zelk''s memory. Today this reads Claude Code''s memory directory for the current repo (one Markdown file per fact, YAML frontmatter + body) and folds each fact through the W3 reconcile pipeline — so re-running is idempotent (exact duplicates NOOP, restatements supersede). Project instruction files (CLAUDE.md / AGENTS.md / GEMINI.md) are NOT shredded into facts; only the per-fact memory dir is imported')
            [CompletionResult]::new('reflect', 'reflect', [CompletionResultType]::ParameterValue, 'W5 sleep-time reflection: scan the episodic record (intent log + pre-edit snapshots) for durable patterns — recurring bug-fixes on one file, sustained multi-day focus, short-window churn — and promote them as provenance-stamped semantic memory entries through the same reconcile pipeline as every other write. Deterministic (three auditable evidence rules, no model call); a watermark makes re-runs no-ops until new history arrives. The zelk-daemon 30-minute loop runs this exact verb')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;add' {
            [CompletionResult]::new('--section', '--section', [CompletionResultType]::ParameterName, 'Section: convention | gotcha | context | active_work')
            [CompletionResult]::new('--tags', '--tags', [CompletionResultType]::ParameterName, 'Comma-separated tags for searchability')
            [CompletionResult]::new('--symbol', '--symbol', [CompletionResultType]::ParameterName, 'Code anchor: `<repo-relative-path>#<identifier>`, e.g. `src/auth.rs#verify_token`. The symbol''s current text is sha256 fingerprinted; future reads flag the memory stale when the code changes or disappears')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print a structured JSON result (the reconcile outcome + the entry as it landed) instead of prose. This is the IPC contract the desktop app parses — keep it stable')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;edit' {
            [CompletionResult]::new('--tags', '--tags', [CompletionResultType]::ParameterName, 'Comma-separated replacement tags. Omit to keep the old tags')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print a structured JSON result instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;forget' {
            [CompletionResult]::new('--hard', '--hard', [CompletionResultType]::ParameterName, 'Erase the row entirely instead of closing its window')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print a structured JSON result instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;search' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON results instead of the table')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Include superseded (audit-trail) and decayed-out entries')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;why' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the structured JSON report instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;consolidate' {
            [CompletionResult]::new('--section', '--section', [CompletionResultType]::ParameterName, 'Limit the pass to one section: convention | gotcha | context')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the structured JSON report instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;import-claude-code' {
            [CompletionResult]::new('--source-dir', '--source-dir', [CompletionResultType]::ParameterName, 'Override the source directory. Defaults to `~/.claude/projects/<encoded-cwd>/memory` for the current repo')
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Which agent''s memory to import. Only `claude` is supported today; any other value prints a plain "not yet supported" line')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Report what WOULD import without writing anything')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the structured JSON report instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory;reflect' {
            [CompletionResult]::new('--window-hours', '--window-hours', [CompletionResultType]::ParameterName, 'How far back to read episodic signals (default 720h = 30 days)')
            [CompletionResult]::new('--dry-run', '--dry-run', [CompletionResultType]::ParameterName, 'Report the candidate patterns without writing anything')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the structured JSON report instead of prose')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory-cloud' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List entries in the cloud project_memory store (newest first). Wraps GET /api/v2/memory — returns paginated rows with (id, kind, title, body, created_at)')
            [CompletionResult]::new('push', 'push', [CompletionResultType]::ParameterValue, 'Share a memory entry org-wide. Wraps POST /api/v2/memory')
            [CompletionResult]::new('retract', 'retract', [CompletionResultType]::ParameterValue, 'Take a shared memory entry back. Wraps POST /api/v2/memory/<entry-id>/retract')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory-cloud;list' {
            [CompletionResult]::new('--page', '--page', [CompletionResultType]::ParameterName, '1-based page number. Default 1')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Max rows per page. Cloud default 100, max 500')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON envelope instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory-cloud;push' {
            [CompletionResult]::new('--entry-id', '--entry-id', [CompletionResultType]::ParameterName, 'Id of a local memory entry (''mem-...''), as shown by `zelk memory search`. Sends it whole, signature included')
            [CompletionResult]::new('--body', '--body', [CompletionResultType]::ParameterName, 'Free-text memory body (Markdown), for a note with no local entry. Arrives unsigned')
            [CompletionResult]::new('--title', '--title', [CompletionResultType]::ParameterName, 'Optional short title for indexing')
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, 'Optional kind tag, e.g. ''decision'', ''convention'', ''gotcha''. Defaults to ''project'' server-side when omitted')
            [CompletionResult]::new('--repo-full-name', '--repo-full-name', [CompletionResultType]::ParameterName, 'Optional GitHub full_name (org/name) to scope the entry to one repo')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the raw JSON response instead of a status line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;memory-cloud;retract' {
            [CompletionResult]::new('--entry-id', '--entry-id', [CompletionResultType]::ParameterName, 'Id of the local memory entry (''mem-...'') to withdraw')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the raw JSON response instead of a status line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;a2a-task' {
            [CompletionResult]::new('create', 'create', [CompletionResultType]::ParameterValue, 'Create a new A2A v1.2 task. Returns the row in ''submitted'' state with a stable id the caller can poll via `zelk a2a-task get`. Wraps POST /api/v2/a2a/tasks')
            [CompletionResult]::new('get', 'get', [CompletionResultType]::ParameterValue, 'Read one task by id. Wraps GET /api/v2/a2a/tasks/{id}. 404 surfaces as a CLI error so a polling loop can decide whether to retry')
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List tasks. Wraps GET /api/v2/a2a/tasks. Read-only; idempotent. Filters compose: --status + --repo narrow the returned set')
            [CompletionResult]::new('delete', 'delete', [CompletionResultType]::ParameterValue, 'Remove a task. Wraps DELETE /api/v2/a2a/tasks/{id}')
            [CompletionResult]::new('patch', 'patch', [CompletionResultType]::ParameterValue, 'Patch a task''s status (and optionally result + error_message). Wraps PATCH /api/v2/a2a/tasks/{id}. Terminal states (completed | failed | canceled | rejected) are sticky cloud-side — re- patching a terminal task surfaces as HTTP 409')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;a2a-task;create' {
            [CompletionResult]::new('--agent-kind', '--agent-kind', [CompletionResultType]::ParameterName, 'Required. Agent kind label, e.g. ''zelk-pr-review'', ''zelk-cross-repo-refactor''. Server validates non-empty')
            [CompletionResult]::new('--input', '--input', [CompletionResultType]::ParameterName, 'Required. Free-form input the assigned worker will process. Server validates non-empty')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Optional repo scope. Resolved by github_full_name; unknown repo => HTTP 404')
            [CompletionResult]::new('--context-id', '--context-id', [CompletionResultType]::ParameterName, 'Optional context_id for grouping related tasks')
            [CompletionResult]::new('--metadata-json', '--metadata-json', [CompletionResultType]::ParameterName, 'Optional metadata as a JSON object string. Forwarded verbatim into the input_metadata column')
            [CompletionResult]::new('--parent', '--parent', [CompletionResultType]::ParameterName, 'Bucket K1 — hierarchy parent. The brain sets this when minting a wave under its plan, a task under its wave, or a subtask under its task')
            [CompletionResult]::new('--kind', '--kind', [CompletionResultType]::ParameterName, 'Bucket K1 — `plan | wave | task | subtask`. Defaults to `task` when omitted (server-side default)')
            [CompletionResult]::new('--acceptance-criteria', '--acceptance-criteria', [CompletionResultType]::ParameterName, 'Bucket K1 — required (non-empty) when --kind is plan|wave|task. What `zelk prove` ultimately verifies')
            [CompletionResult]::new('--branch', '--branch', [CompletionResultType]::ParameterName, 'Bucket K1 — git branch the task is created on. Defaults to the current branch (auto-detected via `git rev-parse --abbrev-ref HEAD`) if --branch is omitted and we''re inside a git work tree')
            [CompletionResult]::new('--tag', '--tag', [CompletionResultType]::ParameterName, 'Bucket K1 — discovery tags. Repeat `--tag foo --tag bar` to attach multiple. Server stores in `tags TEXT[]` (GIN-indexed)')
            [CompletionResult]::new('--assignee', '--assignee', [CompletionResultType]::ParameterName, 'Bucket K1 — assignee user UUID. Validated cross-org server-side')
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, 'WRK-02 — initial lifecycle state. `planned` (or `draft`) mints a visibility row that runners polling `?status=submitted` never execute; omit for the server default (`submitted`, the live queue). Only planning states are accepted at create time')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the full JSON envelope instead of a status line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;a2a-task;get' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the full JSON envelope instead of a status line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;a2a-task;list' {
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, 'Filter by status. One of submitted | working | input-required | completed | failed | canceled | rejected | auth-required')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Filter by repo (github_full_name)')
            [CompletionResult]::new('--limit', '--limit', [CompletionResultType]::ParameterName, 'Cap returned rows. Cloud default 100, max 500')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print raw JSON envelope instead of a human-readable table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;a2a-task;delete' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;a2a-task;patch' {
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, 'Required. New status. One of submitted | working | input-required | completed | failed | canceled | rejected | auth-required')
            [CompletionResult]::new('--result-json', '--result-json', [CompletionResultType]::ParameterName, 'Optional result payload as a JSON object string. Most commonly set on transition into `completed`')
            [CompletionResult]::new('--error-message', '--error-message', [CompletionResultType]::ParameterName, 'Optional error_message. Most commonly set on transition into `failed`')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Print the full JSON envelope instead of a status line')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skill' {
            [CompletionResult]::new('record', 'record', [CompletionResultType]::ParameterValue, 'POST /api/v1/skill/outcomes — JSON body is a `SkillOutcome` struct. Falls back to writing into `~/.zelk/agent_skills.json` (with the dirty-row marker) when the cloud is unreachable')
            [CompletionResult]::new('stats', 'stats', [CompletionResultType]::ParameterValue, 'GET /api/v1/skill/stats — returns one row per provider for the requested taxonomy cell (filtered by user via the auth token)')
            [CompletionResult]::new('suggest', 'suggest', [CompletionResultType]::ParameterValue, 'Rank the providers for a taxonomy cell and print the single best one. This is the canonical routing decision — `zelk skill stats` returns the raw rollup, `suggest` applies the `score = q·pr/(1+cost)`, n≥10 formula (see `skill_rank`) and names a winner. zelk-shell''s dispatcher shells out to this so the CLI and the in-app derudur share exactly one ranker; any external agent can ask "best brain for this kind of task?" the same way')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skill;record' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Full SkillOutcome as a JSON object. Pass via `--json ''<...>''` or pipe `cat outcome.json | zelk skill record --json -`')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skill;stats' {
            [CompletionResult]::new('--category', '--category', [CompletionResultType]::ParameterName, 'Coarse category filter — frontend|backend|infra|refactor| security-review|architecture-review')
            [CompletionResult]::new('--language', '--language', [CompletionResultType]::ParameterName, 'Optional fine_language filter')
            [CompletionResult]::new('--layer', '--layer', [CompletionResultType]::ParameterName, 'Optional fine_layer filter — ui|api|db|cli')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skill;suggest' {
            [CompletionResult]::new('--category', '--category', [CompletionResultType]::ParameterName, 'Coarse category — frontend|backend|infra|refactor| security-review|architecture-review')
            [CompletionResult]::new('--language', '--language', [CompletionResultType]::ParameterName, 'Optional fine_language filter')
            [CompletionResult]::new('--layer', '--layer', [CompletionResultType]::ParameterName, 'Optional fine_layer filter — ui|api|db|cli')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the suggestion as a JSON object (`{provider_id, score, sample_count}`) or `null` when no provider clears the sample threshold. Without this, a human-readable line is printed')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skills' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List the bundled portable skills and what each one does')
            [CompletionResult]::new('emit', 'emit', [CompletionResultType]::ParameterValue, 'Render SKILL.md files into a directory without installing them')
            [CompletionResult]::new('install', 'install', [CompletionResultType]::ParameterValue, 'Install the bundled skills into an agent''s skills directory')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skills;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'Emit the catalog as a JSON array instead of a table')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skills;emit' {
            [CompletionResult]::new('--agent', '--agent', [CompletionResultType]::ParameterName, 'Target agent dialect — claude | codex | gemini | cursor')
            [CompletionResult]::new('--skill', '--skill', [CompletionResultType]::ParameterName, 'Emit a single skill by name (default: all)')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Emit every bundled skill (the default when --skill is absent)')
            [CompletionResult]::new('--out', '--out', [CompletionResultType]::ParameterName, 'Output directory. Files land as `<out>/<name>/SKILL.md` (or `<out>/<name>.mdc` for Cursor)')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;skills;install' {
            [CompletionResult]::new('--skill', '--skill', [CompletionResultType]::ParameterName, 'Install a single skill by name (default: all)')
            [CompletionResult]::new('--all', '--all', [CompletionResultType]::ParameterName, 'Install every bundled skill (the default when --skill is absent)')
            [CompletionResult]::new('--repo', '--repo', [CompletionResultType]::ParameterName, 'Write into the repo''s `.<agent>/` directory (current working directory) instead of the user''s home skills directory')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;replay' {
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;webhooks' {
            [CompletionResult]::new('list', 'list', [CompletionResultType]::ParameterValue, 'List the org''s webhook configs. GET /api/v1/webhooks')
            [CompletionResult]::new('create', 'create', [CompletionResultType]::ParameterValue, 'Create a new webhook config. POST /api/v1/webhooks')
            [CompletionResult]::new('delete', 'delete', [CompletionResultType]::ParameterValue, 'Delete a webhook config by id. DELETE /api/v1/webhooks/{id}')
            [CompletionResult]::new('toggle', 'toggle', [CompletionResultType]::ParameterValue, 'Enable or disable a webhook config. POST /api/v1/webhooks/{id}/toggle')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;webhooks;list' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;webhooks;create' {
            [CompletionResult]::new('--webhook-type', '--webhook-type', [CompletionResultType]::ParameterName, 'Webhook destination kind ("slack" | "discord")')
            [CompletionResult]::new('--webhook-url', '--webhook-url', [CompletionResultType]::ParameterName, 'Inbound webhook URL (e.g. https://hooks.slack.com/services/...)')
            [CompletionResult]::new('--events', '--events', [CompletionResultType]::ParameterName, 'Comma-separated event subscriptions (e.g. "impact_alert,live_event,presence"). Defaults to "impact_alert" when omitted')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;webhooks;delete' {
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;webhooks;toggle' {
            [CompletionResult]::new('--enabled', '--enabled', [CompletionResultType]::ParameterName, '`true` enables the webhook; `false` disables it. Required, and read as the literal value `true` or `false`, because a bare `--enabled` would be ambiguous')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;agent-card' {
            [CompletionResult]::new('--host', '--host', [CompletionResultType]::ParameterName, 'Override the Host header sent to the cloud. The cloud derives the advertised endpoint scheme + base URL from this, so passing e.g. `--host cloud.zelk.dev` returns the card the public deployment would emit even when hitting a loopback proxy')
            [CompletionResult]::new('--cloud', '--cloud', [CompletionResultType]::ParameterName, 'Override the cloud base URL (defaults to the configured cloud_url, then ZELK_CLOUD_URL, then https://cloud.zelk.dev). Unauthenticated — no token required')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, '--json')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
        'zelk;merge-driver' {
            [CompletionResult]::new('--path', '--path', [CompletionResultType]::ParameterName, '%P — real repo-relative path of the file being merged; its extension selects the language grammar (the temp files have none)')
            [CompletionResult]::new('--marker-size', '--marker-size', [CompletionResultType]::ParameterName, '%L — conflict marker length')
            [CompletionResult]::new('--install', '--install', [CompletionResultType]::ParameterName, 'Configure this repository: writes [merge "zelk"] to .git/config and appends *.rs/*.ts/*.tsx/*.py/*.go patterns to .git/info/attributes (repo-local, not a committed .gitattributes). Idempotent')
            [CompletionResult]::new('--uninstall', '--uninstall', [CompletionResultType]::ParameterName, 'Remove the [merge "zelk"] config section and the attribute patterns --install added. Idempotent')
            [CompletionResult]::new('--status', '--status', [CompletionResultType]::ParameterName, 'Report this repository''s driver state: [merge "zelk"] config line, merge=zelk attribute patterns, and whether `zelk` resolves on PATH. Read-only; exits 0 whether or not the driver is installed')
            [CompletionResult]::new('--json', '--json', [CompletionResultType]::ParameterName, 'With --status: emit one JSON object instead of the text report')
            [CompletionResult]::new('--accessible', '--accessible', [CompletionResultType]::ParameterName, 'Enable accessible output mode (no emojis, no colors, screen-reader-friendly)')
            [CompletionResult]::new('--help', '--help', [CompletionResultType]::ParameterName, 'Print help')
            [CompletionResult]::new('-h', '-h', [CompletionResultType]::ParameterName, 'Print help')
            break
        }
    })

    $completions.Where{ $_.CompletionText -like "$wordToComplete*" } |
        Sort-Object -Property ListItemText
}
