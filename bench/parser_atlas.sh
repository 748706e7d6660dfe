#!/usr/bin/env bash
# The parser and atlas measurements in one run, from a release build:
#   1. the semantic parser against a bare tree-sitter parse over the Python
#      standard library, on one thread and on every core (zelk_parser_bench);
#   2. corpora of 10,000 and 50,000 source files (bench/atlas_corpus.sh),
#      outside any git repository so `zelk atlas` takes them as the root;
#   3. for each: the atlas of the whole tree against a bare parse of the same
#      files (zelk_atlas_bench: its benchmark lines and the ratios, like with
#      like: the atlas on its parse threads against the bare parse on as many
#      threads, and the atlas on one thread against the bare parse on one;
#      then the atlas as it runs against the one-thread parse, whose CPU
#      ratio mixes unlike thread counts), and the `zelk atlas` command itself
#      under /usr/bin/time -v
#      (wall time, CPU time, peak RSS, RSS per MiB of source, files covered
#      within the scan's bounds). A corpus larger than the scan's file bound
#      (worktree_scan::kTreeScan) is said to be cut there: the command then
#      covers only the first files of the tree, and its numbers are of those.
#
#   bench/parser_atlas.sh [BUILD_DIR]     (default build/release)
#   ZELK_CORPUS_DIR=/tmp/zelk-corpus      where the corpora are made and kept
#   ZELK_SIZES="10000 50000"              the corpus sizes
#   ZELK_SKIP_PARSER=1                    leave out step 1
#   ZELK_SKIP_WHOLE=1                     leave out step 3's whole-tree benchmark
#   ZELK_BASE_BUILD=DIR                   also run that build's `zelk atlas` on each
#                                         corpus in the same run, and compare the
#                                         two atlas.json files (generatedAt aside)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
corpora=${ZELK_CORPUS_DIR:-/tmp/zelk-corpus}
sizes=${ZELK_SIZES:-10000 50000}

for t in bench/zelk_parser_bench bench/zelk_atlas_bench src/cli/zelk; do
  [[ -x "$build/$t" ]] || { echo "missing $build/$t: build zelk_parser_bench zelk_atlas_bench zelk" >&2; exit 1; }
done

if [[ -z "${ZELK_SKIP_PARSER:-}" ]]; then
  echo "== semantic parser against the bare parse"
  "$build/bench/zelk_parser_bench" 2>&1 | sed -n '/^corpus:/p;/thread(s), medians/,$p'
fi

# The scan's file bound, as the source sets it.
bound=$(sed -n "s/.*kTreeScan{\([0-9']*\),.*/\1/p" "$here/../src/code/worktree_scan/worktree_scan.hpp" | tr -d "'")

for n in $sizes; do
  dir="$corpora/$n"
  "$here/atlas_corpus.sh" "$n" "$dir"
  if git -C "$dir" rev-parse --git-dir > /dev/null 2>&1; then
    echo "$dir lies inside a git repository: zelk atlas would take that repository as its root" >&2
    exit 1
  fi
  # Every file's own size: the copies are hard links, which du counts once.
  mib=$(find "$dir" -type f -not -path "$dir/.*" -printf '%s\n' | awk '{s += $1} END {printf "%.1f", s / 1048576}')
  echo
  echo "== $n files ($mib MiB)"
  if [[ -z "${ZELK_SKIP_WHOLE:-}" ]]; then
    ZELK_BENCH_CORPUS="$dir" "$build/bench/zelk_atlas_bench" --benchmark_color=false 2>&1 | grep -E '^(BM_|atlas on )'
  fi
  programs=("$build")
  [[ -z "${ZELK_BASE_BUILD:-}" ]] || programs+=("$(cd "$ZELK_BASE_BUILD" && pwd)")
  for k in "${!programs[@]}"; do
    b=${programs[$k]}
    rm -rf "$dir/.zelk"
    log=$(mktemp)
    (cd "$dir" && /usr/bin/time -v "$b/src/cli/zelk" atlas > /dev/null 2> "$log") || true
    files=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["counts"]["files"])' "$dir/.zelk/atlas.json" 2>/dev/null || echo "?")
    label=$([[ "$b" == "$build" ]] && echo "zelk atlas" || echo "base zelk atlas")
    awk -v mib="$mib" -v files="$files" -v label="$label" -F': ' '
      /Elapsed \(wall clock\)/ { wall = $2 }
      /User time/ { user = $2 }
      /System time/ { sys = $2 }
      /Maximum resident set size/ { rss = $2 / 1024 }
      END {
        printf "%s: wall %s, CPU %.1f s, peak RSS %.0f MiB (%.2f MiB per MiB of source), files with nodes %s\n",
               label, wall, user + sys, rss, rss / mib, files
      }' "$log"
    rm -f "$log"
    if [[ -n "$bound" ]] && (( n > bound )); then
      echo "  (the scan stops at its bound of $bound files: this covers $bound of the $n files)"
    fi
    grep -v '"generatedAt"' "$dir/.zelk/atlas.json" > "$dir/.atlas-$k.json" 2>/dev/null || true
  done
  if (( ${#programs[@]} == 2 )); then
    if cmp -s "$dir/.atlas-0.json" "$dir/.atlas-1.json"; then
      echo "atlas.json: the same as the base build's"
    else
      echo "atlas.json: DIFFERS from the base build's"
    fi
  fi
done
