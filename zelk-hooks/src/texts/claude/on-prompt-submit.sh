#!/usr/bin/env bash
# UserPromptSubmit: tell the desktop application what was asked and pass any
# context it answers with back to Claude.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

should_use_structured || exit 0
command -v jq >/dev/null 2>&1 || exit 0
# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

INPUT=$(cat)

QUERY=$(printf '%s' "$INPUT" | jq -r '(.prompt // "") | tostring | if length > 200 then .[0:197] + "..." else . end' 2>/dev/null)

BODY=$(build_payload "$INPUT" "prompt_submit" --arg query "$QUERY")
"$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"

REPLY=$("$SCRIPT_DIR/zelk-notify-rpc.sh" "zelk://cli-agent" "$BODY")
printf '%s' "$REPLY" | jq -cs '
  if length == 1 and (.[0] | type) == "object" and (.[0].additionalContext | type) == "string"
  then {hookSpecificOutput: {hookEventName: "UserPromptSubmit", additionalContext: .[0].additionalContext}}
  else empty end' 2>/dev/null
exit 0
