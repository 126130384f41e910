#!/usr/bin/python3.11
"""The checker of JavaScript and TypeScript rows against the TypeScript compiler:
rows the reader wrote pass, each difference counted under its rule, and rows
made wrong fail with their file and line (QV_READ_FACTS names the qv_read_facts
program)."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "..", "..", "testing", "arch")
sys.path.insert(0, CHECKER)

import cbor2  # noqa: E402

import check_rows  # noqa: E402
from sample_store import write_store  # noqa: E402

# Each file, with the rule of the checker's table that it must be counted under.
FILES = [
    ("src/same.ts", "same as the compiler", """\
import { a as b, c } from './m';
import Def, { d } from 'def';
export * from './all';
export * as star from './star';
export { q as r } from './q';
const fs = require('fs');
const later = import(`./later`);
/** @internal */
export class Hidden implements Thing, Other.Iface {}
export class _Under {}
export abstract class Shape extends ui.Widget {}
class Plain {}
export interface I extends J {}
export enum E { A, 'b-c' = 2 }
type O = { a: number } & Base;
type U = string | number;
export default class {}
namespace N { export class C {} }
export namespace M { export class C2 {} class D {} }
declare global { interface Window { y: number } }
declare module 'x' { interface Extra {} }
"""),
    ("src/script.ts", "same as the compiler", "class Foo {}\ninterface Bar {}\nnamespace S { class T {} }\n"),
    ("src/types.d.ts", "same as the compiler", "declare class Baz {}\nexport {};\n"),
    ("src/ambient.d.ts", "same as the compiler", "export declare class Qux {}\ndeclare class Quux {}\n"),
    ("src/common.js", "same as the compiler", """\
const Store = class {};
function make(B) { return class extends B {}; }
module.exports = { Store };
exports.Cache = class {};
"""),
    ("src/built.ts", "built-in type or type parameter, never a supertype",
     "export class List extends Array<number> {}\nexport interface Box<T> extends T {}\n"),
    ("src/shadow.js", "supertype named after a capitalised local, dropped",
     "const Base = mixin();\nexport class A extends Base {}\n"),
    ("src/space.ts", "name used through a namespace import, recorded without its prefix",
     "import * as ns from './ns';\nexport class A extends ns.Base {}\n"),
    ("src/again.ts", "imported name exported again, a second exported import",
     "import { a as b } from './m';\nexport { b as c };\n"),
    ("src/tested.ts", "in-source test block (import.meta.vitest), not read",
     "export const x = 1;\nif (import.meta.vitest) {\n  const { it } = await import('vitest');\n}\n"),
    ("src/nameless.js", "class inside code without a name, read as code", "register(class {});\n"),
    ("src/page.ts", "markup text in a file not ending in x, empty facts",
     "\ufeff  <?xml version=\"1.0\"?>\n<root/>\n"),
    ("src/mixins.js", "class returned by an exported function, exported with it",
     "export const withLog = (B) => class extends B {};\nexport default function (B) { return class extends B {}; }\n"),
    ("src/forms.ts", "same as the compiler", """\
import type { T1 } from './types';
import { type T2, v } from './v';
export type { T3 } from './t3';
import x = require('./req');
import Alias = Ns.Inner;
class A {}
class B extends A {}
export { A as AA };
export default B;
declare namespace DN { class In {} namespace Deep { class Deeper {} } }
namespace Out { namespace Mid { export class Inner {} } export namespace Pub { export class P {} } }
export namespace E1.E2 { export class Dotted {} }
/**
 * @internal
 */
export enum SecretEnum { A }
export function f() { const r = require('./inner'); return import('./dyn'); }
async function g() { const n = (await import('./prop')).x; }
const t = require(`./tpl`);
const u = require(`./${x}`);
type Paren = ({ a: 1 });
export type Inter = A & { b: 2 } & Array<string>;
export abstract class Abs<T> extends B implements T {}
"""),
    ("src/module.mts", "same as the compiler", "export class M1 {}\nclass M2 extends M1 {}\nexport * from './m';\n"),
    ("src/assigned.cts", "same as the compiler", "class C1 {}\nexport = C1;\n"),
    ("src/view.tsx", "same as the compiler",
     "import React from 'react';\nexport class View extends React.Component<{}> { render() { return <div/>; } }\n"),
    ("src/anonymous.jsx", "same as the compiler",
     "import { Component } from 'react';\nexport default class extends Component {}\n"),
    ("src/common.cjs", "same as the compiler",
     "'use strict';\nconst { a } = require('./a.cjs');\nclass K {}\nmodule.exports = K;\n"),
    ("src/decorated.ts", "export on a line of its own, a name to the grammar", """\
@Component({
  selector: 'x',
})
export class Decorated {}
export
class Split {}
@dec
class Plain {}
export default
class Named {}
export @dec2
class After {}
"""),
    ("src/later.ts", "type exported by name later, public whatever its name or comment",
     "class _A {}\nexport { _A };\n"),
    ("src/abstract.ts", "anonymous abstract class, which the grammar does not read as a class",
     "export default abstract class {}\n"),
    ("src/more.ts", "same as the compiler", """\
import json from './a.json' with { type: 'json' };
import { default as Y, "a-b" as ab } from './y';
import D, * as NS from 'x';
import {} from './empty';
export { default } from './d';
export { default as X2 } from './d2';
export * as default from './star';
type Imp = typeof import('./typed');
type Member = import('./member').Foo;
declare module 'mod' { export class Y2 extends Z {} }
declare global { namespace NodeJS { interface Global {} } }
export interface I2 extends B<C>, D.E<F> {}
export class M extends mixin(B) {}
export const enum CE { A }
export declare enum DE { B }
function f() { interface Local {} class InF {} enum LE { X } }
export default interface DefI {}
declare module Old { class InOld {} }
export namespace Ns { export import Q = NS.Q; export class R {} }
const r = require('a').b;
require.resolve('x');
"""),
    ("src/members.ts", "same as the compiler", """\
export abstract class K {
  #count = 0;
  _cache = 1;
  protected p = 2;
  private q: number;
  public r?: string;
  /** @internal */
  secret(): void {}
  static s = 3;
  static { init(); }
  [key: string]: any;
  'quoted-name' = 4;
  [Symbol.iterator]() {}
  get g() { return 1; }
  set g(v) {}
  over(a: number): void;
  over(a: string): void;
  over(a: any) {}
  abstract abs(): void;
  abstract absField: number;
  @Input() decorated: string;
  constructor(private readonly dep: Dep, public pub: number, plain: string, protected prot = 1) { super(); }
  declare dec: number;
  accessor acc = 1;
}
export interface Sig {
  (x: number): string;
  new (x: number): Sig;
  method(): void;
  prop: number;
  readonly [index: number]: string;
  _under: number;
  'quoted'?: string;
}
export enum E { A = 1, 'b-c', "d" = 3, [`e`] = 4 }
export type T = { a: number; b(): void } & { c: string };
"""),
    ("src/members.js", "same as the compiler", """\
export class J {
  #p = 1;
  static #q() {}
  field;
  _u() {}
  constructor() { this.x = 1; }
}
"""),
    ("src/object.cjs", "CommonJS export in an object with more than names, not followed",
     "class Model {}\nclass View {}\nmodule.exports = { Model, Shown: View, version: 1 };\n"),
    ("src/mapped.ts", "type alias of a mapped type, an object type to the grammar",
     "export type Each<T> = { [K in keyof T]: T[K] };\n"),
]

# Rows made wrong: (file, what is changed in its record, the fault the checker must print).
def visibility(record):
    next(t for t in record["types"] if t["name"] == "Plain")["visibility"] = "public"


def supertype(record):
    next(t for t in record["types"] if t["name"] == "Shape")["supers"] = []


def spec(record):
    next(i for i in record["imports"] if i["spec"] == "fs")["spec"] = "path"


def type_gone(record):
    record["types"] = [t for t in record["types"] if t["name"] != "E"]


def names(record):
    next(i for i in record["imports"] if i["spec"] == "./all")["names"] = []


def addition(record):
    record["additions"][0]["to"] = "Document"


def member_visibility(record):
    next(m for m in next(t for t in record["types"] if t["name"] == "K")["members"] if m["name"] == "p")["visibility"] = "public"


def member_gone(record):
    sig = next(t for t in record["types"] if t["name"] == "Sig")
    sig["members"] = [m for m in sig["members"] if m["name"] != "new"]


def member_line(record):
    next(m for m in next(t for t in record["types"] if t["name"] == "E")["members"] if m["name"] == "b-c")["line"] = 1


WRONG = [
    ("src/same.ts", visibility, 'src/same.ts:12: class Plain: visibility is "public", the compiler\'s view "internal"'),
    ("src/same.ts", supertype, "src/same.ts:11: supertype ui.Widget of Shape (implements false) not stored"),
    ("src/same.ts", spec, 'src/same.ts:6: import of "fs" (exported false) is not stored'),
    ("src/same.ts", spec, 'src/same.ts:6: stored import of "path" that the compiler does not see'),
    ("src/same.ts", type_gone, "src/same.ts:14: enum E is not stored as a type"),
    ("src/same.ts", names, 'src/same.ts:3: import of "./all": names [], the compiler\'s view [*]'),
    ("src/members.ts", member_visibility,
     'src/members.ts:4: field p of K: visibility is "public", the compiler\'s view "internal"'),
    ("src/members.ts", member_gone, "src/members.ts:28: method new of Sig not stored"),
    ("src/members.ts", member_line, "src/members.ts:35: field b-c of E not stored"),
    ("src/members.ts", member_line, "src/members.ts:1: stored field b-c of E that the compiler does not see"),
    ("src/same.ts", addition, "src/same.ts:20: interface Window is not stored as an addition"),
]


def git(folder, *args):
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True).stdout.decode().strip()


@unittest.skipUnless(os.environ.get("QV_READ_FACTS"), "QV_READ_FACTS names no reader program")
class TypeScriptRows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="check-typescript-test-")
        cls.repo = os.path.join(cls.folder.name, "repo")
        os.makedirs(os.path.join(cls.repo, "src"))
        git(cls.repo, "init", "-q")
        for path, _, text in FILES:
            with open(os.path.join(cls.repo, path), "w") as out:
                out.write(text)
        git(cls.repo, "add", ".")
        git(cls.repo, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "files")
        cls.store = os.path.join(cls.folder.name, "architecture-readings.sqlite")
        read = check_rows.readings(os.environ["QV_READ_FACTS"], [(p, os.path.join(cls.repo, p)) for p, _, _ in FILES])
        cls.rows = {path: (git(cls.repo, "rev-parse", f"HEAD:{path}"), value)
                    for (path, _, _), (value, _) in zip(FILES, read)}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check(self, rows):
        write_store(self.store, rows)
        return subprocess.run(["node", os.path.join(CHECKER, "check_typescript.mjs"), self.store, self.repo],
                              capture_output=True, text=True)

    def test_rows_the_reader_wrote_pass_with_each_difference_under_its_rule(self):
        done = self.check(list(self.rows.values()))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        counts = {m[1]: int(m[2]) for m in re.finditer(r"^  (.+?)\s{2,}(\d+)$", done.stdout, re.M)}
        self.assertIn(f"{len(FILES)} JavaScript and TypeScript files checked", done.stdout)
        for path, rule, _ in FILES:
            with self.subTest(path=path):
                self.assertGreater(counts.get(rule, 0), 0, f"{rule}\n{done.stdout}")
                alone = self.check([self.rows[path]])
                self.assertEqual(alone.returncode, 0, alone.stdout)
                self.assertRegex(alone.stdout, rf"(?m)^  {re.escape(rule)}\s+[1-9]")

    def test_a_wrong_row_fails_with_its_file_and_line(self):
        for path, change, fault in WRONG:
            with self.subTest(change=change.__name__):
                blob, value = self.rows[path]
                record = cbor2.loads(value)
                change(record)
                done = self.check([(blob, cbor2.dumps(record))])
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(fault, done.stdout.splitlines())

    def test_a_store_without_such_rows_fails(self):
        done = self.check([])
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(f"{self.store}:0: no stored row of a JavaScript or TypeScript file in the checkout",
                      done.stdout.splitlines())

    def test_a_row_that_does_not_decode_fails(self):
        blob, value = self.rows["src/same.ts"]
        for broken in (value[:len(value) // 2], cbor2.dumps([1, 2])):
            with self.subTest(broken=broken[:8]):
                done = self.check([(blob, broken)])
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn("src/same.ts:0: the stored value does not decode", done.stdout)


if __name__ == "__main__":
    unittest.main()
