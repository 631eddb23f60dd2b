#!/usr/bin/env python3
"""The layer check, in one pass over the sources (run through check-layers.sh).

Folders under src/ are layers: a file includes headers of its own folder and of
the folders below it, never of one above or of a peer. The order, lowest first,
is written here once (LEVELS); a folder that is not in it is refused until it is
placed. The job folders are peers: none includes another. report sits above
them, as it describes them in a diagnostics report.

Seen as includes: "…" and <…> alike (a <…> include is ours when the file lies
under src/ or tests/), and an include through a macro, followed to the macro's
definition. Seen as a reference: a type declared without its header (`struct
Name;`) where every definition of Name lies in a higher layer or a peer.

tests/, bench/ and fuzz/ include our headers only by their layer paths (or the
tests' own support/ and blackbox/ helpers), never by a relative path. Anywhere,
a flat "name.hpp" lies beside the file that includes it or is made by the build
from cmake/name.hpp.in.

The page's folders (ui/src/<folder>/, tests left out) must not import each other
in a cycle: a type or hook both sides need goes to a folder below both.
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# --root DIR checks another tree laid out alike (the check's own test does).
if "--root" in sys.argv[1:]:
    ROOT = os.path.abspath(sys.argv[sys.argv.index("--root") + 1])

LEVELS = [
    ["lib"],
    ["domain"],
    ["fsops"],
    ["index"],
    ["diagnostics"],
    ["shell"],
    ["media"],
    ["geocode", "scan", "organize", "trash", "folders", "dedupe", "faces", "themes", "update"],
    ["report"],
    ["commands"],
    ["app"],
]
RANK = {folder: i for i, level in enumerate(LEVELS) for folder in level}

# Upward references that are known and still to be removed: reported, not
# refused. Each names the file, the type and why it is left for now.
KNOWN = {
    ("src/lib/app.hpp", "AppState"): "the application handle hands out the library's state, which index/ defines",
}

SOURCE = re.compile(r"\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>|([A-Za-z_]\w*))')
DEFINE = re.compile(r'^\s*#\s*define\s+([A-Za-z_]\w*)\s+(?:"([^"]+)"|<([^>]+)>)')
FORWARD = re.compile(r"^(?:struct|class)\s+([A-Za-z_]\w*)\s*;")
TYPE_DEF = re.compile(
    r"^(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+"
    r"(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\b(?!\s*;)"
)
ALIAS = re.compile(r"^using\s+([A-Za-z_]\w*)\s*=")


def files_below(folder, pattern):
    out = []
    for d, dirs, names in os.walk(os.path.join(ROOT, folder)):
        dirs[:] = sorted(x for x in dirs if x != "node_modules")
        out += [os.path.join(d, n) for n in sorted(names) if pattern.search(n)]
    return out


def rel(path):
    return os.path.relpath(path, ROOT)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().split("\n")


problems = []
notes = []
seen_known = set()

# --- C++: one reading of every file --------------------------------------------------

cpp = {}
for top in ("src", "tests", "bench", "fuzz"):
    for path in files_below(top, SOURCE):
        cpp[rel(path)] = read(path)

# Macros naming a header, anywhere in the tree (an include through a macro
# follows the definition in its own file first).
macros = {}
for path, lines in cpp.items():
    for line in lines:
        m = DEFINE.match(line)
        if m:
            macros.setdefault(m.group(1), []).append((path, m.group(2) or m.group(3)))

# Where each type is defined: the layer folders holding a definition of the name.
defined_in = {}
for path, lines in cpp.items():
    parts = path.split("/")
    if parts[0] != "src" or len(parts) < 3:
        continue
    for line in lines:
        m = TYPE_DEF.match(line) or ALIAS.match(line)
        if m:
            defined_in.setdefault(m.group(1), set()).add(parts[1])


def own_header(target):
    """The top folder of an included path when it is one of our headers, else None."""
    for base in ("src", "tests"):
        if os.path.isfile(os.path.join(ROOT, base, target)):
            return target.split("/")[0] if "/" in target else None
    return None


def includes(path, lines):
    """Yields (line number, written form, target path) for each include of the file."""
    for n, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        quoted, angled, macro = m.groups()
        if macro:
            here = [t for p, t in macros.get(macro, []) if p == path]
            found = here or [t for _, t in macros.get(macro, [])]
            if len(set(found)) != 1:
                problems.append(f"{path}:{n}: includes through the macro {macro}, which names no one header")
                continue
            yield n, f"{macro} ({found[0]})", found[0], True
        elif quoted is not None:
            yield n, f'"{quoted}"', quoted, True
        else:
            yield n, f"<{angled}>", angled, False


for path, lines in cpp.items():
    parts = path.split("/")
    top = parts[0]
    folder = parts[1] if top == "src" and len(parts) > 2 else None
    if top == "src" and folder is not None and folder not in RANK:
        continue  # reported once below
    for n, written, target, quoted in includes(path, lines):
        if target.startswith("../") or "/../" in target:
            problems.append(f"{path}:{n}: includes {written} by a relative path; name its layer instead")
            continue
        if "/" not in target:
            beside = os.path.isfile(os.path.join(ROOT, os.path.dirname(path), target))
            generated = os.path.isfile(os.path.join(ROOT, "cmake", target + ".in"))  # configure_file
            if quoted and not beside and not generated:
                problems.append(f"{path}:{n}: includes {written}, which does not lie beside it")
            continue
        head = target.split("/")[0]
        if not quoted and own_header(target) is None:
            continue  # a system or library header
        if top == "src":
            if head not in RANK:
                problems.append(f"{path}:{n}: includes {written}, which is no layer")
            elif folder is None:
                pass  # src/main.cpp, the entry, stands above every layer
            elif RANK[head] > RANK[folder]:
                problems.append(f"{path}:{n}: {folder}/ includes {head}/, a higher layer")
            elif RANK[head] == RANK[folder] and head != folder:
                problems.append(f"{path}:{n}: {folder}/ includes {head}/, a peer (jobs never include each other)")
        else:
            allowed = set(RANK) | ({"support", "blackbox"} if top == "tests" else set())
            if head not in allowed:
                problems.append(f"{path}:{n}: includes {written}, which is no layer{' nor a test helper' if top == 'tests' else ''}")

    # Types declared here without their header.
    if top != "src" or folder is None:
        continue
    for n, line in enumerate(lines, 1):
        m = FORWARD.match(line)
        if not m:
            continue
        name = m.group(1)
        homes = defined_in.get(name, set())
        if not homes or any(RANK.get(h, len(LEVELS)) < RANK[folder] or h == folder for h in homes):
            continue
        where = ", ".join(sorted(f"{h}/" for h in homes))
        message = f"{path}:{n}: {folder}/ declares {name}, a type of {where} above it"
        if (path, name) in KNOWN:
            seen_known.add((path, name))
            notes.append(f"{message} (known: {KNOWN[(path, name)]})")
        else:
            problems.append(message)

for path, name in sorted(set(KNOWN) - seen_known):
    if path in cpp:
        problems.append(f"{path}: no longer declares {name}: take it off the known list of scripts/check-layers.py")

for d in sorted(os.listdir(os.path.join(ROOT, "src"))):
    if os.path.isdir(os.path.join(ROOT, "src", d)) and d not in RANK:
        problems.append(f"src/{d}/ has no place in the layer order of scripts/check-layers.py")

# --- Homes: SQL lives in index/, answers to the page are shaped in commands/ ------------

# A string literal that starts a statement: "SELECT …", R"(UPDATE …", also when the
# statement is written over several adjacent literals.
SQL = re.compile(
    r'(?:R"[A-Za-z_]*\(|")\s*(?:SELECT|INSERT|UPDATE|DELETE|WITH|REPLACE|PRAGMA|BEGIN|COMMIT|ROLLBACK|'
    r"CREATE|DROP|ALTER|SAVEPOINT|RELEASE|VACUUM|ATTACH|DETACH|ANALYZE)\b"
)
SQL_HOME = "index"
JSON_HEADER = re.compile(r'^\s*#\s*include\s*[<"](?:lib/json\.hpp|lib/json_writer\.hpp|nlohmann/[^">]+)[">]')
JSON_HOMES = {"commands", "lib"}
# Files outside commands/ that read or write a JSON file format of their own or a
# peer's (not an answer to the page): each names why.
JSON_FORMATS = {
    "src/shell/bridge.cpp": "the bridge's envelope around every answer",
    "src/shell/event_hub.hpp": "the envelope of the events sent to the page",
    "src/shell/endpoint_format.cpp": "instance.json and bridge-endpoint.json, read by a second start",
    "src/diagnostics/events.hpp": "the event log, one JSON object a line",
    "src/diagnostics/log_format.cpp": "session.json, pending-crash.json and the event log's lines",
    "src/domain/edit_recipe_text.cpp": "an edit recipe as the database stores it",
    "src/domain/face_box.cpp": "a face box as the database stores it",
    "src/index/settings_format.cpp": "setting values as the database stores them",
    "src/index/person_edits.cpp": "the person journal's stored payloads",
    "src/index/places.cpp": "the ids handed to SQLite's json_each as one parameter",
    "src/media/date_exif_text.cpp": "the date tags a date journal keeps to restore",
    "src/organize/plan_doc.cpp": "a plan's items and summary as the database stores them",
    "src/report/report_format.cpp": "the diagnostics report, the document the report service reads",
    "src/report/report.hpp": "the diagnostics report's sections, parts of that document",
    "src/report/sections.cpp": "the event log folded into the report's history",
    "src/report/redact.cpp": "the redaction of that document's text",
    "src/report/delivery.cpp": "history.json of the reports sent",
    "src/themes/tokenizer.cpp": "the text model's tokenizer.json",
    "src/update/manifest_format.cpp": "the update service's manifest and the update's own state files",
}

for path, lines in cpp.items():
    parts = path.split("/")
    if parts[0] != "src" or len(parts) < 3:
        continue
    folder = parts[1]
    if folder != SQL_HOME:
        for n, line in enumerate(lines, 1):
            if SQL.search(line):
                problems.append(f"{path}:{n}: SQL outside src/{SQL_HOME}/; give it a named function there")
    if folder not in JSON_HOMES and path not in JSON_FORMATS:
        stem = path.rsplit(".", 1)[0]
        if any(stem == f.rsplit(".", 1)[0] for f in JSON_FORMATS):
            continue  # the header of a format file
        for n, line in enumerate(lines, 1):
            if JSON_HEADER.match(line):
                problems.append(
                    f"{path}:{n}: JSON outside src/commands/; shape answers there, or name the file format in JSON_FORMATS"
                )
for path in sorted(JSON_FORMATS):
    if path not in cpp and "--root" not in sys.argv[1:]:  # another tree has files of its own
        problems.append(f"{path}: named in JSON_FORMATS of scripts/check-layers.py but not there")

# --- The page: imports between its folders --------------------------------------------

PAGE = os.path.join(ROOT, "ui", "src")
IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["'](\.{1,2}/[^"']*)["']""", re.M)
PAGE_FILE = re.compile(r"\.(ts|tsx|js|mjs)$")


def page_unit(path):
    """A folder of the page, or a file at its top."""
    parts = os.path.relpath(path, PAGE).split(os.sep)
    return f"{parts[0]}/" if len(parts) > 1 else parts[0]


edges = {}
if os.path.isdir(PAGE):
    for path in files_below(os.path.join("ui", "src"), PAGE_FILE):
        name = os.path.basename(path)
        if ".test." in name or page_unit(path) == "testing/":
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(path)
        for m in IMPORT.finditer(text):
            target = os.path.normpath(os.path.join(here, m.group(1)))
            tries = [target + e for e in ("", ".ts", ".tsx", ".js", ".mjs")]
            tries += [os.path.join(target, "index" + e) for e in (".ts", ".tsx", ".js")]
            found = next((t for t in tries if os.path.isfile(t)), None)
            if found is None:
                if not target.startswith(PAGE):
                    continue
                problems.append(f"{rel(path)}: imports {m.group(1)}, which is not there")
                continue
            if not found.startswith(PAGE + os.sep):
                continue
            a, b = page_unit(path), page_unit(found)
            if a != b:
                edges.setdefault(a, {}).setdefault(b, rel(path))

# Strongly connected groups of page units (Tarjan), each a set of folders that
# reach each other through imports.
index_of, low, stack, on_stack, groups = {}, {}, [], set(), []


def connect(v):
    index_of[v] = low[v] = len(index_of)
    stack.append(v)
    on_stack.add(v)
    for w in edges.get(v, {}):
        if w not in index_of:
            connect(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index_of[w])
    if low[v] == index_of[v]:
        group = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            group.append(w)
            if w == v:
                break
        if len(group) > 1:
            groups.append(sorted(group))


sys.setrecursionlimit(10000)
for v in sorted(edges):
    if v not in index_of:
        connect(v)

page_cycles = []
for group in sorted(groups):
    pairs = [
        (a, b) for a in group for b in group if a < b and b in edges.get(a, {}) and a in edges.get(b, {})
    ]
    lines = [f"  page folders in an import cycle: {', '.join(group)}"]
    for a, b in pairs:
        lines.append(f"    {a} and {b} import each other ({edges[a][b]} → {b}, {edges[b][a]} → {a})")
    page_cycles.append("\n".join(lines))

# --- Verdict -----------------------------------------------------------------------------

for p in problems:
    print(p)
for n in notes:
    print(f"note: {n}")
if page_cycles:
    print(f"page: {len(groups)} import cycle{'s' if len(groups) != 1 else ''} between folders of ui/src:")
    for c in page_cycles:
        print(c)
failed = bool(problems) or bool(page_cycles)
if not problems:
    print(f"layers: every include of src/, tests/, bench/ and fuzz/ points down ({len(cpp)} files)")
sys.exit(1 if failed else 0)
