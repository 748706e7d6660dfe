#!/usr/bin/env bash
# The commit road as a user meets it: `git commit` through zelk's hooks
# against plain `git commit`, on repositories built from a real source tree.
#
#   bench/commit_road.sh sizes   [--zelk BIN] [--base BIN] [--sizes "100 2000 20000"] [--runs N]
#   bench/commit_road.sh history [--zelk BIN] [--files 100] [--commits 300]
#   bench/commit_road.sh rss     [--zelk BIN] [--files 20000] [--runs N]
#   bench/commit_road.sh pairs   [--zelk BIN] [--base BIN] [--files 100] [--runs N] [--hooks]
#                                [--parse-dump BIN]
#
# sizes    two repositories of the same files, one with the hooks `zelk enable`
#          installs and one without; each timed run changes 10 files, stages
#          them and commits (hyperfine, the change made in --prepare, so only
#          `git commit` is timed), hooked and plain in the same run; with
#          --base, a third repository hooked by that other program (an older
#          build) is timed in the same run, so old and new meet the same load.
# history  one hooked repository; every commit changes 10 files; the cost of
#          each commit is printed by its position in the history, so a cost
#          that grows with the number of earlier checkpoints shows.
# rss      the peak resident set of N hooked commits (/usr/bin/time -v, which
#          reports the largest process of the commit, hooks included) against
#          the size of the note each commit wrote.
# pairs    the hooked repository (and, with --base, one hooked by that other
#          program) and a plain one take turns: each round changes the same
#          10 files in each and times each whole `git commit`, so all meet the
#          same load; p50, p90 and max per repository, and the slowest rounds
#          (the files a round changes decide much of its cost). With --hooks
#          every hook process is timed too, through a wrapper in the hook
#          scripts (whose start adds to the totals), p50 and p90 per hook.
#          Each slow round names its largest changed file; with --parse-dump
#          (the zelk-parse-dump program) that file's parse alone is timed too
#          (best of 3 whole runs), the part of the round no thread can share.
#
# --source picks the tree the files are copied from (default /usr/include,
# whose C headers the parser reads; /usr/lib/python3.11 also works); a tree
# with fewer files than asked for is copied again under copy-2/, ... --work
# is where the repositories are made (default a temporary directory, removed
# at the end unless --keep).
set -euo pipefail
# shellcheck source=bench/pipeline_advisory.sh
source "$(dirname "$0")/pipeline_advisory.sh"

here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-}
[ -n "$mode" ] && shift
# The internal step hyperfine's --prepare calls: change and stage 10 files.
if [ "$mode" = touch ]; then
  repo=$1
  counter_file=$repo/.git/bench_counter
  n=$(cat "$counter_file" 2>/dev/null || echo 0)
  mapfile -t list < "$repo/.git/bench_files"
  total=${#list[@]}
  changed=()
  for k in 0 1 2 3 4 5 6 7 8 9; do
    f=${list[$(( (n * 10 + k) % total ))]}
    case $f in
      *.py) printf '\n\ndef zelk_bench_%d_%d():\n    return %d\n' "$n" "$k" "$n" >> "$repo/$f" ;;
      *) printf '\nstatic inline int zelk_bench_%d_%d(void) { return %d; }\n' "$n" "$k" "$n" >> "$repo/$f" ;;
    esac
    changed+=("$f")
  done
  echo $((n + 1)) > "$counter_file"
  git -C "$repo" add -- "${changed[@]}"
  exit 0
fi

zelk_bin=${ZELK_BIN:-$here/../build/release/src/cli/zelk}
base_bin=""
sizes="100 2000 20000"
runs=10
files=100
commits=300
source_tree=/usr/include
work=""
keep=0
hooks=0
parse_dump=""
while [ $# -gt 0 ]; do
  case $1 in
    --zelk) zelk_bin=$2; shift 2 ;;
    --base) base_bin=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --commits) commits=$2; shift 2 ;;
    --source) source_tree=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --hooks) hooks=1; shift ;;
    --parse-dump) parse_dump=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

case $mode in sizes|history|rss|pairs) ;; *) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;; esac
[ -x "$zelk_bin" ] || { echo "no zelk program at $zelk_bin (build the release target first)" >&2; exit 1; }
zelk_bin=$(cd "$(dirname "$zelk_bin")" && pwd)/$(basename "$zelk_bin")
if [ -n "$parse_dump" ]; then
  [ -x "$parse_dump" ] || { echo "no parse dump program at $parse_dump" >&2; exit 1; }
  parse_dump=$(cd "$(dirname "$parse_dump")" && pwd)/$(basename "$parse_dump")
fi
if [ -n "$base_bin" ]; then
  [ -x "$base_bin" ] || { echo "no zelk program at $base_bin" >&2; exit 1; }
  base_bin=$(cd "$(dirname "$base_bin")" && pwd)/$(basename "$base_bin")
fi

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/commit-road.XXXXXX")
  [ $keep = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/home/.zelk"
# Embeddings made on this machine, never by a remote service; no prompts.
printf '{"use_local_embeddings": true, "strict_gatekeeper_mode": false}' > "$work/home/.zelk/credentials.json"
export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 ZELK_NONINTERACTIVE=1
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export ZELK_INTENT="bench: change ten files"

# make_repo DIR COUNT HOOKED: the first COUNT source files of the tree, in
# name order, committed once (through the hooks when HOOKED is 1).
make_repo() {
  local dir=$1 count=$2 hooked=$3 program=${4:-$zelk_bin}
  mkdir -p "$dir"
  git -C "$dir" init -q -b main
  (cd "$source_tree" && find . -type f \( -name '*.h' -o -name '*.py' \) -size -256k | LC_ALL=C sort) \
    | sed 's|^\./||' > "$dir/.git/source_files"
  # A tree with fewer files than asked for is copied again under copy-2/,
  # copy-3/, ... until the count is reached.
  local total have=0 copy=1 take prefix
  total=$(wc -l < "$dir/.git/source_files")
  [ "$total" -gt 0 ] || { echo "no source files under $source_tree" >&2; exit 1; }
  : > "$dir/.git/bench_files"
  while [ "$have" -lt "$count" ]; do
    take=$(( count - have < total ? count - have : total ))
    prefix=$([ $copy = 1 ] && echo "" || echo "copy-$copy/")
    mkdir -p "$dir/$prefix"
    sed -n "1,${take}p" "$dir/.git/source_files" > "$dir/.git/copy_files"
    (cd "$source_tree" && tar -cf - -T "$dir/.git/copy_files") | tar -xf - -C "$dir/$prefix"
    sed "s|^|$prefix|" "$dir/.git/copy_files" >> "$dir/.git/bench_files"
    have=$(( have + take ))
    copy=$(( copy + 1 ))
  done
  if [ "$hooked" = 1 ]; then
    (cd "$dir" && "$program" enable --quiet >/dev/null)
    declare_advisory_pipeline "$dir"
  fi
  git -C "$dir" add -A .
  git -C "$dir" commit -q -m "import $count files" >/dev/null 2>&1
}

note_bytes() { git -C "$1" notes --ref=zelk show HEAD 2>/dev/null | wc -c; }
# Whether the newest notes of two repositories agree, ids and times aside.
compare_notes() {
  local drop='"(id|timestamp|checkpoint_id|parent_checkpoint|captured_at|started_at|repo_id|checkout_id)"'
  if cmp -s <(git -C "$1" notes --ref=zelk show HEAD | grep -v -E "$drop") \
            <(git -C "$2" notes --ref=zelk show HEAD | grep -v -E "$drop"); then
    echo "   notes of both programs agree (ids and times aside)"
  else
    echo "   notes of the two programs differ beyond ids and times"
  fi
}

case $mode in
  sizes)
    for n in $sizes; do
      echo "== $n files: hooked vs plain git commit of 10 changed files ($runs runs)"
      rm -rf "$work/hooked-$n" "$work/plain-$n"
      start=$(date +%s%N)
      make_repo "$work/hooked-$n" "$n" 1
      echo "   first hooked commit (every file parsed): $(( ($(date +%s%N) - start) / 1000000 )) ms"
      make_repo "$work/plain-$n" "$n" 0
      base_args=()
      if [ -n "$base_bin" ]; then
        rm -rf "$work/base-$n"
        make_repo "$work/base-$n" "$n" 1 "$base_bin"
        base_args=(--prepare "bash '$here/commit_road.sh' touch '$work/base-$n'" -n "hooked by --base ($n files)"
          "git -C '$work/base-$n' commit -q -m change")
      fi
      hyperfine --style basic --runs "$runs" --warmup 1 \
        --prepare "bash '$here/commit_road.sh' touch '$work/hooked-$n'" -n "hooked ($n files)" \
        "git -C '$work/hooked-$n' commit -q -m change" \
        "${base_args[@]}" \
        --prepare "bash '$here/commit_road.sh' touch '$work/plain-$n'" -n "plain ($n files)" \
        "git -C '$work/plain-$n' commit -q -m change"
      echo "   note of the last commit: $(note_bytes "$work/hooked-$n") bytes"
      if [ -n "$base_bin" ]; then
        compare_notes "$work/hooked-$n" "$work/base-$n"
      fi
      rm -rf "$work/hooked-$n" "$work/plain-$n" "$work/base-$n"
    done
    ;;
  history)
    repo=$work/history-$files
    rm -rf "$repo"
    make_repo "$repo" "$files" 1
    echo "== $commits hooked commits of 10 changed files, $files files: ms per commit"
    printf '%8s %8s\n' commit ms
    for ((i = 1; i <= commits; i++)); do
      bash "$here/commit_road.sh" touch "$repo"
      start=$(date +%s%N)
      git -C "$repo" commit -q -m "change $i" >/dev/null 2>&1
      ms=$(( ($(date +%s%N) - start) / 1000000 ))
      if (( i <= 10 || i % 10 == 0 )); then printf '%8d %8d\n' "$i" "$ms"; fi
    done
    echo "   notes on refs/notes/zelk: $(git -C "$repo" notes --ref=zelk list | wc -l)"
    ;;
  rss)
    repo=$work/rss-$files
    rm -rf "$repo"
    make_repo "$repo" "$files" 1
    for ((i = 1; i <= runs; i++)); do
      bash "$here/commit_road.sh" touch "$repo"
      /usr/bin/time -v git -C "$repo" commit -q -m "change $i" 2> "$work/time.txt" >/dev/null
      rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
      note=$(note_bytes "$repo")
      awk -v r="$rss" -v n="$note" -v w="$wall" -v i="$i" \
        'BEGIN { printf "commit %d: wall %s, peak RSS %.1f MiB, note %.1f MiB, RSS/note %.2f\n", i, w, r/1024, n/1048576, (r*1024)/n }'
    done
    ;;
  pairs)
    names=(hooked)
    make_repo "$work/hooked" "$files" 1
    programs=("$zelk_bin")
    if [ -n "$base_bin" ]; then
      make_repo "$work/base" "$files" 1 "$base_bin"
      names+=(base)
      programs+=("$base_bin")
    fi
    make_repo "$work/plain" "$files" 0
    names+=(plain)
    : > "$work/hook_times"
    if [ $hooks = 1 ]; then
      # Each hook script names the program by its path: that path becomes a
      # wrapper that times the program's run.
      for k in "${!programs[@]}"; do
        wrapper=$work/wrap-${names[$k]}
        # shellcheck disable=SC2016 # the wrapper's own variables expand when it runs
        printf '#!/usr/bin/env bash\nstart=$EPOCHREALTIME\n"%s" "$@"\nstatus=$?\necho "%s $1 $start $EPOCHREALTIME" >> "%s"\nexit $status\n' \
          "${programs[$k]}" "${names[$k]}" "$work/hook_times" > "$wrapper"
        chmod +x "$wrapper"
        for h in pre-commit commit-msg post-commit; do
          sed -i "s|\"${programs[$k]}\"|\"$wrapper\"|g" "$work/${names[$k]}/.git/hooks/$h"
        done
      done
    fi
    # One commit each before timing: the first commit after the import is
    # the first to read a previous checkpoint.
    for r in "${names[@]}"; do
      bash "$here/commit_road.sh" touch "$work/$r"
      git -C "$work/$r" commit -q -m warm >/dev/null 2>&1
    done
    : > "$work/hook_times"
    : > "$work/times"
    echo "== $runs rounds of 10 changed files, $files files: ${names[*]} in turn ($(uptime | sed 's/.*load/load/'))"
    for ((i = 1; i <= runs; i++)); do
      for r in "${names[@]}"; do
        bash "$here/commit_road.sh" touch "$work/$r"
        start=$EPOCHREALTIME
        git -C "$work/$r" commit -q -m "change $i" >/dev/null 2>&1
        echo "$r $i $start $EPOCHREALTIME" >> "$work/times"
      done
    done
    echo "   after: $(uptime | sed 's/.*load/load/')"
    python3 - "$work/times" "$work/hook_times" "$work/hooked/.git/bench_files" "$work/hooked" "$parse_dump" <<'PY'
import collections, os, subprocess, sys, time
times, hook_times, listing, repo, parse_dump = sys.argv[1:6]
def pct(v, p): return v[min(len(v) - 1, int(len(v) * p))]
rows = collections.defaultdict(list)
by_round = collections.defaultdict(dict)
for line in open(times):
    name, i, s, e = line.split()
    ms = (float(e) - float(s)) * 1000
    rows[name].append(ms)
    by_round[int(i)][name] = ms
for name, v in rows.items():
    v = sorted(v)
    print("   %-7s p50 %7.1f ms  p90 %7.1f ms  max %7.1f ms  (%d commits)" % (name, pct(v, .5), pct(v, .9), v[-1], len(v)))
hooks = collections.defaultdict(list)
for line in open(hook_times):
    name, hook, s, e = line.split()
    hooks[(hook, name)].append((float(e) - float(s)) * 1000)
for (hook, name), v in sorted(hooks.items()):
    v = sorted(v)
    print("   %-20s %-7s p50 %6.1f ms  p90 %6.1f ms  max %6.1f ms" % (hook, name, pct(v, .5), pct(v, .9), v[-1]))
# The bytes of the files each round changed: round i (the warm commit was
# round 0) changed entries 10i .. 10i+9 of the list, wrapping.
files = [l.rstrip("\n") for l in open(listing)]
def changed(i):
    return [files[(i * 10 + k) % len(files)] for k in range(10)]
def size(f):
    return os.path.getsize(os.path.join(repo, f))
# The parse of one file alone, as its own process: the best of three runs;
# nothing when the parse fails.
def parse_alone(f):
    best = None
    for _ in range(3):
        start = time.monotonic()
        done = subprocess.run([parse_dump, f], cwd=repo, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ms = (time.monotonic() - start) * 1000
        if done.returncode != 0:
            return None
        best = ms if best is None else min(best, ms)
    return best
def alone_text(f):
    if not parse_dump:
        return ""
    ms = parse_alone(f)
    return ", parsed alone in %.0f ms" % ms if ms is not None else ", its parse alone failed"
slowest = sorted(by_round, key=lambda i: -by_round[i].get("hooked", 0))[:5]
print("   slowest rounds (hooked), with the bytes of the 10 files changed and the largest of them:")
for i in slowest:
    largest = max(changed(i), key=size)
    alone = alone_text(largest)
    print("     round %3d: %s; %d KiB changed; largest %s, %d KiB%s" % (
        i, ", ".join("%s %.0f ms" % (n, ms) for n, ms in by_round[i].items()),
        sum(size(f) for f in changed(i)) // 1024, largest, size(largest) // 1024, alone))
PY
    if [ -n "$base_bin" ]; then
      compare_notes "$work/hooked" "$work/base"
    fi
    ;;
esac
