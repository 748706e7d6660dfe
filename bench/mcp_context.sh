#!/usr/bin/env bash
# Per-call cost of `zelk_context_slice` as a whole `zelk mcp` process serving
# one client, beside `ping`, in a scratch git repository whose one commit holds
# a Python file of 400 functions with its baseline checkpoint (`zelk init
# --force-baseline`), and a HOME of its own. For each request, p50 and p99 of
# the round trip (a line written, its reply read), after a warm-up:
#   ping;
#   slice, hit: the same question again and again (served from the on-disk
#     cache, bodies elided by the per-process deduplication);
#   slice, hit whole: the same with refresh:true (cache hit, bodies sent);
#   slice, miss: a question the cache has never seen each time (the
#     max_lines cap is part of the cache key, so each call names a new one),
#     computed from the graph and written to the cache.
#
# usage: bench/mcp_context.sh [path/to/zelk]   (default: build/release/src/cli/zelk)
# RUNS=<n> sets the requests per measure (default 500, at most 1,900 for the miss).
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
RUNS="${RUNS:-500}"
[ -x "$ZELK" ] || { echo "mcp_context.sh: no program at $ZELK" >&2; exit 1; }
(( RUNS >= 1 && RUNS <= 1900 )) || { echo "mcp_context.sh: RUNS must lie in 1..1900" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-mcp-context-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
REPO="$WORK/template"
export HOME="$WORK/home" GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com \
  GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com GIT_CONFIG_NOSYSTEM=1 \
  ZELK_TELEMETRY_OPTOUT=1 ZELK_UPDATE_URL=http://127.0.0.1:9/ ZELK_TELEMETRY_URL=http://127.0.0.1:9
mkdir -p "$REPO/.zelk" "$HOME"
git -C "$REPO" init -q -b main
python3 - "$REPO/app.py" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(400):
        f.write(f"def step_{i}(x):\n")
        for j in range(12):
            f.write(f"    x = x * {j + 2} + {i}\n")
        f.write(f"    return step_{i + 1}(x)\n\n" if i < 399 else "    return x\n\n")
PY
git -C "$REPO" add app.py
git -C "$REPO" commit -qm "app"
(cd "$REPO" && "$ZELK" init --force-baseline --agents none </dev/null >/dev/null 2>&1)
git -C "$REPO" notes --ref=zelk list | grep -q . || { echo "mcp_context.sh: no checkpoint was written" >&2; exit 1; }

python3 - "$ZELK" "$RUNS" "$WORK" <<'PY'
import json, os, shutil, subprocess, sys, time
zelk, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
init = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"clientInfo": {"name": "bench"}}}
def slice_call(**args):
    return {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
            "params": {"name": "zelk_context_slice", "arguments": {"symbol": "step_200", **args}}}
warm = 20
requests = {
    "ping": lambda i: {"jsonrpc": "2.0", "id": 1, "method": "ping"},
    "zelk_context_slice, hit": lambda i: slice_call(),
    "zelk_context_slice, hit whole": lambda i: slice_call(refresh=True),
    "zelk_context_slice, miss": lambda i: slice_call(max_lines=10 + i),
}
env = dict(os.environ, ZELK_AGENT="bench")

# Each server starts in a fresh copy of the repository, so no measure finds
# the cache entries or session records of another.
def fresh():
    repo = os.path.join(work, "repo")
    shutil.rmtree(repo, ignore_errors=True)
    shutil.copytree(os.path.join(work, "template"), repo, symlinks=True)
    return repo

def line(o): return (json.dumps(o) + "\n").encode()

def round_trips(make):
    p = subprocess.Popen([zelk, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, cwd=fresh())
    def ask(o):
        p.stdin.write(line(o)); p.stdin.flush()
        reply = p.stdout.readline()
        if not reply: sys.exit("mcp_context.sh: the server ended")
        r = json.loads(reply).get("result", {})
        if r.get("isError"): sys.exit(f"mcp_context.sh: {r['content'][0]['text']}")
        return r
    ask(init)
    for i in range(warm): ask(make(i))
    samples = []
    for i in range(warm, warm + runs):
        req = make(i)
        t0 = time.perf_counter(); r = ask(req); samples.append(time.perf_counter() - t0)
    p.stdin.close(); p.wait()
    samples.sort()
    cache = json.loads(r["content"][0]["text"]).get("cache", "") if "content" in r else ""
    return samples[len(samples) // 2] * 1e3, samples[min(len(samples) - 1, len(samples) * 99 // 100)] * 1e3, cache

for name, make in requests.items():
    p50, p99, cache = round_trips(make)
    print(f"{name:32} p50 {p50:7.3f} ms  p99 {p99:7.3f} ms  {('last: ' + cache) if cache else ''}")
PY
