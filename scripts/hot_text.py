#!/usr/bin/env python3
"""Writes cmake/hot_text.list and cmake/hot_sections.list: the code and the read-only data the
short commands use, for the link to place together.

usage: scripts/hot_text.py <zelk> [<list> | --keep-names] [--sections <sections>] [--add]
   (default lists: cmake/hot_text.list and cmake/hot_sections.list)

Runs the commands that start by the thousand (--version, the commit hooks, log-intent as the
post-tool-use hook runs it, validate-tool on a Bash call and on Edits, `why` at a new commit and
asked again, with loose and with packed objects) under `valgrind --tool=callgrind`, in a scratch
repository with a HOME of its own, and
lists each function of the program their main thread ran. A function compiled in a section of its
own (an optimised build gives each one its section) is named by that section, and by its object
too where other objects have a local function of that name (valgrind's addresses tell the copies
apart); one from a system archive built without them is named by its archive member, whose whole
code is placed. The
functions most commands share come first, so the commands that run least touch the fewest pages.

The same commands run again under `valgrind --tool=lackey`, whose trace of every load gives the
program's read-only data they read. The link of <zelk> is run again with a map (its build
directory's ninja gives the command), which tells the input section and object of each address:
the sections list names those (`<object glob>(<section>)`), and the code the names list cannot
place (a function several objects define under one name in files of one name, a system object's
code). A section larger than a few pages is left where it is: it would spread the placed data
over as many pages as it leaves. --keep-names leaves the names list as it is and writes the
sections list alone.

The linker keeps one copy of a string literal several objects have, in the first of their
sections it places, so the copy a command reads can be in an object other than the one that reads
it; placed apart, the reader's own copy (or a third object's) is read instead. --add keeps the
entries the sections list has and adds what the program given (linked with that list) still reads
outside them: run again on each new link until the faults bench/startup.sh counts stop falling.

The lists only order the link: a name the program no longer has places nothing, so a stale list
costs start-up time, never the link. Regenerate them from a release build after a change that
moves the short commands' paths (bench/startup.sh shows their page faults).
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
    build = build_directory(program)
    if build is None:
        return {}
    cache = os.path.join(build, "CMakeCache.txt")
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


def build_directory(program):
    """The build tree `program` was linked in (the nearest CMakeCache.txt above it), else
    build/release's, else None."""
    directory = os.path.dirname(program)
    while directory != os.path.dirname(directory):
        if os.path.exists(os.path.join(directory, "CMakeCache.txt")):
            return directory
        directory = os.path.dirname(directory)
    if os.path.exists(os.path.join(ROOT, "build", "release", "CMakeCache.txt")):
        return os.path.join(ROOT, "build", "release")
    return None


def section_headers(program):
    """{name: (address, size)} of the program's allocated sections."""
    headers = {}
    for line in subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m and int(m.group(2), 16):
            headers[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return headers


def link_map(program, work):
    """The path of a map of `program`'s link, run again from its build tree's ninja command into
    `work`; None (and why, on standard error) where there is no such command or the link run again
    lays the program out otherwise (a list or an object changed since it was built)."""
    build = build_directory(program)
    if build is None:
        print("hot_text.py: no build tree for the link map", file=sys.stderr)
        return None
    relative = os.path.relpath(program, build)
    listing = subprocess.run(["ninja", "-C", build, "-t", "commands", relative], capture_output=True, text=True)
    link = next((part for line in reversed(listing.stdout.splitlines()) for part in line.split(" && ")
                 if f" -o {relative}" in part), None)
    if link is None:
        print(f"hot_text.py: ninja in {build} has no link of {relative}", file=sys.stderr)
        return None
    out, path = os.path.join(work, "relinked"), os.path.join(work, "link.map")
    link = link.replace(f" -o {relative}", f" -o {out}").replace(" -Wl,--cref", "")
    link = re.sub(r"-Wl,-Map=\S+", "", link) + f" -Wl,-Map={path}"
    if subprocess.run(link, shell=True, cwd=build, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        print("hot_text.py: the link run again failed", file=sys.stderr)
        return None
    if section_headers(out) != section_headers(program):
        print(f"hot_text.py: {relative} is not as its build tree links it now (rebuild it first)", file=sys.stderr)
        return None
    os.remove(out)
    return path


def map_sections(path):
    """[(address, size, section, file)] of the input sections a GNU ld map places, in address
    order: the reader the link's relocation step uses, its named sections alone."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "batch_relocations", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                                          "batch_relocations.py"))
    batch = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(batch)
    return [s for s in batch.input_sections(path) if s[2].startswith(".")]


def object_glob(file, build):
    """The input-file pattern of a linker script for the object a map names: a system archive's
    member as `*archive:member`, one of the build tree's (thin) archives by the member's path,
    an object outside the build tree by its file name."""
    m = re.match(r"^(.*)\((.*)\)$", file)
    if m:
        archive, member = m.groups()
        if os.path.isabs(archive) and not os.path.realpath(archive).startswith(os.path.realpath(build) + os.sep):
            return f"*{os.path.basename(archive)}:{os.path.basename(member)}"
        file = member
    if os.path.isabs(file):
        return "*/" + os.path.basename(file) if not os.path.realpath(file).startswith(os.path.realpath(build) + os.sep) \
            else "*" + os.path.relpath(file, build)
    return "*" + file


class Placement:
    """The input sections of a link map, found by address."""

    def __init__(self, path):
        self.sections = map_sections(path)
        self.starts = [s[0] for s in self.sections]

    def at(self, address):
        import bisect
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0 and address < self.sections[i][0] + self.sections[i][1]:
            return self.sections[i]
        return None


# Valgrind places a position-independent program at this address.
VALGRIND_BASE = 0x108000


def read_only_reads(program, args, stdin, cwd, env, ranges):
    """The addresses within `ranges` (the program's read-only data, as linked) that a run of the
    program loads from, from lackey's trace of every access; None where the trace does not show
    the program where valgrind is expected to place it."""
    with open(program, "rb") as f:
        head = f.read(64)
    entry = VALGRIND_BASE + int.from_bytes(head[24:32], "little")
    low = min(begin for begin, _ in ranges) + VALGRIND_BASE
    high = max(end for _, end in ranges) + VALGRIND_BASE
    read, write = os.pipe()
    with open(stdin or os.devnull, "rb") as given:
        run = subprocess.Popen(["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-fd={write}", program, *args],
                               cwd=cwd, env=env, stdin=given, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, pass_fds=(write,))
    os.close(write)
    found, started = set(), False
    with os.fdopen(read, encoding="ascii", errors="replace") as trace:
        for line in trace:
            kind = line[:2]
            if kind in (" L", " M"):
                address = int(line[3:line.index(",")], 16)
                if low <= address < high:
                    found.add(address - VALGRIND_BASE)
            elif not started and kind == "I " and int(line[3:line.index(",")], 16) == entry:
                started = True
    run.wait()
    if not started:
        return None
    return {a for a in found if any(begin <= a < end for begin, end in ranges)}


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


# The largest section the sections list places: a table or an object's code much larger than
# the few places of it a command reads spreads the placed sections over more pages than it saves.
LARGEST_DATA = 16 * 1024
LARGEST_CODE = 128 * 1024


def arguments(argv):
    """(program, names list or None to keep it, sections list, whether to add to the sections
    list), or None for a bad command line."""
    rest, names, sections, keep, add = [], os.path.join(ROOT, "cmake", "hot_text.list"), \
        os.path.join(ROOT, "cmake", "hot_sections.list"), False, False
    i = 0
    while i < len(argv):
        if argv[i] == "--keep-names":
            keep = True
        elif argv[i] == "--add":
            add = True
        elif argv[i] == "--sections" and i + 1 < len(argv):
            i += 1
            sections = argv[i]
        elif argv[i].startswith("-"):
            return None
        else:
            rest.append(argv[i])
        i += 1
    if len(rest) not in (1, 2) or (keep and len(rest) == 2):
        return None
    if len(rest) == 2:
        names = rest[1]
    return os.path.realpath(rest[0]), None if keep else names, sections, add


def main():
    given_arguments = arguments(sys.argv[1:])
    if given_arguments is None:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    program, target, sections_target, add = given_arguments
    if not shutil.which("valgrind"):
        print("hot_text.py: valgrind is not installed", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="zelk-hot-text-")
    try:
        path = link_map(program, work)
        if path is None:
            return 1
        placement = Placement(path)
        os.remove(path)
        headers = section_headers(program)
        read_only = [(a, a + size) for name, (a, size) in headers.items() if name.startswith(".rodata")]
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
            # A repository whose objects are packed, with a commit-graph, as most are.
            ("why asked again, packed", ["why", "src/a.py:5"], None),
        ]
        uses = collections.Counter()
        order = {}
        data_uses = collections.Counter()
        data_order = {}
        commits = 0
        for label, args, given in commands:
            for tool in ("lackey", "callgrind"):
                if label == "why at a new commit":
                    # Each run meets a commit it has not seen.
                    commits += 1
                    with open(os.path.join(repo, "a.txt"), "a") as f:
                        f.write("b\n")
                    git("commit", "-qam", f"next {commits}")
                elif tool == "lackey":
                    if label == "why asked again, packed":
                        git("gc", "-q")
                    # The state a hook meets at its thousandth run: the day's update check done, a
                    # repeated question remembered.
                    if label == "inject-trailer":
                        shutil.copy(inputs["msg"], os.path.join(work, "msg.run"))
                    with open(given or os.devnull, "rb") as stdin:
                        subprocess.run([program, *args], cwd=repo, env=env, stdin=stdin,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if label == "inject-trailer":
                    shutil.copy(inputs["msg"], os.path.join(work, "msg.run"))
                if tool == "lackey":
                    reads = read_only_reads(program, args, given, repo, env, read_only)
                    if reads is None:
                        print(f"hot_text.py: no trace of {label} (valgrind placed the program elsewhere)",
                              file=sys.stderr)
                        return 1
                    touched = {}
                    for address in sorted(reads):
                        section = placement.at(address)
                        if section is not None and section[2].startswith(".rodata"):
                            touched.setdefault(section, None)
                    print(f"{label}: {len(touched)} read-only sections", file=sys.stderr)
                    for section in touched:
                        data_uses[section] += 1
                        data_order.setdefault(section, len(data_order))
                    continue
                profile = os.path.join(work, "profile")
                with open(given or os.devnull, "rb") as stdin:
                    subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes", "--demangle=no",
                                    "--dump-instr=yes", f"--callgrind-out-file={profile}.%p", program, *args],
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
        kept = None
        if target is None:
            with open(os.path.join(ROOT, "cmake", "hot_text.list")) as f:
                kept = {line.strip() for line in f if line.strip() and not line.startswith("#")}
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
        code_sections, code_objects = {}, {}
        for name, address, unknown in sorted(uses, key=lambda k: (-uses[k], order[k])):
            if not NAME.match(name) or name.endswith(".cold"):
                continue
            known = address is not None and unknown in offset
            instance = symbols.instance(name, address - offset[unknown] if known else None)
            if instance is None:
                continue
            section = placement.at(instance.address)
            if section is not None:
                code_objects.setdefault(section[3], None)
            named = False
            # A constructor or destructor has two names at one address (C1 and C2, D1 and D2), and
            # valgrind may give either while the section carries one: each name there is listed.
            for alias in symbols.by_address[instance.address]:
                if not NAME.match(alias.name):
                    continue
                if len(symbols.by_name[alias.name]) == 1:
                    entry = members.get(alias.name, alias.name)
                elif alias.file and symbols.unique_in_file(alias):
                    # A local function whose name other objects use too (each translation unit's
                    # clone of a string constructor) is placed by its object, where that object's
                    # source name tells it apart.
                    entry = f"{alias.name} {alias.file}.o"
                else:
                    continue
                # The entry places the function where it names its section or its member.
                if (kept is None or entry in kept) and (":" in entry or (section and section[2] == f".text.{alias.name}")):
                    named = True
                if entry not in placed:
                    placed.add(entry)
                    lines.append(entry)
            # What no name places (`ts_lex` of every grammar, all in files named parser.c; a
            # system object's code) is placed by its input section.
            # (the constructors' .text.startup sections are placed whole already).
            if not named and section is not None and section[2].startswith(".text") \
                    and not section[2].startswith(".text.startup") and section[1] <= LARGEST_CODE:
                code_sections.setdefault(section, None)
        build = build_directory(program)
        entries, left = [], 0
        if add and os.path.exists(sections_target):
            with open(sections_target) as f:
                entries = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        # The string literals and constants of every object whose code runs follow what the
        # commands were seen to read: a literal several objects share is kept once, where the
        # first of its sections is placed, so the copy the running code reads is among these.
        constants = re.compile(r"^\.rodata(\..*)?\.(str1\.\d+|cst\d+)$")
        by_object = collections.defaultdict(list)
        for section in placement.sections:
            if section[3] in code_objects and constants.match(section[2]):
                by_object[section[3]].append(section)
        literals = [section for obj in code_objects for section in by_object[obj]]
        read = sorted(data_uses, key=lambda k: (-data_uses[k], data_order[k]))
        for section in list(code_sections) + read + literals:
            if section[2].startswith(".rodata") and section[1] > LARGEST_DATA:
                left += 1
                continue
            entry = f"{object_glob(section[3], build)}({section[2]})"
            if entry not in entries:
                entries.append(entry)
        print(f"hot_text.py: {left} read-only sections larger than {LARGEST_DATA} bytes left in place",
              file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if target is not None:
        write_list(target, "entries", lines, [
            "The functions the short commands run, most shared first: written by scripts/hot_text.py",
            "from a release build; a function's name, a local function's name and its object, or",
            "archive:member for a system archive's code."])
    write_list(sections_target, "sections", entries, [
        "The input sections the short commands use that hot_text.list cannot name: written by",
        "scripts/hot_text.py from a release build; <object glob>(<section>). Code, then read-only",
        "data: what they read, most shared first, and the literals of each object whose code runs."])
    return 0


def write_list(path, what, items, header):
    """A list file: its comment lines, then one item a line."""
    with open(path, "w") as f:
        f.write("".join(f"# {line}\n" for line in header))
        f.write("".join(item + "\n" for item in items))
    print(f"hot_text.py: {len(items)} {what} written to {path}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
