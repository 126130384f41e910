// The Go reader's code walk over small bodies: uses and how, bindings of new
// variables, calls, values handed on, reached members and names met through
// an import.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/rust/facts_text.hpp"
#include "qv_arch/code/golang/read.hpp"

namespace qv_arch::code::golang {
namespace {

using namespace qv_arch::code::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = std::vector<std::string>;

// The records a body gives, in a method of Server with receiver s, with fmt and store imported.
struct Walked {
  // walked fills these by position, and all five have the same type, so a changed order here still
  // compiles but compares the wrong lists.
  Texts uses, bindings, calls, reached, through;
};

// Renders each record list of the facts as text, so a test can compare plain strings. A line
// starts with the type the record belongs to, or with a dash when the code is in no method, as in
// "Server calls repo.Find" and "- calls a.b".
Walked walked(const Facts& facts) {
  return {use_texts(facts), binding_texts(facts), call_texts(facts), reach_texts(facts), through_texts(facts)};
}

Facts in_method(const std::string& body) {
  return read("a.go",
              "package p\nimport (\n\t\"fmt\"\n\t\"acme/store\"\n)\nfunc (s *Server) Run(id ID) {\n" + body + "\n}\n");
}

// Has the same two imports and the same six lines ahead of the body as in_method, but no receiver.
// An s in the body is then an ordinary variable, and every record is by "-".
Facts in_function(const std::string& body) {
  return read("a.go", "package p\nimport (\n\t\"fmt\"\n\t\"acme/store\"\n)\nfunc run() {\n" + body + "\n}\n");
}

// For a chain of selectors the first name decides. In s.repo.Find(id) it is the receiver, so the
// call is on its field, "repo.Find", and both selected names are reached. In store.Default.Get()
// it is an import, so Default is met through acme/store, Get is only reached, and no call is
// recorded. With a.b.Run() the first name is a plain variable: a.b is a call on a, and Run is
// recorded on "~b", the field of a value that is not the receiver.
TEST(GoCode, SelectorsThroughImportsFieldsAndVariables) {
  const struct {
    const char* what;
    const char* body;
    // Picks the wrapper: true puts the body in Server's method, where s is the receiver, and false
    // puts it in a plain function.
    bool method;
    // An entry ending in ".*" is a variable handed on as a whole, such as the argument x of
    // fmt.Println(x), and not a call of one of its members.
    Texts calls;
    Texts reached;
    Texts through;
  } cases[] = {
      {"a package's member is met through its import",
       "fmt.Println(x)",
       false,
       {"- calls x.*"},
       {},
       {"- through Println of fmt"}},
      {"a call on the receiver's field",
       "s.repo.Find(id)",
       true,
       {"Server calls repo.Find", "Server calls id.*"},
       {"Server reaches Find", "Server reaches repo"},
       {}},
      {"a call on another value's field",
       "a.b.Run()",
       false,
       {"- calls ~b.Run", "- calls a.b"},
       {"- reaches Run", "- reaches b"},
       {}},
      {"a field of a package member calls nothing",
       "store.Default.Get()",
       false,
       {},
       {"- reaches Get"},
       {"- through Default of acme/store"}},
      {"a call result's member calls nothing", "open().Close()", false, {}, {"- reaches Close"}, {}},
      {"an import's name always means the package",
       "store := 1\nstore.New()",
       false,
       {},
       {},
       {"- through New of acme/store"}},
      {"a plain function records only what it hands on", "run(x)", false, {"- calls x.*"}, {}, {}},
  };
  // All three lists are compared for each body, also the empty ones, so a selector that lands in
  // the wrong list fails twice: once where it is missing and once where it is extra.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = walked(each.method ? in_method(each.body) : in_function(each.body));
    EXPECT_EQ(facts.calls, each.calls);
    EXPECT_EQ(facts.reached, each.reached);
    EXPECT_EQ(facts.through, each.through);
  }
}

TEST(GoCode, ThroughRecordsTheImportAndTheSelectorsLine) {
  const Facts facts = in_function("x := 1\n\tfmt.\n\t\tPrintln(x)");
  ASSERT_EQ(facts.through.size(), 1u);
  // An index into facts.imports, not a name. fmt is the first import of the wrapper, so it is 0.
  EXPECT_EQ(facts.through[0].import, 0u);
  EXPECT_EQ(facts.through[0].line, 8u);
  // run has no receiver, so no type owns the record, which the text form shows as a dash.
  EXPECT_EQ(facts.through[0].by, nullptr);
}

// Each import binds exactly one name. st replaces the default name store, and acme/lib/v2 binds
// lib because a trailing version part is not the package's name. So store.Open and v2.X select
// from plain variables and count as calls.
TEST(GoCode, AnAliasedImportIsMetThroughItsAlias) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "import (\n"
                           "\tst \"acme/store\"\n"
                           "\t\"acme/lib/v2\"\n"
                           "\tyaml \"gopkg.in/yaml.v3\"\n"
                           ")\n"
                           "func (s Server) f() { st.Open(); store.Open(); lib.Do(); yaml.Load(); v2.X() }\n");
  EXPECT_THAT(through_texts(facts), ElementsAre("Server through Open of acme/store", "Server through Do of acme/lib/v2",
                                                "Server through Load of gopkg.in/yaml.v3"));
  // The index follows the order of the import specs: st is the first and yaml the third, whatever
  // order the body uses them in.
  EXPECT_EQ(facts.through[0].import, 0u);
  EXPECT_EQ(facts.through[2].import, 2u);
  // store is no import's name here: a variable of that name.
  EXPECT_THAT(call_texts(facts), ElementsAre("Server calls store.Open", "Server calls v2.X"));
}

// A name counts as handed on only where it stands alone as the value, so n + 1 gives nothing.
// Storing into the receiver's own fields gives nothing either, but one foreign target is enough to
// record every value: s.a, t.b = n, m gives n.*, m.* and the target t.b. The receiver and import
// names are never values handed on, so return n, s, fmt leaves only n. A var declaration records
// nothing where := does.
TEST(GoCode, ValuesHandedOnWhole) {
  const struct {
    const char* body;
    Texts calls;
  } cases[] = {
      {"s.count = n", {}},
      {"s.a, s.b = n, m", {}},
      {"s.a, t.b = n, m", {"Server calls n.*", "Server calls m.*", "Server calls t.b"}},
      {"total = n", {"Server calls n.*"}},
      {"return n", {"Server calls n.*"}},
      {"return n, s, fmt", {"Server calls n.*"}},
      {"f(n, s)", {"Server calls n.*"}},
      {"x := n", {"Server calls n.*"}},
      {"var x = n", {}},
      {"x := Config{n, Name: m}", {"Server calls n.*", "Server calls m.*"}},
      {"_ = n + 1", {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    // The wrapper must be the method here, since the rows depend on s being the receiver.
    EXPECT_EQ(call_texts(in_method(each.body)), each.calls);
  }
}

// A variable is bound only when its type is written in the code: a literal, new, a type assertion
// or a declared type. Results of f() and g() have no such type, and int and the blank name bind
// nothing. Values pair with names by position, type arguments and pointers are dropped, and a
// declared type goes to every name, so var c, d *Conn binds both. Parameters of a function literal
// are bound as code, unlike a declared function's, which are bound as signature.
TEST(GoCode, BindingsOfNewVariables) {
  const struct {
    const char* body;
    Texts bindings;
  } cases[] = {
      {"x := &Config{Name: n}", {"- binds x: Config as code"}},
      {"v, ok := cache[k].(Entry)", {"- binds v: Entry as code"}},
      {"a, b := f(), g()", {}},
      {"p := new(Pool)", {"- binds p: Pool as code"}},
      {"p := (new(Pool))", {"- binds p: Pool as code"}},
      {"a, b := List[Item]{}, &store.Client{}", {"- binds a: List as code", "- binds b: store.Client as code"}},
      {"var c store.Client", {"- binds c: store.Client as code"}},
      {"var c, d *Conn = open()", {"- binds c: Conn as code", "- binds d: Conn as code"}},
      {"var n = int(3)", {}},
      {"var _ = Thing{}", {}},
      {"go func(w Writer, _ Other) {}(x)", {"- binds w: Writer as code"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    EXPECT_EQ(binding_texts(in_function(each.body)), each.bindings);
  }
}

// Only a type that is itself created, by a literal or by new, is used as construct. Type
// arguments, conversions, declared variables and the element type of make are code, so
// List[Item]{} constructs List but merely uses Item. Built-in types such as error and string give
// no use.
TEST(GoCode, UsesAndHowTheyUse) {
  const struct {
    const char* body;
    Texts uses;
  } cases[] = {
      {"x := &Config{Name: n}", {"- uses Config as construct"}},
      {"(*Node)(p)", {"- uses Node as code"}},
      {"(*store.Node)(p)", {"- uses store.Node as code"}},
      {"p := new(Pool)", {"- uses Pool as construct"}},
      {"m := make([]Item, n)", {"- uses Item as code"}},
      {"l := List[Item]{}", {"- uses List as construct", "- uses Item as code"}},
      {"p := new(List[Item])", {"- uses List as construct", "- uses Item as code"}},
      {"var c store.Client", {"- uses store.Client as code"}},
      {"var e error = nil; var s []string", {}},
      {"x := y.(interface{ M() Thing })", {"- uses Thing as code"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    EXPECT_EQ(use_texts(in_function(each.body)), each.uses);
  }
}

TEST(GoCode, CompositeLiteralKeysAreReached) {
  // Only a named type's keys are members; the values are handed on.
  const Facts facts = in_function("_ = Config{Name: n, Port: 80}\n_ = map[string]int{key: v}\n_ = []T{{A: 1}}");
  // The inner literal of []T{{A: 1}} has no type name written before it, so A is not reached. The
  // map's key is an ordinary expression and no member.
  EXPECT_THAT(reach_texts(facts), ElementsAre("- reaches Name", "- reaches Port"));
  // Both n and v are values inside literals. 80 is no variable, and the map key named key is not
  // recorded as handed on.
  EXPECT_THAT(call_texts(facts), ElementsAre("- calls n.*", "- calls v.*"));
}

// A function's type parameters are no uses, so T and U never appear, not even inside Map's body.
// Their constraints count as signature, and any is left out as a built-in name.
TEST(GoCode, FieldsSignaturesAndGenericsGiveTheirKinds) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "type Box struct { items []Item }\n"
                           "func Handle(h Handler) Result { return nil }\n"
                           "func Map[T any, U Number](xs []T, f func(T) U) []U { var out []U; return out }\n");
  EXPECT_THAT(use_texts(facts), ElementsAre("Box uses Item as field", "- uses Handler as signature",
                                            "- uses Result as signature", "- uses Number as signature"));
}

// The receiver is a pointer to a generic type, yet the records are by plain Cache, without its
// arguments. K and V are the method's generics, so they give no use.
TEST(GoCode, AMethodsRecordsAreByItsReceiverType) {
  const Facts facts = read("a.go",
                           "package p\n"
                           "func (c *Cache[K, V]) Get(k K) (V, bool) {\n"
                           "\tentry := c.items[k]\n"
                           "\tvar x Entry\n"
                           "\treturn entry.value, x.ok\n"
                           "}\n");
  EXPECT_THAT(use_texts(facts), ElementsAre("Cache uses Entry as code"));
  EXPECT_THAT(binding_texts(facts), ElementsAre("Cache binds x: Entry as code"));
  // Indexing c.items is no call, as items is a field of the receiver itself. entry has no known
  // type but is still a variable, so its member is recorded like that of x.
  EXPECT_THAT(call_texts(facts), ElementsAre("Cache calls entry.value", "Cache calls x.ok"));
  EXPECT_THAT(reach_texts(facts), ElementsAre("Cache reaches items", "Cache reaches value", "Cache reaches ok"));
}

// The calls outside any function do not parse as Go declarations, and the unmatched brackets put
// the last one in an error. That is why z still shows as handed on while w does not, and why the
// third fmt.Print comes out as a use of a type instead of a member met through the import.
TEST(GoCode, TopLevelVariablesAndErrorsAreWalkedAsCode) {
  const Facts facts =
      read("a.go", "package p\nimport \"fmt\"\nvar x = fmt.Sprint(y)\nfmt.Print(z)\n)(\nfmt.Print(w)\n");
  EXPECT_THAT(through_texts(facts), ElementsAre("- through Sprint of fmt", "- through Print of fmt"));
  EXPECT_THAT(call_texts(facts), ElementsAre("- calls y.*", "- calls z.*"));
  // What the parser could keep only as an error is walked like any code.
  EXPECT_THAT(use_texts(facts), ElementsAre("- uses fmt.Print as code"));
  // A top-level variable alone is enough to make a file loose.
  EXPECT_TRUE(facts.loose);
}

TEST(GoCode, ATypesOwnNameIsNoUseInABrokenTypeGroup) {
  // The parser's recovery can leave the parts of a type group outside any
  // declaration, where the walk meets the name each part declares.
  const Facts facts =
      read("a.go", "type X struct {\npackage p\n\ntype (\n\t_        [L]stuct{}\n\t_[A any] struct{}\n\n\tB int\n)\n");
  // The declared name B is missing from the list, which is the point: reading it as a use would
  // make a type depend on itself.
  EXPECT_THAT(use_texts(facts), ElementsAre("- uses stuct as code", "- uses _ as construct"));
}

}  // namespace
}  // namespace qv_arch::code::golang
