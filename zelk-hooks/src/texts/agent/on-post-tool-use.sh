#!/usr/bin/env bash
# After a tool call of Codex, Kimi, OpenCode or pi: record file edits, patches
# and changing shell commands as intents, and an edit of what the last commit
# changed as a taste signal. Writes nothing on standard output and always exits
# 0, so the agent is never disturbed.
INPUT=$(cat)
[ -n "$INPUT" ] || exit 0
command -v zelk >/dev/null 2>&1 || exit 0
command -v jq >/dev/null 2>&1 || exit 0

AGENT="${ZELK_HOOK_AGENT:-Agent}"

field() {
  printf '%s' "$INPUT" | jq -r "$1"' | if type == "string" then . else tojson end' 2>/dev/null
}

TOOL=$(field '.tool_name // .toolName // .tool // empty')
ARGS=$(printf '%s' "$INPUT" | jq -c '.tool_input // .toolInput // .args // .input // {}' 2>/dev/null)
[ -n "$ARGS" ] || ARGS='{}'
SESSION=$(field '.session_id // .sessionId // .sessionID // .conversation_id // empty')
WORKDIR=$(field '.cwd // (.workspace_roots | if type == "array" then .[0] else null end) // .directory // empty')
if [ -n "$WORKDIR" ] && [ -d "$WORKDIR" ]; then
  cd "$WORKDIR" 2>/dev/null || true
fi

arg() {
  printf '%s' "$ARGS" | jq -r 'if type == "object" then ('"$1"') else empty end | if type == "string" then . else tojson end' 2>/dev/null
}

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
  local args=(log-intent "$1" --tool "$TOOL")
  [ -n "${2:-}" ] && args+=(--file "$2")
  [ -n "$SESSION" ] && args+=(--session "$SESSION")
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

case "$TOOL" in
  apply_patch|patch|Patch)
    PATCH=$(arg '.input // .patch // .diff // .content // empty')
    # Extended expressions only, so that the BSD sed reads them too.
    NAMES=$(printf '%s\n' "$PATCH" | sed -nE \
      -e '/^\*\*\* (Add|Update|Delete) File: /{s/^\*\*\* (Add|Update|Delete) File: //p;d;}' \
      -e 's/^\+\+\+ b\///p' | head -n 20)
    while IFS= read -r NAME; do
      [ -n "$NAME" ] || continue
      REL=$(rel_path "$NAME")
      log_intent "$AGENT patch on $REL" "$REL"
      edit_on_top "$NAME" "$AGENT"
    done <<< "$NAMES"
    ;;
  write|edit|multi_edit|multiedit|str_replace|create_file|Write|Edit|MultiEdit|NotebookEdit)
    FILE=$(arg '.file_path // .filePath // .path // .notebook_path // .absolute_path // empty')
    if [ -n "$FILE" ]; then
      REL=$(rel_path "$FILE")
      log_intent "$AGENT $TOOL on $REL" "$REL"
      edit_on_top "$FILE" "$AGENT"
    fi
    ;;
  bash|shell|Bash|Shell|run_terminal_cmd)
    CMD=$(arg '.command // .cmd // empty' | head -c 400)
    if [[ "$CMD" =~ $CHANGING_RE ]]; then
      log_intent "$AGENT shell: $CMD"
    fi
    ;;
esac
exit 0
