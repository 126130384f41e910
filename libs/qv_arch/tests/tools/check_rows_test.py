#!/usr/bin/python3.11
"""The checker of stored rows: the rules by which stored functions may differ
from ctags's tags, and whole stores checked against a real repository with the
program's reader (QV_READ_FACTS names the qv_read_facts program)."""

import collections
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "..", "..", "testing", "arch")
sys.path.insert(0, CHECKER)

import cbor2  # noqa: E402

import check_rows  # noqa: E402
from check_rows import (AFTER_WARNING, ARROW_MEMBER, BODYLESS, BOUND, CONSTRAINED, CONSTRUCTOR,  # noqa: E402
                        DEFAULTED, ELSE_BRANCH, FIRST_LINE, LAMBDA_ELSEWHERE, LAMBDA_PARAMETER, NAMELESS,
                        NESTED, OPERATOR, OVERLOAD, OWNER, PLACED, PROTOTYPE, RECORD, SAME, SYNTAX_ERROR,
                        TEMPLATE_CUT, TEST_ITEM, UNSCOPED, WRITTEN)
from sample_store import write_store  # noqa: E402

RUST = """\
impl<T> Vec<T> {
    fn fmt(&self) {
        let c = |x| x + 1;
    }
}
trait Tr {
    fn sig(&self);
}
#[cfg(test)]
mod tests {
    #[test]
    fn t() {}
}
#[ tokio :: test ]
// a comment between
async fn also_test() {}
fn free() {}
"""

PYTHON = """\
class A:
    @staticmethod
    def m(x):
        def inner():
            pass
        return lambda y: y
def f(): pass
"""

JAVA = """\
class Outer {
  class Inner {
    @Override
    public void m() { Runnable r = () -> {}; }
  }
  Outer() {}
}
"""

CPP = """\
struct B { void f() {} };
void A::g() {
  auto l = [](int x) { return x; };
}
static inline int
h(void) { return 0; }
"""

JAVASCRIPT = """\
const f = () => 1;
function g() { return [1].map(function () {}); }
const o = { k: function () {} };
class C { constructor() {} get x() { return 1; } }
"""

TYPESCRIPT = """\
export function over<T, D = T>(a: string): void;
export function over(a: number): void;
export function over(a: any) {
  return 1;
}
export function next() {}
class K {
  m(a: string): void;
  m(a: any) {}
  abstract n(): void;
  p = () => 1;
}
"""

GO = """\
package p
func (r *T) M() { f := func() {}; _ = f }
func F() {}
"""

KOTLIN = """\
package q
class K {
  fun m() {
    val l = { x: Int -> x + 1 }
    listOf(1).map { it * 2 }
  }
}
"""

TWO = """\
def a():
    pass
def b():
    pass
"""

CSHARP = """\
namespace N
{
    public sealed class FixedClock
    {
        private DateTime current;

        public FixedClock(DateTime start)
        {
            current = start;
        }

        public DateTime Now => current;

        public void Advance(TimeSpan by) => current = current.Add(by);

        public record Entry(int When, string Note);
    }
}
"""

# (file, text, stored functions as (name, start, end), counts by rule, lines of unexplained
# differences[, line spans of the syntax errors in the grammar's tree])
RULE_CASES = [
    ("lib.rs", RUST, [("Vec.fmt", 2, 4), ("Vec.(anonymous)", 3, 3), ("free", 17, 17)],
     {OWNER: 1, NAMELESS: 1, SAME: 1, BODYLESS: 1, TEST_ITEM: 2}, []),
    ("a.py", PYTHON, [("A.m", 3, 6), ("A.inner", 4, 5), ("A.(anonymous)", 6, 6), ("f", 7, 7)],
     {OWNER: 2, NAMELESS: 1, SAME: 1}, []),
    ("Outer.java", JAVA, [("Inner.m", 3, 4), ("Inner.(anonymous)", 4, 4), ("Outer.Outer", 6, 6)],
     {FIRST_LINE: 1, OWNER: 2, NAMELESS: 1}, []),
    # ctags tags a lambda at the line of its body.
    ("spin.cpp", "bool spin() {\n  auto const pred = [=]\n    { return true; };\n  return pred();\n}\n",
     [("spin", 1, 5), ("(anonymous)", 2, 3)], {SAME: 1, NAMELESS: 1}, []),
    # An anonymous function assigned to a member is named after it by ctags, whatever lies inside it.
    ("member.js", "function Map() {\n\tthis.render = function () {\n\t\t[1].map( function () {} );\n\t};\n}\n",
     [("Map", 1, 5), ("(anonymous)", 2, 4), ("(anonymous)", 3, 3)], {CONSTRUCTOR: 1, PLACED: 1, NAMELESS: 1}, []),
    ("a.cpp", CPP, [("B.f", 1, 1), ("A::g", 2, 4), ("(anonymous)", 3, 3), ("h", 5, 6)],
     {OWNER: 1, WRITTEN: 1, NAMELESS: 1, FIRST_LINE: 1}, []),
    ("a.js", JAVASCRIPT, [("f", 1, 1), ("g", 2, 2), ("(anonymous)", 2, 2), ("(anonymous)", 3, 3),
                          ("C.constructor", 4, 4), ("C.x", 4, 4)],
     {BOUND: 1, SAME: 1, NAMELESS: 1, PLACED: 1, OWNER: 2}, []),
    ("a.ts", TYPESCRIPT, [("over", 3, 5), ("next", 6, 6), ("K.m", 9, 9), ("K.(anonymous)", 11, 11)],
     {OVERLOAD: 2, SAME: 1, BODYLESS: 1, NAMELESS: 1}, []),
    # A signature over lines, with a function type and an empty object type in it.
    ("bind.ts", "export function bind<T, D = T>(\n  a: (n: number) => void,\n): void | {};\n"
     "export function bind(a: any) {\n  return 1;\n}\n", [("bind", 4, 6)], {SAME: 1, BODYLESS: 1}, []),
    ("a.go", GO, [("M", 2, 2), ("(anonymous)", 2, 2), ("F", 3, 3)], {SAME: 2, NAMELESS: 1}, []),
    ("a.kt", KOTLIN, [("K.m", 3, 6), ("K.(anonymous)", 4, 4), ("K.(anonymous)", 5, 5)],
     {OWNER: 1, NAMELESS: 2, LAMBDA_PARAMETER: 1, LAMBDA_ELSEWHERE: 1}, []),
    ("where.rs", "impl<T> Lengthen<T> for GenericArray<T>\nwhere\n    T: Send,\n{\n    fn append(self) {}\n}\n",
     [("GenericArray.append", 5, 5)], {UNSCOPED: 1}, []),
    # `short` cuts a tuple type's name away.
    ("tuple.rs", "impl<A, B> Extend<(A, B)> for (A, B) {\n    fn extend(&mut self) {}\n}\n",
     [(".extend", 2, 2)], {OWNER: 1}, []),
    # ctags passes over the #else branch when the #if branch leaves a brace open.
    ("branches.cpp", "#if A\nvoid one() {\n#else\nvoid two() {\n#endif\n  return;\n}\nvoid three() {}\n",
     [("one", 2, 7), ("two", 4, 7), ("three", 8, 8)], {SAME: 2, ELSE_BRANCH: 1}, []),
    # Where the tree has a syntax error the functions follow the parser; elsewhere the same is a fault.
    ("macro.cpp", "MACRO_BEGIN\nvoid f() NOEXCEPT_IF(x) {}\n", [("NOEXCEPT_IF", 2, 2)], {SYNTAX_ERROR: 2}, [], [(2, 2)]),
    ("macro.cpp", "MACRO_BEGIN\nvoid f() NOEXCEPT_IF(x) {}\n", [("NOEXCEPT_IF", 2, 2)], {}, [2, 2], [(5, 6)]),
    # The parser ends the declaration above with a missing ";" and takes the macro for the name.
    ("ms.h", "class multiset {\n      void\n      swap(multiset& __x)\n"
     "      _GLIBCXX_NOEXCEPT_IF(__is_nothrow_swappable<_Compare>::value)\n      { _M_t.swap(__x._M_t); }\n};\n",
     [("multiset._GLIBCXX_NOEXCEPT_IF", 4, 5)], {SYNTAX_ERROR: 2}, [], [(3, 3)]),
    ("R.java", "class R {\n  static final Runnable PIPE = new Runnable() {\n    public void run() {}\n  };\n}\n",
     [("R.run", 3, 3)], {NESTED: 1}, []),
    ("w.js", "class F {\n\tset( a ) {\n\t\tthis.b[ 0 ].copy( a );\n\t}\n\tcopy( f ) {\n\t\treturn this;\n\t}\n}\n",
     [("F.set", 2, 4), ("F.copy", 5, 7)], {AFTER_WARNING: 2}, []),
    ("g.cs", CSHARP, [("FixedClock.FixedClock", 7, 10), ("FixedClock.Advance", 14, 14)],
     {OWNER: 1, ARROW_MEMBER: 1, RECORD: 1}, []),
    ("ops.cpp", "namespace n {\nstruct V {\n  bool operator()() const { return true; }\n"
     "  friend bool operator==(const V&, const V&) { return true; }\n  V& operator=(const V&) = default;\n};\n}\n",
     [("V.operator()", 3, 3), ("operator==", 4, 4), ("V.operator=", 5, 5)],
     {OWNER: 1, OPERATOR: 2, DEFAULTED: 1}, []),
    ("t.cpp", "template<typename T>\nT A<T>::get() const\n{\n  return T();\n}\n", [("A", 2, 5)], {TEMPLATE_CUT: 1}, []),
    ("tr.js", "function Track( name ) {\n\tthis.name = name;\n}\nTrack.prototype.ValueTypeName = 'number';\n",
     [("Track", 1, 3)], {CONSTRUCTOR: 1, PROTOTYPE: 1}, []),
    # A name that holds a dot of its own.
    ("e.js", "class E {\n\t*[ Symbol.iterator ]() {\n\t\tyield 1;\n\t}\n}\n", [("E.[ Symbol.iterator ]", 2, 4)],
     {OWNER: 1}, []),
    ("l.cs", "class L {\n    public T Open<T>(T a) where T : Account\n    {\n        return a;\n    }\n}\n",
     [("L.Open", 2, 5)], {CONSTRAINED: 1}, []),
    ("Code.java", "enum Code {\n    /** first */\n    ONE {\n        int n() { return 1; }\n    };\n    abstract int n();\n}\n",
     [("Code.n", 4, 4), ("Code.n", 6, 6)], {OWNER: 1, NESTED: 1}, []),
    ("Since.java", "@interface Since {\n    String value();\n}\n", [], {BODYLESS: 1}, []),
    # A wrong name leaves both sides unexplained at the function's line.
    ("b.py", TWO, [("a", 1, 2), ("c", 3, 4)], {SAME: 1}, [3, 3]),
    # A wrong start: the stored function and ctags's tag each stand alone.
    ("c.py", TWO, [("a", 2, 2), ("b", 3, 4)], {SAME: 1}, [1, 2]),
    # A function ctags tags that the stored list lacks.
    ("d.py", TWO, [("b", 3, 4)], {SAME: 1}, [1]),
    # Closures are anonymous: a named closure is a fault.
    ("e.rs", "fn main() {\n    let c = |x| x;\n}\n", [("main", 1, 3), ("c", 2, 2)], {SAME: 1}, [2]),
    # A function under an attribute that marks no test is measured like any other.
    ("f.rs", "#[inline]\nfn fast() {}\n", [], {}, [2]),
]


class Rules(unittest.TestCase):
    def test_each_difference_counts_under_its_rule_or_fails_at_its_line(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, text, functions, counts, fault_lines, *errors in RULE_CASES:
                with self.subTest(file=name, functions=functions):
                    file = os.path.join(folder, name)
                    with open(file, "w") as out:
                        out.write(text)
                    language = check_rows.CTAGS_LANGUAGES[name.rpartition(".")[2]]
                    tags, values, lost = check_rows.ctags_tags(language, [file])
                    stored = [{"name": n, "start": s, "end": e, "complexity": 1, "digest": 0}
                              for n, s, e in functions]
                    got, faults = check_rows.compare(language, check_rows.Lines(text.encode()), stored,
                                                     tags[file], values[file], errors[0] if errors else (),
                                                     lost.get(file, sys.maxsize))
                    self.assertEqual(+got, collections.Counter(counts))
                    self.assertEqual(sorted(line for line, _ in faults), fault_lines, faults)


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True).stdout.decode().strip()


@unittest.skipUnless(os.environ.get("QV_READ_FACTS"), "QV_READ_FACTS names no reader program")
class Stores(unittest.TestCase):
    FILES = {
        "src/a.py": "class A:\n    def m(self):\n        return 1\n\ndef f():\n    return [x for x in ()]\n",
        "src/b.go": "package b\n\nfunc F() {\n}\n",
        # One text at two paths: the reader makes another record of each.
        "same.js": "function f() {}\n",
        "same.py": "function f() {}\n",
    }

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="check-rows-test-")
        self.repo = os.path.join(self.folder.name, "repo")
        os.mkdir(self.repo)
        git(self.repo, "init", "-q")
        for path, text in self.FILES.items():
            os.makedirs(os.path.dirname(os.path.join(self.repo, path)), exist_ok=True)
            with open(os.path.join(self.repo, path), "w") as out:
                out.write(text)
        git(self.repo, "add", ".")
        git(self.repo, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "files")
        self.store = os.path.join(self.folder.name, "architecture-readings.sqlite")

    def tearDown(self):
        self.folder.cleanup()

    def blob(self, path):
        return git(self.repo, "rev-parse", f"HEAD:{path}")

    def reading(self, path):
        """The reader's CBOR of the committed file at path."""
        return check_rows.readings(os.environ["QV_READ_FACTS"], [(path, os.path.join(self.repo, path))])[0][0]

    def check(self, rows):
        write_store(self.store, rows)
        with open(os.devnull, "w") as out:
            return check_rows.check(self.store, self.repo, os.environ["QV_READ_FACTS"], out)

    def test_rows_the_reader_wrote_pass(self):
        rows = [(self.blob(p), self.reading(p)) for p in ("src/a.py", "src/b.go", "same.py")]
        report = self.check(rows)
        self.assertEqual(report.faults, [])
        self.assertEqual(report.rows, 3)
        self.assertEqual(report.files, {"Python": 2, "Go": 1})
        self.assertEqual(report.counts[SAME]["Go"], 1)
        self.assertEqual(report.counts[OWNER]["Python"], 1)

    def test_a_row_with_wrong_functions_fails_with_its_file_and_line(self):
        record = cbor2.loads(self.reading("src/a.py"))
        moved = next(f for f in record["functions"] if f["name"] == "f")
        moved["start"] = moved["end"] = 6
        report = self.check([(self.blob("src/a.py"), cbor2.dumps(record))])
        self.assertEqual(report.faults, [
            f"src/a.py: the stored record of blob {self.blob('src/a.py')} is not the reader's record"
            " (differing keys: functions)",
            "src/a.py:5: ctags tags function f, which the stored functions lack",
            "src/a.py:6: function f (lines 6-6) has no ctags tag",
        ])
        # The program says so, and fails.
        done = subprocess.run([sys.executable, os.path.join(CHECKER, "check_rows.py"), self.store, self.repo,
                               os.environ["QV_READ_FACTS"]], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("src/a.py:6: function f (lines 6-6) has no ctags tag", done.stdout)

    def test_rows_that_stand_for_nothing_in_the_checkout_fail(self):
        elsewhere = subprocess.run(["git", "hash-object", "--stdin"], input=b"def g(): pass\n",
                                   capture_output=True, check=True).stdout.decode().strip()
        self.check([(elsewhere, self.reading("src/a.py")), (self.blob("src/b.go"), b"")])
        with sqlite3.connect(self.store) as connection:
            connection.execute("UPDATE readings SET facts = ? WHERE blob = ?", (b"not zstd", self.blob("src/b.go")))
        connection.close()
        with open(os.devnull, "w") as out:
            faults = check_rows.check(self.store, self.repo, os.environ["QV_READ_FACTS"], out).faults
        self.assertEqual(len(faults), 2, faults)
        self.assertTrue(faults[0].startswith(f"{elsewhere}: the stored blob stands in no tree") or
                        faults[1].startswith(f"{elsewhere}: the stored blob stands in no tree"), faults)
        self.assertTrue(any(f.startswith(f"{self.blob('src/b.go')}: the stored value does not decompress")
                            for f in faults), faults)


if __name__ == "__main__":
    unittest.main()
