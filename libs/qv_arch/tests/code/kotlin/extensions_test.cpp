// Kotlin extension functions in a module's inside: one of a type of the
// module is that type's method, one of any other type (a library's Job, a
// Deferred<T>) stays a function of its file, whether or not the file also
// declares a class, and the code in it is the file's.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "code/resolve/source_tree.hpp"
#include "qv_arch/code/inside/part.hpp"

namespace qv_arch::code::kotlin {
namespace {

TEST(KotlinExtensions, OfOtherTypesStayInTheirFile) {
  resolve::testing::SourceTree tree;
  tree.modules = {resolve::testing::module_in("gradle:app", "app", graph::Ecosystem::gradle)};
  tree.read("app/src/main/kotlin/a/Holder.kt",
            "package a\nimport kotlinx.coroutines.Job\nimport kotlinx.coroutines.Deferred\n"
            "class Holder {\n  fun run() {}\n}\n"
            "fun Job.cancelAll() { Store().keep(this) }\n"
            "suspend fun <T> Deferred<T>.awaitOrNull(): T? = null\n"
            "fun Holder.extra() {}\n")
      .read("app/src/main/kotlin/a/Jobs.kt",
            "package a\nimport kotlinx.coroutines.Job\nfun Job.stopAll() {}\n"
            "suspend fun <T> Deferred<T>.awaitOr(): T? = null\n")
      .read("app/src/main/kotlin/a/Store.kt", "package a\nclass Store {\n  fun keep(x: Any) {}\n}\n");
  const auto modules = tree.graph().modules;
  const auto inside = inside::part(modules, tree.resolved(), "gradle:app");
  std::map<std::string, std::set<std::string>> members;  // node name to its members
  for (const auto& node : inside.graph.modules) {
    auto& names = members[node.name];
    for (const auto& member : inside.codes.at(node.id).members) names.insert(member.name);
  }
  EXPECT_EQ(members, (std::map<std::string, std::set<std::string>>{
                         {"Holder", {"extra", "run"}},
                         {"Holder.kt", {"awaitOrNull", "cancelAll"}},
                         {"Jobs.kt", {"awaitOr", "stopAll"}},
                         {"Store", {"keep"}},
                     }));
  // The code of an extension kept in its file is the file's: it uses Store.
  std::set<std::string> edges;
  for (const auto& edge : inside.graph.edges) edges.insert(edge.from + ">" + edge.to);
  EXPECT_TRUE(edges.contains("file:app/src/main/kotlin/a/Holder.kt>" + resolve::type_id("gradle:app", "a.Store")))
      << ::testing::PrintToString(edges);
}

}  // namespace
}  // namespace qv_arch::code::kotlin
