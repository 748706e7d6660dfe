#!/usr/bin/env python3
"""Checks the semantic parser on a real corpus of Python files.

Every .py file under --root is parsed by zelk-parse-dump; the functions and
classes it reports (kind, name, first line) must be exactly those that
Python's own ast module finds. Files that are not valid UTF-8 or that ast
refuses are skipped and counted. Exits non-zero on any disagreement.
"""

import argparse
import ast
import json
import os
import subprocess
import sys
import tempfile


def ast_definitions(tree):
    found = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            found.append(("function_definition", node.name, node.lineno))
        elif isinstance(node, ast.ClassDef):
            found.append(("class_definition", node.name, node.lineno))
    return sorted(found)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True, help="path of zelk-parse-dump")
    ap.add_argument("--root", required=True)
    args = ap.parse_args()

    files = []
    for dirpath, dirnames, filenames in os.walk(args.root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".py"):
                files.append(os.path.join(dirpath, name))

    expected = {}
    skipped_utf8, skipped_ast = [], []
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            skipped_utf8.append(path)
            continue
        try:
            tree = ast.parse(text, filename=path)
        except (SyntaxError, ValueError):
            skipped_ast.append(path)
            continue
        expected[path] = ast_definitions(tree)

    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as lst:
        lst.write("\n".join(expected) + "\n")
        list_path = lst.name
    try:
        proc = subprocess.run([args.dump, "--paths-from", list_path], capture_output=True, text=True)
    finally:
        os.unlink(list_path)
    if proc.returncode != 0:
        print(proc.stderr, file=sys.stderr)
        print(f"zelk-parse-dump exited with {proc.returncode}", file=sys.stderr)
        return 1

    failures = 0
    seen = set()
    for line in proc.stdout.splitlines():
        row = json.loads(line)
        path = row["path"]
        seen.add(path)
        if not row["ok"]:
            failures += 1
            print(f"FAIL {path}: {row['error']}")
            continue
        got = sorted((n["kind"], n["identifier"], n["start_line"]) for n in row["nodes"])
        want = expected[path]
        if got != want:
            failures += 1
            missing = sorted(set(want) - set(got))
            extra = sorted(set(got) - set(want))
            print(f"MISMATCH {path}: missing {missing[:5]} extra {extra[:5]}")
    for path in expected:
        if path not in seen:
            failures += 1
            print(f"FAIL {path}: no output")

    total_defs = sum(len(v) for v in expected.values())
    print(f"checked {len(expected)} files, {total_defs} definitions; "
          f"skipped {len(skipped_utf8)} not UTF-8, {len(skipped_ast)} refused by ast; "
          f"{failures} disagreeing")
    for path in skipped_utf8 + skipped_ast:
        print(f"  skipped {path}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
