// Type and file nodes made from hand-made facts: ids by file or by module,
// several declarations as one node, digests as wrapping sums, export macros,
// additions and the order of members, and the owners of functions.

#include "qv_arch/code/resolve/nodes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code/resolve/code_graph_dump.hpp"
#include "code/resolve/source_tree.hpp"
#include "qv_arch/code/inside/part.hpp"

namespace qv_arch::code::resolve {
namespace {

using graph::Ecosystem;
using graph::Kind;
using testing::module_in;
using testing::SourceTree;

Member method(std::string name, std::uint64_t line, MemberKind kind = MemberKind::method) {
  Member made;
  made.name = std::move(name);
  made.kind = kind;
  made.line = line;
  return made;
}

TypeFact declared(std::string name, std::uint64_t line, std::uint64_t end_line, std::vector<Member> members = {},
                  Visibility visibility = Visibility::public_) {
  TypeFact made;
  made.name = std::move(name);
  made.word = "class";
  made.visibility = visibility;
  made.span = {line, end_line, 0, 0};
  made.members = std::move(members);
  return made;
}

Facts with_types(std::vector<TypeFact> types, std::vector<std::uint64_t> digests) {
  Facts made;
  made.types = std::move(types);
  made.digests = std::move(digests);
  return made;
}

TEST(Nodes, IdsByFileForFileScopedLanguagesAndPrivateTypes) {
  SourceTree tree;
  tree.modules = {module_in("cargo:core", "core", Ecosystem::cargo), module_in("folders:jv", "jv", Ecosystem::folders)};
  tree.made("core/src/lib.rs", with_types({declared("Point", 1, 3)}, {7}))
      .made("jv/a/Box.java", with_types({declared("Box", 1, 5)}, {1}))
      .made("jv/a/Other.java", with_types({declared("Box", 1, 2, {}, Visibility::private_)}, {2}));
  const CodeGraph graph = tree.resolved();
  std::vector<std::string> ids;
  for (const auto& type : graph.types) ids.push_back(type.id);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"type:core/src/lib.rs#Point", "type:folders:jv#Box", "type:jv/a/Other.java#Box"}));
  EXPECT_EQ(graph.node("type:core/src/lib.rs#Point")->label, "Rust");
  EXPECT_EQ(graph.node("type:core/src/lib.rs#Point")->digest, of_part("core/src/lib.rs", 7));
}

TEST(Nodes, OneTypeInTwoFilesMovesToTheFileNamedAfterIt) {
  for (const bool named_first : {true, false}) {
    SCOPED_TRACE(named_first);
    // "jv/Account.java" sorts before "jv/Zz.java", and "jv/Aa.java" before "jv/Account.java".
    const std::string other = named_first ? "jv/Zz.java" : "jv/Aa.java";
    SourceTree tree;
    tree.modules = {module_in("folders:jv", "jv", Ecosystem::folders)};
    tree.made("jv/Account.java",
              with_types({declared("Account", 10, 20, {method("open", 11), method("close", 12)})}, {100}))
        .made(other, with_types({declared("Account", 3, 8, {method("open", 4), method("id", 5, MemberKind::field)})},
                                {~std::uint64_t{0}}));
    const CodeGraph graph = tree.resolved();
    ASSERT_EQ(graph.types.size(), 1u);
    const TypeNode& node = graph.types.front();
    EXPECT_EQ(node.file, "jv/Account.java");
    EXPECT_EQ(node.line, 10u);
    // Wraps past the top rather than failing.
    EXPECT_EQ(node.digest, of_part("jv/Account.java", 100) + of_part(other, ~std::uint64_t{0}));
    std::vector<std::string> members;
    for (const auto& member : node.members) members.push_back(member.name + "@" + std::to_string(member.line));
    const std::string open = named_first ? "open@11" : "open@4";
    EXPECT_EQ(members, (std::vector<std::string>{"close@12", open, "id@5"}));
  }
}

TEST(Nodes, ExportMacrosNameTheOwningModule) {
  struct Case {
    const char* what;
    std::vector<graph::Module> libraries;
    const char* macro;
    const char* defined_in;  // a file of module "cmake:core" that defines the macro; null for none
    const char* owner;
  };
  const Case cases[] = {
      {"a library's name and _EXPORT",
       {module_in("cmake:gui", "gui", Ecosystem::cmake, Kind::library, "gui")},
       "GUI_EXPORT",
       nullptr,
       "cmake:gui"},
      {"two libraries of one normal form name none",
       {module_in("cmake:l1", "l1", Ecosystem::cmake, Kind::library, "my-lib"),
        module_in("cmake:l2", "l2", Ecosystem::cmake, Kind::library, "my_lib")},
       "MY_LIB_EXPORT",
       nullptr,
       "cmake:app"},
      {"a macro a file defines wins over a library's name",
       {module_in("cmake:gui", "gui", Ecosystem::cmake, Kind::library, "gui")},
       "GUI_API",
       "core/export.h",
       "cmake:core"},
      {"a macro nobody claims", {}, "NOBODY_EXPORT", nullptr, "cmake:app"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    SourceTree tree;
    tree.modules = each.libraries;
    tree.modules.push_back(module_in("cmake:app", "app", Ecosystem::cmake, Kind::app, "app"));
    tree.modules.push_back(module_in("cmake:core", "core", Ecosystem::cmake, Kind::app, "core"));
    Facts widget = with_types({declared("Widget", 1, 9)}, {5});
    widget.exporters.emplace("Widget", each.macro);
    tree.made("app/widget.hpp", std::move(widget));
    if (each.defined_in != nullptr) {
      Facts defines;
      defines.export_macros.push_back(each.macro);
      tree.made(each.defined_in, std::move(defines));
    }
    const CodeGraph graph = tree.resolved();
    ASSERT_EQ(graph.types.size(), 1u);
    EXPECT_EQ(graph.types.front().module, each.owner);
    EXPECT_EQ(graph.types.front().id, std::string("type:") + each.owner + "#Widget");
  }
}

TEST(Nodes, AdditionsOfTheOwnModuleAndFileNodes) {
  SourceTree tree;
  tree.modules = {module_in("folders:a", "a", Ecosystem::folders), module_in("folders:b", "b", Ecosystem::folders)};
  tree.edges = {{"folders:b", "folders:a"}};
  Facts declaring = with_types({declared("Thing", 1, 10, {method("run", 2)})}, {11});
  declaring.loose = true;
  declaring.outside = 42;
  Facts adding;
  Addition more;
  more.to = "Thing";
  more.members = {method("run", 31), method("stop", 32)};
  more.span = {30, 40, 0, 0};
  adding.additions = {more};
  adding.digests = {12};
  Facts foreign;
  more.members = {method("foreign", 5)};
  foreign.additions = {more};
  foreign.digests = {13};
  tree.made("a/Thing.java", std::move(declaring))
      .made("a/More.java", std::move(adding))
      .made("b/Foreign.java", std::move(foreign));
  const CodeGraph graph = tree.resolved();
  ASSERT_EQ(graph.types.size(), 1u);
  const TypeNode& node = graph.types.front();
  // The addition of the other module changes nothing.
  EXPECT_EQ(node.digest, of_part("a/Thing.java", 11) + of_part("a/More.java", 12));
  ASSERT_EQ(node.members.size(), 2u);
  EXPECT_EQ(node.members[0].name, "run");
  EXPECT_EQ(node.members[0].line, 2u);
  EXPECT_EQ(node.members[1].name, "stop");
  ASSERT_EQ(graph.files.size(), 1u);
  EXPECT_EQ(graph.files.front(),
            (FileNode{"file:a/Thing.java", "a/Thing.java", "folders:a", of_part("a/Thing.java", 42), false}));
}

// A one-line function as the measure gives it.
functions::FunctionFact function(std::string name, std::uint64_t start) {
  functions::FunctionFact made;
  made.name = std::move(name);
  made.start = start;
  made.end = start;
  return made;
}

TEST(Nodes, FunctionsBelongToTheNarrowestDeclarationAroundThem) {
  SourceTree tree;
  tree.modules = {module_in("folders:.", "", Ecosystem::folders)};
  TypeFact outer = declared("Outer", 1, 20);
  TypeFact inner = declared("Inner", 5, 9);
  inner.scope = "Outer";
  Facts nested = with_types({outer, inner}, {1, 2});
  nested.loose = true;
  nested.functions = {function("a", 2), function("b", 6), function("c", 25)};
  Facts bare;
  bare.functions = {function("free", 1)};
  tree.made("Nested.java", std::move(nested)).made("Bare.java", std::move(bare));
  const CodeGraph graph = tree.resolved();
  std::vector<std::optional<std::string>> owners;
  for (const auto& owned : graph.functions.at("Nested.java")) owners.push_back(owned.owner);
  EXPECT_EQ(owners, (std::vector<std::optional<std::string>>{"type:folders:.#Outer", "type:folders:.#Outer.Inner",
                                                             "file:Nested.java"}));
  // No types and no loose code of its own: no owner.
  EXPECT_EQ(graph.functions.at("Bare.java").front().owner, std::nullopt);
}

TEST(Nodes, AFunctionOnATypesFirstOrLastLineIsTheTypesOnlyWhenMeasuredInsideIt) {
  SourceTree tree;
  tree.modules = {module_in("folders:.", "", Ecosystem::folders)};
  Facts one_line = with_types({declared("S", 1, 1), declared("W", 3, 5)}, {1, 2});
  one_line.loose = true;
  // S and the free function f share line 1, and so do S and its own m; W's
  // run starts on W's first line, and a lambda after W starts on W's last.
  one_line.functions = {function("f", 1), function("S.m", 1), function("W.run", 3), function("(anonymous)", 5)};
  tree.made("One.java", std::move(one_line));
  const CodeGraph graph = tree.resolved();
  std::vector<std::optional<std::string>> owners;
  for (const auto& owned : graph.functions.at("One.java")) owners.push_back(owned.owner);
  EXPECT_EQ(owners, (std::vector<std::optional<std::string>>{"file:One.java", "type:folders:.#S",
                                                             "type:folders:.#W", "file:One.java"}));
}

TEST(Nodes, TextsOfExportMacrosAndPaths) {
  EXPECT_EQ(export_stem("GUI_EXPORT"), "GUI");
  EXPECT_EQ(export_stem("CORE_API"), "CORE");
  EXPECT_EQ(export_stem("Q_DECL_EXPORT"), "Q_DECL");
  EXPECT_EQ(normal_form("My-Lib_2"), "mylib2");
  EXPECT_EQ(file_stem("a/b/c.test.ts"), "c.test");
  EXPECT_EQ(file_stem("Makefile"), "Makefile");
}

// Each node of a module's inside with the functions it lists: "file:core/mat.cpp: helper hidden".
std::vector<std::string> listed(const SourceTree& tree, const CodeGraph& graph, std::string_view module) {
  std::vector<std::string> out;
  const auto part = inside::part(tree.graph().modules, graph, module);
  for (const auto& [id, code] : part.codes) {
    if (code.word != "file") continue;
    std::string line = id + ":";
    for (const auto& member : code.members) line += " " + member.name;
    out.push_back(std::move(line));
  }
  return out;
}

// C and C++: a source keeps the free functions of its own beside the class its
// header declares; a member defined outside its class is the class's, in
// whichever module the class is declared, and one of a class the tree does not
// know is no function of the file; a friend defined in its class is a function
// of its file.
TEST(Nodes, CAndCppFunctionsBelongWhereTheirDefinitionsSay) {
  SourceTree tree;
  tree.modules = {module_in("folders:core", "core", Ecosystem::folders),
                  module_in("folders:img", "img", Ecosystem::folders)};
  tree.edges = {{"folders:img", "folders:core"}};
  tree.read("core/mat.h", "class Mat {\npublic:\n  Mat();\n  void addref();\n  void release();\n};\n")
      .read("core/mat.cpp",
            "#include \"mat.h\"\nstatic int helper(int a) { return a; }\nnamespace {\nint hidden(int a) { return a; }\n}\n"
            "Mat::Mat() {}\nvoid Mat::addref() { helper(1); }\n")
      .read("core/v.h", "struct V {\n  friend void swap(V& a, V& b) {}\n  int x;\n};\n")
      .read("img/filter.cpp",
            "#include <opencv2/core/mat.hpp>\nvoid Mat::release() {}\nvoid Ghost::run() {}\nnamespace cv {\n"
            "void blur(int) {}\n}\nvoid cv::sharpen(int) {}\n")
      // A class of that name private to another source is not the one the definition names.
      .read("img/ghost.cpp", "struct Ghost {\n  int g;\n};\n");
  const CodeGraph graph = tree.resolved();
  EXPECT_EQ(listed(tree, graph, "folders:core"),
            (std::vector<std::string>{"file:core/mat.cpp: helper hidden", "file:core/v.h: swap"}));
  EXPECT_EQ(listed(tree, graph, "folders:img"), (std::vector<std::string>{"file:img/filter.cpp: blur sharpen"}));
  std::vector<std::optional<std::string>> owners;
  for (const auto& owned : graph.functions.at("img/filter.cpp")) owners.push_back(owned.owner);
  EXPECT_EQ(owners, (std::vector<std::optional<std::string>>{"type:folders:core#Mat", std::nullopt,
                                                             "file:img/filter.cpp", "file:img/filter.cpp"}));
}

}  // namespace
}  // namespace qv_arch::code::resolve
