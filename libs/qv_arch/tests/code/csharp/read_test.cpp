// The C# reader's declarations: namespaces, types, supertypes, members,
// arities, usings and what broken or hostile text leaves of them.
#include "qv_arch/code/csharp/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/languages.hpp"

namespace qv_arch::code::csharp {
namespace {

using namespace qv_arch::code::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Lines = std::vector<std::string>;

// Matches on the bare name alone and gives the first hit in list order, so a source with two types
// of one name can't tell them apart here. A generic type has to be asked for with its marker, as
// in "Box<>". The pointer leads into facts.types and holds only while that Facts lives; an absent
// name gives nullptr.
const TypeFact* type_named(const Facts& facts, std::string_view name) {
  for (const auto& type : facts.types) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

// Joins scope and name with one space, in the order of facts.types. Scope "A.B" and name "C" give
// "A.B C", while a type outside any namespace has an empty scope and so keeps the leading space, "
// C".
Lines scoped(const Facts& facts) {
  Lines out;
  for (const auto& type : facts.types) out.push_back(type.scope + " " + type.name);
  return out;
}

TEST(CSharpRead, EmptyOrUnparsedTextGivesEmptyFacts) {
  EXPECT_EQ(read("A.cs", ""), Facts{});
  EXPECT_EQ(read("A.cs", "// only a comment\n"), Facts{});
}

TEST(CSharpRead, NamespacesScopeTheirTypes) {
  struct Case {
    const char* what;
    const char* source;
    Lines types;
  };
  // The expected lists fix the order too: an outer type stands before the type inside it, and the
  // inner scope carries the outer name with its generic marker, "Ns.Outer<>". Preprocessor
  // conditions are not evaluated, so a class written in both branches is listed twice. A namespace
  // with neither body nor semicolon takes the class after it along, which leaves no type at all.
  const Case cases[] = {
      {"a block namespace", "namespace A.B { class C {} }", {"A.B C"}},
      {"a file-scoped namespace", "namespace A;\nclass C {}\n", {"A C"}},
      {"a namespace nested in another", "namespace A { namespace B { class C {} } class D {} }", {"A.B C", "A D"}},
      {"a file-scoped namespace holds for the rest of the file", "class Before {}\nnamespace A.B;\nclass C {}\nclass D {}\n",
       {" Before", "A.B C", "A.B D"}},
      {"global:: is dropped from a namespace name", "namespace global::A { class C {} }", {"A C"}},
      {"a namespace without a body is passed over", "namespace A\nclass C {}\n", {}},
      {"nested types are scoped by their generic outer type", "namespace Ns { class Outer<T> { class Inner {} } }",
       {"Ns Outer<>", "Ns.Outer<> Inner"}},
      {"both branches of a conditional block", "#if X\nclass C {}\n#else\nclass C {}\n#endif\n", {" C", " C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts facts = read("A.cs", c.source);
    EXPECT_EQ(scoped(facts), c.types);
  }
}

TEST(CSharpRead, TypesTheirKindsWordsAndValues) {
  const Facts facts = read("Shapes.cs",
                           "namespace Geo;\n"
                           "public record Point(int X, int Y);\n"
                           "record struct Pair(int A);\n"
                           "struct S : IEquatable<S> {}\n"
                           "class Plain {}\n"
                           "interface IShape : IBase {}\n"
                           "enum Colour : byte { A, B }\n"
                           "delegate void Done(Result result);\n"
                           "abstract class Base {}\n"
                           "record Price(Money Amount);\n");
  // The word in this text is the one the declaration uses, which is a different fact from the kind
  // checked below: Point and Pair both say "record", yet one is of kind class_ and the other
  // struct_. Types without a modifier come out as internal.
  EXPECT_THAT(type_texts(facts),
              ElementsAre("public record Geo.Point", "internal record Geo.Pair", "internal struct Geo.S",
                          "internal class Geo.Plain", "internal interface Geo.IShape", "internal enum Geo.Colour",
                          "internal delegate Geo.Done", "internal class Geo.Base",
                          "internal record Geo.Price"));
  // The result of the lookup is dereferenced directly, so a name passed here must be one of the
  // types read above.
  const auto kinds = [&](std::string_view name) { return type_named(facts, name)->kind; };
  // A plain record counts as a class and a "record struct" as a struct. A delegate has no kind of
  // its own here and is filed under class_ as well.
  EXPECT_EQ(kinds("Point"), TypeKind::class_);
  EXPECT_EQ(kinds("Pair"), TypeKind::struct_);
  EXPECT_EQ(kinds("S"), TypeKind::struct_);
  EXPECT_EQ(kinds("IShape"), TypeKind::interface);
  EXPECT_EQ(kinds("Colour"), TypeKind::enum_);
  EXPECT_EQ(kinds("Done"), TypeKind::class_);
  // The values are in order of name, not of declaration: Point is declared before Pair but listed
  // after it. Records and structs are in the list; the enum, the interface, the delegate and the
  // plain classes are not.
  EXPECT_THAT(facts.values, ElementsAre("Geo.Pair", "Geo.Point", "Geo.Price", "Geo.S"));
  // The parameters in a record's head become public fields, on the line of the record itself. Enum
  // constants likewise become public fields of their enum.
  EXPECT_THAT(member_texts(type_named(facts, "Point")->members), ElementsAre("public field X@2", "public field Y@2"));
  EXPECT_THAT(member_texts(type_named(facts, "Colour")->members), ElementsAre("public field A@7", "public field B@7"));
  // The "byte" after the colon is the enum's underlying type and no supertype, so it must not turn
  // up among the supers.
  EXPECT_THAT(type_named(facts, "Colour")->supers, IsEmpty());
  // What stands after the colon of a struct can be nothing but an interface, hence "implements";
  // an interface's own bases are "extends". For a class the syntax does not tell a base class from
  // an interface, and the generic test below expects no such word there.
  EXPECT_THAT(super_texts(type_named(facts, "S")->supers), ElementsAre("IEquatable<>@4 implements"));
  EXPECT_THAT(super_texts(type_named(facts, "IShape")->supers), ElementsAre("IBase@6 extends"));
  // An interface is abstract without saying so, while a class needs the modifier: Base has it and
  // Plain has not.
  EXPECT_TRUE(type_named(facts, "IShape")->abstract_);
  EXPECT_TRUE(type_named(facts, "Base")->abstract_);
  EXPECT_FALSE(type_named(facts, "Plain")->abstract_);
  // The list is exact, so the int parameters of Point and Pair make no binding, and neither does
  // the delegate's parameter of type Result. Of all the record parameters, just Amount has a type
  // that is not a built-in one.
  EXPECT_THAT(binding_texts(facts), ElementsAre("Price binds Amount: Money as field"));
  // Contains and not ElementsAre, as other declarations in this source may add uses of their own,
  // such as the base types.
  EXPECT_THAT(use_texts(facts), Contains("Done uses Result as signature"));
}

TEST(CSharpRead, GenericTypesKeepAnOpenMarkerAndTheirBaseArguments) {
  // The marker holds one comma fewer than there are type parameters: Box<T> becomes "Box<>" and
  // Map<K, V> becomes "Map<,>". The names T, K and V are dropped, so renaming a parameter leaves
  // the type's name as it was.
  const Facts facts = read("Box.cs",
                           "class Box<T> : IComparable<Box<T>> {\n"
                           "  void Take(Box<T> other, T value) {}\n"
                           "}\n"
                           "class Map<K, V> : Base(1), IMap<K, V> {}\n"
                           "class Orders : Controller<Order> {\n"
                           "  void Put(Order order) { Order local = order; }\n"
                           "}\n");
  const auto* box = type_named(facts, "Box<>");
  // Stops the test here when the type is missing, since the next line reads through the pointer.
  ASSERT_NE(box, nullptr);
  EXPECT_THAT(super_texts(box->supers), ElementsAre("IComparable<>@1"));
  // The arguments of the base call in "Base(1)" are cut from the name, and both supertypes keep
  // the order in which they were written.
  EXPECT_THAT(super_texts(type_named(facts, "Map<,>")->supers), ElementsAre("Base@4", "IMap<,>@4"));
  // Box<T> in the base list makes a binding of that type one of the code.
  EXPECT_THAT(binding_texts(facts), Contains("Box<> binds other@2:3: Box<> as code"));
  // The pair 6:3 matches the line and column where the method Put starts, not the place of the
  // variable. That is why the parameter "order" and the local "local" carry the same mark. Both
  // are bound as code because Order is an argument of the base Controller<Order>.
  EXPECT_THAT(binding_texts(facts), Contains("Orders binds order@6:3: Order as code"));
  EXPECT_THAT(binding_texts(facts), Contains("Orders binds local@6:3: Order as code"));
  // Neither T nor a type parameter of the outer type is a use.
  EXPECT_THAT(use_texts(facts), ElementsAre("Box<> uses IComparable<> as code", "Box<> uses Box<> as code",
                                            "Box<> uses Box<> as signature", "Map<,> uses Base as code",
                                            "Map<,> uses IMap<,> as code", "Orders uses Controller<> as code",
                                            "Orders uses Order as code", "Orders uses Order as signature",
                                            "Orders uses Order as code"));
}

TEST(CSharpRead, VisibilityByModifierPlaceAndInternalNamespaces) {
  struct Case {
    const char* what;
    const char* source;
    const char* type;
    Visibility expected;
  };
  // Without an access modifier the place decides: internal at the top level, private in a class,
  // public in an interface. A public type turns hidden when one whole segment of its namespace is
  // Internal or Internals, wherever it stands, so "Lib.Internal.Parsing" counts and
  // "Lib.Internalities" does not. Each spelling with protected in it comes out as internal, and
  // "file" as private.
  const Case cases[] = {
      {"a top-level type without modifiers", "class C {}", "C", Visibility::internal},
      {"a nested type without modifiers", "class O { class C {} }", "C", Visibility::private_},
      {"a type nested in an interface", "interface I { class C {} }", "C", Visibility::public_},
      {"a public type", "public class C {}", "C", Visibility::public_},
      {"public in an Internal namespace", "namespace Lib.Internal.Parsing { public class C {} }", "C",
       Visibility::hidden},
      {"public in an Internals namespace", "namespace Lib.Internals;\npublic class C {}", "C", Visibility::hidden},
      {"Internalities is no internal namespace", "namespace Lib.Internalities { public class C {} }", "C",
       Visibility::public_},
      {"a nested type inherits the internal namespace", "namespace A.Internal { public class O { public class C {} } }",
       "C", Visibility::hidden},
      {"protected", "class O { protected class C {} }", "C", Visibility::internal},
      {"protected internal", "class O { protected internal class C {} }", "C", Visibility::internal},
      {"private protected", "class O { private protected class C {} }", "C", Visibility::internal},
      {"file", "file class C {}", "C", Visibility::private_},
      {"only other modifiers", "static partial class C {}", "C", Visibility::internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts facts = read("A.cs", c.source);
    const auto* type = type_named(facts, c.type);
    // ASSERT leaves the whole test, not just this round, so a type that was not found also ends
    // the cases after it. The pointer is read on the next line.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->visibility, c.expected);
  }
}

TEST(CSharpRead, MembersTheirKindsVisibilityAndAbstractness) {
  const Facts facts = read("Store.cs",
                           "interface IStore {\n"
                           "  void Save();\n"
                           "  int Count { get; }\n"
                           "  event Handler Changed;\n"
                           "  int Size => 3;\n"
                           "  int Kept { get { return 1; } }\n"
                           "  void Log() {}\n"
                           "}\n"
                           "class Store : IDisposable {\n"
                           "  int count, total;\n"
                           "  public event Handler Changed;\n"
                           "  event Handler Moved { add {} remove {} }\n"
                           "  public Store() {}\n"
                           "  ~Store() {}\n"
                           "  void IDisposable.Dispose() {}\n"
                           "  public int this[int at] => at;\n"
                           "  public static Store operator +(Store a, Store b) => a;\n"
                           "  public static implicit operator int(Store s) => 0;\n"
                           "  protected abstract void Run();\n"
                           "  public static int Twice(this int x, int y) => x;\n"
                           "}\n");
  // A member of an interface is public without a modifier, and abstract just when it has no body.
  // "Count { get; }" is therefore abstract, while "Size => 3", the getter of Kept with its block
  // and the empty body of Log are not.
  EXPECT_THAT(member_texts(type_named(facts, "IStore")->members),
              ElementsAre("public method Save abstract@2", "public field Count abstract@3",
                          "public field Changed abstract@4", "public field Size@5", "public field Kept@6",
                          "public method Log@7"));
  EXPECT_THAT(member_texts(type_named(facts, "Store")->members),
              ElementsAre("private field count@10", "private field total@10", "public field Changed@11",
                          "private field Moved@12", "public method Store@13", "public method Dispose@15",
                          "public method this@16", "public method operator +@17", "public method operator int@18",
                          "internal method Run abstract@19", "public method Twice@20"));
  // Fields, properties and events have no arity. Twice is declared with two parameters but counts
  // one, because "this int x" is filled by the object it is called on. The indexer counts its
  // index, and an operator counts its operands.
  EXPECT_THAT(arity_texts(facts),
              ElementsAre("IStore.Save/0", "IStore.Log/0", "Store.Store/0", "Store.Dispose/0", "Store.this/1",
                          "Store.operator +/2", "Store.operator int/1", "Store.Run/0", "Store.Twice/1"));
}

TEST(CSharpRead, AMemberWhoseNameTheGrammarLacksAddsNoMember) {
  // The grammar reads "partial field;" and the C-style union as fields whose declarators have no name.
  const Facts facts = read("Odd.cs",
                           "class C {\n"
                           "  partial field;\n"
                           "  int x;\n"
                           "  union {\n"
                           "    int i;\n"
                           "  } u;\n"
                           "}\n");
  EXPECT_THAT(member_texts(type_named(facts, "C")->members), ElementsAre("private field x@3", "private field i@5"));
  EXPECT_THAT(arity_texts(facts), IsEmpty());
}

TEST(CSharpRead, UsingsBecomeImports) {
  const Facts facts = read("A.cs",
                           "using System.Text;\n"
                           "using Json = Newtonsoft.Json.Linq;\n"
                           "global using static System.Math;\n"
                           "using global::System;\n"
                           "using List = System.Collections.Generic.List<int>;\n"
                           "using Plain;\n"
                           "namespace N { using Inner.Space; }\n");
  // An alias is written as the path, its last segment and the alias. The type arguments of
  // List<int> are dropped, as are "global::" and the words "global" and "static". The using inside
  // the namespace N is listed with the others, in source order.
  EXPECT_THAT(import_texts(facts),
              ElementsAre("System.Text", "Newtonsoft.Json.Linq Linq as Json", "System.Math", "System",
                          "System.Collections.Generic.List List as List", "Plain", "Inner.Space"));
  EXPECT_EQ(facts.imports[2].line, 3u);
  EXPECT_FALSE(facts.imports[1].exported);
}

TEST(CSharpRead, TopLevelStatementsAreLooseAndAttributesAreNot) {
  // A statement outside any type makes the file loose. The using directive before it has no part
  // in that.
  EXPECT_TRUE(read("Program.cs", "using System;\nConsole.WriteLine(new Greeter().Hello());\n").loose);
  const Facts attribute = read("AssemblyInfo.cs", "[assembly: InternalsVisibleTo(\"Tests\")]\n");
  EXPECT_FALSE(attribute.loose);
  // The attribute still counts as a use. The "-" stands where a type's name would be, since the
  // attribute belongs to the assembly and to no type. The name is taken as written, without the
  // suffix "Attribute".
  EXPECT_THAT(use_texts(attribute), ElementsAre("- uses InternalsVisibleTo as code"));
}

TEST(CSharpRead, TheSpanLeavesOutAttributesAbove) {
  const Facts facts = read("A.cs", "[Serializable]\n[Obsolete]\npublic class C\n{\n}\n");
  ASSERT_EQ(facts.types.size(), 1u);
  // The lines run from 3 to 5 and so skip the two attributes, but the byte range starts at 0,
  // where "[Serializable]" begins. Its end lies just past the closing brace: 15 + 11 + 15 + 2
  // bytes for the four lines before it, plus 1, make 44. Lines and bytes thus cover different
  // stretches of the text.
  EXPECT_EQ(facts.types[0].span, (Span{3, 5, 0, 44}));
}

TEST(CSharpRead, PartialDeclarationsAreTwoTypesOfOneName) {
  // Each file is read without knowledge of the other. The second half lacks a modifier and so
  // comes out as internal although the first is public, and both are full types, not additions to
  // one.
  const Facts one = read("Order.cs", "namespace Shop;\npublic partial class Order { public void Pay() {} }\n");
  const Facts two = read("Order.Lines.cs", "namespace Shop { partial class Order { int lines; } }\n");
  EXPECT_THAT(type_texts(one), ElementsAre("public class Shop.Order"));
  EXPECT_THAT(type_texts(two), ElementsAre("internal class Shop.Order"));
  EXPECT_THAT(one.additions, IsEmpty());
  EXPECT_THAT(two.additions, IsEmpty());
  EXPECT_THAT(member_texts(two.types[0].members), ElementsAre("private field lines@1"));
}

TEST(CSharpRead, MeasuresTheFunctions) {
  const Facts facts = read("A.cs",
                           "class A {\n"
                           "  int F(int x) { if (x > 0 && x < 9) return 1; return x ?? 0; }\n"
                           "  void G() { Action a = () => {}; switch (1) { case 1: break; default: break; } }\n"
                           "}\n");
  // The three are F, G and the lambda inside G. The size is asserted first because the lines below
  // index into the list.
  ASSERT_EQ(facts.functions.size(), 3u);
  EXPECT_EQ(facts.functions[0].name, "A.F");
  EXPECT_EQ(facts.functions[0].complexity, 4u);
  // The lambda follows the method that holds it and is named after the class A, not after G.
  EXPECT_EQ(facts.functions[2].name, "A.(anonymous)");
}

TEST(CSharpRead, TheRowReadsCSharpFilesWithTheseSlots) {
  const auto& row = CODE_LANGUAGES[*code_index("A.cs")];
  // Function pointers are compared, so the row must hold these very functions; a wrapper with the
  // same results would fail.
  EXPECT_EQ(row.read, &read);
  EXPECT_EQ(row.imports, &imports);
  EXPECT_EQ(row.test, &test);
}

// The full length is reserved once, so 100,000 pieces are appended without regrowing the string.
// The count must not be negative, since the cast would turn it into a huge size; zero gives an
// empty string.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int at = 0; at < times; ++at) out += piece;
  return out;
}

TEST(CSharpRead, BadInputGivesWhatCouldBeRead) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, because one source contains a NUL byte, where a C
    // string would end. That case passes its length by hand: 11 + 2 + 11 = 24.
    std::string source;
    Lines types;
  };
  // Damage costs what the parser can no longer place. An open comment swallows B but leaves A,
  // which was complete before it. An open string inside A costs both A and the B after it. Stray
  // tokens between two classes cost neither, and a class whose name is a broken byte is left out
  // while the next one is read.
  const Case cases[] = {
      {"bytes that are no UTF-8", "class \xC3 {}\nclass A { string s = \"\xff\xfe\"; }\n\xF0\x9F", {"A"}},
      {"a NUL byte", std::string("class A {}\n\0\nclass B {}\n", 24), {"A", "B"}},
      {"a byte order mark", "\xEF\xBB\xBFnamespace N;\nclass A {}\n", {"A"}},
      {"line ends of CRLF", "namespace N\r\n{\r\n  class A\r\n  {\r\n  }\r\n}\r\n", {"A"}},
      {"all preprocessor lines", "#define X\n#if X\n#region R\n#endregion\n#endif\n#pragma warning disable\n", {}},
      {"an unterminated comment", "class A {}\n/* class B {}\n", {"A"}},
      {"an unterminated string", "class A { string s = \"open; }\nclass B {}\n", {}},
      {"an unterminated raw string", "class A { string s = \"\"\"\nopen; }\n", {}},
      {"a stray statement between types", "class A {}\n) ] ;\nclass B {}\n", {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs the reading on a stack like that of a worker, so that its depth is tested under the
    // same limit. The lambda takes c by reference, and the check stays inside it, next to the
    // result.
    on_worker_stack([&] {
      Lines got;
      const Facts facts = read("A.cs", c.source);
      for (const auto& type : facts.types) got.push_back(type.name);
      EXPECT_EQ(got, c.types);
    });
  }
}

TEST(CSharpRead, HostileShapesReadOnAWorkersStack) {
  constexpr int DEEP = 100000;
  // Closing braces with nothing to close, so no valid declaration can be found anywhere.
  std::string one_error(4096, '}');
  // One line of 16 MiB: minified code, then a constant that fills the line.
  std::string minified = "namespace N{";
  // Fills about 2 MiB (2u << 20 bytes) with small classes. The counter gives each its own name, so
  // they do not collapse into one.
  for (int at = 0; minified.size() < (2u << 20); ++at)
    minified += "class C" + std::to_string(at) + "{void M(){var x=new D();x.F(G.H);}}";
  minified += "class Last{const string S=\"";
  // The 4 kept back are the characters appended next: the closing quote, the semicolon and the
  // braces that end Last and N. The text thus gets exactly TEXT_LIMIT bytes long, which is
  // asserted before the cases run.
  minified += std::string(TEXT_LIMIT - minified.size() - 4, 'a');
  minified += "\";}}";
  // There is no column of expected types: these cases ask just that the reader comes to an end.
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"braces", "class A { void M() " + repeated("{", DEEP) + repeated("}", DEEP) + " }"},
      {"parentheses", "class A { int x = " + repeated("(", DEEP) + "1" + repeated(")", DEEP) + "; }"},
      {"generic arguments", "class A { " + repeated("List<", DEEP) + "int" + repeated(">", DEEP) + " x; }"},
      {"nested namespaces", repeated("namespace N { ", DEEP) + repeated("}", DEEP)},
      {"nested classes", repeated("class C { ", DEEP) + repeated("}", DEEP)},
      {"member chains", "class A { void M() { a" + repeated(".b", DEEP) + "(); } }"},
      {"nested calls", "class A { void M() { " + repeated("f(", DEEP) + repeated(")", DEEP) + "; } }"},
      {"nested lambdas", "class A { void M() { F(" + repeated("x => ", DEEP) + "1); } }"},
      {"nullable wrappers", "class A { void M(" + repeated("ref ", 10) + "int" + repeated("?", DEEP) + " p) {} }"},
      {"100,000 type arguments", "class A { M<" + repeated("Item,", DEEP) + "Item> x; }"},
      {"an open generic of 100,000 parameters", "class A : B<" + repeated(",", DEEP) + "> { object t = typeof(M<" +
                                                    repeated(",", DEEP) + ">); }"},
      {"100,000 members", "class A { " + repeated("int f; ", DEEP) + "}"},
      {"a tree that is one error", one_error},
      {"a 16 MiB line", minified},
  };
  ASSERT_EQ(minified.size(), TEXT_LIMIT);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set after the reading has returned, so it shows that the lambda ran to its end. The facts
    // themselves are dropped.
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    on_worker_stack([&] {
      read("A.cs", c.source);
      done = true;
    });
    EXPECT_TRUE(done);
    // Printed, never held to a bound: the time a case takes is a benchmark's to judge.
    std::printf("%s: %lld ms\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
  }
}

TEST(CSharpRead, ReadsFourHundredNestedReadingsAndNoDeeper) {
  // Each nested class is one reading more.
  const auto nested = [](int depth) { return repeated("class C { ", depth) + repeated("}", depth); };
  on_worker_stack([&] {
    // Pins both sides of the limit. At 401 and at 1000 classes the outer 400 are still given, so
    // text that goes too deep loses its inner part and is not refused as a whole.
    EXPECT_EQ(read("A.cs", nested(400)).types.size(), 400u);
    EXPECT_EQ(read("A.cs", nested(401)).types.size(), 400u);
    EXPECT_EQ(read("A.cs", nested(1000)).types.size(), 400u);
  });
}

}  // namespace
}  // namespace qv_arch::code::csharp
