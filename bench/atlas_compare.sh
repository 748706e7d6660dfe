#!/usr/bin/env bash
# Runs two `zelk atlas` programs over the same trees and compares everything
# they give: standard output of the story, of --json and of --full, and the
# .zelk/atlas.json and .zelk/atlas.md each run writes. generatedAt, the one
# field that differs from run to run, is blanked in both. The outputs of the
# old program are kept in OUT/old and reused while OUT/old/<tree>.done exists.
#
#   bench/atlas_compare.sh OLD_ZELK NEW_ZELK OUT DIR...
#
# Each DIR must lie outside any git repository (the atlas takes the enclosing
# repository as its root); bench/atlas_corpus.sh makes such trees. Exit status
# 1 when anything differs.
set -euo pipefail

old=${1:?usage: atlas_compare.sh OLD_ZELK NEW_ZELK OUT DIR...}
new=${2:?usage: atlas_compare.sh OLD_ZELK NEW_ZELK OUT DIR...}
out=${3:?usage: atlas_compare.sh OLD_ZELK NEW_ZELK OUT DIR...}
shift 3
(( $# > 0 )) || { echo "usage: atlas_compare.sh OLD_ZELK NEW_ZELK OUT DIR..." >&2; exit 2; }

blank() { sed -E 's/"generatedAt": ?[0-9]+/"generatedAt":0/g'; }

# run PROGRAM DIR DEST: every output of the program on DIR into DEST.
run_all() {
  local zelk=$1 dir=$2 dest=$3
  mkdir -p "$dest"
  for mode in story json full; do
    local flags=()
    [[ $mode == json ]] && flags=(--json)
    [[ $mode == full ]] && flags=(--full)
    rm -rf "$dir/.zelk"
    (cd "$dir" && "$zelk" atlas "${flags[@]}" > "$dest/$mode.stdout" 2> "$dest/$mode.stderr"; echo "$?" > "$dest/$mode.status")
    blank < "$dest/$mode.stdout" > "$dest/$mode.stdout.b" && mv "$dest/$mode.stdout.b" "$dest/$mode.stdout"
    if [[ -f "$dir/.zelk/atlas.json" ]]; then blank < "$dir/.zelk/atlas.json" > "$dest/$mode.atlas.json"; fi
    if [[ -f "$dir/.zelk/atlas.md" ]]; then cp "$dir/.zelk/atlas.md" "$dest/$mode.atlas.md"; fi
  done
  rm -rf "$dir/.zelk"
}

status=0
for dir in "$@"; do
  dir=$(cd "$dir" && pwd)
  name=$(echo "$dir" | tr '/' '_')
  if [[ ! -f "$out/old/$name.done" ]]; then
    rm -rf "$out/old/$name"
    run_all "$old" "$dir" "$out/old/$name"
    touch "$out/old/$name.done"
  fi
  rm -rf "$out/new/$name"
  run_all "$new" "$dir" "$out/new/$name"
  if diff -r "$out/old/$name" "$out/new/$name" > "$out/$name.diff"; then
    echo "$dir: identical ($(ls "$out/new/$name" | wc -l) outputs)"
    rm -f "$out/$name.diff"
  else
    echo "$dir: DIFFERS, see $out/$name.diff"
    status=1
  fi
done
exit $status
