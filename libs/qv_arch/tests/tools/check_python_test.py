#!/usr/bin/python3.11
"""The checker of stored Python rows against Python's ast: the rules that
explain differences, wrong rows failing at their file and line, and a store of
a sample of Python's own library (QV_READ_FACTS names the qv_read_facts program)."""

import collections
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "..", "..", "testing", "arch")
sys.path.insert(0, CHECKER)

import cbor2  # noqa: E402

import check_python  # noqa: E402
import check_rows  # noqa: E402
from check_python import (ALIAS, BODY_CODE, CODE_CLASS, DUPLICATE, FUTURE, GENERIC, KEYWORD, NO_CHAIN,  # noqa: E402
                          PARENTHESIZED, SCRIPT_CLASS, SCRIPT_IMPORT, SYNTAX_ERROR, UNPARSED)
from sample_store import write_store  # noqa: E402

TOOL = os.environ.get("QV_READ_FACTS")
LIBRARY = "/usr/lib/python3.11"


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True).stdout.decode().strip()


def commit(folder, files):
    """A repository in folder holding the files (path to text or to the path of a file to copy)."""
    git(folder, "init", "-q")
    for path, text in files.items():
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if isinstance(text, bytes):
            with open(target, "wb") as out:
                out.write(text)
        else:
            shutil.copyfile(text, target)
    git(folder, "add", ".")
    git(folder, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "files")


def record_of(text, name="m.py"):
    """The reader's record of a text, decoded."""
    with check_rows.Files() as files:
        value, errors = check_rows.readings(TOOL, [(name, files.write(name, text))])[0]
    return cbor2.loads(value), errors


# (text, counts by rule) of texts whose stored record differs from ast only as the rules say.
RULE_CASES = [
    (b"from m import Base as B\nimport pkg.mod as pm\nclass A(B, pm.C):\n    pass\n", {ALIAS: 2}),
    (b"from typing import Generic, TypeVar\nclass A(Generic[T], object, metaclass=M):\n    pass\n",
     {GENERIC: 2, KEYWORD: 1}),
    (b"class A(make(), *bases):\n    pass\n", {NO_CHAIN: 2}),
    (b"class A((B), (\n        C), D):\n    pass\n", {PARENTHESIZED: 2}),
    # A lone carriage return ends a line to Python, not to the grammar, whose tree breaks there.
    (b"import a\rclass A(B):\r    def m(self): pass\r", {SYNTAX_ERROR: 2}),
    (b"def f():\n    class L:\n        class M: pass\nfor i in x:\n    class N: pass\n", {CODE_CLASS: 3}),
    (b"class A:\n    def m(self):\n        class L: pass\n    with x:\n        def h(self): pass\n"
     b"    for i in x:\n        class N: pass\n    match y:\n        case 1:\n            def k(self): pass\n",
     {CODE_CLASS: 1, BODY_CODE: 3}),
    (b'import a\nif __name__ == "__main__":\n    import b, c\n    class S: pass\nelse:\n    import d\n',
     {SCRIPT_IMPORT: 3, SCRIPT_CLASS: 1}),
    # An elif is a clause of its if: its condition makes no script block, and the script block's own
    # clauses go with it.
    (b"if x:\n    import a\nelif y:\n    import b\nelif __name__ == '__main__':\n    import c\n    class C: pass\n"
     b"else:\n    if __name__ == '__main__':\n        import d\n", {SCRIPT_IMPORT: 1}),
    (b"if __name__ == '__main__':\n    pass\nelif y:\n    import b\nelse:\n    class E: pass\n",
     {SCRIPT_IMPORT: 1, SCRIPT_CLASS: 1}),
    # Only the module-level script block is passed over.
    (b'def main():\n    if __name__ == "__main__":\n        import b\n', {}),
    (b"from __future__ import annotations, division\nimport os\n", {FUTURE: 2}),
    (b"class A:\n    @property\n    def x(self): pass\n    @x.setter\n    def x(self, v): pass\n", {DUPLICATE: 1}),
    # Types in every place the reader looks for them, imports in every place they are read.
    (b"if X:\n    class A: pass\nelif Y:\n    class B: pass\nelse:\n    class C: pass\n"
     b"try:\n    class D: pass\nexcept E:\n    class F: pass\nfinally:\n    class G: pass\n"
     b"with w:\n    class H(A, D):\n        if q:\n            def m(self): pass\n        else:\n"
     b"            class I: pass\n        try:\n            async def n(self): pass\n        except E:\n"
     b"            pass\n", {}),
    (b"from . import x\nfrom .. import y\nfrom ..a.b import (c as d, e)\nfrom a.b import *\nimport a.b.c as abc, z\n"
     b"def f():\n    import inner\nclass K:\n    from k import v\n", {}),
    (b'print "not Python 3"\n', {UNPARSED: 1}),
]


def drop_method(record):
    record["types"][0]["members"] = [m for m in record["types"][0]["members"] if m["name"] != "m"]


def rename_super(record):
    record["types"][0]["supers"][0]["name"] = "Other"


def drop_nested(record):
    del record["types"][1]


def add_type(record):
    record["types"].append(dict(record["types"][0], name="Ghost", span=dict(record["types"][0]["span"], line=7)))


def respec_import(record):
    record["imports"][1]["spec"] = "a.c"


def drop_import(record):
    del record["imports"][0]


def add_future(record):
    record["imports"].insert(0, dict(record["imports"][0], spec="__future__.annotations", line=1,
                                     names=[{"name": "annotations", "alias": "annotations"}]))


FAULTY = b"""from __future__ import annotations
from a import b as B
import os
class A(B):
    def m(self):
        pass
    class Inner:
        pass
"""

# (what is wrong with the stored record, how it is made wrong, lines of the unexplained differences)
FAULT_CASES = [
    ("a method left out", drop_method, [4]),
    ("a supertype misnamed", rename_super, [4]),
    ("a nested class left out", drop_nested, [7]),
    ("a type ast does not see", add_type, [7]),
    ("an import with the wrong spec", respec_import, [3]),
    ("an import left out", drop_import, [2]),
    ("a future import recorded", add_future, [1]),
]


@unittest.skipUnless(TOOL, "QV_READ_FACTS names no reader program")
class Rules(unittest.TestCase):
    def test_each_difference_counts_under_its_rule(self):
        for text, counts in RULE_CASES:
            with self.subTest(text=text):
                record, errors = record_of(text)
                got, faults = check_python.compare(text, record, errors)
                self.assertEqual(faults, [])
                self.assertEqual(+got, collections.Counter(counts))

    def test_a_wrong_record_fails_at_its_line(self):
        for what, spoil, lines in FAULT_CASES:
            with self.subTest(what):
                record, _ = record_of(FAULTY)
                self.assertEqual(check_python.compare(FAULTY, record)[1], [])
                spoil(record)
                _, faults = check_python.compare(FAULTY, record)
                self.assertEqual([line for line, _ in faults], lines, faults)
                # Where the grammar's tree is broken the same difference follows the parser.
                got, faults = check_python.compare(FAULTY, record, [(1, 8)])
                self.assertEqual(faults, [])
                self.assertEqual(got[SYNTAX_ERROR], len(lines))


@unittest.skipUnless(TOOL, "QV_READ_FACTS names no reader program")
class Stores(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="check-python-test-")
        self.repo = os.path.join(self.folder.name, "repo")
        os.mkdir(self.repo)
        self.store = os.path.join(self.folder.name, "architecture-readings.sqlite")

    def tearDown(self):
        self.folder.cleanup()

    def run_checker(self):
        return subprocess.run([sys.executable, os.path.join(CHECKER, "check_python.py"), self.store, self.repo, TOOL],
                              capture_output=True, text=True)

    def test_a_store_of_rows_the_reader_wrote_passes_and_a_wrong_row_fails_with_its_file_and_line(self):
        commit(self.repo, {"pkg/a.py": FAULTY, "pkg/b.js": b"function f() {}\n"})
        blob = git(self.repo, "rev-parse", "HEAD:pkg/a.py")
        other = git(self.repo, "rev-parse", "HEAD:pkg/b.js")
        record, _ = record_of(FAULTY, "pkg/a.py")
        write_store(self.store, [(blob, cbor2.dumps(record)), (other, b"")])
        done = self.run_checker()
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("2 stored rows, 1 Python files compared with ast", done.stdout)
        self.assertIn("every difference explained", done.stdout)

        rename_super(record)
        write_store(self.store, [(blob, cbor2.dumps(record))])
        done = self.run_checker()
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("pkg/a.py:4: class A: stored supertypes [Other 4], ast gives [b 4]", done.stdout)

    def test_a_store_of_a_sample_of_pythons_library_holds_to_ast(self):
        sample = sorted(f for f in os.listdir(LIBRARY) if f.endswith(".py"))
        sample += [os.path.join(d, f) for d in ("email", "json", "importlib")
                   for f in sorted(os.listdir(os.path.join(LIBRARY, d))) if f.endswith(".py")]
        commit(self.repo, {path: os.path.join(LIBRARY, path) for path in sample})
        made = subprocess.run([sys.executable, os.path.join(CHECKER, "sample_store.py"), self.repo, self.store, TOOL],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        # The sample parses cleanly, so the reader need not be asked for its syntax errors again.
        done = subprocess.run([sys.executable, os.path.join(CHECKER, "check_python.py"), self.store, self.repo],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("every difference explained", done.stdout)
        texts = set()
        for path in sample:
            with open(os.path.join(LIBRARY, path), "rb") as file:
                texts.add(file.read())
        self.assertIn(f"{len(texts)} Python files compared with ast", done.stdout)


if __name__ == "__main__":
    unittest.main()
