#!/usr/bin/env bash
# Builds a source tree of exactly N files the work-tree scan reads, from the C
# and C++ headers under /usr/include and the Python files under
# /usr/lib/python3*: the list is taken in a fixed order and repeated in
# numbered copies (copy-0/, copy-1/ ...) until N files stand. Files are hard
# links where the file system allows (nothing here writes into the tree but
# the atlas's own .zelk/ folder), plain copies elsewhere.
#
#   bench/atlas_corpus.sh 10000 build/corpus/10k
#   bench/atlas_corpus.sh 50000 build/corpus/50k
set -euo pipefail

count=${1:?usage: atlas_corpus.sh FILES DIR}
dest=${2:?usage: atlas_corpus.sh FILES DIR}

if [[ -f "$dest/.corpus-files" && "$(cat "$dest/.corpus-files")" == "$count" ]]; then
  echo "$dest: $count files already"
  exit 0
fi
rm -rf "$dest"
mkdir -p "$dest"

list=$(mktemp)
trap 'rm -f "$list"' EXIT
# Only names the scan takes, and no directory it leaves out (hidden, build,
# dist, target, node_modules), so every listed file is one the scan counts.
{
  find /usr/include -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -size -512k
  find /usr/lib/python3* -type f -name '*.py' -size -512k
} | grep -Ev '/(\.[^/]*|build|dist|target|node_modules)/' | LC_ALL=C sort > "$list"
available=$(wc -l < "$list")
if (( available == 0 )); then
  echo "no source files under /usr/include or /usr/lib/python3*" >&2
  exit 1
fi

made=0
copy=0
while (( made < count )); do
  while IFS= read -r src && (( made < count )); do
    target="$dest/copy-$copy${src}"
    mkdir -p "${target%/*}"
    ln "$src" "$target" 2>/dev/null || cp "$src" "$target"
    made=$((made + 1))
  done < "$list"
  copy=$((copy + 1))
done
echo "$count" > "$dest/.corpus-files"
echo "$dest: $count files"
