#!/usr/bin/env bash
# Per-call cost of the MCP server, as a whole `zelk mcp` process serving one
# client: `ping`, an unknown tool (the call path and the notices alone) and
# `zelk_intent_summary` over an intent log of 1,000 rows, in a scratch git
# repository with a .zelk folder and a HOME of its own. For each request:
#   p50, p90 and p99 of the round trip (a line written, its reply read), after a warm-up;
#   the file opens (openat and openat2) and all system calls per request, from
#   `strace -f -c` of a run with 1 and with RUNS+1 requests (the difference over RUNS).
#
# usage: bench/mcp_calls.sh [path/to/zelk]   (default: build/release/src/cli/zelk)
# RUNS=<n> sets the requests per measure (default 500). Needs python3 and strace.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
RUNS="${RUNS:-500}"
[ -x "$ZELK" ] || { echo "mcp_calls.sh: no program at $ZELK" >&2; exit 1; }
command -v strace >/dev/null || { echo "mcp_calls.sh: strace is not installed" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-mcp-calls-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
REPO="$WORK/template"
mkdir -p "$REPO/.zelk"
git -C "$REPO" init -q
python3 - "$REPO/.zelk/intent_log.jsonl" <<'PY'
import json, sys, time
now = int(time.time())
types = ["FeatureAdd", "BugFix", "Refactor", "Docs"]
with open(sys.argv[1], "w") as f:
    for i in range(1000):
        f.write(json.dumps({"agent_id": "bench", "intent": f"change number {i}", "timestamp": now - i * 60,
                            "intent_type": types[i % 4]}, separators=(",", ":")) + "\n")
PY
echo 1 >"$REPO/.zelk/.intent_logged"

python3 - "$ZELK" "$RUNS" "$WORK" <<'PY'
import json, os, shutil, subprocess, sys, time
zelk, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
init = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"clientInfo": {"name": "bench"}}}
requests = {
    "ping": {"jsonrpc": "2.0", "id": 1, "method": "ping"},
    "unknown tool": {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "zelk_nope", "arguments": {}}},
    "zelk_intent_summary, 1k rows": {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                     "params": {"name": "zelk_intent_summary", "arguments": {"since_hours": 0}}},
}
env = dict(os.environ, ZELK_AGENT="bench", HOME=os.path.join(work, "home"))

# Each server starts in a fresh copy of the repository and home, so that what
# earlier runs left (session records, claims) weighs on no measure.
def fresh():
    repo = os.path.join(work, "repo")
    for d in (repo, env["HOME"]):
        shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(os.path.join(work, "template"), repo, symlinks=True)
    os.makedirs(env["HOME"])
    return repo

def line(o): return (json.dumps(o) + "\n").encode()

def round_trips(req):
    p = subprocess.Popen([zelk, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, cwd=fresh())
    def ask(o):
        p.stdin.write(line(o)); p.stdin.flush()
        if not p.stdout.readline(): sys.exit("mcp_calls.sh: the server ended")
    ask(init)
    for _ in range(20): ask(req)
    samples = []
    for _ in range(runs):
        t0 = time.perf_counter(); ask(req); samples.append(time.perf_counter() - t0)
    p.stdin.close(); p.wait()
    samples.sort()
    at = lambda q: samples[min(len(samples) - 1, len(samples) * q // 100)] * 1e3
    return at(50), at(90), at(99)

def syscalls(req, n):
    # The file opens and all system calls of a run with n requests. The server
    # opens some files with openat2 (to refuse links), so both calls count.
    data = line(init) + line(req) * n
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out, zelk, "mcp"], input=data, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, cwd=fresh(), check=True)
    counts = {}
    for l in open(out):
        f = l.split()
        if len(f) >= 5 and f[3].isdigit(): counts[f[-1]] = int(f[3])
    return counts.get("openat", 0) + counts.get("openat2", 0), counts.get("total", 0)

for name, req in requests.items():
    p50, p90, p99 = round_trips(req)
    (o1, t1), (on, tn) = syscalls(req, 1), syscalls(req, runs + 1)
    print(f"{name:30} p50 {p50:7.3f} ms  p90 {p90:7.3f} ms  p99 {p99:7.3f} ms  per call: opens {(on - o1) / runs:6.1f}, "
          f"system calls {(tn - t1) / runs:7.1f}")
PY
