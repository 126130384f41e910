// The Java reader's top level: package, imports, type declarations with their
// supertypes and members, arities and the depth a declaration is read to.

#include "qv_arch/code/java/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "code/texts.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::java {
namespace {

using namespace qv_arch::code::testing;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> members_of(const Facts& facts, std::string_view type) {
  const auto* found = type_named(facts, type);
  // A missing type becomes a text in the list, so a failed comparison names the type instead of
  // reading through a null pointer.
  return found ? member_texts(found->members) : std::vector<std::string>{"no type " + std::string(type)};
}

std::vector<std::string> arity_types(const Facts& facts) {
  std::vector<std::string> out;
  // The owner is written with its outer types but without the package, as in A.B.inner/1 (int). A
  // dash stands for an arity whose types are not known, which differs from "()" for a method
  // without parameters.
  for (const auto& arity : facts.arities)
    out.push_back(arity.of + "." + arity.method + "/" + std::to_string(arity.params) + " " + arity.types.value_or("-"));
  return out;
}

TEST(JavaFile, AnEmptyFileAndOneOfDeclarationsOnly) {
  // Whole facts are compared, so every field has to keep its default, not only the lists a test
  // would think of.
  EXPECT_EQ(read("A.java", ""), Facts{});
  Facts expected;
  // A static import names its class and drops the member, so sort appears nowhere and the list of
  // names is empty. The package clause leaves no trace either, since no type is there to take it
  // as scope.
  expected.imports = {Import::of("java.util.List", 2, {Named{"List", "List"}}),
                      Import::of("java.util.Collections", 3, {})};
  EXPECT_EQ(read("A.java", "package com.acme;\nimport java.util.List;\nimport static java.util.Collections.sort;\n"),
            expected);
}

TEST(JavaFile, CodeOutsideTypesIsLooseUnlessAnErrorHoldsIt) {
  // Loose code is a statement, variable or method at the top level. In the last case foo() stands
  // outside a type too, but the stray parentheses put it inside an error, and that must not make
  // the file count as loose.
  const struct {
    const char* text;
    bool loose;
  } cases[] = {
      {"class A {}\n", false},
      {"int x = 1;\nSystem.out.println(x);\n", true},
      {"void main() { run(); }\n", true},
      {"package a;\n) ( foo();\nclass C {}\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read("A.java", c.text).loose, c.loose);
  }
  // What the error node holds is still read.
  const Facts facts = read("A.java", "package a;\n) ( foo();\nclass C {}\n");
  // The dash shows that the call was reached from no type.
  EXPECT_THAT(reach_texts(facts), ElementsAre("- reaches foo"));
  EXPECT_THAT(type_texts(facts), ElementsAre("internal class a.C"));
}

TEST(JavaFile, ATypeTakesItsPackageAsScope) {
  const Facts facts = read("src/main/java/com/acme/A.java", "package com.acme;\npublic class A {}\n");
  ASSERT_EQ(facts.types.size(), 1u);
  const TypeFact& type = facts.types[0];
  EXPECT_EQ(type.name, "A");
  EXPECT_EQ(type.scope, "com.acme");
  EXPECT_EQ(type.kind, TypeKind::class_);
  EXPECT_EQ(type.word, "class");
  EXPECT_FALSE(type.abstract_);
  EXPECT_EQ(type.visibility, Visibility::public_);
  EXPECT_EQ(type.span, (Span{2, 2, 18, 35}));
  // The package goes into each type's scope and not into this field.
  EXPECT_TRUE(facts.package.empty());
  EXPECT_FALSE(facts.loose);
}

TEST(JavaFile, DeclaringWordsKindsAndAbstractness) {
  // The kind is coarser than the word: a record has the kind of a class and an annotation that of
  // an interface, so only the word tells them apart. Interfaces and annotations are abstract
  // without saying so.
  const Facts facts = read("A.java",
                           "abstract class A {}\n"
                           "record R(int x) {}\n"
                           "enum E { ONE }\n"
                           "interface I {}\n"
                           "@interface N {}\n"
                           "final class F {}\n");
  std::vector<std::string> seen;
  for (const auto& type : facts.types)
    seen.push_back(type.name + " " + std::string(type.word) + " " + std::string(name(type.kind)) +
                   (type.abstract_ ? " abstract" : ""));
  EXPECT_THAT(seen, ElementsAre("A class class abstract", "R record class", "E enum enum", "I interface interface abstract",
                                "N annotation interface abstract", "F class class"));
}

TEST(JavaFile, TypeVisibilityByModifierAndPackage) {
  // A public type turns hidden when a whole part of its package is "internal"; the package
  // com.acme.internals does not count. No modifier and protected both give internal, except inside
  // an interface, where no modifier means public.
  const struct {
    const char* text;
    std::vector<std::string> types;
  } cases[] = {
      {"package com.acme.internal.util;\npublic class A {}\n", {"hidden class com.acme.internal.util.A"}},
      {"package com.acme.internals;\npublic class A {}\n", {"public class com.acme.internals.A"}},
      {"package internal;\npublic class A {}\n", {"hidden class internal.A"}},
      {"package a;\nclass A {}\n", {"internal class a.A"}},
      {"class A {\n  private static class B {}\n  protected class C {}\n  public class D {}\n}\n",
       {"internal class A", "private class A.B", "internal class A.C", "public class A.D"}},
      // In an interface a type without modifiers is public, and hidden in an internal package.
      {"interface I {\n  class B {}\n}\n", {"internal interface I", "public class I.B"}},
      {"package x.internal;\ninterface I {\n  class B {}\n}\n", {"internal interface x.internal.I", "hidden class x.internal.I.B"}},
      // A keyword in an annotation's argument or in a comment is no modifier.
      {"@Note(\"public\") /* public */ class A {\n  @Tag(value = \"private\") // private\n  class B {}\n"
       "  public /* private */ @Tag final class C {}\n}\n",
       {"internal class A", "internal class A.B", "public class A.C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(type_texts(read("A.java", c.text)), c.types);
  }
}

TEST(JavaFile, MemberVisibilityAndAbstractMethods) {
  // The two types show opposite defaults: a member without modifier is internal in a class and
  // public in an interface. In the interface only area is abstract, because default, static and
  // private methods have bodies.
  const Facts facts = read("A.java",
                           "abstract class A {\n"
                           "  protected void guarded() {}\n"
                           "  void plain() {}\n"
                           "  private int count;\n"
                           "  public A() {}\n"
                           "  abstract void later();\n"
                           "}\n"
                           "interface Shape {\n"
                           "  int SIDES = 0;\n"
                           "  double area();\n"
                           "  default String label() { return \"\"; }\n"
                           "  static Shape none() { return null; }\n"
                           "  private void helper() {}\n"
                           "}\n");
  // The constructor is a method that bears the name of its type.
  EXPECT_THAT(members_of(facts, "A"),
              ElementsAre("internal method guarded@2", "internal method plain@3", "private field count@4",
                          "public method A@5", "internal method later abstract@6"));
  EXPECT_THAT(members_of(facts, "Shape"),
              ElementsAre("public field SIDES@9", "public method area abstract@10", "public method label@11",
                          "public method none@12", "private method helper@13"));
  EXPECT_TRUE(type_named(facts, "Shape")->abstract_);
  // Fields such as count and SIDES have no arity; methods have one whether or not they have a
  // body.
  EXPECT_THAT(arity_types(facts), ElementsAre("A.guarded/0 ()", "A.plain/0 ()", "A.A/0 ()", "A.later/0 ()",
                                              "Shape.area/0 ()", "Shape.label/0 ()", "Shape.none/0 ()",
                                              "Shape.helper/0 ()"));
}

TEST(JavaFile, EnumConstantsComeFirstAsPublicFields) {
  // The name mass is used three times: for a method in the body of VENUS, for a field and for a
  // method of the enum. Only the last two may become members.
  const Facts facts = read("Planet.java",
                           "enum Planet {\n"
                           "  MERCURY(3.3), VENUS(4.8) { double mass() { return 1; } };\n"
                           "  private final double mass;\n"
                           "  Planet(double mass) { this.mass = mass; }\n"
                           "  double mass() { return mass; }\n"
                           "}\n");
  // Constants are public fields without any modifier. The constructor, which has none either, is
  // read as internal like any other member of a class.
  EXPECT_THAT(members_of(facts, "Planet"),
              ElementsAre("public field MERCURY@2", "public field VENUS@2", "private field mass@3",
                          "internal method Planet@4", "internal method mass@5"));
  EXPECT_EQ(type_named(facts, "Planet")->kind, TypeKind::enum_);
  // The constant's class body is code: its method is no member and gives no arity.
  EXPECT_THAT(arity_types(facts), ElementsAre("Planet.Planet/1 (double)", "Planet.mass/0 ()"));
}

TEST(JavaFile, ARecordsComponentsArePublicFieldsAndItIsAValue) {
  // P has a compact constructor, whose parameters are those of the record header, and a factory
  // method that takes a parameter named like a component.
  const Facts facts = read("p/P.java",
                           "package p;\n"
                           "public record P(String s, int n) {\n"
                           "  public P {\n"
                           "    if (n < 0) throw new IllegalArgumentException();\n"
                           "  }\n"
                           "  static P of(String s) { return new P(s, 0); }\n"
                           "}\n");
  EXPECT_THAT(type_texts(facts), ElementsAre("public record p.P"));
  // Components stand first, on the line of the header, and are public fields although they carry
  // no modifier.
  EXPECT_THAT(members_of(facts, "P"),
              ElementsAre("public field s@2", "public field n@2", "public method P@3", "internal method of@6"));
  // The component is bound by its plain name, while the parameter of the method gets "@118", the
  // byte at which that method's declaration starts. The suffix keeps the two names apart. The int
  // component n has no binding.
  EXPECT_THAT(binding_texts(facts), ElementsAre("P binds s: String as field", "P binds s@118: String as signature"));
  EXPECT_THAT(facts.values, ElementsAre("p.P"));
  // Primitive types are left out, and so are the uses of P by itself, as the return type and in
  // new P.
  EXPECT_THAT(use_texts(facts), ElementsAre("P uses String as field", "P uses IllegalArgumentException as construct",
                                            "P uses String as signature"));
  // The compact constructor has no parameter list of its own.
  EXPECT_THAT(arity_types(facts), ElementsAre("P.of/1 (String)"));
}

TEST(JavaFile, SealedTypesPermitTheirSubtypes) {
  // Sealed and non-sealed are read over without changing the visibility. Base permits a type
  // nested in itself, so a name has to be resolved inside the type that is still being declared.
  const Facts facts = read("Shape.java",
                           "sealed interface Shape permits Circle, Square {}\n"
                           "final class Circle implements Shape {}\n"
                           "non-sealed class Square implements Shape {}\n"
                           "sealed abstract class Base permits Base.Leaf {\n"
                           "  static final class Leaf extends Base {}\n"
                           "}\n");
  EXPECT_THAT(type_texts(facts), ElementsAre("internal interface Shape", "internal class Circle", "internal class Square",
                                             "internal class Base", "internal class Base.Leaf"));
  // A permits clause adds nothing to the supertypes: the relation is recorded once, on the
  // subtype, and the sealed type only uses the names it permits.
  EXPECT_THAT(super_texts(type_named(facts, "Square")->supers), ElementsAre("Shape@3 implements"));
  EXPECT_THAT(super_texts(type_named(facts, "Leaf")->supers), ElementsAre("Base@5 extends"));
  EXPECT_TRUE(type_named(facts, "Base")->abstract_);
  // The permitted types are named by the sealed type's code, and the supertypes by their subtypes'.
  EXPECT_THAT(use_texts(facts), ElementsAre("Shape uses Circle as code", "Shape uses Square as code",
                                            "Circle uses Shape as code", "Square uses Shape as code",
                                            "Base uses Base.Leaf as code", "Base.Leaf uses Base as code"));
}

TEST(JavaFile, NestedTypesStandAfterTheirContainer) {
  const Facts facts = read("p/A.java",
                           "package p;\n"
                           "class A {\n"
                           "  void top() {}\n"
                           "  static class B {\n"
                           "    void inner(int x) {}\n"
                           "  }\n"
                           "  int after;\n"
                           "}\n");
  // The container comes before what it holds, although B ends first in the text.
  EXPECT_THAT(type_texts(facts), ElementsAre("internal class p.A", "internal class p.A.B"));
  EXPECT_EQ(type_named(facts, "B")->scope, "p.A");
  // A nested type makes no member of its container.
  EXPECT_THAT(members_of(facts, "A"), ElementsAre("internal method top@3", "internal field after@7"));
  // B's method belongs to B alone. The owner is written A.B here, without the package p that the
  // scope above includes.
  EXPECT_THAT(arity_types(facts), ElementsAre("A.top/0 ()", "A.B.inner/1 (int)"));
}

TEST(JavaFile, ArityCountsParametersAndWritesTheirTypesWithoutArguments) {
  // The parameters mix what must be cut and what must be counted: a variable number of arguments,
  // type arguments with spaces, a receiver named this, a final array and a type variable.
  const Facts facts = read("A.java",
                           "class A {\n"
                           "  void f(int a, String... rest) {}\n"
                           "  void g(java.util.List<String> xs) {}\n"
                           "  void h(A this, java.util.Map < String, Integer > m, final int[] ns) {}\n"
                           "  <T> A(T t) {}\n"
                           "}\n");
  // f counts two parameters but lists only int, since the type of the variable part is not
  // written. In h the receiver is not counted, the spaces and type arguments of Map are gone, and
  // int[] keeps its brackets.
  EXPECT_THAT(arity_types(facts),
              ElementsAre("A.f/2 (int)", "A.g/1 (java.util.List)", "A.h/2 (java.util.Map,int[])", "A.A/1 (T)"));
}

TEST(JavaFile, SupertypesOfClassesAndInterfaces) {
  const Facts facts = read("A.java",
                           "class A extends B<String> implements C, D.E {}\n"
                           "interface I extends J, K<I> {}\n"
                           "enum F implements C {}\n"
                           "record R() implements java.io.Serializable {}\n");
  // Type arguments are dropped, so B<String> becomes B, while dotted names such as D.E stay whole.
  // The number is the line of the clause.
  EXPECT_THAT(super_texts(type_named(facts, "A")->supers), ElementsAre("B@1 extends", "C@1 implements", "D.E@1 implements"));
  // Interfaces extend their supertypes and may name several; they are not turned into implements.
  EXPECT_THAT(super_texts(type_named(facts, "I")->supers), ElementsAre("J@2 extends", "K@2 extends"));
  EXPECT_THAT(super_texts(type_named(facts, "F")->supers), ElementsAre("C@3 implements"));
  EXPECT_THAT(super_texts(type_named(facts, "R")->supers), ElementsAre("java.io.Serializable@4 implements"));
}

TEST(JavaFile, TheFourImportForms) {
  // A static import is cut back to its class and names nothing; "import static m;" has no class
  // part and stays m. Spaces between the parts vanish, and the word static inside a comment does
  // not make the import static.
  const struct {
    const char* declaration;
    const char* import;
  } cases[] = {
      {"import a.b.C;", "a.b.C C as C"},
      {"import a.b.*;", "a.b.* * as *"},
      {"import static a.b.C.m;", "a.b.C"},
      {"import static a.b.C.*;", "a.b.C"},
      {"import static m;", "m"},
      {"import a . b . C ;", "a.b.C C as C"},
      {"import /* static */ a.b.C;", "a.b.C C as C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    EXPECT_THAT(import_texts(read("A.java", c.declaration)), ElementsAre(c.import));
  }
}

TEST(JavaFile, AnnotationTypesDeclareAbstractElements) {
  const Facts facts = read("Since.java",
                           "public @interface Since {\n"
                           "  String value();\n"
                           "  int[] ids() default {};\n"
                           "  Class<?> by() default Object.class;\n"
                           "}\n");
  EXPECT_THAT(type_texts(facts), ElementsAre("public annotation Since"));
  // An element with a default value is still abstract, unlike a default method of an interface.
  EXPECT_THAT(members_of(facts, "Since"),
              ElementsAre("public method value abstract@2", "public method ids abstract@3", "public method by abstract@4"));
  EXPECT_THAT(arity_types(facts), ElementsAre("Since.value/0 ()", "Since.ids/0 ()", "Since.by/0 ()"));
  // Class loses its wildcard, and Object comes from the default value Object.class, which is why
  // it is used as code and not as signature.
  EXPECT_THAT(use_texts(facts), ElementsAre("Since uses String as signature", "Since uses Class as signature",
                                            "Since uses Object as code"));
}

TEST(JavaFile, APackageDeclarationScopesOnlyWhatFollowsIt) {
  // Two package clauses in one file are not valid Java, but each is taken from where it stands:
  // Before has no package, After gets a.b and Last gets c.
  const Facts facts = read("A.java", "class Before {}\npackage a.b;\nclass After {}\npackage c;\nclass Last {}\n");
  EXPECT_THAT(type_texts(facts), ElementsAre("internal class Before", "internal class a.b.After", "internal class c.Last"));
}

TEST(JavaFile, ATypeNested401DeepIsLeftOutWithAllInIt) {
  std::string text;
  // Each level opens a type inside the one before it, so T401 lies one deeper than the reader
  // goes.
  for (int level = 1; level <= 401; ++level) text += "class T" + std::to_string(level) + " {\n";
  text += "void f() { g(); }\n";
  for (int level = 1; level <= 401; ++level) text += "}\n";
  const Facts facts = read("T1.java", text);
  // T401 is dropped together with f and the call to g. Nothing of it is handed to T400, which
  // therefore ends up with no members, and the facts hold no reach and no arity.
  ASSERT_EQ(facts.types.size(), 400u);
  EXPECT_EQ(facts.types.back().name, "T400");
  EXPECT_THAT(facts.types.back().members, IsEmpty());
  EXPECT_THAT(facts.reached, IsEmpty());
  EXPECT_THAT(facts.arities, IsEmpty());
}

std::string repeated(std::string_view piece, int times) {
  // Joins the copies side by side without closing anything, so repeated(".b", 3) gives ".b.b.b".
  // This suits chains, which have no brackets to balance.
  std::string text;
  for (int at = 0; at < times; ++at) text += piece;
  return text;
}

TEST(JavaSafety, DeepNestingIsCutNotOverflowed) {
  struct Case {
    const char* name;
    std::string source;
  };
  // Besides bracketed nesting there are flat-looking chains: in "a.b.b" or "1 + 1 + 1" each step
  // holds the one before it, so 100,000 repeats build a tree about that deep. Every source ends
  // with the class After, which can be found only if the reader comes back from the depth and goes
  // on.
  const Case cases[] = {
      {"blocks", "class A { void f() " + nested("{", "", "}") + " }\nclass After {}\n"},
      {"parentheses", "class A { int f() { return " + nested("(", "1", ")") + "; } }\nclass After {}\n"},
      {"calls", "class A { void f() { " + nested("g(", "1", ")") + "; } }\nclass After {}\n"},
      {"generic arguments", "class A { " + nested("List<", "Foo", ">") + " x; }\nclass After {}\n"},
      {"classes", nested("class C { ", "", "}") + "\nclass After {}\n"},
      {"anonymous classes", "class A { Object o = " + nested("new Object() { Object p = ", "null", "; }") + "; }\nclass After {}\n"},
      {"lambdas", "class A { Object o = " + nested("x -> ", "1", "") + "; }\nclass After {}\n"},
      {"array initialisers", "class A { Object o = " + nested("new Object[] {", "1", "}") + "; }\nclass After {}\n"},
      {"annotations", "class A { @N(" + nested("@N(", "1", ")") + ") int x; }\nclass After {}\n"},
      {"member chains", "class A { Object f() { return a" + repeated(".b", 100'000) + "; } }\nclass After {}\n"},
      {"call chains", "class A { Object f() { return a" + repeated(".b()", 100'000) + "; } }\nclass After {}\n"},
      {"qualified types", "class A { a" + repeated(".B", 100'000) + " x; }\nclass After {}\n"},
      {"sums", "class A { int x = 1" + repeated(" + 1", 100'000) + "; }\nclass After {}\n"},
  };
  // The reading runs on the stack that workers get, since a depth that fits the stack of the
  // test's main thread proves little.
  on_worker_stack([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Facts facts = read("A.java", c.source);
      EXPECT_NE(type_named(facts, "After"), nullptr);
    }
  });
}

// Every text the facts hold, so that a test can see all of it is valid UTF-8.
std::vector<std::string> texts_of(const Facts& facts) {
  // A new text field in the facts has to be added here as well, or the check for valid UTF-8 will
  // pass over it.
  std::vector<std::string> out;
  for (const auto& type : facts.types) {
    out.push_back(type.name);
    out.push_back(type.scope);
    for (const auto& super : type.supers) out.push_back(super.name);
    for (const auto& member : type.members) out.push_back(member.name);
  }
  // The list is taken by value because the helpers return temporaries; their texts are then copied
  // to the end.
  const auto add = [&](std::vector<std::string> more) { out.insert(out.end(), more.begin(), more.end()); };
  add(import_texts(facts));
  add(use_texts(facts));
  add(reach_texts(facts));
  add(call_texts(facts));
  add(binding_texts(facts));
  for (const auto& arity : facts.arities) out.push_back(arity.of + arity.method + arity.types.value_or(""));
  out.insert(out.end(), facts.values.begin(), facts.values.end());
  return out;
}

TEST(JavaBadInput, BrokenTextGivesWhatCouldBeReadAndNeverCrashes) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> types;  // what is still read
  };
  // The source with NUL bytes needs the s suffix, as a plain literal would end at the first NUL.
  // The byte-order mark is a literal of its own because the c of class would otherwise be read as
  // another hex digit. An unterminated string loses the type around it but not Kept before it,
  // while an unterminated comment still lets Lost be read.
  const Case cases[] = {
      {"invalid UTF-8", "class Kept { void \xc3(\xff\xfe x) { \xe2\x82.go(); } }\nclass \xf0\x9f" " A {}\n",
       {"internal class Kept", "internal class A"}},
      {"NUL bytes", "class Kept {}\n\0\0class\0 B {}\n"s, {"internal class Kept", "internal class B"}},
      {"a byte-order mark", "\xef\xbb\xbf" "class Kept {}\n", {"internal class Kept"}},
      {"an unterminated comment", "class Kept {}\n/* class Lost {}\n", {"internal class Kept", "internal class Lost"}},
      {"an unterminated string", "class Kept {}\nclass B { String s = \"open; }\n", {"internal class Kept"}},
      {"an unterminated text block", "class Kept {}\nclass B { String s = \"\"\"\nopen; }\n", {"internal class Kept"}},
      {"an unterminated character", "class Kept {}\nclass B { char c = '; }\n", {"internal class Kept"}},
      {"a tree that is one error node", ") ( ] [ } {", {}},
      {"only a package and a stray brace", "package a;\n}\n", {}},
      {"random bytes", random_bytes(64 * 1024, 3), {}},
      {"nothing", "", {}},
  };
  on_worker_stack([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Facts facts = read("Kept.java", c.source);
      if (!c.types.empty()) EXPECT_EQ(type_texts(facts), c.types);
      // An empty list is a claim of its own: no type at all may be read from such input.
      if (c.types.empty()) EXPECT_THAT(facts.types, IsEmpty());
      // Checked for every case, since names cut from broken bytes could otherwise carry them into
      // the facts.
      for (const auto& text : texts_of(facts)) EXPECT_TRUE(qv_model::utf8::valid(text)) << text;
      for (const auto& function : facts.functions) EXPECT_LE(function.start, function.end);
    }
  });
}

TEST(JavaBadInput, LineEndsWrittenAsCrLfKeepTheLines) {
  const std::string lf = "package a;\nclass A {\n  void f(B b) {\n    b.go();\n  }\n}\n";
  std::string crlf;
  // Each line end grows by one byte, so the class starts at byte 12 instead of 11 while all line
  // numbers stay the same.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Facts unix = read("A.java", lf);
  const Facts windows = read("A.java", crlf);
  EXPECT_EQ(type_texts(windows), type_texts(unix));
  EXPECT_EQ(windows.types[0].members, unix.types[0].members);
  // Only the line is compared, because the byte offsets in the span differ between the two texts.
  EXPECT_EQ(windows.types[0].span.end_line, unix.types[0].span.end_line);
  EXPECT_EQ(windows.uses, unix.uses);
  EXPECT_EQ(reach_texts(windows), reach_texts(unix));
}

TEST(JavaBadInput, AMinifiedLineUpToTheSizeLimitIsReadWhole) {
  std::string text = "class A{void f(){";
  int locals = 0;
  // Statements are added until the text passes 2 MiB, each declaring one local and calling one
  // method on it, so locals is the expected count of both. The comment after them fills the rest.
  for (; text.size() < (2u << 20); ++locals) {
    text += "Foo v" + std::to_string(locals) + "=new Foo();v" + std::to_string(locals) + ".go();";
  }
  text += "}}/*";
  text += std::string(TEXT_LIMIT - text.size() - 2, 'x');
  text += "*/";
  ASSERT_EQ(text.size(), TEXT_LIMIT);
  on_worker_stack([&] {
    const Facts facts = read("A.java", text);
    EXPECT_EQ(facts.bindings.size(), static_cast<std::size_t>(locals));
    ASSERT_EQ(facts.calls.size(), static_cast<std::size_t>(locals));
    // The numbering starts at 0, so the last local is one less than the count. The 8 is the byte
    // where f starts, right after "class A{". Finding it shows that the reading went on to the end
    // of the method.
    EXPECT_EQ(facts.calls.back().on, "v" + std::to_string(locals - 1) + "@8");
    EXPECT_EQ(facts.types.at(0).span.end_line, 1u);
  });
}

}  // namespace
}  // namespace qv_arch::code::java
