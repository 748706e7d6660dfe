#!/usr/bin/env python3
"""Checks where a program's link placed its functions and data: each `placed` symbol inside the
.text.hot or .rodata.hot output section, each `left` one outside both.

usage: hot_text_check.py <program> --placed <symbol>... --left <symbol>...
"""

import re
import subprocess
import sys


def main(argv):
    program, wanted, kind = argv[0], {"--placed": [], "--left": []}, None
    for arg in argv[1:]:
        if arg in wanted:
            kind = arg
        elif kind:
            wanted[kind].append(arg)
    hot = []
    for line in subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.match(r"^\s*\[\s*\d+\]\s+\.(?:text|rodata)\.hot\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            hot.append((int(m.group(1), 16), int(m.group(1), 16) + int(m.group(2), 16)))
    if not hot:
        print(f"failed: {program} has no .text.hot or .rodata.hot section")
        return 1
    # Each hot section shares its segment with the sections of its kind: code in an executable
    # segment, read-only data in one that is not.
    headers = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True, check=True).stdout
    mapping = headers.split("Section to Segment mapping:")[-1]
    segments = [line.split()[1:] for line in mapping.splitlines() if re.match(r"^\s*\d+\s", line)]
    failed = False
    for segment in segments:
        for name in (".text.hot", ".rodata.hot"):
            if name in segment:
                executable = ".text" in segment and ".rodata" not in segment
                if executable != (name == ".text.hot"):
                    print(f"failed: {name} shares a segment with {' '.join(segment)}")
                    failed = True
    symbols = {}
    for line in subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    for kind, inside in (("--placed", True), ("--left", False)):
        for name in wanted[kind]:
            if name not in symbols:
                print(f"failed: {name} is not in {program}")
                failed = True
            elif any(begin <= symbols[name] < end for begin, end in hot) != inside:
                print(f"failed: {name} is {'outside' if inside else 'inside'} the hot sections")
                failed = True
    if not failed:
        print("placed as listed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
