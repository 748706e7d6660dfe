#!/usr/bin/env python3
"""Writes cmake/hot_text.list: the code the short commands run, for the link to place together.

usage: scripts/hot_text.py <zelk> [<list>]   (default list: cmake/hot_text.list)

Runs the commands that start by the thousand (--version, the commit hooks, log-intent as the
post-tool-use hook runs it, validate-tool on a Bash call and on Edits, `why` at a new commit and
asked again) under `valgrind --tool=callgrind`, in a scratch repository with a HOME of its own, and
lists each function of the program their main thread ran. A function compiled in a section of its
own (an optimised build gives each one its section) is named by that section, and by its object
too where other objects have a local function of that name (valgrind's addresses tell the copies
apart); one from a system archive built without them is named by its archive member, whose whole
code is placed. The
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
    """[(name, address, unknown)] of the functions of `program` in a callgrind profile
    (--dump-instr=yes), in the order the profile names them; the address is the lowest one run,
    in valgrind's placing of the program (None where the profile gives none), and `unknown` says
    valgrind gave the code no object."""
    names, objects, seen = {}, {}, {}
    current_object, current, expect, unknown = None, None, False, False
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
                current, expect = compressed(line[3:].strip(), names), True
                # Valgrind names the program's code outside its .text section (the placed code
                # itself) by function alone, of an unknown object.
                unknown = current_object == "???"
                if not (unknown or (current_object and os.path.realpath(current_object) == program)):
                    current = None
            elif expect:
                # The first position after a function's name is written in full.
                expect = False
                if current is not None:
                    address = int(line.split()[0], 16) if line.startswith("0x") else None
                    seen.setdefault((current, address, unknown), None)
    return list(seen)


def compressed(text, table):
    m = re.match(r"^\((\d+)\)(?: (.*))?$", text)
    if not m:
        return text
    if m.group(2) is not None:
        table[m.group(1)] = m.group(2)
    return table.get(m.group(1), "")


def archive_members(program):
    """{symbol: 'archive:member'} for the functions of the system archives the build of `program`
    links (its CMakeCache.txt, else build/release's, names them) that have no section of their
    own. A local function is taken only where its name is one archive member's alone."""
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
        # A member compiled with a section for each function is placed function by function.
        sectioned, member = set(), None
        headers = subprocess.run(["objdump", "-h", archive], capture_output=True, text=True).stdout
        for line in headers.splitlines():
            m = re.match(r"^(\S+):\s+file format", line)
            if m:
                member = m.group(1)
                continue
            parts = line.split()
            if member and len(parts) > 1 and parts[0].isdigit() and parts[1].startswith(".text."):
                sectioned.add((member, parts[1][len(".text."):]))
        listing = subprocess.run(["nm", "-A", "--defined-only", archive], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in ("T", "t") and parts[0].count(":") == 2:
                _, member, _ = parts[0].split(":")
                if (member, parts[2]) not in sectioned:
                    places[parts[2]].add(f"{os.path.basename(archive)}:{member}")
    return {name: next(iter(where)) for name, where in places.items() if len(where) == 1}


class Symbol:
    def __init__(self, name, address, size, file):
        self.name, self.address, self.size, self.file = name, address, size, file


class Functions:
    """The program's function symbols, each with its size and the source file of its object
    (the symbol table lists an object's local symbols after a FILE symbol naming its source)."""

    def __init__(self):
        self.by_name = collections.defaultdict(list)
        self.by_address = collections.defaultdict(list)

    def instance(self, name, address):
        places = self.by_name.get(name, [])
        if len(places) == 1:
            return places[0]
        if address is None:
            return None
        for s in places:
            if s.address <= address < s.address + max(s.size, 1):
                return s
        return None

    def unique_in_file(self, symbol):
        return sum(1 for s in self.by_name[symbol.name] if s.file == symbol.file) == 1


def program_functions(program):
    functions = Functions()
    listing = subprocess.run(["readelf", "-sW", program], capture_output=True, text=True, check=True).stdout
    file = None
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) < 8 or not parts[0].endswith(":"):
            if line.startswith("Symbol table"):
                file = None
            continue
        value, size, kind, bind, ndx = parts[1], parts[2], parts[3], parts[4], parts[6]
        name = parts[7].split("@")[0]
        if kind == "FILE":
            file = name
        elif kind in ("FUNC", "IFUNC") and ndx != "UND":
            s = Symbol(name, int(value, 16), int(size, 0) if not size.startswith("0x") else int(size, 16),
                       file if bind == "LOCAL" else None)
            if any(o.address == s.address and o.name == s.name for o in functions.by_name[name]):
                continue
            functions.by_name[name].append(s)
            functions.by_address[s.address].append(s)
    return functions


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
                subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--demangle=no", "--dump-instr=yes",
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
            for key in found:
                uses[key] += 1
                order.setdefault(key, len(order))
        members = archive_members(program)
        symbols = program_functions(program)
        # Valgrind gives addresses at an offset of its own, one for the program's .text and another
        # for the code it counts as of no object: the one most functions there run from their
        # first byte.
        shifts = collections.defaultdict(collections.Counter)
        for name, address, unknown in uses:
            places = symbols.by_name.get(name, [])
            if address is not None and len(places) == 1:
                shifts[unknown][address - places[0].address] += 1
        offset = {unknown: shift.most_common(1)[0][0] for unknown, shift in shifts.items()}
        lines, placed = [], set()
        for name, address, unknown in sorted(uses, key=lambda k: (-uses[k], order[k])):
            if not NAME.match(name) or name.endswith(".cold"):
                continue
            known = address is not None and unknown in offset
            instance = symbols.instance(name, address - offset[unknown] if known else None)
            if instance is None:
                continue
            # A constructor or destructor has two names at one address (C1 and C2, D1 and D2), and
            # valgrind may give either while the section carries one: each name there is listed.
            for alias in symbols.by_address[instance.address]:
                if not NAME.match(alias.name):
                    continue
                if len(symbols.by_name[alias.name]) == 1:
                    entry = members.get(alias.name, alias.name)
                elif alias.file and symbols.unique_in_file(alias):
                    # A local function whose name other objects use too (each translation unit's
                    # clone of a string constructor, `ts_lex` of every grammar) is placed by its
                    # object, where that object's source name tells it apart.
                    entry = f"{alias.name} {alias.file}.o"
                else:
                    continue
                if entry not in placed:
                    placed.add(entry)
                    lines.append(entry)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(target, "w") as f:
        f.write("# The functions the short commands run, most shared first: written by scripts/hot_text.py\n")
        f.write("# from a release build; a function's name, a local function's name and its object, or\n")
        f.write("# archive:member for a system archive's code.\n")
        f.write("".join(line + "\n" for line in lines))
    print(f"hot_text.py: {len(lines)} entries written to {target}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
