#!/usr/bin/env bash
# `zelk carryover` (text and --json) and `zelk handover`, which assembles the same record, on a
# repository whose committed intent log holds a million rows, with rows appended since the
# commit and a source file edited: whole processes, their wall time beside `grep -c` counting
# the log's rows in the same run, and their peak resident memory. The carry-over reads the
# newest intents and the working tree's diff statistics, which include the log's own appended
# lines.
#
# usage: bench/carry_over.sh [path/to/zelk [path/to/base-zelk]]   (default: build/release/src/cli/zelk)
# A base program (the one before a change) is timed in the same hyperfine run, alternating,
# and its output compared with zelk's.
# ROWS=<n> sets the log's rows (default 1000000); PACKED=1 packs the repository first (the
# committed log then lies in a pack, as after `git gc`); UNTRACKED=1 commits only the sources and
# leaves the log untracked, so that the statistics count it as a new file; RUNS=<n> the rounds
# (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
ROWS="${ROWS:-1000000}"
RUNS="${RUNS:-5}"
[ -x "$ZELK" ] || { echo "carry_over.sh: no program at $ZELK" >&2; exit 1; }
BASE=""
if [ -n "${2:-}" ]; then
  BASE="$(realpath "$2")"
  [ -x "$BASE" ] || { echo "carry_over.sh: no program at $BASE" >&2; exit 1; }
fi
[ -x /usr/bin/time ] || { echo "carry_over.sh: /usr/bin/time is not installed" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "carry_over.sh: hyperfine is not installed" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-carry-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" NO_COLOR=1 ZELK_TELEMETRY_OPTOUT=1 ZELK_UPDATE_URL=http://127.0.0.1:9/
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com
REPO="$WORK/repo"
mkdir -p "$HOME" "$REPO/.zelk" "$REPO/src"
git -C "$REPO" init -q

# Rows as the writers leave them (about 420 bytes each), timestamps rising by a second up to now.
rows() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys, time
first, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
now = int(time.time())
types = ["BugFix", "Refactor", "FeatureAdd", None]
agents = ["claude", "codex", "gemini"]
with open(path, "a") as f:
    for i in range(first, first + count):
        row = {"timestamp": now - 1000000 + i, "agent_id": agents[i % 3],
               "intent": f"change {i}: keep the parser's cache warm across files, so that a second "
                         "file of the same language reuses the grammar's tables instead of building "
                         "them again; the cache is keyed by the grammar's version and dropped when "
                         "the process sees a newer one, which keeps long sessions from growing",
               "session_id": f"sess-{i // 5000:06d}", "signed_block_id": f"blk-{i:09d}"}
        t = types[i % 4]
        if t:
            row["intent_type"] = t
        if i % 8 == 0:
            row["file"] = "src/a.py"
        f.write(json.dumps(row, separators=(",", ":")) + "\n")
PY
}
LOG="$REPO/.zelk/intent_log.jsonl"
rows 0 "$ROWS" "$LOG"
for i in $(seq 1 20); do printf 'def f%d():\n    return %d\n' "$i" "$i" >"$REPO/src/m$i.py"; done
if [ "${UNTRACKED:-0}" = 1 ]; then git -C "$REPO" add src; else git -C "$REPO" add -A; fi
git -C "$REPO" commit -q -m "the sources, and the log unless it stays untracked"
[ "${PACKED:-0}" = 1 ] && git -C "$REPO" gc -q
# What a session leaves before its hand-over: rows appended, a file edited, one added.
rows "$ROWS" 40 "$LOG"
printf 'def f1():\n    return 100\n' >"$REPO/src/m1.py"
printf 'def g():\n    pass\n' >"$REPO/src/new.py"
echo "log: $(wc -l <"$LOG") lines, $(du -h "$LOG" | cut -f1)$([ "${PACKED:-0}" = 1 ] && echo ', committed bytes packed')$([ "${UNTRACKED:-0}" = 1 ] && echo ', untracked')"
echo "git diff HEAD --shortstat:$(git -C "$REPO" diff HEAD --shortstat)"
uptime

cd "$REPO"
# Peak resident memory, one run each.
peak() {
  /usr/bin/time -v "$@" >"$WORK/out" 2>"$WORK/time" || true
  printf '%8s KiB  %s\n' "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time")" "$*"
}
peak grep -c '"timestamp"' "$LOG"
for p in "$ZELK" $BASE; do
  peak "$p" carryover
  peak "$p" carryover --json
  peak "$p" handover cursor
done

if [ -n "$BASE" ]; then
  for args in "carryover" "carryover --json" "handover cursor"; do
    "$ZELK" $args | sed '/generated/d' >"$WORK/new"
    "$BASE" $args | sed '/generated/d' >"$WORK/old"
    cmp -s "$WORK/new" "$WORK/old" && echo "same output: $args" || { echo "!! outputs differ: $args"; diff "$WORK/old" "$WORK/new" | head -20; }
  done
fi

cmds=("grep -c '\"timestamp\"' $LOG" "$ZELK carryover" "$ZELK carryover --json" "$ZELK handover cursor")
[ -n "$BASE" ] && cmds+=("$BASE carryover" "$BASE carryover --json" "$BASE handover cursor")
# Rounds of one run each, the programs alternating, so that a change of the machine's load falls
# on all of them; then each command's median and minimum over the rounds.
hyperfine -N --output=pipe -w 1 -r 2 "${cmds[@]}" >/dev/null 2>&1 || true  # warm the page cache
for r in $(seq 1 "$RUNS"); do
  hyperfine -N --output=pipe -r 2 --export-json "$WORK/round$r.json" "${cmds[@]}" >/dev/null 2>&1
done
python3 - "$WORK" "$RUNS" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for r in range(1, rounds + 1):
    for res in json.load(open(f"{work}/round{r}.json"))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
floor = None
for cmd, ts in times.items():
    med = statistics.median(ts)
    floor = floor or med
    print(f"{med * 1000:9.1f} ms median {min(ts) * 1000:9.1f} ms min  {med / floor:5.2f}x  {cmd}")
PY
uptime
