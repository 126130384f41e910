#!/usr/bin/python3.11
"""The checker of the imports read by text against Python's ast: the rules that
explain differences, wrong targets failing at their line, and a sample of
Python's own library (QV_PYTHON_IMPORTS names the qv_python_imports program)."""

import collections
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "..", "..", "testing", "arch")
sys.path.insert(0, CHECKER)

import check_python_imports  # noqa: E402
from check_python_imports import ABOVE, COLON, CONTINUED, HEADER, SPACED, TIGHT, UNPARSED  # noqa: E402

TOOL = os.environ.get("QV_PYTHON_IMPORTS")
LIBRARY = "/usr/lib/python3.11"
SAMPLE = ["json", "email", "importlib", "concurrent"]

# (text, dotted package, counts by rule) of texts whose targets differ from ast only as the rules say.
RULE_CASES = [
    (b"def f(): import a\nclass K: from b import c\nasync def g(): import d\n", "pkg", {HEADER: 2}),
    (b"match x:\n    case 1: import a\n    case _:\n        import b\n", "pkg", {HEADER: 1}),
    (b"if (n := 1): import a\nif n := 1: import b\nif lambda: 0: import c\n", "pkg", {COLON: 2}),
    (b"from .import x\nfrom. import y\nfrom . . m import z\nfrom ...import w\nfrom .  import v\n", "pkg.sub",
     {TIGHT: 4}),
    (b"if (a and\n        b): import c\nx = (1,\n     2); import d\nfrom m \\\n    import (e,\n f)\n", "pkg",
     {CONTINUED: 2}),
    (b"from ... import x\nfrom ..m import y\n", "pkg.sub", {ABOVE: 1}),
    (b"from . import x\n", "", {ABOVE: 1}),
    (b"import a . b, c\nimport t\\\n    .u as x\nfrom m . n import o\n", "pkg", {SPACED: 3}),
    (b'print "not Python 3"\n', "pkg", {UNPARSED: 1}),
    # Imports in every place the reader finds them.
    (b"'''import doc'''\nimport a.b as ab, c  # import no\nfrom . import (d,\n    e as f,\n)\nfrom ..g import *\n"
     b"if x: import h\nelse:\n    try: import i\n    except E: import j\n    finally: pass\n"
     b"with w: from k import l; import m\nfor i in {1: 2}: import n\nwhile d[1:2]: import o\n"
     b"def f():\n    import p\nclass K:\n    from q import r\nasync def g():\n    async with z: import s\n"
     b"import t\\\n    , u\ns = 'x = (' ; import v\n",
     "pkg.sub", {}),
]

# A file and the reader's targets for it, and spoilt copies of them with the lines of their unexplained differences.
FAULTY = b"import a, b\nfrom .m import (c,\n    d)\nif x: import e\n"
READ = [(1, "a"), (1, "b"), (2, "pkg.m.c"), (2, "pkg.m.d"), (4, "e")]
FAULT_CASES = [
    ("a target left out", READ[:1] + READ[2:], [1]),
    ("a target at the wrong line", READ[:2] + [(3, t) for _, t in READ[2:4]] + READ[4:], [2, 3]),
    ("a relative import resolved wrongly", READ[:2] + [(2, "m.c"), (2, "m.d")] + READ[4:], [2]),
    ("targets out of order", [READ[1], READ[0]] + READ[2:], [1]),
    ("a target ast does not see", READ + [(4, "f")], [4]),
]


class Compare(unittest.TestCase):
    def test_a_wrong_target_fails_at_its_line(self):
        self.assertEqual(check_python_imports.compare(FAULTY, "pkg", READ), (collections.Counter(), []))
        for what, spoilt, lines in FAULT_CASES:
            with self.subTest(what):
                _, faults = check_python_imports.compare(FAULTY, "pkg", spoilt)
                self.assertEqual([line for line, _ in faults], lines, faults)


@unittest.skipUnless(TOOL, "QV_PYTHON_IMPORTS names no reader program")
class Reader(unittest.TestCase):
    def test_each_difference_counts_under_its_rule(self):
        for text, package, counts in RULE_CASES:
            with self.subTest(text=text):
                got = check_python_imports.imports_of(TOOL, text, package)
                counted, faults = check_python_imports.compare(text, package, got)
                self.assertEqual(faults, [], got)
                self.assertEqual(+counted, collections.Counter(counts))

    def test_a_sample_of_pythons_library_holds_to_ast(self):
        done = subprocess.run([sys.executable, os.path.join(CHECKER, "check_python_imports.py"), TOOL, LIBRARY,
                               *SAMPLE], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("every difference explained", done.stdout)
        files = sum(len([n for n in names if n.endswith(".py")])
                    for folder in SAMPLE for _, _, names in os.walk(os.path.join(LIBRARY, folder)))
        self.assertIn(f"{files} Python files compared with ast", done.stdout)


if __name__ == "__main__":
    unittest.main()
