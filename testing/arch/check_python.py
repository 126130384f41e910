#!/usr/bin/python3.11
"""Checks the Python rows of a readings store against Python's own ast.

Usage: check_python.py STORE CHECKOUT [TOOL]

  STORE     an "architecture-readings.sqlite" file
  CHECKOUT  a git checkout whose history holds the stored blobs
  TOOL      the qv_read_facts program (optional): it gives the lines where the
            grammar's tree has a syntax error, where the reader follows what
            the parser made of the text

For every row whose blob stands at a .py path of the checkout's history, the
record is decoded and its types and imports are compared with what the ast
module finds in the same text: a type for each class at module level, in a
module-level if, try or with block, or nested in a class (also in a class
body's if or try block), with its supertypes as written, expanded through the
file's import aliases, and its methods; one import record per imported name.
A difference that follows from how the reader defines these is counted under
its rule in the printed table; any other one is printed as "path:line: what"
and makes the exit status 1.

Run it with Debian's python3.11, whose python3-cbor2 decodes the rows.
"""

import ast
import collections
import re
import sys

import cbor2

from check_rows import Files, blob_places, blob_texts, decompress, print_rule_counts, readings, stored_rows

# The rules by which the stored types and imports differ from what ast shows.
ALIAS = "supertype written through an import alias, stored as imported"
GENERIC = "Generic or object as supertype, no record"
KEYWORD = "keyword in the class head (metaclass=...), no supertype"
NO_CHAIN = "supertype that is no dotted name (a call, a splat), no record"
PARENTHESIZED = "supertype in brackets of its own, no dotted name to the reader"
CODE_CLASS = "class inside a function, loop or match, code and no type"
BODY_CODE = "class or def in a class body's with, for, while or match block, code"
SCRIPT_CLASS = 'class in the script block under if __name__ == "__main__", not read'
SCRIPT_IMPORT = 'import in the script block under if __name__ == "__main__", not read'
FUTURE = "future import, no record"
DUPLICATE = "method defined again under the same name, the first one kept"
SPACED = "import spec written with blanks, stored as written"
SYNTAX_ERROR = "difference where the grammar's tree has a syntax error"
UNPARSED = "text that Python 3.11's ast does not parse, not compared"
RULES = [ALIAS, GENERIC, KEYWORD, NO_CHAIN, PARENTHESIZED, CODE_CLASS, BODY_CODE, SCRIPT_CLASS, SCRIPT_IMPORT, FUTURE, DUPLICATE,
         SPACED, SYNTAX_ERROR, UNPARSED]


# ---- what ast shows ----------------------------------------------------------


def chain(node):
    """The dotted name an expression stands for, or None."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Attribute):
        head = chain(node.value)
        return None if head is None else f"{head}.{node.attr}"
    return None


def expand(aliases, name):
    """The name with its first segment rewritten through the alias map."""
    head, dot, rest = name.partition(".")
    return aliases[head] + dot + rest if head in aliases else name


def future(node):
    return isinstance(node, ast.ImportFrom) and node.module == "__future__" and not node.level


def import_records(node):
    """The (line, spec, names) records of one import statement."""
    if isinstance(node, ast.Import):
        return [(node.lineno, a.name, []) for a in node.names]
    module = "." * node.level + (node.module or "")
    join = module if module.endswith(".") else module + "."
    return [(node.lineno, join + a.name, [(a.name, a.asname or a.name)]) for a in node.names]


def aliases_of(tree):
    """Alias to the name written before "as", over every import of the file, later ones winning."""
    found = {}
    for node in statements_in_order(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)) and not future(node):
            for a in node.names:
                if a.asname:
                    found[a.asname] = a.name
    return found


TRY = (ast.Try, getattr(ast, "TryStar", ast.Try))


def blocks(node):
    """The statement lists of a statement, in the order written."""
    if isinstance(node, TRY):
        yield node.body
        for handler in node.handlers:
            yield handler.body
        yield node.orelse
        yield node.finalbody
    elif isinstance(node, ast.Match):
        for case in node.cases:
            yield case.body
    else:
        for field in ("body", "orelse"):
            value = getattr(node, field, None)
            if isinstance(value, list) and value and isinstance(value[0], ast.stmt):
                yield value


def statements_in_order(tree):
    """Every statement of the tree in the order written."""
    stack = [iter(tree.body)]
    while stack:
        node = next(stack[-1], None)
        if node is None:
            stack.pop()
            continue
        yield node
        for block in reversed(list(blocks(node))):
            stack.append(iter(block))


def nested(statements, kind):
    """The statements of the kind inside these, at any depth, in order."""
    module = ast.Module(body=list(statements), type_ignores=[])
    return [s for s in statements_in_order(module) if isinstance(s, kind)]


DEFINITIONS = (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)


def outermost(statements):
    """The class and function definitions in these statements' blocks that no other one holds."""
    found = []
    for s in statements:
        if isinstance(s, DEFINITIONS):
            found.append(s)
        else:
            for block in blocks(s):
                found += outermost(block)
    return found


class Expected:
    """The types and imports ast shows, and the differences the rules explain."""

    def __init__(self, tree, lines):
        self.lines = lines
        self.aliases = aliases_of(tree)
        self.types = []  # (scope, name, line, supers [(name, line)], methods [(name, line)])
        self.imports = []  # (line, spec, names)
        self.counts = collections.Counter()
        self.module(tree.body)
        self.imports_of(tree.body, top=True)

    def clauses(self, node):
        """The blocks of a statement, an if's elif clauses taken as clauses of
        it (their conditions are no script block) rather than as statements."""
        while isinstance(node, ast.If):
            yield node.body
            following = node.orelse[0] if len(node.orelse) == 1 else None
            if not (isinstance(following, ast.If)
                    and self.lines[following.lineno - 1][following.col_offset:].startswith(b"elif")):
                yield node.orelse
                return
            node = following
        yield from blocks(node)

    def bracketed(self, definition, base):
        """Whether a supertype stands in brackets inside the class head's own."""
        head = b"\n".join(self.lines[definition.lineno - 1:base.lineno])
        head = head[definition.col_offset:len(head) - len(self.lines[base.lineno - 1]) + base.col_offset]
        return head.count(b"(") - head.count(b")") > 1 and head.rstrip().endswith(b"(")

    @staticmethod
    def script(node):
        condition = ast.unparse(node.test)
        return "__name__" in condition and "__main__" in condition

    def module(self, statements):
        for s in statements:
            if isinstance(s, ast.ClassDef):
                self.type(s, "")
            elif isinstance(s, ast.If) and self.script(s):
                self.counts[SCRIPT_CLASS] += len(nested([s], ast.ClassDef))
            elif isinstance(s, (ast.If, *TRY, ast.With, ast.AsyncWith)):
                for block in self.clauses(s):
                    self.module(block)
            else:
                self.counts[CODE_CLASS] += len(nested([s], ast.ClassDef))

    def type(self, node, scope):
        supers = []
        for base in node.bases:
            written = chain(base.value if isinstance(base, ast.Subscript) else base)
            if written is None:
                self.counts[NO_CHAIN] += 1
            elif self.bracketed(node, base):
                self.counts[PARENTHESIZED] += 1
            elif written.rpartition(".")[2] in ("Generic", "object"):
                self.counts[GENERIC] += 1
            else:
                supers.append((expand(self.aliases, written), base.lineno))
                self.counts[ALIAS] += expand(self.aliases, written) != written
        self.counts[KEYWORD] += len(node.keywords)
        methods = []
        at = len(self.types)
        self.types.append(None)
        self.members(node.body, f"{scope}.{node.name}" if scope else node.name, methods)
        kept = []
        for name, line in methods:
            if any(name == k for k, _ in kept):
                self.counts[DUPLICATE] += 1
            else:
                kept.append((name, line))
        self.types[at] = (scope, node.name, node.lineno, supers, kept)

    def members(self, statements, qualified, methods):
        for s in statements:
            if isinstance(s, (ast.FunctionDef, ast.AsyncFunctionDef)):
                methods.append((s.name, s.lineno))
                self.counts[CODE_CLASS] += len(nested(s.body, ast.ClassDef))
            elif isinstance(s, ast.ClassDef):
                self.type(s, qualified)
            elif isinstance(s, (ast.If, *TRY)):
                for block in blocks(s):
                    self.members(block, qualified, methods)
            else:
                self.counts[BODY_CODE] += len(outermost([s]))

    def imports_of(self, statements, top):
        """Every import in the order written; at module level (and in its if,
        try and with blocks) a script block is passed over."""
        for s in statements:
            if top and isinstance(s, ast.If) and self.script(s):
                self.counts[SCRIPT_IMPORT] += sum(len(n.names) for n in nested([s], (ast.Import, ast.ImportFrom))
                                                  if not future(n))
                continue
            if isinstance(s, (ast.Import, ast.ImportFrom)):
                if future(s):
                    self.counts[FUTURE] += len(s.names)
                else:
                    self.imports += import_records(s)
                continue
            stays = top and isinstance(s, (ast.If, *TRY, ast.With, ast.AsyncWith))
            for block in self.clauses(s):
                self.imports_of(block, stays)


def ast_lines(text):
    """The lines as Python's tokenizer counts them, as bytes."""
    return re.split(rb"\r\n|\r|\n", text)


# ---- the comparison ----------------------------------------------------------


def stored_types(record):
    found = []
    for t in record.get("types", []):
        methods = [(m["name"], m["line"]) for m in t.get("members", []) if m.get("kind") == "method"]
        supers = [(s["name"], s["line"]) for s in t.get("supers", [])]
        found.append((t["scope"], t["name"], t["span"]["line"], supers, methods))
    return found


def stored_imports(record):
    return [(i["line"], i["spec"], [(n["name"], n["alias"]) for n in i.get("names", [])])
            for i in record.get("imports", [])]


def compare(text, record, errors=()):
    """Rule counts and unexplained differences as (line, what) of one file's
    stored record against ast."""
    counts = collections.Counter()
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError):
        counts[UNPARSED] += 1
        return counts, []
    expected = Expected(tree, ast_lines(text))
    counts.update(expected.counts)
    faults = []

    def broken(line):
        return any(first - 1 <= line <= last + 1 for first, last in errors)

    def differ(line, what):
        if broken(line):
            counts[SYNTAX_ERROR] += 1
        else:
            faults.append((line, what))

    if not isinstance(record, dict):
        return counts, [(0, "the stored record is not a map")]
    try:
        types, imports = stored_types(record), stored_imports(record)
    except (KeyError, TypeError) as error:
        return counts, [(0, f"the stored record lacks a field of its types or imports: {error}")]

    left = list(types)
    for scope, name, line, supers, methods in expected.types:
        match = next((t for t in left if t[:3] == (scope, name, line)), None)
        qualified = f"{scope}.{name}" if scope else name
        if match is None:
            differ(line, f"class {qualified} has no stored type")
            continue
        left.remove(match)
        if match[3] != supers:
            differ(line, f"class {qualified}: stored supertypes {fmt(match[3])}, ast gives {fmt(supers)}")
        if match[4] != methods:
            differ(line, f"class {qualified}: stored methods {fmt(match[4])}, ast gives {fmt(methods)}")
    for scope, name, line, _, _ in left:
        differ(line, f"stored type {scope + '.' if scope else ''}{name} is no class to ast")

    by_line = collections.defaultdict(lambda: ([], []))
    for entry in imports:
        by_line[entry[0]][0].append(entry[1:])
    for entry in expected.imports:
        by_line[entry[0]][1].append(entry[1:])
    for line, (got, want) in sorted(by_line.items()):
        if got == want:
            continue
        if [(re.sub(r"\s", "", s), n) for s, n in got] == want:
            counts[SPACED] += len(got)
            continue
        differ(line, f"stored imports {fmt(got)}, ast gives {fmt(want)}")
    return counts, faults


def fmt(entries):
    return "[" + ", ".join(" ".join(str(part) for part in entry) if isinstance(entry, tuple) else str(entry)
                           for entry in entries) + "]"


# ---- the whole check ---------------------------------------------------------


class Report:
    def __init__(self):
        self.counts = collections.Counter()
        self.faults = []
        self.rows = 0
        self.files = 0

    def fault(self, path, line, what):
        self.faults.append(f"{path}:{line}: {what}" if line else f"{path}: {what}")

    def print(self, out):
        print_rule_counts(f"{self.rows} stored rows, {self.files} Python files compared with ast", [(None, RULES)],
                          self.counts, self.faults, out)


def check(store, checkout, tool=None, out=sys.stdout):
    report = Report()
    rows = stored_rows(store)
    report.rows = len(rows)
    where = {}
    for blob, (repository, paths) in blob_places(checkout).items():
        python = [p for p in paths if p.endswith(".py")]
        if python:
            where[blob] = (repository, python[0])

    chosen = [(blob, value) for blob, value in rows if blob in where]
    by_repository = collections.defaultdict(list)
    for blob, _ in chosen:
        by_repository[where[blob][0]].append(blob)
    texts = {}
    for repository, blobs in by_repository.items():
        texts.update(blob_texts(repository, blobs))
    errors = {}
    if tool:
        with Files() as files:
            listing = [(where[blob][1], files.write(where[blob][1], texts[blob])) for blob, _ in chosen]
            for (blob, _), (_, spans) in zip(chosen, readings(tool, listing)):
                errors[blob] = spans

    for blob, value in chosen:
        path = where[blob][1]
        try:
            record = cbor2.loads(decompress(value))
        except (SystemExit, ValueError, cbor2.CBORDecodeError) as error:
            report.fault(path, 0, f"the stored value of blob {blob} does not decompress and decode: {error}")
            continue
        report.files += 1
        counts, faults = compare(texts[blob], record, errors.get(blob, ()))
        report.counts.update(counts)
        for line, what in sorted(faults):
            report.fault(path, line, what)
    report.print(out)
    return report


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    return 1 if check(argv[1], argv[2], argv[3] if len(argv) == 4 else None).faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
