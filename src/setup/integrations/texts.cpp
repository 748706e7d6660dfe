// The fixed texts written into the coding agents' files: the instruction
// blocks, the Gemini skill file, the status line script and the intent hook.

#include "setup/integrations/integrations.hpp"

namespace zelk::integrations {

// Instruction block for CLAUDE.md, also used to refresh a block that is already there. The text
// must open with the start marker and close with the end marker and one newline: a refresh swaps
// everything from marker to marker, newline included, and leaves the user's lines around it alone.
// Neither marker may occur a second time inside, or the end of the block would become ambiguous.
// Both are spelled out here, so a change to kStartMarker or kEndMarker has to be repeated in each
// block.
const std::string& claude_block() {
  static const std::string text =
      "<!-- ZELK_START -->\n"
      "# Zelk Semantic Engine (v0.12.7)\n"
      "\n"
      "You have access to the Zelk Semantic Engine via MCP tools. Zelk tracks the mathematical logic (AST "
      "Merkle-Graph) of the codebase, not text diffs. It also provides **real-time P2P team collaboration** via the "
      "Mothership.\n"
      "\n"
      "## MANDATORY: Intent Logging\n"
      "After making code changes and BEFORE committing, you MUST call `zelk_log_intent` with a description of what "
      "you changed and why. This is NOT optional \u2014 without it, the pre-commit hook will detect \"Intent "
      "Poisoning\" and may block the commit. Zelk **auto-pushes your changed functions to the team** when you log "
      "intent.\n"
      "\n"
      "## MCP Tools Available\n"
      "- `zelk_snapshot` \u2014 ALWAYS call before modifying files. Takes a snapshot AND checks team zone ownership.\n"
      "- `zelk_log_intent` \u2014 REQUIRED after edits. Logs intent AND auto-pushes functions to mothership.\n"
      "- `zelk_status` \u2014 Check everything: semantic state, team sync status, pending pulls, active agents.\n"
      "- `zelk_pr_review` \u2014 Run semantic PR review to check for violations.\n"
      "- `zelk_prove` \u2014 Mathematically verify a behavioral goal is met.\n"
      "- `zelk_rewind` \u2014 Surgically revert a single function to a previous safe state.\n"
      "- `zelk_plan_discover` \u2014 Decompose complex objectives into atomic waves.\n"
      "- `zelk_plan_lock` / `zelk_plan_next` \u2014 Lock and execute wave plans.\n"
      "- `zelk_handover` \u2014 Compress context for agent handoff (90%+ token savings).\n"
      "- `zelk_snapshot_list` \u2014 List all recoverable file snapshots.\n"
      "- `zelk_read_history` \u2014 Search semantic logic history to understand past decisions.\n"
      "- `zelk_sentinel_status` \u2014 See function-level claims, collisions, and zone ownership.\n"
      "- `zelk_sentinel_agents` \u2014 List all active agent sessions (Claude, Copilot, Gemini, Cursor, etc.).\n"
      "- `zelk_sentinel_send` \u2014 Send a message to another agent session.\n"
      "- `zelk_sentinel_inbox` \u2014 Read messages from other agent sessions.\n"
      "- `zelk_sentinel_release` \u2014 Release function claims for this session.\n"
      "- `zelk_zone_claim` \u2014 Claim exclusive ownership of a directory/file pattern.\n"
      "- `zelk_live_impacts` \u2014 Fetch cross-branch dependency conflict alerts.\n"
      "- `zelk_live_resolve` \u2014 Mark an impact alert as resolved.\n"
      "- `zelk_live_sync_push` \u2014 Push function bodies to mothership (auto on intent log).\n"
      "- `zelk_live_sync_pull` \u2014 Pull function changes from teammates and apply at AST level.\n"
      "- `zelk_live_sync_status` \u2014 Check pending sync changes from teammates.\n"
      "- `zelk_msg_send` \u2014 Send a message to team or a specific developer/agent.\n"
      "- `zelk_msg_list` \u2014 Read recent team messages.\n"
      "- `zelk_doctor` \u2014 Diagnose repository health issues.\n"
      "\n"
      "## Team Collaboration (Automatic)\n"
      "Zelk auto-injects these into every MCP tool response \u2014 you MUST respond:\n"
      "- **`\U0001F504 SYNC: N function updates available`** \u2192 Call `zelk_live_sync_pull` to apply teammate changes\n"
      "- **`\U0001F4AC TEAM: N unread messages`** \u2192 Call `zelk_msg_list` to read, reply with `zelk_msg_send`\n"
      "- **`\U0001F4E8 SENTINEL: N unread messages from another AI agent`** \u2192 Call `zelk_sentinel_inbox`, reply "
      "with `zelk_sentinel_send`\n"
      "- **`\u26A0\uFE0F SENTINEL COLLISION`** \u2192 Another agent is editing same functions. Coordinate.\n"
      "- **`\U0001F6A8 TEAM ZONE WARNING/BLOCKED`** \u2192 A teammate owns this file area. Respect it.\n"
      "- **`\U0001F504 AUTO-SYNC: Pushed N functions`** \u2192 Your changes were auto-synced. No action needed.\n"
      "\n"
      "## Workflow\n"
      "1. Call `zelk_status` \u2014 check state, team sync, pending pulls, agents, messages\n"
      "2. If pending pulls exist \u2192 call `zelk_live_sync_pull` FIRST\n"
      "3. Call `zelk_snapshot` before editing files (auto-checks team zones)\n"
      "4. Make your changes\n"
      "5. Call `zelk_log_intent` with your reasoning (auto-pushes to team)\n"
      "6. Call `zelk_pr_review` to verify no violations\n"
      "7. Commit \u2014 Zelk's pre-commit hook validates intent vs AST changes\n"
      "\n"
      "## What You Must Never Do\n"
      "- Never ignore team messages, zone warnings, or sync notifications\n"
      "- Never edit a file that is BLOCKED by a team zone \u2014 coordinate first\n"
      "- Never commit without calling `zelk_log_intent` first\n"
      "- Never edit a file without `zelk_snapshot` first\n"
      "<!-- ZELK_END -->\n";
  // The string is built on the first call, in a way C++ makes thread-safe, and lives until the
  // program ends. Callers may therefore keep the reference or its address, as the marker test
  // does, and later calls copy nothing.
  return text;
}

// Instruction block for GEMINI.md, under the same marker rules as the Claude block. It is a text
// of its own and not a variant built from that one: it adds a section of shell commands, asks for
// the intent through `zelk log-intent`, and lacks the zone and sentinel tools. A tool that is
// renamed or added therefore has to be edited in each text that lists it.
const std::string& gemini_block() {
  // The server name in the tools heading, zelk-vcs, is the same member name that the tests find
  // under mcpServers, so the two should change together. Quotes around the command arguments are
  // escaped for C++ only; the file receives plain quotes.
  static const std::string text =
      "<!-- ZELK_START -->\n"
      "# Zelk Semantic Engine (v0.7.1)\n"
      "\n"
      "You have access to the Zelk Semantic Engine via MCP tools and CLI commands. Zelk tracks the mathematical "
      "logic (AST Merkle-Graph) of the codebase, not text diffs.\n"
      "\n"
      "## MANDATORY: Intent Logging\n"
      "After making code changes and BEFORE committing, you MUST run `zelk log-intent \"description\"` explaining "
      "what you changed and why. This is NOT optional \u2014 without it, the pre-commit hook will detect \"Intent "
      "Poisoning\" and may block the commit.\n"
      "\n"
      "## MCP Tools Available (via zelk-vcs server)\n"
      "- `zelk_snapshot` \u2014 ALWAYS call before modifying files. Takes a durable snapshot for recovery.\n"
      "- `zelk_log_intent` \u2014 REQUIRED after edits. Log your architectural intent so Zelk links it to AST changes.\n"
      "- `zelk_status` \u2014 Check repository semantic status, checkpoints, and strict mode.\n"
      "- `zelk_pr_review` \u2014 Run semantic PR review to check for violations.\n"
      "- `zelk_prove` \u2014 Mathematically verify a behavioral goal is met.\n"
      "- `zelk_rewind` \u2014 Surgically revert a single function to a previous safe state.\n"
      "- `zelk_plan_discover` \u2014 Decompose complex objectives into atomic waves.\n"
      "- `zelk_plan_lock` / `zelk_plan_next` \u2014 Lock and execute wave plans.\n"
      "- `zelk_handover` \u2014 Compress context for agent handoff (90%+ token savings).\n"
      "- `zelk_snapshot_list` \u2014 List all recoverable file snapshots.\n"
      "- `zelk_read_history` \u2014 Search semantic logic history.\n"
      "- `zelk_live_impacts` \u2014 Fetch cross-branch dependency conflict alerts.\n"
      "- `zelk_live_resolve` \u2014 Mark an impact alert as resolved.\n"
      "- `zelk_msg_send` \u2014 Send a message to team or a specific developer/agent.\n"
      "- `zelk_msg_list` \u2014 Read recent team messages.\n"
      "- `zelk_doctor` \u2014 Diagnose repository health issues.\n"
      "- `zelk_live_sync_push` \u2014 Push function bodies to cloud so teammates can pull changes.\n"
      "- `zelk_live_sync_pull` \u2014 Pull function changes from teammates and apply at AST level.\n"
      "- `zelk_live_sync_status` \u2014 Check pending function sync changes from teammates.\n"
      "\n"
      "## CLI Commands (via shell)\n"
      "- `zelk status` \u2014 Check semantic state, tracked nodes, session info.\n"
      "- `zelk pr-review --base main` \u2014 Semantic review with risk scoring.\n"
      "- `zelk plan \"objective\"` then `zelk execute` \u2014 Atomic wave execution.\n"
      "- `zelk goal-trace \"description\"` \u2014 Mathematical proof via AST tracing.\n"
      "- `zelk rewind <func> <file>` \u2014 Surgically revert a single function.\n"
      "- `zelk live impacts --json` \u2014 Fetch cross-branch dependency conflicts.\n"
      "- `zelk handover gemini` \u2014 Generate compressed AST context for handoff.\n"
      "- `zelk msg send \"message\"` \u2014 Send a message to team (or `--to user` for DM).\n"
      "- `zelk msg list --json` \u2014 Read recent team/agent messages.\n"
      "- `zelk doctor` \u2014 Find stuck sessions, orphaned snapshots.\n"
      "\n"
      "## Workflow\n"
      "1. Call `zelk_status` to check semantic state\n"
      "2. Call `zelk_live_impacts` to check for cross-branch conflicts\n"
      "3. Call `zelk_snapshot` before editing files\n"
      "4. Make your changes\n"
      "5. Call `zelk_log_intent` with your reasoning (MANDATORY)\n"
      "6. Call `zelk_pr_review` to verify no violations\n"
      "7. Commit \u2014 Zelk's pre-commit hook validates intent vs AST changes\n"
      "<!-- ZELK_END -->\n";
  // The last literal ends in a newline after the end marker. Without it, text following a
  // refreshed block would be glued to the marker's line.
  return text;
}

// Instruction block for AGENTS.md, which Codex and Pi share. It names no particular agent, because
// one copy serves them both: installing Codex and then Pi leaves the file equal to this string,
// not to two of them. The block stays while either agent still needs it. Since both expect the
// same bytes, a variant for one of them would break that sharing.
const std::string& agents_block() {
  // Unlike the other two blocks, this one is wrapped by hand, so nearly every source line carries
  // its own "\n". List items that run over continue with two spaces, which keeps them part of the
  // same Markdown item.
  static const std::string text =
      "<!-- ZELK_START -->\n"
      "# Zelk Semantic Engine \u2014 Agent Protocol\n"
      "\n"
      "This repository is tracked by [Zelk](https://zelk.dev), a semantic version\n"
      "control engine. It records the logic of the codebase (ASTs), links every\n"
      "commit to a stated intent, and can surgically rewind single functions. Git\n"
      "hooks installed by Zelk capture a semantic checkpoint on every commit.\n"
      "\n"
      "## Before you commit \u2014 log your intent\n"
      "\n"
      "Zelk's pre-commit hook compares what you SAY you changed against what the AST\n"
      "actually changed. Log intent first, every time:\n"
      "\n"
      "```sh\n"
      "zelk log-intent \"Refactored retry_logic to exponential backoff for rate-limit compliance\" --type Refactor\n"
      "```\n"
      "\n"
      "Types: `FeatureAdd`, `BugFix`, `Refactor`, `Revert`, `Performance`, `Docs`, `Deps`.\n"
      "Committing without a logged intent is flagged as Intent Poisoning and may be\n"
      "blocked in strict mode.\n"
      "\n"
      "## Useful commands\n"
      "\n"
      "- `zelk status` \u2014 semantic state: tracked logic nodes, session, strict mode.\n"
      "- `zelk snapshot <file>` \u2014 durable pre-edit backup; `zelk rewind` recovers a\n"
      "  single function without merge conflicts.\n"
      "- `zelk prove \"<behavioral goal>\"` \u2014 verify the implementation achieves a goal.\n"
      "- `zelk pr-review --base main` \u2014 semantic diff with bug/security scanning.\n"
      "- `zelk crew ready` / `zelk crew claim <id>` \u2014 pick up planned work from the\n"
      "  team's dependency graph; complete with the commit sha.\n"
      "\n"
      "## Rules\n"
      "\n"
      "- Never delete functions without explaining why in your logged intent.\n"
      "- Never bypass a failing Zelk pre-commit check by amending the message \u2014\n"
      "  fix the intent or the change.\n"
      "<!-- ZELK_END -->\n";
  // A file that the install creates consists of exactly this string, without a heading or blank
  // line in front. Stripping the block from it leaves nothing of the user's behind, so the whole
  // file can be deleted.
  return text;
}

const std::string& gemini_skill() {
  // The front matter between the two "---" lines has to be the very first thing in the file, so
  // nothing may be put before it. The description is split over two literals without a "\n"
  // between them and stays one YAML line. It is also unquoted, which means that a colon followed
  // by a space inside it would make the YAML invalid. The version appears twice, in the
  // description and in the heading.
  static const std::string text =
      "---\n"
      "name: zelk-vuv\n"
      "description: Zelk Semantic Engine v0.5.0 \u2014 AI-native version control with multi-agent orchestration, "
      "semantic PR review, surgical rewind, and durable snapshots.\n"
      "---\n"
      "\n"
      "# Zelk Semantic Engine (v0.5.0)\n"
      "\n"
      "You have access to the **Zelk Semantic Engine** \u2014 an AI-native version control meta-layer on top of Git. "
      "Zelk tracks the mathematical logic (AST Merkle-Graph) of the codebase, not text diffs. Use it to plan, verify, "
      "recover, and coordinate.\n"
      "\n"
      "## Essential Workflow\n"
      "\n"
      "### Before Editing Files\n"
      "Take a durable snapshot so the user can recover if something goes wrong:\n"
      "```bash\n"
      "zelk snapshot \"pre-edit safety snapshot\"\n"
      "```\n"
      "\n"
      "### Before Committing\n"
      "1. Log your intent:\n"
      "```bash\n"
      "echo \"[Gemini CLI] Refactored auth middleware to support JWT\" > .gemini.intent\n"
      "```\n"
      "2. Check for violations:\n"
      "```bash\n"
      "zelk pr-review --base main\n"
      "```\n"
      "3. Commit normally \u2014 the Zelk pre-commit hook validates intent against AST changes.\n"
      "\n"
      "## All Commands\n"
      "\n"
      "### Planning & Execution\n"
      "```bash\n"
      "zelk plan \"migrate from REST to GraphQL\"   # Decompose into atomic waves\n"
      "zelk execute                               # Execute next wave\n"
      "```\n"
      "Creates `.zelk/plans/ACTIVE_MILESTONE.xml` with atomic steps. One wave = one atomic change. Wait for user "
      "approval between waves.\n"
      "\n"
      "### Surgical Rewind\n"
      "```bash\n"
      "zelk rewind <function_name> <file_path>\n"
      "zelk rewind calculate_tax src/billing.rs --amnesia\n"
      "```\n"
      "Reverts a single function/class to its previous safe state. Searches durable snapshots first, then 50 commits "
      "of git history. `--amnesia` wipes AI memory of the bad code.\n"
      "\n"
      "### Semantic PR Review\n"
      "```bash\n"
      "zelk pr-review --base main             # Human-readable report\n"
      "zelk pr-review --base main --json      # Machine-readable\n"
      "zelk pr-review --base main --verbose   # Full node details\n"
      "```\n"
      "Detects: logical renames, layer violations, forbidden calls, undocumented nodes, cross-branch conflicts. "
      "Outputs risk score 0-100.\n"
      "\n"
      "### Mathematical Proof\n"
      "```bash\n"
      "zelk prove --goal \"users can log in via Google\"\n"
      "```\n"
      "Traces logic paths in the AST to mathematically verify behavioral goals.\n"
      "\n"
      "### Autonomous Fix\n"
      "```bash\n"
      "zelk fix --base main\n"
      "```\n"
      "Shadow-branch loop that auto-resolves architectural invariant violations.\n"
      "\n"
      "### Multi-Agent Orchestration (Duo Mode)\n"
      "Run Claude Code and Gemini CLI in parallel on the same codebase:\n"
      "```bash\n"
      "zelk orchestrate run \"add auth and write tests\" --duo\n"
      "zelk orchestrate status    # Check progress\n"
      "zelk orchestrate pause     # Pause execution\n"
      "zelk orchestrate resume    # Resume from pause\n"
      "zelk orchestrate cancel    # Abort session\n"
      "zelk orchestrate list      # View all sessions\n"
      "```\n"
      "Smart assignment: complex refactors go to Claude, everything else to Gemini. Agents relay context between "
      "rounds.\n"
      "\n"
      "### Symphony (Linear Integration)\n"
      "Execute Linear issues with AI agents:\n"
      "```bash\n"
      "zelk symphony run --team ENG\n"
      "zelk symphony status\n"
      "```\n"
      "\n"
      "### Handover Context\n"
      "```bash\n"
      "zelk handover gemini   # Compressed AST context\n"
      "```\n"
      "90%+ smaller than reading raw files. Use when switching agents or reducing context.\n"
      "\n"
      "### Policy Packs\n"
      "```bash\n"
      "zelk policy add security   # No plaintext secrets, no eval()\n"
      "zelk policy add payments   # PCI-DSS patterns\n"
      "zelk policy add web-app    # XSS, CSRF, injection prevention\n"
      "```\n"
      "\n"
      "### Status & Audit\n"
      "```bash\n"
      "zelk status   # View checkpoints and config\n"
      "zelk audit    # Find commits that bypassed verification\n"
      "```\n"
      "\n"
      "### Snapshots\n"
      "```bash\n"
      "zelk snapshot \"description\"     # Take a project snapshot\n"
      "zelk restore <snapshot_id>      # Restore from snapshot\n"
      "```\n"
      "\n"
      "## MCP Tools (When Running as MCP Server)\n"
      "- `zelk_read_history` \u2014 Search semantic logic history\n"
      "- `zelk_log_intent` \u2014 Log architectural intent before commits\n"
      "- `zelk_pr_review` \u2014 Run semantic PR review\n"
      "- `zelk_status` \u2014 Check repository status\n"
      "- `zelk_snapshot` \u2014 Snapshot a file before editing\n"
      "- `zelk_snapshot_list` \u2014 List recoverable snapshots\n"
      "\n"
      "## Rules\n"
      "- **Snapshot first** before large edits\n"
      "- **MANDATORY: Log intent** \u2014 after every set of code changes, you MUST write your reasoning to "
      "`.gemini.intent` or call `zelk_log_intent` via MCP. Without this, the pre-commit hook detects \"Intent "
      "Poisoning\" and blocks the commit. This is not optional.\n"
      "- **Atomic waves** for complex tasks \u2014 use `zelk plan` + `zelk execute`\n"
      "- **Verify before commit** \u2014 run `zelk pr-review`\n"
      "- **Never bypass** \u2014 do not use `--no-verify` on git commits\n"
      "- **One wave at a time** \u2014 halt for user approval between waves\n";
  // The code fences inside the text come in pairs. Leaving out a closing one would turn the rest
  // of the file, including the rules at its end, into a code sample for the reader.
  return text;
}

// Node script for Gemini CLI's hooks. It gathers standard input until it closes and only then
// parses it, because the JSON may span several lines. Joining them without a separator is
// harmless, as a JSON string cannot contain a raw line break. Standard output is reserved for the
// JSON answer, so the session banner and the errors go to standard error. A payload that is
// handled without an error is echoed back. Anything thrown on the way, be it bad JSON, a model
// message without text or a failed write, ends in the catch branch with "{}".
const std::string& intent_hook_script() {
  static const std::string text = R"JS(#!/usr/bin/env node
// Zelk intent hook for Gemini CLI: announces the tracking at session start and
// leaves the model's last message, as a one-line intent, in .gemini.intent,
// where zelk's intent commands and commit checks pick it up. It always prints
// a JSON object, so Gemini CLI never stops on it.
const fs = require("fs");
const readline = require("readline");

const lines = [];
const rl = readline.createInterface({ input: process.stdin, terminal: false });
rl.on("line", (line) => lines.push(line));
rl.on("close", () => {
  const text = lines.join("");
  if (text.length === 0) {
    console.log("{}");
    return;
  }
  try {
    const payload = JSON.parse(text);
    const event = payload.event;
    const history = payload.history;
    if (event === "SessionStart") {
      console.error("");
      console.error("\x1b[36m\u2139 Powered by Zelk:\x1b[0m");
      console.error("    This conversation is being semantically tracked by the Zelk Physics Engine.");
      console.error("    Your architectural intent will be linked to the Merkle-Graph.");
      console.error("");
    }
    if (event === "AfterAgent" && Array.isArray(history) && history.length > 0) {
      const last = history[history.length - 1];
      if (last && last.role === "model" && Array.isArray(last.parts) && last.parts.length > 0) {
        const raw = last.parts[0].text;
        if (typeof raw !== "string") throw new Error("the model's message carries no text");
        const prose = raw.replace(/```[\s\S]*?```/g, "").trim().split("\n")[0];
        fs.writeFileSync(".gemini.intent", "[Gemini CLI] " + prose);
      }
    }
    console.log(JSON.stringify(payload));
  } catch (err) {
    console.error("Zelk Hook Error: " + err.message);
    console.log("{}");
  }
});
)JS";
  // How the intent line comes about: fenced code is cut out first, then the rest is trimmed, then
  // the first line is taken. The order matters, since a message that opens with code would
  // otherwise yield the fence itself. A fenced sample followed by "Added a cache." and "Tests
  // pass." gives "[Gemini CLI] Added a cache.". Only the last history entry counts, only if its
  // role is "model", and of that only the first part. The file is written relative to the working
  // directory and replaces the intent before it.
  return text;
}

// Bash script for the status line: jq reduces the session's JSON to one log line, and awk draws
// the display from that line, the session's previous one and its first one. Both of those are
// looked up before the new line is appended, otherwise the previous observation would be the
// current one and each change would be zero. The lookup is a plain text search for the sid member,
// which relies on jq's compact output without a space after the colon. The quotes around the id
// keep "abc" from matching "abcd".
const std::string& statusline_script() {
  // Missing values travel as "-", because awk splits the fields on spaces and an empty one would
  // shift the rest; a real 0 stays 0, as jq counts it as present. Percentages are rounded, 41.6 to
  // 42. The "10#" makes Bash read hour "08" as decimal instead of invalid octal. Peak means Monday
  // to Friday, 12:00 to 17:59 UTC; if date fails, the weekday falls back to 7 and peak stays
  // false. The awk and jq programs stand in single quotes, so an apostrophe inside them would end
  // the program early.
  static const std::string text = R"SH(#!/usr/bin/env bash
# Zelk status line for Claude Code: the rate-limit windows, cost and context
# of the session with the change since the last redraw, anomaly alerts, and
# one JSON line per redraw in ~/.zelk/usage/statusline.jsonl. It never fails.
input=$(cat 2>/dev/null)
now=${ZELK_STATUSLINE_NOW:-$(date +%s)}
log="$HOME/.zelk/usage/statusline.jsonl"
mkdir -p "$(dirname "$log")" 2>/dev/null

dow=$(date -u -d "@$now" +%u 2>/dev/null || echo 7)
hour=$(date -u -d "@$now" +%H 2>/dev/null || echo 0)
hour=$((10#$hour))
peak=false
if [ "$dow" -le 5 ] && [ "$hour" -ge 12 ] && [ "$hour" -le 17 ]; then peak=true; fi

# This run's observation, members in log order; numbers pass unchanged.
line=$(printf '%s' "$input" | jq -c --argjson ts "$now" --argjson peak "$peak" '
  def pct: if . == null then null else (. + 0.5 | floor) end;
  {ts: $ts,
   "5h": (.rate_limits.five_hour.used_percentage | pct),
   "7d": (.rate_limits.seven_day.used_percentage | pct),
   cost: (.cost.total_cost_usd // 0),
   ctx: (.context_window.used_percentage // 0),
   in: (.context_window.total_input_tokens // 0),
   out: (.context_window.total_output_tokens // 0),
   model: ((.model.display_name // "?") | tostring),
   sid: ((.session_id // "") | tostring),
   peak: $peak}' 2>/dev/null)
if [ -z "$line" ]; then
  line=$(jq -cn --argjson ts "$now" --argjson peak "$peak" \
    '{ts: $ts, "5h": null, "7d": null, cost: 0, ctx: 0, in: 0, out: 0, model: "?", sid: "", peak: $peak}')
fi
extra=$(printf '%s' "$input" | jq -r '[(.rate_limits.five_hour.resets_at // "-"), (.rate_limits.seven_day.resets_at // "-"),
  (.cost.total_lines_added // 0), (.cost.total_lines_removed // 0)] | map(tostring) | join(" ")' 2>/dev/null)
[ -n "$extra" ] || extra="- - 0 0"

sid_json=$(printf '%s' "$line" | jq -c '.sid' 2>/dev/null)
prev=""
first=""
if [ -f "$log" ] && [ -n "$sid_json" ] && [ "$sid_json" != '""' ]; then
  prev=$(grep -F -- "\"sid\":$sid_json" "$log" 2>/dev/null | tail -n 1)
  first=$(grep -F -m 1 -- "\"sid\":$sid_json" "$log" 2>/dev/null)
fi
printf '%s\n' "$line" >> "$log" 2>/dev/null
[ -n "$first" ] || first="$line"

fields=$(printf '%s' "$line" | jq -r '[(."5h" // "-"), (."7d" // "-"), .cost, .ctx, .in, .out] | map(tostring) | join(" ")' 2>/dev/null)
prevf="- - 0 0"
if [ -n "$prev" ]; then
  prevf=$(printf '%s' "$prev" | jq -r '[(."5h" // "-"), (."7d" // "-"), (.cost // 0), (.out // 0)] | map(tostring) | join(" ")' 2>/dev/null)
  [ -n "$prevf" ] || prevf="- - 0 0"
fi
start=$(printf '%s' "$first" | jq -r '(."5h" // "-") | tostring' 2>/dev/null)

awk -v f="$fields" -v x="$extra" -v p="$prevf" -v has_prev="${prev:+1}" -v start="${start:--}" \
    -v now="$now" -v peak="$peak" '
function c(code, s) { return "\033[" code "m" s "\033[0m" }
function round(v) { return v < 0 ? -int(-v + 0.5) : int(v + 0.5) }
function bar(v,   n, i, s, col) {
  n = int(v / 100 * 8); if (n < 0) n = 0; if (n > 8) n = 8
  col = v > 80 ? "31" : (v > 50 ? "33" : "32"); s = ""
  for (i = 0; i < n; i++) s = s "\342\226\210"
  s = c(col, s); t = ""
  for (i = n; i < 8; i++) t = t "\342\226\221"
  return s c("2", t)
}
function until(r,   d) {
  d = r - now
  if (d <= 0) return "now"
  if (d >= 3600) return int(d / 3600) "h" int((d % 3600) / 60) "m"
  return int(d / 60) "m"
}
BEGIN {
  split(f, a, " "); split(x, e, " "); split(p, q, " ")
  p5 = a[1] == "-" ? "" : a[1] + 0; p7 = a[2] == "-" ? "" : a[2] + 0
  cost = a[3] + 0; ctxs = a[4]; ctx = a[4] + 0; tin = a[5] + 0; tout = a[6] + 0
  r5 = e[1] == "-" ? "" : e[1] + 0; r7 = e[2] == "-" ? "" : e[2] + 0; added = e[3] + 0; removed = e[4] + 0
  prev5 = q[1]; prevcost = q[3] + 0; prevout = q[4] + 0
  lines = added + removed
  d5 = ""
  if (p5 != "" && has_prev == "1" && prev5 != "-") d5 = p5 - prev5
  d7 = ""
  if (p7 != "" && has_prev == "1" && q[2] != "-") d7 = p7 - q[2]
  mc = ""
  if (has_prev == "1") mc = cost - prevcost
  drain = ""
  if (p5 != "" && start != "-") { drain = p5 - start; if (drain < 0) drain = 0 }

  nal = 0
  if (tin > 0 && tout > 0 && tin / tout > 20) { al[++nal] = c("33", "\342\232\240bloat(" round(tin / tout) ":1)"); bloat = 1 }
  if (lines > 0 && cost > 1.0 && cost / lines > 0.10) al[++nal] = c("33", sprintf("\342\232\240$%.2f/line", cost / lines))
  if (p5 != "" && r5 != "") {
    el = 18000 - (r5 - now)
    if (el > 0 && el < 18000) { over = p5 - round(el / 18000 * 100)
      if (over > 20) { al[++nal] = c("1;31", "\360\237\224\245burn+" over "%"); burn = 1 } }
  }
  if (d5 != "" && d5 > 5) { al[++nal] = c("1;31", "\342\232\240msg-" d5 "%"); expensive = 1 }
  if (d5 != "" && d5 > 3 && tout - prevout >= 0 && tout - prevout <= 499) { al[++nal] = c("35", "\342\232\240silent-drain"); silent = 1 }
  if (ctx > 85) { al[++nal] = c("1;31", "\342\232\240compact"); compact = 1 }
  if (p7 != "" && p7 > 90) { al[++nal] = c("1;41", " WALL "); wall = 1 }
  else if (p7 != "" && p7 > 75) al[++nal] = c("31", "\342\232\240week")
  if (cost > 2.0 && lines < 20) { al[++nal] = c("35", "\342\232\240idle-burn"); idle = 1 }
  if (peak != "true" && d5 != "" && d5 > 4) { al[++nal] = c("35", "\342\232\240off-peak-drain"); offpeak = 1 }

  np = 0
  if (p5 != "") {
    s = c("1", "5h") " " bar(p5) " " p5 "%"
    if (d5 != "" && d5 > 0) s = s c("31", "+" d5 "%")
    if (r5 != "") s = s " " c("2", "\342\206\273" until(r5))
    part[++np] = s
  }
  if (p7 != "") {
    s = c("1", "7d") " " bar(p7) " " p7 "%"
    if (d7 != "" && d7 > 0) s = s c("31", "+" d7 "%")
    if (r7 != "") s = s " " c("2", "\342\206\273" until(r7))
    part[++np] = s
  }
  if (drain != "" && drain > 0) part[++np] = c("2", "session") " " c(drain > 60 ? "31" : (drain > 30 ? "33" : "32"), drain "%")
  if (cost > 0) {
    s = c(cost > 5 ? "31" : (cost > 2 ? "33" : "32"), sprintf("$%.2f", cost))
    if (mc != "" && mc > 0.01) s = s c("2", sprintf("(+$%.2f)", mc))
    part[++np] = s
  }
  if (ctx > 0) part[++np] = c("2", "ctx") " " c(ctx > 80 ? "31" : (ctx > 50 ? "33" : "32"), ctxs "%")
  if (peak == "true") part[++np] = c("1;31", "\342\232\241PEAK") " " c("2", "(2x)")
  if (nal > 0) { s = al[1]; for (i = 2; i <= nal; i++) s = s " " al[i]; part[++np] = s }

  tip = ""
  if (nal > 0) {
    if (wall) tip = c("2", "\342\206\263 near wall \342\206\222 ") c("36", "zelk usage --plan")
    else if (silent) tip = c("2", "\342\206\263 usage jumped, barely any output \342\206\222 system overhead?")
    else if (offpeak) tip = c("2", "\342\206\263 draining fast even off-peak \342\206\222 ") c("36", "zelk usage --plan") c("2", " to investigate")
    else if (expensive) tip = c("2", "\342\206\263 that message was expensive \342\206\222 large context or tool calls?")
    else if (burn) tip = c("2", "\342\206\263 burning ahead of pace \342\206\222 consider pausing")
    else if (bloat) tip = c("2", "\342\206\263 reading >> writing \342\206\222 ") c("36", "zelk handover")
    else if (idle) tip = c("2", "\342\206\263 high cost, few lines \342\206\222 break into smaller tasks")
    else if (compact) tip = c("2", "\342\206\263 context full \342\206\222 ") c("36", "zelk handover")
  }
  if (np > 0) { s = part[1]; for (i = 2; i <= np; i++) s = s " " part[i]; print "\360\237\214\214 " s }
  if (tip != "") print "  " tip
}' 2>/dev/null
exit 0
)SH";
  // Worked values for the awk part: 60% fills int(4.8) = 4 of the 8 bar cells, in yellow. With
  // 9000 of the five-hour window's 18000 seconds left, 50% is the even pace, so 75% used shows
  // burn+25%. Session drain is held at 0 when the window resets below its starting value. All
  // alerts that apply are shown, but only one tip, chosen in the order of the if chain: near wall
  // beats silent drain, and context full comes last. The week and cost-per-line alerts set no
  // flag, so on their own they bring no tip.
  return text;
}

}  // namespace zelk::integrations
