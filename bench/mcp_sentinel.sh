#!/usr/bin/env bash
# Per-call cost of the sentinel through a whole `zelk mcp` process serving one
# client, in a scratch git repository whose shared `.zelk/sentinel` holds the
# claims of 20 other live agents (10 functions each, two of them on the
# functions this server's session holds too): `ping` beside
# an unknown tool (the call path and the post-call presence claim alone) and
# `zelk_sentinel_status`. For each request:
#   p50 and p99 of the round trip (a line written, its reply read), after a warm-up;
#   the file opens (open, openat, openat2) and all system calls per request, from `strace -f -c` of a
#   run with 1 and with RUNS+1 requests (the difference over RUNS).
#
# usage: bench/mcp_sentinel.sh [path/to/zelk]   (default: build/release/src/cli/zelk)
# RUNS=<n> sets the requests per measure (default 500). Needs python3 and strace.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
RUNS="${RUNS:-500}"
[ -x "$ZELK" ] || { echo "mcp_sentinel.sh: no program at $ZELK" >&2; exit 1; }
command -v strace >/dev/null || { echo "mcp_sentinel.sh: strace is not installed" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-mcp-sentinel-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
REPO="$WORK/template"
mkdir -p "$REPO/.zelk/sentinel/claims" "$REPO/src"
git -C "$REPO" init -q
printf 'def f0():\n    return 0\n' >"$REPO/src/a.py"
echo 1 >"$REPO/.zelk/.intent_logged"

python3 - "$ZELK" "$RUNS" "$WORK" <<'PY'
import json, os, shutil, subprocess, sys, time
zelk, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
init = {"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"clientInfo": {"name": "bench"}}}
requests = {
    "ping": {"jsonrpc": "2.0", "id": 1, "method": "ping"},
    "unknown tool, 20 agents": {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                "params": {"name": "zelk_nope", "arguments": {}}},
    "zelk_sentinel_status, 20 agents": {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                        "params": {"name": "zelk_sentinel_status", "arguments": {}}},
}
env = dict(os.environ, ZELK_AGENT="bench", HOME=os.path.join(work, "home"))

# The other agents' records, alive (this script's pid) and fresh, as the
# sentinel writes them.
def seed_claims(repo):
    now = int(time.time())
    claims = os.path.join(repo, ".zelk", "sentinel", "claims")
    for a in range(20):
        names = [f"f{a * 10 + i}" for i in range(10)] + (["f0"] if a < 2 else [])
        record = {"session_id": f"agent-{a:02}", "agent_id": f"agent{a}", "pid": os.getpid(), "last_heartbeat": now,
                  "claims": [{"file_path": "src/a.py", "function_name": n, "node_id": None, "claimed_at": now}
                             for n in names],
                  "worktree": None, "branch": "main"}
        with open(os.path.join(claims, f"agent-{a:02}.json"), "w") as f:
            json.dump(record, f, indent=2)

def fresh():
    repo = os.path.join(work, "repo")
    for d in (repo, env["HOME"]):
        shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(os.path.join(work, "template"), repo, symlinks=True)
    os.makedirs(env["HOME"])
    seed_claims(repo)
    return repo

def line(o): return (json.dumps(o) + "\n").encode()

# Two snapshots first (the first call starts the session), so the server's
# session claims f0 like two of the others.
snapshot = {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
            "params": {"name": "zelk_snapshot", "arguments": {"file_path": "src/a.py", "why": "bench"}}}

def round_trips(req):
    p = subprocess.Popen([zelk, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env, cwd=fresh())
    def ask(o):
        p.stdin.write(line(o)); p.stdin.flush()
        reply = p.stdout.readline()
        if not reply: sys.exit("mcp_sentinel.sh: the server ended")
        return reply
    ask(init); ask(snapshot); ask(snapshot)
    for _ in range(20): ask(req)
    if req.get("params", {}).get("name") == "zelk_sentinel_status" and b"held_by_session" not in ask(req):
        sys.exit("mcp_sentinel.sh: the status shows no collision")
    samples = []
    for _ in range(runs):
        t0 = time.perf_counter(); ask(req); samples.append(time.perf_counter() - t0)
    p.stdin.close(); p.wait()
    samples.sort()
    return samples[len(samples) // 2] * 1e3, samples[min(len(samples) - 1, len(samples) * 99 // 100)] * 1e3

def syscalls(req, n):
    data = line(init) + line(snapshot) * 2 + line(req) * n
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out, zelk, "mcp"], input=data, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, cwd=fresh(), check=True)
    counts = {}
    for l in open(out):
        f = l.split()
        if len(f) >= 5 and f[3].isdigit(): counts[f[-1]] = int(f[3])
    return counts.get("openat", 0) + counts.get("openat2", 0) + counts.get("open", 0), counts.get("total", 0)

for name, req in requests.items():
    p50, p99 = round_trips(req)
    (o1, t1), (on, tn) = syscalls(req, 1), syscalls(req, runs + 1)
    print(f"{name:34} p50 {p50:7.3f} ms  p99 {p99:7.3f} ms  per call: opens {(on - o1) / runs:6.1f}, "
          f"system calls {(tn - t1) / runs:7.1f}")
PY
