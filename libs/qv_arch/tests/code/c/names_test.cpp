/*
 * Reads short C++ declarations with read_cpp and checks which names, arities and base types come
 * out. The helpers from facts_of.hpp turn the facts into short texts, where the number after "@"
 * is a line and the one after "/" a count of parameters. The texts are matched with ElementsAre,
 * so an extra entry, a lost one or a changed order fails as well as a wrong name.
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

struct DeclaratorCase {
  std::string_view member;    // one member declaration
  std::string_view expected;  // its member text
  std::string_view arity;     // its arity, or empty when it is no method
};

// A lone void counts as no parameter, but "void *p" is one. A trailing "..." is not counted, so
// f(const char *fmt, ...) has arity 1, while the pack "T... rest" counts as one parameter. A
// default value changes nothing, and the blank in "operator ==" is dropped from the name.
TEST(CNames, DeclaratorsNameTheirMember) {
  const DeclaratorCase cases[]{
      {"int *p;", "public field p@1", ""},
      {"int (*fp)(int);", "public field fp@1", ""},
      {"int *make(int);", "public method make@1", "S.make/1"},
      {"int a[10];", "public field a@1", ""},
      {"int &r;", "public field r@1", ""},
      // A conversion is a method, but its declarator holds no function declarator to count.
      {"operator bool();", "public method operator bool@1", ""},
      {"operator unsigned long() const;", "public method operator unsigned long@1", ""},
      {"bool operator ==(const S& o) const;", "public method operator==@1", "S.operator==/1"},
      {"~S();", "public method ~S@1", "S.~S/0"},
      {"int f(void);", "public method f@1", "S.f/0"},
      {"int f(int a, int b = 2);", "public method f@1", "S.f/2"},
      {"int f(const char *fmt, ...);", "public method f@1", "S.f/1"},
      {"int f();", "public method f@1", "S.f/0"},
      {"int f(void *p);", "public method f@1", "S.f/1"},
      {"template <class... T> void f(T... rest);", "public method f@1", "S.f/1"},
  };
  for (const auto& [member, expected, arity] : cases) {
    const Facts facts = read_cpp("s.h", "struct S { " + std::string(member) + " };");
    // types[0] is used below, so the test must stop here if the struct was not read.
    ASSERT_EQ(facts.types.size(), 1u) << member;
    const auto members = member_texts(facts.types[0].members);
    EXPECT_THAT(members, ElementsAre(std::string(expected))) << member;
    // An empty arity is checked as well: the facts must then hold no arity entry at all.
    if (arity.empty()) {
      EXPECT_THAT(arity_texts(facts), ::testing::IsEmpty()) << member;
    } else {
      EXPECT_THAT(arity_texts(facts), ElementsAre(std::string(arity))) << member;
    }
  }
}

TEST(CNames, QualifiedNamesAreDottedWithoutTheirArguments) {
  const Facts facts = read_cpp("a.cpp",
                               "void a::b::Foo::run() {}\n"
                               "template <class T> void Outer<T>::Inner::f(T t) {}\n"
                               "void std::vector<int>::push() {}\n"
                               "void ::top() {}\n");
  EXPECT_THAT(addition_texts(facts), ElementsAre("a.b.Foo: public method run@1", "Outer.Inner: public method f@2",
                                                 "std.vector: public method push@3"));
  EXPECT_THAT(arity_texts(facts), ElementsAre("a.b.Foo.run/0", "Outer.Inner.f/1", "std.vector.push/0"));
  EXPECT_TRUE(facts.loose);
}

TEST(CNames, BasesAreDottedTypeNames) {
  const Facts facts = read_cpp("d.h",
                               "class D : public a::b::Foo, public std::vector<int>, Outer<int>::Inner, "
                               "::Top {};\n");
  EXPECT_THAT(super_texts(facts.types.at(0).supers),
              ElementsAre("a.b.Foo@1", "std.vector@1", "Outer.Inner@1", "Top@1"));
}

// A method counts the same with a body or without one. The free function sum has the same name and
// parameters as the method but adds no arity, since it belongs to no type.
TEST(CNames, OverridesAndSignaturesOfMethods) {
  const Facts facts = read_cpp("e.h",
                               "class Engine {\n"
                               "  void run(Config c, int n) override;\n"
                               "  int sum(int a, int b) { return a + b; }\n"
                               "};\n"
                               "int sum(int a, int b) { return a + b; }\n");
  EXPECT_THAT(arity_texts(facts), ElementsAre("Engine.run/2", "Engine.sum/2"));
  EXPECT_THAT(member_texts(facts.types.at(0).members),
              ElementsAre("private method run@2", "private method sum@3"));
}

}  // namespace
}  // namespace qv_arch::code::c
