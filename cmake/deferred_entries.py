#!/usr/bin/env python3
"""Writes the entries through which a program reaches a library whose relocations wait for first use.

usage: deferred_entries.py <map> <entries.c> <options> <archive>... [--direct <function>...]
                          [--open <soname>]

<map> is the map of the program linked without them (-Map with --cref). Every function that a
member of the named archives defines and some other part of the program references gets an entry,
`__wrap_<name>` in <entries.c>, and the linker option `--wrap=<name>` in <options>, so the
program's calls and function pointers reach the entry, which tests a flag and the first time has
src/cli/batch_relocations.cpp relocate the library's data before going on to the function.

A --direct function is called as it is, without an entry: one that reads no relocated word of the
library and calls nothing that does (the direct SHA-256 functions, which read only constants and
the CPU's feature bits), so a process that only hashes never relocates the rest.

When anything else of the library is referenced from outside (its data, say), no entry is written
and the options are empty: cmake/batch_relocations.py then relocates the library at start as before.

With --open, every function of that shared library the program calls gets an entry too, which
jumps through a slot filled the first time by src/cli/open_on_use.cpp (the library opened then,
the function looked up by name), so the library is no longer among those the loader maps at
start and --as-needed leaves it out. If the program references anything of it but functions,
that library is linked as before.

Both files are rewritten only when their text changes, so an unchanged set relinks nothing.
"""

import os
import re
import subprocess
import sys


def cross_references(map_path):
    """{symbol: (defining file, [referencing files])} from the map's cross-reference table."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    try:
        start = lines.index("Cross Reference Table")
    except ValueError:
        return None
    table, current = {}, None
    for line in lines[start + 3:]:
        if not line.strip():
            continue
        if not line[0].isspace():
            parts = line.split(None, 1)
            current = [parts[1].strip() if len(parts) > 1 else None, []]
            table[parts[0]] = current
        elif current is not None:
            if current[0] is None:
                current[0] = line.strip()
            else:
                current[1].append(line.strip())
    return {symbol: (definer, users) for symbol, (definer, users) in table.items()}


def member_of(path, archives):
    return any(f"/{name}(" in path or path.startswith(f"{name}(") for name in archives)


def function_symbols(map_path):
    """The names the map places in code (input sections .text*), as the linker sees them."""
    names = set()
    in_text = False
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(" .text") or line.startswith(" .text."):
                in_text = True
            elif line.startswith(" .") and not line.startswith(" .text"):
                in_text = False
            elif in_text:
                m = re.match(r"^\s+0x[0-9a-f]+\s+([A-Za-z_.$][\w.$@]*)\s*$", line)
                if m:
                    names.add(m.group(1))
    return names


def entries_for(map_path, archives, direct=()):
    table = cross_references(map_path)
    if table is None:
        return None, "the map has no cross-reference table"
    code = function_symbols(map_path)
    wrapped = []
    for symbol, (definer, users) in sorted(table.items()):
        if not definer or not member_of(definer, archives):
            continue
        outside = [u for u in users if not member_of(u, archives)]
        if not outside or symbol in direct:
            continue
        if symbol not in code:
            return None, f"{symbol}, which is not a function, is referenced from {outside[0]}"
        wrapped.append(symbol)
    return wrapped, None


ENTRY = """  .globl __wrap_{0}
  .type __wrap_{0}, @function
__wrap_{0}:
  cmpb $0, zelk_deferred_relocations_ready(%rip)
  je 1f
  jmp __real_{0}
1:
  lea __real_{0}(%rip), %r11
  jmp zelk_deferred_entry_slow
  .size __wrap_{0}, .-__wrap_{0}
"""


OPENED = """  .globl __wrap_{0}
  .type __wrap_{0}, @function
__wrap_{0}:
  mov zelk_opened_{0}(%rip), %r11
  test %r11, %r11
  jz 1f
  jmp *%r11
1:
  lea zelk_opened_{0}(%rip), %r11
  jmp zelk_opened_entry_slow
  .size __wrap_{0}, .-__wrap_{0}
  .pushsection .data
  .balign 8
zelk_opened_{0}:
  .quad 0
  .asciz "{0}"
  .popsection
"""


def opened_entries_for(map_path, soname):
    """The functions of the shared library `soname` the program references, or (None, why)."""
    table = cross_references(map_path)
    if table is None:
        return None, "the map has no cross-reference table"
    # What the library defines, from its own table: only functions can go through an entry.
    definers = {d for d, _ in table.values() if d and d.endswith("/" + soname)}
    kinds = {}
    for path in definers:
        listing = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True)
        if listing.returncode != 0:
            return None, f"cannot list {path}"
        for line in listing.stdout.splitlines():
            parts = line.split()
            if len(parts) == 3:
                kinds[parts[2].split("@")[0]] = parts[1]
    names = []
    for symbol, (definer, users) in sorted(table.items()):
        if not definer or not definer.endswith("/" + soname) or "@" in symbol or symbol not in kinds:
            continue
        # Other shared libraries bind to it themselves; the entries are for the program's own code.
        if not [u for u in users if not re.search(r"\.so(\.[0-9]+)*$", u)]:
            continue
        if kinds[symbol] not in ("T", "i", "W"):
            return None, f"{symbol} is not a function of {soname}"
        names.append(symbol)
    return names, None


def split_direct(words):
    """The archives, the functions after --direct and the library after --open."""
    words = list(words)
    opened = None
    if "--open" in words:
        at = words.index("--open")
        opened = words[at + 1]
        del words[at:at + 2]
    if "--direct" not in words:
        return words, set(), opened
    at = words.index("--direct")
    return words[:at], set(words[at + 1:]), opened


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    map_path, source, options, rest = argv[1], argv[2], argv[3], argv[4:]
    archives, direct, opened = split_direct(rest)
    wrapped, why = entries_for(map_path, archives, direct)
    if wrapped is None:
        print(f"deferred_entries: {', '.join(archives)} relocated at start: {why}")
        wrapped = []
    body = "".join(ENTRY.format(name) for name in wrapped)
    opened_names = []
    if opened:
        opened_names, why = opened_entries_for(map_path, opened)
        if opened_names is None:
            print(f"deferred_entries: {opened} loaded at start: {why}")
            opened_names = []
        body += "".join(OPENED.format(name) for name in opened_names)
        body += f'  .pushsection .rodata\n  .globl zelk_opened_library\n  .hidden zelk_opened_library\nzelk_opened_library:\n  .asciz "{opened if opened_names else ""}"\n  .popsection\n'
    wrapped = wrapped + opened_names
    text = ("/* Generated by cmake/deferred_entries.py from the program's link map: the entries into "
            + ", ".join(archives) + ". */\n"
            + '__asm__(\n  ".pushsection .text\\n"\n'
            + "".join('  "' + line.replace("\\", "\\\\").replace('"', '\\"') + '\\n"\n' for line in body.splitlines())
            + '  ".popsection\\n"\n);\n')
    write_if_changed(source, text)
    write_if_changed(options, "".join(f"--wrap={name}\n" for name in wrapped))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
