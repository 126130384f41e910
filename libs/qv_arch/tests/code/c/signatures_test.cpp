/*
 * Reads short C++ snippets with read_cpp and compares the facts, rendered as lines of text, with
 * the lines expected. ElementsAre fixes both order and number, so an extra binding fails a test as
 * surely as a lost one. A parameter's line carries its function's parameter count in brackets, as
 * in take(2).k, which keeps overloads of different counts apart. The tests share no state.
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
using ::testing::IsEmpty;

// The declarations' bindings, calls and loose names, which the declaration
// walk makes with the types the code reader binds.
TEST(CSignatures, FieldsBindTheirTypesAndPlainOnesAreHandedOnWhole) {
  const Facts facts = read_cpp("line.h", "struct Line {\n  Point a;\n  Point* b;\n  int x;\n};\n");
  EXPECT_THAT(binding_texts(facts), ElementsAre("Line binds a: Point as field", "Line binds b: Point as field"));
  // Point* b binds like a, but only the member held by value counts as handed on; the int gives
  // neither line.
  EXPECT_THAT(call_texts(facts), ElementsAre("Line calls a.*"));
}

TEST(CSignatures, OutOfClassDefinitionsBindTheirParametersAsCode) {
  const Facts facts = read_cpp("foo.cpp", "void Foo::bar(Config c) {}\n");
  EXPECT_THAT(binding_texts(facts), ElementsAre("Foo binds bar(1).c: Config as code"));
  EXPECT_THAT(facts.loose_names, IsEmpty());
}

TEST(CSignatures, OverloadsOfOneCountBindAsCode) {
  // The two put overloads both take one parameter, so put(1) cannot tell them apart and both bind
  // as code. The take overloads differ in count and stay signatures. run has a count of its own,
  // yet override makes it code.
  const Facts facts = read_cpp("s.h",
                               "class Store {\n"
                               "  void put(Key k);\n"
                               "  void put(Item i);\n"
                               "  void take(Key k);\n"
                               "  void take(Key k, Item i);\n"
                               "  void run(Config c, int n) override;\n"
                               "};\n");
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("Store binds put(1).k: Key as code", "Store binds put(1).i: Item as code",
                          "Store binds take(1).k: Key as signature", "Store binds take(2).k: Key as signature",
                          "Store binds take(2).i: Item as signature", "Store binds run(2).c: Config as code"));
  EXPECT_THAT(arity_texts(facts),
              ElementsAre("Store.put/1", "Store.put/1", "Store.take/1", "Store.take/2", "Store.run/2"));
}

TEST(CSignatures, FreeNamesAreQualifiedByTheirNamespace) {
  const Facts facts = read_cpp("count.cpp",
                               "namespace app {\n"
                               "int count_items(int);\n"
                               "int ns::Table::size = 0;\n"
                               "int count_items(int n) { return n; }\n"
                               "}\n");
  // The declaration and the definition each add the name, so the duplicate is expected.
  EXPECT_THAT(facts.loose_names, ElementsAre("app.count_items", "app.count_items"));
  // The owner stays ns.Table without app in front, and @3 is the snippet line that defines size.
  EXPECT_THAT(addition_texts(facts), ElementsAre("ns.Table: public field size@3"));
}

TEST(CSignatures, PrivateImplementationCallsGoToTheTypeTheyReach) {
  struct Case {
    std::string_view why;
    std::string_view text;
    std::vector<std::string> calls;
  };
  const std::string method = "void Foo::show() { d->view.update(); }\n";
  const Case cases[]{
      {"a field binding of a type declared elsewhere",
       "class FooPrivate;\nclass Foo { FooPrivate* d; };\n", {"FooPrivate calls view.update"}},
      {"a field binding of a type declared in the class",
       "class Foo { class FooPrivate {}; FooPrivate* d; };\n", {"Foo.FooPrivate calls view.update"}},
      {"no binding, a type named after the class", "class Foo {};\nclass FooPrivate {};\n",
       {"FooPrivate calls view.update"}},
      {"no binding, a Private type in the class", "class Foo { class Private {}; };\n",
       {"Foo.Private calls view.update"}},
      {"nothing to go by", "class Foo {};\n", {}},
  };
  for (const auto& [why, text, calls] : cases) {
    SCOPED_TRACE(why);
    const Facts facts = read_cpp("foo.cpp", std::string(text) + method);
    std::vector<std::string> kept;
    for (const auto& call : call_texts(facts)) {
      // Calls credited to Foo itself are dropped, so the last case's empty list says only that no
      // other type receives view.update. Foo.FooPrivate passes the filter, since a dot follows its
      // Foo, not a space.
      if (call.ends_with("view.update") && !call.starts_with("Foo calls")) kept.push_back(call);
    }
    EXPECT_THAT(kept, ::testing::ElementsAreArray(calls));
  }
}

}  // namespace
}  // namespace qv_arch::code::c
