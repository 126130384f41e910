// Java modules read by the reader and linked by the resolver: the links between
// types of different files, packages and modules come from the facts alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"

namespace qv_arch::code::java {
namespace {

using resolve::testing::module_in;
using resolve::testing::SourceTree;
using ::testing::Contains;
using ::testing::Not;

using Link = std::tuple<std::string, std::string, std::string>;  // from, kind, to

// Edges become text triples in a set, so duplicates collapse and their order is lost. A test can
// ask whether a link is there, but not how often it was found.
std::set<Link> links(const resolve::CodeGraph& graph) {
  std::set<Link> out;
  for (const auto& edge : graph.edges) out.emplace(edge.from, std::string(name(edge.kind)), edge.to);
  return out;
}

// A library of shapes and an app that depends on it, as two Maven modules.
SourceTree shapes_and_app() {
  SourceTree tree;
  tree.modules = {module_in("maven:lib", "lib", graph::Ecosystem::maven),
                  module_in("maven:app", "app", graph::Ecosystem::maven)};
  // The pair runs from the dependent module to the one it depends on, so app sees the types of lib
  // and not the other way round.
  tree.edges = {{"maven:app", "maven:lib"}};
  tree.read("lib/src/main/java/com/acme/shapes/Shape.java",
            "package com.acme.shapes;\n\npublic interface Shape {\n    double area();\n}\n");
  tree.read("lib/src/main/java/com/acme/shapes/Circle.java",
            "package com.acme.shapes;\n\npublic final class Circle implements Shape {\n"
            "    private final double r;\n\n    public Circle(double r) { this.r = r; }\n\n"
            "    @Override\n    public double area() { return Math.PI * r * r; }\n}\n");
  // Nothing imports this subpackage. In Java com.acme.shapes.* does not reach into
  // com.acme.shapes.internal, so Cache serves as the type that Main must not be linked to.
  tree.read("lib/src/main/java/com/acme/shapes/internal/Cache.java",
            "package com.acme.shapes.internal;\n\npublic class Cache {}\n");
  // Shape and Circle are never imported by name here, so both links from Main have to come through
  // the on-demand import.
  tree.read("app/src/main/java/com/acme/app/Main.java",
            "package com.acme.app;\n\nimport com.acme.shapes.*;\n\npublic class Main {\n"
            "    public static void main(String[] args) {\n        Shape shape = new Circle(2);\n"
            "        System.out.println(shape.area());\n    }\n}\n");
  // This file imports Circle by name, and it lies in the test source set of app, while Main lies
  // in the main one of the same module.
  tree.read("app/src/test/java/com/acme/app/MainTest.java",
            "package com.acme.app;\n\nimport com.acme.shapes.Circle;\n\nclass MainTest {\n"
            "    void area() { new Circle(1).area(); }\n}\n");
  return tree;
}

TEST(JavaEdges, TypesOfOtherFilesPackagesAndModulesAreLinked) {
  const auto graph = shapes_and_app().resolved();
  const auto found = links(graph);
  // An id joins the module's id and the type's qualified name with "#", so equal names in two
  // modules stay apart.
  const std::string shape = "type:maven:lib#com.acme.shapes.Shape";
  const std::string circle = "type:maven:lib#com.acme.shapes.Circle";
  const std::string main = "type:maven:app#com.acme.app.Main";
  const std::string test = "type:maven:app#com.acme.app.MainTest";
  EXPECT_THAT(found, Contains(Link{circle, "implements", shape})) << resolve::testing::dump(graph);
  EXPECT_THAT(found, Contains(Link{main, "uses", shape}));
  EXPECT_THAT(found, Contains(Link{main, "uses", circle}));
  EXPECT_THAT(found, Contains(Link{test, "uses", circle}));
  EXPECT_THAT(found, Not(Contains(Link{main, "uses", "type:maven:lib#com.acme.shapes.internal.Cache"})));
  const auto* interface = graph.node(shape);
  ASSERT_NE(interface, nullptr);
  EXPECT_EQ(interface->kind, TypeKind::interface);
  // Shape is written without the word abstract: being an interface is enough, just as having no
  // body is enough for area below.
  EXPECT_TRUE(interface->abstract_);
  EXPECT_EQ(interface->file, "lib/src/main/java/com/acme/shapes/Shape.java");
  EXPECT_EQ(interface->line, 3u);
  ASSERT_EQ(interface->members.size(), 1u);
  EXPECT_EQ(interface->members[0].name, "area");
  EXPECT_TRUE(interface->members[0].abstract_);
  const auto* tested = graph.node(test);
  ASSERT_NE(tested, nullptr);
  EXPECT_TRUE(tested->test);
  EXPECT_FALSE(graph.node(main)->test);
}

}  // namespace
}  // namespace qv_arch::code::java
