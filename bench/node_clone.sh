#!/usr/bin/env bash
# `git clone` of a bare copy of this repository through `zelk node serve`
# against `git daemon` serving the same copy, in one run; prints both times
# and their ratio (target: the node within 1.5x of git daemon).
#
#   bench/node_clone.sh [path/to/zelk] [runs]
#
# Use a release build of zelk (cmake -DCMAKE_BUILD_TYPE=Release); a sanitized
# build measures the sanitizers.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
zelk="${1:-$here/build/release/src/cli/zelk}"
runs="${2:-5}"
[ -x "$zelk" ] || { echo "no zelk binary at $zelk" >&2; exit 2; }

work="$(mktemp -d)"
node_pid=""
daemon_pid=""
cleanup() {
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null || true
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" GIT_TERMINAL_PROMPT=0 ZELK_TELEMETRY_OPTOUT=1 NO_COLOR=1
mkdir -p "$HOME" "$work/data"
git clone -q --bare "$here" "$work/data/self.git"
git -C "$work/data/self.git" config http.receivepack true
touch "$work/data/self.git/git-daemon-export-ok"

# The node, on a port the system chooses; the banner names it.
"$zelk" node serve --addr 127.0.0.1:0 --data-dir "$work/data" > "$work/node.out" 2> "$work/node.err" &
node_pid=$!
for _ in $(seq 1 100); do
  grep -q 'on http://127.0.0.1:' "$work/node.out" 2>/dev/null && break
  sleep 0.1
done
node_addr="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/node.out" | head -1)"
[ -n "$node_addr" ] || { echo "the node did not start:" >&2; cat "$work/node.err" >&2; exit 1; }

# git daemon on a free port.
daemon_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')"
git daemon --reuseaddr --listen=127.0.0.1 --port="$daemon_port" --base-path="$work/data" --export-all "$work/data" \
  > "$work/daemon.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 1 100); do
  git ls-remote "git://127.0.0.1:$daemon_port/self.git" > /dev/null 2>&1 && break
  sleep 0.1
done

time_clone() {  # url -> seconds of the best run
  local url="$1" best="" t
  for i in $(seq 1 "$runs"); do
    rm -rf "$work/clone"
    t="$( { /usr/bin/time -f '%e' git clone -q "$url" "$work/clone" > /dev/null; } 2>&1 | tail -1 )"
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$t"; fi
  done
  echo "$best"
}

node_s="$(time_clone "$node_addr/self")"
daemon_s="$(time_clone "git://127.0.0.1:$daemon_port/self.git")"
ratio="$(awk -v a="$node_s" -v b="$daemon_s" 'BEGIN{ if (b == 0) print "inf"; else printf "%.2f", a/b }')"
echo "git clone through zelk node: ${node_s}s (best of $runs)"
echo "git clone through git daemon: ${daemon_s}s (best of $runs)"
echo "ratio node/daemon: ${ratio}x (target: within 1.5x)"
