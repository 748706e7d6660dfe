#!/usr/bin/env bash
# SubagentStop: file the worker's transcript with its session and keep the
# session's heartbeat going while its workers run.
INPUT=$(cat)

command -v zelk >/dev/null 2>&1 || exit 0
command -v jq >/dev/null 2>&1 || exit 0

field() {
  printf '%s' "$INPUT" | jq -r "$1"' | if type == "string" then . else tojson end' 2>/dev/null
}

SESSION=$(field '.session_id // .conversation_id // empty')
AGENT_ID=$(field '.agent_id // empty')
AGENT_TYPE=$(field '.agent_type // empty')
AGENT_TRANSCRIPT=$(field '.agent_transcript_path // empty')

[ -n "$SESSION" ] && [ -n "$AGENT_ID" ] || exit 0

if [ -n "$AGENT_TRANSCRIPT" ] && [ -f "$AGENT_TRANSCRIPT" ]; then
  zelk subagents --session "$SESSION" --transcript "$AGENT_TRANSCRIPT" --push </dev/null >/dev/null 2>&1 &
  if [ "${ZELK_SYNC_TRANSCRIPT:-}" = "1" ]; then
    SYNC_ARGS=(transcript-sync --session "$SESSION" --transcript "$AGENT_TRANSCRIPT" --agent-id "$AGENT_ID")
    [ -n "$AGENT_TYPE" ] && SYNC_ARGS+=(--agent-type "$AGENT_TYPE")
    zelk "${SYNC_ARGS[@]}" </dev/null >/dev/null 2>&1 &
  fi
fi

printf '%s' "$INPUT" | zelk beat --session "$SESSION" --agent "Claude" >/dev/null 2>&1 &
exit 0
