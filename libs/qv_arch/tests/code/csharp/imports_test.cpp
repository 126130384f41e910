// The files a C# using names, asked of the tree's index over facts the reader
// made, which C# paths are test code, and what the resolver links of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/owned_tree.hpp"
#include "code/resolve/source_tree.hpp"
#include "qv_arch/code/csharp/read.hpp"

namespace qv_arch::code::csharp {
namespace {

using Paths = std::vector<std::string>;

// One module of C# files, each read from its text.
struct Tree {
  resolve::testing::Tree tree;

  explicit Tree(std::vector<std::pair<std::string, std::string>> files)
      : tree({resolve::testing::module("m", "m", "")}, {}, owned(files)) {
    // The reader's facts go in here, before a test calls built() for the index. They are stored
    // under the same paths that owned() assigns to the module.
    for (const auto& [path, text] : files) tree.facts.emplace(path, std::make_shared<const Facts>(read(path, text)));
  }
  static std::vector<std::pair<std::string, std::string>> owned(
      const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::pair<std::string, std::string>> out;
    // The id must match the one module made in the constructor.
    for (const auto& [path, text] : files) out.emplace_back(path, "m");
    return out;
  }
};

TEST(CSharpImports, UsingsNameTheFilesOfANamespaceOrOfATypeInIt) {
  // Both ways of writing a namespace are present, with braces in A.cs and with a semicolon in
  // B.cs, and a using must find the two together.
  Tree files({{"A.cs", "namespace System.Text { class A {} }"},
              {"B.cs", "namespace System.Text;\nclass B {}\n"},
              {"src/Pricing/Calculator.cs", "namespace Shop.Pricing;\nstatic class Calculator {}\n"},
              {"src/Pricing/Rules.cs", "namespace Shop.Pricing;\nclass Rules {}\n"},
              {"Top.cs", "class Top {}\n"}});
  const auto& index = files.tree.built();
  struct Case {
    std::string spec;
    Paths expected;
  };
  // A name can stand for a whole namespace or for one type in it. Shop.Pricing.Calculator gives
  // one file, Shop.Pricing gives both, and Shop.Pricing.Missing gives none instead of falling back
  // to the files of its namespace.
  const Case cases[] = {
      {"System.Text", {"A.cs", "B.cs"}},
      {"Shop.Pricing.Calculator", {"src/Pricing/Calculator.cs"}},
      {"Shop.Pricing", {"src/Pricing/Calculator.cs", "src/Pricing/Rules.cs"}},
      {"Shop.Pricing.Missing", {}},
      {"Foo", {}},
      // The empty scope is that of every top-level type: these name nothing.
      {"", {}},
      {".Top", {}},
      {"Top.", {}},
      {"/", {}},
      {"..", {}},
      {"../../../../etc/passwd", {}},
      {"/etc/passwd", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(imports("Any.cs", c.spec, index), c.expected);
  }
  std::string long_spec = "a";
  // Builds a name of 20,001 characters that matches nothing. The time is printed for the reader;
  // the check is on the result alone.
  for (int at = 0; at < 10000; ++at) long_spec += ".a";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(imports("Any.cs", long_spec, index), Paths{});
  std::printf("10,000 parts: %lld us\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                    std::chrono::steady_clock::now() - start)
                                                                    .count()));
}

TEST(CSharpImports, NameOnlyWhatTheTreeHoldsNeverTheDisk) {
  // A real file outside the tree, at the very path a using could spell.
  const auto outside = std::filesystem::temp_directory_path() / "qv_csharp_outside";
  std::filesystem::create_directories(outside / "Secret");
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the lookups start.
  std::ofstream(outside / "Secret" / "Key.cs") << "namespace Secret;\nclass Key {}\n";
  Tree files(std::vector<std::pair<std::string, std::string>>{{"src/App.cs", "namespace App;\nclass Main {}\n"}});
  const auto& index = files.tree.built();
  // The same file is spelled as a type name, as an absolute path and as a path climbing out of the
  // tree. None may match, since the tree holds only src/App.cs.
  const std::string specs[] = {"Secret.Key", outside.string() + "/Secret/Key", "../qv_csharp_outside/Secret.Key"};
  for (const auto& spec : specs) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(imports("src/App.cs", spec, index), Paths{});
  }
  // Reached even when a lookup gives the wrong answer, because EXPECT_EQ lets the test carry on.
  std::filesystem::remove_all(outside);
}

TEST(CSharpTest, KnowsTestCodeByFileAndFolderNames) {
  struct Case {
    const char* path;
    bool expected;
  };
  // Endings decide, and case matters: Test, Tests and Specs count for a file, the singular Spec
  // does not. A folder may end in Tests, .Test or .Specs, so Shop.Test counts while a folder
  // called just Test does not.
  const Case cases[] = {
      {"OrderTests.cs", true},
      {"OrderTest.cs", true},
      {"OrderSpecs.cs", true},
      {"Test.cs", true},
      {"Testing.cs", false},
      {"OrderSpec.cs", false},
      {"ordertests.cs", false},
      {"Shop.Tests/Orders/Order.cs", true},
      {"src/UnitTests/Order.cs", true},
      {"Shop.Test/Order.cs", true},
      {"Shop.Specs/Order.cs", true},
      {"tests/Order.cs", false},
      {"Test/Order.cs", false},
      {"Shop.Spec/Order.cs", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.path), c.expected) << c.path;
}

TEST(CSharpResolve, APartialClassInTwoFilesIsOneTypeThatBothLink) {
  using graph::Ecosystem;
  resolve::testing::SourceTree tree;
  tree.modules = {resolve::testing::module_in("dotnet:Shop", "Shop", Ecosystem::dotnet),
                  resolve::testing::module_in("dotnet:App", "App", Ecosystem::dotnet)};
  // App is the module that uses Shop, matching the link expected from Program.cs to Order.
  tree.edges = {{"dotnet:App", "dotnet:Shop"}};
  // The parts of Order share out the evidence: this one mentions Line, the other Money and
  // IPriced. If they were kept as separate types, no single id could hold all three links.
  tree.read("Shop/Order.cs", "namespace Shop;\npublic partial class Order\n{\n    public Line First() => null;\n}\n")
      .read("Shop/Order.Lines.cs",
            "namespace Shop\n{\n    public partial class Order : IPriced\n    {\n        Money total;\n    }\n}\n")
      .read("Shop/Line.cs", "namespace Shop;\npublic class Line {}\n")
      .read("Shop/Money.cs", "namespace Shop;\npublic struct Money {}\n")
      .read("Shop/IPriced.cs", "namespace Shop;\npublic interface IPriced {}\n")
      .read("App/Program.cs", "using Shop;\nvar order = new Order();\norder.First();\n");
  const resolve::CodeGraph graph = tree.resolved();
  // Looks for an edge of whatever kind between the two ids.
  const auto linked = [&](std::string_view from, std::string_view to) {
    for (const auto& each : graph.edges_from(from)) {
      if (each.to == to) return true;
    }
    return false;
  };
  const std::string order = "type:dotnet:Shop#Shop.Order";
  EXPECT_TRUE(linked(order, "type:dotnet:Shop#Shop.Line")) << resolve::testing::dump(graph);
  EXPECT_TRUE(linked(order, "type:dotnet:Shop#Shop.Money")) << resolve::testing::dump(graph);
  EXPECT_TRUE(linked(order, "type:dotnet:Shop#Shop.IPriced")) << resolve::testing::dump(graph);
  // Program.cs has only top-level code, so the link starts from the file's id instead of a type's.
  EXPECT_TRUE(linked("file:App/Program.cs", order)) << resolve::testing::dump(graph);
}

}  // namespace
}  // namespace qv_arch::code::csharp
