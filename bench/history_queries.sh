#!/usr/bin/env bash
# The history queries as a user meets them, each whole process paired in the
# same run with its baseline: `zelk trace NAME` against /bin/true, and
# `zelk why FILE:LINE` against `git blame -L LINE,LINE` of the same line.
#
#   bench/history_queries.sh [--zelk BIN] [--base BIN] [--files 100]
#                            [--plain 1700] [--hooked 300] [--runs 20]
#                            [--work DIR] [--keep]
#
# The repository: --files headers of /usr/include committed once, --plain
# commits without hooks (one file grows by a line in each, written with
# git fast-import), then `zelk enable` and --hooked commits through the hooks
# (ten files changed in each, as bench/commit_road.sh does), so there are
# plain + hooked + 1 commits and hooked + 1 checkpoints. --base adds a second
# zelk program (the one before a change) to every comparison.
set -euo pipefail
# shellcheck source=bench/pipeline_advisory.sh
source "$(dirname "$0")/pipeline_advisory.sh"

here=$(cd "$(dirname "$0")" && pwd)
zelk_bin=${ZELK_BIN:-$here/../build/release/src/cli/zelk}
base_bin=""
files=100
plain=1700
hooked=300
runs=20
work=""
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --zelk) zelk_bin=$2; shift 2 ;;
    --base) base_bin=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --plain) plain=$2; shift 2 ;;
    --hooked) hooked=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$zelk_bin" ] || { echo "no zelk program at $zelk_bin (build the release target first)" >&2; exit 1; }
zelk_bin=$(cd "$(dirname "$zelk_bin")" && pwd)/$(basename "$zelk_bin")
[ -z "$base_bin" ] || base_bin=$(cd "$(dirname "$base_bin")" && pwd)/$(basename "$base_bin")

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/history-queries.XXXXXX")
  [ $keep = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/home/.zelk"
printf '{"use_local_embeddings": true, "strict_gatekeeper_mode": false}' > "$work/home/.zelk/credentials.json"
export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 ZELK_NONINTERACTIVE=1
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export ZELK_INTENT="bench: change ten files"

repo=$work/repo
if [ ! -f "$repo/.git/bench_ready" ]; then
  rm -rf "$repo"
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  (cd /usr/include && find . -type f -name '*.h' -size -256k | LC_ALL=C sort | sed -n "1,${files}p") \
    | sed 's|^\./||' > "$repo/.git/bench_files"
  (cd /usr/include && tar -cf - -T "$repo/.git/bench_files") | tar -xf - -C "$repo"
  git -C "$repo" add -A .
  git -C "$repo" commit -q -m "import $files files"
  echo "== $plain plain commits"
  python3 - "$repo" "$plain" <<'PY'
import subprocess, sys
repo, count = sys.argv[1], int(sys.argv[2])
names = open(f"{repo}/.git/bench_files").read().split()
texts = {n: open(f"{repo}/{n}", "rb").read() for n in names}
out = []
for i in range(count):
    name = names[i % len(names)]
    texts[name] += b"/* plain change %d */\n" % i
    msg = b"plain change %d" % i
    out.append(b"commit refs/heads/main\ncommitter Bench <bench@example.com> %d +0000\n" % (1_600_000_000 + i))
    out.append(b"data %d\n%s\n" % (len(msg), msg))
    if i == 0:
        out.append(b"from refs/heads/main^0\n")
    out.append(b"M 100644 inline %s\ndata %d\n%s\n" % (name.encode(), len(texts[name]), texts[name]))
subprocess.run(["git", "-C", repo, "fast-import", "--quiet"], input=b"".join(out), check=True)
for n in names:
    open(f"{repo}/{n}", "wb").write(texts[n])
PY
  git -C "$repo" reset -q --hard main
  (cd "$repo" && "$zelk_bin" enable --quiet >/dev/null)
  declare_advisory_pipeline "$repo"
  git -C "$repo" add -A .
  git -C "$repo" commit -q -m "enable zelk" >/dev/null 2>&1
  echo "== $hooked hooked commits"
  for ((i = 1; i <= hooked; i++)); do
    bash "$here/commit_road.sh" touch "$repo"
    git -C "$repo" commit -q -m "change $i" >/dev/null 2>&1
  done
  # The checkpoints the post-commit hook told `why` of, as the last commit
  # left them (none from a program whose hook tells nothing).
  rm -f "$repo/.git/bench_hook_notes.json"
  [ ! -f "$repo/.zelk/cache/why_notes.json" ] || cp "$repo/.zelk/cache/why_notes.json" "$repo/.git/bench_hook_notes.json"
  touch "$repo/.git/bench_ready"
fi
echo "   commits: $(git -C "$repo" rev-list --count HEAD), notes: $(git -C "$repo" notes --ref=zelk list | wc -l)," \
     "newest note $(git -C "$repo" notes --ref=zelk show HEAD | wc -c) bytes"
# A repository just built holds the hooked commits and their notes as loose
# objects and has no commit-graph; once `git gc` has run (by hand, or as
# `gc --auto` after later commits) its objects are packed, notes as deltas
# of one another, and a commit-graph is written. `git blame`, `git log
# --follow` and the reading of a note all take other times in the two, so
# the numbers of one run are compared with a run on the same layout.
graph=no
[ ! -e "$repo/.git/objects/info/commit-graph" ] && [ ! -d "$repo/.git/objects/info/commit-graphs" ] || graph=yes
echo "   loose objects: $(git -C "$repo" count-objects | cut -d' ' -f1), packs:" \
     "$(ls "$repo/.git/objects/pack/"*.pack 2>/dev/null | wc -l), commit-graph: $graph"

# A function every note holds (in the first file), one added by a hooked
# commit (zelk_bench_1_1, a substring of no other name), and one no note has.
first=$(sed -n 1p "$repo/.git/bench_files")
# The lines asked about: the first line of the first file, last changed by
# the import (the blame walks the whole history), and its last line, changed
# by a hooked commit (whose note is read).
lines="1 $(wc -l < "$repo/$first")"

pair() {
  local label=$1; shift
  local args=(--style basic --runs "$runs" --warmup 2 -N)
  echo "== $label"
  hyperfine "${args[@]}" "$@" 2>&1 | grep -E '^(Benchmark|  Time|  Range|  |    )' | grep -v '^ *$' || true
}

cd "$repo"
for name in EGLClientPixmapHI zelk_bench_1_1 no_such_function_anywhere; do
  cmds=(-n "/bin/true" "/bin/true" -n "zelk trace $name" "$zelk_bin trace $name")
  [ -z "$base_bin" ] || cmds+=(-n "base zelk trace $name" "$base_bin trace $name")
  pair "trace $name" "${cmds[@]}"
  if [ -n "$base_bin" ] && ! cmp -s <("$zelk_bin" trace "$name") <("$base_bin" trace "$name"); then
    echo "   !! zelk trace $name differs from the base program's"
  fi
done
# What a trace keeps of each note it read is in .zelk/cache/trace_notes, so the
# runs above after the first read no note whole. Here every run reads the
# newest note whole (its entry removed before it), as the first trace after a
# commit does, and then every note (the folder removed), as the first trace
# in a clone does.
name=EGLClientPixmapHI
newest=$repo/.zelk/cache/trace_notes/$(git -C "$repo" notes --ref=zelk list HEAD)
for case in "newest note new:rm -f $newest" "nothing kept:rm -rf $repo/.zelk/cache/trace_notes"; do
  cmds=(-n "/bin/true" "/bin/true" -n "zelk trace $name, ${case%%:*}" "$zelk_bin trace $name")
  [ -z "$base_bin" ] || cmds+=(-n "base zelk trace $name" "$base_bin trace $name")
  pair "trace $name, ${case%%:*}" --prepare "${case#*:}" "${cmds[@]}"
done

# What `why` remembers from questions about another file at the commit
# before HEAD (the commits that add paths, that file's former names, the
# commit its line was found in), kept
# aside so that runs below start from it: the first question at a new HEAD,
# as after a commit. A long history is learnt over a few questions, each
# reading of it while `git` searches what is not read yet; they are asked
# until it is whole.
cache=$repo/.zelk/cache
before=$work/why_before_head
head=$(git -C "$repo" rev-parse HEAD)
rm -rf "$before" && mkdir -p "$before"
rm -f "$cache"/why_*
git -C "$repo" reset -q --soft HEAD~1
other=$(sed -n 2p "$repo/.git/bench_files")
for ((asked = 1; asked <= 50; asked++)); do
  rm -f "$cache/why_renames.json"
  "$zelk_bin" why "$other:1" > /dev/null
  [ -f "$cache/why_adds.json" ] && grep -q '"rest"' "$cache/why_adds.json" || break
done
echo "   the history of HEAD~1 was whole after $asked questions about $other"
git -C "$repo" reset -q --soft "$head"
for f in why_adds.json why_renames.json why_blame.json; do [ ! -f "$cache/$f" ] || cp "$cache/$f" "$before/"; done
at_new_head="rm -f $cache/why_adds.json $cache/why_renames.json $cache/why_blame.json; cp -r $before/. $cache/"

for line in $lines; do
  target="$first:$line"
  # Asked again: each program from what it remembered itself when it was
  # asked the question once at this HEAD (a program that remembers more
  # would otherwise leave its memory to the one timed after it).
  asked=()
  for bin in "$zelk_bin" ${base_bin:+"$base_bin"}; do
    mine=$work/why_asked_$(( ${#asked[@]} / 2 ))
    sh -c "$at_new_head"
    "$bin" why "$target" > /dev/null
    rm -rf "$mine" && cp -r "$cache" "$mine"
    asked+=(--prepare "sh -c 'rm -rf $cache && cp -r $mine $cache'")
  done
  cmds=(-n "git blame -L $line,$line $first" "git blame -L $line,$line -- $first" -n "zelk why $target" "$zelk_bin why $target")
  [ -z "$base_bin" ] || cmds+=(-n "base zelk why $target" "$base_bin why $target")
  pair "why $target, asked again" "${asked[0]}" "${asked[1]}" "${asked[@]}" "${cmds[@]}"
  # The first question about the line at a new HEAD, with what was asked
  # before it (above) remembered: the line's note read before, and then not
  # read yet (its commit is the new one, or nobody asked about it), with no
  # note remembered or with others' (notes fetched with a teammate's commits);
  # the base of the notes is kept from the questions before, as it is until the
  # objects are repacked, and then not (the first question after a repack).
  printf '{"notes":[{"blob":"%s","id":"another"}]}' "$(printf 'ab%.0s' $(seq 20))" > "$work/others_notes.json"
  others="cp $work/others_notes.json $cache/why_notes.json"
  for case in "note read before:$at_new_head" "note not read yet:$at_new_head; rm -f $cache/why_notes.json" \
              "note not read yet, others remembered:$at_new_head; $others" \
              "note not read yet, its base not kept:$at_new_head; $others; rm -f $cache/why_base"; do
    cmds=(-n "git blame -L $line,$line $first" "git blame -L $line,$line -- $first"
          -n "zelk why $target, new HEAD, ${case%%:*}" "$zelk_bin why $target")
    [ -z "$base_bin" ] || cmds+=(-n "base zelk why $target" "$base_bin why $target")
    pair "why $target, first at a new HEAD, ${case%%:*}" --prepare "sh -c '${case#*:}'" "${cmds[@]}"
  done
  # Right after the last hooked commit: the notes as its hook left them
  # remembered. Each program is given what its own hook kept, which for a
  # --base whose hook keeps nothing is the case above.
  hook_kept="$at_new_head; rm -f $cache/why_notes.json"
  [ ! -f "$repo/.git/bench_hook_notes.json" ] || hook_kept="$hook_kept; cp $repo/.git/bench_hook_notes.json $cache/why_notes.json"
  cmds=(-n "git blame -L $line,$line $first" "git blame -L $line,$line -- $first"
        -n "zelk why $target, right after the hooked commit" "$zelk_bin why $target")
  prepares=(--prepare "sh -c '$at_new_head'" --prepare "sh -c '$hook_kept'")
  if [ -n "$base_bin" ]; then
    cmds+=(-n "base zelk why $target (its hook kept no note)" "$base_bin why $target")
    prepares+=(--prepare "sh -c '$at_new_head; rm -f $cache/why_notes.json'")
  fi
  pair "why $target, right after the hooked commit" "${prepares[@]}" "${cmds[@]}"
  # Nothing remembered at all, as in a fresh clone: the former names, the
  # commits that add paths, the line's commit and the note's checkpoint are
  # all found again.
  cmds=(-n "git blame -L $line,$line $first" "git blame -L $line,$line -- $first"
        -n "zelk why $target, nothing remembered" "$zelk_bin why $target")
  [ -z "$base_bin" ] || cmds+=(-n "base zelk why $target" "$base_bin why $target")
  pair "why $target, nothing remembered" --prepare "sh -c 'rm -f $cache/why_*'" "${cmds[@]}"
  if [ -n "$base_bin" ]; then
    for flag in "" --json; do
      cmp -s <("$zelk_bin" why $flag "$target" | grep -v ' ago ') <("$base_bin" why $flag "$target" | grep -v ' ago ') ||
        echo "   !! zelk why $flag $target differs from the base program's"
    done
  fi
done
