#!/usr/bin/env python3
"""The desktop program against a bare WebKitGTK window in the same run, under
a virtual display (run inside `xvfb-run -a dbus-run-session`):

  start to page loaded   the program's window has loaded its embedded page,
                         against the bare window loading a page from memory
  memory                 resident memory of the program and of the web
                         processes it started, once loaded (MiB)
  bridge round trip      one command answered through the program's bridge
                         (home_dir), against a bare script message answered
                         at once, mean over ROUNDTRIPS sequential calls

usage: bench/desktop/desktop.py path/to/zelk-shell path/to/zelk_bare_webview
RUNS=<n> sets the starts per program (default 5).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SHELL, BARE = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("RUNS", "5"))
ROUNDTRIPS = int(os.environ.get("ROUNDTRIPS", "500"))
TIMEOUT = 60

ROUNDTRIP_SCRIPT = """
(async () => {
  if (zelkWindow !== "main") return;
  const bridge = window.__ZELK_BRIDGE__;
  const n = %d;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await bridge.invoke("home_dir", {});
  console.log("roundtrip-ms " + ((performance.now() - t0) / n));
})();
"""


def tree_rss_mb(pid):
    """Resident memory of the process and all its descendants, in MiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            pass
    total, stack = 0, [pid]
    while stack:
        p = stack.pop()
        stack.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def run_once(argv, env, marker):
    """Seconds until a line containing `marker`, the memory then, and the line."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    try:
        deadline = start + TIMEOUT
        for line in proc.stdout:
            if marker in line:
                elapsed = time.monotonic() - start
                return elapsed, tree_rss_mb(proc.pid), line.strip()
            if time.monotonic() > deadline:
                break
        raise RuntimeError(f"{argv[0]}: no {marker!r}")
    finally:
        proc.kill()
        proc.wait()


def main():
    home = tempfile.mkdtemp(prefix="zelk-desktop-bench-")
    try:
        env = dict(os.environ, HOME=home)
        shell_start, shell_mem, bare_start, bare_mem = [], [], [], []
        for _ in range(RUNS):
            t, m, _ = run_once([SHELL, "--trace"], env, "[shell] loaded main")
            shell_start.append(t)
            shell_mem.append(m)
            t, m, _ = run_once([BARE], env, "loaded")
            bare_start.append(t)
            bare_mem.append(m)
        script = os.path.join(home, "roundtrip.js")
        with open(script, "w") as f:
            f.write(ROUNDTRIP_SCRIPT % ROUNDTRIPS)
        _, _, line = run_once([SHELL, "--script", script], env, "roundtrip-ms ")
        shell_rt = float(line.rsplit(" ", 1)[1])
        _, _, line = run_once([BARE, "--roundtrips", str(ROUNDTRIPS)], env, "roundtrip-ms ")
        bare_rt = float(line.rsplit(" ", 1)[1])
    finally:
        shutil.rmtree(home, ignore_errors=True)

    def row(name, ours, bare, unit):
        print(f"  {name:<24} {ours:10.2f} {unit:<3} {bare:10.2f} {unit:<3} x{ours / bare:5.2f}")

    print(f"desktop program against a bare WebKitGTK window ({RUNS} starts each, {ROUNDTRIPS} round trips)")
    print(f"  {'':<24} {'zelk-shell':>14} {'bare':>14}")
    row("start to page loaded", statistics.median(shell_start) * 1000, statistics.median(bare_start) * 1000, "ms")
    row("memory with web procs", statistics.median(shell_mem), statistics.median(bare_mem), "MiB")
    row("bridge round trip", shell_rt, bare_rt, "ms")


if __name__ == "__main__":
    main()
