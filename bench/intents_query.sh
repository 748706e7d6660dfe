#!/usr/bin/env bash
# `zelk intents query`, `zelk history` and the MCP `zelk_intent_query` on a large intent log, each as a whole process with
# its wall time and peak resident memory, beside `grep -c` counting the same rows in the same
# file: the readers stream the log, so their memory stays that of a small log.
#
# usage: bench/intents_query.sh [path/to/zelk [path/to/base-zelk]]   (default: build/release/src/cli/zelk)
# A base program (the one before a change) is measured right after each zelk line, on the same
# log, and its output compared with zelk's.
# ROWS=<n> sets the log's rows (default 1000000).
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
ROWS="${ROWS:-1000000}"
[ -x "$ZELK" ] || { echo "intents_query.sh: no program at $ZELK" >&2; exit 1; }
BASE=""
if [ -n "${2:-}" ]; then
  BASE="$(realpath "$2")"
  [ -x "$BASE" ] || { echo "intents_query.sh: no program at $BASE" >&2; exit 1; }
fi
[ -x /usr/bin/time ] || { echo "intents_query.sh: /usr/bin/time is not installed" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-intents-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" NO_COLOR=1 ZELK_TELEMETRY_OPTOUT=1 ZELK_UPDATE_URL=http://127.0.0.1:9/
REPO="$WORK/repo"
mkdir -p "$HOME" "$REPO/.zelk" "$REPO/src/deep"
git -C "$REPO" init -q

# Rows as the writers leave them: a quarter typed BugFix, one in eight naming src/a.py,
# timestamps rising by a second over the last ROWS seconds.
python3 - "$ROWS" "$REPO/.zelk/intent_log.jsonl" <<'PY'
import json, sys, time
rows, path = int(sys.argv[1]), sys.argv[2]
now = int(time.time())
types = ["BugFix", "Refactor", "FeatureAdd", None]
agents = ["claude", "codex", "gemini"]
with open(path, "w") as f:
    for i in range(rows):
        row = {"timestamp": now - rows + i, "agent_id": agents[i % 3],
               "intent": f"change {i}: keep the parser's cache warm across files"}
        t = types[i % 4]
        if t:
            row["intent_type"] = t
        if i % 8 == 0:
            row["file"] = "src/a.py"
        f.write(json.dumps(row, separators=(",", ":")) + "\n")
PY
LOG="$REPO/.zelk/intent_log.jsonl"
echo "log: $ROWS rows, $(du -h "$LOG" | cut -f1)"

# One line per command: wall seconds, peak resident KiB, and the command.
measure() {
  local name="$1"
  shift
  /usr/bin/time -f "%e s  %M KiB  $name" "$@" >"$WORK/out" 2>"$WORK/time" || true
  tail -n 1 "$WORK/time"
  # The same command with the base program in place of zelk's, when one is given.
  if [ -n "$BASE" ] && [[ "$name" == zelk* ]]; then
    local args=() a
    for a in "$@"; do [ "$a" = "$ZELK" ] && args+=("$BASE") || args+=("$a"); done
    mv "$WORK/out" "$WORK/out.zelk"
    /usr/bin/time -f "%e s  %M KiB  base: $name" "${args[@]}" >"$WORK/out" 2>"$WORK/time" || true
    tail -n 1 "$WORK/time"
    # A windowed query's count moves with the clock: rows leave the window between the runs.
    cmp -s "$WORK/out" "$WORK/out.zelk" || echo "   !! the base program's output differs (expected only for a window)"
  fi
}

cd "$REPO/src/deep"
measure "zelk --version (the program's own floor)" "$ZELK" --version
measure "grep -c BugFix (the same rows)" grep -c '"intent_type":"BugFix"' "$LOG"
measure "grep -c src/a.py (the same rows)" grep -c '"file":"src/a.py"' "$LOG"
measure "zelk intents query --since-hours 0" "$ZELK" intents query --since-hours 0
measure "zelk intents query --type BugFix --since-hours 0 --limit 500 --json" \
  "$ZELK" intents query --type BugFix --since-hours 0 --limit 500 --json
measure "zelk intents query (168 h window)" "$ZELK" intents query
measure "zelk history" "$ZELK" history
measure "zelk history --limit 500" "$ZELK" history --limit 500
measure "zelk history --file src/a.py" "$ZELK" history --file src/a.py
measure "zelk history --file src/none.py (no row names it)" "$ZELK" history --file src/none.py
measure "zelk ask src/a.py" "$ZELK" ask src/a.py
measure "zelk ask recent" "$ZELK" ask recent
measure "zelk intents summary --since-hours 0" "$ZELK" intents summary --since-hours 0

# The MCP tool answers the same query through the same streaming reader: one
# server process, initialised, asked once, its input then closed.
mcp_call() {
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"zelk_intent_query\",\"arguments\":$1}}"
}
mcp_call '{"type":"BugFix","limit":500}' >"$WORK/mcp_in"
measure "zelk mcp: zelk_intent_query type BugFix, limit 500" sh -c '"$0" mcp <"$1"' "$ZELK" "$WORK/mcp_in"
mcp_call '{"file":"src/a.py","limit":500}' >"$WORK/mcp_in"
measure "zelk mcp: zelk_intent_query file src/a.py, limit 500" sh -c '"$0" mcp <"$1"' "$ZELK" "$WORK/mcp_in"
# The summary over the whole log, asked from the repository's root.
cd "$REPO"
mcp_call '{"since_hours":0}' | sed 's/zelk_intent_query/zelk_intent_summary/' >"$WORK/mcp_in"
measure "zelk mcp: zelk_intent_summary since_hours 0" sh -c '"$0" mcp <"$1"' "$ZELK" "$WORK/mcp_in"
