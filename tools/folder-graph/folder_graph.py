#!/usr/bin/env python3
"""Prints the include graph between the daemon's and the client's folders (and common/).

Each folder under daemon/ is one node, named by its folder; common/ is one more. Each folder under
client/ is a node "client/<folder>" (its subfolders belong to it), and the files of client/ itself
are "client/program". An edge A -> B counts the #include lines in A's files that name a header of
B. The report gives the edges, the pairs of folders that include each other (with the line count
each way) and the strongly connected components (the circles of folders).

--check applies the rules and exits with 1 when one is broken: the client's folders include only
folders below them in the client's order (core -> sound -> models -> actions -> forms -> rl ->
toolkit -> desktop, map -> windows, applets -> program, top to bottom reversed: core is the lowest;
desktop and map beside each other include neither) and common/; the client includes
nothing of the daemon, and the daemon and common/ nothing of the client; only the client's
drawing layer (client/rl) includes an OpenGL header; no circle anywhere.

    tools/folder-graph/folder_graph.py              # the whole report
    tools/folder-graph/folder_graph.py --lines A B  # the include lines of A that name B
    tools/folder-graph/folder_graph.py --summary    # the figures only
    tools/folder-graph/folder_graph.py --check      # the broken rules, exit status 1 if any
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
# The OpenGL headers: only the client's drawing layer includes them.
GL_HEADERS = re.compile(r'^(SDL_opengl[^/]*\.h|GL/.*|GLES[0-9]*/.*|epoxy/.*|glad/.*)$')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


# The client's folders from the lowest up; a folder includes only folders of a lower rank.
CLIENT_RANKS = {
    "client/core": 0,
    "client/sound": 1,
    "client/models": 2,
    "client/actions": 3,
    "client/forms": 4,
    "client/rl": 5,
    "client/toolkit": 6,
    "client/desktop": 7,
    "client/map": 7,
    "client/windows": 8,
    "client/applets": 8,
    "client/program": 9,
}


def folder_of_header(path):
    """The node a quoted include names, or None for a header outside daemon/, client/ and common/."""
    parts = path.split("/")
    if parts[0] == "common":
        return "common"
    if parts[0] == "daemon" and len(parts) > 2:
        return parts[1]
    if parts[0] == "client":
        return "client/" + parts[1] if len(parts) > 2 else "client/program"
    return None


def folder_nodes(root, top, prefix):
    """(node, folder) of each folder under top, named prefix + its name."""
    if not os.path.isdir(top):
        return []
    return [(prefix + name, os.path.join(top, name)) for name in sorted(os.listdir(top))
            if os.path.isdir(os.path.join(top, name))]


def source_files(root):
    """(node, path) of every source file of daemon/<folder>/, client/ and common/."""
    nodes = folder_nodes(root, os.path.join(root, "daemon"), "")
    nodes += folder_nodes(root, os.path.join(root, "client"), "client/")
    nodes.append(("common", os.path.join(root, "common")))
    for node, top in nodes:
        for here, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield node, os.path.join(here, name)
    client = os.path.join(root, "client")
    if os.path.isdir(client):
        for name in sorted(os.listdir(client)):
            if name.endswith(SOURCE_SUFFIXES):
                yield "client/program", os.path.join(client, name)


def read_includes(root, gl_lines=None):
    """The folders, and every include line that crosses folders: (from, to, file, line number, text).
    gl_lines, when given, collects (node, file, line number, text) of each OpenGL header included."""
    folders = set()
    crossings = []
    for node, path in source_files(root):
        folders.add(node)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                m = INCLUDE.match(text)
                if not m:
                    s = SYSTEM_INCLUDE.match(text)
                    if s and gl_lines is not None and GL_HEADERS.match(s.group(1)):
                        gl_lines.append((node, os.path.relpath(path, root), number, text.strip()))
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
    folders = sorted(set(folders) | {b for (_, b) in edges})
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


def broken_rules(folders, crossings, gl_lines=()):
    """One line per include that breaks a rule, then one per circle."""
    lines = []
    for node, path, number, text in gl_lines:
        if node.startswith("client/") and node != "client/rl":
            lines.append(f"{path}:{number}: {text}: OpenGL is the drawing layer's (client/rl)")
    for a, b, path, number, text in crossings:
        a_client, b_client = a.startswith("client/"), b.startswith("client/")
        why = None
        if b == "common":
            why = None
        elif a_client and a not in CLIENT_RANKS:
            why = f"{a} is not in the client's order"
        elif a_client and b != "common" and not b_client:
            why = "the client includes the daemon"
        elif not a_client and b_client:
            why = "the client is above this folder"
        elif a_client and b not in CLIENT_RANKS:
            why = f"{b} is not in the client's order"
        elif a_client and CLIENT_RANKS[b] >= CLIENT_RANKS[a]:
            why = f"{b} is not below {a}"
        if why:
            lines.append(f"{path}:{number}: {text}: {why}")
    for c in strongly_connected(folders, edge_counts(crossings)):
        lines.append("circle: " + ", ".join(c))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")),
                        help="the repository (default: this script's repository)")
    parser.add_argument("--lines", nargs=2, metavar=("FROM", "TO"), help="list the include lines of FROM naming TO")
    parser.add_argument("--summary", action="store_true", help="print the figures, pairs and circles only")
    parser.add_argument("--check", action="store_true", help="print the broken rules; exit status 1 if any")
    args = parser.parse_args()
    gl_lines = []
    folders, crossings = read_includes(args.root, gl_lines)
    if args.check:
        broken = broken_rules(folders, crossings, gl_lines)
        for line in broken:
            print(line)
        return 1 if broken else 0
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
