/*
 * Feeds small C and C++ snippets to read_c and read_cpp and compares the declarations in the
 * returned Facts with what is expected. Most checks go through printers that turn types, members,
 * additions or imports into short texts, where the number after @ is a source line. The path given
 * with a snippet is part of the input, though no file is opened by the tests: a struct is public
 * under a .h name and private under a .cpp one. ElementsAre takes the full list in order, so an
 * extra or moved record fails as a missing one does. The tests share no state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/c/facts_of.hpp"
#include "qv_arch/code/c/read.hpp"

namespace qv_arch::code::c {
namespace {

using namespace qv_arch::code::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(CDeclarations, AStructInAHeaderHasItsFields) {
  const Facts header = read_cpp("line.h", "struct Line {\n  Point a;\n  Point* b;\n  int x;\n};\n");
  // An assertion that ends the test, as types[0] below needs a type to be there.
  ASSERT_THAT(type_texts(header), ElementsAre("public struct Line"));
  const auto& line = header.types[0];
  EXPECT_EQ(line.kind, TypeKind::struct_);
  EXPECT_EQ(line.scope, "");
  EXPECT_EQ(line.span, (Span{1, 5, 0, 47}));
  EXPECT_THAT(member_texts(line.members),
              ElementsAre("public field a@2", "public field b@3", "public field x@4"));
  // The same struct in a source file is private; its members stay public.
  const Facts source = read_cpp("line.cpp", "struct Line {\n  Point a;\n};\n");
  EXPECT_THAT(type_texts(source), ElementsAre("private struct Line"));
  EXPECT_THAT(member_texts(source.types[0].members), ElementsAre("public field a@2"));
}

TEST(CDeclarations, AccessSectionsAbstractMethodsAndInterfaces) {
  const Facts facts = read_cpp("a.h",
                               "class A { int a; public: virtual void f() = 0; virtual ~A(); A(); };\n"
                               "class I { public: virtual void f() = 0; virtual ~I(); I(); };\n"
                               "struct S { private: int x; protected: int y; };\n");
  const auto& a = type_named(facts, "A");
  EXPECT_THAT(member_texts(a.members), ElementsAre("private field a@1", "public method f abstract@1",
                                                   "public method ~A@1", "public method A@1"));
  EXPECT_TRUE(a.abstract_);
  EXPECT_EQ(a.kind, TypeKind::class_);
  EXPECT_EQ(type_named(facts, "I").kind, TypeKind::interface);
  EXPECT_THAT(member_texts(type_named(facts, "S").members), ElementsAre("private field x@3", "internal field y@3"));
}

// Types form one flat list, with the nesting kept in the dotted name. Inner is private because it
// stands in a class before any access label, and run/1 gives the parameter count.
TEST(CDeclarations, NestedTypesFollowTheirOuterType) {
  const Facts facts = read_cpp("outer.h", "class Outer {\n  class Inner {\n    void run(int n);\n  };\n};\n");
  EXPECT_THAT(type_texts(facts), ElementsAre("public class Outer", "private class Outer.Inner"));
  EXPECT_THAT(arity_texts(facts), ElementsAre("Outer.Inner.run/1"));
}

// An empty list in a row means that nothing may be found, not that the check is left out.
struct ScopeCase {
  std::string_view path;
  std::string_view text;
  std::vector<std::string> types;
  std::vector<std::string> looked_in;
};

// Scope and places to look are separate results. An inline namespace drops out of both, a using
// directive adds app.std and std without any type, and struct a::b::C is scoped by its own name
// but adds no place to look. A type in detail is hidden unless an export macro such as FOO_EXPORT
// marks it.
TEST(CDeclarations, NamespacesScopeTheirTypes) {
  const ScopeCase cases[]{
      {"a.h", "namespace a::b { class C {}; }", {"public class a.b.C"}, {"a.b"}},
      {"a.h", "namespace a { namespace b { class C {}; } }", {"public class a.b.C"}, {"a", "a.b"}},
      {"a.h", "namespace { struct S {}; }", {"private struct S"}, {}},
      {"a.h", "namespace detail { struct S {}; }", {"hidden struct detail.S"}, {"detail"}},
      {"a.h", "namespace lib { namespace detail { class FOO_EXPORT S {}; } }", {"public class lib.detail.S"},
       {"lib", "lib.detail"}},
      {"a.h", "namespace lib { inline namespace stable { struct S {}; } }", {"public struct lib.S"}, {"lib"}},
      {"a.h", "namespace app { using namespace std; }", {}, {"app", "app.std", "std"}},
      {"a.cpp", "namespace my_impl { struct S {}; }", {"private struct my_impl.S"}, {"my_impl"}},
      {"a.h", "struct a::b::C {};", {"public struct a.b.C"}, {}},
  };
  for (const auto& [path, text, types, looked_in] : cases) {
    const Facts facts = read_cpp(path, text);
    EXPECT_THAT(type_texts(facts), ElementsAreArray(types)) << text;
    EXPECT_THAT(facts.looked_in, ElementsAreArray(looked_in)) << text;
  }
}

TEST(CDeclarations, OutOfClassDefinitionsAreAdditions) {
  const Facts facts = read_cpp("foo.cpp",
                               "class Foo { void bar(Config c); };\n"
                               "void Foo::bar(Config c) {}\n"
                               "int Foo::count = 0;\n");
  // The additions say public although bar is private in the class, as the definition alone does
  // not show its access.
  EXPECT_THAT(addition_texts(facts), ElementsAre("Foo: public method bar@2", "Foo: public field count@3"));
  // One entry comes from the declaration in the class and one from the definition outside it.
  EXPECT_THAT(arity_texts(facts), ElementsAre("Foo.bar/1", "Foo.bar/1"));
  // The first line with its newline takes 35 bytes and the definition 26, hence 35 to 61.
  EXPECT_EQ(facts.additions[0].span, (Span{2, 2, 35, 61}));
  EXPECT_THAT(facts.loose_names, IsEmpty());
  EXPECT_FALSE(facts.loose);
}

TEST(CDeclarations, FreeDeclarationsAreLoose) {
  const Facts declared = read_c("count.c", "int count_items(int);\n");
  EXPECT_TRUE(declared.loose);
  EXPECT_EQ(declared.loose_names.size(), 1u);
  EXPECT_THAT(declared.additions, IsEmpty());
  EXPECT_THAT(declared.arities, IsEmpty());
  // A declaration and its definition each add a loose name; repeats are not merged.
  const Facts twice = read_c("count.c", "int count_items(int);\nint count_items(int n) { return n; }\n");
  EXPECT_EQ(twice.loose_names.size(), 2u);
}

// The typedef's name wins over the struct's tag. A typedef of a pointer to a struct without a body
// defines no type.
TEST(CDeclarations, TypedefsNameTheirStructs) {
  EXPECT_THAT(type_texts(read_c("v.h", "typedef struct { int v; } Value;")), ElementsAre("public struct Value"));
  EXPECT_THAT(type_texts(read_c("v.h", "typedef struct tag { int v; } Value;")), ElementsAre("public struct Value"));
  EXPECT_THAT(type_texts(read_c("v.h", "typedef struct tag *Ptr;")), IsEmpty());
  // An anonymous member union gives its fields to the enclosing struct.
  const Facts anonymous = read_c("v.h", "struct V { union { int i; float f; }; int n; };");
  EXPECT_THAT(member_texts(anonymous.types.at(0).members),
              ElementsAre("public field i@1", "public field f@1", "public field n@1"));
}

// T is a parameter and no base, and Base<T> is listed without its arguments. Specialisations keep
// theirs in the type's name, where the three dots of a pack become one ellipsis character.
TEST(CDeclarations, BasesLeaveOutTemplateParameters) {
  const Facts facts = read_cpp("box.h",
                               "template <typename T> class Box : public T, public Base<T>, ns::Other {};\n"
                               "template <> struct Hash<std::string> {};\n"
                               "template <class... Ts> struct Pack<Ts...> {};\n"
                               "enum class Colour { red, green };\n"
                               "union Bits { int i; };\n");
  EXPECT_THAT(super_texts(type_named(facts, "Box").supers), ElementsAre("Base@1", "ns.Other@1"));
  EXPECT_THAT(type_texts(facts), ElementsAre("public class Box", "public struct Hash<std::string>",
                                             "public struct Pack<Ts\u2026>", "public enum Colour",
                                             "public union Bits"));
  // The printed text says union, but the kind is the one structs have.
  EXPECT_EQ(type_named(facts, "Bits").kind, TypeKind::struct_);
  EXPECT_EQ(type_named(facts, "Colour").kind, TypeKind::enum_);
}

TEST(CDeclarations, MacrosOfHeadersAreLooseNames) {
  // Of these four, the macro that stands for an attribute and the one without a value are left
  // out.
  const std::string text = "#define LIB_API __attribute__((visibility(\"default\")))\n"
                           "#define MAX_SIZE 10\n"
                           "#define GUARD_H\n"
                           "#define SQUARE(x) ((x) * (x))\n";
  const Facts header = read_cpp("lib.h", text);
  EXPECT_THAT(header.loose_names, ElementsAre("MAX_SIZE", "SQUARE"));
  EXPECT_TRUE(header.loose);
  EXPECT_THAT(read_c("lib.c", text).loose_names, IsEmpty());
  // A macro defined inside namespace detail is left out even in a header.
  EXPECT_THAT(read_cpp("lib.h", "namespace detail {\n#define HIDDEN 1\n}\n").loose_names, IsEmpty());
}

TEST(CDeclarations, IncludesAreImports) {
  const Facts facts = read_cpp("a.cpp",
                               "#include <vector>\n"
                               "#include \"a/b.h\"\n"
                               "#include HEADER_NAME\n"
                               "#ifdef X\n"
                               "#  include < spaced.h >\n"
                               "#endif\n");
  EXPECT_THAT(import_texts(facts), ElementsAre("vector", "a/b.h", "spaced.h"));
  EXPECT_EQ(facts.imports[0].line, 1u);
  EXPECT_EQ(facts.imports[2].line, 5u);
}

TEST(CDeclarations, NestingStopsAtTwoHundred) {
  // Opens and closes the same number of namespaces, so the text is well formed at any depth and
  // the depth is all that differs between the two reads.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "namespace n" + std::to_string(i) + " {\n";
    text += "struct Deep {};\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
  };
  // The pair pins the limit from both sides: a struct within 200 namespaces is found, within 201
  // it is not.
  EXPECT_EQ(read_cpp("d.h", nested(200)).types.size(), 1u);
  EXPECT_THAT(read_cpp("d.h", nested(201)).types, IsEmpty());
}

}  // namespace
}  // namespace qv_arch::code::c
