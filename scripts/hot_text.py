#!/usr/bin/env python3
"""Writes cmake/hot_text.list: the code the short commands run, for the link to place together.

usage: scripts/hot_text.py <zelk> [<list>]   (default list: cmake/hot_text.list)

Runs the commands that start by the thousand (--version, the commit hooks, log-intent as the
post-tool-use hook runs it, validate-tool on a Bash call and on Edits, `why` at a new commit and
asked again) under `valgrind --tool=callgrind`, in a scratch repository with a HOME of its own, and
lists each function of the program their main thread ran. A function compiled in a section of its
own (an optimised build gives each one its section) is named by that section; one from a system
archive built without them is named by its archive member, whose whole code is placed. The
functions most commands share come first, so the commands that run least touch the fewest pages.

The list only orders the link: a name the program no longer has places nothing, so a stale list
costs start-up time, never the link. Regenerate it from a release build after a change that moves
the short commands' paths (bench/startup.sh shows their page faults).
"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = re.compile(r"^[A-Za-z_.$][A-Za-z0-9_.$]*$")


def scratch(work):
    """A repository as the hooks see it, and the hook payloads; returns (repo, env, inputs)."""
    home, repo = os.path.join(work, "home"), os.path.join(work, "repo")
    os.makedirs(os.path.join(repo, "src"))
    os.makedirs(os.path.join(repo, ".zelk"))
    os.makedirs(home)
    env = dict(os.environ, HOME=home, GIT_CONFIG_NOSYSTEM="1")
    # The usage event is built as at every start, but never reaches the network from here.
    env["ZELK_TELEMETRY_URL"] = "http://127.0.0.1:9"
    env["ZELK_UPDATE_URL"] = "http://127.0.0.1:9"

    def git(*args):
        subprocess.run(["git", "-C", repo, *args], check=True, env=env, stdout=subprocess.DEVNULL)

    git("init", "-q")
    git("config", "user.email", "dev@example.com")
    git("config", "user.name", "dev")
    with open(os.path.join(repo, "src", "a.py"), "w") as f:
        f.write("def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n")
    with open(os.path.join(repo, "a.txt"), "w") as f:
        f.write("a\n")
    with open(os.path.join(repo, "src", "big.py"), "w") as f:
        for i in range(400):
            f.write(f"def f{i}(x):\n    y = x + {i}\n    return y * 2\n\n\n")
    git("add", "-A")
    git("commit", "-qm", "init")
    open(os.path.join(repo, ".zelk", "intent_log.jsonl"), "w").close()

    def payload(name, text):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text.replace("@R@", repo))
        return path

    inputs = {
        "post": payload("post.json", '{"session_id":"s1","transcript_path":"/dev/null","cwd":"@R@",'
                        '"hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{"file_path":'
                        '"@R@/src/a.py","old_string":"return b * 2","new_string":"return b * 3"},'
                        '"tool_response":{"filePath":"@R@/src/a.py","success":true}}\n'),
        "bash": payload("bash.json", '{"session_id":"s1","transcript_path":"/dev/null","cwd":"@R@",'
                        '"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":'
                        '"mv a.txt b.txt"}}\n'),
        "edit": payload("edit.json", '{"session_id":"s1","transcript_path":"/dev/null","cwd":"@R@",'
                        '"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":'
                        '"@R@/src/a.py","old_string":"def scale(b):\\n    return b * 2\\n","new_string":""}}\n'),
        "edit_big": payload("edit_big.json", '{"session_id":"s1","transcript_path":"/dev/null","cwd":"@R@",'
                            '"hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":'
                            '"@R@/src/big.py","old_string":"def f200(x):\\n    y = x + 200\\n    return y * 2\\n",'
                            '"new_string":""}}\n'),
        "msg": payload("msg", "A change\n"),
    }
    return repo, env, inputs, git


def main_thread_functions(profile, program):
    """The functions of `program` in a callgrind profile, in the order the profile names them."""
    names, objects, seen = {}, {}, []
    current_object = None
    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            # A name is given in full once, wherever it first appears, and by its number after.
            if line.startswith("cob="):
                compressed(line[4:].strip(), objects)
            elif line.startswith("cfn="):
                compressed(line[4:].strip(), names)
            elif line.startswith("ob="):
                current_object = compressed(line[3:].strip(), objects)
            elif line.startswith("fn="):
                name = compressed(line[3:].strip(), names)
                # Valgrind names the program's code outside its .text section (the placed code
                # itself) by function alone, of an unknown object.
                if current_object == "???" or (current_object and os.path.realpath(current_object) == program):
                    seen.append(name)
    return list(dict.fromkeys(seen))


def compressed(text, table):
    m = re.match(r"^\((\d+)\)(?: (.*))?$", text)
    if not m:
        return text
    if m.group(2) is not None:
        table[m.group(1)] = m.group(2)
    return table.get(m.group(1), "")


def archive_members(program):
    """{symbol: 'archive:member'} for the functions of the system archives the build of `program`
    links (its CMakeCache.txt, else build/release's, names them), which are compiled without a section each. A local
    function is taken only where its name is one archive member's alone."""
    cache, directory = None, os.path.dirname(program)
    while directory != os.path.dirname(directory):
        if os.path.exists(os.path.join(directory, "CMakeCache.txt")):
            cache = os.path.join(directory, "CMakeCache.txt")
            break
        directory = os.path.dirname(directory)
    if cache is None and os.path.exists(os.path.join(ROOT, "build", "release", "CMakeCache.txt")):
        cache = os.path.join(ROOT, "build", "release", "CMakeCache.txt")
    if cache is None:
        return {}
    archives = []
    with open(cache) as f:
        for line in f:
            m = re.match(r"^ZELK_ARCHIVE_[^:=]+:FILEPATH=(/.*\.a)$", line.strip())
            if m and os.path.exists(m.group(1)):
                archives.append(m.group(1))
    places = collections.defaultdict(set)
    for archive in sorted(set(archives)):
        listing = subprocess.run(["nm", "-A", "--defined-only", archive], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in ("T", "t") and parts[0].count(":") == 2:
                _, member, _ = parts[0].split(":")
                places[parts[2]].add(f"{os.path.basename(archive)}:{member}")
    return {name: next(iter(where)) for name, where in places.items() if len(where) == 1}


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    program = os.path.realpath(sys.argv[1])
    target = sys.argv[2] if len(sys.argv) == 3 else os.path.join(ROOT, "cmake", "hot_text.list")
    if not shutil.which("valgrind"):
        print("hot_text.py: valgrind is not installed", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="zelk-hot-text-")
    try:
        repo, env, inputs, git = scratch(work)
        commands = [
            ("--version", [], None),
            ("inject-trailer --help", ["inject-trailer", "--help"], None),
            ("inject-trailer", ["inject-trailer", os.path.join(work, "msg.run")], None),
            ("verify-intent --staged", ["verify-intent", "--staged"], None),
            ("log-intent", ["log-intent", "claude Edit on src/a.py", "--tool", "Edit", "--file", "src/a.py",
                            "--session", "s1"], inputs["post"]),
            ("validate-tool (Bash)", ["validate-tool"], inputs["bash"]),
            ("validate-tool (Edit)", ["validate-tool"], inputs["edit"]),
            ("validate-tool (Edit, 2,000 lines)", ["validate-tool"], inputs["edit_big"]),
            ("why at a new commit", ["why", "src/a.py:5"], None),
            ("why asked again", ["why", "src/a.py:5"], None),
        ]
        uses = collections.Counter()
        order = {}
        for label, args, given in commands:
            if label == "inject-trailer":
                shutil.copy(inputs["msg"], os.path.join(work, "msg.run"))
            if label == "why at a new commit":
                with open(os.path.join(repo, "a.txt"), "a") as f:
                    f.write("b\n")
                git("commit", "-qam", "next")
            else:
                # The state a hook meets at its thousandth run: the day's update check done, a
                # repeated question remembered.
                with open(given or os.devnull, "rb") as stdin:
                    subprocess.run([program, *args], cwd=repo, env=env, stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if label == "inject-trailer":
                    shutil.copy(inputs["msg"], os.path.join(work, "msg.run"))
            profile = os.path.join(work, "profile")
            with open(given or os.devnull, "rb") as stdin:
                subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--demangle=no",
                                f"--callgrind-out-file={profile}.%p", program, *args],
                               cwd=repo, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            runs = sorted(p for p in os.listdir(work) if p.startswith("profile.") and p.endswith("-01"))
            if not runs:
                print(f"hot_text.py: no profile of {label}", file=sys.stderr)
                return 1
            found = main_thread_functions(os.path.join(work, runs[0]), program)
            for p in os.listdir(work):
                if p.startswith("profile."):
                    os.remove(os.path.join(work, p))
            print(f"{label}: {len(found)} functions", file=sys.stderr)
            for name in found:
                uses[name] += 1
                order.setdefault(name, len(order))
        members = archive_members(program)
        # A local function whose name several objects use (each grammar's lexer is `ts_lex`) is
        # named here by that alone, and its section name would place every one of them.
        # A constructor or destructor has two names at one address (C1 and C2, D1 and D2), and
        # valgrind may give either while the section carries one: each name at the address is
        # listed.
        defined, at, names_at = collections.Counter(), {}, collections.defaultdict(list)
        listing = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in ("T", "t", "W", "i"):
                defined[parts[2]] += 1
                at[parts[2]] = int(parts[0], 16)
                names_at[int(parts[0], 16)].append(parts[2])
        lines, placed = [], set()
        for name in sorted(uses, key=lambda n: (-uses[n], order[n])):
            if not NAME.match(name) or name.endswith(".cold") or defined[name] != 1:
                continue
            for alias in [name] + sorted(set(names_at[at[name]]) - {name}):
                if defined[alias] != 1 or not NAME.match(alias):
                    continue
                entry = members.get(alias, alias)
                if entry not in placed:
                    placed.add(entry)
                    lines.append(entry)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(target, "w") as f:
        f.write("# The functions the short commands run, most shared first: written by scripts/hot_text.py\n")
        f.write("# from a release build; a function's name, or archive:member for a system archive's code.\n")
        f.write("".join(line + "\n" for line in lines))
    print(f"hot_text.py: {len(lines)} entries written to {target}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
