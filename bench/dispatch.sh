#!/usr/bin/env bash
# `zelk dispatch` and `zelk recap --90` on a repository of 2,000 commits made
# within the last 90 days: twenty Python modules of twenty functions, each
# commit changing one function of one module, so most file versions a commit
# touches were already parsed for an earlier commit and come from the
# symbol cache. Both commands are timed as whole processes; the cache's hits
# and parses of each run are read from the program (ZELK_BENCH_COUNTERS).
#
# usage: bench/dispatch.sh [path/to/zelk]   (default: build/release/src/cli/zelk)
# Needs hyperfine (scripts/setup installs it). RUNS=<n> sets the runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
RUNS="${RUNS:-5}"
COMMITS="${COMMITS:-2000}"
command -v hyperfine >/dev/null || { echo "dispatch.sh: hyperfine is not installed (bash scripts/setup)" >&2; exit 1; }
[ -x "$ZELK" ] || { echo "dispatch.sh: no program at $ZELK" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-dispatch-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" ZELK_TELEMETRY_OPTOUT=1 ZELK_UPDATE_URL=http://127.0.0.1:9/ NO_COLOR=1
REPO="$WORK/repo"
mkdir -p "$HOME" "$REPO/.zelk"
git -C "$REPO" init -q -b main
git -C "$REPO" config user.email dev@example.com
git -C "$REPO" config user.name dev

# One fast-import stream: the commits spread evenly over the last 89 days,
# with an intent row for every tenth of them.
python3 - "$COMMITS" "$REPO/.zelk/intent_log.jsonl" >"$WORK/stream" <<'PY'
import json, sys, time
n, log = int(sys.argv[1]), sys.argv[2]
now = int(time.time())
start = now - 89 * 86400
mods = [[f"    return {i} * {j}\n" for j in range(20)] for i in range(20)]
def module(i):
    return "".join(f"def f{i}_{j}(x):\n{mods[i][j]}\n" for j in range(20))
out = sys.stdout
rows = []
for c in range(n):
    t = start + c * (89 * 86400 // n)
    i, j = c % 20, (c // 20) % 20
    mods[i][j] = f"    return x + {c}\n"
    body = module(i).encode()
    msg = f"change f{i}_{j}".encode()
    out.write(f"commit refs/heads/main\ncommitter dev <dev@example.com> {t} +0000\n")
    out.write(f"data {len(msg)}\n{msg.decode()}\n")
    out.write(f"M 100644 inline src/m{i:02}.py\ndata {len(body)}\n{body.decode()}\n")
    if c % 10 == 0:
        rows.append(json.dumps({"timestamp": t - 5, "agent_id": "claude", "intent": f"tune f{i}_{j}",
                                "file": f"src/m{i:02}.py"}))
with open(log, "w") as f:
    f.write("\n".join(rows) + "\n")
PY
git -C "$REPO" fast-import --quiet <"$WORK/stream"
git -C "$REPO" reset -q --hard main
echo "dispatch.sh: $(git -C "$REPO" rev-list --count main) commits in $REPO"

cd "$REPO"
for args in "dispatch --since 90d --json" "recap --90 --json"; do
  # shellcheck disable=SC2086
  counts="$(ZELK_BENCH_COUNTERS=1 "$ZELK" $args 2>&1 >/dev/null | grep '^symbol cache:' || true)"
  echo "zelk $args: ${counts:-no counters}"
done
hyperfine --warmup 1 --runs "$RUNS" -N \
  "$ZELK dispatch --since 90d --json" \
  "$ZELK recap --90 --json"
