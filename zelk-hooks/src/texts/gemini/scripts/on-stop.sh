#!/usr/bin/env bash
# AfterAgent: tell the desktop application how the turn ended.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

INPUT=$(cat)

should_use_structured || exit 0
command -v jq >/dev/null 2>&1 || exit 0
[ "$(printf '%s' "$INPUT" | jq -r '.stop_hook_active // false' 2>/dev/null)" = "true" ] && exit 0

# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

clip() {
  printf '%s' "$INPUT" | jq -r "($1 // \"\")"' | if type == "string" then . else tojson end | if length > 200 then .[0:197] + "..." else . end' 2>/dev/null
}

QUERY=$(clip '.prompt')
RESPONSE=$(clip '.prompt_response')
TRANSCRIPT=$(printf '%s' "$INPUT" | jq -r '.transcript_path // empty | tostring' 2>/dev/null)

BODY=$(build_payload "$INPUT" "stop" --arg query "$QUERY" --arg response "$RESPONSE" --arg transcript_path "$TRANSCRIPT")
"$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
printf '{}\n'
exit 0
