#!/usr/bin/env python3
"""An independent reckoning of a plugin bundle's digest, written from the
bundle format alone: writes the 32 raw digest bytes of the bundle in argv[1]
to the file argv[2]."""
import hashlib
import json
import os
import sys

LABEL = b"zelk-plugin-bundle-v1"


def files(root):
    out = []
    stack = [(root, "")]
    while stack:
        d, rel = stack.pop()
        for name in os.listdir(d):
            if name.startswith("."):
                continue
            full = os.path.join(d, name)
            r = name if not rel else rel + "/" + name
            if os.path.islink(full):
                continue
            if os.path.isdir(full):
                stack.append((full, r))
            elif os.path.isfile(full):
                if not rel and name == "zelk.plugin.json":
                    continue
                out.append((r.encode(), full))
    return sorted(out)


def main():
    root, dest = sys.argv[1], sys.argv[2]
    with open(os.path.join(root, "zelk.plugin.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    if isinstance(manifest, dict):
        manifest.pop("signature", None)
    canon = json.dumps(manifest, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    h = hashlib.sha256()
    h.update(LABEL + b"\n" + b"manifest\0" + canon + b"\0")
    for rel, full in files(root):
        with open(full, "rb") as f:
            h.update(rel + b"\0" + hashlib.sha256(f.read()).hexdigest().encode() + b"\0")
    with open(dest, "wb") as f:
        f.write(h.digest())


main()
