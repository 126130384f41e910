// What the C and C++ reader records of the code in bodies and initialisers:
// type uses, loose names, calls and reaches on receivers, and locals bound
// to their types under keys that name their function.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/c/read.hpp"

namespace qv_arch::code::c {
namespace {

using namespace code::testing;
using Texts = std::vector<std::string>;

// The records of code as one list: "by uses name as how", "by through name
// of ?", "by calls on.member", "by reaches member", "by binds name: type as how".
Texts code_texts(const Facts& facts) {
  // Texts come out grouped by kind, in the order of the list below, and not by their place in the
  // source. check_code finds a text wherever it stands, so that order matters to none of the case
  // tables.
  Texts out;
  // The list holds pointers to functions, which must all have one signature for the loop to
  // compile.
  for (auto* part : {&use_texts, &through_texts, &call_texts, &reach_texts, &binding_texts}) {
    for (auto& text : (*part)(facts)) out.push_back(std::move(text));
  }
  return out;
}

// Rows fill these members by position, so a row that sets path must give absent too, if only as
// {}, as the C struct local does.
struct CodeCase {
  const char* what;
  const char* source;
  Texts present;
  Texts absent = {};
  const char* path = "src/shape.cpp";
};

// Holds one case to its two lists by whole texts: "- uses Widget as code" does not stand in for "-
// uses Widget as construct". Records in neither list pass, so one that must not appear has to be
// spelled out in absent exactly as the printers would write it.
void check_code(const CodeCase& each) {
  // Puts the case's name on each failure below, as the expectations sit on the same lines for
  // every row.
  SCOPED_TRACE(each.what);
  const auto path = std::string_view(each.path);
  // The suffix picks the grammar: "src/shape.c" goes to read_c, while "src/shape.cpp" and any
  // other ending, ".h" included, goes to read_cpp.
  const auto facts = path.ends_with(".c") ? read_c(path, each.source) : read_cpp(path, each.source);
  const auto texts = code_texts(facts);
  for (const auto& wanted : each.present) {
    // The whole list is printed with a missing text, which shows a near miss such as the right
    // name under another owner.
    EXPECT_NE(std::ranges::find(texts, wanted), texts.end()) << "missing: " << wanted << "\n" << ::testing::PrintToString(texts);
  }
  for (const auto& unwanted : each.absent) {
    EXPECT_EQ(std::ranges::find(texts, unwanted), texts.end()) << "unwanted: " << unwanted;
  }
}

// A text starts with the owner of the code: Shape for the body of Shape::draw, a dash for that of
// a free function. The last word tells how the type is met, so "Widget v = Widget(1)" gives two
// uses of Widget, as code for the declared type and as construct for the call.
TEST(CBodies, TypeUses) {
  const CodeCase cases[] = {
      {"a macro-like name is no type; a capital name without _ and a mixed one are",
       "void f() { MAX_SIZE a; FOO b; Max_size c; }",
       {"- uses FOO as code", "- uses Max_size as code"},
       {"- uses MAX_SIZE as code"}},
      {"standard names are no uses; other std names are",
       "void f() { size_t n; std::size_t m; std::string s; }",
       {"- uses std.string as code"},
       {"- uses size_t as code", "- uses std.size_t as code", "- uses std as code"}},
      {"a type and a constructor call", "void Shape::draw(int w) { Widget v = Widget(1); }",
       {"Shape uses Widget as code", "Shape uses Widget as construct", "Shape binds draw(1).v: Widget as code"}},
      {"new is a construct use", "void f() { new Widget(2); }", {"- uses Widget as construct"}},
      {"template parameters are no uses", "template <class T> void f() { T t; T::make(); }", {},
       {"- uses T as code", "- uses T as construct", "- uses T.make as construct", "- through T.make of ?"}},
      {"a struct defined in a body: its bases, not its name",
       "void f() { struct Local : Base { Part m; }; }",
       {"- uses Base as code", "- uses Part as code"},
       {"- uses Local as code"}},
      {"a namespace's type", "void f() { ns::Widget w; }", {"- uses ns.Widget as code"}},
  };
  for (const auto& each : cases) check_code(each);
}

// Config::load(x) leaves three records, while ns::Thing(1) counts as making an ns.Thing, with no
// use of ns and no reach of Thing. Code under #if FEATURE_X is read although nothing defines that
// macro. Among the member initialisers, n is a parameter and so no loose name, while k is not
// declared there and becomes one.
TEST(CBodies, LooseNamesAndLocals) {
  const CodeCase cases[] = {
      {"parameters and locals are no loose names", "void Shape::draw(int w) { int x = 0; x++; w = x; }", {},
       {"Shape through x of ?", "Shape through w of ?"}},
      {"a name once per owner, at its first line",
       "void Shape::draw() { run();\n run(); }\nvoid Other::go() { run(); }",
       {"Shape through run of ?", "Other through run of ?"}},
      {"a static call: a loose name, a construct use of its scope and a reach", "void f(int x) { Config::load(x); }",
       {"- through Config.load of ?", "- uses Config as construct", "- reaches load"}},
      {"a call of a namespace's type", "void f() { ns::Thing(1); }",
       {"- through ns.Thing of ?", "- uses ns.Thing as construct"},
       {"- uses ns as construct", "- reaches Thing"}},
      {"a namespace's function in an expression", "void f() { auto g = ns::clamp; }",
       {"- through ns.clamp of ?", "- uses ns as code", "- reaches clamp"}},
      {"a condition's macro is no name; the code it guards is read",
       "void f() {\n#if FEATURE_X\n  run();\n#endif\n}",
       {"- through run of ?"},
       {"- through FEATURE_X of ?"}},
      {"member initialisers are code but hand nothing on", "Shape::Shape(int n) : m_size(n), m_other(k) {}",
       {"Shape through k of ?"},
       {"Shape through n of ?", "Shape calls n.*", "Shape calls k.*", "Shape calls Shape(1).n.*"}},
  };
  for (const auto& each : cases) check_code(each);
}

// A key such as f(2).x holds the function's name, its parameter count and the local. Smart
// pointers and pointer casts bind the local to the type inside, through several layers if need be,
// but std::vector<Widget> stays std.vector. Where the type is unknown, as with auto x = compute(),
// the call is still recorded under f(0).x and x does not turn into a loose name.
TEST(CBodies, BindingsUnderTheirFunctionsKey) {
  const CodeCase cases[] = {
      {"a local bound under its function's name and parameter count", "void f(int a, int b) { Widget x; x.go(); }",
       {"- binds f(2).x: Widget as code", "- calls f(2).x.go"}},
      {"casts and factories give the type of what they make",
       "void f(Base* b) { auto w = std::make_unique<Widget>(); auto d = static_cast<Derived*>(b); "
       "std::shared_ptr<Widget> s; }",
       {"- binds f(1).w: Widget as code", "- binds f(1).d: Derived as code", "- binds f(1).s: Widget as code"}},
      {"wrappers in wrappers", "void f() { std::unique_ptr<std::shared_ptr<Widget>> w; }",
       {"- binds f(0).w: Widget as code"}},
      {"a container is no wrapper", "void f() { std::vector<Widget> v; }", {"- binds f(0).v: std.vector as code"}},
      {"a local of unknown type still makes its calls local", "void f() { auto x = compute(); x.size(); }",
       {"- calls f(0).x.size"},
       {"- through x of ?"}},
      {"a caught exception", "void f() { try { run(); } catch (const Error& e) { e.what(); } }",
       {"- binds f(0).e: Error as code", "- calls f(0).e.what"}},
      {"a C struct local", "void f() { struct point p; p.x = 1; }", {"- binds f(0).p: point as code"}, {},
       "src/shape.c"},
  };
  for (const auto& each : cases) check_code(each);
}

// A call text ending in .* marks a value handed on: returned, passed as an argument or assigned.
// The assigned value is recorded for a = h and *p = u, but not for g = w or this->x = v. In the
// last row m_impl is declared as CarPrivate*, so the call of engine.start is put down to
// CarPrivate as well as to Car.
TEST(CBodies, CallsReachesAndValuesHandedOn) {
  const CodeCase cases[] = {
      {"a returned local", "Widget* g() { Widget* item = make(); return item; }", {"- calls g(0).item.*"}},
      {"a local passed on", "void f() { Widget a; use(a); }", {"- calls f(0).a.*"}},
      {"assigning to a local or through a pointer hands the value on; to a plain name or a member not",
       "void Shape::f(int* p) { Widget a; a = h; *p = u; g = w; this->x = v; }",
       {"Shape calls h.*", "Shape calls u.*"},
       {"Shape calls w.*", "Shape calls v.*"}},
      {"a cast assigned hands on its target", "void f() { Widget a; a = static_cast<Widget>(b); }",
       {"- calls f(0).a.*"}},
      {"a member of this", "void Shape::draw() { this->q.r(); }",
       {"Shape calls q.r", "Shape reaches r", "Shape reaches q"}},
      {"a member of a member is no receiver", "void Shape::draw() { w.q.r(); }",
       {"Shape reaches r", "Shape calls w.q", "Shape reaches q", "Shape through w of ?"},
       {"Shape calls q.r"}},
      {"a private-implementation pointer",
       "class Car { CarPrivate* m_impl; void drive(); };\nvoid Car::drive() { m_impl->engine.start(); }",
       {"Car calls engine.start", "Car reaches start", "Car calls m_impl.engine", "Car reaches engine",
        "Car through m_impl of ?", "CarPrivate calls engine.start"}},
  };
  for (const auto& each : cases) check_code(each);
}

// The long rows have seven children each and the short one two. Widget appears nowhere but in the
// last child, so a walk that ended one child early would lose just the expected text.
TEST(CBodies, NodesWithManyChildrenAreReadToTheLast) {
  // The walk stops at a node's last named child, as it counts them: the use
  // sits in the last child each time, of many or of few.
  const CodeCase cases[] = {
      {"the last of many statements", "void f() { a(); b(); c(); d(); e(); g(); Widget w; }",
       {"- uses Widget as code"}},
      {"the last of many arguments", "void f() { g(1, 2, 3, 4, 5, 6, Widget()); }", {"- uses Widget as construct"}},
      {"the last of many items of a file", "int a;\nint b;\nint c;\nint d;\nint e;\nint f;\nvoid g() { Widget w; }",
       {"- uses Widget as code"}},
      {"the last of many members", "struct S { int a; int b; int c; int d; int e; int f; Widget w; };",
       {"S uses Widget as field"}},
      {"the last of few statements", "void f() { a(); Widget w; }", {"- uses Widget as code"}},
  };
  for (const auto& each : cases) check_code(each);
}

TEST(CBodies, AnEmptyBodyGivesNothing) {
  const auto facts = read_cpp("src/shape.cpp", "void f() {}");
  // Compared as a whole, since check_code would let a record through that no list mentions.
  EXPECT_EQ(code_texts(facts), Texts{});
}

// Code nested to hurt is walked with the body's own work list: no stack
// frame per level, on the stack a reading worker has. Template arguments are
// C++'s alone: the C grammar's error recovery takes quadratic time over them.
TEST(CBodies, DeepCodeOnAWorkersStack) {
  // At this depth even 100 bytes of stack per level would come to 10 MB.
  constexpr int depth = 100'000;
  const std::string parentheses = "void f() { g(" + std::string(depth, '(') + "x" + std::string(depth, ')') + "); }";
  const std::string blocks = "void f() " + std::string(depth, '{') + "run();" + std::string(depth, '}');
  // For this text the test is that reading it comes back at all; the facts are dropped.
  std::string arguments = "void f() { ";
  for (int at = 0; at < depth; ++at) arguments += "std::unique_ptr<";
  arguments += "Widget" + std::string(depth, '>') + " w; }";
  on_worker_stack([&] {
    // These comparisons are exact, so both names must survive the nesting, once each and in source
    // order.
    const Texts called{"- through g of ?", "- through x of ?"};
    EXPECT_EQ(through_texts(read_c("deep.c", parentheses)), called);
    EXPECT_EQ(through_texts(read_cpp("deep.cpp", parentheses)), called);
    EXPECT_EQ(through_texts(read_c("deep.c", blocks)), Texts{"- through run of ?"});
    EXPECT_EQ(through_texts(read_cpp("deep.cpp", blocks)), Texts{"- through run of ?"});
    (void)read_cpp("deep.cpp", arguments);
  });
}

}  // namespace
}  // namespace qv_arch::code::c
