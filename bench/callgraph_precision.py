#!/usr/bin/env python3
"""Measures the call edges of zelk's reverse call graph against Python's ast.

The files named on the command line (relative to --root, Python only) are
given to zelk-callgraph-dump, which parses them together and prints every
caller edge. Python's own ast module then says which of those edges it can
confirm, resolving the calls it can resolve without running the code:

- a call by plain name to a function or class bound by a def or class
  statement in an enclosing function scope, or else at module level, of the
  same file; or to a function or class that the file imports by name
  (`from m import f`, `import m` then `m.f()`) from another measured file;
- `self.x()` and `cls.x()` inside a method to the method `x` of the
  enclosing class, or else of the first of its bases (in order, depth first)
  that defines it, a base being a class of the same file or one imported by
  name from another measured file.

A call is attributed to every definition around it, as zelk's nodes carry the
calls of the definitions nested in them; decorators belong to the scope the
decorated definition sits in, and calls inside f-strings are left out, as the
parser leaves strings out. Self edges are dropped on both sides.

Prints the precision (zelk edges ast confirms / zelk edges that a call ast
resolves may have made), the recall (ast edges zelk has / ast edges) and the
overall precision (zelk edges ast confirms / all zelk edges, a lower bound,
since edges of calls on other receivers are counted as wrong), and exits
non-zero when the precision or the recall falls below the minimum given. With --show N, lists up to N edges of each kind of mismatch.
"""

import argparse
import ast
import json
import os
import subprocess
import sys

DEF_TYPES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)
FUNC_TYPES = (ast.FunctionDef, ast.AsyncFunctionDef)


def module_name(relpath):
    parts = relpath[:-3].split("/") if relpath.endswith(".py") else relpath.split("/")
    if parts and parts[-1] == "__init__":
        parts = parts[:-1]
    return ".".join(parts)


class Def:
    def __init__(self, file, node, parent):
        self.file = file
        self.node = node
        self.parent = parent  # enclosing Def, or None at module level
        self.name = node.name
        self.key = (file, node.lineno, node.name)
        self.is_class = isinstance(node, ast.ClassDef)
        self.children = {}  # name -> [Def] bound directly in this definition's body

    def __repr__(self):
        return f"{self.file}:{self.node.lineno}:{self.name}"


def direct_defs(body_owner):
    """Definitions bound directly in a body: nested in compound statements
    (if, try, with, loops) but not inside another definition."""
    out = []
    stack = list(ast.iter_child_nodes(body_owner))
    while stack:
        n = stack.pop()
        if isinstance(n, DEF_TYPES):
            out.append(n)
        elif isinstance(n, ast.stmt) or isinstance(n, (ast.excepthandler, ast.match_case)):
            stack.extend(ast.iter_child_nodes(n))
    out.sort(key=lambda n: (n.lineno, n.col_offset))
    return out


class Module:
    def __init__(self, relpath, tree):
        self.relpath = relpath
        self.name = module_name(relpath)
        self.package = self.name if relpath.endswith("__init__.py") else self.name.rpartition(".")[0]
        self.tree = tree
        self.top = {}  # name -> [Def] at module level
        self.defs = []
        self.imports = {}  # local name -> (module, name or None for a module)
        self._index(tree, None, self.top)
        self._collect_imports(tree)

    def _index(self, owner, parent, table):
        for n in direct_defs(owner):
            d = Def(self.relpath, n, parent)
            self.defs.append(d)
            table.setdefault(n.name, []).append(d)
            self._index(n, d, d.children)

    def _absolute(self, module, level):
        if not level:
            return module or ""
        base = self.package.split(".") if self.package else []
        if level > 1:
            base = base[: len(base) - (level - 1)]
        return ".".join(base + ([module] if module else []))

    def _collect_imports(self, tree):
        for n in ast.walk(tree):
            if isinstance(n, ast.ImportFrom):
                mod = self._absolute(n.module, n.level)
                for alias in n.names:
                    if alias.name != "*":
                        self.imports[alias.asname or alias.name] = (mod, alias.name)
            elif isinstance(n, ast.Import):
                for alias in n.names:
                    if alias.asname:
                        self.imports[alias.asname] = (alias.name, None)
                    else:
                        self.imports[alias.name.split(".")[0]] = (alias.name.split(".")[0], None)


class Reference:
    def __init__(self, modules):
        self.modules = {m.name: m for m in modules}
        self.edges = set()
        # The names each definition calls in a way ast can resolve (by plain
        # name, on self or cls, on an imported module), resolved or not.
        self.judged = {}

    def imported(self, mod, name):
        """The top-level definitions `name` of measured module `mod`, following
        one re-export through that module's own imports."""
        m = self.modules.get(mod)
        if m is None:
            return []
        if name in m.top:
            return m.top[name]
        if name in m.imports:
            sub_mod, sub_name = m.imports[name]
            if sub_name is not None and sub_mod in self.modules and sub_name in self.modules[sub_mod].top:
                return self.modules[sub_mod].top[sub_name]
        return []

    def plain(self, module, scopes, name):
        """Targets of a call by plain name, scopes innermost first."""
        for i, scope in enumerate(scopes):
            if scope.is_class and i > 0:
                continue  # a class body is no scope of the functions inside it
            if name in scope.children:
                return scope.children[name]
        if name in module.top:
            return module.top[name]
        if name in module.imports:
            mod, sub = module.imports[name]
            if sub is not None:
                return self.imported(mod, sub)
        return []

    def attribute(self, module, name, attr):
        """Targets of `m.f()` where m is an imported module."""
        if name in module.imports:
            mod, sub = module.imports[name]
            if sub is None:
                return self.imported(mod, attr)
            if f"{mod}.{sub}" in self.modules:
                return self.imported(f"{mod}.{sub}", attr)
        return []

    def class_of(self, module, cls, name):
        """The class a base expression names, as Defs."""
        if isinstance(name, ast.Name):
            scope = [cls.parent] if cls.parent else []
            found = self.plain(module, [s for s in scope if s], name.id)
            return [d for d in found if d.is_class]
        if isinstance(name, ast.Attribute) and isinstance(name.value, ast.Name):
            return [d for d in self.attribute(module, name.value.id, name.attr) if d.is_class]
        return []

    def method(self, cls, attr, seen):
        if cls.key in seen:
            return []
        seen.add(cls.key)
        if attr in cls.children:
            return cls.children[attr]
        module = self.modules[module_name(cls.file)]
        for base in cls.node.bases:
            for b in self.class_of(module, cls, base):
                found = self.method(b, attr, seen)
                if found:
                    return found
        return []

    def run(self):
        for module in self.modules.values():
            by_node = {id(d.node): d for d in module.defs}
            self._visit(module, module.tree, [], by_node)

    def _visit(self, module, node, stack, by_node):
        if isinstance(node, ast.JoinedStr):
            return
        if isinstance(node, DEF_TYPES):
            for dec in node.decorator_list:
                self._visit(module, dec, stack, by_node)
            inner = [by_node[id(node)]] + stack
            for child in ast.iter_child_nodes(node):
                if child in node.decorator_list:
                    continue
                self._visit(module, child, inner, by_node)
            return
        if isinstance(node, ast.Call) and stack:
            name = self._judged_name(module, node.func)
            if name is not None:
                for caller in stack:
                    self.judged.setdefault(caller.key, set()).add(name)
            for target in self._targets(module, node.func, stack):
                for caller in stack:
                    if caller.key != target.key:
                        self.edges.add((caller.key, target.key))
        for child in ast.iter_child_nodes(node):
            self._visit(module, child, stack, by_node)

    def _judged_name(self, module, func):
        if isinstance(func, ast.Name):
            return func.id
        if isinstance(func, ast.Attribute) and isinstance(func.value, ast.Name):
            receiver = func.value.id
            if receiver in ("self", "cls") or self.attribute(module, receiver, func.attr):
                return func.attr
        return None

    def _targets(self, module, func, stack):
        if isinstance(func, ast.Name):
            return self.plain(module, stack, func.id)
        if isinstance(func, ast.Attribute) and isinstance(func.value, ast.Name):
            receiver = func.value.id
            if receiver in ("self", "cls"):
                # The class of the method the call is in: the innermost class
                # with a function between it and the call.
                for i, d in enumerate(stack):
                    if d.is_class:
                        if i == 0:
                            return []
                        return self.method(d, func.attr, set())
                return []
            return self.attribute(module, receiver, func.attr)
        return []


def zelk_edges(dump, root, files):
    proc = subprocess.run([dump, "--root", root, *files], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        raise SystemExit(f"zelk-callgraph-dump exited with {proc.returncode}")
    data = json.loads(proc.stdout)
    first = {}
    for n in data["nodes"]:
        # A reader sees the first node under an id, as the graph export keeps it.
        first.setdefault(n["node_id"], (n["file"], n["line"], n["identifier"]))
    edges = {}
    for e in data["edges"]:
        pair = (first[e["from"]], first[e["to"]])
        if pair[0] != pair[1]:
            edges[pair] = e["confidence"]
    return edges


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dump", required=True, help="path of zelk-callgraph-dump")
    ap.add_argument("--root", required=True, help="directory the files are relative to")
    ap.add_argument("--min-precision", type=float, default=0.0)
    ap.add_argument("--min-recall", type=float, default=0.0)
    ap.add_argument("--show", type=int, default=0, help="list up to N mismatched edges of each kind")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()

    modules = []
    for rel in args.files:
        with open(os.path.join(args.root, rel), encoding="utf-8") as f:
            modules.append(Module(rel, ast.parse(f.read(), filename=rel)))
    ref = Reference(modules)
    ref.run()
    zelk = zelk_edges(args.dump, args.root, args.files)

    confirmed = [e for e in zelk if e in ref.edges]
    # The edges a call ast can resolve may have made: the caller calls the
    # callee's name plainly, on self or cls, or on an imported module. The
    # rest come from calls on other receivers (obj.name()), which ast cannot
    # judge; they count against the overall precision only.
    judged = [e for e in zelk if e[1][2] in ref.judged.get(e[0], ())]
    precision = len(confirmed) / len(judged) if judged else 1.0
    overall = len(confirmed) / len(zelk) if zelk else 1.0
    recall = len(confirmed) / len(ref.edges) if ref.edges else 1.0
    print(f"files {len(modules)}  zelk edges {len(zelk)} (judged {len(judged)})  ast edges {len(ref.edges)}  "
          f"confirmed {len(confirmed)}")
    print(f"precision {precision:.3f}  recall {recall:.3f}  overall precision {overall:.3f}")

    def show(title, edges):
        if args.show and edges:
            print(title)
            for (a, b) in sorted(edges)[: args.show]:
                label = f"  [{zelk[(a, b)]}]" if (a, b) in zelk else ""
                print(f"  {a[0]}:{a[1]} {a[2]} -> {b[0]}:{b[1]} {b[2]}{label}")

    show("judged zelk edges ast does not confirm:", [e for e in judged if e not in ref.edges])
    show("ast edges zelk lacks:", [e for e in ref.edges if e not in zelk])

    ok = precision >= args.min_precision and recall >= args.min_recall
    if not ok:
        print(f"below the minimum (precision {args.min_precision}, recall {args.min_recall})", file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
