// The Kotlin reader's declarations: the words, kinds, visibility, supertypes
// and members of types, and the names their constructors and members bind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/kotlin/texts.hpp"
#include "code/rust/facts_text.hpp"
#include "code/worker_stack.hpp"
#include "qv_arch/code/kotlin/read.hpp"

namespace qv_arch::code::kotlin {
namespace {

using namespace qv_arch::code::testing;
using namespace qv_arch::code::kotlin_texts;
using Texts = std::vector<std::string>;

TEST(KotlinDeclarations, WordsKindsAndAbstractness) {
  struct Case {
    const char* text;
    const char* type;
    TypeKind kind;
    bool abstract_;
  };
  const Case cases[] = {
      {"fun interface Run {\n    fun run()\n}\n", "public fun interface Run", TypeKind::interface, true},
      {"sealed interface Shape\n", "public sealed interface Shape", TypeKind::interface, true},
      {"interface Plain\n", "public interface Plain", TypeKind::interface, true},
      {"sealed class Node\n", "public sealed class Node", TypeKind::class_, true},
      {"abstract class Base\n", "public class Base", TypeKind::class_, true},
      {"enum class Color { RED }\n", "public enum class Color", TypeKind::enum_, false},
      {"annotation class Marker\n", "public annotation class Marker", TypeKind::class_, false},
      {"data class Point(val x: Int)\n", "public data class Point", TypeKind::class_, false},
      {"@JvmInline\nvalue class Id(val raw: Long)\n", "public value class Id", TypeKind::class_, false},
      {"open class Open\n", "public class Open", TypeKind::class_, false},
      {"object Single\n", "public object Single", TypeKind::class_, false},
      {"private class Hidden\n", "private class Hidden", TypeKind::class_, false},
      {"internal class Inside\n", "internal class Inside", TypeKind::class_, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    const auto facts = read("A.kt", each.text);
    ASSERT_EQ(facts.types.size(), 1u);
    EXPECT_EQ(type_texts(facts), Texts{each.type});
    EXPECT_EQ(facts.types[0].kind, each.kind);
    EXPECT_EQ(facts.types[0].abstract_, each.abstract_);
  }
}

TEST(KotlinDeclarations, CompanionObjectsAreTypesInTheirOuterType) {
  const auto facts = read("A.kt",
                          "package p\n"
                          "class Outer {\n"
                          "    inner class Inner {\n"
                          "        companion object {\n"
                          "            fun make() = 1\n"
                          "        }\n"
                          "    }\n"
                          "    companion object Factory {\n"
                          "        val count = 0\n"
                          "    }\n"
                          "}\n");
  EXPECT_EQ(type_texts(facts), (Texts{"public class p.Outer", "public class p.Outer.Inner",
                                      "public object p.Outer.Inner.Companion", "public object p.Outer.Factory"}));
  EXPECT_EQ(all_members(facts), (Texts{"Companion: public method make@5", "Factory: public field count@9"}));
  EXPECT_EQ(arity_texts(facts), Texts{"Outer.Inner.Companion.make/0"});
}

TEST(KotlinDeclarations, Supertypes) {
  struct Case {
    const char* text;
    Texts supers;
  };
  const Case cases[] = {
      {"class A : Base(), Plain, Shown by shown\n", {"A: Base@1 extends", "A: Plain@1", "A: Shown@1 implements"}},
      {"enum class E : Plain { X }\n", {"E: Plain@1 implements"}},
      {"interface I : Base, Other\n", {"I: Base@1 extends", "I: Other@1 extends"}},
      {"import a.b.Thing as T\nclass A : T\n", {"A: a.b.Thing@2"}},
      {"class A : java.io.Serializable\n", {"A: java.io.Serializable@1"}},
      {"class A : List<Item>\n", {"A: List@1"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(all_supers(read("A.kt", each.text)), each.supers);
  }
}

TEST(KotlinDeclarations, AClassDelegatedToANameKeepsItsBody) {
  const auto facts = read("A.kt", "class A(val b: B) : Shown by b {\n    fun show() = 1\n}\n");
  EXPECT_EQ(all_members(facts), (Texts{"A: public field b@1", "A: public method show@2"}));
}

TEST(KotlinDeclarations, ConstructorParameters) {
  const auto facts =
      read("A.kt",
           "package p.q\n"
           "class Outer {\n"
           "    data class Point(val at: Place, near: Area, private var mark: Mark, override val id: Key)\n"
           "}\n");
  EXPECT_EQ(all_members(facts),
            (Texts{"Point: public field at@3", "Point: private field mark@3", "Point: public field id@3"}));
  EXPECT_EQ(facts.values, (std::set<std::string>{"p.q.Outer.Point"}));
  EXPECT_EQ(use_texts(facts), (Texts{"Outer.Point uses Place as field", "Outer.Point uses Area as signature",
                                     "Outer.Point uses Mark as field", "Outer.Point uses Key as field"}));
  EXPECT_EQ(binding_texts(facts),
            (Texts{"Outer.Point binds at: Place as field", "Outer.Point binds near: Area as signature",
                   "Outer.Point binds mark: Mark as field", "Outer.Point binds id: Key as code"}));
}

TEST(KotlinDeclarations, InterfaceMembersWithoutBodiesAreAbstract) {
  const auto facts = read("A.kt",
                          "interface I {\n"
                          "    fun plain()\n"
                          "    fun bodied() = 1\n"
                          "    val bare: Int\n"
                          "    val got: Int get() = 1\n"
                          "    val given: Int = 1\n"
                          "    val lazyOne by lazy { 1 }\n"
                          "}\n"
                          "abstract class C {\n"
                          "    abstract fun must()\n"
                          "    fun may() {}\n"
                          "}\n");
  EXPECT_EQ(all_members(facts),
            (Texts{"I: public method plain abstract@2", "I: public method bodied@3", "I: public field bare abstract@4",
                   "I: public field got@5", "I: public field given@6", "I: public field lazyOne@7",
                   "C: public method must abstract@10", "C: public method may@11"}));
}

TEST(KotlinDeclarations, Visibility) {
  struct Case {
    const char* text;
    Texts types;
    Texts members;
  };
  const Case cases[] = {
      {"class A {\n    protected class B\n}\n", {"public class A", "internal class A.B"}, {}},
      {"package a.internal.b\nclass A {\n    fun f() {}\n}\n",
       {"hidden class a.internal.b.A"},
       {"A: public method f@3"}},
      {"package a.internals\nclass A\n", {"public class a.internals.A"}, {}},
      {"package a.internal\nprivate class A\n", {"private class a.internal.A"}, {}},
      {"class A {\n    private fun f() {}\n    protected val v = 1\n    internal fun g() {}\n}\n",
       {"public class A"},
       {"A: private method f@2", "A: internal field v@3", "A: internal method g@4"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    const auto facts = read("A.kt", each.text);
    EXPECT_EQ(type_texts(facts), each.types);
    EXPECT_EQ(all_members(facts), each.members);
  }
}

TEST(KotlinDeclarations, EnumEntriesAreFields) {
  const auto facts =
      read("A.kt", "enum class Color(val rgb: Int) {\n    RED(1),\n    GREEN(2);\n    fun hex() = rgb\n}\n");
  EXPECT_EQ(all_members(facts), (Texts{"Color: public field rgb@1", "Color: public field RED@2",
                                       "Color: public field GREEN@3", "Color: public method hex@4"}));
}

TEST(KotlinDeclarations, PropertiesBindTheirWrittenOrConstructedType) {
  struct Case {
    const char* what;
    const char* text;
    Texts bindings;
  };
  const Case cases[] = {
      {"a written type", "class A {\n    val repo: Repo = make()\n}\n", {"A binds repo: Repo as field"}},
      {"a call of an upper-case name", "class A {\n    val repo = Repo()\n}\n", {"A binds repo: Repo as field"}},
      {"with its dotted prefix", "class A {\n    val repo = a.b.Repo()\n}\n", {"A binds repo: a.b.Repo as field"}},
      {"a call of a lower-case name", "class A {\n    val repo = make()\n}\n", {}},
      {"a call of a member of an upper-case name", "class A {\n    val repo = Repo.make()\n}\n", {}},
      {"a destructuring declaration", "class A {\n    fun f() {\n        val (a, b) = Pair(1, 2)\n    }\n}\n", {}},
      {"a local", "class A {\n    fun f() {\n        val r = Repo()\n    }\n}\n", {"A binds r@14: Repo as code"}},
      {"an override is code",
       "class A : I {\n    override val repo: Repo = Repo()\n}\n",
       {"A binds repo: Repo as code"}},
      {"a parameter typed with a built-in name", "class A {\n    fun f(xs: List<Item>) {}\n}\n", {}},
      {"a parameter typed with a type parameter", "class A<T> {\n    fun f(x: T, y: T.Inner) {}\n}\n", {}},
      {"a parameter of a project type", "class A {\n    fun f(x: Item?) {}\n}\n", {"A binds x@14: Item as signature"}},
      {"an overriding function's parameters are code",
       "class A {\n    override fun f(x: Item) {}\n}\n",
       {"A binds x@14: Item as code"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(binding_texts(read("A.kt", each.text)), each.bindings);
  }
}

TEST(KotlinDeclarations, FieldsKeptFromPlainNames) {
  const auto facts = read("A.kt",
                          "class A(repo: Repo) {\n"
                          "    private val kept = repo\n"
                          "    fun f() {\n"
                          "        kept.find()\n"
                          "    }\n"
                          "}\n");
  EXPECT_EQ(call_texts(facts), (Texts{"A calls kept.find", "A calls repo.find"}));
}

TEST(KotlinDeclarations, TypesNestedDeeperThanTheLimitAreReadAsCode) {
  const auto nested = [](int depth) {
    std::string text;
    for (int level = 0; level < depth; ++level) text += " class C" + std::to_string(level) + " {\n";
    text += " class Deep {\n  fun f(x: Item) {}\n }\n";
    for (int level = 0; level < depth; ++level) text += " }\n";
    return text;
  };
  on_worker_stack([&] {
    const auto within = read("A.kt", nested(39));
    EXPECT_EQ(within.types.size(), 40u);
    EXPECT_EQ(within.types.back().name, "Deep");
    const auto beyond = read("A.kt", nested(40));
    EXPECT_EQ(beyond.types.size(), 40u);
    EXPECT_EQ(beyond.types.back().name, "C39");
    EXPECT_EQ(use_texts(beyond), Texts{"C0.C1.C2.C3.C4.C5.C6.C7.C8.C9.C10.C11.C12.C13.C14.C15.C16.C17.C18.C19.C20.C21."
                                       "C22.C23.C24.C25.C26.C27.C28.C29.C30.C31.C32.C33.C34.C35.C36.C37.C38.C39 uses "
                                       "Item as code"});
  });
}

}  // namespace
}  // namespace qv_arch::code::kotlin
