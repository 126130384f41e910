/*
 * Gives source texts to the JavaScript and TypeScript reader and compares the Facts it returns
 * with expected lines. In the table tests check() calls read() on a path and a text, part() prints
 * the one part of the Facts that the case asks for, and the lists must agree in content and order.
 * The path matters as well as the text: its extension chooses the grammar and its stem can name a
 * class. The last tests work without check() and press on the limits: random bytes, long lines,
 * the largest text, and nesting at and far beyond the depth limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../worker_stack.hpp"
#include "qv_arch/code/javascript/javascript.hpp"
#include "qv_arch/code/languages.hpp"

namespace qv_arch::code::javascript {
namespace {

using Lines = std::vector<std::string>;

// A null owner prints as "-". Code in a plain function has none, so "by S" appears just for what
// stands inside a type.
std::string by_of(const SharedText& by) { return by ? *by : "-"; }

std::string visibility(Visibility v) { return std::string(name(v)); }

// One line per record of the asked part, in the record's order, so that a
// case states exactly what the reader gives.
Lines part(const Facts& facts, std::string_view what) {
  // A `what` that matches no branch leaves this list empty, which equals an expected {}. Spell the
  // part exactly as below, above all in cases that expect nothing.
  Lines out;
  if (what == "types") {
    for (const auto& type : facts.types) {
      // The scope comes first, so class C in namespace A.B prints as A.B.C. Members, further down,
      // carry the type's name without its scope.
      std::string line = (type.scope.empty() ? "" : type.scope + ".") + type.name + " " + std::string(name(type.kind)) +
                         " " + std::string(type.word) + " " + visibility(type.visibility) +
                         (type.abstract_ ? " abstract" : "");
      for (const auto& super : type.supers) {
        // An unset `implements` prints like false, so these lines can't tell the two apart.
        line += std::string(" ") + (super.implements.value_or(false) ? "implements " : "extends ") + super.name;
      }
      out.push_back(line);
    }
  } else if (what == "members") {
    for (const auto& type : facts.types) {
      for (const auto& member : type.members) {
        out.push_back(type.name + "." + member.name + " " + std::string(name(member.kind)) + " " +
                      visibility(member.visibility) + (member.abstract_ ? " abstract" : ""));
      }
    }
  } else if (what == "additions") {
    for (const auto& addition : facts.additions) {
      std::string line = addition.to;
      for (const auto& member : addition.members) line += " " + member.name;
      out.push_back(line);
    }
  } else if (what == "imports") {
    for (const auto& import : facts.imports) {
      std::string line = import.spec + "@" + std::to_string(import.line) + (import.exported ? " exported" : "");
      // The alias is added where it differs: `a as b` prints a>b and a plain `a` prints a.
      for (const auto& named : import.names) line += " " + named.name + (named.alias == named.name ? "" : ">" + named.alias);
      out.push_back(line);
    }
  } else if (what == "uses") {
    for (const auto& use : facts.uses) out.push_back(use.name + " " + std::string(name(use.how)) + " by " + by_of(use.by));
  } else if (what == "reached") {
    for (const auto& reach : facts.reached) out.push_back(reach.member);
  } else if (what == "calls") {
    for (const auto& call : facts.calls) out.push_back(call.on + "." + call.member);
  } else if (what == "bindings") {
    for (const auto& binding : facts.bindings) {
      out.push_back(binding.name + ":" + binding.type_name + " " + std::string(name(binding.how)));
    }
  } else if (what == "arities") {
    for (const auto& arity : facts.arities) out.push_back(arity.of + "." + arity.method + "/" + std::to_string(arity.params));
  } else if (what == "through") {
    for (const auto& through : facts.through) {
      // The number is the import's place in the file's list, from 0. A mention without one prints
      // 99, which no case expects, so it shows as a mismatch.
      out.push_back(through.name + " #" + std::to_string(through.import.value_or(99)) + " by " + by_of(through.by));
    }
  } else if (what == "loose_names") {
    out = facts.loose_names;
  } else if (what == "loose") {
    out.push_back(facts.loose ? "loose" : "not loose");
  } else if (what == "paths") {
    out = facts.paths;
  } else if (what == "functions") {
    for (const auto& function : facts.functions) out.push_back(function.name);
  }
  return out;
}

struct JavascriptCase {
  const char* path;
  const char* text;
  const char* what;
  Lines expected;
};

void check(const JavascriptCase& one) {
  // The comparison below is one line shared by all the tables, so a failure could not be placed
  // without the path and text.
  SCOPED_TRACE(std::string(one.path) + ": " + one.text);
  EXPECT_EQ(part(read(one.path, one.text), one.what), one.expected);
}

TEST(JavascriptRead, ChoosesTheGrammarByTheLastExtensionAndGuardsAgainstMarkup) {
  const char* typed = "let a: Foo = b;\ninterface I { x: number }\n";
  // The quoted a/b is the probe: it turns up under "paths" if the markup was parsed and is absent
  // if the reader turned the text away. The byte order mark, the spaces and the empty first line
  // check that the guard looks past them.
  const char* markup = "\xEF\xBB\xBF  \n<?xml version=\"1.0\"?>\n<svg xmlns=\"a/b\"><g/></svg>\n";
  // The last extension decides, so a.ts.bak is read as JavaScript. Markup is refused in .ts, where
  // a text can't open with it, but read in .tsx and .jsx, where JSX may. A `<` later on, as in
  // `<T,>(y: T) => y`, doesn't set off the guard.
  const JavascriptCase cases[]{
      {"a.ts", typed, "types", {"I interface interface public abstract"}},
      {"a.mts", typed, "types", {"I interface interface public abstract"}},
      {"a.cts", typed, "types", {"I interface interface public abstract"}},
      {"a.tsx", typed, "types", {"I interface interface public abstract"}},
      // The JavaScript grammar has no interfaces or annotations.
      {"a.ts.bak", typed, "types", {}},
      {"Makefile", typed, "types", {}},
      {"a.js", "const x = <div/>;\n", "loose_names", {"x"}},
      {"a.ts", "const x = <T,>(y: T) => y;\n", "loose_names", {"x"}},
      {"a.ts", markup, "paths", {}},
      {"a.ts", markup, "loose", {"not loose"}},
      {"a.tsx", markup, "paths", {"a/b"}},
      {"a.jsx", markup, "paths", {"a/b"}},
      // Unicode's white space before the markup, not only ASCII's.
      {"a.ts", "\xC2\xA0\xE2\x80\xA8<svg xmlns=\"a/b\"/>\n", "paths", {}},
      {"a.tsx", "<Button/>;\n", "uses", {"Button construct by -"}},
      {"a.jsx", "\n  <Button/>;\n", "uses", {"Button construct by -"}},
  };
  for (const auto& one : cases) check(one);
  // Comparing the whole record covers the parts that the table doesn't ask for.
  EXPECT_EQ(read("a.ts", markup), Facts{});
}

TEST(JavascriptRead, RecoversALineThatOpensWithABracketByAnotherParse) {
  // Read on, the second line calls run()'s result with a broken argument list;
  // with a ";" before it, it is an arrow function with a typed parameter.
  const char* broken = "run()\n  (x: Foo) => x.go()\n";
  // The line that opens with the bracket need not follow the call directly: a comment and an empty
  // line may stand between.
  const char* commented = "run()\n// then\n\n  (x: Foo) => x.go()\n";
  const JavascriptCase cases[]{
      {"a.ts", broken, "bindings", {"x:Foo signature"}},
      {"a.ts", broken, "uses", {"Foo signature by -"}},
      {"a.ts", commented, "bindings", {"x:Foo signature"}},
      {"a.mts", broken, "bindings", {"x:Foo signature"}},
      {"a.tsx", "run()\n  (x: Foo) => <Row/>\n", "bindings", {"x:Foo signature"}},
      // The patched text has as many errors (those of the last line), so the
      // first tree stays: B is called with c.
      {"a.ts", "const a = B\n  (c)\nfoo(;\n", "uses", {"B construct by -"}},
  };
  for (const auto& one : cases) check(one);
}

// A .ts or .d.ts file without imports or exports is a script whose classes are global, hence
// public. One import or export, even `export {}`, makes it a module, where a class that isn't
// exported is internal. A .js class is internal in either case until something exports it.
TEST(JavascriptRead, GivesTypesTheirVisibilityAsScriptsModulesAndDeclarationFiles) {
  // Hidden outranks exported: a leading underscore or an @internal doc comment hides a class
  // despite its `export`. Exporting later or under another name, by `export { A as B }` or
  // `module.exports = A`, still makes A public under its own name.
  const JavascriptCase cases[]{
      {"a.d.ts", "declare class Foo {}\n", "types", {"Foo class class public"}},
      {"a.d.ts", "declare class Foo {}\nexport {}\n", "types", {"Foo class class internal"}},
      {"a.ts", "class Foo {}\n", "types", {"Foo class class public"}},
      {"a.ts", "import './x';\nclass Foo {}\n", "types", {"Foo class class internal"}},
      {"a.js", "class Foo {}\n", "types", {"Foo class class internal"}},
      {"a.ts", "export class Foo {}\nexport class _Bar {}\n/** @internal */\nexport class Baz {}\n// @internal\nexport class Q {}\n",
       "types", {"Foo class class public", "_Bar class class hidden", "Baz class class hidden", "Q class class public"}},
      {"a.ts", "class A {}\nexport { A as B };\n", "types", {"A class class public"}},
      {"a.js", "class A {}\nmodule.exports = A;\n", "types", {"A class class public"}},
      {"a.ts", "export namespace A.B { export class C {} class D {} }\n", "types",
       {"A.B.C class class public", "A.B.D class class internal"}},
      {"a.ts", "import x from 'y';\nnamespace N { export class C {} }\n", "types", {"N.C class class internal"}},
      {"a.ts", "declare module 'x' { interface Window { y: number } }\nexport {}\n", "additions", {"Window y"}},
      {"a.ts", "declare global { class Foo { a = 1 } }\nexport {}\n", "additions", {"Foo a"}},
      {"a.ts", "export enum E { 'a-b' = 1, C }\n", "members", {"E.a-b field public", "E.C field public"}},
      {"a.ts", "export type P = Base & { x: number };\nexport type U = A | B;\n", "types",
       {"P interface type public abstract extends Base"}},
  };
  // A nested class needs its namespace exported too: C in an unexported N stays internal although
  // C itself has `export`. What `declare module` or `declare global` holds is recorded as
  // additions to a type that lives elsewhere. An alias that intersects with an object type becomes
  // an interface extending the rest, while a union makes no type.
  for (const auto& one : cases) check(one);
}

// A class takes its name from where it is put: an unnamed default export is called after the
// file's stem, widget, and `const Foo = class Bar` gives Foo, the name other code can use.
TEST(JavascriptRead, ReadsClassesTheirHeritageAndMembers) {
  // Supertypes are kept when they name a class of some project: a built-in such as Array, a type
  // parameter and the result of a call like mix(B) are left out. A member's own marks set its
  // visibility: `#` and `private` give private, `protected` gives internal, and an underscore or
  // @internal gives hidden.
  const JavascriptCase cases[]{
      {"widget.ts", "export default class {}\n", "types", {"widget class class public"}},
      {"a.ts", "export const Foo = class Bar {};\n", "types", {"Foo class class public"}},
      {"a.ts", "export class A extends B implements C, D {}\n", "types",
       {"A class class public extends B implements C implements D"}},
      {"a.ts", "export class A extends ui.Widget {}\n", "types", {"A class class public extends ui.Widget"}},
      {"a.ts", "export class A<T> extends Array<T> implements T {}\n", "types", {"A class class public"}},
      {"a.js", "class A extends mix(B) {}\n", "types", {"A class class internal"}},
      {"a.ts", "export abstract class A { abstract run(): void; }\n", "types", {"A class class public abstract"}},
      {"a.ts", "export abstract class A { abstract run(): void; go() {} }\n", "members",
       {"A.run method public abstract", "A.go method public"}},
      {"a.ts",
       "export class A {\n  #count = 0;\n  _cache = 1;\n  protected x = 2;\n  private y = 3;\n  /** @internal */\n  "
       "hook() {}\n  'quoted'() {}\n}\n",
       "members",
       {"A.#count field private", "A._cache field hidden", "A.x field internal", "A.y field private",
        "A.hook method hidden", "A.quoted method public"}},
      {"a.ts", "export interface I { run(a: number): void; x?: string; (): void; new (): I; [k: string]: any }\n",
       "members",
       {"I.run method public abstract", "I.x field public abstract", "I.(call) method public abstract",
        "I.new method public abstract"}},
      {"a.ts", "export class S { constructor(private readonly repo: Repo, protected p: P, readonly r: R) {} }\n",
       "members", {"S.constructor method public", "S.repo field private", "S.p field internal", "S.r field public"}},
      {"a.ts", "export class S { constructor(private readonly repo: Repo) {} }\n", "bindings", {"repo:Repo field"}},
      {"a.ts", "export class S { constructor(private readonly repo: Repo) {} }\n", "uses",
       {"Repo field by S"}},
      {"a.ts", "export class S { f(a: number): void;\n f(a: number, b?: string): void {}\n g(this: W, x) {} }\n",
       "arities", {"S.f/2", "S.g/1"}},
      {"a.ts", "export class S { repo: Repo; other = new Other(); list: Repo[]; }\n", "bindings",
       {"repo:Repo field", "other:Other field"}},
  };
  // A constructor parameter with a modifier is also a field, listed after the constructor, with a
  // binding and a use owned by the class. Overloads fold into one arity, S.f/2 for one and two
  // parameters, and `this` isn't counted in g. A field of type Repo[] gets no binding, since calls
  // on the array aren't calls on Repo.
  for (const auto& one : cases) check(one);
}

// An import needs a fixed string: require(name) and a template with a substitution are skipped,
// while a plain template counts. Lines are numbered from 1, so './b' in the third line is ./b@3.
TEST(JavascriptRead, ReadsUsesCallsAndReachesInCode) {
  // Capitals separate classes from other values: Foo(1) is taken as a construction, FOO(1) and
  // `new makeThing()` are not. For a dotted name the last part counts, so foo.Bar is a use.
  // Built-ins, type parameters, lower-case tags such as div and the body of an
  // `import.meta.vitest` block add nothing.
  const JavascriptCase cases[]{
      {"a.ts", "const x = require('./a');\n", "imports", {"./a@1"}},
      {"a.ts", "require(name);\nrequire(`./x${y}`);\nimport('./b');\nconst m = await import(`./c`);\n", "imports",
       {"./b@3", "./c@4"}},
      {"a.ts", "new Map();\nnew Promise(r);\nnew Foo.Bar();\nnew foo.Bar();\nnew makeThing();\n", "uses",
       {"Foo.Bar construct by -", "foo.Bar construct by -"}},
      {"a.ts", "Foo(1);\nFOO(1);\n", "uses", {"Foo construct by -"}},
      {"a.ts", "if (x instanceof Foo || x instanceof a.B) {}\n", "uses", {"Foo code by -", "a.B code by -"}},
      {"a.tsx", "const v = <><Button/><div/><ui.Card a={1}/></>;\n", "uses",
       {"Button construct by -", "ui.Card construct by -"}},
      {"a.ts", "register(UserService);\nconst l = [A, B, x];\n", "uses",
       {"UserService code by -", "A code by -", "B code by -"}},
      {"a.ts", "function f<T>(a: T, b: T.x, c: Foo): T { return a; }\n", "uses", {"Foo signature by -"}},
      {"a.ts", "if (import.meta.vitest) { new Foo(); }\n", "uses", {}},
      {"a.ts", "a.b.c;\nFoo.bar.baz;\nns.Foo.x;\nthis.items.push(1);\nCONFIG.path;\n", "calls",
       {"a.b", "ns.Foo", "items.push", "CONFIG.path"}},
      {"a.ts", "a.b.c;\nFoo.bar.baz;\nns.Foo.x;\nthis.items.push(1);\nCONFIG.path;\n", "reached",
       {"b", "c", "bar", "baz", "x", "items", "push", "path"}},
      {"a.ts", "a.b.c;\nFoo.bar.baz;\nns.Foo.x;\nRepo.find();\n", "uses",
       {"Foo code by -", "ns.Foo code by -", "Repo construct by -"}},
      {"a.ts", "a[0].b;\nf().c;\n", "reached", {"b", "c"}},
  };
  // One text is asked for several parts because a chain feeds them differently. `calls` holds its
  // first two names whether or not anything is called, without a leading `this`: a.b.c gives a.b.
  // A chain that starts at a class, Foo.bar.baz, becomes a use of Foo instead, and ns.Foo.x gives
  // both. `reached` holds the member names along the way, even after an index or a call.
  // Repo.find() counts as a construction, a mere read of Foo.bar as code.
  for (const auto& one : cases) check(one);
}

// Code is loose when the file does or declares something outside a class. A directive, a `require`
// and an export of names that already exist add nothing of their own, so they leave the file not
// loose; a call, a function or a value such as { a: 1 } makes it loose.
TEST(JavascriptRead, MarksLooseCodeAndCommonJsExports) {
  // An alias adds a second loose name for a function, a and b, but classes stay out of this list
  // under either name. Assignments to res count once res is exported, and `default` comes last
  // although the text assigns it before res.links. An export assigned inside a function, like
  // inner, isn't declared by the file.
  const JavascriptCase cases[]{
      {"a.js", "'use strict';\n", "loose", {"not loose"}},
      {"a.js", "foo();\n", "loose", {"loose"}},
      {"a.js", "module.exports = { a, b };\n", "loose", {"not loose"}},
      {"a.js", "module.exports = {};\n", "loose", {"not loose"}},
      {"a.js", "module.exports = { a: 1 };\n", "loose", {"loose"}},
      {"a.js", "module.exports = class Store {};\nexports.Cache = class {};\n", "types",
       {"Store class class public", "Cache class class public"}},
      {"a.js", "exports.tidy = tidy;\n", "loose", {"not loose"}},
      {"a.js", "function tidy() {}\n", "loose", {"loose"}},
      {"a.js", "const x = require('x');\nconst f = () => 1;\n", "loose_names", {"f"}},
      {"a.js", "const x = require('x');\n", "loose", {"not loose"}},
      {"a.js", "const f = () => 1;\n", "loose", {"loose"}},
      {"a.ts", "export default function () {}\n", "loose_names", {"default"}},
      {"a.ts", "export default class {}\n", "loose_names", {}},
      {"a.ts", "function a() {}\nexport { a as b };\n", "loose_names", {"a", "b"}},
      {"a.ts", "class A {}\nexport { A as B };\n", "loose_names", {}},
      // What CommonJS assigns to the exports, and to an object exported, the file declares.
      {"a.js", "module.exports = function () {};\n", "loose_names", {"default"}},
      {"a.js", "module.exports.getLookup = function () {};\nexports.other = () => 1;\n", "loose_names",
       {"getLookup", "other"}},
      {"a.js", "function tidy() {}\nmodule.exports = tidy;\n", "loose_names", {"tidy", "default"}},
      {"a.js", "var res = Object.create(null);\nmodule.exports = res;\nres.links = function () {};\n", "loose_names",
       {"res", "links", "default"}},
      {"a.js", "var res = {};\nres.links = function () {};\nfunction f() { module.exports.inner = 1; }\n",
       "loose_names", {"res", "f"}},
      {"a.d.ts", "declare function e(): void;\ndeclare namespace e {\n  function json(): void;\n}\nexport = e;\n",
       "loose_names", {"e", "e.json"}},
  };
  for (const auto& one : cases) check(one);
}

// Three parts tell how an imported name is used: `imports` lists what the file takes from a
// module, `uses` holds names standing for types, and `through` holds other mentions, traced to the
// import they came by.
TEST(JavascriptRead, ReadsImportsExportsAndNamesThatComeThroughThem) {
  const JavascriptCase cases[]{
      {"a.ts", "import * as ns from './m';\nlet x: ns.Thing;\n", "uses", {"Thing code by -"}},
      {"a.ts", "import * as ns from './m';\nlet x: ns.Thing;\nns.Other.go();\n", "imports", {"./m@1 Other Thing"}},
      {"a.ts", "import * as ns from './m';\nns.run();\n", "through", {"run #0 by -"}},
      {"a.ts", "import * as ns from './m';\nother.run();\nns.go();\n", "through", {"go #0 by -"}},
      {"a.ts", "import Foo from './m';\nFoo.go();\nnew Foo();\nFoo;\n", "through", {"default #0 by -"}},
      {"a.ts", "import { a as b } from './m';\nexport { b as c };\n", "imports", {"./m@1 a>b", "./m@1 exported a>c"}},
      {"a.ts", "export * from './m';\nexport * as ns from './n';\nexport { x } from './o';\n", "imports",
       {"./m@1 exported *", "./n@2 exported", "./o@3 exported x"}},
      {"a.ts", "import Foo, { a } from './m';\na();\n", "through", {}},
      {"a.ts", "import Foo, { a } from './m';\n", "imports", {"./m@1"}},
      {"a.ts", "import './polyfill';\nimport x = require('./m');\nimport type { T } from './t';\n", "imports",
       {"./polyfill@1", "./m@2", "./t@3 T"}},
      {"a.ts", "import { a } from './m';\nfunction f() { a(); a(); }\na();\n", "through", {"a #0 by -"}},
      // A class passed as a value is a use, not a mention; a capitalised callee and a component are both.
      {"a.tsx", "import { x, y, UserService, Foo, Button } from './m';\n[x, y];\nregister(UserService);\nFoo(1);\n<Button/>;\n",
       "through", {"x #0 by -", "y #0 by -", "Foo #0 by -", "Button #0 by -"}},
      // Names the file neither declares nor imports are left alone.
      {"a.ts", "import { a } from './m';\nexport { missing as other, a as b };\n", "imports",
       {"./m@1 a", "./m@1 exported a>b"}},
      {"a.ts", "export { missing as other };\nexport default gone;\n", "types", {}},
      {"a.ts", "import { Repo } from './m';\nexport class S { r() { return Repo; } }\n", "through", {"Repo #0 by S"}},
      // A required module comes through as what it exports; the declaration itself is no mention.
      {"a.js", "const tree = require('./tree');\nconst graph = require('./graph');\ntree();\ngraph.svg();\n", "through",
       {"default #0 by -", "svg #1 by -"}},
      {"a.js", "const { a, b: c } = require('./m');\nconst d = require('./n').d;\na();\nc();\nd();\n", "through",
       {"a #0 by -", "b #0 by -", "d #1 by -"}},
      {"a.js", "const x = require('./m');\n", "through", {}},
      {"a.js", "const x = require(name);\nx();\n", "through", {}},
      {"a.ts", "import x = require('./m');\nx.run();\n", "through", {"run #0 by -"}},
      {"a.js", "import { Foo, bar } from './m';\nregister({ Foo, bar });\n", "uses", {"Foo code by -"}},
  };
  // Repeated mentions with the same owner collapse: `default` appears once for three uses of Foo,
  // and `a` once for calls inside and outside f, since a function is no owner. For a required
  // module, tree() mentions `default` and graph.svg() mentions svg; destructuring b as c still
  // reports b, the name the module exports.
  for (const auto& one : cases) check(one);
}

TEST(JavascriptRead, DropsNamesThatACapitalisedLocalShadows) {
  // Foo holds an unknown value here, so leaving it in would tie the file to some unrelated Foo
  // elsewhere. The first name of a path decides: Foo.x goes, ns.Foo stays. A local interface or
  // namespace of the same name keeps the type meaning alive, so those uses remain. Dropping one
  // entry must not disturb the others' order, as A, B and C show.
  const JavascriptCase cases[]{
      {"a.ts", "const Foo = make();\nlet a: Foo;\nlet b: Foo.x;\nlet c: ns.Foo;\n", "uses", {"ns.Foo code by -"}},
      {"a.ts", "const Foo = make();\nexport class A extends Foo {}\n", "types", {"A class class public"}},
      {"a.ts", "const Foo = make();\nfunction f(a: Foo, b: Bar) {}\n", "bindings", {"b:Bar signature"}},
      {"a.ts", "const Foo = make();\nlet a: A;\nlet b: Foo;\nlet c: B;\nlet d: C;\n", "uses",
       {"A code by -", "B code by -", "C code by -"}},
      {"a.ts", "interface Foo {}\nfunction Foo() {}\nlet a: Foo;\n", "uses", {"Foo code by -"}},
      {"a.ts", "namespace Foo {}\nconst Foo = 1;\nlet a: Foo.X;\n", "uses", {"Foo.X code by -"}},
  };
  for (const auto& one : cases) check(one);
}

// A binding says which type a name holds, so that a call on the name can be followed to that type.
// It is made where one type is certain.
TEST(JavascriptRead, BindsLocalNamesToTheTypesTheyHold) {
  // `Foo | undefined` and `Foo | null` still mean Foo, but Foo | Bar, Foo[] and Promise<Foo> give
  // nothing, and Box<Foo> binds to Box. A cast, brackets and `!` are looked through; make() tells
  // no type. A field is bound by an assignment one step from `this`, so this.a.b and other.repo
  // are passed over.
  const JavascriptCase cases[]{
      {"a.ts", "function f(a: Foo) {}\n", "bindings", {"a:Foo signature"}},
      {"a.ts", "function f() { const g = (a: Foo) => a; }\n", "bindings", {"a:Foo code"}},
      {"a.ts", "function f() { const g = (a: Foo) => a; }\n", "uses", {"Foo signature by -"}},
      {"a.ts", "class A extends B { override m(a: Foo) {} }\n", "bindings", {"a:Foo code"}},
      {"a.ts", "function f(a: Foo | undefined, b: Foo | null, c: Foo | Bar, d: Foo[], e: Promise<Foo>, g: string, h: Box<Foo>) {}\n",
       "bindings", {"a:Foo signature", "b:Foo signature", "h:Box signature"}},
      {"a.ts", "const s = new Service();\nconst m = new Map();\nconst x = y as Foo;\nconst z = (new Foo())!;\nconst w = make();\n",
       "bindings", {"s:Service code", "x:Foo code", "z:Foo code"}},
      {"a.ts", "class A { constructor() { this.repo = new Repo(); this.a.b = new Repo(); other.repo = new Repo(); } }\n",
       "bindings", {"repo:Repo field"}},
  };
  // Parameters of a nested function or an overriding method are bound as code, those of a
  // top-level function as signature. The use of Foo in the nested arrow is still recorded as
  // signature.
  for (const auto& one : cases) check(one);
}

// A mixin is a function that returns a class extending its parameter. An unnamed class takes the
// function's name and is public when the function is exported, whether directly or by a later
// `export { withLog }`.
TEST(JavascriptRead, NamesClassesMadeInsideCodeAndMixins) {
  // The parameter is no class, so `extends Base` is dropped unless `typeof Entity` says what it
  // stands for, and then Entity takes its place. That holds inside the function alone: After,
  // declared beside it, extends a real Base. inner is listed before outer because it lies in
  // outer's body. A class passed straight to a call has no name to record.
  const JavascriptCase cases[]{
      {"a.ts", "function make(Base) { return class extends Base {} }\n", "types", {"make class class internal"}},
      {"a.ts", "function make(Base) { return class extends Base {} }\n", "uses", {}},
      {"src/mixins/log.ts", "export default function (Base) { return class X extends Base {} }\n", "types",
       {"X class class public"}},
      {"a.ts", "export const withLog = (B) => class extends B {};\n", "types", {"withLog class class public"}},
      {"a.ts", "function withLog(B) { return class extends B {} }\nexport { withLog };\n", "types",
       {"withLog class class public"}},
      {"a.ts", "function withRepo(Base: typeof Entity) { return class extends Base {} }\nclass After extends Base {}\n",
       "types", {"withRepo class class internal extends Entity", "After class class public extends Base"}},
      // The innermost factory's parameter is the one its class extends.
      {"a.ts",
       "function outer(Base: typeof Entity) {\n  return class extends Base {\n    m() {\n"
       "      function inner(Base: typeof Model) { return class extends Base {} }\n    }\n  };\n}\n",
       "types", {"inner class class internal extends Model", "outer class class internal extends Entity"}},
      {"a.ts", "function f() { const Foo = class {}; }\n", "types", {"Foo class class internal"}},
      {"a.ts", "register(class {});\n", "types", {}},
  };
  for (const auto& one : cases) check(one);
}

TEST(JavascriptRead, KeepsTheQuotedPackagePathsAndMeasuresFunctions) {
  // A string needs a slash to count as a path, so 'react' is left out, and @scope/ui/button is
  // listed once although the text has it twice. Methods are named with their class, A.m, and a
  // computed target such as all[k] leaves a function anonymous.
  const JavascriptCase cases[]{
      {"a.ts", "import a from '@scope/ui/button';\nimport b from \"lodash/fp\";\nimport c from 'react';\nconst d = `@scope/ui/button`;\n",
       "paths", {"@scope/ui/button", "lodash/fp"}},
      {"a.ts", "function f() {}\nclass A { m() {} }\n", "functions", {"f", "A.m"}},
      // A function assigned is named by what it is assigned to.
      {"a.js", "module.exports.getLookup = function () {};\nres.links = function () {};\nx = () => 1;\nall[k] = function () {};\n",
       "functions", {"getLookup", "links", "x", "(anonymous)"}},
  };
  for (const auto& one : cases) check(one);
}

TEST(JavascriptRead, ReadsWhatItCanOfBrokenAndStrangeText) {
  // Bytes from a generator with a fixed seed, so a failure comes back on the next run.
  const std::string random = [] {
    std::string bytes;
    std::uint32_t state = 12345;
    for (int at = 0; at < 200000; ++at) {
      // Unsigned arithmetic wraps at 32 bits by definition, and the generator relies on that.
      state = state * 1103515245 + 12345;
      // Takes bits 16 to 23, because the low bits of such a generator repeat after short cycles.
      bytes += static_cast<char>(state >> 16);
    }
    return bytes;
  }();
  for (const char* path : {"a.ts", "a.tsx", "a.js"}) {
    SCOPED_TRACE(path);
    // The results are dropped: these three calls have to return without a crash or an endless
    // loop, whatever they find.
    read(path, random);
    read(path, "class A { m() { if (x) {");
    read(path, "export class A extends { ) ] }\n interface I { x: ; run( }\n");
  }
  // The broken second line must not cost the classes on either side of it.
  EXPECT_EQ(part(read("a.ts", "class A {}\nfoo(;\nclass B { m() {} }\n"), "types"),
            (Lines{"A class class public", "B class class public"}));
  // A class inside a top-level error node is read as code met there.
  EXPECT_EQ(part(read("a.ts", "foo(\nclass B extends Base {}\n"), "types"),
            (Lines{"B class class internal extends Base"}));
  // A member the parser could only keep as an error node.
  EXPECT_EQ(part(read("a.ts", "interface I { a: ; b }\n"), "members"), (Lines{"I.a field public abstract"}));
  // A range inside a character reads as empty text, never past it.
  EXPECT_EQ(part(read("a.ts", "const \xC3 = \"\xE2\x82\";\nclass \xF0\x9F A {}\n"), "types"),
            Lines{"A class class public"});
}

TEST(JavascriptRead, ReadsLongMinifiedLinesAndTextsAtTheSizeLimit) {
  std::string minified;
  // Repeats until the single line reaches 2 MiB; the counter gives each variable a name of its
  // own.
  for (int at = 0; minified.size() < (2u << 20); ++at) {
    // One round yields one loose name, aN, one call, b.c, and a use of E.
    minified += "var a" + std::to_string(at) + "=function(b){return b.c(d)+new E(f)};";
  }
  for (const char* path : {"min.js", "min.ts"}) {
    SCOPED_TRACE(path);
    const Facts facts = read(path, minified);
    // The counts match if no round was lost or read twice, without the test having to know how
    // many rounds there were.
    EXPECT_EQ(facts.calls.size(), facts.loose_names.size());
    ASSERT_FALSE(facts.uses.empty());
    EXPECT_EQ(facts.uses.front().name, "E");
  }
  std::string large = "class Big {}\n/*";
  // Fills the text to exactly TEXT_LIMIT bytes: the opening is 15 long and the closing mark 2, so
  // a limit of 1000 would take 983 letters. The filler is a comment, which leaves Big as the one
  // type.
  large += std::string(TEXT_LIMIT - large.size() - 2, 'a');
  large += "*/";
  // Qualified on purpose: this is the general read(), not the one of this namespace used above. A
  // text of exactly the limit is still read.
  EXPECT_EQ(code::read("big.ts", large).types.size(), 1u);
  // One byte more gives an empty record, not the facts of a shortened text.
  EXPECT_EQ(code::read("big.ts", large + " "), Facts{});
}

TEST(JavascriptRead, ReadsUpTo600NestedStepsAndNoDeeper) {
  // The file's statement, the declarator and its value are three steps (four
  // inside declare global), and each bracket one more.
  struct Depth {
    const char* before;
    int brackets;
    const char* after;
    Lines uses;
  };
  // The pairs sit on either side of the limit: 3 + 597 and 4 + 596 make 600 and are read, one more
  // bracket makes 601 and isn't. A change in how steps are counted moves these numbers.
  const Depth cases[]{
      {"const v = ", 597, ";\n", {"Foo construct by -"}},
      {"const v = ", 598, ";\n", {}},
      {"declare global { const v = ", 596, "; }\nexport {};\n", {"Foo construct by -"}},
      {"declare global { const v = ", 597, "; }\nexport {};\n", {}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(std::string(one.before) + std::to_string(one.brackets));
    const std::string text = one.before + std::string(one.brackets, '(') + "new Foo()" +
                             std::string(one.brackets, ')') + one.after;
    // Past the limit the innermost `new Foo()` just goes missing from the uses; the read itself
    // doesn't fail.
    EXPECT_EQ(part(read("a.ts", text), "uses"), one.uses);
  }
}

TEST(JavascriptRead, LeavesNestingBeyondItsDepthLimitUnreadOnAWorkersStack) {
  // Far beyond the 600 steps that are read, so code that recursed once per level without a limit
  // would risk running out of stack.
  constexpr int DEEP = 100000;
  struct Nest {
    const char* open;
    const char* close;
  };
  // Each pair nests another kind of expression, so a branch of the reader that forgets the depth
  // limit shows up under its own trace.
  const Nest nests[]{{"(", ")"}, {"[", "]"}, {"f(", ")"}, {"a.b(", ")"},
                     {"new A(", ")"}, {"{a: ", "}"}};
  for (const auto& nest : nests) {
    SCOPED_TRACE(nest.open);
    // The classes before and after frame the deep value: finding both shows that the limit drops
    // that value and not the rest of the file.
    std::string text = "class Before {}\nconst v = ";
    for (int at = 0; at < DEEP; ++at) text += nest.open;
    // The innermost pair needs a value, since `()` and `{a: }` would be syntax errors and test
    // something else.
    text += "1";
    for (int at = 0; at < DEEP; ++at) text += nest.close;
    text += ";\nclass After {}\n";
    // `text` is borrowed by reference, so this relies on on_worker_stack() returning after the
    // lambda has run.
    on_worker_stack([&] {
      EXPECT_EQ(part(read("a.ts", text), "types"), (Lines{"Before class class public", "After class class public"}));
    });
  }
  // Type arguments nest in a type annotation and not in an expression, so they are tried apart
  // from the pairs above. Nothing is compared; the read has to come back.
  std::string generics = "let x: ";
  for (int at = 0; at < DEEP; ++at) generics += "A<";
  generics += "B";
  for (int at = 0; at < DEEP; ++at) generics += ">";
  generics += ";\n";
  on_worker_stack([&] { read("a.ts", generics); });
  // Namespaces nest as declarations, and a type's scope is built from their names, so this presses
  // on yet another path.
  std::string namespaces;
  for (int at = 0; at < DEEP; ++at) namespaces += "namespace N { ";
  for (int at = 0; at < DEEP; ++at) namespaces += "}";
  on_worker_stack([&] { read("a.ts", namespaces); });
  // Each round stacks a function, a block and a call, so the tree grows by several levels per
  // round.
  std::string closures = "const v = ";
  for (int at = 0; at < DEEP; ++at) closures += "() => { x(";
  for (int at = 0; at < DEEP; ++at) closures += ") }";
  closures += ";\nclass After {}\n";
  // After stands behind the whole nest and must still be found as a top-level class.
  on_worker_stack([&] { EXPECT_EQ(part(read("a.ts", closures), "types"), Lines{"After class class public"}); });
}

}  // namespace
}  // namespace qv_arch::code::javascript
