#!/usr/bin/env bash
# Stop: sync the transcript when the user opted in, then tell the desktop
# application how the turn ended (the last question and answer).
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

INPUT=$(cat)

command -v jq >/dev/null 2>&1 || exit 0

field() {
  printf '%s' "$INPUT" | jq -r "$1"' | if type == "string" then . else tojson end' 2>/dev/null
}

SESSION=$(field '.session_id // .conversation_id // empty')
TRANSCRIPT=$(field '.transcript_path // empty')

if [ "${ZELK_SYNC_TRANSCRIPT:-}" = "1" ] && command -v zelk >/dev/null 2>&1 \
   && [ -n "$SESSION" ] && [ -n "$TRANSCRIPT" ] && [ -f "$TRANSCRIPT" ]; then
  zelk transcript-sync --session "$SESSION" --transcript "$TRANSCRIPT" </dev/null >/dev/null 2>&1 &
  zelk transcript-sync --session "$SESSION" --transcript "$TRANSCRIPT" --subagents </dev/null >/dev/null 2>&1 &
fi

should_use_structured || exit 0
[ "$(printf '%s' "$INPUT" | jq -r '.stop_hook_active // false' 2>/dev/null)" = "true" ] && exit 0

# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

# Claude may still be flushing the transcript.
sleep 0.3

QUERY=""
RESPONSE=""
if [ -n "$TRANSCRIPT" ] && [ -f "$TRANSCRIPT" ]; then
  LAST_TURN=$(jq -Rnc '
    def text_of:
      if type == "string" then .
      elif type == "array" then
        [ .[] | select(type == "object" and .type == "text" and (.text | type) == "string") | .text ]
        | if length > 0 then join(" ") else null end
      else null end;
    def clip: if length > 200 then .[0:197] + "..." else . end;
    [ inputs | fromjson? | select(type == "object")
      | (if (.message | type) == "object" then .message else {} end) as $m
      | {role: ($m.role // .type), content: $m.content} ] as $rows
    | ([ $rows[] | select(.role == "user") | (.content | text_of) | select(. != null) ] | last // "") as $q
    | ([ $rows[] | select(.role == "assistant") ] | last | if . == null then "" else ((.content | text_of) // "") end) as $r
    | {query: ($q | clip), response: ($r | clip)}' < "$TRANSCRIPT" 2>/dev/null)
  QUERY=$(printf '%s' "$LAST_TURN" | jq -r '.query // ""' 2>/dev/null)
  RESPONSE=$(printf '%s' "$LAST_TURN" | jq -r '.response // ""' 2>/dev/null)
fi

BODY=$(build_payload "$INPUT" "stop" --arg query "$QUERY" --arg response "$RESPONSE" --arg transcript_path "$TRANSCRIPT")
"$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
exit 0
