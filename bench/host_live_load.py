#!/usr/bin/python3
"""Load on the team host's live routes: many keep-alive clients on loopback.

Starts `zelk host start --foreground --port 0` under a scratch HOME, registers
a few members of one organisation, then runs CLIENTS concurrent clients, each
on one keep-alive connection of its own, looping heartbeat, presence, events
and messages (send and read) for SECONDS. It reports the requests made, the
failed ones (any status but 200, or no answer), p50/p99/max latency, and the
host's resident memory (peak, and the mean of the first and the last fifth of
the run, whose difference shows growth).

usage: /usr/bin/python3 bench/host_live_load.py --zelk build/release/src/cli/zelk [--seconds 60]
       [--clients 200] [--no-tls] [--max-rss-growth-mib 64] [--json]

Exits 1 when a request failed or the memory grew past the bound, so a short
run doubles as a test. Needs python3-aiohttp (Debian).
"""

import argparse
import asyncio
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import aiohttp

MEMBERS = 8
REPO = "team-load/app"


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_host(zelk, home, tls):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "ZELK_NONINTERACTIVE": "1",
        "NO_COLOR": "1",
        "ZELK_TELEMETRY_OPTOUT": "1",
        "ZELK_UPDATE_URL": "http://127.0.0.1:9/",
        "ZELK_TELEMETRY_URL": "http://127.0.0.1:9",
    }
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    args = [zelk, "host", "start", "--foreground", "--port", "0"]
    if not tls:
        args.append("--no-tls")
    proc = subprocess.Popen(args, cwd=home, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    banner = b""
    end = re.compile(rb"(    zelk join [A-Za-z0-9_-]+|Generate a join token: zelk host invite)\n\n")
    while not end.search(banner):
        chunk = proc.stdout.read1(4096)
        if not chunk:
            break
        banner += chunk
    m = re.search(rb"Listening on 0\.0\.0\.0:([0-9]+)\n", banner)
    if not m:
        proc.kill()
        proc.wait()
        raise SystemExit("host_live_load: the host did not start:\n" + banner.decode(errors="replace"))
    return proc, int(m.group(1))


class Stats:
    def __init__(self):
        self.latencies = []
        self.failures = []
        self.by_route = {}

    def record(self, route, seconds, ok, what=None):
        self.latencies.append(seconds)
        self.by_route.setdefault(route, []).append(seconds)
        if not ok:
            self.failures.append(f"{route}: {what}")


async def call(session, stats, method, url, route, token, body=None):
    start = time.perf_counter()
    try:
        async with session.request(method, url, json=body, headers={"Authorization": "Bearer " + token}) as r:
            await r.read()
            stats.record(route, time.perf_counter() - start, r.status == 200, r.status)
    except (aiohttp.ClientError, asyncio.TimeoutError) as e:
        stats.record(route, time.perf_counter() - start, False, repr(e))


async def client(index, base, token, deadline, stats, ssl):
    # One connection per client, kept alive across its requests.
    connector = aiohttp.TCPConnector(limit=1, ssl=ssl, force_close=False)
    timeout = aiohttp.ClientTimeout(total=60)
    branch = f"b{index % 16}"
    async with aiohttp.ClientSession(connector=connector, timeout=timeout) as session:
        n = 0
        while time.monotonic() < deadline:
            n += 1
            await call(session, stats, "POST", base + "/api/v1/live/heartbeat", "heartbeat", token,
                       {"repo_full_name": REPO, "branch": branch,
                        "active_functions": [{"name": f"f{index}", "kind": "function", "file_path": "src/a.rs"}]})
            await call(session, stats, "GET", base + "/api/v1/live/presence?repo=" + REPO, "presence", token)
            await call(session, stats, "POST", base + "/api/v1/live/events", "events", token,
                       {"repo_full_name": REPO,
                        "events": [{"branch": branch, "file_path": f"src/m{index % 32}.rs",
                                    "changes": [{"name": f"f{index}_{n % 8}", "kind": "function",
                                                 "change_type": "modified", "dependencies": ["parse"]}]}]})
            await call(session, stats, "POST", base + "/api/v1/live/messages", "messages.send", token,
                       {"repo_full_name": REPO, "branch": branch, "message": f"client {index} round {n}"})
            await call(session, stats, "GET", base + "/api/v1/live/messages?repo=" + REPO + "&limit=5",
                       "messages.read", token)


async def setup_members(base, ssl):
    tokens = []
    async with aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=ssl)) as s:
        async def post(path, body, token=None):
            headers = {"Authorization": "Bearer " + token} if token else {}
            async with s.post(base + path, json=body, headers=headers) as r:
                text = await r.text()
                if r.status != 200:
                    raise SystemExit(f"host_live_load: {path} answered {r.status}: {text}")
                return json.loads(text)
        owner = await post("/auth/register", {"username": "team-load", "password": "password1"})
        tokens.append(owner["api_token"])
        await post("/api/v1/orgs/team-load/repos", {"repo_name": REPO}, tokens[0])
        for i in range(1, MEMBERS):
            name = f"member{i}"
            reg = await post("/auth/register", {"username": name, "password": "password1"})
            await post("/api/v1/orgs/team-load/members", {"username": name}, tokens[0])
            t = await post("/api/v1/auth/token", {"org_slug": "team-load"}, reg["api_token"])
            tokens.append(t["token"])
    return tokens


async def sample_rss(pid, deadline, samples):
    while time.monotonic() < deadline:
        samples.append((time.monotonic(), rss_kib(pid)))
        await asyncio.sleep(0.5)


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    k = min(len(sorted_values) - 1, max(0, int(round(p / 100.0 * len(sorted_values) + 0.5)) - 1))
    return sorted_values[k]


async def run(args, base, pid):
    ssl = False if args.tls else None
    tokens = await setup_members(base, ssl)
    stats = Stats()
    samples = []
    start = time.monotonic()
    deadline = start + args.seconds
    tasks = [client(i, base, tokens[i % len(tokens)], deadline, stats, ssl) for i in range(args.clients)]
    await asyncio.gather(sample_rss(pid, deadline, samples), *tasks)
    return stats, samples, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--zelk", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--clients", type=int, default=200)
    ap.add_argument("--no-tls", dest="tls", action="store_false")
    ap.add_argument("--max-rss-growth-mib", type=float, default=64)
    ap.add_argument("--json", action="store_true", help="print the report as one JSON object")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="zelk-live-load-") as home:
        proc, port = start_host(os.path.realpath(args.zelk), home, args.tls)
        try:
            base = f"{'https' if args.tls else 'http'}://127.0.0.1:{port}"
            stats, samples, elapsed = asyncio.run(run(args, base, proc.pid))
            alive = proc.poll() is None
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    lat = sorted(stats.latencies)
    rss = [kib for _, kib in samples if kib]
    fifth = max(1, len(rss) // 5)
    first = sum(rss[:fifth]) / fifth if rss else 0
    last = sum(rss[-fifth:]) / fifth if rss else 0
    report = {
        "clients": args.clients,
        "seconds": round(elapsed, 1),
        "tls": args.tls,
        "requests": len(lat),
        "requests_per_second": round(len(lat) / elapsed, 1) if elapsed else 0,
        "failed": len(stats.failures),
        "p50_ms": round(percentile(lat, 50) * 1000, 2),
        "p99_ms": round(percentile(lat, 99) * 1000, 2),
        "max_ms": round(lat[-1] * 1000, 2) if lat else 0,
        "rss_peak_mib": round(max(rss) / 1024, 1) if rss else 0,
        "rss_first_fifth_mib": round(first / 1024, 1),
        "rss_last_fifth_mib": round(last / 1024, 1),
        "by_route": {route: {"requests": len(v), "p99_ms": round(percentile(sorted(v), 99) * 1000, 2)}
                     for route, v in stats.by_route.items()},
        "host_alive": alive,
    }
    if args.json:
        print(json.dumps(report))
    else:
        for k, v in report.items():
            print(f"{k}: {v}")
    for f in stats.failures[:10]:
        print("failed:", f, file=sys.stderr)
    growth = (last - first) / 1024
    bad = stats.failures or not alive or not lat or growth > args.max_rss_growth_mib
    if growth > args.max_rss_growth_mib:
        print(f"host_live_load: resident memory grew {growth:.1f} MiB", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
