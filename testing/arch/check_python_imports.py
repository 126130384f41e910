#!/usr/bin/python3.11
"""Checks the dotted names that the import statement reader finds in Python
files against Python's own ast.

Usage: check_python_imports.py TOOL ROOT FOLDER...

  TOOL    the qv_python_imports program
  ROOT    the folder that dotted names are relative to, as an entry of sys.path
  FOLDER  package folders below ROOT: every .py file in them or below is compared

A file's dotted package name is its folder's path below ROOT with "." between
the parts. For every import statement ast finds, at any depth, the reader must
give at the statement's line: for import a.b as c, a.b; for from m import x,
m.x, with a relative m resolved against the package as the import system does
(importlib.util.resolve_name); for a star import, m itself. Lines are those of
the first physical line of the statement's logical line. A difference that
follows from how the reader reads statements by text is counted under its rule
in the printed table; any other one is printed as "path:line: what" and makes
the exit status 1.

Run it with Debian's python3.11.
"""

import ast
import collections
import importlib.util
import io
import itertools
import os
import subprocess
import sys
import tempfile
import tokenize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_rows import print_rule_counts  # noqa: E402

# The rules by which the reader's targets differ from what ast shows.
HEADER = "import behind a def, class or case header on its line, not read"
COLON = "import behind a header whose condition holds a ':' of its own (lambda, :=), not read"
TIGHT = "from-import whose dots touch from or import, or stand apart, not read"
SPACED = "dotted name written with blanks around a dot, not read"
CONTINUED = "statement starting on a continued line, numbered by its logical line's first line"
ABOVE = "relative import that climbs above the top package, no target"
UNPARSED = "text that Python 3.11's ast does not parse, not compared"
RULES = [HEADER, COLON, TIGHT, SPACED, CONTINUED, ABOVE, UNPARSED]

SKIPPED_TOKENS = (tokenize.ENCODING, tokenize.NL, tokenize.COMMENT, tokenize.INDENT, tokenize.DEDENT,
                  tokenize.ENDMARKER)


def logical_lines(text):
    """The tokens of each logical line, as Python's tokenizer makes them."""
    found, current = [], []
    for token in tokenize.tokenize(io.BytesIO(text).readline):
        if token.type in SKIPPED_TOKENS:
            continue
        current.append(token)
        if token.type == tokenize.NEWLINE:
            found.append(current)
            current = []
    if current:
        found.append(current)
    return found


def token_index(lines):
    """(row, column) of every token to (logical line, place of the token in it)."""
    return {token.start: (at, place) for at, line in enumerate(lines) for place, token in enumerate(line)}


def before(tokens):
    """The tokens in front of a statement on its logical line, back to the
    last ";" outside brackets: a compound header, or nothing."""
    depth, start = 0, 0
    for place, token in enumerate(tokens):
        if token.type == tokenize.OP and token.string in ("(", "[", "{"):
            depth += 1
        elif token.type == tokenize.OP and token.string in (")", "]", "}"):
            depth = max(depth - 1, 0)
        elif token.string == ";" and depth == 0:
            start = place + 1
    return tokens[start:]


def colons(tokens):
    """The ":" and ":=" tokens outside brackets."""
    depth, count = 0, 0
    for token in tokens:
        if token.type != tokenize.OP:
            continue
        if token.string in ("(", "[", "{"):
            depth += 1
        elif token.string in (")", "]", "}"):
            depth = max(depth - 1, 0)
        elif token.string in (":", ":=") and depth == 0:
            count += 1
    return count


def tight(tokens):
    """Whether the leading dots of a from-import (its tokens from "from" on)
    touch from or import, or stand apart."""
    after = tokens[1:]
    dots = list(itertools.takewhile(lambda t: t.type == tokenize.OP and t.string in (".", "..."), after))
    if not dots:
        return False
    if dots[0].start == tokens[0].end or any(b.start != a.end for a, b in zip(dots, dots[1:])):
        return True
    following = after[len(dots)]
    return following.string == "import" and following.start == dots[-1].end


def spaced(tokens):
    """Whether a dot between two parts of a dotted name has blanks beside it."""
    for previous, dot, following in zip(tokens, tokens[1:], tokens[2:]):
        if (dot.type == tokenize.OP and dot.string == "." and previous.type == tokenize.NAME
                and previous.string not in ("from", "import")
                and (previous.end != dot.start or dot.end != following.start)):
            return True
    return False


def within(tokens, first, last):
    """The tokens from (row, column) first to last."""
    return [t for t in tokens if first <= t.start and t.end <= last]


def statement_targets(node, package, kept):
    """The dotted names an import statement names, None when it climbs above
    the top package; kept tells which of an import's names the reader reads."""
    if isinstance(node, ast.Import):
        return [a.name for a in node.names if kept(a)]
    base = node.module or ""
    if node.level:
        try:
            base = importlib.util.resolve_name("." * node.level + base, package)
        except ImportError:
            return None
    names = [f"{base}.{a.name}" for a in node.names if a.name != "*"]
    return names or [base]


def characters(physical, row, column):
    """ast's column, counted in bytes, as the tokenizer's, counted in characters."""
    return len(physical[row - 1][:column].decode("utf-8", "replace"))


def expected(text, package):
    """The (line, target) pairs ast shows for a text and the rule counts;
    None when ast does not parse the text."""
    try:
        tree = ast.parse(text)
        lines = logical_lines(text)
    except (SyntaxError, ValueError, tokenize.TokenError):
        return None
    where = token_index(lines)
    physical = text.splitlines()
    counts = collections.Counter()
    found = []

    def position(row, column):
        return (row, characters(physical, row, column))

    def kept(statement):
        """Whether the reader reads a name of the statement: not one with blanks around its dots."""
        def keeps(alias):
            names = within(statement, position(alias.lineno, alias.col_offset),
                           position(alias.end_lineno, alias.end_col_offset))
            counts[SPACED] += spaced(names)
            return not spaced(names)
        return keeps

    nodes = sorted((n for n in ast.walk(tree) if isinstance(n, (ast.Import, ast.ImportFrom))),
                   key=lambda n: (n.lineno, n.col_offset))
    for node in nodes:
        at, place = where[position(node.lineno, node.col_offset)]
        header, statement = before(lines[at][:place]), lines[at][place:]
        module = list(itertools.takewhile(lambda t: t.string != "import", statement))
        if header and header[0].string in ("def", "class", "case"):
            counts[HEADER] += 1
        elif colons(header) > 1:
            counts[COLON] += 1
        elif isinstance(node, ast.ImportFrom) and tight(statement):
            counts[TIGHT] += 1
        elif isinstance(node, ast.ImportFrom) and spaced(module):
            counts[SPACED] += 1
        elif (targets := statement_targets(node, package, kept(statement))) is None:
            counts[ABOVE] += 1
        else:
            first = lines[at][0].start[0]
            counts[CONTINUED] += first != node.lineno
            found += [(first, t) for t in targets]
    return found, counts


def compare(text, package, got):
    """Rule counts and unexplained differences as (line, what) of the reader's
    (line, target) pairs for one file against ast."""
    counts = collections.Counter()
    shown = expected(text, package)
    if shown is None:
        counts[UNPARSED] += 1
        return counts, []
    want, rule_counts = shown
    counts.update(rule_counts)
    by_line = collections.defaultdict(lambda: ([], []))
    for line, target in got:
        by_line[line][0].append(target)
    for line, target in want:
        by_line[line][1].append(target)
    faults = [(line, f"the reader gives [{', '.join(g)}], ast gives [{', '.join(w)}]")
              for line, (g, w) in sorted(by_line.items()) if g != w]
    return counts, faults


def read_imports(tool, files):
    """The reader's (line, target) pairs for each (package, file), in order."""
    listing = "".join(f"{package}\t{file}\n" for package, file in files)
    done = subprocess.run([tool], input=listing.encode(), capture_output=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"{tool} failed: {done.stderr.decode(errors='replace')}")
    found = collections.defaultdict(list)
    for row in done.stdout.decode().splitlines():
        file, line, target = row.split("\t")
        found[file].append((int(line), target))
    return [found[file] for _, file in files]


def imports_of(tool, text, package):
    """The reader's (line, target) pairs for one text."""
    with tempfile.TemporaryDirectory(prefix="check-python-imports-") as folder:
        file = os.path.join(folder, "m.py")
        with open(file, "wb") as out:
            out.write(text)
        return read_imports(tool, [(package, file)])[0]


def python_files(root, folders):
    """(dotted package, path) of every .py file in the folders, in path order."""
    found = []
    for folder in folders:
        for directory, subfolders, names in os.walk(os.path.join(root, folder)):
            subfolders.sort()
            below = os.path.relpath(directory, root)
            package = "" if below == os.curdir else below.replace(os.sep, ".")
            found += [(package, os.path.join(directory, n)) for n in sorted(names) if n.endswith(".py")]
    return found


class Report:
    def __init__(self):
        self.counts = collections.Counter()
        self.faults = []
        self.files = 0
        self.targets = 0

    def print(self, out):
        print_rule_counts(f"{self.files} Python files compared with ast, {self.targets} targets read",
                          [(None, RULES)], self.counts, self.faults, out)


def check(tool, root, folders, out=sys.stdout):
    report = Report()
    files = python_files(root, folders)
    for (package, path), got in zip(files, read_imports(tool, files)):
        with open(path, "rb") as file:
            text = file.read()
        report.files += 1
        report.targets += len(got)
        counts, faults = compare(text, package, got)
        report.counts.update(counts)
        report.faults += [f"{os.path.relpath(path, root)}:{line}: {what}" for line, what in faults]
    report.print(out)
    return report


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if check(argv[1], argv[2], argv[3:]).faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
