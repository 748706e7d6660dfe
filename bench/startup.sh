#!/usr/bin/env bash
# Start-up cost of the zelk program, as whole processes beside /bin/true in the same run:
#   zelk --version
#   zelk log-intent as the post-tool-use hook runs it (the hook's payload on standard input)
#   zelk validate-tool on a Bash call and on an Edit (the pre-tool-use payload on standard input)
# in a scratch git repository with a .zelk folder and a HOME of its own, and the number of
# shared libraries each command has loaded when it ends.
#
# usage: bench/startup.sh [path/to/zelk]   (default: build/release/src/cli/zelk)
# Needs hyperfine (scripts/setup installs it). RUNS=<n> sets the runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
RUNS="${RUNS:-200}"
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is not installed (bash scripts/setup)" >&2; exit 1; }
[ -x "$ZELK" ] || { echo "startup.sh: no program at $ZELK" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-startup-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
REPO="$WORK/repo"
mkdir -p "$HOME" "$REPO/src" "$REPO/.zelk"
git -C "$REPO" init -q
git -C "$REPO" config user.email dev@example.com
git -C "$REPO" config user.name dev
printf 'def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n' >"$REPO/src/a.py"
echo a >"$REPO/a.txt"
git -C "$REPO" add -A
git -C "$REPO" commit -qm init

cat >"$WORK/post.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{"file_path":"$REPO/src/a.py","old_string":"return b * 2","new_string":"return b * 3"},"tool_response":{"filePath":"$REPO/src/a.py","success":true}}
EOF
cat >"$WORK/bash.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"mv a.txt b.txt"}}
EOF
cat >"$WORK/edit.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"$REPO/src/a.py","old_string":"def scale(b):\n    return b * 2\n","new_string":""}}
EOF

cd "$REPO"
version=("$ZELK --version")
log_intent=("$ZELK log-intent 'claude Edit on src/a.py' --tool Edit --file src/a.py --session s1 <'$WORK/post.json' 2>/dev/null")
gate_bash=("$ZELK validate-tool <'$WORK/bash.json'")
gate_edit=("$ZELK validate-tool <'$WORK/edit.json'")

# Each command beside /bin/true, given the same input the same way, in one hyperfine run.
pair() {
  local name="$1" command="$2" input="$3"
  echo "== $name"
  hyperfine --style basic --warmup 10 --runs "$RUNS" --time-unit millisecond \
    -n "/bin/true" "/bin/true <'$input'" -n "$name" "$command" 2>&1 |
    grep -E '^(Benchmark|  Time|  Range| +[0-9.]+ ± [0-9.]+ times)|faster than'
}
pair "zelk --version" "${version[0]}" /dev/null
pair "zelk log-intent (post-tool-use hook)" "${log_intent[0]}" "$WORK/post.json"
pair "zelk validate-tool (Bash)" "${gate_bash[0]}" "$WORK/bash.json"
pair "zelk validate-tool (Edit)" "${gate_edit[0]}" "$WORK/edit.json"

# The loader reports each library it initialises, a library opened later (libcurl for a
# request) too; counted for the zelk process itself, not for programs it starts.
libraries() {
  local input="$1"
  shift
  rm -f "$WORK"/ld.*
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$WORK/ld" "$@" <"$input" >/dev/null 2>&1 || true
  local first
  first="$(ls "$WORK"/ld.* | sort -t. -k2 -n | head -1)"
  grep -c 'calling init:' "$first" || true
}
echo "== shared libraries loaded"
printf '%-40s %s\n' "/bin/true" "$(libraries /dev/null /bin/true)"
printf '%-40s %s\n' "zelk --version" "$(libraries /dev/null "$ZELK" --version)"
printf '%-40s %s\n' "zelk log-intent" "$(libraries "$WORK/post.json" "$ZELK" log-intent 'claude Edit on src/a.py' \
  --tool Edit --file src/a.py --session s1)"
printf '%-40s %s\n' "zelk validate-tool (Bash)" "$(libraries "$WORK/bash.json" "$ZELK" validate-tool)"
printf '%-40s %s\n' "zelk validate-tool (Edit)" "$(libraries "$WORK/edit.json" "$ZELK" validate-tool)"
