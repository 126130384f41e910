// The Kotlin reader's code walk: uses of type names, calls and reaches on
// names, the locals code binds and the fields kept from them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/kotlin/read.hpp"

namespace qv_arch::code::kotlin {
namespace {

using namespace qv_arch::code::testing;
using Texts = std::vector<std::string>;

// The body of a function f of class A starting at byte 10, whose parameters are given.
std::string in_function(std::string_view parameters, std::string_view body) {
  // "class A {\n" is 10 bytes long, so the function starts at byte 10. The expected texts below
  // name its parameters and locals with that offset, as in repo@10; changing this first line would
  // shift them all.
  return "class A {\n" + std::string("fun f(") + std::string(parameters) + ") {\n" + std::string(body) + "\n}\n}\n";
}

// An empty list is an expectation too: the reader must then record nothing of that kind.
struct Case {
  const char* what;
  std::string text;
  Texts uses;
  Texts calls;
  Texts reaches;
};

void check(std::span<const Case> cases) {
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = read("A.kt", each.text);
    // The three kinds of fact are compared for every text, so a name moved from uses to calls, for
    // example, fails on both.
    EXPECT_EQ(use_texts(facts), each.uses);
    EXPECT_EQ(call_texts(facts), each.calls);
    EXPECT_EQ(reach_texts(facts), each.reaches);
  }
}

TEST(KotlinCode, TypeNamesInCode) {
  // What a name counts as depends on its first letter and its place: Foo() constructs Foo, while
  // foo() gives no use. Built-in names and type parameters give none themselves, but List<Foo>
  // still gives Foo. An alias is replaced before the rest of the chain is added, so with D
  // standing for a.b.C, D.E.run() constructs a.b.C.E.
  const Case cases[] = {
      {"a built-in name gives no use, its type argument does",
       in_function("", "val xs: List<Foo> = listOf()"),
       {"A uses Foo as code"},
       {},
       {}},
      {"a type parameter gives none, nor names under it", "class A<T> {\nfun f(x: T, y: T.Inner) {}\n}\n", {}, {}, {}},
      {"a function's own type parameter", "fun <R> f(x: R): R = x\n", {}, {}, {}},
      {"a call of an upper-case name constructs it", in_function("", "Foo()"), {"A uses Foo as construct"}, {}, {}},
      {"a call of a lower-case name is no use", in_function("", "foo()"), {}, {}, {}},
      {"an alias is the imported name",
       "import a.b.C as D\n" + in_function("", "D.E.run()"),
       {"A uses a.b.C.E as construct"},
       {},
       {"A reaches run"}},
      {"a nullable type", in_function("x: Foo?", ""), {"A uses Foo as signature"}, {}, {}},
      {"a generic argument of a call", in_function("", "make<Foo>()"), {"A uses Foo as code"}, {}, {}},
      {"an annotation",
       "class A {\n@Marked(Level.HIGH) fun f() {}\n}\n",
       {"A uses Marked as code", "A uses Level as code"},
       {},
       {"A reaches HIGH"}},
  };
  check(cases);
}

TEST(KotlinCode, NavigationChains) {
  const Case cases[] = {
      {"a call on a parameter names its binding",
       in_function("repo: Repo", "repo.find()"),
       {"A uses Repo as signature"},
       {"A calls repo@10.find"},
       {"A reaches find"}},
      {"a call on this names the field bare",
       in_function("", "this.repo.find()"),
       {},
       {"A calls repo.find"},
       {"A reaches find", "A reaches repo"}},
      {"a chain of lower-case names", in_function("", "a.b.c"), {}, {"A calls a.b"}, {"A reaches b", "A reaches c"}},
      {"a call on nested types constructs the type prefix",
       in_function("", "Outer.Inner.run()"),
       {"A uses Outer.Inner as construct"},
       {},
       {"A reaches run"}},
      {"a reference to a nested type uses the outer one",
       in_function("", "Outer.Inner"),
       {"A uses Outer as code"},
       {},
       {"A reaches Inner"}},
      {"a qualified type name", in_function("", "pkg.sub.Foo"), {"A uses pkg.sub.Foo as code"}, {}, {}},
      {"an upper-case constant is no type",
       in_function("", "URL.encode(x)"),
       {},
       {"A calls URL.encode"},
       {"A reaches encode"}},
      {"a member reference", in_function("", "Foo::bar"), {"A uses Foo as code"}, {}, {"A reaches bar"}},
      {"a class literal", in_function("", "Foo::class"), {"A uses Foo as code"}, {}, {}},
      {"a reference without a receiver", in_function("", "::bar"), {}, {}, {}},
      {"a call on a call's result", in_function("", "make().run()"), {}, {}, {"A reaches run"}},
      {"a not-null receiver",
       in_function("x: Foo?", "x!!.run()"),
       {"A uses Foo as signature"},
       {"A calls x@10.run"},
       {"A reaches run"}},
      {"a backtick member",
       in_function("door: Door", "door.`is open`()"),
       {"A uses Door as signature"},
       {"A calls door@10.is open"},
       {"A reaches is open"}},
  };
  check(cases);
}

TEST(KotlinCode, LocalsCodeBinds) {
  struct Binds {
    const char* what;
    std::string text;
    Texts bindings;
  };
  // A binding is recorded only where the code tells the type, by writing it or by constructing the
  // value, as Repo() does for r. The offset is that of the enclosing function, not of the lambda,
  // loop or catch that binds the name.
  const Binds cases[] = {
      {"a caught exception",
       in_function("", "try { run() } catch (e: IOException) { e.print() }"),
       {"A binds e@10: IOException as code"}},
      {"a lambda parameter with a type",
       in_function("", "val g = { x: Foo -> x.run() }"),
       {"A binds x@10: Foo as code"}},
      {"a lambda parameter without one", in_function("", "val g = { x -> x.run() }"), {}},
      {"a loop variable with a type", in_function("", "for (x: Foo in xs) { x.run() }"), {"A binds x@10: Foo as code"}},
      {"a local of a constructed type", in_function("", "val r = Repo()\nr.find()"), {"A binds r@10: Repo as code"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(binding_texts(read("A.kt", each.text)), each.bindings);
  }
  // The parameter without a type leaves no binding, yet the call still names x@10 and not a bare
  // x, so it cannot be mistaken for a call on a field x of A.
  const auto untyped = read("A.kt", in_function("", "val g = { x -> x.run() }"));
  EXPECT_EQ(call_texts(untyped), Texts{"A calls x@10.run"});
}

TEST(KotlinCode, DeclarationsInsideCodeDeclareNothing) {
  // The class Local and the functions g and h stand inside the body of f, so A stays the only type
  // and f its only member.
  const auto facts =
      read("A.kt", in_function("", "class Local(val x: Foo) {\n fun g(y: Bar) = 1\n}\nfun h(z: Baz) = 1"));
  ASSERT_EQ(facts.types.size(), 1u);
  EXPECT_EQ(facts.types[0].members.size(), 1u);
  EXPECT_EQ(arity_texts(facts), Texts{"A.f/0"});
  // Types named in those inner declarations are not lost: they count as uses by A, and as code
  // even where they stand in a parameter list.
  EXPECT_EQ(use_texts(facts), (Texts{"A uses Foo as code", "A uses Bar as code", "A uses Baz as code"}));
}

TEST(KotlinCode, FieldsAssignedFromNames) {
  // The call on repo is recorded twice, once on the field and once on given, because this.repo was
  // assigned from that parameter. The offset 59 is where fun set starts: 10 bytes for the class
  // line, 27 and 18 for the two fields, and 4 of indent. The += on count adds no call.
  const auto kept = read("A.kt",
                         "class A {\n"
                         "    var repo: Repo? = null\n"
                         "    var count = 0\n"
                         "    fun set(given: Repo, more: Int) {\n"
                         "        this.repo = given\n"
                         "        count += more\n"
                         "        repo.find()\n"
                         "    }\n"
                         "}\n");
  EXPECT_EQ(call_texts(kept), (Texts{"A calls repo.find", "A calls given@59.find"}));
}

TEST(KotlinCode, CodeNestedDeeperThanTheLimitRecordsNothingBelowIt) {
  on_worker_stack([] {
    // Foo() sits under 600 parentheses, past the depth the walk goes to, so its construct is not
    // recorded. The function g follows at the top level to show that the walk goes on normally
    // after it has given up on f's body.
    std::string deep = "fun f() = ";
    for (int level = 0; level < 600; ++level) deep += "(";
    deep += "Foo()";
    for (int level = 0; level < 600; ++level) deep += ")";
    deep += "\nfun g() = Bar()\n";
    const auto facts = read("A.kt", deep);
    // The "-" stands where the name of the using type would be, as g lies in no class.
    EXPECT_EQ(use_texts(facts), Texts{"- uses Bar as construct"});
    // f is still listed, since its name is found above the depth where the walk stops.
    EXPECT_EQ(facts.loose_names, (Texts{"f", "g"}));
  });
}

}  // namespace
}  // namespace qv_arch::code::kotlin
