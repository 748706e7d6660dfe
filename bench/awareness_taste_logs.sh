#!/usr/bin/env bash
# What a full log costs two hot paths, as whole processes, each against the
# same path with no log, in one hyperfine run:
#   gate   `zelk validate-tool` fed a PreToolUse payload (an Edit) on standard
#          input, with an awareness event log of EVENTS recent events by other
#          actors (default 500) against none.
#   taste  the post-commit taste observation (`zelk taste observe HEAD`) on a
#          repository whose taste log holds LINES observation lines (default
#          100,000) against an empty log; the log is put back before every run,
#          so each run sees the same size.
# The log lines are made from ones the program itself writes (one `radar emit`,
# one observation), copied with fresh ids, times, files and actors.
#
# usage: bench/awareness_taste_logs.sh [path/to/zelk]   (default: build/rel/src/cli/zelk)
# Needs hyperfine. RUNS=<n> sets the runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/rel/src/cli/zelk}")"
RUNS="${RUNS:-50}"
EVENTS="${EVENTS:-500}"
LINES="${LINES:-100000}"
command -v hyperfine >/dev/null || { echo "awareness_taste_logs.sh: hyperfine is not installed" >&2; exit 1; }
[ -x "$ZELK" ] || { echo "awareness_taste_logs.sh: no program at $ZELK" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-logs-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" ZELK_TELEMETRY_OPTOUT=1 ZELK_UPDATE_URL=http://127.0.0.1:9/ NO_COLOR=1 ZELK_NO_CLOUD_MIRROR=1
mkdir -p "$HOME"

# A small repository of Python and TypeScript files; its last commit changes several of them.
make_repo() {
  local repo="$1"
  mkdir -p "$repo/src" "$repo/.zelk"
  git -C "$repo" init -q -b main
  git -C "$repo" config user.email dev@example.com
  git -C "$repo" config user.name dev
  for i in $(seq 1 20); do
    printf 'def keep_%d(a):\n    return a\n\n\ndef scale_%d(b):\n    return b * 2\n' "$i" "$i" >"$repo/src/m$i.py"
    printf 'export function f%d(x: number): number {\n  return x + %d;\n}\n' "$i" "$i" >"$repo/src/t$i.ts"
  done
  git -C "$repo" add -A
  git -C "$repo" commit -qm init
  for i in $(seq 1 10); do
    printf '\n\ndef added_%d(c):\n    """Doubles c."""\n    return c * 2\n' "$i" >>"$repo/src/m$i.py"
    printf '\nexport const k%d = (y: number): number => y * %d;\n' "$i" "$i" >>"$repo/src/t$i.ts"
  done
  git -C "$repo" add -A
  git -C "$repo" commit -qm "add helpers"
}

# ---- the gate with a full awareness log --------------------------------------------------
GATE_FULL="$WORK/gate-full" GATE_NONE="$WORK/gate-none"
make_repo "$GATE_FULL"
make_repo "$GATE_NONE"
(cd "$GATE_FULL" && "$ZELK" radar emit editing --file src/m1.py --symbol scale_1 --intent seed --agent seed >/dev/null)
events="$GATE_FULL/.zelk/awareness/events.jsonl"
[ -s "$events" ] || { echo "awareness_taste_logs.sh: radar emit wrote no event" >&2; exit 1; }
python3 - "$events" "$EVENTS" <<'PY'
import json, sys, time
path, n = sys.argv[1], int(sys.argv[2])
seed = json.loads(open(path).readline())
for k in ("sig", "key_id", "pubkey"):
    seed.pop(k, None)
now = int(time.time() * 1000)
with open(path, "w") as out:
    for i in range(n):
        e = dict(seed)
        e["id"] = f"bench-{i:06d}"
        e["actor"] = f"peer{i % 17}"
        e["is_agent"] = i % 2 == 0
        e["file"] = f"src/m{i % 40 + 1}.py"
        e["symbol"] = f"scale_{i % 40 + 1}"
        e["ts"] = now - (n - i) * 1000
        out.write(json.dumps(e, separators=(",", ":")) + "\n")
PY
for repo in "$GATE_FULL" "$GATE_NONE"; do
  cat >"$repo/.git/edit.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$repo","hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"$repo/src/m3.py","old_string":"return b * 2","new_string":"return b * 3"}}
EOF
done

echo "== zelk validate-tool (Edit): $EVENTS awareness events against none"
# The gate announces the edit itself, so each run starts from the log it is measured with.
cp "$events" "$WORK/events.jsonl"
none_log="$GATE_NONE/.zelk/awareness/events.jsonl"
hyperfine --style basic --warmup 5 --runs "$RUNS" --time-unit millisecond \
  -n "no events" --prepare "rm -f '$none_log'" \
  "cd '$GATE_NONE' && '$ZELK' validate-tool <'$GATE_NONE/.git/edit.json' >/dev/null" \
  -n "$EVENTS events" --prepare "cp '$WORK/events.jsonl' '$events'" \
  "cd '$GATE_FULL' && '$ZELK' validate-tool <'$GATE_FULL/.git/edit.json' >/dev/null" 2>&1 |
  grep -E '^(Benchmark|  Time|  Range| +[0-9.]+ ± [0-9.]+ times)|faster than'

# ---- the taste observation with a full taste log ------------------------------------------
TASTE="$WORK/taste"
make_repo "$TASTE"
log="$TASTE/.zelk/taste/observations.jsonl"
(cd "$TASTE" && "$ZELK" taste observe HEAD >/dev/null)
[ -s "$log" ] || { echo "awareness_taste_logs.sh: the observation wrote no line" >&2; exit 1; }
python3 - "$log" "$LINES" "$WORK/full.jsonl" <<'PY'
import json, sys
src, n, dest = sys.argv[1], int(sys.argv[2]), sys.argv[3]
seeds = [json.loads(l) for l in open(src) if l.strip()]
with open(dest, "w") as out:
    for i in range(n):
        o = dict(seeds[i % len(seeds)])
        o["id"] = f"obs-bench-{i:07d}"
        o["commit_sha"] = f"{i:040x}"
        o["ts"] = int(o.get("ts", 0)) - (n - i)
        out.write(json.dumps(o, separators=(",", ":")) + "\n")
PY
: >"$WORK/empty.jsonl"
cp "$log" "$WORK/first.jsonl"
echo "   (one observation of the commit writes $(wc -l <"$WORK/first.jsonl") lines; the full log holds $(wc -l <"$WORK/full.jsonl"))"

echo "== zelk taste observe HEAD (post-commit): $LINES log lines against none"
hyperfine --style basic --warmup 3 --runs "$RUNS" --time-unit millisecond \
  -n "empty log" --prepare "cp '$WORK/empty.jsonl' '$log'; rm -f '$TASTE/.zelk/taste/rules.json'" \
  "cd '$TASTE' && '$ZELK' taste observe HEAD >/dev/null" \
  -n "$LINES lines" --prepare "cp '$WORK/full.jsonl' '$log'; rm -f '$TASTE/.zelk/taste/rules.json'" \
  "cd '$TASTE' && '$ZELK' taste observe HEAD >/dev/null" 2>&1 |
  grep -E '^(Benchmark|  Time|  Range| +[0-9.]+ ± [0-9.]+ times)|faster than'
