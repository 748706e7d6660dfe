#!/usr/bin/env bash
# The main road of zelk on a scratch repository made from examples/sample-project:
# intents with --writes, a sealed intent, the pre-tool-use gate on a destructive command
# and on a write that a logged intent covers, a commit through the git hooks, and a small crew. Everything happens under a temporary directory
# (its own HOME too), and nothing is sent anywhere.
set -euo pipefail
ZELK="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/zelk-run.XXXXXX")"
export HOME="$SCRATCH/home"
export ZELK_TELEMETRY_OPTOUT=1
export ZELK_UPDATE_URL="http://127.0.0.1:9/"
export ZELK_NO_CLOUD_MIRROR=1
export GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
REPO="$SCRATCH/pricing"
cp -r "$ROOT/examples/sample-project" "$REPO"
cd "$REPO"
git init -q -b main
git config user.name "Dana Dev"
git config user.email "dana@example.com"
git add -A
git commit -qm "Start the pricing module"
mkdir -p .zelk && : > .zelk/intent_log.jsonl   # the checkout opts into zelk: it keeps an intent log

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; }
gate() {  # tool name, tool input as JSON
  printf '{"session_id":"demo","cwd":"%s","hook_event_name":"PreToolUse","tool_name":"%s","tool_input":%s}' \
    "$REPO" "$1" "$2" | "$ZELK" validate-tool
}

step "zelk itself"
show "zelk --version"; "$ZELK" --version

step "1. Intents with --writes: why a change is made, and which files it covers"
show 'zelk log-intent "Add a bulk discount to pricing" --type FeatureAdd --writes src/pricing.py,tests/test_pricing.py'
"$ZELK" log-intent "Add a bulk discount to pricing" --type FeatureAdd --writes src/pricing.py,tests/test_pricing.py
show 'ZELK_AGENT=claude zelk log-intent "Round prices half-up" --tool Edit --file src/pricing.py --session s-1 --type BugFix'
ZELK_AGENT=claude "$ZELK" log-intent "Round prices half-up" --tool Edit --file src/pricing.py --session s-1 --type BugFix
echo "The intent log, .zelk/intent_log.jsonl:"
python3 -c 'import json,sys
for line in open(".zelk/intent_log.jsonl"):
    r = json.loads(line)
    print("  ", {k: r[k] for k in ("agent_id", "intent", "intent_type", "writes_paths", "file") if k in r})'

step "2. A sealed intent: a signed block, no log row"
show 'zelk sign-intent "Seal the discount change" --writes src/pricing.py --type FeatureAdd'
SEALED="$("$ZELK" sign-intent "Seal the discount change" --writes src/pricing.py --type FeatureAdd)"
echo "$SEALED"
ID="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("signed_block_id", ""))' "$SEALED")"
if [ -n "$ID" ]; then
  echo "Block .zelk/blocks/$ID.json, mirrored to .zelk/attest/$ID.json; declared writes:"
  python3 -c 'import json,sys; print("  ", json.load(open(sys.argv[1]))["declared_impacts"]["writes_paths"])' ".zelk/blocks/$ID.json"
fi

step "3. The gate on a destructive command: a logged intent never authorizes it"
show 'validate-tool <<< Bash "rm -rf src"'
gate Bash '{"command":"rm -rf src"}'

step "4. The gate on a write that removes a function"
WRITE="{\"file_path\":\"$REPO/src/pricing.py\",\"content\":$(python3 -c 'import json; src=open("src/pricing.py").read(); print(json.dumps(src[:src.index("def legacy_price")].rstrip()+"\n"))')}"
echo "Before any intent mentions it:"
gate Write "$WRITE"
show 'zelk log-intent "Remove the unused legacy_price function from pricing.py" --type Refactor --writes src/pricing.py'
"$ZELK" log-intent "Remove the unused legacy_price function from pricing.py" --type Refactor --writes src/pricing.py
echo "Now the write is covered: the gate prints nothing and leaves the call to the agent"
gate Write "$WRITE"
echo "(nothing printed)"

step "5. A commit through the git hooks: capture, trailer and checkpoint note"
show "zelk enable"
PATH="$(dirname "$ZELK"):$PATH" ZELK_NONINTERACTIVE=1 "$ZELK" enable | sed -n '1,12p'
python3 - <<'PY'
src = open("src/pricing.py").read()
open("src/pricing.py", "w").write(src[:src.index("def legacy_price")].rstrip() + "\n")
PY
git add src/pricing.py
show 'git commit -m "Remove the unused legacy_price function"'
PATH="$(dirname "$ZELK"):$PATH" ZELK_NONINTERACTIVE=1 git commit -qm "Remove the unused legacy_price function" \
  || echo "(the commit was refused: exit status $?)"
echo "The commit message with its trailer:"
git log -1 --format=%B | sed 's/^/   /'
echo "The checkpoint note on it (git notes --ref=zelk show HEAD), first lines:"
git notes --ref=zelk show HEAD 2>/dev/null | head -c 400 | sed 's/^/   /'; echo

step "6. A task on the board, claimed and closed, in the activity feed"
show 'zelk task new "Price the new plan" -p high; zelk task claim <id>; zelk task close <id>'
TASK=$("$ZELK" task new "Price the new plan" -p high --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
"$ZELK" task claim "$TASK" && "$ZELK" task close "$TASK" && "$ZELK" task show "$TASK" && "$ZELK" activity tail -n 3

step "7. A small crew: work nodes in dependency order under .zelk/a2a"
node_id() { python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'; }
show 'zelk crew add "Test the bulk discount" --ac "pytest passes" -p high'
TESTS="$("$ZELK" crew add "Test the bulk discount" --ac "pytest passes" -p high --json | node_id)"
"$ZELK" crew show "$TESTS"
show 'zelk crew add "Document the bulk discount" --ac "README explains it"'
DOCS="$("$ZELK" crew add "Document the bulk discount" --ac "README explains it" --json | node_id)"
show "zelk crew dep $DOCS $TESTS"
"$ZELK" crew dep "$DOCS" "$TESTS"
show "zelk crew ready"
"$ZELK" crew ready
show "zelk crew offer $DOCS"
"$ZELK" crew offer "$DOCS"
show "zelk crew list"
"$ZELK" crew list

step "8. The checkout's status: gatekeeper, guards, checkpoint, session"
show "zelk status"
"$ZELK" status || echo "(exit status $?)"

step "9. What is not built yet says so"
show "zelk runner status"
"$ZELK" runner status || echo "(exit status $?)"

printf '\nScratch repository: %s\n' "$REPO"
