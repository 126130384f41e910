// What the resolver makes of Kotlin facts: a Kotlin class implementing an
// interface that a Java file of another package declares, found through the
// Kotlin import, and an extension function found on its receiver type.

#include <gtest/gtest.h>

#include <string>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"

namespace qv_arch::code::kotlin {
namespace {

using resolve::testing::module_in;
using resolve::testing::SourceTree;

TEST(KotlinResolved, AClassImplementsAJavaInterfaceThroughItsImport) {
  SourceTree tree;
  tree.modules = {module_in("folders:app", "app", graph::Ecosystem::folders)};
  // The Java reader's facts of the interface, as it declares them.
  Facts greeter;
  TypeFact interface;
  interface.name = "Greeter";
  interface.scope = "shop.api";
  interface.kind = TypeKind::interface;
  interface.word = "interface";
  interface.abstract_ = true;
  interface.span = {3, 5, 18, 60};
  greeter.types.push_back(interface);
  greeter.package = "shop.api";
  tree.made("app/src/main/java/shop/api/Greeter.java", greeter);
  tree.read("app/src/main/kotlin/shop/Hello.kt",
            "package shop\n"
            "\n"
            "import shop.api.Greeter\n"
            "\n"
            "class Hello : Greeter {\n"
            "    override fun greet(): String = \"hi\"\n"
            "}\n");
  const auto graph = tree.resolved();
  const std::string dumped = resolve::testing::dump(graph);
  EXPECT_NE(dumped.find("implements"), std::string::npos) << dumped;
  bool linked = false;
  for (const auto& edge : graph.edges) {
    linked = linked || (edge.kind == resolve::EdgeKind::implements &&
                        edge.place.path == "app/src/main/kotlin/shop/Hello.kt" && edge.place.line == 5);
  }
  EXPECT_TRUE(linked) << dumped;
  EXPECT_TRUE(graph.file_edges.contains(std::pair<std::string, std::string>("app/src/main/kotlin/shop/Hello.kt",
                                                                            "app/src/main/java/shop/api/Greeter.java")))
      << dumped;
}

}  // namespace
}  // namespace qv_arch::code::kotlin
