#!/usr/bin/env python3
"""Checks where a program's link placed its functions: each `placed` one inside the .text.hot
output section, each `left` one outside it.

usage: hot_text_check.py <program> --placed <function>... --left <function>...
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
    hot = None
    for line in subprocess.run(["readelf", "-SW", program], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.match(r"^\s*\[\s*\d+\]\s+\.text\.hot\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            hot = (int(m.group(1), 16), int(m.group(1), 16) + int(m.group(2), 16))
    if hot is None:
        print(f"failed: {program} has no .text.hot section")
        return 1
    symbols = {}
    for line in subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    failed = False
    for kind, inside in (("--placed", True), ("--left", False)):
        for name in wanted[kind]:
            if name not in symbols:
                print(f"failed: {name} is not in {program}")
                failed = True
            elif (hot[0] <= symbols[name] < hot[1]) != inside:
                print(f"failed: {name} is {'outside' if inside else 'inside'} .text.hot")
                failed = True
    if not failed:
        print("placed as listed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
