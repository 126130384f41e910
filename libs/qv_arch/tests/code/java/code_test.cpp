// The Java reader's code: locals made unique by their function, the types a
// binding and a use name, calls on named receivers, reaches, member chains,
// method references and the calls made through a field that holds a local.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "qv_arch/code/java/read.hpp"

namespace qv_arch::code::java {
namespace {

using namespace qv_arch::code::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The made-unique suffix of names bound in the function whose text starts with `start`.
std::string in(const std::string& text, std::string_view start) { return "@" + std::to_string(text.find(start)); }

TEST(JavaCode, ALocalIsBoundInItsFunctionAndCalledOn) {
  const std::string text =
      "package p;\n"
      "import java.util.ArrayList;\n"
      "import java.util.List;\n"
      "class A {\n"
      "  void m() {\n"
      "    List<String> list = new ArrayList<>();\n"
      "    list.add(\"x\");\n"
      "  }\n"
      "}\n";
  const Facts facts = read("p/A.java", text);
  const std::string m = in(text, "void m");
  EXPECT_THAT(binding_texts(facts), ElementsAre("A binds list" + m + ": List as code"));
  EXPECT_EQ(facts.bindings[0].line, 6u);
  EXPECT_THAT(use_texts(facts),
              ElementsAre("A uses List as code", "A uses String as code", "A uses ArrayList as construct"));
  EXPECT_THAT(call_texts(facts), ElementsAre("A calls list" + m + ".add"));
  EXPECT_THAT(reach_texts(facts), ElementsAre("A reaches add"));
}

TEST(JavaCode, TheTypeOfALocalIsDeclaredOrMadeOrCast) {
  const struct {
    const char* statement;
    std::vector<std::string> bindings;
  } cases[] = {
      {"var made = new Foo();", {"A binds made@: Foo as code"}},
      {"var cast = (Bar) source();", {"A binds cast@: Bar as code"}},
      {"var called = make();", {}},
      {"int count = 0;", {}},
      {"String[] names = {};", {}},
      {"Foo a = null, b = null;", {"A binds a@: Foo as code", "A binds b@: Foo as code"}},
      {"java.util.Map<String, Foo> byName = null;", {"A binds byName@: java.util.Map as code"}},
      {"for (Foo each : all()) {}", {"A binds each@: Foo as code"}},
      {"try (Reader reader = open()) {}", {"A binds reader@: Reader as code"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const std::string text = "class A {\n  void m() {\n    " + std::string(c.statement) + "\n  }\n}\n";
    auto bindings = binding_texts(read("A.java", text));
    for (auto& binding : bindings) binding.replace(binding.find(in(text, "void m")), in(text, "void m").size(), "@");
    EXPECT_EQ(bindings, c.bindings);
  }
}

TEST(JavaCode, ParametersOfAnOverrideAreCode) {
  const std::string text =
      "class A implements Runnable, Comparable<A> {\n"
      "  @Override\n"
      "  public int compareTo(A other) { return 0; }\n"
      "  @java.lang.Override public void run() {}\n"
      "  @Override()\n"
      "  public boolean equals(Object that) { return false; }\n"
      "  void plain(Box box) {}\n"
      "}\n";
  const Facts facts = read("A.java", text);
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("A binds other" + in(text, "@Override\n") + ": A as code",
                          "A binds that" + in(text, "@Override()") + ": Object as signature",
                          "A binds box" + in(text, "void plain") + ": Box as signature"));
}

TEST(JavaCode, ALambdaParameterIsALocalOfTheEnclosingFunction) {
  const std::string text =
      "class A {\n"
      "  void m(java.util.List<Runnable> tasks) {\n"
      "    tasks.forEach(task -> task.run());\n"
      "    tasks.forEach((Runnable typed) -> typed.run());\n"
      "  }\n"
      "}\n";
  const Facts facts = read("A.java", text);
  const std::string m = in(text, "void m");
  EXPECT_THAT(call_texts(facts), ElementsAre("A calls tasks" + m + ".forEach", "A calls task" + m + ".run",
                                             "A calls tasks" + m + ".forEach", "A calls typed" + m + ".run"));
  EXPECT_THAT(binding_texts(facts), ElementsAre("A binds tasks" + m + ": java.util.List as signature",
                                                "A binds typed" + m + ": Runnable as code"));
}

TEST(JavaCode, ALocalKeptInAFieldIsCalledThroughIt) {
  const std::string text =
      "class A {\n"
      "  private final Repo repo;\n"
      "  private Repo other;\n"
      "  A(Repo repo, Repo spare) {\n"
      "    this.repo = repo;\n"
      "    Repo local = spare;\n"
      "    local = repo;\n"
      "    other += spare;\n"
      "  }\n"
      "  void find() { repo.find(1); other.find(2); }\n"
      "}\n";
  const Facts facts = read("A.java", text);
  EXPECT_THAT(call_texts(facts),
              ElementsAre("A calls repo.find", "A calls other.find", "A calls repo" + in(text, "A(Repo") + ".find"));
}

TEST(JavaCode, ATypeTestUsesItsTypeTwiceAndBindsItsName) {
  const std::string text =
      "class A {\n"
      "  void m(Object o) {\n"
      "    if (o instanceof Foo f) f.go();\n"
      "  }\n"
      "}\n";
  const Facts facts = read("A.java", text);
  EXPECT_THAT(use_texts(facts), ElementsAre("A uses Object as signature", "A uses Foo as test", "A uses Foo as code"));
  EXPECT_THAT(binding_texts(facts), ElementsAre("A binds o" + in(text, "void m") + ": Object as signature",
                                                "A binds f" + in(text, "void m") + ": Foo as code"));
  EXPECT_THAT(call_texts(facts), ElementsAre("A calls f" + in(text, "void m") + ".go"));
}

TEST(JavaCode, PatternsOfSwitchesAndRecords) {
  const std::string text =
      "class A {\n"
      "  int m(Object o) {\n"
      "    return switch (o) {\n"
      "      case Circle c when c.r > 0 -> 1;\n"
      "      case Box(Point p, var q) -> 2;\n"
      "      default -> 0;\n"
      "    };\n"
      "  }\n"
      "}\n";
  const Facts facts = read("A.java", text);
  const std::string m = in(text, "int m");
  EXPECT_THAT(use_texts(facts), ElementsAre("A uses Object as signature", "A uses Circle as test", "A uses Circle as code",
                                            "A uses Box as code", "A uses Point as code"));
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("A binds o" + m + ": Object as signature", "A binds c" + m + ": Circle as code"));
  EXPECT_THAT(call_texts(facts), ElementsAre("A calls c" + m + ".r"));
}

TEST(JavaCode, CaughtTypesAreTestedAndASingleOneIsBound) {
  const std::string text =
      "class A {\n"
      "  void m() {\n"
      "    try { run(); }\n"
      "    catch (IllegalStateException | IllegalArgumentException both) {}\n"
      "    catch (java.io.IOException e) { e.printStackTrace(); }\n"
      "  }\n"
      "}\n";
  const Facts facts = read("A.java", text);
  const std::string m = in(text, "void m");
  EXPECT_THAT(use_texts(facts),
              ElementsAre("A uses IllegalStateException as test", "A uses IllegalArgumentException as test",
                          "A uses IllegalStateException as code", "A uses IllegalArgumentException as code",
                          "A uses java.io.IOException as test", "A uses java.io.IOException as code"));
  EXPECT_THAT(binding_texts(facts), ElementsAre("A binds e" + m + ": java.io.IOException as code"));
}

TEST(JavaCode, AStringNamingAQualifiedClassIsAUse) {
  const struct {
    const char* literal;
    std::vector<std::string> uses;
  } cases[] = {
      {"\"com.acme.Foo\"", {"A uses com.acme.Foo as code"}},
      {"\"com.acme.Outer$Inner\"", {"A uses com.acme.Outer.Inner as code"}},
      {"\"org.\u00e9t\u00e9.\u00c9t\u00e9\"", {"A uses org.\u00e9t\u00e9.\u00c9t\u00e9 as code"}},
      {"\"_x.y2.Z\"", {"A uses _x.y2.Z as code"}},
      {"\"Foo\"", {}},
      {"\"acme.Foo\"", {}},
      {"\"com.acme.foo\"", {}},
      {"\"com.acme.Foo \"", {}},
      {"\"com..Foo\"", {}},
      {"\"com.1acme.Foo\"", {}},
      {"\"\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    const Facts facts = read("A.java", "class A {\n  Object m() throws Exception { return Class.forName(" + std::string(c.literal) + "); }\n}\n");
    auto uses = use_texts(facts);
    std::erase(uses, "A uses Object as signature");
    std::erase(uses, "A uses Exception as signature");
    std::erase(uses, "A uses Class as construct");
    EXPECT_EQ(uses, c.uses);
  }
}

TEST(JavaCode, MemberChains) {
  const struct {
    const char* expression;
    std::vector<std::string> uses;
    std::vector<std::string> calls;
    std::vector<std::string> reaches;
  } cases[] = {
      {"list.length", {}, {"A calls list@.length"}, {"A reaches length"}},
      {"this.count", {}, {}, {"A reaches count"}},
      {"this.a.b", {}, {"A calls a.b"}, {"A reaches b", "A reaches a"}},
      {"Foo.bar()", {"A uses Foo as construct"}, {}, {"A reaches bar"}},
      {"java.util.List.of()", {"A uses java.util.List as construct"}, {}, {"A reaches of"}},
      {"Color.RED.x", {"A uses Color as code"}, {}, {"A reaches RED", "A reaches x"}},
      {"Outer.Inner.VALUE", {"A uses Outer.Inner as code"}, {}, {"A reaches VALUE"}},
      {"list.size()", {}, {"A calls list@.size"}, {"A reaches size"}},
      {"this.list.size()", {}, {"A calls list.size"}, {"A reaches list", "A reaches size"}},
      {"make().next.value", {}, {}, {"A reaches value", "A reaches next", "A reaches make"}},
      {"list.get(0).name", {}, {"A calls list@.get"}, {"A reaches name", "A reaches get"}},
      {"URL.parse(list)", {}, {"A calls URL.parse"}, {"A reaches parse"}},
      {"X.y", {"A uses X as code"}, {}, {"A reaches y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string text =
        "class A {\n  Object m(java.util.List<String> list) {\n    return " + std::string(c.expression) + ";\n  }\n}\n";
    const Facts facts = read("A.java", text);
    auto uses = use_texts(facts);
    std::erase(uses, "A uses Object as signature");
    std::erase(uses, "A uses java.util.List as signature");
    std::erase(uses, "A uses String as signature");
    auto calls = call_texts(facts);
    for (auto& call : calls) {
      if (auto at = call.find(in(text, "Object m")); at != std::string::npos) call.replace(at, in(text, "Object m").size(), "@");
    }
    EXPECT_EQ(uses, c.uses);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(reach_texts(facts), c.reaches);
  }
}

TEST(JavaCode, AnAllCapitalNameIsATypeOnlyWhereTheFileKnowsIt) {
  const char* body = "class A {\n  Object m(String s) { return URL.of(s); }\n}\n";
  const Facts unknown = read("A.java", body);
  EXPECT_THAT(use_texts(unknown), Not(Contains("A uses URL as construct")));
  EXPECT_THAT(call_texts(unknown), ElementsAre("A calls URL.of"));
  const Facts imported = read("A.java", std::string("import java.net.URL;\n") + body);
  EXPECT_THAT(use_texts(imported), Contains("A uses URL as construct"));
  EXPECT_THAT(call_texts(imported), IsEmpty());
  const Facts declared = read("A.java", std::string("class URL {}\n") + body);
  EXPECT_THAT(use_texts(declared), Contains("A uses URL as construct"));
}

TEST(JavaCode, MethodReferences) {
  const std::string text =
      "import java.util.ArrayList;\n"
      "import java.util.stream.Collectors;\n"
      "class A {\n"
      "  void m(java.util.List<String> names, Printer printer) {\n"
      "    names.stream().collect(Collectors.toCollection(ArrayList<String>::new));\n"
      "    names.forEach(printer::print);\n"
      "    names.forEach(this.printer::print);\n"
      "    names.forEach(Printer::shout);\n"
      "    names.stream().toArray(String[]::new);\n"
      "  }\n"
      "  Printer printer;\n"
      "}\n";
  const Facts facts = read("A.java", text);
  const std::string m = in(text, "void m");
  EXPECT_THAT(use_texts(facts),
              ElementsAre("A uses java.util.List as signature", "A uses String as signature", "A uses Printer as signature",
                          "A uses Collectors as construct", "A uses ArrayList as construct", "A uses String as construct", "A uses Printer as construct",
                          "A uses String as construct", "A uses Printer as field"));
  // A call's result is no named receiver: collect and toArray are reached only.
  EXPECT_THAT(call_texts(facts),
              ElementsAre("A calls names" + m + ".stream", "A calls names" + m + ".forEach",
                          "A calls printer" + m + ".print", "A calls names" + m + ".forEach", "A calls printer.print",
                          "A calls names" + m + ".forEach", "A calls names" + m + ".stream"));
  EXPECT_THAT(reach_texts(facts), Contains("A reaches shout"));
}

TEST(JavaCode, NamesThatAreNoProjectTypesAreNotUsed) {
  const Facts facts = read("A.java",
                           "class A<T> {\n"
                           "  A self;\n"
                           "  A.B nested;\n"
                           "  T item;\n"
                           "  <U> U pick(U u, T t) { return u; }\n"
                           "  void m() {\n"
                           "    class Local { Local next; }\n"
                           "    Local l = new Local();\n"
                           "    var v = (Local) l;\n"
                           "  }\n"
                           "  Local after;\n"
                           "  static class B { B again; A.B twice; A outer; }\n"
                           "}\n");
  EXPECT_THAT(use_texts(facts), ElementsAre("A uses A.B as field", "A uses Local as field", "A.B uses A as field"));
  EXPECT_THAT(binding_texts(facts), ElementsAre("A binds self: A as field", "A binds nested: A.B as field",
                                                "A binds after: Local as field", "A.B binds again: B as field",
                                                "A.B binds twice: A.B as field", "A.B binds outer: A as field"));
}

TEST(JavaCode, ALocalClassIsCodeOfItsEnclosingType) {
  const std::string text =
      "class A {\n"
      "  Runnable m() {\n"
      "    class Task implements Runnable {\n"
      "      public void run() { helper(); }\n"
      "    }\n"
      "    return new Runnable() {\n"
      "      int calls;\n"
      "      public void run() { calls++; other(); }\n"
      "    };\n"
      "  }\n"
      "}\n";
  const Facts facts = read("A.java", text);
  EXPECT_THAT(type_texts(facts), ElementsAre("internal class A"));
  EXPECT_THAT(facts.types[0].members, ElementsAre(Member{"m", MemberKind::method, Visibility::internal, 2, false}));
  EXPECT_THAT(reach_texts(facts), ElementsAre("A reaches helper", "A reaches other"));
  EXPECT_THAT(use_texts(facts), ElementsAre("A uses Runnable as signature", "A uses Runnable as code",
                                            "A uses Runnable as construct"));
  EXPECT_THAT(facts.arities, ElementsAre(Arity{"A", "m", 0, "()"}));
}

TEST(JavaCode, AnnotationsAreUsedWithTheirArguments) {
  const Facts facts = read("A.java",
                           "@Entity(name = Names.TABLE)\n"
                           "@javax.annotation.Generated(\"x\")\n"
                           "class A {\n"
                           "  @Inject @Named(Keys.class) Service service;\n"
                           "}\n");
  EXPECT_THAT(use_texts(facts),
              ElementsAre("A uses Entity as code", "A uses Names as code", "A uses javax.annotation.Generated as code",
                          "A uses Inject as code", "A uses Named as code", "A uses Keys as code",
                          "A uses Service as field"));
}

}  // namespace
}  // namespace qv_arch::code::java
