/*
 * Runs the Rust reader over small sources and compares the Facts it returns, mostly as the texts
 * of facts_text.hpp. The RustItems tests cover declarations, attributes and visibility; the
 * RustCode tests cover signatures and bodies, with their uses, calls, bindings and implied
 * imports. The last two suites feed extreme nesting and broken text. ElementsAre fixes a whole
 * list and its order, while Contains fixes one record and leaves room for others, so a new kind of
 * record can break the first and not the second.
 */
#include "qv_arch/code/rust/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "code/texts.hpp"
#include "code/worker_stack.hpp"

namespace qv_arch::code::rust {
namespace {

using namespace qv_arch::code::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(RustItems, StructsEnumsUnionsAndTraitsAreTypesWithTheirMembers) {
  const Facts facts = read("src/shapes.rs",
                           "pub struct Circle {\n"
                           "    pub radius: f64,\n"
                           "    centre: Point,\n"
                           "}\n"
                           "pub(crate) enum Colour { Red, Green }\n"
                           "union Bits { word: u32, bytes: [u8; 4] }\n"
                           "pub trait Shape: Named + std::fmt::Debug {\n"
                           "    type Unit;\n"
                           "    const SIDES: u32;\n"
                           "    fn area(&self) -> f64;\n"
                           "    fn describe(&self) -> String { String::new() }\n"
                           "}\n");
  EXPECT_THAT(type_texts(facts),
              ElementsAre("public struct Circle", "internal enum Colour", "private union Bits", "public trait Shape"));
  const auto* circle = type_named(facts, "Circle");
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->kind, TypeKind::struct_);
  // The span holds first line, last line, start offset and end offset. The three full lines take
  // 20, 21 and 19 characters with their line breaks, and the closing brace makes the end 61.
  EXPECT_EQ(circle->span, (Span{1, 4, 0, 61}));
  // Fields keep their own modifier, so centre is private inside a public struct.
  EXPECT_THAT(member_texts(circle->members), ElementsAre("public field radius@2", "private field centre@3"));
  // Variants are fields and take the visibility of their enum, here internal from pub(crate).
  EXPECT_THAT(member_texts(type_named(facts, "Colour")->members),
              ElementsAre("internal field Red@5", "internal field Green@5"));
  // A union has the kind of a struct; only its word tells them apart.
  EXPECT_EQ(type_named(facts, "Bits")->kind, TypeKind::struct_);
  const auto* shape = type_named(facts, "Shape");
  EXPECT_EQ(shape->kind, TypeKind::interface);
  EXPECT_TRUE(shape->abstract_);
  // Associated types and constants of a trait give no members.
  EXPECT_THAT(member_texts(shape->members), ElementsAre("public method area abstract@10", "public method describe@11"));
  // The bound std::fmt::Debug is left out as a standard trait, and Named keeps the line of the
  // trait's header.
  EXPECT_THAT(super_texts(shape->supers), ElementsAre("Named@7 extends"));
  EXPECT_THAT(use_texts(facts), Contains("Circle uses Point as field"));
  EXPECT_THAT(binding_texts(facts), Contains("Circle binds centre: Point as field"));
  // The receiver &self is not counted as a parameter, so both methods have arity 0.
  EXPECT_THAT(arity_texts(facts), ElementsAre("Shape.area/0", "Shape.describe/0"));
  // Types alone do not make a file loose; a free function, as in ModulesScopeTheirTypes, does.
  EXPECT_FALSE(facts.loose);
}

TEST(RustItems, SupertraitsLeaveOutGenericStandardAndSelfBounds) {
  const Facts facts = read("src/store.rs",
                           "trait Store<T>: std::fmt::Debug + model::Named + T "
                           "+ core::Any + alloc::fmt::Display + Self::X + Clone {}\n"
                           "trait Plain {}\n");
  // What drops out: T is the trait's own parameter, std, core and alloc are standard roots,
  // Self::X is a path on the trait itself, and Clone is a prelude name.
  EXPECT_THAT(super_texts(type_named(facts, "Store")->supers), ElementsAre("model.Named@1 extends"));
  EXPECT_THAT(type_named(facts, "Plain")->supers, IsEmpty());
}

TEST(RustItems, TupleStructsNumberTheirFieldsAndCopyDerivesMakeValues) {
  const Facts facts = read("src/lib.rs",
                           "#[derive(Clone, Copy, serde::Serialize)]\n"
                           "pub struct P(pub Meters, u8);\n"
                           "mod inner {\n"
                           "    #[derive(Copy)]\n"
                           "    struct Q(i32);\n"
                           "    struct R(i32);\n"
                           "}\n");
  const auto* p = type_named(facts, "P");
  ASSERT_NE(p, nullptr);
  // Unnamed fields are called by their position from 0, each with its own modifier.
  EXPECT_THAT(member_texts(p->members), ElementsAre("public field 0@2", "private field 1@2"));
  EXPECT_THAT(binding_texts(facts), Contains("P binds 0: Meters as field"));
  // Values holds the types that derive Copy, under their module path. R has no derive of its own
  // and does not inherit the one on Q.
  EXPECT_THAT(facts.values, ElementsAre("P", "inner.Q"));
  // The derive's path is no imported name: it becomes an import of its
  // qualifier.
  EXPECT_THAT(import_texts(facts), ElementsAre("serde serde as serde"));
}

TEST(RustItems, DeriveListsAsWritten) {
  struct Case {
    const char* attribute;
    std::vector<std::string> values;
    std::vector<std::string> imports;
  };
  // Names are compared whole, so CopyLike is not Copy, and Clone without Copy makes no value.
  // Spaces and a trailing comma change nothing. For a derive given by a path, everything before
  // the last segment is imported: a::b::Deep gives a.b.
  const Case cases[] = {
      {"#[derive()]", {}, {}},
      {"#[derive( Copy )]", {"S"}, {}},
      {"# [ derive ( Clone , Copy ) ]", {"S"}, {}},
      {"#[derive(Debug, Clone, serde::Serialize,)]", {}, {"serde serde as serde"}},
      {"#[derive(a::b::Deep)]", {}, {"a.b b as b"}},
      {"#[derive(CopyLike)]", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    const Facts facts = read("src/lib.rs", std::string(c.attribute) + "\nstruct S;\n");
    EXPECT_EQ(std::vector<std::string>(facts.values.begin(), facts.values.end()), c.values);
    EXPECT_EQ(import_texts(facts), c.imports);
  }
}

TEST(RustItems, DerivesOfImportedNamesBecomeThroughs) {
  const Facts facts = read("src/lib.rs",
                           "use serde::Serialize;\n"
                           "use serde_derive as sd;\n"
                           "#[derive(Debug, Serialize, sd::Deserialize)]\n"
                           "struct S;\n");
  EXPECT_THAT(import_texts(facts),
              ElementsAre("serde.Serialize Serialize as Serialize", "serde_derive serde_derive as sd"));
  // An imported derive points at the existing import instead of adding one. sd::Deserialize is
  // found through the alias sd and recorded under its last segment; Debug is a standard name and
  // leaves no record.
  EXPECT_THAT(through_texts(facts),
              ElementsAre("S through Serialize of serde.Serialize", "S through Deserialize of serde_derive"));
}

TEST(RustItems, ImplBlocksAreAdditions) {
  const Facts facts = read("src/shape.rs",
                           "use std::fmt::Display;\n"
                           "struct S;\n"
                           "impl S {\n"
                           "    pub fn new() -> Self { S }\n"
                           "    fn hidden(&self) {}\n"
                           "    const LIMIT: u32 = 3;\n"
                           "    type Alias = u8;\n"
                           "    my_macro!();\n"
                           "}\n"
                           "impl Clone for S { fn clone(&self) -> S { S } }\n"
                           "impl Display for S { fn fmt(&self) {} }\n"
                           "impl crate::Shape for S {}\n"
                           "impl<T> From<T> for Wrapper<T> {}\n"
                           "impl<T: Named> T {}\n");
  // Every impl block gives one addition in source order, even an empty one, and the checks below
  // index by that order.
  ASSERT_EQ(facts.additions.size(), 6u);
  const auto& inherent = facts.additions[0];
  EXPECT_EQ(inherent.to, "S");
  EXPECT_THAT(inherent.supers, IsEmpty());
  // An associated constant is read as a field; the type alias and the macro call in the block give
  // no members.
  EXPECT_THAT(member_texts(inherent.members),
              ElementsAre("public method new@4", "private method hidden@5", "private field LIMIT@6"));
  // The span runs from the impl line to its closing brace.
  EXPECT_EQ(inherent.span.line, 3u);
  EXPECT_EQ(inherent.span.end_line, 9u);
  // Standard traits give no super, whether known from the prelude like Clone or through an import
  // like Display, but their methods are still read. The method clone is public although it has no
  // modifier, because it belongs to a trait impl.
  EXPECT_THAT(facts.additions[1].supers, IsEmpty());
  EXPECT_THAT(member_texts(facts.additions[1].members), ElementsAre("public method clone@10"));
  EXPECT_THAT(facts.additions[2].supers, IsEmpty());
  EXPECT_THAT(super_texts(facts.additions[3].supers), ElementsAre("crate.Shape@12 implements"));
  // Type arguments are cut off, so Wrapper<T> is added to Wrapper.
  EXPECT_EQ(facts.additions[4].to, "Wrapper");
  EXPECT_THAT(facts.additions[4].supers, IsEmpty());
  // An impl for a bare type parameter is kept, with the parameter's name as its target.
  EXPECT_EQ(facts.additions[5].to, "T");
  EXPECT_THAT(arity_texts(facts), Contains("S.new/0"));
}

TEST(RustItems, VisibilityFollowsTheModifierAndTheHiddenRule) {
  struct Case {
    const char* name;
    std::string source;
    std::string_view type;
    Visibility expected;
  };
  // All restricted forms, pub(crate), pub(super) and pub(in path), give internal. One private
  // module anywhere on the way lowers a public type to internal, as in a.b.S where only a is
  // private. A pub use of the type lifts it back to public, while a plain use does not.
  const Case cases[] = {
      {"pub", "pub struct S;", "S", Visibility::public_},
      {"no modifier", "struct S;", "S", Visibility::private_},
      {"pub(crate)", "pub(crate) struct S;", "S", Visibility::internal},
      {"pub(super)", "pub(super) enum S {}", "S", Visibility::internal},
      {"pub(in path)", "pub(in crate::a) trait S {}", "S", Visibility::internal},
      {"public inside a private module", "mod inner { pub struct S; }", "S", Visibility::internal},
      {"re-exported from a private module", "pub use inner::S;\nmod inner { pub struct S; }", "S", Visibility::public_},
      {"re-exported through self", "pub use self::inner::S;\nmod inner { pub struct S; }", "S", Visibility::public_},
      {"a private use re-exports nothing", "use inner::S;\nmod inner { pub struct S; }", "S", Visibility::internal},
      {"inside a public module", "pub mod outer { pub struct S; }", "S", Visibility::public_},
      {"deeper inside a private module", "mod a { pub mod b { pub struct S; } }", "S", Visibility::internal},
      {"a public trait inside a private module", "mod a { pub trait S { fn f(); } }", "S", Visibility::internal},
      {"a macro type inside a private module", "mod a { m! { pub struct S; } }", "S", Visibility::internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Facts facts = read("src/lib.rs", c.source);
    const auto* type = type_named(facts, c.type);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->visibility, c.expected);
    // The public trait's row is the one whose type has a member: f has no modifier of its own and
    // must follow the trait down to internal.
    for (const auto& member : type->members) EXPECT_EQ(member.visibility, c.expected);
  }
}

TEST(RustItems, ModulesScopeTheirTypes) {
  const Facts facts = read("src/lib.rs",
                           "mod a {\n"
                           "    pub mod b { pub struct Deep; }\n"
                           "    pub struct Shallow;\n"
                           "}\n"
                           "fn f() { struct Local; }\n");
  // A type inside a function is listed under its plain name, without the function's, and stays
  // private. The others carry their module path and are internal, because a is a private module.
  EXPECT_THAT(type_texts(facts),
              ElementsAre("internal struct a.b.Deep", "internal struct a.Shallow", "private struct Local"));
  // Only the function itself is a loose name; types and modules are not.
  EXPECT_THAT(facts.loose_names, ElementsAre("f"));
  EXPECT_TRUE(facts.loose);
}

TEST(RustItems, TypesDeclaredInMacroCalls) {
  const Facts facts = read("src/lib.rs",
                           "bitflags! {\n"
                           "    pub struct Flags: u32 { const A = 1; }\n"
                           "}\n"
                           "s! {\n"
                           "    pub(crate) struct Inner { x: u8 }\n"
                           "    enum Mode { On }\n"
                           "    pub(in some::long::path::that::runs::past::the::twelve::nearest) "
                           "union Far {}\n"
                           "    pub trait Marker {}\n"
                           "}\n"
                           "m!(struct);\n");
  // Types are found among the tokens of a macro call, with the modifier searched backwards from
  // the type's word. The long pub(in ...) path puts pub out of reach, so Far comes out private. In
  // m!(struct) no name follows the word, and no type is made.
  EXPECT_THAT(type_texts(facts), ElementsAre("public struct Flags", "internal struct Inner", "private enum Mode",
                                             "private union Far", "public trait Marker"));
  const auto* flags = type_named(facts, "Flags");
  EXPECT_EQ(flags->span, (Span{2, 3, 0, 56}));
  EXPECT_FALSE(flags->abstract_);
  EXPECT_TRUE(type_named(facts, "Marker")->abstract_);
  EXPECT_EQ(type_named(facts, "Mode")->kind, TypeKind::enum_);
  // The body of such a type is not read for members, so the constant A does not appear.
  EXPECT_THAT(flags->members, IsEmpty());
}

TEST(RustItems, AttributesMarkTestCodeAsWritten) {
  struct Case {
    const char* attribute;
    bool test;
  };
  // An any(...) marks test code when test stands beside a feature for benches or testing, but not
  // beside unix, where the item is also part of ordinary builds. A feature whose name is "test" is
  // a string and not the test condition. Of the plain attributes only test itself counts, so
  // tokio::test leaves the item in.
  const Case cases[] = {
      {"#[test]", true},
      {"# [ cfg ( test ) ]", true},
      {"#[cfg(all(test, feature = \"x\"))]", true},
      {"#[cfg(any(test, feature = \"bench-utils\"))]", true},
      {"#[cfg(any(test, feature = \"testing\"))]", true},
      {"#[cfg(any(test, unix))]", false},
      {"#[cfg(any(unix))]", false},
      {"#[cfg(not(test))]", false},
      {"#[cfg(feature = \"test\")]", false},
      {"#[inline]", false},
      {"#[tokio::test]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    // The comment line must not separate the attribute from its item, and After shows that the
    // mark covers one item and then ends.
    const Facts facts =
        read("src/lib.rs", std::string(c.attribute) + "\n// a comment between\nstruct Marked;\nstruct After;\n");
    EXPECT_EQ(type_named(facts, "Marked") == nullptr, c.test);
    EXPECT_NE(type_named(facts, "After"), nullptr);
  }
}

TEST(RustItems, TestModulesGiveNothingButCandidateFiles) {
  struct Case {
    const char* path;
    std::string source;
    std::vector<std::string> files;
  };
  // The folder searched is the one the file stands for, plus the inline modules around the
  // declaration: src/a/b.rs gives src/a/b, and mod x in src/lib.rs gives src/x. A module with a
  // body names no file, and one without the test mark gives no test files.
  const Case cases[] = {
      {"src/lib.rs", "#[cfg(test)]\nmod tests;\n", {"src/tests.rs", "src/tests/mod.rs"}},
      {"src/a/b.rs", "#[cfg(test)]\nmod tests;\n", {"src/a/b/tests.rs", "src/a/b/tests/mod.rs"}},
      {"src/lib.rs", "mod x {\n#[cfg(test)]\nmod tests;\n}\n", {"src/x/tests.rs", "src/x/tests/mod.rs"}},
      {"lib.rs", "#[cfg(test)]\nmod tests;\n", {"tests.rs", "tests/mod.rs"}},
      {"src/lib.rs",
       "#[cfg(test)]\nmod tests { struct Helper; fn uses() { Other::new(); } "
       "}\n",
       {}},
      {"src/lib.rs", "mod tests;\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Facts facts = read(c.path, c.source);
    EXPECT_EQ(facts.test_files, c.files);
    EXPECT_THAT(facts.types, IsEmpty());
    EXPECT_THAT(facts.uses, IsEmpty());
    EXPECT_THAT(facts.calls, IsEmpty());
  }
}

TEST(RustItems, AnInnerTestAttributeMarksOnlyTheNextItem) {
  // The inner form is handled like an outer attribute here: it does not mark the whole file, so
  // Second is still read.
  const Facts facts = read("src/lib.rs", "#![cfg(test)]\nstruct First;\nstruct Second;\n");
  EXPECT_THAT(type_texts(facts), ElementsAre("private struct Second"));
}

TEST(RustItems, AnotherItemEndsThePendingAttributes) {
  // The attributes belong to the function that follows them. They are dropped with it, so S is no
  // value and Extra implies neither an import nor a through.
  const Facts facts = read("src/lib.rs", "#[derive(Copy, Extra)]\nfn between() {}\nstruct S;\n");
  EXPECT_THAT(facts.values, IsEmpty());
  EXPECT_THAT(facts.imports, IsEmpty());
  EXPECT_THAT(facts.through, IsEmpty());
}

TEST(RustItems, ProcMacroDerivesNameLooseNames) {
  const Facts facts = read("src/lib.rs",
                           "#[proc_macro_derive(Builder, attributes(builder))]\n"
                           "pub fn derive_builder(input: TokenStream) -> TokenStream { input }\n"
                           "mod inner {\n"
                           "    #[proc_macro_derive(Nested)]\n"
                           "    pub fn nested() {}\n"
                           "}\n"
                           "const LIMIT: usize = 3;\n"
                           "static NAME: &str = \"x\";\n"
                           "#[cfg(test)]\n"
                           "#[proc_macro_derive(InTests)]\n"
                           "fn in_tests() {}\n");
  // The derive name stands even where the test mark keeps the function unread.
  EXPECT_THAT(facts.loose_names, ElementsAre("derive_builder", "Builder", "LIMIT", "NAME", "InTests"));
}

TEST(RustCode, MethodSignaturesGiveArityBindingsAndSignatureUses) {
  // The same method is read in an inherent impl and in a trait impl, so that the two results
  // differ only by the kind of impl.
  const std::string method = "fn f(&self, a: Foo, b: &Box<Bar>, c: Vec<Baz>) {}";
  const Facts inherent = read("src/s.rs", "struct S;\nimpl S { " + method + " }\n");
  EXPECT_THAT(arity_texts(inherent), ElementsAre("S.f/3"));
  // A parameter binds under the method's name, as f::a. Box is looked through to Bar, while
  // Vec<Baz> binds nothing and still counts as a use of Baz.
  EXPECT_THAT(binding_texts(inherent), ElementsAre("S binds f::a: Foo as signature", "S binds f::b: Bar as signature"));
  EXPECT_THAT(use_texts(inherent),
              ElementsAre("S uses Foo as signature", "S uses Bar as signature", "S uses Baz as signature"));
  const Facts traited = read("src/s.rs", "struct S;\nimpl Tr for S { " + method + " }\n");
  // In a trait impl the parameters bind as code instead of signature, yet the uses of their types
  // stay signature uses. The trait itself comes first, as a code use.
  EXPECT_THAT(binding_texts(traited), ElementsAre("S binds f::a: Foo as code", "S binds f::b: Bar as code"));
  EXPECT_THAT(use_texts(traited), ElementsAre("S uses Tr as code", "S uses Foo as signature", "S uses Bar as signature",
                                              "S uses Baz as signature"));
}

TEST(RustCode, HeldLooksThroughReferencesPointersAndSmartPointers) {
  struct Case {
    const char* type;
    const char* held;  // empty: no binding
  };
  // References, raw pointers, Box, Rc and Arc are looked through at any depth shown here. Option
  // and Vec, tuples, closures behind dyn and the function's own parameter T bind nothing. Another
  // generic type binds itself and not its arguments, as Map does.
  const Case cases[] = {
      {"Foo", "Foo"},
      {"&mut a::Foo", "a.Foo"},
      {"*const Foo", "Foo"},
      {"Rc<Foo>", "Foo"},
      {"std::sync::Arc<&Foo>", "Foo"},
      {"Box<Box<Foo>>", "Foo"},
      {"Option<Foo>", ""},
      {"Vec<Foo>", ""},
      {"T", ""},
      {"(Foo, Bar)", ""},
      {"Box<dyn Fn()>", ""},
      {"Map<K, V>", "Map"},
      // A first argument that names nothing hands the turn to the next.
      {"Box<Box<dyn Fn()>, Foo>", "Foo"},
      {"Rc<&dyn Shape, Foo>", "Foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Facts facts = read("src/lib.rs", std::string("fn run<T>(x: ") + c.type + ") {}\n");
    // An empty string in the row means that the parameter must leave no binding at all.
    if (*c.held == 0) {
      EXPECT_THAT(facts.bindings, IsEmpty());
    } else {
      EXPECT_THAT(binding_texts(facts), ElementsAre(std::string("- binds run::x: ") + c.held + " as signature"));
    }
  }
}

TEST(RustCode, BodiesGiveCallsReachesUsesAndBindings) {
  const Facts facts = read("src/s.rs",
                           "struct S { items: Vec<u8> }\n"
                           "impl S {\n"
                           "    fn push(&mut self, x: u8) { self.items.push(x); }\n"
                           "    fn go<T>(&self, list: List) {\n"
                           "        let w = Widget::new();\n"
                           "        let d = Deck::default();\n"
                           "        let p = Point(1, 2);\n"
                           "        let q = Quad { x: 1 };\n"
                           "        let n: Named = make();\n"
                           "        let (a, b) = pair();\n"
                           "        T::default();\n"
                           "        list.len();\n"
                           "        (&list).first()?.clone();\n"
                           "        Foo { x: 1 };\n"
                           "    }\n"
                           "}\n");
  // The receiver is written without self, so self.items.push(x) is a call on items, and the check
  // on self.items below guards this.
  EXPECT_THAT(call_texts(facts), Contains("S calls items.push"));
  EXPECT_THAT(reach_texts(facts), Contains("S reaches push"));
  EXPECT_THAT(reach_texts(facts), Contains("S reaches items"));
  EXPECT_THAT(call_texts(facts), Not(Contains("S calls self.items")));
  // A local takes its type from the initialiser when that names one: a call of new or default on a
  // type, a tuple struct call or a struct literal. For n the declared type is used, as make()
  // tells nothing.
  EXPECT_THAT(binding_texts(facts), Contains("S binds go::w: Widget as code"));
  EXPECT_THAT(binding_texts(facts), Contains("S binds go::d: Deck as code"));
  EXPECT_THAT(binding_texts(facts), Contains("S binds go::p: Point as code"));
  EXPECT_THAT(binding_texts(facts), Contains("S binds go::q: Quad as code"));
  EXPECT_THAT(binding_texts(facts), Contains("S binds go::n: Named as code"));
  // Parameters of a method in an inherent impl bind as signature, locals as code.
  EXPECT_THAT(binding_texts(facts), Contains("S binds go::list: List as signature"));
  EXPECT_THAT(use_texts(facts), Contains("S uses Widget as construct"));
  EXPECT_THAT(reach_texts(facts), Contains("S reaches new"));
  EXPECT_THAT(use_texts(facts), Contains("S uses Foo as construct"));
  // T is a parameter of go, so T::default() constructs nothing that has a name.
  EXPECT_THAT(use_texts(facts), Not(Contains("S uses T as construct")));
  EXPECT_THAT(call_texts(facts), Contains("S calls go::list.len"));
  // Parentheses and the reference are looked through, so (&list).first() is a call on the same
  // binding as list.len().
  EXPECT_THAT(call_texts(facts), Contains("S calls go::list.first"));
  EXPECT_THAT(reach_texts(facts), Contains("S reaches clone"));
  // A tuple pattern gives its names no type, so a must not appear among the bindings.
  for (const auto& binding : facts.bindings) EXPECT_NE(binding.name, "go::a");
}

TEST(RustCode, PathsInCodeImplyImportsAndThroughs) {
  const Facts facts = read("src/s.rs",
                           "struct S;\n"
                           "impl S {\n"
                           "    fn save(&self) {\n"
                           "        serde_json::to_string(self);\n"
                           "        std::mem::take(v);\n"
                           "        crate::util::tidy();\n"
                           "        my_macros::build!(Foo);\n"
                           "        self::local();\n"
                           "    }\n"
                           "}\n");
  // A path implies an import of its first segment, unless that is crate or self, and of a longer
  // qualifier: std::mem::take gives both std and std.mem. The macro's path counts too, while
  // self::local() implies nothing.
  EXPECT_THAT(import_texts(facts),
              ElementsAre("serde_json serde_json as serde_json", "std std as std", "my_macros my_macros as my_macros",
                          "std.mem mem as mem", "crate.util util as util"));
  // An implied import carries the line of the path that caused it.
  EXPECT_EQ(facts.imports[0].line, 4u);
  // Neither take, under std, nor tidy, under crate, gives a through; to_string does, because
  // serde_json is an outside crate.
  EXPECT_THAT(through_texts(facts), ElementsAre("S through to_string of serde_json"));
  // The arguments of a macro call are not read as constructions, so Foo leaves no such use.
  EXPECT_THAT(use_texts(facts), Not(Contains("S uses Foo as construct")));
}

TEST(RustCode, APathAlreadyImportedAddsNoSecondImport) {
  const Facts facts = read("src/lib.rs",
                           "use std::mem;\n"
                           "use serde_json;\n"
                           "fn f() { std::mem::take(v); serde_json::from_str(s); }\n");
  // The written imports already cover std.mem and serde_json. Only the root std is new, and it is
  // added after them.
  EXPECT_THAT(import_texts(facts),
              ElementsAre("std.mem mem as mem", "serde_json serde_json as serde_json", "std std as std"));
  EXPECT_THAT(through_texts(facts), ElementsAre("- through from_str of serde_json"));
}

TEST(RustCode, IdentifiersNamedByImportsBecomeThroughsOnce) {
  const Facts facts = read("src/lib.rs",
                           "use crate::util::{tidy, sweep as clean};\n"
                           "use other::*;\n"
                           "fn run() { tidy(); tidy(); clean(); unknown(); }\n"
                           "struct S;\n"
                           "impl S { fn go(&self) { tidy(); } }\n");
  // A name is recorded once per owner: two calls of tidy in run give one record, and the call in S
  // gives another. The alias clean is recorded as sweep, its name in the source module. The glob
  // cannot tell where unknown comes from, so it leaves nothing.
  EXPECT_THAT(through_texts(facts),
              ElementsAre("- through tidy of crate.util.tidy", "- through sweep of crate.util.sweep",
                          "S through tidy of crate.util.tidy"));
  EXPECT_EQ(facts.through[0].line, 3u);
}

TEST(RustCode, ClosuresAndInnerFunctionsKeepTheirPaths) {
  const Facts facts = read("src/lib.rs",
                           "fn run() {\n"
                           "    fn step(item: Item) { let inner = Inner::new(); }\n"
                           "    let f = |x: Thing| x.go();\n"
                           "}\n");
  // An inner function adds its name to the path, as in run::step::item, while a closure does not,
  // so x is run::x. Both bind as code, because neither is part of the outer signature.
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("- binds run::step::item: Item as code", "- binds run::step::inner: Inner as code",
                          "- binds run::x: Thing as code"));
  EXPECT_THAT(call_texts(facts), Contains("- calls run::x.go"));
  // Arity is kept for methods only, and an inner function is no loose name.
  EXPECT_THAT(facts.arities, IsEmpty());
  EXPECT_THAT(facts.loose_names, ElementsAre("run"));
}

TEST(RustCode, StandardAndPreludeNamesAreNoProjectUses) {
  const Facts facts = read("src/lib.rs",
                           "use std::collections::HashMap;\n"
                           "use crate::model::Option;\n"
                           "struct Result;\n"
                           "fn f(a: HashMap, b: String, c: Option, d: Result, e: "
                           "core::cell::Cell, g: Self) {}\n");
  // Names declared or imported from the project win over the prelude: Option comes from
  // crate::model and Result from this file. HashMap is imported from std, String is a prelude
  // name, the core path is standard and Self is no type of its own, so these four give no use.
  EXPECT_THAT(use_texts(facts), ElementsAre("- uses Option as signature", "- uses Result as signature"));
}

TEST(RustCode, AttributesAndStringsInBodiesGiveNothing) {
  // The attribute's words and the text inside the string look like code but must not be read as
  // such.
  const Facts facts = read("src/lib.rs", "fn f() { #[allow(unused)] let x = 1; let s = \"Foo::new()\"; }\n");
  EXPECT_THAT(facts.uses, IsEmpty());
  EXPECT_THAT(facts.reached, IsEmpty());
}

TEST(RustCode, TypeAliasesAndConstantsAreReadAsCode) {
  const Facts facts = read("src/lib.rs",
                           "type Table<K> = Map<K, Row>;\n"
                           "const START: Point = Point::ORIGIN;\n"
                           "trait T { type Out: Bound; }\n");
  // Point is listed twice, for the constant's type and for the path Point::ORIGIN in its value.
  // The parameter K is left out, and so is the bound on the trait's associated type.
  EXPECT_THAT(use_texts(facts),
              ElementsAre("- uses Map as code", "- uses Row as code", "- uses Point as code", "- uses Point as code"));
  EXPECT_THAT(reach_texts(facts), ElementsAre("- reaches ORIGIN"));
  // The alias and the constant are enough to make the file loose, without any function.
  EXPECT_TRUE(facts.loose);
}

TEST(RustCode, FunctionMeasuresComeWithTheFacts) {
  const Facts facts = read("src/lib.rs", "fn a() { if x && y {} }\nstruct S;\nimpl S { fn b(&self) {} }\n");
  // The measures follow source order, and a method is named with its type in front, as S.b.
  ASSERT_EQ(facts.functions.size(), 2u);
  EXPECT_EQ(facts.functions[0].name, "a");
  EXPECT_EQ(facts.functions[1].name, "S.b");
}

// Levels of nesting per case. A reader that recursed once per level without a limit would need
// this many frames at once.
constexpr int DEPTH = 100'000;

TEST(RustSafety, DeepNestingIsCutNotOverflowed) {
  auto nest = [](std::string_view open, std::string_view middle, std::string_view close) {
    return nested(open, middle, close, DEPTH);
  };
  struct Case {
    const char* name;
    std::string source;
  };
  // Every source has struct After behind the nested part. It is found only if the reader cuts the
  // depth, still finds the end of the nested item and goes on with the next one.
  const Case cases[] = {
      {"brackets", "fn f() { let x = " + nest("(", "1", ")") + "; }\nstruct After;\n"},
      {"calls", "fn f() { " + nest("g(", "1", ")") + "; }\nstruct After;\n"},
      {"closures", "fn f() { let c = " + nest("|a| ", "1", "") + "; }\nstruct After;\n"},
      {"closures in calls", "fn f() { " + nest("g(|a| ", "1", ")") + "; }\nstruct After;\n"},
      {"generic arguments", "fn f(x: " + nest("Box<", "Foo", ">") + ") {}\nstruct After;\n"},
      {"references", "fn f(x: " + nest("&", "Foo", "") + ") {}\nstruct After;\n"},
      {"blocks", "fn f() " + nest("{", "", "}") + "\nstruct After;\n"},
      {"modules", nest("mod m { ", "", "}") + "\nstruct After;\n"},
      {"use lists", "use " + nest("a::{", "b", "}") + ";\nstruct After;\n"},
      {"macro token trees", "m!" + nest("(", "struct S", ")") + ";\nstruct After;\n"},
  };
  // The sources are built beforehand, so only the reads and their checks run inside
  // on_worker_stack.
  on_worker_stack([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const Facts facts = read("src/lib.rs", c.source);
      EXPECT_NE(type_named(facts, "After"), nullptr);
    }
  });
}

TEST(RustBadInput, BrokenTextGivesWhatCouldBeReadAndNeverCrashes) {
  struct Case {
    const char* name;
    std::string source;
  };
  // Kept stands before or after the broken piece, so both the text already read and the recovery
  // afterwards are checked. In the row with the cut character, \xc3 opens a two-byte UTF-8
  // sequence whose second byte is absent.
  const Case cases[] = {
      {"random bytes", random_bytes(64 * 1024, 3)},
      {"an unclosed bracket", "struct Kept;\nfn f() { let x = (1, 2;\n"},
      {"a stray token", "struct Kept; ) impl Kept { fn g(&self) {} }\n"},
      {"a cut inside a character", "struct Kept;\nstruct \xc3"},
      {"an empty use list", "use a::{};\nuse ::b;\nuse;\nstruct Kept;\n"},
      {"a nameless impl", "impl {}\nimpl for {}\nstruct Kept;\n"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Facts facts = read("src/lib.rs", c.source);
    // Whatever the input, a through must carry an index inside the import list, since its readers
    // use it to look the import up. The ASSERT comes first because reading an unset optional is
    // undefined.
    for (const auto& through : facts.through) {
      ASSERT_TRUE(through.import.has_value());
      EXPECT_LT(*through.import, facts.imports.size());
    }
    // Sources without that word, such as the empty one, check only that read returns and that its
    // indexes hold.
    if (c.source.contains("Kept")) EXPECT_NE(type_named(facts, "Kept"), nullptr);
  }
}

}  // namespace
}  // namespace qv_arch::code::rust
