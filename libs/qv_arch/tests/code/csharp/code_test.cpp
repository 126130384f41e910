// The C# reader's code: locals and their unique names, bindings, type uses,
// reaches and calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "qv_arch/code/csharp/read.hpp"

namespace qv_arch::code::csharp {
namespace {

using namespace qv_arch::code::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Lines = std::vector<std::string>;

// A method M of class Shop whose body is `body`, starting on line 2, column 3.
std::string in_method(std::string_view body, std::string_view parameters = "Item item, Order order") {
  return "class Shop {\n  void M(" + std::string(parameters) + ") {\n" + std::string(body) + "\n  }\n}\n";
}

TEST(CSharpCode, LocalsBindToTheTypesTheyAreMadeOf) {
  struct Case {
    const char* what;
    std::string body;
    Lines bindings;
  };
  const Case cases[] = {
      {"a new object", "var cart = new Cart();", {"Shop binds cart@2:3: Cart as code"}},
      {"a cast", "var total = (Money)x;", {"Shop binds total@2:3: Money as code"}},
      {"an as", "var total = x as Money;", {"Shop binds total@2:3: Money as code"}},
      {"a literal", "var n = 5;", {}},
      {"a call", "var s = Make();", {}},
      {"a declared type", "Money m = price;", {"Shop binds m@2:3: Money as code"}},
      {"a nullable generic type", "List<Item>? items = null;", {"Shop binds items@2:3: List<> as code"}},
      {"a predefined type", "int count = 0;", {}},
      {"an out variable", "Parse(out Money parsed);", {"Shop binds parsed@2:3: Money as code"}},
      {"a pattern", "if (x is Money paid) {}", {"Shop binds paid@2:3: Money as code"}},
      {"a catch", "try {} catch (IOException e) {}", {"Shop binds e@2:3: IOException as code"}},
      {"a foreach", "foreach (Line line in lines) {}", {"Shop binds line@2:3: Line as code"}},
      {"dynamic is built in", "dynamic d = x;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty parameter list keeps the helper's default Item and Order parameters from adding
    // bindings of their own to every case.
    const Facts facts = read("Shop.cs", in_method(c.body, ""));
    EXPECT_EQ(binding_texts(facts), c.bindings);
  }
}

TEST(CSharpCode, TheShopMethodOfLineTenColumnFive) {
  const Facts facts = read("Shop.cs",
                           "namespace Shops\n{\n  using System;\n\n"
                           "  public class Shop\n  {\n    Item item;\n\n\n"
                           "    public void Buy()\n    {\n"
                           "      var cart = new Cart();\n"
                           "      cart.Add(item);\n"
                           "    }\n  }\n}\n");
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("Shop binds item: Item as field", "Shop binds cart@10:5: Cart as code"));
  EXPECT_THAT(use_texts(facts), ElementsAre("Shop uses Item as field", "Shop uses Cart as construct"));
  EXPECT_THAT(reach_texts(facts), ElementsAre("Shop reaches Add"));
  // One statement gives both lines: cart.Add is a call through the local, and item, passed whole
  // as the argument, becomes item.*.
  EXPECT_THAT(call_texts(facts), ElementsAre("Shop calls cart@10:5.Add", "Shop calls item.*"));
  // A generic owner keeps its open marker.
  const Facts generic = read("Shop.cs", "class Shop<T> { void M() { var cart = new Cart(); } }");
  // Sixteen characters stand before void on the single line, hence column 17.
  EXPECT_THAT(binding_texts(generic), ElementsAre("Shop<> binds cart@1:17: Cart as code"));
}

TEST(CSharpCode, WholeValuesHandedOnAreCallsOfStar) {
  struct Case {
    const char* what;
    std::string body;
    Lines calls;
  };
  // A value counts as handed on when it is returned, passed or stored in a local. Storing it in a
  // field records nothing, and current counts as a field because the method declares no such name,
  // whereas last is declared just before its assignment. The marks ! and ? vanish from the
  // receiver, and this or base is dropped, so this.repo.Save is recorded as repo.Save.
  const Case cases[] = {
      {"returned", "return order;", {"Shop calls order@2:3.*"}},
      {"passed", "Ship(order);", {"Shop calls order@2:3.*"}},
      {"assigned to this.field", "this.current = order;", {}},
      {"assigned to a field", "current = order;", {}},
      {"assigned to a local", "Order last; last = order;", {"Shop calls order@2:3.*"}},
      {"initialising a local", "var kept = order;", {"Shop calls order@2:3.*"}},
      {"a null-forgiving receiver", "order!.Pay();", {"Shop calls order@2:3.Pay"}},
      {"a conditional access", "order?.Pay();", {"Shop calls order@2:3.Pay"}},
      {"a member of this", "this.repo.Save();", {"Shop calls repo.Save"}},
      {"a member of base", "base.repo.Save();", {"Shop calls repo.Save"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts facts = read("Shop.cs", in_method(c.body, "Order order"));
    EXPECT_EQ(call_texts(facts), c.calls);
  }
  // Field initialisers do record the value they take, unlike the assignments to fields in the
  // table above. The names carry no position, as no method surrounds them.
  const Facts field = read("Shop.cs", "class Shop { static Order made = fresh; Order kept = made; }");
  EXPECT_THAT(call_texts(field), ElementsAre("Shop calls fresh.*", "Shop calls made.*"));
}

TEST(CSharpCode, AccessesThroughTypesThisAndFields) {
  struct Case {
    const char* what;
    std::string body;
    Lines uses;
    Lines reaches;
    Lines calls;
  };
  // A receiver is taken for a type when it starts with a capital and is no member of the class:
  // Repository gives a use, repo and Item do not. Calling straight on the type is a construct use,
  // while reading a member of it is a code use. Reaches name the member behind a dot, so
  // this.Save() reaches Save and a plain Save() reaches nothing.
  const Case cases[] = {
      {"a static call", "Repository.Load(id);", {"Shop uses Repository as construct"}, {"Shop reaches Load"},
       {"Shop calls Repository.Load", "Shop calls id.*"}},
      {"a static read", "var x = Limits.Max;", {"Shop uses Limits as code"}, {"Shop reaches Max"},
       {"Shop calls Limits.Max"}},
      {"a generic static call", "Cache<Item>.Get();", {"Shop uses Cache<> as construct", "Shop uses Item as construct"},
       {"Shop reaches Get"}, {}},
      // The grammar reads a dotted receiver as accesses: the leftmost name is the type read.
      {"a dotted static call", "Data.Store.Open();", {"Shop uses Data as code"}, {"Shop reaches Open", "Shop reaches Store"},
       {"Shop calls Data.Store"}},
      {"a global-qualified static call", "global::Data.Open();", {"Shop uses Data as construct"}, {"Shop reaches Open"},
       {}},
      {"a call on this", "this.Save();", {}, {"Shop reaches Save"}, {}},
      {"a plain call", "Save();", {}, {}, {}},
      {"a call through a field of this", "this.repo.Save();", {}, {"Shop reaches Save", "Shop reaches repo"},
       {"Shop calls repo.Save"}},
      {"a member of the type is no type", "Item.Save();", {}, {"Shop reaches Save"}, {"Shop calls Item.Save"}},
      {"a lower-case receiver is no type", "repo.Save();", {}, {"Shop reaches Save"}, {"Shop calls repo.Save"}},
      {"a generic method's arguments", "repo.Get<Order>();", {"Shop uses Order as code"}, {"Shop reaches Get"},
       {"Shop calls repo.Get"}},
      // The name handed to nameof is an argument like any other.
      {"nameof a type", "var n = nameof(Customer);", {"Shop uses Customer as code"}, {}, {"Shop calls Customer.*"}},
      {"nameof a local", "var n = nameof(customer);", {}, {}, {"Shop calls customer.*"}},
      {"a constant pattern", "if (x is Colour) {}", {"Shop uses Colour as code"}, {}, {}},
      {"a typeof", "var t = typeof(Order);", {"Shop uses Order as code"}, {}, {}},
      {"an array", "var a = new Order[3];", {"Shop uses Order as construct"}, {}, {}},
      {"a string is not read", "var s = \"Repository.Load(id)\";", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The member named Item, of type Item, is there for the case where a capitalised receiver must
    // be read as the member and not as the type.
    const Facts facts = read("Shop.cs", "class Shop {\n  Item Item;\n  void M() {\n" + c.body + "\n  }\n}\n");
    Lines uses = use_texts(facts);
    // The fixture's own field adds this line to every case, so it is taken out before comparing.
    // Uses of Item of another kind stay, such as the construct use from Cache<Item>.
    std::erase(uses, "Shop uses Item as field");
    EXPECT_EQ(uses, c.uses);
    EXPECT_EQ(reach_texts(facts), c.reaches);
    EXPECT_EQ(call_texts(facts), c.calls);
  }
}

TEST(CSharpCode, LambdasHaveScopesOfTheirOwn) {
  const Facts facts = read("Shop.cs", in_method("var i = 0;\nitems.Where(i => i.Active);\nF(delegate (Item x) { x.Go(); });", ""));
  EXPECT_THAT(call_texts(facts), ElementsAre("Shop calls items.Where", "Shop calls i@4:13.Active", "Shop calls x@5:3.Go"));
  // Neither i binds: one is made from a literal and the other has no written type. Only x names
  // its type.
  EXPECT_THAT(binding_texts(facts), ElementsAre("Shop binds x@5:3: Item as code"));
  // Two loops of one variable share one unique name.
  const Facts loops = read("Shop.cs", in_method("foreach (Line l in a) {}\nforeach (Line l in b) {}", ""));
  // A loop body opens no named scope, so both variables take the method's position, and both
  // bindings are kept instead of being merged.
  EXPECT_THAT(binding_texts(loops), ElementsAre("Shop binds l@2:3: Line as code", "Shop binds l@2:3: Line as code"));
  // A local function binds its parameters as a signature, and its type parameters are none of the uses.
  const Facts local = read("Shop.cs", in_method("T Pick<T>(T a, Item b) => a;", ""));
  // Pick starts at 3:1, the first body line, and its parameters are named after that place, not
  // after M. The parameter a has the type parameter T as its type and binds nothing.
  EXPECT_THAT(binding_texts(local), ElementsAre("Shop binds b@3:1: Item as signature"));
  EXPECT_THAT(use_texts(local), ElementsAre("Shop uses Item as code"));
}

TEST(CSharpCode, ParametersAndTheKindOfTheirBindings) {
  struct Case {
    const char* what;
    std::string member;
    Lines bindings;
  };
  // A parameter binds as a signature unless something outside the class has a say in its shape: an
  // override, an explicit interface implementation or a From attribute turns it into code. The
  // attribute matches with or without its Attribute suffix and with a namespace in front. An
  // overriding property changes from field to code likewise.
  const Case cases[] = {
      {"an ordinary parameter", "void M(Order o) {}", {"Api binds o@2:3: Order as signature"}},
      {"FromBody", "void M([FromBody] Order o) {}", {"Api binds o@2:3: Order as code"}},
      {"FromBodyAttribute", "void M([FromBodyAttribute] Order o) {}", {"Api binds o@2:3: Order as code"}},
      {"a namespace in front", "void M([Mvc.FromQuery] Order o) {}", {"Api binds o@2:3: Order as code"}},
      {"Attribute alone marks nothing", "void M([Attribute] Order o) {}", {"Api binds o@2:3: Order as signature"}},
      {"an override", "public override void M(Order o) {}", {"Api binds o@2:3: Order as code"}},
      {"an explicit interface implementation", "void IApi.M(Order o) {}", {"Api binds o@2:3: Order as code"}},
      {"a property", "Order Current { get; set; }", {"Api binds Current: Order as field"}},
      {"an overriding property", "public override Order Current => null;", {"Api binds Current: Order as code"}},
      {"a constructor", "Api(Store s) {}", {"Api binds s@2:3: Store as signature"}},
      {"a type parameter", "void M<T>(T t) {}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts facts = read("Api.cs", "class Api {\n  " + c.member + "\n}\n");
    EXPECT_EQ(binding_texts(facts), c.bindings);
  }
}

TEST(CSharpCode, TypeUsesByWhereTheyAreWritten) {
  struct Case {
    const char* what;
    std::string member;
    Lines uses;
  };
  // The kind follows the place where the type is written: field for members, signature for return
  // and parameter types, code inside a body. An override keeps its uses as signatures although its
  // parameters bind as code. Return types come before parameter types, and tuples and arrays are
  // taken apart into their elements.
  const Case cases[] = {
      {"a property's type", "Order Current { get; }", {"Api<> uses Order as field"}},
      {"a field's type", "Order current;", {"Api<> uses Order as field"}},
      {"a method's return and parameter types", "Result M(Order o) => null;",
       {"Api<> uses Result as signature", "Api<> uses Order as signature"}},
      {"an override's types are signatures too", "public override Result M(Order o) => null;",
       {"Api<> uses Result as signature", "Api<> uses Order as signature"}},
      {"types inside a body", "void M() { Order o = Find(); }", {"Api<> uses Order as code"}},
      {"type parameters of the type and method", "T M<U>(U u, T t) => t;", {}},
      {"built-in names", "void M() { var a = 1; nint b = 2; dynamic c = 3; }", {}},
      {"a constraint clause", "void M<U>() where U : IComparable<U> {}", {"Api<> uses IComparable<> as code"}},
      {"tuples and arrays", "(Order, Item[]) M() => default;",
       {"Api<> uses Order as signature", "Api<> uses Item as signature"}},
      {"an attribute", "[Route(\"x\")] void M() {}", {"Api<> uses Route as code"}},
      {"an event", "event Handler Changed;", {"Api<> uses Handler as field"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts facts = read("Api.cs", "class Api<T> {\n  " + c.member + "\n}\n");
    EXPECT_EQ(use_texts(facts), c.uses);
  }
  // The constraint words notnull and unmanaged must not be read as type names. V has no other
  // constraint, so it adds no line at all.
  const Facts constrained =
      read("Api.cs", "class Sorted<T> where T : IComparable<T>, notnull { }\nstruct V<T> where T : unmanaged {}\n");
  EXPECT_THAT(use_texts(constrained), ElementsAre("Sorted<> uses IComparable<> as code"));
}

TEST(CSharpCode, TopLevelCodeHasNoOwner) {
  const Facts facts = read("Program.cs", "var app = new App();\napp.Run();\n");
  // With no type around the statements, the facts are flagged loose and the owner is written as a
  // dash. The local app keeps its bare name, as there is no method whose position it could take.
  EXPECT_TRUE(facts.loose);
  EXPECT_THAT(use_texts(facts), ElementsAre("- uses App as construct"));
  EXPECT_THAT(call_texts(facts), ElementsAre("- calls app.Run"));
  EXPECT_THAT(binding_texts(facts), ElementsAre("- binds app: App as code"));
}

}  // namespace
}  // namespace qv_arch::code::csharp
