#!/usr/bin/env bash
# Runs two builds of zelk-parse-dump over one corpus and compares what they
# print, file by file: node ids, hashes and every other field are stored in
# checkpoints and read by peers, so a change to the parser's walk must leave
# the dump byte-identical.
#
#   bench/parse_dump_compare.sh OLD_DUMP NEW_DUMP [DIR...]
#
# The corpus is every file under the DIRs (default: /usr/include, the Python
# standard library and this repository's sources) whose extension the parser
# reads. Each binary runs in a home of its own. Exits 1 when any line differs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
dirs=("$@")
if ((${#dirs[@]} == 0)); then
  dirs=(/usr/include /usr/lib/python3.11 "$here/../src" "$here/../platform" "$here/../tests" "$here/../bench")
  for d in "$here"/../zelk-*; do [[ -d "$d" ]] && dirs+=("$d"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exts='py|rs|ts|tsx|js|mjs|cjs|jsx|go|java|cs|rb|cpp|cc|cxx|hpp|hh|hxx|h|c|php|swift|kt|kts'
for d in "${dirs[@]}"; do
  [[ -d "$d" ]] && find "$(realpath "$d")" -type f -size -2M -regextype posix-extended -regex ".*\.($exts)" -not -path '*/build/*' -not -path '*/node_modules/*'
done | LC_ALL=C sort -u > "$work/paths"
echo "corpus: $(wc -l < "$work/paths") files"
# The same paths, split so the dumps run side by side.
split -n l/6 -d "$work/paths" "$work/part."
for bin in old new; do
  exe=$([[ $bin == old ]] && echo "$old" || echo "$new")
  mkdir -p "$work/home-$bin"
  for p in "$work"/part.*; do
    (cd "$work" && HOME="$work/home-$bin" "$exe" --paths-from "$p" > "$p.$bin") &
  done
  wait
done
bad=0
for p in "$work"/part.??; do
  if ! cmp -s "$p.old" "$p.new"; then
    bad=1
    # Only the start of a long diff is shown; head closing the pipe early
    # must not end the script before the other parts and the summary.
    diff <(cat "$p.old") <(cat "$p.new") | head -c 4000 || true
    echo
  fi
done
langs=$(sed -E 's/.*\.([^.]+)$/\1/' "$work/paths" | sort | uniq -c | sort -rn | awk '{printf "%s %s, ", $2, $1}')
echo "extensions: ${langs%, }"
nodes=$(cat "$work"/part.??.new | grep -o '"node_id"' | wc -l)
echo "nodes: $nodes"
if ((bad)); then echo "dumps DIFFER"; exit 1; fi
echo "dumps identical"
