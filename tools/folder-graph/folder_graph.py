#!/usr/bin/env python3
"""Prints the include graph between the daemon's folders (and common/).

Each folder under daemon/ is one node, and common/ is one more. An edge A -> B counts the
#include lines in A's files that name a header of B. The report gives the edges, the pairs of
folders that include each other (with the line count each way) and the strongly connected
components (the circles of folders).

    tools/folder-graph/folder_graph.py              # the whole report
    tools/folder-graph/folder_graph.py --lines A B  # the include lines of A that name B
    tools/folder-graph/folder_graph.py --summary    # the figures only
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def folder_of_header(path):
    """The node a quoted include names, or None for a header outside daemon/ and common/."""
    parts = path.split("/")
    if parts[0] == "common":
        return "common"
    if parts[0] == "daemon" and len(parts) > 2:
        return parts[1]
    return None


def source_files(root):
    """(node, path) of every source file of daemon/<folder>/ and common/."""
    daemon = os.path.join(root, "daemon")
    nodes = [(name, os.path.join(daemon, name)) for name in sorted(os.listdir(daemon))
             if os.path.isdir(os.path.join(daemon, name))]
    nodes.append(("common", os.path.join(root, "common")))
    for node, top in nodes:
        for here, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield node, os.path.join(here, name)


def read_includes(root):
    """The folders, and every include line that crosses folders: (from, to, file, line number, text)."""
    folders = set()
    crossings = []
    for node, path in source_files(root):
        folders.add(node)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                m = INCLUDE.match(text)
                if not m:
                    continue
                target = folder_of_header(m.group(1))
                if target and target != node:
                    crossings.append((node, target, os.path.relpath(path, root), number, text.strip()))
    return sorted(folders), crossings


def edge_counts(crossings):
    edges = {}
    for a, b, *_ in crossings:
        edges[(a, b)] = edges.get((a, b), 0) + 1
    return edges


def strongly_connected(folders, edges):
    """Tarjan's components, each sorted; the components of more than one folder, largest first."""
    succ = {f: sorted(b for (a, b) in edges if a == f) for f in folders}
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            found.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for f in folders:
        if f not in index:
            visit(f)
    return sorted((c for c in found if len(c) > 1), key=lambda c: (-len(c), c))


def mutual_pairs(edges):
    """(a, b, lines a->b, lines b->a) for each pair that includes each other, most lines first."""
    pairs = [(a, b, n, edges[(b, a)]) for (a, b), n in edges.items() if a < b and (b, a) in edges]
    return sorted(pairs, key=lambda p: (-(p[2] + p[3]), p[0], p[1]))


def report(folders, crossings, summary_only):
    edges = edge_counts(crossings)
    pairs = mutual_pairs(edges)
    comps = strongly_connected(folders, edges)
    print(f"folders {len(folders)}, edges {len(edges)}, include lines {len(crossings)}, "
          f"mutual pairs {len(pairs)}, circles {len(comps)}")
    if not summary_only:
        print("\nedges (from -> to: lines)")
        for a in folders:
            outs = sorted(((b, n) for (x, b), n in edges.items() if x == a), key=lambda e: (-e[1], e[0]))
            if outs:
                print(f"  {a} -> " + ", ".join(f"{b} {n}" for b, n in outs))
    print("\nmutual pairs (a/b: lines a->b and b->a)")
    for a, b, n, m in pairs:
        print(f"  {a}/{b}: {n} and {m}")
    print("\ncircles (strongly connected components)")
    for c in comps:
        print(f"  {len(c)}: " + ", ".join(c))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")),
                        help="the repository (default: this script's repository)")
    parser.add_argument("--lines", nargs=2, metavar=("FROM", "TO"), help="list the include lines of FROM naming TO")
    parser.add_argument("--summary", action="store_true", help="print the figures, pairs and circles only")
    args = parser.parse_args()
    folders, crossings = read_includes(args.root)
    if args.lines:
        a, b = args.lines
        for x, y, path, number, text in crossings:
            if x == a and y == b:
                print(f"{path}:{number}: {text}")
        return 0
    report(folders, crossings, args.summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
