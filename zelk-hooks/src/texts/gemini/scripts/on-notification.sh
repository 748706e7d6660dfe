#!/usr/bin/env bash
# Notification: tell the desktop application that Gemini waits for input.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

should_use_structured || exit 0
command -v jq >/dev/null 2>&1 || exit 0
# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

INPUT=$(cat)

EVENT=$(printf '%s' "$INPUT" | jq -r '(.notification_type // "unknown") | tostring' 2>/dev/null)
[ -n "$EVENT" ] || EVENT="unknown"
SUMMARY=$(printf '%s' "$INPUT" | jq -r '(.message // "") | tostring | if . == "" then "Input needed" else . end' 2>/dev/null)
[ -n "$SUMMARY" ] || SUMMARY="Input needed"

BODY=$(build_payload "$INPUT" "$EVENT" --arg summary "$SUMMARY")
"$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
printf '{}\n'
exit 0
