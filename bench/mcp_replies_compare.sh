#!/usr/bin/env bash
# Replies and files of two `zelk mcp` programs side by side, for one scripted
# sequence of tool calls with changes made between them by "other processes":
# a new intent logged, a work-tree file changed, a snapshot taken, claims of
# other sessions (new, rewritten in place with the same size, removed), a
# message to the session, marker files written and removed, the session's own
# record removed. Each program serves its own copy of one repository; after
# every step the reply and the files under .zelk (session ids, times and
# process ids masked) must be the same for both. Steps follow each other
# within milliseconds, so that a change lands in the same second (and mostly
# the same clock tick) as the read before it.
#
# usage: bench/mcp_replies_compare.sh <reference zelk> [zelk]   (default: build/release/src/cli/zelk)
# Exit 0 when every step agrees; otherwise the first difference is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

REF="$(realpath "${1:?usage: mcp_replies_compare.sh <reference zelk> [zelk]}")"
NEW="$(realpath "${2:-build/release/src/cli/zelk}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/zelk-mcp-compare-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

python3 - "$REF" "$NEW" "$WORK" <<'PY'
import json, os, re, shutil, subprocess, sys, time

ref, new, work = sys.argv[1], sys.argv[2], sys.argv[3]
template = os.path.join(work, "template")
os.makedirs(os.path.join(template, ".zelk"))
def git(*a, cwd=template):
    subprocess.run(["git", *a], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
git("init", "-q")
git("config", "user.email", "dev@example.com")
git("config", "user.name", "Dev")
os.makedirs(os.path.join(template, "src"))
for name in ("a.py", "b.py"):
    with open(os.path.join(template, "src", name), "w") as f: f.write("def f():\n    return 1\n")
git("add", "-A")
git("commit", "-q", "-m", "start")
now = int(time.time())
with open(os.path.join(template, ".zelk", "intent_log.jsonl"), "w") as f:
    for i in range(50):
        f.write(json.dumps({"agent_id": "cmp", "intent": f"change {i}", "timestamp": now - i * 60,
                            "intent_type": "BugFix"}, separators=(",", ":")) + "\n")

def start(program, name):
    # The same last folder name for both: a session record names it.
    repo = os.path.join(work, name, "repo")
    home = os.path.join(work, name, "home")
    shutil.copytree(template, repo, symlinks=True)
    os.makedirs(home)
    env = dict(os.environ, ZELK_AGENT="cmp", HOME=home)
    p = subprocess.Popen([program, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, cwd=repo)
    return {"p": p, "repo": repo, "name": name}

servers = [start(ref, "ref"), start(new, "new")]
seq = [0]
def ask(s, method, params=None):
    seq[0] += 1
    req = {"jsonrpc": "2.0", "id": seq[0], "method": method}
    if params is not None: req["params"] = params
    s["p"].stdin.write((json.dumps(req) + "\n").encode()); s["p"].stdin.flush()
    line = s["p"].stdout.readline()
    if not line: sys.exit(f"mcp_replies_compare.sh: the {s['name']} server ended")
    return json.loads(line)

def call(s, tool, args=None):
    return ask(s, "tools/call", {"name": tool, "arguments": args or {}})

def own_session(s):
    # The session ids this server's records have shown, in the order they
    # first appeared (ids are random, so both runs are matched by that order);
    # the present ones only.
    d = os.path.join(s["repo"], ".zelk", "sessions")
    present = [f[:-5] for f in os.listdir(d) if f.endswith(".json")] if os.path.isdir(d) else []
    seen = s.setdefault("seen", [])
    seen.extend(sorted(i for i in present if i not in seen))
    return [i for i in seen if i in present]

def all_sessions(s):
    own_session(s)
    return s.get("seen", [])

def masked_tree(s):
    # Every file under .zelk with its content; session ids, times and process
    # ids differ between the two runs and are masked.
    root = os.path.join(s["repo"], ".zelk")
    sessions = all_sessions(s)
    out = {}
    for d, dirs, files in os.walk(root):
        for f in files:
            path = os.path.join(d, f)
            rel = os.path.relpath(path, root)
            try: text = open(path, "rb").read().decode("utf-8", "replace")
            except OSError: text = "<unreadable>"
            for i, sid in enumerate(sessions):
                rel = rel.replace(sid, f"<session{i}>"); text = text.replace(sid, f"<session{i}>")
            text = text.replace(os.path.dirname(s["repo"]), "<dir>")
            text = re.sub(r'"(last_heartbeat|started_at|last_activity|claimed_at|created_at|timestamp)": \d+', r'"\1": <t>', text)
            text = re.sub(r'"pid": \d+', '"pid": <pid>', text)
            text = re.sub(r'"(base_commit)": "[0-9a-f]+"', r'"\1": <c>', text)
            text = re.sub(r'"repo_id": "[^"]*"', '"repo_id": <id>', text)
            text = re.sub(r'"checkout_id": "[^"]*"', '"checkout_id": <id>', text)
            if rel.startswith("sentinel/.") and rel.endswith(".lock"): continue
            out[rel] = text
    return out

def write_atomic(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp-cmp"
    with open(tmp, "w") as f: f.write(text)
    os.replace(tmp, path)

def write_in_place(path, text):
    with open(path, "r+") as f:
        f.seek(0); f.write(text); f.truncate()

def other_claims(sid, functions, hb):
    return json.dumps({"session_id": sid, "agent_id": "other", "pid": os.getpid(), "last_heartbeat": hb,
                       "claims": [{"file_path": "src/a.py", "function_name": n, "node_id": None, "claimed_at": hb}
                                  for n in functions], "worktree": None, "branch": "master"}, indent=2)

def message(mid, to):
    return json.dumps({"id": mid, "from_session": "2027-01-01-other001", "from_agent": "other", "to_session": to,
                       "content": "hello", "timestamp": int(time.time()), "read_by": [], "from_worktree": None,
                       "to_worktree": None, "to_agent": None}, indent=2)

hb = int(time.time())
def ev_intent(s):
    with open(os.path.join(s["repo"], ".zelk", "intent_log.jsonl"), "a") as f:
        f.write(json.dumps({"agent_id": "other", "intent": "late change", "timestamp": hb,
                            "intent_type": "Refactor"}, separators=(",", ":")) + "\n")
def ev_logged(s): open(os.path.join(s["repo"], ".zelk", ".intent_logged"), "w").write("1")
def ev_edit(s): open(os.path.join(s["repo"], "src", "a.py"), "a").write("# edited\n")
def ev_edit_b(s): open(os.path.join(s["repo"], "src", "b.py"), "a").write("# edited\n")
def ev_snapshot(s): write_atomic(os.path.join(s["repo"], ".zelk", "snapshots", "src__a.py__1.snap"), "x")
def claims_path(s, sid): return os.path.join(s["repo"], ".zelk", "sentinel", "claims", sid + ".json")
def ev_claim_one(s): write_atomic(claims_path(s, "2027-01-01-other001"), other_claims("2027-01-01-other001", ["fa"], hb))
def ev_claim_two(s): write_atomic(claims_path(s, "2027-01-01-other002"), other_claims("2027-01-01-other002", ["fb"], hb))
# Same size, same inode, same second: only the content changes, and with it the collision count.
def ev_claim_collide(s): write_in_place(claims_path(s, "2027-01-01-other002"), other_claims("2027-01-01-other002", ["fa"], hb))
def ev_claim_apart(s): write_in_place(claims_path(s, "2027-01-01-other002"), other_claims("2027-01-01-other002", ["fc"], hb))
def ev_claim_gone(s): os.remove(claims_path(s, "2027-01-01-other001"))
def ev_marker_wrong(s): write_in_place_or_new(os.path.join(s["repo"], ".zelk", "sentinel", "collisions_pending"), "7")
def write_in_place_or_new(path, text):
    if os.path.exists(path): write_in_place(path, text)
    else: write_atomic(path, text)
def ev_marker_gone(s):
    p = os.path.join(s["repo"], ".zelk", "sentinel", "collisions_pending")
    if os.path.exists(p): os.remove(p)
def ev_message(s):
    write_atomic(os.path.join(s["repo"], ".zelk", "sentinel", "messages", "msg-0000aaaa.json"),
                 message("msg-0000aaaa", own_session(s)[-1]))
def ev_message_read(s):
    p = os.path.join(s["repo"], ".zelk", "sentinel", "messages", "msg-0000aaaa.json")
    m = json.load(open(p)); m["read_by"] = [own_session(s)[-1]]; write_atomic(p, json.dumps(m, indent=2))
def ev_live(s): write_atomic(os.path.join(s["repo"], ".zelk", "live", "impacts_pending"), "2")
def ev_live_same_size(s): write_in_place(os.path.join(s["repo"], ".zelk", "live", "impacts_pending"), "3")
def ev_backfill(s): write_atomic(os.path.join(s["repo"], ".zelk", "agent_pending_backfill.json"), '{"ask": "why?"}')
def ev_session_gone(s):
    for sid in own_session(s): os.remove(os.path.join(s["repo"], ".zelk", "sessions", sid + ".json"))
def ev_own_claims_gone(s):
    for sid in own_session(s):
        p = claims_path(s, sid)
        if os.path.exists(p): os.remove(p)

steps = [None, None, ev_intent, None, ev_edit, None, ev_snapshot, ev_edit_b, ev_logged, ev_claim_one, None,
         ev_claim_two, None, ev_claim_collide, None, None, ev_claim_apart, None, ev_marker_wrong, None,
         ev_claim_collide, ev_marker_gone, None, ev_claim_gone, None, ev_message, None, ev_message_read, None,
         ev_live, ev_live_same_size, None, ev_backfill, None, ev_own_claims_gone, None, ev_session_gone, None, None]
tools = ["zelk_nope", "zelk_intent_summary", "zelk_sentinel_status", "zelk_status"]
for s in servers: ask(s, "initialize", {"clientInfo": {"name": "cmp"}})
failures = 0
for round_ in range(3):
    for i, ev in enumerate(steps):
        tool = tools[i % len(tools)]
        replies, trees = [], []
        for s in servers:
            if ev: ev(s)
            r = call(s, tool, {"since_hours": 0} if tool == "zelk_intent_summary" else {})
            r.pop("id", None)
            text = json.dumps(r, sort_keys=True)
            text = re.sub(r"\b1[0-9]{9}\b", "<t>", text).replace(f",{s['p'].pid},", ",<pid>,")
            for j, sid in enumerate(all_sessions(s)): text = text.replace(sid, f"<session{j}>")
            text = re.sub(r"PID: \d+", "PID: <pid>", text)
            text = text.replace(os.path.dirname(s["repo"]), "<dir>")
            text = re.sub(r"pid: \d+", "pid: <pid>", text)
            if tool in ("zelk_sentinel_status", "zelk_status"):
                # Sessions are listed in the order their folder lists them,
                # which differs between the two runs: compare the lines as a set.
                masked = json.loads(text)
                for item in masked.get("result", {}).get("content", [])[:1]:
                    item["text"] = "\n".join(sorted(item.get("text", "").split("\n")))
                text = json.dumps(masked, sort_keys=True)
            replies.append(text); trees.append(masked_tree(s))
        if replies[0] != replies[1] or trees[0] != trees[1]:
            failures += 1
            print(f"round {round_} step {i} ({ev.__name__ if ev else 'no change'}, {tool}) differs:")
            if replies[0] != replies[1]:
                at = next((k for k, (x, y) in enumerate(zip(*replies)) if x != y), min(map(len, replies)))
                print("  reference: ..." + replies[0][max(0, at - 300):at + 300] + "\n  tested:    ..." +
                      replies[1][max(0, at - 300):at + 300])
            for k in sorted(set(trees[0]) | set(trees[1])):
                if trees[0].get(k) != trees[1].get(k):
                    print(f"  file {k}:\n    reference: {trees[0].get(k)!r}\n    tested:    {trees[1].get(k)!r}")
            break
    if failures: break
    for s in servers: ev_own_claims_gone(s); ev_session_gone(s)
for s in servers:
    s["p"].stdin.close(); s["p"].wait()
print(f"{len(steps) * 3 if not failures else 'some'} steps compared: " + ("same replies and files" if not failures else "DIFFERENT"))
sys.exit(1 if failures else 0)
PY
