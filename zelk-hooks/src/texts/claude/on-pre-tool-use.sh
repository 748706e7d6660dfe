#!/usr/bin/env bash
# PreToolUse: ask the desktop application for a decision on the tool call. Only
# an explicit allow, deny or ask is passed on; otherwise Claude's own permission
# handling decides.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

should_use_structured || exit 0
command -v jq >/dev/null 2>&1 || exit 0
# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

INPUT=$(cat)

TOOL_NAME=$(printf '%s' "$INPUT" | jq -r '.tool_name // empty | tostring' 2>/dev/null)
TOOL_INPUT=$(printf '%s' "$INPUT" | jq -c '.tool_input // .input // {}' 2>/dev/null)
[ -n "$TOOL_INPUT" ] || TOOL_INPUT='{}'

BODY=$(build_payload "$INPUT" "pre_tool_use" --arg tool_name "$TOOL_NAME" --argjson tool_input "$TOOL_INPUT")

# A person may have to confirm in the application, so this one waits long.
REPLY=$("$SCRIPT_DIR/zelk-notify-rpc.sh" "zelk://cli-agent" "$BODY" 600)

printf '%s' "$REPLY" | jq -cs '
  if length == 1 and (.[0] | type) == "object" then .[0] else empty end
  | select(.permissionDecision == "allow" or .permissionDecision == "deny" or .permissionDecision == "ask")
  | {hookSpecificOutput: {
       hookEventName: "PreToolUse",
       permissionDecision: .permissionDecision,
       permissionDecisionReason: ((.permissionDecisionReason // "") | if type == "string" then . else tojson end)}}
    + (if has("additionalContext") then {additionalContext: .additionalContext} else {} end)' 2>/dev/null
exit 0
