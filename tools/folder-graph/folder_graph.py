#!/usr/bin/env python3
"""Prints the include graph between the daemon's and the client's folders (and common/).

Each folder under daemon/ is one node, named by its folder; common/ is one more. Each folder under
client/ is a node "client/<folder>" (its subfolders belong to it), and the files of client/ itself
are "client/program". An edge A -> B counts the #include lines in A's files that name a header of
B. A call edge A -> B counts the uses in A's files of a function defined (not static, not in an
unnamed namespace) in a .cpp file of B: a call, a function's address taken, or a declaration in A's
header of a function B defines. The report gives the edges, the pairs of folders that include each
other (with the line count each way) and the strongly connected components (the circles of folders)
of the includes and the calls together.

--check applies the rules and exits with 1 when one is broken: the daemon's folders include and
call only folders below them in the daemon's order (DAEMON_RANKS, as LAYOUT.md states it); the
client's folders include only folders below them in the client's order (core -> sound -> models ->
actions -> forms, repository, applets/host -> rl, applets/editor -> toolkit -> desktop, map ->
windows, applets -> program, top to bottom reversed: core is the lowest; folders beside each other
include neither; the applets' host and editor are floors of their own, CLIENT_SUBFLOORS) and
common/; no client file outside the actions, the core, the models, the repository and the applets'
API library calls the command layer's senders (COMMAND_SENDERS); the
client includes nothing of the daemon, and the daemon and common/ nothing of the client; only the
client's drawing layer (client/rl) includes an OpenGL header; no circle anywhere, of includes or of
calls. When the repository has LAYOUT.md, --check also holds it true: the daemon's and the client's
orders it states are the ones here, and every source file it names by its file name exists; and
README.md's folder map has one line for each folder of daemon/, client/ and tools/, in those orders.

    tools/folder-graph/folder_graph.py              # the whole report
    tools/folder-graph/folder_graph.py --lines A B  # the include lines of A that name B
    tools/folder-graph/folder_graph.py --calls A B  # the lines of A that use a function B defines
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


# The daemon's folders from the lowest up (common/ is below them all); a folder includes and calls
# only folders of a lower rank. Folders of one rank use neither.
DAEMON_RANKS = {
    "dsp": 0,
    "frames": 1,
    "modem": 2,
    "stationdb": 2,
    "rules": 2,
    "audio": 3,
    "rig": 4,
    "meshcore": 5,
    "inet": 5,
    "tx": 6,
    "receiver": 6,
    "loop": 7,
    "air": 8,
    "nets": 9,
    "calibration": 10,
    "rxsessions": 11,
    "sendqueue": 12,
    "relay": 13,
    "emergency": 14,
    "mac": 15,
    "control": 16,
    "setup": 17,
    "release": 18,
    "cluster": 18,
    "core": 19,
}

# The client's folders from the lowest up; a folder includes only folders of a lower rank.
CLIENT_RANKS = {
    "client/core": 0,
    "client/sound": 1,
    "client/models": 2,
    "client/actions": 3,
    "client/forms": 4,
    "client/repository": 4,
    "client/applets/host": 4,
    "client/rl": 5,
    "client/applets/editor": 5,
    "client/toolkit": 6,
    "client/desktop": 7,
    "client/map": 7,
    "client/windows": 8,
    "client/applets": 8,
    "client/program": 9,
}
# Subfolders of a client folder that are floors of their own (the rest of the folder is one node).
CLIENT_SUBFLOORS = ("client/applets/host", "client/applets/editor")

# The command layer's functions that send a command to the station, and the folders that may call
# them: the actions, the core, the models, the repository and the applets' API library. Windows,
# the desktop, the toolkit and the rest of the applets reach the station through those.
COMMAND_SENDERS = {"zevra_client_call", "zevra_client_subscribe", "zevra_client_unsubscribe", "act_call",
                   "act_call_model", "act_call_tracked"}
COMMAND_FOLDERS = ("client/actions/", "client/core/", "client/models/", "client/repository/",
                   "client/applets/libs/")


def folder_of_header(path):
    """The node a quoted include names, or None for a header outside daemon/, client/ and common/."""
    parts = path.split("/")
    if parts[0] == "common":
        return "common"
    if parts[0] == "daemon" and len(parts) > 2:
        return parts[1]
    if parts[0] == "client":
        for sub in CLIENT_SUBFLOORS:
            if path.startswith(sub + "/"):
                return sub
        return "client/" + parts[1] if len(parts) > 2 else "client/program"
    return None


def folder_nodes(root, top, prefix):
    """(node, folder) of each folder under top, named prefix + its name."""
    if not os.path.isdir(top):
        return []
    return [(prefix + name, os.path.join(top, name)) for name in sorted(os.listdir(top))
            if os.path.isdir(os.path.join(top, name))]


def node_of_folder(node, here, root):
    """The node a folder's files belong to: its floor when it is (or lies in) one of the client's
    subfloors, else the node of its top folder."""
    rel = os.path.relpath(here, root).replace(os.sep, "/")
    for sub in CLIENT_SUBFLOORS:
        if rel == sub or rel.startswith(sub + "/"):
            return sub
    return node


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
                    yield node_of_folder(node, here, root), os.path.join(here, name)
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


# ---- Calls ---------------------------------------------------------------------------------------

# Comments, string and character literals (a quote between digits is a digit separator).
_LEXEME = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|(?<![0-9A-Za-z_])\'(?:\\.|[^\'\\\n])+\'', re.S)
_IDENT = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')
_KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "decltype", "alignof", "static_assert",
             "defined", "noexcept", "operator", "requires", "alignas", "throw", "new", "delete"}


def code_only(text):
    """The text with comments and literals blanked (newlines kept, so line numbers hold) and
    preprocessor lines removed."""
    def blank(m):
        t = m.group(0)
        if t.startswith("//") or t.startswith("/*"):
            return re.sub(r"[^\n]", " ", t)
        return t[0] + re.sub(r"[^\n]", " ", t[1:-1]) + t[-1]
    text = _LEXEME.sub(blank, text)
    return re.sub(r'(?m)^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def defined_functions(text):
    """(name, shared) of each function a .cpp file defines at file or named-namespace level, not a
    member (qualified) name; shared is false for a static one or one in an unnamed namespace."""
    names = []
    stack = []  # "ns" for a named namespace or an extern block, "anon" for an unnamed one, "body" else
    head_start = 0
    for i, c in enumerate(text):
        if c not in ";{}":
            continue
        if c == "{":
            kind = "body"
            if all(k != "body" for k in stack):
                head = text[head_start:i].strip()
                if re.fullmatch(r'(?:inline\s+)?namespace', head):
                    kind = "anon"
                elif re.fullmatch(r'(?:inline\s+)?namespace\s+[\w:]+', head) or re.fullmatch(r'extern\s*"\s*"', head):
                    kind = "ns"
                else:
                    found = function_name(head)
                    if found:
                        names.append((found[0], found[1] and "anon" not in stack))
            stack.append(kind)
        elif c == "}" and stack:
            stack.pop()
        head_start = i + 1
    return names


def function_name(head):
    """(name, not static) of the function a definition's head names, or None when it is not a
    function of file scope."""
    head = re.sub(r'^template\s*<.*?>\s*', '', head, flags=re.S)
    if re.match(r'(?:struct|class|union|enum|typedef|using)\b', head):
        return None
    depth, cut = 0, -1
    for j, ch in enumerate(head):
        if ch == "(" and depth == 0:
            cut = j
            break
        if ch in "<[":
            depth += 1
        elif ch in ">]":
            depth = max(0, depth - 1)
    if cut < 0 or "=" in head[:cut]:
        return None
    m = re.search(r'(::\s*)?([A-Za-z_]\w*)\s*$', head[:cut])
    if not m or m.group(1) or m.group(2) in _KEYWORDS:
        return None
    before = head[:m.start(2)]
    if not before.strip():
        return None
    return m.group(2), not re.search(r'\bstatic\b', before)


def names_function(text, start, end):
    """Whether the identifier at text[start:end] is a use of a function: called or declared (a
    parenthesis follows), or taken as a value (not a member, not a name being declared after its
    type)."""
    before = text[max(0, start - 80):start].rstrip()
    if before.endswith((".", "->", "::", "~")):
        return False
    after = text[end:end + 4].lstrip()
    if after.startswith("("):
        return True
    return bool(re.search(r'(?:[=(,&{?:!]|\breturn)$', before)) and re.match(r'[,);}]', after) is not None


def program_of(node):
    """The program a folder's code is linked into: the daemon's folders and common/ are resolved
    apart from the client's."""
    return "client" if node.startswith("client/") else "daemon"


def read_calls(root, files=None):
    """Every use of a function defined in another folder: (from, to, file, line number, name).
    Names resolve within the program (the daemon's or the client's, common/ in both); a name
    defined in more than one folder names no one and makes no edge, and a file's own functions
    (static ones too) hide another folder's of the same name."""
    files = list(source_files(root)) if files is None else files
    texts, local = {}, {}
    owner = {"daemon": {}, "client": {}}
    for node, path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[path] = code_only(f.read())
        local[path] = set()
        if path.endswith((".cpp", ".cc", ".c")):
            for name, shared in defined_functions(texts[path]):
                local[path].add(name)
                if shared:
                    programs = ("daemon", "client") if node == "common" else (program_of(node),)
                    for p in programs:
                        owner[p].setdefault(name, set()).add(node)
    owner = {p: {name: next(iter(nodes)) for name, nodes in names.items() if len(nodes) == 1}
             for p, names in owner.items()}
    uses = []
    for node, path in files:
        text, mine = texts[path], local[path]
        names = owner[program_of(node)]
        line, at = 1, 0
        for m in _IDENT.finditer(text):
            target = names.get(m.group(0))
            if not target or target == node or m.group(0) in mine:
                continue
            if not names_function(text, m.start(), m.end()):
                continue
            line += text.count("\n", at, m.start())
            at = m.start()
            uses.append((node, target, os.path.relpath(path, root), line, m.group(0)))
    return uses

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


def report(folders, crossings, calls, summary_only):
    edges = edge_counts(crossings)
    call_edges = edge_counts(calls)
    pairs = mutual_pairs(edges)
    comps = strongly_connected(folders, {**edges, **call_edges})
    print(f"folders {len(folders)}, edges {len(edges)}, include lines {len(crossings)}, "
          f"call edges {len(call_edges)}, calls {len(calls)}, mutual pairs {len(pairs)}, circles {len(comps)}")
    if not summary_only:
        print("\nedges (from -> to: lines)")
        for a in folders:
            outs = sorted(((b, n) for (x, b), n in edges.items() if x == a), key=lambda e: (-e[1], e[0]))
            if outs:
                print(f"  {a} -> " + ", ".join(f"{b} {n}" for b, n in outs))
        print("\ncall edges (from -> to: uses)")
        for a in folders:
            outs = sorted(((b, n) for (x, b), n in call_edges.items() if x == a), key=lambda e: (-e[1], e[0]))
            if outs:
                print(f"  {a} -> " + ", ".join(f"{b} {n}" for b, n in outs))
    print("\nmutual pairs (a/b: lines a->b and b->a)")
    for a, b, n, m in pairs:
        print(f"  {a}/{b}: {n} and {m}")
    print("\ncircles of includes and calls (strongly connected components)")
    for c in comps:
        print(f"  {len(c)}: " + ", ".join(c))


def against_order(a, b):
    """Why folder a may not use folder b, or None when it may."""
    a_client, b_client = a.startswith("client/"), b.startswith("client/")
    if b == "common":
        return None
    if a_client and a not in CLIENT_RANKS:
        return f"{a} is not in the client's order"
    if a_client and not b_client:
        return "the client includes the daemon"
    if not a_client and b_client:
        return "the client is above this folder"
    if a_client and b not in CLIENT_RANKS:
        return f"{b} is not in the client's order"
    if a_client and CLIENT_RANKS[b] >= CLIENT_RANKS[a]:
        return f"{b} is not below {a}"
    if a_client or a == "common":
        return None
    if a not in DAEMON_RANKS:
        return f"{a} is not in the daemon's order"
    if b not in DAEMON_RANKS:
        return f"{b} is not in the daemon's order"
    if DAEMON_RANKS[b] >= DAEMON_RANKS[a]:
        return f"{b} is not below {a}"
    return None


def broken_rules(folders, crossings, gl_lines=(), calls=()):
    """One line per include or call that breaks a rule, then one per circle."""
    lines = []
    for node, path, number, text in gl_lines:
        if node.startswith("client/") and node != "client/rl":
            lines.append(f"{path}:{number}: {text}: OpenGL is the drawing layer's (client/rl)")
    for a, b, path, number, text in crossings:
        why = against_order(a, b)
        if why:
            lines.append(f"{path}:{number}: {text}: {why}")
    for a, b, path, number, name in calls:
        why = against_order(a, b)
        if why:
            lines.append(f"{path}:{number}: {name} is defined in {b}: {why}")
        elif (b == "client/core" and name in COMMAND_SENDERS
              and not path.replace(os.sep, "/").startswith(COMMAND_FOLDERS)):
            lines.append(f"{path}:{number}: {name} sends a command: only the actions, the core, the models, "
                         "the repository and the applets' API library (client/applets/libs) send commands")
    edges = edge_counts(crossings)
    for c in strongly_connected(folders, edges):
        lines.append("circle: " + ", ".join(c))
    for c in strongly_connected(folders, {**edges, **edge_counts(calls)}):
        if c not in strongly_connected(folders, edges):
            lines.append("call circle: " + ", ".join(c))
    return lines


def stated_ranks(chain, prefix=""):
    """The ranks an order written top down gives ("`a` -> `b`, `c` -> `d`"): the last step 0."""
    steps = [[n for n in re.findall(r"`([^`]+)`", step) if n != "common"] for step in chain.split("->")]
    ranks = {}
    for rank, names in enumerate(reversed([s for s in steps if s])):
        for name in names:
            ranks[prefix + name] = rank
    return ranks


def layout_broken(root):
    """What LAYOUT.md says that is not so: an order that is not the tool's, a file that is gone."""
    path = os.path.join(root, "LAYOUT.md")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = []
    daemon = re.search(r"only folders below it:\s*(.*?)\(folders on one step use neither\)", text, re.S)
    client = re.search(r"program \(`client/`\)(.*?)\. `tools/folder-graph", text, re.S)
    if not daemon or stated_ranks(daemon.group(1)) != DAEMON_RANKS:
        lines.append("LAYOUT.md: the daemon's order it states is not DAEMON_RANKS")
    if not client:
        lines.append("LAYOUT.md: the client's order it states is not CLIENT_RANKS")
    else:
        ranks = stated_ranks(client.group(1), "client/")
        ranks["client/program"] = max(ranks.values(), default=-1) + 1
        if ranks != CLIENT_RANKS:
            lines.append("LAYOUT.md: the client's order it states is not CLIENT_RANKS")
    known = set()
    for top, _dirs, files in os.walk(root):
        if "/." in top or "/build" in top[len(root):]:
            continue
        known.update(files)
    for name in sorted(set(re.findall(r"`([A-Za-z0-9_./-]+\.(?:h|cpp|py|cmake))`", text))):
        if os.path.basename(name) not in known:
            lines.append(f"LAYOUT.md: names {name}, which is not in the tree")
    return lines


def readme_map_broken(root):
    """What README.md's folder map ("### Folders", one line a folder) leaves out, names wrongly or
    puts out of the orders' top-down sequence."""
    path = os.path.join(root, "README.md")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    at = text.find("\n### Folders\n")
    if at < 0:
        return []
    section = text[at + 1:]
    end = re.search(r"\n#{2,3} ", section[1:])
    section = section[:end.start() + 1] if end else section
    listed = re.findall(r"(?m)^- `([^`]+)/`:", section)
    lines = []
    for name in listed:
        if not os.path.isdir(os.path.join(root, name)):
            lines.append(f"README.md: the folder map names {name}/, which is not a folder")
    wanted = ["common", "common/payloads"]
    for top in ("daemon", "client", "tools"):
        if os.path.isdir(os.path.join(root, top)):
            wanted += sorted(f"{top}/{d}" for d in os.listdir(os.path.join(root, top))
                             if os.path.isdir(os.path.join(root, top, d)) and not d.startswith("."))
    for name in wanted:
        if listed.count(name) != 1:
            lines.append(f"README.md: the folder map has {listed.count(name)} lines for {name}/, not one")
    last = {"daemon": None, "client": None}
    for name in listed:
        parts = name.split("/")
        if parts[0] == "daemon" and len(parts) == 2 and parts[1] in DAEMON_RANKS:
            kind, rank = "daemon", DAEMON_RANKS[parts[1]]
        elif name == "client":
            kind, rank = "client", CLIENT_RANKS["client/program"]
        elif parts[0] == "client" and len(parts) == 2 and name in CLIENT_RANKS:
            kind, rank = "client", CLIENT_RANKS[name]
        else:
            continue
        if last[kind] is not None and rank > last[kind][1]:
            lines.append(f"README.md: the folder map puts {name}/ below {last[kind][0]}/, which it is above")
        last[kind] = (name, rank)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")),
                        help="the repository (default: this script's repository)")
    parser.add_argument("--lines", nargs=2, metavar=("FROM", "TO"), help="list the include lines of FROM naming TO")
    parser.add_argument("--calls", nargs=2, metavar=("FROM", "TO"),
                        help="list the lines of FROM that use a function TO defines")
    parser.add_argument("--summary", action="store_true", help="print the figures, pairs and circles only")
    parser.add_argument("--check", action="store_true", help="print the broken rules; exit status 1 if any")
    args = parser.parse_args()
    gl_lines = []
    folders, crossings = read_includes(args.root, gl_lines)
    calls = read_calls(args.root)
    if args.check:
        broken = broken_rules(folders, crossings, gl_lines, calls) + layout_broken(args.root) + readme_map_broken(args.root)
        for line in broken:
            print(line)
        return 1 if broken else 0
    for pair, rows in ((args.lines, crossings), (args.calls, calls)):
        if pair:
            for x, y, path, number, what in rows:
                if (x, y) == tuple(pair):
                    print(f"{path}:{number}: {what}")
            return 0
    report(folders, crossings, calls, args.summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
