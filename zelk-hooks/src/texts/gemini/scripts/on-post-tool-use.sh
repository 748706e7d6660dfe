#!/usr/bin/env bash
# AfterTool: notify the desktop application and record file edits and changing
# shell commands as intents, an edit of what the last commit changed as a taste
# signal.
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
SESSION=$(field '.session_id // .sessionId // empty')

if should_use_structured; then
  BODY=$(build_payload "$INPUT" "tool_complete" --arg tool_name "$TOOL_NAME" --argjson tool_input "$TOOL_INPUT")
  "$SCRIPT_DIR/zelk-notify.sh" "zelk://cli-agent" "$BODY"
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

if command -v zelk >/dev/null 2>&1; then
  case "$TOOL_NAME" in
    write_file|replace|Edit|MultiEdit|Write|NotebookEdit)
      FILE_PATH=$(printf '%s' "$TOOL_INPUT" | jq -r 'if type == "object" then (.file_path // .path // .absolute_path // empty) else empty end | tostring' 2>/dev/null)
      if [ -n "$FILE_PATH" ]; then
        REL_PATH=$(rel_path "$FILE_PATH")
        ARGS=(log-intent "Gemini $TOOL_NAME on $REL_PATH" --tool "$TOOL_NAME" --file "$REL_PATH")
        [ -n "$SESSION" ] && ARGS+=(--session "$SESSION")
        ZELK_AGENT="Gemini" zelk "${ARGS[@]}" </dev/null >/dev/null 2>&1 &
        edit_on_top "$FILE_PATH" "Gemini"
      fi
      ;;
    run_shell_command|Bash)
      BASH_CMD=$(printf '%s' "$TOOL_INPUT" | jq -r 'if type == "object" then (.command // empty) else empty end | tostring' 2>/dev/null | head -c 400)
      if [[ "$BASH_CMD" =~ $CHANGING_RE ]]; then
        zelk log-intent "Gemini Bash: $BASH_CMD" </dev/null >/dev/null 2>&1 &
      fi
      ;;
  esac
fi

printf '{}\n'
exit 0
