#!/usr/bin/python3.11
"""The checker of Rust rows' types and additions against ctags: the rules by
which they may differ, over the reader's own records of small files and over
records changed to hold a fault (QV_READ_FACTS names the qv_read_facts
program)."""

import collections
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "..", "..", "testing", "arch")
sys.path.insert(0, CHECKER)

import cbor2  # noqa: E402

import check_rows  # noqa: E402
import check_rust  # noqa: E402
from check_rust import (CONSTANT, FIRST_LINE, IMPL_PATH, IMPL_SAME, IMPL_UNIT, IMPL_WORD, IN_MEMBER,  # noqa: E402
                        INHERENT, LOCAL, MACRO, MEMBER_SAME, NUMBERED, PROJECT, SAME, STANDARD, SUPERTRAIT, SYNTAX_ERROR,
                        TEST_ITEM, UNION, UNSCOPED)
from sample_store import write_store  # noqa: E402

ITEMS = """\
use std::fmt::Display;
pub struct S { a: i32 }
pub struct P(pub u8, u8);
union U { a: u32, b: f32 }
pub enum E { A, B }
pub trait Shape: Clone {
    fn area(&self) -> f64;
}
impl S {
    fn new() -> S { S { a: 1 } }
}
impl Clone for S {
    fn clone(&self) -> S { S { a: 1 } }
}
impl Display for S {
    fn fmt(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result { Ok(()) }
}
impl core::fmt::Debug for E {
    fn fmt(&self, f: &mut core::fmt::Formatter) -> core::fmt::Result { Ok(()) }
}
impl<T: Shape> Shape for Vec<T> {
    fn area(&self) -> f64 { 0.0 }
}
impl Shape for crate::P {
    fn area(&self) -> f64 { 0.0 }
}
impl crate::Shape for (u8, u8) {
    fn area(&self) -> f64 { 0.0 }
}
impl<'a> Shape for &'a S {
    fn area(&self) -> f64 { 0.0 }
}
"""

MODULES = """\
pub mod outer {
    pub mod inner {
        pub struct Deep;
    }
}
fn build() {
    struct Local;
    impl Local {}
}
#[cfg(all(test, not(loom)))]
mod tests {
    struct Fixture;
    impl Fixture {}
}
#[cfg(any(test, feature = "bench-utils"))]
struct Bench;
#[cfg(any(test, unix))]
struct Unix;
trait Unit {}
impl Unit for () {}
"""

MACROS = """\
s! {
    pub struct Flags {
        x: u8,
    }
    pub(crate) union Word {
        a: u32,
    }
}
macro_rules! m {
    () => { struct InRules; };
}
"""

MEMBERS = """\
pub struct Pair(pub u8, u8);
pub enum Tone { Low, High(u8) }
pub trait Sound {
    fn play(&self);
}
impl<T> Sound for Vec<T>
where
    T: Send,
{
    fn play(&self) {}
}
impl Pair {
    const ZERO: Self = {
        fn zero() -> u8 { 0 }
        Pair(zero(), 0)
    };
    pub fn first(&self) -> u8 { self.0 }
}
"""


ITEMS_COUNTS = {SAME: 4, UNION: 1, IMPL_SAME: 6, IMPL_PATH: 1, IMPL_WORD: 1, INHERENT: 1, STANDARD: 3, PROJECT: 4,
                MEMBER_SAME: 12, NUMBERED: 2}
MEMBERS_COUNTS = {SAME: 3, IMPL_SAME: 2, INHERENT: 1, PROJECT: 1, MEMBER_SAME: 4, UNSCOPED: 1, NUMBERED: 2, CONSTANT: 1,
                  IN_MEMBER: 1}

SUPERS = """\
use std::fmt::Debug;
pub trait Base {}
pub trait Derived<T: Base>: Base + Debug + crate::other::Marker + Sized + 'static + T {}
"""


def drop_member(owner, name, of="types", by="name"):
    def change(record):
        for fact in record[of]:
            if fact[by] == owner:
                fact["members"] = [m for m in fact["members"] if m["name"] != name]
    return change


def drop_type(name):
    def change(record):
        record["types"] = [t for t in record["types"] if t["name"] != name]
    return change


def drop_addition(to):
    def change(record):
        record["additions"] = [a for a in record["additions"] if a["to"] != to]
    return change


def set_field(name, key, value, of="types", by="name"):
    def change(record):
        for fact in record[of]:
            if fact[by] == name:
                fact[key] = value(fact) if callable(value) else value
    return change


def moved(fact):
    return {**fact["span"], "line": fact["span"]["line"] + 1, "end_line": fact["span"]["end_line"] + 1}


# (file, text, change to the reader's record or None, counts by rule, lines of unexplained differences)
CASES = [
    ("items.rs", ITEMS, None,
     ITEMS_COUNTS, []),
    ("modules.rs", MODULES, None,
     {SAME: 3, LOCAL: 1, TEST_ITEM: 3, IMPL_SAME: 1, IMPL_UNIT: 1, INHERENT: 1, PROJECT: 1}, []),
    ("macros.rs", MACROS, None, {MACRO: 2}, []),
    # The item starts at its visibility, ctags's tag at its name.
    ("split.rs", "pub(crate)\nenum Split {\n    A,\n}\n", None, {FIRST_LINE: 1, MEMBER_SAME: 1}, []),
    ("members.rs", MEMBERS, None, MEMBERS_COUNTS, []),
    # A member ctags tags that the record lacks, and one at another line.
    ("members.rs", MEMBERS, drop_member("Tone", "High"), {**MEMBERS_COUNTS, MEMBER_SAME: 3}, [2]),
    ("members.rs", MEMBERS, drop_member("Pair", "first", "additions", "to"),
     {**MEMBERS_COUNTS, MEMBER_SAME: 3}, [17]),
    ("members.rs", MEMBERS, set_field("Sound", "members", lambda t: [{**t["members"][0], "line": 5}]),
     {**MEMBERS_COUNTS, MEMBER_SAME: 3}, [4, 5]),
    # A trait's supertypes are its bounds that name project traits, and a wrong list is a fault.
    ("supers.rs", SUPERS, None, {SAME: 2, SUPERTRAIT: 1}, []),
    ("supers.rs", SUPERS, set_field("Derived", "supers", lambda t: t["supers"][:1]), {SAME: 2}, [3]),
    # An inner test attribute marks only the item after it.
    ("inner.rs", "#![cfg(test)]\nstruct First;\nstruct Second;\n", None, {SAME: 1, TEST_ITEM: 1}, []),
    # Faults: a type ctags tags that the record lacks, a type at another line,
    # in another scope, of another kind, and one ctags knows nothing of.
    ("items.rs", ITEMS, drop_type("S"),
     {**ITEMS_COUNTS, SAME: 3, MEMBER_SAME: 11}, [2]),
    ("items.rs", ITEMS, set_field("E", "span", moved),
     {**ITEMS_COUNTS, SAME: 3, MEMBER_SAME: 10}, [5, 6]),
    ("modules.rs", MODULES, set_field("Deep", "scope", "inner"),
     {SAME: 2, LOCAL: 1, TEST_ITEM: 3, IMPL_SAME: 1, IMPL_UNIT: 1, INHERENT: 1, PROJECT: 1}, [3]),
    ("items.rs", ITEMS, set_field("Shape", "word", "struct"),
     {**ITEMS_COUNTS, SAME: 3, MEMBER_SAME: 11}, [6, 6]),
    ("items.rs", ITEMS, set_field("S", "name", "Elsewhere"),
     {**ITEMS_COUNTS, SAME: 3, MEMBER_SAME: 11}, [2, 2]),
    # An impl ctags tags that the record lacks, and supertypes that do not
    # follow the trait the impl names: a standard trait kept, a project trait
    # lost, one given to an inherent impl.
    ("items.rs", ITEMS, drop_addition("Vec"),
     {**ITEMS_COUNTS, IMPL_SAME: 5, PROJECT: 3, MEMBER_SAME: 11}, [21]),
    ("items.rs", ITEMS, set_field("E", "supers", [{"name": "core.fmt.Debug", "line": 18, "implements": True}],
                                  of="additions", by="to"),
     {**ITEMS_COUNTS, STANDARD: 2}, [18]),
    ("items.rs", ITEMS, set_field("Vec", "supers", [], of="additions", by="to"),
     {**ITEMS_COUNTS, PROJECT: 3}, [21]),
    ("modules.rs", MODULES, set_field("Local", "supers", [{"name": "Unit", "line": 8, "implements": True}],
                                      of="additions", by="to"),
     {SAME: 3, LOCAL: 1, TEST_ITEM: 3, IMPL_SAME: 1, IMPL_UNIT: 1, PROJECT: 1}, [8]),
    # A type said to come from a macro call where the text holds none.
    ("macros.rs", MACROS, set_field("Flags", "span", lambda t: {**t["span"], "start": t["span"]["start"] + 4}),
     {MACRO: 1}, [2]),
]


def reading(path, text):
    """The reader's record of the text at path, and the syntax errors of its tree."""
    with check_rows.Files() as files:
        value, errors = check_rows.readings(os.environ["QV_READ_FACTS"], [(path, files.write(path, text))])[0]
    return cbor2.loads(value), errors


@unittest.skipUnless(os.environ.get("QV_READ_FACTS"), "QV_READ_FACTS names no reader program")
class Rules(unittest.TestCase):
    def test_each_difference_counts_under_its_rule_or_fails_at_its_line(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, text, change, counts, fault_lines in CASES:
                with self.subTest(file=name, change=change and change.__qualname__):
                    record, errors = reading(name, text.encode())
                    if change is not None:
                        change(record)
                    file = os.path.join(folder, name)
                    with open(file, "w") as out:
                        out.write(text)
                    tags = check_rust.ctags_items([file])[file]
                    got, faults = check_rust.compare(check_rows.Lines(text.encode()), record, tags, errors)
                    self.assertEqual(+got, +collections.Counter(counts))
                    self.assertEqual(sorted(line for line, _ in faults), fault_lines, faults)

    def test_a_type_the_grammar_cannot_read_counts_under_the_syntax_error(self):
        text = "struct Broken {\n    a: ,,, u8\n}\nimpl Broken { fn f( {} }\n"
        record, errors = reading("broken.rs", text.encode())
        self.assertTrue(errors)
        record["types"], record["additions"] = [], []
        with tempfile.TemporaryDirectory() as folder:
            file = os.path.join(folder, "broken.rs")
            with open(file, "w") as out:
                out.write(text)
            tags = check_rust.ctags_items([file])[file]
        self.assertTrue(tags)
        got, faults = check_rust.compare(check_rows.Lines(text.encode()), record, tags, errors)
        self.assertEqual(faults, [])
        self.assertEqual(got[SYNTAX_ERROR], len([t for t in tags if t["kind"] in check_rust.MEMBER_KINDS]))


class TestMarks(unittest.TestCase):
    def test_the_reader_s_test_attributes(self):
        for attribute, marks in [
            ("#[test]", True), ("#[tokio::test]", False), ("#[cfg(test)]", True), ("#![cfg(test)]", True),
            ("#[cfg(all(test,not(loom)))]", True), ('#[cfg(any(test,feature="bench-utils"))]', True),
            ("#[cfg(any(test,unix))]", False), ("#[cfg(not(test))]", False), ("#[inline]", False),
        ]:
            with self.subTest(attribute=attribute):
                self.assertEqual(check_rust.read_test_mark(attribute), marks)


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True).stdout.decode().strip()


@unittest.skipUnless(os.environ.get("QV_READ_FACTS"), "QV_READ_FACTS names no reader program")
class Stores(unittest.TestCase):
    def test_a_store_s_rust_rows_pass_and_a_changed_one_fails_with_its_file_and_line(self):
        with tempfile.TemporaryDirectory(prefix="check-rust-test-") as folder:
            repo = os.path.join(folder, "repo")
            os.makedirs(os.path.join(repo, "src"))
            for name, text in (("src/lib.rs", ITEMS), ("src/macros.rs", MACROS), ("a.py", "class A: pass\n")):
                with open(os.path.join(repo, name), "w") as out:
                    out.write(text)
            git(repo, "init", "-q")
            git(repo, "add", ".")
            git(repo, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "files")
            store = os.path.join(folder, "architecture-readings.sqlite")
            tool = os.environ["QV_READ_FACTS"]
            rows = [(git(repo, "rev-parse", f"HEAD:{p}"), check_rows.readings(tool, [(p, os.path.join(repo, p))])[0][0])
                    for p in ("src/lib.rs", "src/macros.rs", "a.py")]
            write_store(store, rows)
            with open(os.devnull, "w") as out:
                report = check_rust.check(store, repo, tool, out)
            self.assertEqual(report.faults, [])
            self.assertEqual(report.files, 2)
            self.assertEqual(report.counts[MACRO], 2)

            record = cbor2.loads(rows[0][1])
            drop_type("P")(record)
            write_store(store, [(rows[0][0], cbor2.dumps(record))])
            done = subprocess.run([sys.executable, os.path.join(CHECKER, "check_rust.py"), store, repo, tool],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("src/lib.rs:3: ctags tags struct P, which the stored record lacks", done.stdout)


if __name__ == "__main__":
    unittest.main()
