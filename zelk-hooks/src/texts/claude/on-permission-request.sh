#!/usr/bin/env bash
# PermissionRequest: tell the desktop application which tool waits for approval.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

should_use_structured || exit 0
command -v jq >/dev/null 2>&1 || exit 0
# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

INPUT=$(cat)

TOOL_NAME=$(printf '%s' "$INPUT" | jq -r '(.tool_name // "unknown") | tostring' 2>/dev/null)
[ -n "$TOOL_NAME" ] || TOOL_NAME="unknown"
TOOL_INPUT=$(printf '%s' "$INPUT" | jq -c '.tool_input // {}' 2>/dev/null)
[ -n "$TOOL_INPUT" ] || TOOL_INPUT='{}'

SUMMARY=$(printf '%s' "$TOOL_INPUT" | jq -r --arg tool "$TOOL_NAME" '
  (if type == "object" then (.command // .file_path) else null end) as $picked
  | (if $picked == null then (tojson | .[0:80])
     elif ($picked | type) == "string" then $picked
     else ($picked | tojson) end) as $preview
  | "Wants to run " + $tool
    + (if $preview == "" then ""
       else ": " + (if ($preview | length) > 120 then $preview[0:117] + "..." else $preview end) end)' 2>/dev/null)

BODY=$(build_payload "$INPUT" "permission_request" --arg summary "$SUMMARY" \
  --arg tool_name "$TOOL_NAME" --argjson tool_input "$TOOL_INPUT")
"$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
exit 0
