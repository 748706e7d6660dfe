#!/usr/bin/env bash
# `zelk goal-trace --json` on a large checkpoint, as a user runs it: a whole
# process proving a goal with three checks against the newest checkpoint,
# paired in the same run with `git notes show` of that checkpoint (reading
# its note and nothing else).
#
#   bench/goal_trace.sh [--zelk BIN] [--files 1000] [--functions 100] [--runs N] [--keep]
#
# The repository holds FILES generated Python files of FUNCTIONS functions
# each (100,000 nodes by default), committed once through the hooks `zelk
# enable` installs, so the checkpoint holds every node.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
zelk_bin=${ZELK_BIN:-$here/../build/release/src/cli/zelk}
files=1000
functions=100
runs=10
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --zelk) zelk_bin=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --functions) functions=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ -x "$zelk_bin" ] || { echo "no zelk program at $zelk_bin (build the release target first)" >&2; exit 1; }
zelk_bin=$(cd "$(dirname "$zelk_bin")" && pwd)/$(basename "$zelk_bin")

work=$(mktemp -d "${TMPDIR:-/tmp}/goal-trace.XXXXXX")
[ $keep = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.zelk"
printf '{"use_local_embeddings": true, "strict_gatekeeper_mode": false}' > "$work/home/.zelk/credentials.json"
export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 ZELK_NONINTERACTIVE=1
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export ZELK_INTENT="bench: generated modules"

repo=$work/repo
mkdir -p "$repo/pkg"
git -C "$repo" init -q -b main
python3 - "$repo/pkg" "$files" "$functions" <<'PY'
import sys, os
root, files, functions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for f in range(files):
    with open(os.path.join(root, f"mod_{f:05d}.py"), "w") as out:
        for n in range(functions):
            out.write(f"def handle_{f}_{n}(request, limit={n}):\n    total = 0\n    for item in request:\n        total += item * {n}\n    return total if total < limit else limit\n\n\n")
PY
(cd "$repo" && "$zelk_bin" enable --quiet >/dev/null)
git -C "$repo" add -A .
start=$(date +%s%N)
git -C "$repo" commit -q -m "generated modules" >/dev/null 2>&1
echo "== first hooked commit of $files files x $functions functions: $(( ($(date +%s%N) - start) / 1000000 )) ms"
echo "   note: $(git -C "$repo" notes --ref=zelk show HEAD | wc -c) bytes"
# The goal with three requirements already decomposed (as a model's answer
# is remembered), so the proof runs without a model.
(cd "$repo" && "$zelk_bin" goals add "requests are totalled and capped" >/dev/null)
python3 - "$repo/.zelk/goals.jsonl" "$files" "$functions" <<'PY'
import json, sys
path, files, functions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = ["handle_0_0", f"handle_{files - 1}_1", f"handle_{files // 2}_{functions // 2}"]
lines = open(path).read().splitlines()
out = []
for line in lines:
    record = json.loads(line)
    if record.get("text") == "requests are totalled and capped":
        record["decomposition"] = {"requirements": [{"node_name": n, "node_type": "Function"} for n in names],
                                   "decomposed_at": 1, "model": "auditor"}
    out.append(json.dumps(record, separators=(",", ":")))
open(path, "w").write("\n".join(out) + "\n")
PY

cd "$repo"
hyperfine --style basic --runs "$runs" --warmup 1 \
  -n "goal-trace --json" "'$zelk_bin' goal-trace --goal 'requests are totalled and capped' --json" \
  -n "git notes show (the checkpoint alone)" "git notes --ref=zelk show HEAD"
/usr/bin/time -f "   peak RSS of goal-trace --json: %M KiB" "$zelk_bin" goal-trace --goal 'requests are totalled and capped' --json >/dev/null
