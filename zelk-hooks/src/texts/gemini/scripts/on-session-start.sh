#!/usr/bin/env bash
# SessionStart: announce the session to the desktop application.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

should_use_structured || exit 0

if ! command -v jq >/dev/null 2>&1; then
  printf '%s\n' '{"systemMessage": "Zelk notifications require jq. Install with brew install jq or apt install jq."}'
  exit 0
fi

# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

INPUT=$(cat)

PLUGIN_VERSION=$(jq -r '.version // empty | tostring' "$SCRIPT_DIR/../gemini-extension.json" 2>/dev/null)
[ -n "$PLUGIN_VERSION" ] || PLUGIN_VERSION="unknown"

BODY=$(build_payload "$INPUT" "session_start" --arg plugin_version "$PLUGIN_VERSION")
"$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
printf '{}\n'
exit 0
