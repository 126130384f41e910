#!/usr/bin/python3.11
"""Checks the package edges that the Python package reader finds against the
imports that Python's own ast finds.

Usage: check_python_packages.py TOOL ROOT

  TOOL    the qv_python_packages program
  ROOT    the project's top folder, taken as an entry of sys.path

Python's view: a package is a folder below ROOT holding an __init__.py whose
parent is ROOT or again a package; a file's package is its folder's dotted path
below ROOT. Each import statement ast finds in a .py file of a package, with a
relative name resolved as the import system does, names the deepest package
that is a prefix of its dotted name, if any. Every top-level package must be a
module of the reader (a further module must be a package below one), and each
import that names another package must give the edge between the modules that
hold the two packages, placed at the first such import in path order, with
the line as written (trimmed, cut to 160 characters).

Where the reader differs for a rule of its own, the difference is counted
under that rule in the printed table: the rules of the import statement reader
(see check_python_imports.py), and
  - a dotted name with a vendored part names nothing;
  - a package inside the importing package's module is its own name;
  - a package below a module is imported as that module, the outermost folder
    chosen;
  - a file that ast does not parse is still read.
Any other difference is printed as "path:line: what" and makes the exit status 1.

Run it with Debian's python3.11.
"""

import collections
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_python_imports  # noqa: E402
from check_rows import print_rule_counts  # noqa: E402

VENDORED = "import of a dotted name with a vendored part, no edge"
OWN = "import of another package inside the importing module, its own name, no edge"
OUTERMOST = "import of a package below a module, an edge to the module's outermost folder"
UNPARSED = "edge or place from a file ast does not parse"
RULES = [rule for rule in check_python_imports.RULES if rule != check_python_imports.UNPARSED]
RULES += [VENDORED, OWN, OUTERMOST, UNPARSED]

VENDORED_PARTS = {"vendored", "_vendored", "_vendor"}
# Folders whose files are no part of the project's own code.
LEFT_OUT = {"vendor", "third_party", "target", "node_modules", ".yarn", "site-packages", "obj"}
LEFT_OUT_AT_TOP = {"dist", "build"}
PLACE_LENGTH = 160


def left_out(parts):
    """Whether a file whose folders are the parts is no own code."""
    return (any(p in LEFT_OUT or p in VENDORED_PARTS for p in parts)
            or (bool(parts) and parts[0] in LEFT_OUT_AT_TOP))


def python_view(root):
    """The package folders (as tuples of parts) and the own .py files (relative
    paths, in byte order) of the tree."""
    packages, files = set(), []
    for directory, subfolders, names in os.walk(root):
        subfolders.sort()
        below = os.path.relpath(directory, root)
        parts = () if below == os.curdir else tuple(below.split(os.sep))
        if left_out(parts):
            continue
        if parts and "__init__.py" in names and (len(parts) == 1 or parts[:-1] in packages):
            packages.add(parts)
        files += ["/".join(parts + (n,)) for n in names if n.endswith(".py")]
    files.sort(key=lambda f: f.encode())
    return packages, files


def named_package(target, packages):
    """The deepest package whose dotted name is a prefix of the target."""
    parts = tuple(target.split("."))
    for length in range(len(parts), 0, -1):
        if parts[:length] in packages:
            return parts[:length]
    return None


def holder(folder, modules):
    """The module whose folder holds the folder (a tuple of parts), deepest first."""
    for length in range(len(folder), 0, -1):
        if "/".join(folder[:length]) in modules:
            return "/".join(folder[:length])
    return None


def line_text(text, line):
    """The line as written, trimmed and cut, as the reader places it."""
    lines = text.split(b"\n")
    if not 0 < line <= len(lines):
        return ""
    return lines[line - 1].removesuffix(b"\r").decode("utf-8", "replace").strip()[:PLACE_LENGTH]


def read_packages(tool, root):
    """The reader's modules ({dir: (id, name, kind)}) and edges ({(from dir, to dir): (path, line, text)})."""
    done = subprocess.run([tool, root], capture_output=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"{tool} failed: {done.stderr.decode(errors='replace')}")
    modules, edges, ids = {}, {}, {}
    for row in done.stdout.decode().splitlines():
        fields = row.split("\t")
        if fields[0] == "module":
            _, id_, name, folder, kind = fields
            modules[folder] = (id_, name, kind)
            ids[id_] = folder
        elif fields[0] == "edge":
            _, source, target, path, line, text = fields
            edges[(ids[source], ids[target])] = (path, int(line), text)
    return modules, edges


def expected_edges(root, packages, files, modules, counts, unparsed):
    """The edges ast's imports make between the reader's modules, each with its first place."""
    edges = {}
    for path in files:
        folder = tuple(path.split("/")[:-1])
        if folder not in packages:
            continue
        owner = holder(folder, modules)
        if owner is None:
            continue
        with open(os.path.join(root, path), "rb") as file:
            text = file.read()
        shown = check_python_imports.expected(text, ".".join(folder))
        if shown is None:
            unparsed.add(path)
            continue
        found, rule_counts = shown
        counts.update(rule_counts)
        for line, target in found:
            named = named_package(target, packages)
            if named is None or named == folder:
                continue
            if VENDORED_PARTS & set(target.split(".")):
                counts[VENDORED] += 1
                continue
            module = holder(named, modules)
            if module is None:
                continue
            if module == owner:
                counts[OWN] += 1
                continue
            counts[OUTERMOST] += "/".join(named) != module
            edges.setdefault((owner, module), (path, line, line_text(text, line)))
    return edges


def compare(root, modules, edges):
    """Rule counts and unexplained differences as "path:line: what" of the
    reader's modules and edges against ast's imports over the tree."""
    counts = collections.Counter()
    faults = []
    packages, files = python_view(root)
    tops = {"/".join(p) for p in packages if len(p) == 1}
    for folder in sorted(tops - modules.keys()):
        faults.append(f"{folder}/__init__.py:1: a top-level package the reader has no module for")
    for folder, (_, name, _) in sorted(modules.items()):
        parts = tuple(folder.split("/"))
        if parts not in packages or name != ".".join(parts):
            faults.append(f"{folder}/__init__.py:1: the reader's module {name} is no package of that name")
    unparsed = set()
    want = expected_edges(root, packages, files, modules, counts, unparsed)
    order = {path: at for at, path in enumerate(files)}

    for key in sorted(want.keys() | edges.keys()):
        wanted, got = want.get(key), edges.get(key)
        source, target = key
        if wanted == got:
            continue
        if got is not None and got[0] in unparsed and (wanted is None or order[got[0]] < order[wanted[0]]):
            counts[UNPARSED] += 1
        elif got is None:
            faults.append(f"{wanted[0]}:{wanted[1]}: ast imports {target} from {source}, the reader has no edge")
        elif wanted is None:
            faults.append(f"{got[0]}:{got[1]}: the reader has an edge {source} > {target} that ast does not import")
        else:
            faults.append(f"{got[0]}:{got[1]}: the reader places {source} > {target} here as {got[2]!r}, "
                          f"ast first at {wanted[0]}:{wanted[1]} as {wanted[2]!r}")
    return counts, faults, len(want)


class Report:
    def __init__(self, modules, edges, counts, faults):
        self.modules, self.edges, self.counts, self.faults = modules, edges, counts, faults

    def print(self, out):
        print_rule_counts(f"{self.modules} modules and {self.edges} edges compared with ast", [(None, RULES)],
                          self.counts, self.faults, out)


def check(tool, root, out=sys.stdout):
    modules, edges = read_packages(tool, root)
    counts, faults, _ = compare(root, modules, edges)
    report = Report(len(modules), len(edges), counts, faults)
    report.print(out)
    return report


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if check(argv[1], argv[2]).faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
