#!/usr/bin/env python3
"""Fails when a file includes a header of a target its own target does not depend on,
or when two groups of `src/` use each other.

Reads a configured build directory: the targets and their link dependencies
from CMake's dependency graph (`cmake --graphviz`), which file each target
compiles and with which include directories from compile_commands.json. A
header belongs to the target defined in the nearest CMakeLists.txt above it;
headers in a `tests/` directory are test helpers and are checked as part of
every file that includes them. A target may use its own headers, those of the
targets it links directly, and those that reach it through public or interface
links of those. The libraries found on the system are checked through a table
of their header names.

A group is a folder of `src/` (`src/code`, `src/rewind`). A production file
(one outside `tests/` folders, not named `*_test.cpp`) that includes a header
of another group is an arrow from its group to that one; arrows point one
way, so a pair of groups with an arrow each way is reported with one include
of each direction.

usage: check_includes.py <build dir> [<source dir>]
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# Headers of libraries found on the system, by the target that brings them.
SYSTEM_HEADERS = [
    (re.compile(r"git2(\.h|/)"), "PkgConfig::LIBGIT2"),
    (re.compile(r"pcre2\.h"), "PkgConfig::PCRE2"),
    (re.compile(r"toml\+\+/"), "PkgConfig::TOMLPP"),
    (re.compile(r"curl/"), "CURL::headers"),
    (re.compile(r"openssl/"), "OpenSSL::Crypto"),
    (re.compile(r"unicode/"), "ICU::uc"),
    (re.compile(r"sqlite3\.h"), "SQLite::SQLite3"),
    (re.compile(r"(gtest|gmock)/"), "GTest::gtest"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
EDGE = re.compile(r'^\s*"\w+"\s*->\s*"\w+"\s*(\[\s*style\s*=\s*(\w+)\s*\])?\s*//\s*(\S+)\s*->\s*(\S+)\s*$')
DEFINES = re.compile(r"^\s*(?:add_library|add_executable|zelk_library|zelk_test|zelk_group)\(\s*([A-Za-z0-9_]+)", re.M)
SKIP_DIRS = {"build", "third_party", ".git", "node_modules"}


def read_graph(dot_text):
    """{target: [(dependency, style)]} from CMake's graphviz output."""
    deps = {}
    for line in dot_text.splitlines():
        m = EDGE.match(line)
        if m:
            deps.setdefault(m.group(3), []).append((m.group(4), m.group(2) or "solid"))
    return deps


def usable_sets(deps):
    """For each target, the targets whose headers it may include."""
    exported = {}

    def export(t, seen):
        # What a target passes on to whoever links it: itself and its public and interface links.
        if t in exported:
            return exported[t]
        out = {t}
        for d, style in deps.get(t, []):
            if style != "dotted" and d not in seen:
                out |= export(d, seen | {d})
        exported[t] = out
        return out

    usable = {}
    for t in deps:
        out = {t}
        for d, _ in deps[t]:
            out |= export(d, {t, d})
        usable[t] = out
    return usable


def defined_targets(source_dir):
    """{directory: [target]} from every CMakeLists.txt of our own."""
    out = {}
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith(".")]
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            text = f.read()
        names = []
        for m in DEFINES.finditer(text):
            name = m.group(1)
            if m.group(0).lstrip().startswith("zelk_group"):
                name = f"zelk_{name}_tests"
            names.append(name)
        if names:
            out[os.path.normpath(root)] = names
    return out


def is_test_target(name):
    return name.endswith("_tests") or name.endswith("_test")


def header_owners(path, defined):
    """The library targets a header may belong to (every library of the nearest folder that
    defines one: a folder can build a C helper beside its C++ library); empty for test helpers
    and unowned files."""
    d = os.path.dirname(path)
    while True:
        libs = [t for t in defined.get(d, []) if not is_test_target(t)]
        if libs:
            return [] if "tests" in os.path.relpath(path, d).split(os.sep) else libs
        parent = os.path.dirname(d)
        if parent == d:
            return []
        d = parent


def group_of(rel):
    """The group of a path relative to the source directory: `src/<group>/...`, else None."""
    parts = rel.split(os.sep)
    return parts[1] if len(parts) > 2 and parts[0] == "src" else None


def is_production(rel):
    parts = rel.split(os.sep)
    return "tests" not in parts[:-1] and not parts[-1].endswith(("_test.cpp", "_test.hpp"))


def compile_units(build_dir):
    """[(file, target, [include dirs])] from compile_commands.json."""
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    units = []
    for c in commands:
        args = c.get("arguments") or c["command"].split()
        target = None
        dirs = []
        for i, a in enumerate(args):
            m = re.search(r"CMakeFiles/([^/]+)\.dir/", a)
            if m and i > 0 and args[i - 1] == "-o":
                target = m.group(1)
            if a.startswith("-I"):
                dirs.append(a[2:] if len(a) > 2 else args[i + 1])
            elif a == "-isystem" and i + 1 < len(args):
                dirs.append(args[i + 1])
        if target:
            units.append((os.path.normpath(os.path.join(c["directory"], c["file"])), target,
                          [os.path.normpath(os.path.join(c["directory"], d)) for d in dirs]))
    return units


def includes_of(path):
    out = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    out.append((n, m.group(1), m.group(2)))
    except OSError:
        pass
    return out


class Checker:
    def __init__(self, source_dir, deps, defined, include_dirs):
        self.source_dir = os.path.normpath(source_dir)
        self.usable = usable_sets(deps)
        self.known = set(deps) | {d for ds in deps.values() for d, _ in ds}
        self.defined = defined
        self.include_dirs = include_dirs  # {target: [dirs]}
        self.all_dirs = sorted({d for ds in include_dirs.values() for d in ds})
        self.problems = set()
        self.arrows = {}  # {(from group, to group): "file:line" of the first include seen}

    def ours(self, path):
        rel = os.path.relpath(path, self.source_dir)
        return not rel.startswith("..") and rel.split(os.sep)[0] not in SKIP_DIRS

    def resolve(self, including, quoted, name, target):
        dirs = self.include_dirs.get(target) or self.all_dirs
        candidates = ([os.path.dirname(including)] if quoted else []) + dirs
        for d in candidates:
            p = os.path.normpath(os.path.join(d, name))
            if os.path.isfile(p):
                return p
        return None

    def check(self, path, target, seen):
        if path in seen:
            return
        seen.add(path)
        usable = self.usable.get(target, {target})
        for line, kind, name in includes_of(path):
            found = self.resolve(path, kind == '"', name, target)
            if found is None or not self.ours(found):
                if found is None and kind == "<":
                    for pattern, lib in SYSTEM_HEADERS:
                        if pattern.match(name) and lib in self.known and lib not in usable:
                            self.report(path, line, name, lib, target)
                continue
            self.note_arrow(path, line, found)
            owners = header_owners(found, self.defined)
            if not owners or target in owners:
                self.check(found, target, seen)
            elif not any(o in usable for o in owners):
                self.report(path, line, name, owners[-1], target)

    def note_arrow(self, path, line, found):
        rel = os.path.relpath(path, self.source_dir)
        if not is_production(rel):
            return
        source, dest = group_of(rel), group_of(os.path.relpath(found, self.source_dir))
        if source and dest and source != dest:
            self.arrows.setdefault((source, dest), f"{rel}:{line}")

    def two_way_groups(self):
        out = []
        for (a, b), where in self.arrows.items():
            back = self.arrows.get((b, a))
            if back and a < b:
                out.append(f"src/{a} and src/{b} use each other: {where} includes a header of src/{b}, "
                           f"{back} one of src/{a}")
        return out

    def report(self, path, line, name, owner, target):
        rel = os.path.relpath(path, self.source_dir)
        self.problems.add(f"{rel}:{line}: includes {name} of {owner}, which {target} does not depend on")

    def run(self, units):
        for path, target, _ in units:
            if self.ours(path):
                self.check(path, target, set())
        # Every header of a library, whether or not one of its own files includes it.
        for root, dirs, files in os.walk(self.source_dir):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith(".")]
            for f in files:
                if f.endswith((".hpp", ".h")):
                    p = os.path.normpath(os.path.join(root, f))
                    for owner in header_owners(p, self.defined):
                        if owner in self.known:
                            self.check(p, owner, set())
                            break
        return sorted(self.problems | set(self.two_way_groups()))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    source_dir = os.path.abspath(argv[2]) if len(argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as tmp:
        # The graph goes to a directory of its own: CMake writes a file per target beside it.
        dot = os.path.join(tmp, "deps.dot")
        subprocess.run(["cmake", f"--graphviz={dot}", build_dir], check=True, cwd=tmp,
                       stdout=subprocess.DEVNULL)
        with open(dot, encoding="utf-8") as f:
            deps = read_graph(f.read())
    units = compile_units(build_dir)
    include_dirs = {}
    for _, target, dirs in units:
        include_dirs.setdefault(target, dirs)
    problems = Checker(source_dir, deps, defined_targets(source_dir), include_dirs).run(units)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) of targets not depended on or of groups that use each other",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
