// The Go reader's declarations over small files: packages and imports, types
// with their fields, embedded types and method sets, methods as additions,
// arities and loose code.

#include "qv_arch/code/golang/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "code/rust/facts_text.hpp"
#include "qv_arch/code/languages.hpp"

namespace qv_arch::code::golang {
namespace {

using namespace qv_arch::code::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = std::vector<std::string>;

// One line per method, as type.method/count and then the shape of its types, for example "C.M/2
// (int,int)bool". A question mark stands for an arity without a shape.
Texts arity_shapes(const Facts& facts) {
  Texts out;
  for (const auto& arity : facts.arities) {
    out.push_back(arity.of + "." + arity.method + "/" + std::to_string(arity.params) + " " + arity.types.value_or("?"));
  }
  return out;
}

// Gives one line per added member, with the receiver type in front. An addition without members
// would not show at all, so tests that care about the number of additions need to look at the
// facts themselves.
Texts addition_texts(const Facts& facts) {
  Texts out;
  for (const auto& addition : facts.additions) {
    for (const auto& text : member_texts(addition.members)) out.push_back(addition.to + ": " + text);
  }
  return out;
}

// An import that no selector uses is missing here, so a test has to select something from each
// name it wants to see.
Texts alias_texts(const Facts& facts) {
  // The local names show through the imports their selectors reach.
  return through_texts(facts);
}

// Nothing is declared in these sources, and a package clause or a comment alone does not make a
// file loose.
TEST(GoRead, AnEmptyFileGivesEmptyFacts) {
  for (const char* source : {"", "package p\n", "// only a comment\n"}) {
    SCOPED_TRACE(source);
    const Facts facts = read("a.go", source);
    EXPECT_THAT(facts.types, IsEmpty());
    EXPECT_THAT(facts.imports, IsEmpty());
    EXPECT_THAT(facts.functions, IsEmpty());
    EXPECT_FALSE(facts.loose);
    EXPECT_EQ(facts.package, "");
  }
}

TEST(GoRead, EveryImportSpecGivesOneImportAtItsLineAndBindsItsLocalName) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "import m \"math\"\n"
                           "import (\n"
                           "\t. \"dot/x\"\n"
                           "\t_ \"blank/x\"\n"
                           "\t\"lib/go-yaml\"\n"
                           "\t`raw/v2`\n"
                           "\t\"\"\n"
                           ")\n"
                           "var a = m.Pi + x.A + yaml.Load + raw.B + v2.C + math.D\n");
  EXPECT_THAT(import_texts(facts), ElementsAre("math", "dot/x", "blank/x", "lib/go-yaml", "raw/v2"));
  std::vector<std::uint64_t> lines;
  for (const auto& import : facts.imports) {
    lines.push_back(import.line);
    // Go imports a package as a whole, so there are no single names to list, and an import is
    // never passed on to others.
    EXPECT_THAT(import.names, IsEmpty());
    EXPECT_FALSE(import.exported);
  }
  EXPECT_THAT(lines, ElementsAre(2, 4, 5, 6, 7));
  // `.` and `_` bind nothing; an import without a name binds package_name's.
  EXPECT_THAT(alias_texts(facts),
              ElementsAre("- through Pi of math", "- through Load of lib/go-yaml", "- through B of raw/v2"));
}

// The clause goes into each type's scope, which makes the qualified name shop.Cart, while the
// package of the facts stays empty.
TEST(GoRead, ThePackageClauseIsEveryTypesScopeAndNotTheFactsPackage) {
  const Facts facts = read("a.go", "package shop\ntype Cart struct{}\n");
  ASSERT_EQ(facts.types.size(), 1u);
  EXPECT_EQ(facts.types[0].scope, "shop");
  EXPECT_EQ(facts.types[0].qualified(), "shop.Cart");
  EXPECT_EQ(facts.package, "");
}

TEST(GoRead, TypeSpansCoverTheKeywordOnlyOutsideAGroup) {
  const struct {
    const char* source;
    // A span is the first and last line, then the start offset and the offset just past the end.
    // "type A int" is 0 to 10 with its keyword; in "type ( A int; B string )" the spec A int is 7
    // to 12 and B string 14 to 22.
    std::vector<Span> spans;
  } cases[] = {
      {"type A int\n", {{1, 1, 0, 10}}},
      {"type ( A int; B string )\n", {{1, 1, 7, 12}, {1, 1, 14, 22}}},
      {"type (\n\tA int\n)\n", {{2, 2, 8, 13}}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.source);
    const Facts facts = read("a.go", each.source);
    std::vector<Span> spans;
    for (const auto& type : facts.types) spans.push_back(type.span);
    EXPECT_EQ(spans, each.spans);
  }
}

// The word in the text keeps alias, type, interface and struct apart, while the kind knows fewer
// cases and gives class_ to aliases and other defined types. A name is public when its first
// letter is upper case, also beyond ASCII as in Ünïcode; an underscore is no upper case letter, so
// _x is internal. Without a package clause the name has no scope in front.
TEST(GoRead, KindsWordsAndVisibilityOfTypes) {
  const struct {
    const char* source;
    Texts types;
    TypeKind kind;
    // True for the interface row only, even though that interface has no methods.
    bool abstract_;
  } cases[] = {
      {"type ID = string\n", {"public alias ID"}, TypeKind::class_, false},
      {"type id string\n", {"internal type id"}, TypeKind::class_, false},
      {"type Handler func(w Writer)\n", {"public type Handler"}, TypeKind::class_, false},
      {"type Set[K comparable] map[K]bool\n", {"public type Set"}, TypeKind::class_, false},
      {"type reader interface{}\n", {"internal interface reader"}, TypeKind::interface, true},
      {"type Ünïcode struct{}\n", {"public struct Ünïcode"}, TypeKind::struct_, false},
      {"type _x struct{}\n", {"internal struct _x"}, TypeKind::struct_, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.source);
    const Facts facts = read("a.go", each.source);
    EXPECT_EQ(type_texts(facts), each.types);
    ASSERT_EQ(facts.types.size(), 1u);
    EXPECT_EQ(facts.types[0].kind, each.kind);
    EXPECT_EQ(facts.types[0].abstract_, each.abstract_);
    EXPECT_FALSE(facts.loose);
  }
}

// How a type is used depends on what is defined: the parts of a function type are signature, those
// of a map are fields, and the target of an alias is code.
TEST(GoRead, DefinedTypesUseTheirTypesAsFieldsOrSignatures) {
  EXPECT_THAT(use_texts(read("a.go", "type Handler func(w Writer) Result\n")),
              ElementsAre("Handler uses Writer as signature", "Handler uses Result as signature"));
  EXPECT_THAT(use_texts(read("a.go", "type Set map[Key]Value\n")),
              ElementsAre("Set uses Key as field", "Set uses Value as field"));
  EXPECT_THAT(use_texts(read("a.go", "type Alias = pkg.Thing\n")), ElementsAre("Alias uses pkg.Thing as code"));
  // A type's own parameters are no uses; their constraints are code.
  EXPECT_THAT(use_texts(read("a.go", "type Set[K Key, V any] map[K]V\n")), ElementsAre("Set uses Key as code"));
}

TEST(GoRead, AnInterfaceEmbedsSupersAndDeclaresAbstractMethods) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "type reader interface {\n"
                           "\tio.Reader\n"
                           "\tBase\n"
                           "\t~int | ~string\n"
                           "\tClose() error\n"
                           "\tread(p []byte, n int) (int, error)\n"
                           "}\n");
  ASSERT_EQ(facts.types.size(), 1u);
  const auto& type = facts.types[0];
  EXPECT_EQ(type_texts(facts), Texts{"internal interface p.reader"});
  EXPECT_TRUE(type.abstract_);
  EXPECT_THAT(super_texts(type.supers), ElementsAre("io.Reader@3 extends", "Base@4 extends"));
  EXPECT_THAT(member_texts(type.members),
              ElementsAre("public method Close abstract@6", "internal method read abstract@7"));
  // Only types enter the shape, without parameter names. An interface's method has no body, so its
  // arity comes from the declaration here and not from an addition.
  EXPECT_THAT(arity_shapes(facts), ElementsAre("reader.Close/0 ()error", "reader.read/2 ([]byte,int)(int,error)"));
  // The embedded interfaces are the only uses, because the methods' types are all built in.
  EXPECT_THAT(use_texts(facts), ElementsAre("reader uses io.Reader as code", "reader uses Base as code"));
}

TEST(GoRead, AStructsFieldsEmbeddedTypesAndBindings) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "type Server struct {\n"
                           "\t*sync.Mutex\n"
                           "\tname string\n"
                           "\tLog *log.Logger\n"
                           "\tBase\n"
                           "\ta, B []Item `json:\"a\"`\n"
                           "\t_ Pad\n"
                           "}\n");
  ASSERT_EQ(facts.types.size(), 1u);
  const auto& type = facts.types[0];
  EXPECT_EQ(type.kind, TypeKind::struct_);
  EXPECT_THAT(member_texts(type.members),
              ElementsAre("public field Mutex@3", "internal field name@4", "public field Log@5", "public field Base@6",
                          "internal field a@7", "public field B@7", "internal field _@8"));
  EXPECT_THAT(super_texts(type.supers), ElementsAre("sync.Mutex@3 extends", "Base@6 extends"));
  // A field is bound only when its type is a single named type, behind a pointer or not. That
  // leaves out name with its built-in string, a and B with their slices, and the blank field,
  // which nothing can select.
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("Server binds Mutex: sync.Mutex as field", "Server binds Log: log.Logger as field",
                          "Server binds Base: Base as field"));
  // Uses are wider than bindings: the element type of a slice and the type of a blank field count
  // too. Item appears once though two fields share it.
  EXPECT_THAT(use_texts(facts),
              ElementsAre("Server uses sync.Mutex as field", "Server uses log.Logger as field",
                          "Server uses Base as field", "Server uses Item as field", "Server uses Pad as field"));
}

// None of the receiver types is declared in this source, so the additions carry only their names
// for a later step to join. Pointers, parentheses and type arguments around the name are dropped,
// which reduces *(Pair[K, V]) to Pair.
TEST(GoRead, MethodsAreAdditionsToTheirReceiverTypes) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "func (l *List[T]) Push(v T) {}\n"
                           "func (s Server) Run() {}\n"
                           "func (c *Client) Run() {}\n"
                           "func (Server) name() {}\n"
                           "func (p *(Pair[K, V])) Swap(k K, v V) {}\n"
                           "func () Lost() {}\n");
  EXPECT_THAT(addition_texts(facts),
              ElementsAre("List: public method Push@2", "Server: public method Run@3", "Client: public method Run@4",
                          "Server: internal method name@5", "Pair: public method Swap@6"));
  // The first line with its break takes 10 bytes and the method is 30 long, so the span is 10 to
  // 40 and includes the body.
  EXPECT_EQ(facts.additions[0].span, (Span{2, 2, 10, 40}));
  for (const auto& addition : facts.additions) EXPECT_THAT(addition.supers, IsEmpty());
  // A generic receiver's type arguments are the method's generics: no binding of v, k or v.
  EXPECT_THAT(binding_texts(facts), IsEmpty());
  // The receiver is not counted as a parameter, so Run has 0.
  EXPECT_THAT(arity_shapes(facts), ElementsAre("List.Push/1 (T)", "Server.Run/0 ()", "Client.Run/0 ()",
                                               "Server.name/0 ()", "Pair.Swap/2 (K,V)"));
  // A method is no loose code; its body is still read.
  EXPECT_FALSE(facts.loose);
  EXPECT_THAT(facts.loose_names, IsEmpty());
  // Six functions against five additions: the one with an empty receiver joins no type but is
  // still measured.
  EXPECT_EQ(facts.functions.size(), 6u);
}

// Every name counts, so a, b int is two parameters with the type written twice. Package
// qualifiers, parameter names, comments and white space drop out of the shape, and an empty
// interface becomes any, even when its braces are on two lines. This lets the same signature
// written in two ways compare as equal.
TEST(GoRead, ArityCountsNamesAndShapesTypes) {
  const struct {
    const char* source;
    const char* arity;
  } cases[] = {
      {"func (c *Client) Do(ctx context.Context, reqs ...*Request) (resp *Response, err error) {}",
       "Client.Do/2 (Context,...*Request)(*Response,error)"},
      {"func (c C) M(int, string) {}", "C.M/2 (int,string)"},
      {"func (c C) M(a, b int) bool {}", "C.M/2 (int,int)bool"},
      {"func (c C) M(m map[string]*store.Item) {}", "C.M/1 (map[string]*Item)"},
      {"func (c C) M(xs []pkg.Item, f func(ctx context.Context) error) {}", "C.M/2 ([]Item,func(Context)error)"},
      {"func (c C) M(v interface{}, w interface {\n}) {}", "C.M/2 (any,any)"},
      {"func (c C) M(ch <-chan *Ünï.Typ, m map[ünï.K]V) (x, y T) {}", "C.M/2 (<-chan*Ünï.Typ,map[K]V)(T,T)"},
      {"func (c C) M(a /* one */ int) {}", "C.M/1 (int)"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.source);
    EXPECT_THAT(arity_shapes(read("a.go", each.source)), ElementsAre(each.arity));
  }
  // Plain functions and function literals get none.
  EXPECT_THAT(read("a.go", "func f(a int) { g := func(b int) {}; _ = g }").arities, IsEmpty());
}

TEST(GoRead, ParametersAndResultsAreBound) {
  const Facts facts =
      read("a.go",
           "package p\n"
           "func Open(path string, opts *Options, r io.Reader, _ Unused, more ...Extra) (f *File, err error) {}\n"
           "func Map[T any](xs []T, t T, keep Keep[T]) {}\n");
  // Missing are the built-in types, the blank parameter, the variadic more, which is a slice
  // inside the function, and values of the type parameter T. The named result f is bound as code,
  // although the use of its type below is signature.
  EXPECT_THAT(binding_texts(facts),
              ElementsAre("- binds opts: Options as signature", "- binds r: io.Reader as signature",
                          "- binds f: File as code", "- binds keep: Keep as signature"));
  // The types of unbound parameters are still uses, so Unused and Extra are here. Keep[T] gives
  // Keep alone, since T is the function's own.
  EXPECT_THAT(use_texts(facts),
              ElementsAre("- uses Options as signature", "- uses io.Reader as signature", "- uses Unused as signature",
                          "- uses Extra as signature", "- uses File as signature", "- uses Keep as signature"));
}

TEST(GoRead, LooseCodeAndLooseNames) {
  const struct {
    const char* source;
    // Plain functions, variables and constants outside any type make a file loose. Imports, types
    // and methods do not.
    bool loose;
    // Names come in source order, one for each name of a declaration. A constant without a value
    // of its own, like D, is listed, and so is the blank name.
    Texts names;
  } cases[] = {
      {"package p\nimport \"fmt\"\n", false, {}},
      {"package p\ntype T struct{}\nfunc (t T) M() {}\n", false, {}},
      {"package p\nfunc Run() {}\nfunc helper() {}\n", true, {"Run", "helper"}},
      {"package p\nvar a, b = 1, 2\nconst (\n\tC = iota\n\tD\n)\nvar (\n\tx int\n)\n", true, {"a", "b", "C", "D", "x"}},
      {"package p\nvar _ = 1\n", true, {"_"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.source);
    const Facts facts = read("a.go", each.source);
    EXPECT_EQ(facts.loose, each.loose);
    EXPECT_EQ(facts.loose_names, each.names);
  }
}

// A type inside a function is private whatever its first letter and keeps the package as its
// scope, with no trace of the function. This also holds inside a function literal, even one that a
// top-level variable holds.
TEST(GoRead, ALocalTypeIsPrivateKeepsThePackageAndTheFunctionsGenerics) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "func Group[T any](xs []T) {\n"
                           "\ttype Bucket struct { items []T; Owner Owner }\n"
                           "\tvar f = func() { type Inner int }\n"
                           "}\n"
                           "var g = func() { type InVar int }\n");
  EXPECT_THAT(type_texts(facts),
              ElementsAre("private struct p.Bucket", "private type p.Inner", "private type p.InVar"));
  // The field items gives nothing because T belongs to Group, around the type. The field Owner
  // shares its name with its type and is still bound to it.
  EXPECT_THAT(binding_texts(facts), ElementsAre("Bucket binds Owner: Owner as field"));
  EXPECT_THAT(use_texts(facts), ElementsAre("Bucket uses Owner as field"));
}

TEST(GoRead, RepeatsStayApart) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "type A struct{}\n"
                           "type A struct{}\n"
                           "func (a A) Run() {}\n"
                           "func (b B) Run() {}\n");
  // The two declarations are not merged or dropped by the reader, so later steps see both.
  EXPECT_THAT(type_texts(facts), ElementsAre("public struct p.A", "public struct p.A"));
  // Methods of the same name stay apart by their receiver, and B gets its addition without being
  // declared in the file.
  EXPECT_THAT(addition_texts(facts), ElementsAre("A: public method Run@4", "B: public method Run@5"));
}

TEST(GoRead, FunctionMeasuresFollowTheGoConfiguration) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "import \"fmt\"\n"
                           "func (w *Words) Longest() string {\n"
                           "\tfor _, x := range w.list {\n"
                           "\t\tif a && b || c {\n"
                           "\t\t}\n"
                           "\t}\n"
                           "\tswitch x := v.(type) {\n"
                           "\tcase int:\n"
                           "\tcase string:\n"
                           "\tdefault:\n"
                           "\t}\n"
                           "\tselect {\n"
                           "\tcase <-ch:\n"
                           "\t}\n"
                           "\tf := func() { if x {} }\n"
                           "\treturn \"if for\"\n"
                           "}\n");
  // The literal assigned to f is a function of its own beside the method, in source order.
  ASSERT_EQ(facts.functions.size(), 2u);
  // The default case, the word if inside the string and the if inside the literal add nothing
  // here.
  EXPECT_EQ(facts.functions[0].name, "Longest");
  // 1 + for + if + && + || + two type cases + one communication case
  EXPECT_EQ(facts.functions[0].complexity, 8u);
  EXPECT_EQ(facts.functions[1].name, "(anonymous)");
  // 1 plus the one if in its body, which is counted for the literal and not for the method around
  // it.
  EXPECT_EQ(facts.functions[1].complexity, 2u);
}

TEST(GoRead, TheGoRowReadsWithTheseSlots) {
  const auto& row = CODE_LANGUAGES[*code_index("a.go")];
  // Compares function addresses, so the row must hold this very reader and no wrapper around it.
  EXPECT_EQ(row.read, &read);
  EXPECT_TRUE(row.structural);
  EXPECT_FALSE(row.file_scoped);
  // Go's row gives no answer for a main block or a header, shown by an empty optional, not by
  // false or an empty path.
  EXPECT_EQ(row.main_code("a.go", Facts{}), std::nullopt);
  EXPECT_EQ(row.header_of("a.go", ListFiles({"a.go"})), std::nullopt);
}

}  // namespace
}  // namespace qv_arch::code::golang
