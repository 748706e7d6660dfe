#!/usr/bin/env bash
# Start-up cost of the zelk program, as whole processes beside /bin/true in the same run:
#   zelk --version, zelk --help and a hook command's --help (nothing but start-up and parsing)
#   zelk inject-trailer and zelk verify-intent --staged as the commit hooks run them, on a
#   commit with no staged record and nothing staged (their start-up and the least of their work)
#   zelk log-intent as the post-tool-use hook runs it (the hook's payload on standard input)
#   zelk validate-tool on a Bash call, on an Edit and on an Edit that removes a function from a
#   2,000-line Python file (the pre-tool-use payload on standard input)
#   zelk why FILE:LINE on a committed line
# in a scratch git repository with a .zelk folder and a HOME of its own, and the number of
# shared libraries and page faults each command has when it ends (and, where perf may record,
# how many of those faults fall in the program's code and read-only data).
#
# usage: bench/startup.sh [path/to/zelk [path/to/baseline-zelk]]
#   (default: build/release/src/cli/zelk). With a baseline, each command runs with both
#   programs in the same hyperfine run, so a change is measured against the program before it.
# Needs hyperfine (scripts/setup installs it). RUNS=<n> sets the runs per command.
set -euo pipefail
cd "$(dirname "$0")/.."

ZELK="$(realpath "${1:-build/release/src/cli/zelk}")"
BASE="${2:+$(realpath "$2")}"
RUNS="${RUNS:-200}"
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is not installed (bash scripts/setup)" >&2; exit 1; }
[ -x "$ZELK" ] || { echo "startup.sh: no program at $ZELK" >&2; exit 1; }
[ -z "$BASE" ] || [ -x "$BASE" ] || { echo "startup.sh: no baseline program at $BASE" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-startup-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
# Both programs run from fresh copies made side by side: how a program file sits in the page cache
# (a file just written is cached in larger pieces than one read back in) moves its start by a tenth
# of a millisecond and more, which must not pass for a difference between the programs.
cp "$ZELK" "$WORK/zelk"
ZELK="$WORK/zelk"
if [ -n "$BASE" ]; then
  cp "$BASE" "$WORK/zelk-baseline"
  BASE="$WORK/zelk-baseline"
fi
export HOME="$WORK/home"
REPO="$WORK/repo"
mkdir -p "$HOME" "$REPO/src" "$REPO/.zelk"
git -C "$REPO" init -q
git -C "$REPO" config user.email dev@example.com
git -C "$REPO" config user.name dev
printf 'def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n' >"$REPO/src/a.py"
echo a >"$REPO/a.txt"
for i in $(seq 0 399); do printf 'def f%d(x):\n    y = x + %d\n    return y * 2\n\n\n' "$i" "$i"; done >"$REPO/src/big.py"
git -C "$REPO" add -A
git -C "$REPO" commit -qm init
# A checkout that has opted in: log-intent appends its row instead of setting it aside.
: >"$REPO/.zelk/intent_log.jsonl"

cat >"$WORK/post.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{"file_path":"$REPO/src/a.py","old_string":"return b * 2","new_string":"return b * 3"},"tool_response":{"filePath":"$REPO/src/a.py","success":true}}
EOF
cat >"$WORK/bash.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"mv a.txt b.txt"}}
EOF
cat >"$WORK/edit.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"$REPO/src/a.py","old_string":"def scale(b):\n    return b * 2\n","new_string":""}}
EOF

cat >"$WORK/edit_big.json" <<EOF
{"session_id":"s1","transcript_path":"/dev/null","cwd":"$REPO","hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"$REPO/src/big.py","old_string":"def f200(x):\n    y = x + 200\n    return y * 2\n","new_string":""}}
EOF

printf 'A change\n' >"$WORK/msg"

cd "$REPO"
# Each command as a template: @Z@ stands for the program.
version="@Z@ --version"
root_help="@Z@ --help >/dev/null"
hook_help="@Z@ inject-trailer --help >/dev/null"
trailer="cp '$WORK/msg' '$WORK/msg.run' && @Z@ inject-trailer '$WORK/msg.run' >/dev/null 2>&1"
verify="@Z@ verify-intent --staged >/dev/null 2>&1"
log_intent="@Z@ log-intent 'claude Edit on src/a.py' --tool Edit --file src/a.py --session s1 <'$WORK/post.json' 2>/dev/null"
gate_bash="@Z@ validate-tool <'$WORK/bash.json'"
gate_edit="@Z@ validate-tool <'$WORK/edit.json'"
gate_edit_big="@Z@ validate-tool <'$WORK/edit_big.json'"
why="@Z@ why src/a.py:5 >/dev/null"

# Each command beside /bin/true (and the baseline program, when given), given the same input the
# same way, in one hyperfine run.
pair() {
  local name="$1" template="$2" input="$3"
  local runs=(-n "/bin/true" "/bin/true <'$input'")
  [ -z "$BASE" ] || runs+=(-n "$name (baseline)" "${template//@Z@/\"$BASE\"}")
  runs+=(-n "$name" "${template//@Z@/\"$ZELK\"}")
  echo "== $name"
  hyperfine --style basic --warmup 10 --runs "$RUNS" --time-unit millisecond "${runs[@]}" 2>&1 |
    grep -E '^(Benchmark|  Time|  Range| +[0-9.]+ ± [0-9.]+ times)|faster than'
}
pair "zelk --version" "$version" /dev/null
pair "zelk --help" "$root_help" /dev/null
pair "zelk inject-trailer --help" "$hook_help" /dev/null
pair "zelk inject-trailer (commit-msg hook)" "$trailer" /dev/null
pair "zelk verify-intent --staged (pre-commit hook)" "$verify" /dev/null
pair "zelk log-intent (post-tool-use hook)" "$log_intent" "$WORK/post.json"
# The runs above appended a row each; the gate's rows read the log back, so they start from the
# same empty log whatever RUNS is (bench/gate_bench.cpp times the gate on a log of 100,000 rows).
: >"$REPO/.zelk/intent_log.jsonl"
pair "zelk validate-tool (Bash)" "$gate_bash" "$WORK/bash.json"
pair "zelk validate-tool (Edit)" "$gate_edit" "$WORK/edit.json"
pair "zelk validate-tool (Edit, 2,000 lines)" "$gate_edit_big" "$WORK/edit_big.json"
pair "zelk why FILE:LINE" "$why" /dev/null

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
# The page faults of the process itself (its minor faults as the kernel counts them at its end).
# The pages zelk faults in ahead with one call at start (src/cli/batch_relocations.cpp) count here
# one by one too, though they take no trap each; `perf stat -e page-faults` counts the traps alone.
faults() {
  local input="$1"
  shift
  python3 -c 'import os, subprocess, sys
with open(sys.argv[1], "rb") as given:
    p = subprocess.Popen(sys.argv[2:], stdin=given, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(p.pid, 0)
print(usage.ru_minflt)' "$input" "$@"
}
# One line per program: the count of each, for /bin/true, the baseline and the program.
report() {
  local what="$1" label="$2" input="$3"
  shift 3
  local line
  line="$(printf '%-44s' "$label")"
  [ -z "$BASE" ] || line+="$(printf ' baseline %-6s' "$("$what" "$input" "$BASE" "$@")")"
  echo "$line $("$what" "$input" "$ZELK" "$@")"
}
# The traps the process takes in the program's code and its read-only data (perf's page-fault
# event, each one placed by its address in the program's sections): the kernel maps the pages
# around each such trap, so they count the separate places of the program a command touches.
sections() {
  local input="$1"
  shift
  rm -f "$WORK/faults.data"
  perf record -q -e page-faults -c 1 -d -o "$WORK/faults.data" "$@" <"$input" >/dev/null 2>&1 || true
  perf script -i "$WORK/faults.data" --show-mmap-events -F event,addr 2>/dev/null | python3 -c 'import os, re, subprocess, sys
program = os.path.realpath(sys.argv[1])
sections = []
for line in subprocess.run(["readelf", "-SW", program], capture_output=True, text=True).stdout.splitlines():
    m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
    if m and int(m.group(2), 16):
        sections.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1)))
base, counts = None, {".text": 0, ".rodata": 0}
for line in sys.stdin:
    m = re.search(r"PERF_RECORD_MMAP2? \d+/\d+: \[0x([0-9a-f]+)\(0x[0-9a-f]+\) @ (0x[0-9a-f]+|\d+) .*\]: \S+ (\S+)$", line)
    if m:
        if base is None and os.path.realpath(m.group(3)) == program:
            base = int(m.group(1), 16) - int(m.group(2), 0)
        continue
    m = re.match(r"^\s*page-faults:\s+([0-9a-f]+)", line)
    if m and base is not None:
        at = int(m.group(1), 16) - base
        for start, size, name in sections:
            # The code the link places ahead of .text and the data it places after .rodata sit in
            # sections of their own (.text.hot, .rodata.hot).
            kind = ".text" if name.startswith(".text") else ".rodata" if name.startswith(".rodata") else name
            if start <= at < start + size and kind in counts:
                counts[kind] += 1
print(" ".join(f"{name} {n}" for name, n in counts.items()))' "$1"
}
kinds=(libraries faults)
if command -v perf >/dev/null && perf record -q -e page-faults -c 1 -o "$WORK/faults.data" /bin/true >/dev/null 2>&1; then
  kinds+=(sections)
else
  echo "== (perf cannot record page faults here: no count of the program's own sections)"
fi
for what in "${kinds[@]}"; do
  case "$what" in
    libraries) echo "== shared libraries loaded" ;;
    faults) echo "== page faults" ;;
    sections) echo "== page faults in the program's code and read-only data" ;;
  esac
  [ "$what" = sections ] || printf '%-44s %s\n' "/bin/true" "$("$what" /dev/null /bin/true)"
  report "$what" "zelk --version" /dev/null --version
  report "$what" "zelk --help" /dev/null --help
  report "$what" "zelk inject-trailer --help" /dev/null inject-trailer --help
  report "$what" "zelk verify-intent --staged" /dev/null verify-intent --staged
  report "$what" "zelk log-intent" "$WORK/post.json" log-intent 'claude Edit on src/a.py' --tool Edit --file src/a.py \
    --session s1
  report "$what" "zelk validate-tool (Bash)" "$WORK/bash.json" validate-tool
  report "$what" "zelk validate-tool (Edit)" "$WORK/edit.json" validate-tool
  report "$what" "zelk validate-tool (Edit, 2,000 lines)" "$WORK/edit_big.json" validate-tool
  report "$what" "zelk why FILE:LINE" /dev/null why src/a.py:5
done
