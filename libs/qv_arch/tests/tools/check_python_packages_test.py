#!/usr/bin/python3.11
"""The checker of the Python package edges against Python's ast: the rules that
explain differences, wrong modules and edges failing at their file and line,
and Python's own library (QV_PYTHON_PACKAGES names the qv_python_packages program)."""

import collections
import io
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "..", "..", "testing", "arch")
sys.path.insert(0, CHECKER)

import check_python_packages  # noqa: E402
from check_python_imports import HEADER  # noqa: E402
from check_python_packages import OUTERMOST, OWN, UNPARSED, VENDORED  # noqa: E402

TOOL = os.environ.get("QV_PYTHON_PACKAGES")
LIBRARY = "/usr/lib/python3.11"

# A small tree with one case of each rule.
TREE = {
    "app/__init__.py": b"import lib\nfrom lib.sub import thing\n",
    "app/views.py": b"from . import models\nimport lib._vendor.six\n",
    "lib/__init__.py": b"import app.views  # the views\n",
    "lib/sub/__init__.py": b"from .. import helpers\n",
    "lib/helpers.py": b"def f(): import app\n",
    "lib/_vendor/six/__init__.py": b"import app\n",
    "tests/__init__.py": b'print "not Python 3"\nimport lib\n',
    "run.py": b"import app, lib\n",
}
RULE_COUNTS = {OUTERMOST: 1, VENDORED: 1, OWN: 1, HEADER: 1, UNPARSED: 1}

MODULES = {"app": ("python:app", "app", "library"), "lib": ("python:lib", "lib", "library"),
           "tests": ("python:tests", "tests", "test")}
EDGES = {("app", "lib"): ("app/__init__.py", 1, "import lib"),
         ("lib", "app"): ("lib/__init__.py", 1, "import app.views  # the views"),
         ("tests", "lib"): ("tests/__init__.py", 2, "import lib")}


def spoilt(modules=None, edges=None, **changes):
    """Copies of the right findings with some modules or edges changed; None removes one."""
    got_modules, got_edges = dict(MODULES), dict(EDGES)
    for key, value in (modules or {}).items():
        got_modules.pop(key) if value is None else got_modules.__setitem__(key, value)
    for key, value in (edges or {}).items():
        got_edges.pop(key) if value is None else got_edges.__setitem__(key, value)
    return got_modules, got_edges


# (what, spoilt findings, the "path:line" of each unexplained difference)
FAULT_CASES = [
    ("an edge left out", spoilt(edges={("app", "lib"): None}), ["app/__init__.py:1"]),
    ("an edge ast does not import", spoilt(edges={("app", "tests"): ("app/views.py", 1, "from . import models")}),
     ["app/views.py:1"]),
    ("an edge placed at a later import",
     spoilt(edges={("app", "lib"): ("app/__init__.py", 2, "from lib.sub import thing")}), ["app/__init__.py:2"]),
    ("a place with the comment cut off", spoilt(edges={("lib", "app"): ("lib/__init__.py", 1, "import app.views")}),
     ["lib/__init__.py:1"]),
    ("a top-level package without a module", spoilt(modules={"tests": None}, edges={("tests", "lib"): None}),
     ["tests/__init__.py:1"]),
    ("a module named otherwise than its package", spoilt(modules={"lib": ("python:lib", "lib2", "library")}),
     ["lib/__init__.py:1"]),
    ("a module that is no package", spoilt(modules={"lib/_vendor": ("python:lib/_vendor", "lib._vendor", "library")}),
     ["lib/_vendor/__init__.py:1"]),
]


class Tree(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="check-python-packages-")
        self.root = self.folder.name
        for path, text in TREE.items():
            os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
            with open(os.path.join(self.root, path), "wb") as out:
                out.write(text)

    def tearDown(self):
        self.folder.cleanup()


class Compare(Tree):
    def test_a_wrong_module_or_edge_fails_at_its_line(self):
        counts, faults, _ = check_python_packages.compare(self.root, MODULES, EDGES)
        self.assertEqual(faults, [])
        self.assertEqual(+counts, collections.Counter(RULE_COUNTS))
        for what, (modules, edges), lines in FAULT_CASES:
            with self.subTest(what):
                _, faults = check_python_packages.compare(self.root, modules, edges)[:2]
                self.assertEqual([f.split(": ")[0] for f in faults], lines, faults)


@unittest.skipUnless(TOOL, "QV_PYTHON_PACKAGES names no reader program")
class Reader(Tree):
    def test_each_difference_counts_under_its_rule(self):
        self.assertEqual(check_python_packages.read_packages(TOOL, self.root), (MODULES, EDGES))
        report = check_python_packages.check(TOOL, self.root, out=io.StringIO())
        self.assertEqual(report.faults, [])
        self.assertEqual(+report.counts, collections.Counter(RULE_COUNTS))

    def test_pythons_library_holds_to_ast(self):
        done = subprocess.run([sys.executable, os.path.join(CHECKER, "check_python_packages.py"), TOOL, LIBRARY],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("every difference explained", done.stdout)
        tops = [n for n in os.listdir(LIBRARY) if os.path.isfile(os.path.join(LIBRARY, n, "__init__.py"))]
        self.assertIn(f"{len(tops)} modules and ", done.stdout)


if __name__ == "__main__":
    unittest.main()
