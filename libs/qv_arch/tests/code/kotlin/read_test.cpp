// The Kotlin reader's entry: what reaches a file's facts at its top level,
// the repair passes, the pieces of a file that stays broken and the names met
// through imports.

#include "qv_arch/code/kotlin/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/kotlin/fixtures.hpp"
#include "code/kotlin/texts.hpp"
#include "code/rust/facts_text.hpp"

namespace qv_arch::code::kotlin {
namespace {

using namespace qv_arch::code::testing;
using namespace qv_arch::code::kotlin_texts;
using Texts = std::vector<std::string>;

TEST(KotlinRead, GradleScriptsAreNotReadAndOtherScriptsAreLoose) {
  EXPECT_EQ(read("build.gradle.kts", "class A\nprintln(1)\n"), Facts{});
  EXPECT_EQ(read("app/settings.gradle.kts", "class A\n"), Facts{});
  const auto script = read("tools/run.kts", "class A\nprintln(1)\n");
  EXPECT_TRUE(script.loose);
  EXPECT_EQ(type_texts(script), Texts{"public class A"});
  EXPECT_EQ(read("A.kt", ""), Facts{});
}

TEST(KotlinRead, PackageAndImports) {
  const auto facts = read("A.kt",
                          "package a.`b`.c\n"
                          "\n"
                          "import a.b.C\n"
                          "import a.b.C as D\n"
                          "import a.b.*\n"
                          "import `x`.y.`Z`\n");
  EXPECT_EQ(facts.package, "a.b.c");
  EXPECT_EQ(import_texts(facts), (Texts{"a.b.C C as C", "a.b.C C as D", "a.b.* * as *", "x.y.Z Z as Z"}));
  std::vector<std::uint64_t> lines;
  for (const auto& import : facts.imports) lines.push_back(import.line);
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{3, 4, 5, 6}));
  EXPECT_FALSE(facts.loose);
}

TEST(KotlinRead, TopLevelFunctionsAndPropertiesAreExtensionsOnlyOfProjectTypes) {
  struct Case {
    const char* what;
    const char* text;
    Texts additions;
    bool loose;
    Texts loose_names;
    Texts arities;
  };
  const Case cases[] = {
      {"a built-in receiver is no extension", "fun String.shout() = this\n", {}, true, {"shout"}, {}},
      {"a project receiver takes a method",
       "fun Label.shout(times: Int) = this\n",
       {"Label: public method shout@1"},
       false,
       {},
       {"Label.shout/1"}},
      {"a private extension property is a private field",
       "private val Label.size: Int get() = 1\n",
       {"Label: private field size@1"},
       false,
       {},
       {}},
      {"an internal extension is internal",
       "internal fun Label.a() = 1\n",
       {"Label: internal method a@1"},
       false,
       {},
       {"Label.a/0"}},
      {"a nullable receiver names its type",
       "fun Label?.orEmpty() = 1\n",
       {"Label: public method orEmpty@1"},
       false,
       {},
       {"Label.orEmpty/0"}},
      {"the receiver's type parameter is plain", "fun <T> T.echo(): T = this\n", {}, true, {"echo"}, {}},
      {"a plain function", "fun main() {}\n", {}, true, {"main"}, {}},
      {"destructured names are loose", "val (a, b) = pair\n", {}, true, {"a", "b"}, {}},
      {"a backtick name",
       "fun Label.`is long`() = true\n",
       {"Label: public method is long@1"},
       false,
       {},
       {"Label.is long/0"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = read("A.kt", each.text);
    EXPECT_EQ(addition_texts(facts), each.additions);
    EXPECT_EQ(facts.loose, each.loose);
    EXPECT_EQ(facts.loose_names, each.loose_names);
    EXPECT_EQ(arity_texts(facts), each.arities);
  }
}

TEST(KotlinRead, AnExtensionsBodyIsReadAsItsReceiversCode) {
  const auto facts = read("A.kt", "fun Label.show(printer: Printer) {\n    printer.print(text)\n}\n");
  EXPECT_EQ(use_texts(facts), Texts{"Label uses Printer as signature"});
  EXPECT_EQ(call_texts(facts), Texts{"Label calls printer@0.print"});
  ASSERT_EQ(facts.additions.size(), 1u);
  EXPECT_EQ(facts.additions[0].span, (Span{1, 3, 0, 60}));
}

TEST(KotlinRead, StatementsAtTheTopMakeTheFileLoose) {
  struct Case {
    const char* text;
    bool loose;
  };
  const Case cases[] = {
      {"class A\n", false},
      {"object O\n", false},
      {"typealias Name = String\n", false},
      {"// a comment\n/* and another */\n", false},
      {"println(1)\n", true},
      {"#!/usr/bin/env kotlin\nclass A\n", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(read("a.kts", each.text).loose, each.loose);
  }
}

TEST(KotlinRead, RepairPassesBlankWhatTheGrammarCannotTake) {
  struct Case {
    const char* what;
    const char* text;
    Texts uses;
    Texts types;
    Texts loose_names;
  };
  const Case cases[] = {
      {"a context receiver list in a broken file leads the function with its head word",
       "context(Logger)\nfun Label.log() {}\nclass Broken {\n",
       {"Label uses context as code"},
       {},
       {}},
      {"a use-site target before a declaration gives the annotation",
       "@field:Inject\nlateinit var repo: Repo\nclass B {\n",
       {"- uses Inject as code", "- uses Repo as field"},
       {"public class B"},
       {"repo"}},
      {"a colon inside an annotation's arguments keeps its own name",
       "class A(@param:Named(\"a:b\") val x: Int) {\n  fun f( {\n}\n",
       {"A uses Named as code"},
       {"public class A"},
       {}},
      {"a multi-dollar string parses as a plain string once its dollars are blanked",
       "val s = $$\"x $y\"\nclass After {\n",
       {},
       {},
       {"s"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto facts = read("A.kt", each.text);
    EXPECT_EQ(use_texts(facts), each.uses);
    if (!each.types.empty()) EXPECT_EQ(type_texts(facts), each.types);
    if (!each.loose_names.empty()) EXPECT_EQ(facts.loose_names, each.loose_names);
  }
}

TEST(KotlinRead, BlankingKeepsTheLengthAndTheLines) {
  const std::string text = "val s = $$\"\xc3\xa9 $y\"\n\nclass After {\n  fun f() = 1\n}\nclass Broken {\n";
  const auto facts = read("A.kt", text);
  ASSERT_FALSE(facts.types.empty());
  EXPECT_EQ(facts.types[0].name, "After");
  EXPECT_EQ(facts.types[0].span.line, 3u);
  EXPECT_EQ(facts.types[0].span.start, text.find("class After"));
}

TEST(KotlinRead, ABrokenFileIsReadInPiecesWithTheirRealLines) {
  const auto facts = read("A.kt",
                          "package p\n"
                          "\n"
                          "fun broken( {\n"
                          "    val x = )\n"
                          "}\n"
                          "\n"
                          "class Kept(val name: String) {\n"
                          "    fun size() = name.length\n"
                          "}\n"
                          "@Marked\n"
                          "class Annotated\n");
  EXPECT_EQ(type_texts(facts), (Texts{"public class p.Kept", "public class p.Annotated"}));
  ASSERT_EQ(facts.types.size(), 2u);
  EXPECT_EQ(facts.types[0].span.line, 7u);
  EXPECT_EQ(member_texts(facts.types[0].members), (Texts{"public field name@7", "public method size@8"}));
  EXPECT_EQ(facts.types[1].span.line, 10u);
  EXPECT_EQ(facts.package, "p");
}

TEST(KotlinRead, NamesMetThroughImports) {
  struct Case {
    const char* what;
    const char* text;
    Texts through;
  };
  const Case cases[] = {
      {"a constant of a star import, once per function",
       "import a.*\nfun f() {\n    g(MAX_SIZE)\n    g(MAX_SIZE)\n}\n",
       {"- through g of a.*", "- through MAX_SIZE of a.*"}},
      {"a lower-case name only read comes through no star import", "import a.*\nfun f() = size\n", {}},
      {"a called lower-case name may", "import a.*\nfun f() = size()\n", {"- through size of a.*"}},
      {"an alias gives the imported name", "import a.b.Thing as T\nfun f() = T()\n", {"- through Thing of a.b.Thing"}},
      {"an imported name, read or called", "import a.b.helper\nfun f() = helper\n", {"- through helper of a.b.helper"}},
      {"one per reader",
       "import a.*\nclass A {\n    fun f() = g()\n}\nfun h() = g()\n",
       {"A through g of a.*", "- through g of a.*"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(through_texts(read("A.kt", each.text)), each.through);
  }
}

TEST(KotlinRead, TheFirstLineOfANameMetTwiceIsKept) {
  const auto facts = read("A.kt", "import a.*\nfun f() {\n    g(MAX)\n    g(MAX)\n}\n");
  std::vector<std::uint64_t> lines;
  for (const auto& through : facts.through) lines.push_back(through.line);
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{3, 3}));
}

TEST(KotlinRead, FunctionMeasures) {
  const auto facts = read("A.kt",
                          "class Walker {\n"
                          "    fun walk(steps: Int): Int {\n"
                          "        if (steps > 0 && steps < 9) return 1\n"
                          "        return when (steps) {\n"
                          "            1 -> 2\n"
                          "            else -> 3\n"
                          "        }\n"
                          "    }\n"
                          "}\n");
  ASSERT_EQ(facts.functions.size(), 1u);
  EXPECT_EQ(facts.functions[0].name, "Walker.walk");
  EXPECT_EQ(facts.functions[0].complexity, 4u);
  EXPECT_EQ(facts.functions[0].start, 2u);
  EXPECT_EQ(facts.functions[0].end, 8u);
}

TEST(KotlinRead, ACompanionObjectAndAClassDelegatedToAName) {
  const auto facts = read("shop/orders/Orders.kt", fixtures::ORDERS);
  EXPECT_EQ(type_texts(facts), (Texts{"public interface shop.orders.Repository", "public data class shop.orders.Order",
                                      "public class shop.orders.Orders", "public object shop.orders.Orders.Companion",
                                      "public object shop.orders.Orders.Factory", "public class shop.orders.Memory"}));
  ASSERT_EQ(facts.types.size(), 6u);
  EXPECT_EQ(member_texts(facts.types[2].members), (Texts{"private field repository@10", "public method first@20"}));
  EXPECT_EQ(super_texts(facts.types[2].supers), Texts{"Repository@10 implements"});
  EXPECT_EQ(member_texts(facts.types[3].members), (Texts{"public field LIMIT@12", "public method empty@13"}));
  EXPECT_EQ(super_texts(facts.types[5].supers), Texts{"Repository@23"});
  EXPECT_EQ(facts.values, (std::set<std::string>{"shop.orders.Order"}));
  EXPECT_FALSE(facts.loose);
}

TEST(KotlinRead, ExtensionsAndBacktickNamesOfWholeFiles) {
  const auto labels = read("shop/text/Labels.kt", fixtures::LABELS);
  EXPECT_EQ(addition_texts(labels), (Texts{"Label: public method shout@5", "Label: private field size@7"}));
  EXPECT_EQ(labels.loose_names, (Texts{"plain", "echo"}));
  const auto doors = read("shop/doors/Doors.kt", fixtures::DOORS);
  ASSERT_EQ(doors.types.size(), 1u);
  EXPECT_EQ(member_texts(doors.types[0].members), (Texts{"public method is open@4", "public field when@5"}));
  EXPECT_EQ(doors.loose_names, Texts{"make door"});
  EXPECT_EQ(reach_texts(doors), Texts{"- reaches is open"});
}

}  // namespace
}  // namespace qv_arch::code::kotlin
