#!/usr/bin/env bash
# PostToolUse: notify the desktop application, keep the session's heartbeat and
# record file edits and changing shell commands as intents, an edit of what the
# last commit changed as a taste signal. Intents and beats do
# not depend on the desktop application.
SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=should-use-structured.sh
source "$SCRIPT_DIR/should-use-structured.sh"

INPUT=$(cat)

command -v jq >/dev/null 2>&1 || exit 0
# shellcheck source=build-payload.sh
source "$SCRIPT_DIR/build-payload.sh"

field() {
  printf '%s' "$INPUT" | jq -r "$1"' | if type == "string" then . else tojson end' 2>/dev/null
}

TOOL_NAME=$(field '.tool_name // empty')
TOOL_INPUT=$(printf '%s' "$INPUT" | jq -c '.tool_input // .input // {}' 2>/dev/null)
[ -n "$TOOL_INPUT" ] || TOOL_INPUT='{}'

# Cursor's agent runs Claude's project hooks; its payloads carry a generation id.
AGENT="Claude"
if [ -n "$(field '.generation_id // empty')" ]; then
  AGENT="Cursor"
fi
SESSION=$(field '.session_id // .conversation_id // empty')
# Set only for tool calls made inside a sub-agent.
WORKER_ID=$(field '.agent_id // empty')
WORKER_TYPE=$(field '.agent_type // empty')

if should_use_structured; then
  BODY=$(build_payload "$INPUT" "tool_complete" --arg tool_name "$TOOL_NAME" --argjson tool_input "$TOOL_INPUT")
  "$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
fi

HAVE_ZELK=0
command -v zelk >/dev/null 2>&1 && HAVE_ZELK=1

# Heartbeat: at most one `zelk beat` per session every 30 seconds. The stamps
# live in the user's own run directory, named by the session id reduced to
# safe characters.
if [ -n "$SESSION" ] && [ "$HAVE_ZELK" = 1 ] && [ -n "${HOME:-}" ]; then
  BEAT_DIR="$HOME/.zelk/run"
  SAFE_SESSION=$(printf '%s' "$SESSION" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
  STAMP="$BEAT_DIR/zelk-beat-$SAFE_SESSION"
  NOW=$(date +%s)
  LAST=$(cat "$STAMP" 2>/dev/null)
  if ! [[ "$LAST" =~ ^[0-9]{1,15}$ ]]; then
    LAST=0
  fi
  if (( NOW - 10#$LAST >= 30 )); then
    if mkdir -p -m 700 "$BEAT_DIR" 2>/dev/null; then
      printf '%s' "$NOW" > "$STAMP" 2>/dev/null
    fi
    printf '%s' "$INPUT" | zelk beat --session "$SESSION" --agent "$AGENT" >/dev/null 2>&1 &
  fi
fi

# The path of a file relative to the top of the work tree that holds it, else
# relative to the current directory.
rel_path() {
  local file="$1" top
  case "$file" in
    /*) ;;
    *) file="$PWD/$file" ;;
  esac
  top=$(git -C "$(dirname -- "$file")" rev-parse --show-toplevel 2>/dev/null)
  if [ -n "$top" ] && [[ "$file" == "$top/"* ]]; then
    printf '%s' "${file#"$top/"}"
  else
    printf '%s' "${file#"$PWD/"}"
  fi
}

# log_intent TEXT [FILE]
log_intent() {
  [ "$HAVE_ZELK" = 1 ] || return 0
  local args=(log-intent "$1" --tool "$TOOL_NAME")
  [ -n "${2:-}" ] && args+=(--file "$2")
  [ -n "$SESSION" ] && args+=(--session "$SESSION")
  if [ -n "$WORKER_ID" ]; then
    args+=(--subagent-id "$WORKER_ID")
    [ -n "$WORKER_TYPE" ] && args+=(--subagent-type "$WORKER_TYPE")
  fi
  ZELK_AGENT="$AGENT" zelk "${args[@]}" </dev/null >/dev/null 2>&1 &
}

# An edit of a file that the checkout's last commit changed reacts to that
# commit's style: it counts, once per commit and file, against the house-style
# rules in force for the file. Files the last commit left alone give nothing.
# edit_on_top FILE AGENT
edit_on_top() {
  local file="$1" top rel
  case "$file" in
    /*) ;;
    *) file="$PWD/$file" ;;
  esac
  top=$(git -C "$(dirname -- "$file")" rev-parse --show-toplevel 2>/dev/null) || return 0
  [ -n "$top" ] && [[ "$file" == "$top/"* ]] || return 0
  rel="${file#"$top/"}"
  [ -n "$(git -C "$top" diff-tree --root --no-commit-id --name-only -r HEAD -- ":(top,literal)$rel" 2>/dev/null)" ] || return 0
  (cd "$top" && zelk taste signal --kind edit_on_top --file "$rel" --agent "$2" </dev/null >/dev/null 2>&1) &
}

CHANGING_RE='^(rm |mv |sed -i|cp .* .*|git (commit|reset|push|rebase|merge)|npm install|yarn add|bun add)'

case "$TOOL_NAME" in
  Edit|MultiEdit|Write|NotebookEdit)
    FILE_PATH=$(printf '%s' "$TOOL_INPUT" | jq -r 'if type == "object" then (.file_path // .notebook_path // empty) else empty end | tostring' 2>/dev/null)
    if [ -n "$FILE_PATH" ]; then
      REL_PATH=$(rel_path "$FILE_PATH")
      log_intent "$AGENT $TOOL_NAME on $REL_PATH" "$REL_PATH"
      [ "$HAVE_ZELK" = 1 ] && edit_on_top "$FILE_PATH" "$AGENT"
    fi
    ;;
  Bash|Shell)
    BASH_CMD=$(printf '%s' "$TOOL_INPUT" | jq -r 'if type == "object" then (.command // empty) else empty end | tostring' 2>/dev/null | head -c 400)
    if [[ "$BASH_CMD" =~ $CHANGING_RE ]]; then
      log_intent "$AGENT $TOOL_NAME: $BASH_CMD"
    fi
    ;;
esac
exit 0
