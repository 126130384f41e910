/*
 * Parses short sources with the linked grammars, measures the functions in them and compares name,
 * line range and complexity with literal expectations, one test per language family. Further tests
 * cover what the tables can't show: digests, the starting node, very deep nesting and the walk
 * that is told where no function stands. The last part checks the rule sets themselves, by looking
 * up the node kinds and fields they name in each grammar they serve. The expected lists are
 * ordered, with a function before those nested in it.
 */
#include "qv_arch/code/measure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qv_arch/code/digest.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/syntax.hpp"

#include "code/worker_stack.hpp"

namespace qv_arch::code::functions {
namespace {

// Measured by the whole walk, or by the one told by `barren` where no
// function stands.
std::vector<FunctionFact> measured(Grammar grammar, std::string_view source, const MeasureRules& rules,
                                   Barren* barren = nullptr) {
  // The tree is held here until the measuring is done, since its nodes point into it.
  auto tree = syntax::parse(grammar, source);
  // Recorded as a failure of its own, because a case that expects no functions would otherwise
  // pass on the empty list. ADD_FAILURE is used since the fatal assertions can't stand in a
  // function that returns a value.
  if (!tree) {
    ADD_FAILURE() << "no tree in " << name(grammar);
    return {};
  }
  return barren ? measure(tree->root(), source, rules, *barren) : measure(tree->root(), source, rules);
}

// The measures a case expects of one function; its digest is checked apart.
struct Function {
  std::string name;
  // First and last line, counted from 1 and both included, so a function on a single first line is
  // 1 to 1.
  std::uint64_t start;
  std::uint64_t end;
  // Starts at 1 for the function itself and grows by one with each decision, so an `if`, a `while`
  // and a `for` give 4. Decisions in a nested function belong to that one.
  std::uint32_t complexity;
  friend bool operator==(const Function&, const Function&) = default;
};

// Lets GoogleTest print a mismatch as, for example, {f 1-5 complexity 4} instead of raw bytes. It
// stands in the type's own namespace so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Function& f) {
  return out << "{" << f.name << " " << f.start << "-" << f.end << " complexity " << f.complexity << "}";
}

// One source and all the functions expected of it. The lists are compared as vectors, so an extra,
// absent or swapped function fails as much as a different number does.
struct MeasureCase {
  const char* what;
  std::string_view source;
  std::vector<Function> functions;
};

// Runs each case under each grammar given, so grammars that share a rule set must give identical
// results for the shared cases. A null `barren` selects the whole walk.
void expect_cases(std::initializer_list<Grammar> grammars, const MeasureRules& rules,
                  std::span<const MeasureCase> cases, Barren* barren = nullptr) {
  for (auto grammar : grammars) {
    for (const auto& c : cases) {
      std::vector<Function> got;
      for (const auto& fact : measured(grammar, c.source, rules, barren))
        got.push_back({fact.name, fact.start, fact.end, fact.complexity});
      // Not fatal, so one failing case doesn't hide the others; the grammar and the case's own
      // words tell which one it was.
      EXPECT_EQ(got, c.functions) << name(grammar) << ": " << c.what;
    }
  }
}

// A match adds its arms less one, counted per match: two matches of two arms give 1 + 1 + 1 = 3,
// where four arms pooled would give 4. The guard case is 1 + 2 for three arms + 1 for the guard =
// 4. Names join owner and function with a dot, and closures keep the owner of the function around
// them, as in "Vec.(anonymous)".
TEST(Measure, Rust) {
  const MeasureCase cases[] = {
      {"no function; code outside functions counts nowhere",
       "struct A;\nconst X: u8 = if true { 1 } else { 2 };\n", {}},
      {"a plain function", "fn f() {}\n", {{"f", 1, 1, 1}}},
      {"loops and conditions", "fn f(x: bool) {\n  if x {}\n  while x {}\n  for _ in 0..3 {}\n}\n",
       {{"f", 1, 5, 4}}},
      {"n arms add n - 1, a guard one more",
       "fn f(x: u8) -> u8 {\n  match x {\n    0 => 1,\n    n if n > 5 => 2,\n    _ => 3,\n  }\n}\n",
       {{"f", 1, 7, 4}}},
      {"the arms of each match count apart",
       "fn f(x: u8) {\n  match x { 0 => {}, _ => {} }\n  match x { 0 => {}, _ => {} }\n}\n", {{"f", 1, 4, 3}}},
      {"a match inside an arm counts its own arms",
       "fn f(x: u8, y: u8) -> u8 {\n  match x {\n    0 => match y {\n      0 => 1,\n      _ => 2,\n    },\n"
       "    _ => 3,\n  }\n}\n",
       {{"f", 1, 9, 3}}},
      {"a let with an else branch", "fn f(o: Option<u8>) {\n  let Some(x) = o else { return };\n  let y = 1;\n}\n",
       {{"f", 1, 4, 2}}},
      {"three operands chained by && and || add two",
       "fn f(a: bool, b: bool, c: bool) -> bool {\n  a && b || c\n}\n", {{"f", 1, 3, 3}}},
      {"other operators add nothing", "fn f(a: u8) -> bool { a + 1 == 2 }\n", {{"f", 1, 1, 1}}},
      {"macro arguments and strings are passed over",
       "fn f(a: bool, b: bool) {\n  assert!(a && b);\n  vec![|| 1];\n  let s = \"a && b\";\n}\n",
       {{"f", 1, 5, 1}}},
      {"a closure counts for itself only",
       "fn outer() {\n  let f = |x: bool| if x { 1 } else { 2 };\n  if true {}\n}\n",
       {{"outer", 1, 4, 2}, {"(anonymous)", 2, 2, 2}}},
      {"owners are cut before their generic arguments",
       "impl<T> fmt::Display for Vec<T> {\n  fn fmt(&self) {\n    let c = || 1;\n  }\n}\n",
       {{"Vec.fmt", 2, 4, 1}, {"Vec.(anonymous)", 3, 3, 1}}},
      {"a trait owns its functions; the owner ends with its block",
       "trait T {\n  fn m(&self) {}\n}\nfn free() {}\n", {{"T.m", 2, 2, 1}, {"free", 4, 4, 1}}},
  };
  expect_cases({Grammar::rust}, RUST_RULES, cases);
}

// A test mark waits for the next item. Comments and further attributes leave it waiting, any item
// uses it up, even a struct that holds no function, and the end of the enclosing block drops it.
// In the module case the mark stands last in `m`, so `f` after the block is still measured.
TEST(Measure, RustTestCodeIsNotMeasured) {
  const MeasureCase cases[] = {
      {"a test function", "#[test]\nfn t() {}\nfn kept() {}\n", {{"kept", 3, 3, 1}}},
      {"a path before the word test", "#[tokio::test]\nfn t() {}\n", {}},
      {"blanks inside the brackets", "#[ test ]\nfn t() {}\n", {}},
      {"a test module hides every function in it",
       "#[cfg(test)]\nmod tests {\n  fn helper() {}\n  fn other() {}\n}\nfn kept() {}\n", {{"kept", 6, 6, 1}}},
      {"a comment between the mark and the item", "#[test]\n// why\n/* and how */\nfn t() {}\n", {}},
      {"a further attribute keeps the mark", "#[test]\n#[should_panic]\nfn t() {}\n", {}},
      {"other attributes mark nothing", "#[inline]\nfn f() {}\n#[cfg(unix)]\nfn g() {}\n",
       {{"f", 2, 2, 1}, {"g", 4, 4, 1}}},
      {"a mark with no item after it marks nothing",
       "mod m {\n  fn a() {}\n  #[test]\n}\nfn f() {}\n", {{"a", 2, 2, 1}, {"f", 5, 5, 1}}},
      {"the mark covers only the next item", "#[test]\nstruct S;\nfn f() {}\n", {{"f", 3, 3, 1}}},
  };
  expect_cases({Grammar::rust}, RUST_RULES, cases);
}

TEST(Measure, JavaScriptAndTypeScript) {
  const MeasureCase cases[] = {
      {"loops and conditions",
       "function f(a) {\n  if (a) {}\n  for (;;) {}\n  for (const x of a) {}\n  while (a) {}\n  do {} while (a);\n}\n",
       {{"f", 1, 7, 6}}},
      {"ternaries, cases but the default, catches",
       "function f(a) {\n  const b = a ? 1 : 2;\n  switch (a) { case 1: break; case 2: break; default: }\n"
       "  try {} catch (e) {}\n}\n",
       {{"f", 1, 5, 5}}},
      {"logical operators and their assignments",
       "function f(a, b) {\n  a ?\?= b;\n  a ||= b;\n  a &&= b;\n  a += b;\n  return (a && b) || (a ?? b) || a + b;\n}\n",
       {{"f", 1, 7, 8}}},
      {"an arrow function takes the name it is declared under", "const f = (a) => a ? 1 : 2;\n",
       {{"f", 1, 1, 2}}},
      {"a function expression too", "let h = function () {};\n", {{"h", 1, 1, 1}}},
      {"a destructured or passed arrow function has no name", "const { g } = () => 1;\nrun(() => 1);\n",
       {{"(anonymous)", 1, 1, 1}, {"(anonymous)", 2, 2, 1}}},
      {"a generator", "function* gen() {\n  yield 1;\n}\n", {{"gen", 1, 3, 1}}},
      {"methods and what they hold are the class's",
       "class A {\n  x = this.a ? 1 : 2;\n  m() {\n    return () => 1;\n  }\n}\n",
       {{"A.m", 3, 5, 1}, {"A.(anonymous)", 4, 4, 1}}},
      {"a class expression owns its methods", "const B = class C {\n  n() {}\n};\n", {{"C.n", 2, 2, 1}}},
      {"imports, strings and regular expressions are passed over, a template's code is not",
       "import { a } from 'm';\nfunction f() {\n  return `${a ? 1 : 2}` + 'a' + /a|b/.source;\n}\n",
       {{"f", 2, 4, 2}}},
  };
  expect_cases({Grammar::javascript, Grammar::typescript, Grammar::tsx}, JAVASCRIPT_RULES, cases);

  // Kept apart from the shared cases because abstract classes, type aliases and interfaces are no
  // JavaScript. The function types in them look like functions but must give no entry, so only `f`
  // is expected.
  const MeasureCase typescript[] = {
      {"an abstract class owns its methods", "abstract class C {\n  m(): void {}\n}\n", {{"C.m", 2, 2, 1}}},
      {"types are passed over",
       "type T = (a: number) => void;\ninterface I { m(): void }\n"
       "function f(g: (x: number) => void): void {}\n",
       {{"f", 3, 3, 1}}},
  };
  expect_cases({Grammar::typescript, Grammar::tsx}, JAVASCRIPT_RULES, typescript);
  // Run with the TSX grammar alone, since plain TypeScript reads `<div>` as a type assertion. The
  // ternary inside the markup still counts for the component: 1 + 1 = 2.
  const MeasureCase tsx[] = {
      {"a component", "const C = () => <div>{a ? 1 : 2}</div>;\n", {{"C", 1, 1, 2}}},
  };
  expect_cases({Grammar::tsx}, JAVASCRIPT_RULES, tsx);
}

TEST(Measure, CAndCpp) {
  // These sources are valid for both grammars, which share C_RULES. The first case adds three for
  // the `if` with its && and ||, three for the loops and one for the ternary: 1 + 7 = 8.
  const MeasureCase cases[] = {
      {"loops, conditions and operators",
       "int f(int a) {\n  if (a && a > 1 || a < 0) return 1;\n  for (;;) {}\n  while (a) {}\n  do {} while (a);\n"
       "  return a ? 1 : 2;\n}\n",
       {{"f", 1, 7, 8}}},
      {"every case but the default",
       "int f(int a) {\n  switch (a) {\n  case 1: return 1;\n  case 2: return 2;\n  default: return 0;\n  }\n}\n",
       {{"f", 1, 7, 3}}},
      {"a name behind pointers and parentheses", "int (*get(void))(int) { return 0; }\n", {{"get", 1, 1, 1}}},
      {"includes and strings are passed over", "#include \"a.h\"\nconst char* s(void) { return \"a || b\"; }\n",
       {{"s", 2, 2, 1}}},
  };
  expect_cases({Grammar::c, Grammar::cpp}, C_RULES, cases);

  // Two separators tell names apart: a dot joins the owner found around a function, while `::` is
  // kept from the source. So `Y::h` written inside `X` gets no "X." before it, but `f` in `struct
  // A::B` becomes "A::B.f". Operator and conversion names are normalised in their blanks:
  // `operator < ` gives "operator<", and `long  double` keeps one blank.
  const MeasureCase cpp[] = {
      {"a function defined in a struct", "struct B {\n  void f() {}\n};\n", {{"B.f", 2, 2, 1}}},
      {"a qualified name is kept and never prefixed",
       "void A::g() {}\nstruct X {\n  friend void Y::h() {}\n};\nstruct A::B {\n  void f() {}\n};\n",
       {{"A::g", 1, 1, 1}, {"Y::h", 3, 3, 1}, {"A::B.f", 6, 6, 1}}},
      {"destructors and operators",
       "struct S {\n  ~S() {}\n  bool operator==(const S&) const { return true; }\n};\n",
       {{"S.~S", 2, 2, 1}, {"S.operator==", 3, 3, 1}}},
      {"a lambda is anonymous, whatever its parameters are named",
       "void f() {\n  auto l = [](int x) { return x > 0 ? 1 : 2; };\n  auto m = []() {};\n  auto n = [] {};\n"
       "  auto o = [](int) {};\n}\n",
       {{"f", 1, 6, 1},
        {"(anonymous)", 2, 2, 2},
        {"(anonymous)", 3, 3, 1},
        {"(anonymous)", 4, 4, 1},
        {"(anonymous)", 5, 5, 1}}},
      {"operators as written, blanks only between words, in the class and outside it",
       "struct V {\n  int operator()(int x) { return x; }\n  bool operator < (const V&) const { return true; }\n"
       "  void* operator new[](unsigned long n) { return 0; }\n  V& operator<<=(int) { return *this; }\n};\n"
       "std::ostream& operator<<(std::ostream& o, const V&) { return o; }\n"
       "bool A<T>::operator==(const A&) const { return true; }\n",
       {{"V.operator()", 2, 2, 1},
        {"V.operator<", 3, 3, 1},
        {"V.operator new[]", 4, 4, 1},
        {"V.operator<<=", 5, 5, 1},
        {"operator<<", 7, 7, 1},
        {"A<T>::operator==", 8, 8, 1}}},
      {"conversions named by their type as written, in the class and outside it",
       "struct V {\n  explicit operator bool() const { return true; }\n  operator long  double() const { return 0; }\n"
       "  operator const char *() const { return 0; }\n  operator const V&() const { return *this; }\n};\n"
       "V::operator bool() const { return true; }\n",
       {{"V.operator bool", 2, 2, 1},
        {"V.operator long double", 3, 3, 1},
        {"V.operator const char*", 4, 4, 1},
        {"V.operator const V&", 5, 5, 1},
        {"V::operator bool", 7, 7, 1}}},
      {"a friend defined in its class is no member of it; a union's method is",
       "struct V {\n  friend bool operator==(const V&, const V&) { return true; }\n  friend void swap(V&, V&) {}\n};\n"
       "union U {\n  int f() { return 0; }\n};\n",
       {{"operator==", 2, 2, 1}, {"swap", 3, 3, 1}, {"U.f", 6, 6, 1}}},
      {"word operators, range loops and catches",
       "bool f(std::vector<int> v, bool a, bool b) {\n  try { for (int x : v) {} } catch (...) {}\n"
       "  return a and b or a;\n}\n",
       {{"f", 1, 4, 5}}},
  };
  expect_cases({Grammar::cpp}, C_RULES, cpp);
}

// Tells the walk that a function may stand anywhere, so that it looks under
// every node as the walk without one does.
class Anywhere final : public Barren {
 public:
  // Never rules a subtree out, so a result that differs from the whole walk's comes from how the
  // walk moves between nodes and not from what it was told.
  bool holds_none(TSNode) override { return false; }
};

// The sources place the one branch or function where a walk that passes over children could lose
// it: last among many, or between tokens. The case of few children gives 1 for the function, 1 for
// the ternary and 1 each for && and ||, so 4.
TEST(Measure, CAndCppTakeTheSameMeasuresWhenToldWhereNoFunctionStands) {
  // Nodes with many named children, behind a bracket, and with few between
  // tokens: the walk told where functions may stand looks under every node
  // one can stand in, and gives what the whole walk gives.
  const MeasureCase cases[] = {
      {"a branch in the last of many statements",
       "int f(int a) {\n  a++;\n  a++;\n  a++;\n  a++;\n  a++;\n  a++;\n  if (a) a++;\n}\n", {{"f", 1, 9, 2}}},
      {"a branch in the last of many arguments",
       "void g(int, int, int, int, int, int, int);\nvoid f(int a) {\n  g(a, a, a, a, a, a, a ? 1 : 2);\n}\n",
       {{"f", 2, 4, 2}}},
      {"a branch in each of few children between tokens",
       "int f(int a) {\n  return (a && a) ? (a || a) : 2;\n}\n", {{"f", 1, 3, 4}}},
      {"a function after many declarations",
       "int a;\nint b;\nint c;\nint d;\nint e;\nint f(void) { return a ? b : c; }\n", {{"f", 6, 6, 2}}},
  };
  const MeasureCase cpp[] = {
      {"a method after many members",
       "struct S {\n  int a;\n  int b;\n  int c;\n  int d;\n  int e;\n  int g() { return a ? b : c; }\n};\n",
       {{"S.g", 7, 7, 2}}},
      {"a lambda in the last of many arguments", "void f() {\n  h(1, 2, 3, 4, 5, [] { return 1 || 2; });\n}\n",
       {{"f", 1, 3, 1}, {"(anonymous)", 2, 2, 2}}},
  };
  Anywhere anywhere;
  // The same expectations serve both rounds: null takes the whole walk, `anywhere` the one that
  // asks. One object can serve all sources because it keeps no state.
  for (Barren* barren : {static_cast<Barren*>(nullptr), static_cast<Barren*>(&anywhere)}) {
    expect_cases({Grammar::c, Grammar::cpp}, C_RULES, cases, barren);
    expect_cases({Grammar::cpp}, C_RULES, cpp, barren);
  }
}

// In a switch expression each arm counts, the discard `_` too, so two arms give 1 + 2 = 3; a
// switch statement leaves its default out. An overloaded operator is reported as "(anonymous)",
// unlike in C++. The local function `L` is named after the type `P`, not after the method `M` that
// holds it.
TEST(Measure, CSharp) {
  const MeasureCase cases[] = {
      {"loops, conditions and operators",
       "class A {\n  int M(int a) {\n    if (a > 0 && a < 9 || a == 20) return 1;\n    foreach (var x in xs) {}\n"
       "    for (;;) {}\n    while (a > 0) {}\n    do {} while (a > 0);\n    try {} catch (E e) {}\n"
       "    return a > 1 ? a : a ?? 0;\n  }\n}\n",
       {{"A.M", 2, 10, 11}}},
      {"every section but the default",
       "class A {\n  int M(int a) {\n    switch (a) { case 1: return 1; case 2: return 2; default: return 0; }\n  }\n}\n",
       {{"A.M", 2, 4, 3}}},
      {"every arm of a switch expression", "class A {\n  int M(int a) => a switch { 1 => 1, _ => 0 };\n}\n",
       {{"A.M", 2, 2, 3}}},
      {"constructors, operators, local functions, lambdas and anonymous methods",
       "struct P {\n  P(int x) {}\n  public static P operator +(P a, P b) => a;\n  void M() {\n"
       "    int L() => 1;\n    Func<int> f = () => 1;\n    Func<int> g = delegate { return 1; };\n  }\n}\n",
       {{"P.P", 2, 2, 1},
        {"P.(anonymous)", 3, 3, 1},
        {"P.M", 4, 8, 1},
        {"P.L", 5, 5, 1},
        {"P.(anonymous)", 6, 6, 1},
        {"P.(anonymous)", 7, 7, 1}}},
      {"records and interfaces own their methods",
       "record R(int X) {\n  int M() => X;\n}\ninterface I {\n  int N() { return 1; }\n}\n",
       {{"R.M", 2, 2, 1}, {"I.N", 5, 5, 1}}},
      {"usings and strings are passed over",
       "using A.B;\nclass C {\n  string S() => \"a && b\" + @\"c || d\";\n}\n", {{"C.S", 3, 3, 1}}},
  };
  expect_cases({Grammar::csharp}, CSHARP_RULES, cases);
}

// A nested class replaces its outer one as owner, giving "Inner.m" and not "Outer.Inner.m". A
// compact constructor has no parameter list of its own but is measured like the others: `R.R` is 1
// + 1 for its `if`. Both `for` forms count, so `Inner.m` is 1 + 3 + 2 = 6.
TEST(Measure, Java) {
  const MeasureCase cases[] = {
      {"only the innermost owner qualifies",
       "class Outer {\n  class Inner {\n    void m(int a) {\n      if (a > 0 && a < 9 || a < -5) {}\n"
       "      for (int x : xs) {}\n      for (;;) {}\n    }\n  }\n}\n",
       {{"Inner.m", 3, 7, 6}}},
      {"every label but the default",
       "class A {\n  int m(int a) {\n    switch (a) { case 1: return 1; case 2: return 2; default: return 0; }\n  }\n}\n",
       {{"A.m", 2, 4, 3}}},
      {"loops, catches and ternaries",
       "class A {\n  int m(int a) {\n    while (a > 0) {}\n    do {} while (a > 0);\n    try {} catch (E e) {}\n"
       "    return a > 0 ? 1 : 2;\n  }\n}\n",
       {{"A.m", 2, 7, 5}}},
      {"constructors, compact constructors and lambdas",
       "record R(int x) {\n  R {\n    if (x < 0) throw new E();\n  }\n}\n"
       "enum E {\n  A;\n  E() {}\n  void m() { Runnable r = () -> {}; }\n}\n",
       {{"R.R", 2, 4, 2}, {"E.E", 8, 8, 1}, {"E.m", 9, 9, 1}, {"E.(anonymous)", 9, 9, 1}}},
      {"an interface owns its default methods", "interface I {\n  default int n() { return 1; }\n}\n",
       {{"I.n", 2, 2, 1}}},
      {"imports and strings are passed over",
       "package p;\nimport a.b;\nclass C {\n  String s() { return \"a && b\"; }\n}\n", {{"C.s", 4, 4, 1}}},
  };
  expect_cases({Grammar::java}, JAVA_RULES, cases);
}

// The elvis operator `?:` counts as a decision, the last of the eight that bring `A.f` to 9. A
// string is passed over together with the code in its `${...}`, so `s` stays at 1, whereas a
// JavaScript template's code counts. A secondary constructor is measured under the class but
// without a name.
TEST(Measure, Kotlin) {
  const MeasureCase cases[] = {
      {"loops, conditions and operators",
       "class A {\n  fun f(a: Int?): Int {\n    if (a != null && a > 0 || a == null) return 1\n    for (x in xs) {}\n"
       "    while (true) {}\n    do {} while (true)\n    try {} catch (e: Exception) {}\n    return a ?: 0\n  }\n}\n",
       {{"A.f", 2, 9, 9}}},
      {"every entry but the else", "fun g(a: Int) = when (a) {\n  1 -> 1\n  2 -> 2\n  else -> 0\n}\n",
       {{"g", 1, 5, 3}}},
      {"objects, lambdas and anonymous functions",
       "object O {\n  fun h() {\n    val l = { x: Int -> x }\n    val a = fun(y: Int) = y\n  }\n}\n",
       {{"O.h", 2, 5, 1}, {"O.(anonymous)", 3, 3, 1}, {"O.(anonymous)", 4, 4, 1}}},
      {"secondary constructors", "class B {\n  constructor(x: Int) {}\n}\n", {{"B.(anonymous)", 2, 2, 1}}},
      {"imports and strings are passed over",
       "package p\nimport a.b\nfun s() = \"${if (x) 1 else 2}\"\n", {{"s", 3, 3, 1}}},
  };
  expect_cases({Grammar::kotlin}, KOTLIN_RULES, cases);
}

// Methods are named without their receiver, so `M` on `*S` is plain "M". Cases of value, type and
// select switches count alike and `default` adds nothing: `h` has one channel case, so 1 + 1 = 2.
TEST(Measure, Go) {
  const MeasureCase cases[] = {
      {"conditions, loops, operators and cases but the default",
       "package p\n\nfunc f(a int) int {\n\tif a > 0 && a < 5 || a > 9 {\n\t\treturn 1\n\t}\n\tfor i := 0; i < a; i++ {\n\t}\n"
       "\tswitch a {\n\tcase 1:\n\tcase 2:\n\tdefault:\n\t}\n\treturn 0\n}\n",
       {{"f", 3, 15, 7}}},
      {"type cases", "package p\n\nfunc g(x any) {\n\tswitch x.(type) {\n\tcase int:\n\tcase string:\n\t}\n}\n",
       {{"g", 3, 8, 3}}},
      {"communication cases", "package p\n\nfunc h(c chan int) {\n\tselect {\n\tcase <-c:\n\tdefault:\n\t}\n}\n",
       {{"h", 3, 8, 2}}},
      {"methods have no owner; literals no name",
       "package p\n\nfunc (s *S) M() {\n\tf := func() {}\n\t_ = f\n}\n", {{"M", 3, 6, 1}, {"(anonymous)", 4, 4, 1}}},
      {"imports and strings are passed over",
       "package p\n\nimport \"fmt\"\n\nfunc s() string { return \"a && b\" + `c || d` }\n", {{"s", 5, 5, 1}}},
  };
  expect_cases({Grammar::go}, GO_RULES, cases);
}

// Each `case` counts, the wildcard `case _` included, so two give 1 + 2 = 3; a Rust match of two
// arms would give 2. In a comprehension the `for`, the `if` and the `or` count, `not` doesn't,
// which makes `g` 4. A conditional inside an annotation adds nothing.
TEST(Measure, Python) {
  const MeasureCase cases[] = {
      {"conditions, loops, handlers and operators",
       "def f(a):\n    if a and a > 1:\n        pass\n    elif a:\n        pass\n    for x in a:\n        pass\n"
       "    while a:\n        pass\n    try:\n        pass\n    except E:\n        pass\n    return 1 if a else 2\n",
       {{"f", 1, 14, 8}}},
      {"comprehensions", "def g(xs):\n    return [x for x in xs if x or not x]\n", {{"g", 1, 2, 4}}},
      {"match cases", "def h(a):\n    match a:\n        case 1:\n            pass\n        case _:\n            pass\n",
       {{"h", 1, 6, 3}}},
      {"a class owns its methods and lambdas; its body counts nowhere",
       "class A:\n    x = 1 if y else 2\n\n    def m(self):\n        return lambda: 1\n",
       {{"A.m", 4, 5, 1}, {"A.(anonymous)", 5, 5, 1}}},
      {"a nested function counts for itself only",
       "def outer(a):\n    if a:\n        pass\n    def inner(b):\n        if b:\n            pass\n"
       "        if b:\n            pass\n    return inner\n",
       {{"outer", 1, 9, 2}, {"inner", 4, 8, 3}}},
      {"annotations, strings and imports are passed over",
       "import os\nfrom a import b\ndef t(a: int if x else str) -> None:\n    '''if a and b'''\n", {{"t", 3, 4, 1}}},
  };
  expect_cases({Grammar::python}, PYTHON_RULES, cases);
}

TEST(Measure, TheRulesOfAnotherReaderMeasureNothingOfAGrammar) {
  // The role tables are kept per rule set and grammar on the thread.
  constexpr std::string_view source = "fn f() { if true {} }\n";
  // The order matters: the first call fills the Rust tables, the second uses the same grammar with
  // other rules, and the third shows that neither call left the other's tables in use.
  EXPECT_EQ(measured(Grammar::rust, source, RUST_RULES).size(), 1u);
  EXPECT_TRUE(measured(Grammar::rust, source, GO_RULES).empty());
  EXPECT_EQ(measured(Grammar::rust, source, RUST_RULES).size(), 1u);
}

TEST(Measure, StartsAtTheNodeItIsGiven) {
  constexpr std::string_view source = "fn a() {}\nfn b() {\n  let c = || 1;\n}\nfn d() {}\n";
  auto tree = syntax::parse(Grammar::rust, source);
  ASSERT_TRUE(tree);
  // Index 1 is `fn b`, as named children count from 0. The given node is measured itself, with
  // what it holds, but its siblings `a` and `d` are not.
  auto second = ts_node_named_child(tree->root(), 1);
  auto got = measure(second, source, RUST_RULES);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "b");
  EXPECT_EQ(got[1].name, "(anonymous)");
}

TEST(Measure, DigestIsTheLineDigestOfTheFunctionsText) {
  constexpr std::string_view source = "fn f() {\n    if x {}\n}\n";
  auto got = measured(Grammar::rust, source, RUST_RULES);
  ASSERT_EQ(got.size(), 1u);
  // The function's text ends at its closing brace, so the final newline of the source is cut off
  // before the digests are compared.
  EXPECT_EQ(got[0].digest, digest(source.substr(0, source.size() - 1)));

  // Moved, re-indented and given blank lines: other lines, the same digest.
  auto moved = measured(Grammar::rust, "\n\nfn g() {}\nfn f() {\n\n  if x {}\n\n}\n", RUST_RULES);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1].digest, got[0].digest);
  EXPECT_EQ(moved[1].start, 4u);
  EXPECT_EQ(moved[1].end, 8u);
  auto changed = measured(Grammar::rust, "fn f() {\n    if y {}\n}\n", RUST_RULES);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].digest, got[0].digest);
}

// The cut falls at the first `<`, `(` or line break, and blanks around the rest go. A text that
// begins with its break, such as "<T>", leaves an empty name.
TEST(Measure, ShortCutsNamesAtTheirFirstBreak) {
  struct Short {
    std::string_view text;
    std::string_view expected;
  };
  const Short cases[] = {
      {"  Vec<T> ", "Vec"}, {"f(x)", "f"}, {"a\nb", "a"}, {" plain\t", "plain"}, {"", ""}, {"<T>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(short_(c.text), c.expected) << c.text;
}

// A walk that took one call frame per level would need at least 100,000 of them here. The point is
// that the call returns, and that `f` is still found around the nest.
TEST(Measure, DeepNestingStaysOffTheStack) {
  constexpr int depth = 100'000;
  std::string source = "fn f() {\n" + std::string(depth, '(') + "1" + std::string(depth, ')') + ";\n}\n";
  std::vector<FunctionFact> got;
  on_worker_stack([&] { got = measured(Grammar::rust, source, RUST_RULES); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "f");
}

TEST(Measure, FunctionsNestedPastTheBoundCountAsCodeOfTheirHolder) {
  // A closure in a closure, 100,000 deep: measured each, their digests would
  // read the file's text once per level.
  constexpr int depth = 100'000;
  std::string source = "fn f() {\n";
  // Each level opens a closure whose body is an `if`, and the next level stands inside that `if`.
  // One brace per level then closes them all.
  for (int level = 0; level < depth; ++level) source += "|| if a {";
  for (int level = 0; level < depth; ++level) source += "}";
  source += ";\n}\n";
  std::vector<FunctionFact> got;
  on_worker_stack([&] { got = measured(Grammar::rust, source, RUST_RULES); });
  // `f` and the 127 outermost closures are measured, 128 in all. The last of them holds its own
  // `if` and those of the closures below it, 100,000 - 126 = 99,874 decisions, so its complexity
  // is 99,875.
  ASSERT_EQ(got.size(), 128u);
  EXPECT_EQ(got[0].name, "f");
  EXPECT_EQ(got.back().complexity, 1u + (depth - 126)) << "the deeper closures' decisions are the last one's";
}

// Kinds and fields that the rules name and a linked grammar lacks, today. Each
// must be lacking, and every other name must exist, so that a grammar update
// that renames a kind fails here.
struct Lacking {
  Grammar grammar;
  // Kinds and fields share this one list; the last test looks both up in it.
  std::vector<std::string_view> names;
};

// Grammars that share a rule set explain most rows: C_RULES names C++ kinds that C lacks, and
// JAVASCRIPT_RULES names TypeScript kinds that JavaScript lacks. A grammar without a row must have
// each name its rules use.
const Lacking lacking[] = {
    {Grammar::javascript,
     {"function", "abstract_class_declaration", "type_annotation", "type_alias_declaration",
      "interface_declaration"}},
    {Grammar::typescript, {"function"}},
    {Grammar::tsx, {"function"}},
    {Grammar::c, {"lambda_expression", "class_specifier", "for_range_loop", "catch_clause", "raw_string_literal"}},
    {Grammar::python, {"except_group_clause"}},
};

struct Served {
  const MeasureRules* rules;
  std::vector<Grammar> grammars;
};

// Only the pairs of rules and grammar listed here are checked by the last test, so a new rule set
// or grammar needs its place in this table.
const Served served[] = {
    {&RUST_RULES, {Grammar::rust}},
    {&JAVASCRIPT_RULES, {Grammar::javascript, Grammar::typescript, Grammar::tsx}},
    {&C_RULES, {Grammar::c, Grammar::cpp}},
    {&CSHARP_RULES, {Grammar::csharp}},
    {&JAVA_RULES, {Grammar::java}},
    {&KOTLIN_RULES, {Grammar::kotlin}},
    {&GO_RULES, {Grammar::go}},
    {&PYTHON_RULES, {Grammar::python}},
};

// Collects the node kinds a rule set names, from the plain lists and from the kind half of the
// pairs. A kind that stands in two lists comes twice, which merely repeats its check. A list added
// to MeasureRules has to be added here, or its names go unchecked.
std::vector<std::string_view> kinds_named(const MeasureRules& rules) {
  std::vector<std::string_view> kinds;
  for (auto list : {rules.functions, rules.branches, rules.repeats, rules.operator_kinds, rules.skipped})
    kinds.insert(kinds.end(), list.begin(), list.end());
  for (auto pairs : {rules.owners, rules.branch_fields, rules.named_by_parent})
    for (const auto& pair : pairs) kinds.push_back(pair.kind);
  for (const auto& pair : rules.cases) kinds.push_back(pair.kind);
  // This kind stands in none of the lists, so it is added by hand for rules that have test marks.
  if (!rules.test_marks.empty()) kinds.push_back("attribute_item");
  return kinds;
}

std::vector<std::string_view> fields_named(const MeasureRules& rules) {
  std::vector<std::string_view> fields;
  for (auto pairs : {rules.owners, rules.branch_fields, rules.named_by_parent})
    for (const auto& pair : pairs) fields.push_back(pair.field);
  return fields;
}

bool has_kind(const TSLanguage* grammar, std::string_view kind) {
  // A TSSymbol has 16 bits; the cap keeps the highest id at 65534, so the cast can't wrap and the
  // id reserved for errors is left out.
  auto count = std::min<std::uint32_t>(ts_language_symbol_count(grammar), 65535);
  for (std::uint32_t id = 0; id < count; ++id) {
    auto symbol = static_cast<TSSymbol>(id);
    // Only named nodes count. Without this test the keyword token `function` would pass for the
    // kind of that name, which the JavaScript grammars are listed as lacking.
    if (ts_language_symbol_type(grammar, symbol) == TSSymbolTypeRegular &&
        ts_language_symbol_name(grammar, symbol) == kind)
      return true;
  }
  return false;
}

bool has_field(const TSLanguage* grammar, std::string_view field) {
  // Tree-sitter gives 0 for an unknown field name. The length is passed because a string_view need
  // not end in a null character.
  return ts_language_field_id_for_name(grammar, field.data(), static_cast<std::uint32_t>(field.size())) != 0;
}

std::vector<std::string_view> lacking_in(Grammar grammar) {
  auto found = std::ranges::find(lacking, grammar, &Lacking::grammar);
  return found == std::end(lacking) ? std::vector<std::string_view>{} : found->names;
}

TEST(Measure, EveryNameTheRulesUseIsInTheLinkedGrammarOrListedAsLacking) {
  std::map<Grammar, std::vector<std::string_view>> named;
  for (const auto& [rules, grammars] : served) {
    for (auto grammar : grammars) {
      const auto* language = code::language(grammar);
      auto lacks = lacking_in(grammar);
      auto listed = [&](std::string_view name) { return std::ranges::find(lacks, name) != lacks.end(); };
      for (auto kind : kinds_named(*rules)) {
        // Passes when exactly one of the two holds. For `class_specifier`, C++ has the kind and
        // doesn't list it, while C lists it and doesn't have it. A renamed kind makes both false,
        // and a kind the grammar gains while still listed makes both true; either fails.
        EXPECT_NE(has_kind(language, kind), listed(kind)) << name(grammar) << " kind " << kind;
        // Remembered per grammar so that the loop after this one can find listed names that no
        // rule uses.
        named[grammar].push_back(kind);
      }
      for (auto field : fields_named(*rules)) {
        EXPECT_NE(has_field(language, field), listed(field)) << name(grammar) << " field " << field;
        named[grammar].push_back(field);
      }
    }
  }
  // A name listed as lacking that no rule uses any more is stale.
  for (const auto& [grammar, names] : lacking)
    for (auto missing : names)
      EXPECT_NE(std::ranges::find(named[grammar], missing), named[grammar].end())
          << name(grammar) << " lists " << missing << ", which no rule names";
}

}  // namespace
}  // namespace qv_arch::code::functions
