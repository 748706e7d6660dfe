#!/usr/bin/env bash
# Costs that grow with what a user has on disk, each beside its baseline
# in the same hyperfine run:
#   zelk plugin list --json over 200 signed bundles of 1 MB each, against
#     sha256sum of the same files (the hashing every signature check needs);
#   zelk plugin verify of one bundle holding a 256 MiB file, against sha256sum
#     of that file, and the verify's peak memory beside that of a 1 MiB bundle
#     (the digest streams, so both stay alike);
#   the Claude Code status line script with a 100,000-line observation log,
#     against the same script with an empty log.
#
# usage: bench/plugins_statusline.sh [path/to/zelk]   (default: build/release/src/cli/zelk)
# Needs hyperfine (scripts/setup installs it), GNU time (/usr/bin/time) and about
# 520 MB of scratch space.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
RUNS="${RUNS:-20}"
command -v hyperfine >/dev/null || { echo "plugins_statusline.sh: hyperfine is not installed (bash scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "plugins_statusline.sh: GNU time is not installed at /usr/bin/time" >&2; exit 1; }
[ -x "$ZELK" ] || { echo "plugins_statusline.sh: no program at $ZELK" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-plugins-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" NO_COLOR=1
mkdir -p "$HOME"

# 200 bundles of 1 MB, signed with a key this machine trusts.
ROOT="$HOME/.zelk/plugins"
"$ZELK" plugin keygen --publisher bench >/dev/null
for i in $(seq 1 200); do
  d="$ROOT/@bench/p$i"
  mkdir -p "$d"
  printf '{"id":"@bench/p%s","version":"1.0.0","capabilities":["ui:toast"]}' "$i" >"$d/zelk.plugin.json"
  head -c 1048576 /dev/urandom >"$d/payload.bin"
  "$ZELK" plugin sign "$d" >/dev/null
done
hyperfine --warmup 2 --runs "$RUNS" -N \
  "$ZELK plugin list --json" \
  "find $ROOT -name payload.bin -exec sha256sum {} +"

# One bundle with a 256 MiB file and one with a 1 MiB file, outside the
# plugin folder so that the listing above stays as it was.
BIG="$WORK/big" SMALL="$WORK/small"
for d in "$BIG" "$SMALL"; do
  mkdir -p "$d"
  printf '{"id":"@bench/%s","version":"1.0.0","capabilities":["ui:toast"]}' "$(basename "$d")" >"$d/zelk.plugin.json"
done
head -c 268435456 /dev/urandom >"$BIG/payload.bin"
head -c 1048576 /dev/urandom >"$SMALL/payload.bin"
"$ZELK" plugin sign "$BIG" >/dev/null
"$ZELK" plugin sign "$SMALL" >/dev/null
hyperfine --warmup 1 --runs "$RUNS" -N \
  "$ZELK plugin verify $BIG" \
  "sha256sum $BIG/payload.bin"
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
BIG_KIB=$(peak_kib "$ZELK" plugin verify "$BIG")
SMALL_KIB=$(peak_kib "$ZELK" plugin verify "$SMALL")
echo "peak memory of zelk plugin verify: 256 MiB bundle ${BIG_KIB} KiB, 1 MiB bundle ${SMALL_KIB} KiB"
rm -f "$BIG/payload.bin"

# The status line script as installed, with a long and an empty log.
REPO="$WORK/repo"
mkdir -p "$REPO"
git -C "$REPO" init -q
(cd "$REPO" && ZELK_NO_DAEMON=1 "$ZELK" init --agents "claude code" >/dev/null 2>&1 || true)
SCRIPT="$HOME/.claude/zelk-statusline.sh"
[ -f "$SCRIPT" ] || { echo "plugins_statusline.sh: zelk init wrote no status line script" >&2; exit 1; }
PAYLOAD="$WORK/payload.json"
printf '{"session_id":"bench","model":{"display_name":"Opus"},"rate_limits":{"five_hour":{"used_percentage":40}},"cost":{"total_cost_usd":1.5},"context_window":{"used_percentage":30,"total_input_tokens":50000,"total_output_tokens":4000}}' >"$PAYLOAD"
LONG="$WORK/long" EMPTY="$WORK/empty"
mkdir -p "$LONG/.zelk/usage" "$EMPTY/.zelk/usage" "$LONG/.claude" "$EMPTY/.claude"
cp "$SCRIPT" "$LONG/.claude/" && cp "$SCRIPT" "$EMPTY/.claude/"
awk 'BEGIN { for (i = 0; i < 100000; i++)
  printf "{\"ts\":%d,\"5h\":%d,\"7d\":10,\"cost\":1.0,\"ctx\":20,\"in\":1000,\"out\":100,\"model\":\"Opus\",\"sid\":\"s%d\",\"peak\":false}\n",
         1700000000 + i, i % 100, i % 50 }' >"$LONG/.zelk/usage/statusline.jsonl"
: >"$EMPTY/.zelk/usage/statusline.jsonl"
# Each run appends a line; the log is put back before every run.
cp "$LONG/.zelk/usage/statusline.jsonl" "$WORK/long.jsonl"
hyperfine --warmup 3 --runs "$RUNS" \
  --prepare "cp $WORK/long.jsonl $LONG/.zelk/usage/statusline.jsonl" \
  "HOME=$LONG bash $LONG/.claude/zelk-statusline.sh <$PAYLOAD" \
  "HOME=$EMPTY bash $EMPTY/.claude/zelk-statusline.sh <$PAYLOAD"
