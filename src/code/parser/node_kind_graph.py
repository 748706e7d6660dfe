#!/usr/bin/env python3
"""Writes node_kind_graph.inc: for each grammar the parser reads, which named
node kinds may stand directly under which, from the grammar's node-types.json
(supertypes as kinds whose children are their subtypes) and the named kinds
its grammar.json lets appear anywhere (extras). The parser takes from it which
kinds can hold no definition anywhere below them.

  node_kind_graph.py NPM_DIR OUT          writes OUT
  node_kind_graph.py NPM_DIR OUT --check  fails when OUT is not what it would write
"""
import json
import os
import sys

# Display names as the parser's grammar rows give them, and where each
# grammar's generated files lie under the npm folder.
GRAMMARS = [
    ("Python", "tree-sitter-python/src"),
    ("Rust", "tree-sitter-rust/src"),
    ("TypeScript", "tree-sitter-typescript/typescript/src"),
    ("TSX", "tree-sitter-typescript/tsx/src"),
    ("JavaScript", "tree-sitter-javascript/src"),
    ("Go", "tree-sitter-go/src"),
    ("Java", "tree-sitter-java/src"),
    ("C#", "tree-sitter-c-sharp/src"),
    ("Ruby", "tree-sitter-ruby/src"),
    ("C++", "tree-sitter-cpp/src"),
    ("C", "tree-sitter-c/src"),
    ("PHP", "tree-sitter-php/php/src"),
    ("Swift", "tree-sitter-swift/src"),
    ("Kotlin", "tree-sitter-kotlin/src"),
]


def graph(src):
    with open(os.path.join(src, "node-types.json"), encoding="utf-8") as f:
        types = json.load(f)
    with open(os.path.join(src, "grammar.json"), encoding="utf-8") as f:
        grammar = json.load(f)
    lines = []
    for t in types:
        if not t["named"]:
            if t.get("children") or t.get("fields") or t.get("subtypes"):
                sys.exit(f"{src}: anonymous kind {t['type']!r} has children")
            continue
        below = set()
        for sub in t.get("subtypes", []):
            below.add((sub["type"], sub["named"]))
        for field in t.get("fields", {}).values():
            for c in field["types"]:
                below.add((c["type"], c["named"]))
        for c in t.get("children", {}).get("types", []):
            below.add((c["type"], c["named"]))
        names = sorted(name for name, named in below if named)
        for name in [t["type"]] + names:
            if any(ch.isspace() for ch in name) or '"' in name or "\\" in name:
                sys.exit(f"{src}: kind name {name!r} cannot be written")
        lines.append(" ".join([t["type"]] + names))
    # A named alias node-types.json leaves out (one that renames a supertype)
    # stands for what it renames: written as a kind with that one below it.
    # One whose content is anything but a rule the file lists stays unlisted,
    # which the parser takes as a kind that may hold anything.
    listed = {t["type"] for t in types if t["named"]}
    renames = {}

    def find_aliases(rule):
        if isinstance(rule, dict):
            if rule.get("type") == "ALIAS" and rule.get("named") and rule["value"] not in listed:
                content = rule["content"]
                ok = content.get("type") == "SYMBOL" and content["name"] in listed
                renames.setdefault(rule["value"], set()).add(content["name"] if ok else None)
            for v in rule.values():
                find_aliases(v)
        elif isinstance(rule, list):
            for v in rule:
                find_aliases(v)

    find_aliases(grammar.get("rules", {}))
    for alias, contents in sorted(renames.items()):
        if None in contents or any(ch.isspace() for ch in alias) or '"' in alias or "\\" in alias:
            continue
        lines.append(" ".join([alias] + sorted(contents)))
    extras = sorted({e["name"] for e in grammar.get("extras", []) if e.get("type") == "SYMBOL"})
    lines.append(" ".join(["@extras"] + extras))
    return lines


def render(npm):
    out = [
        "// Written by node_kind_graph.py from the grammars' node-types.json and",
        "// grammar.json; do not edit. Each line: a named kind, then the named kinds",
        "// that may stand directly under it; '@extras' lists the named kinds that may",
        "// stand anywhere.",
        "",
        "struct KindGraph {",
        "  const char* grammar;",
        "  const char* lines;",
        "};",
        "",
        "constexpr KindGraph kKindGraphs[] = {",
    ]
    for name, rel in GRAMMARS:
        out.append(f'    {{"{name}",')
        for line in graph(os.path.join(npm, rel)):
            out.append(f'     "{line}\\n"')
        out[-1] += "},"
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] != "--check"):
        sys.exit(__doc__)
    text = render(sys.argv[1])
    if len(sys.argv) == 4:
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{sys.argv[2]} is not what node_kind_graph.py writes from {sys.argv[1]}: run it again")
        return
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
