// Java and Kotlin package folders named like a build tool's output folder
// (target, build, obj, out, vendor, third_party) below a source folder are
// read, held to universal-ctags over the real trees the tests fetch: Spring's
// framework (org/springframework/aop/target) and the Kotlin compiler
// (org/jetbrains/kotlin/konan/target). Every file of them ctags tags is a
// source the readers read, and their types and methods are read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "qv_arch/code/languages.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/go_list.hpp"
#include "readers/written.hpp"

namespace qv_arch::readers {
namespace {

namespace fs = std::filesystem;

bool jvm(const std::string& path) { return path.ends_with(".java") || path.ends_with(".kt"); }

// Whether a folder below a "src" folder has one of the names build tools give their output.
bool in_named_package(const std::string& path) {
  static const std::set<std::string> names{"target", "build", "obj", "out", "vendor", "third_party"};
  bool in_sources = false;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    if (slash == std::string::npos) return false;
    const auto folder = path.substr(start, slash - start);
    if (in_sources && names.contains(folder)) return true;
    in_sources = in_sources || folder == "src";
    start = slash + 1;
  }
}

TEST(SourceFoldersYardstick, PackageFoldersNamedLikeOutputAreReadAsCtagsTagsThem) {
  struct Tree {
    const char* name;
    fs::path top;
  };
  const fs::path fetched_gradle = qv_testing::build::gradle_corpora;
  const Tree trees[] = {
      {"Spring's framework", fetched(fetched_gradle, "libspring-java")},
      {"the Kotlin compiler", fetched(fetched_gradle.parent_path() / "code/kotlin", "kotlin")},
  };
  bool any = false;
  for (const auto& tree : trees) {
    if (tree.top.empty()) continue;
    any = true;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree.top)) {
      if (!entry.is_regular_file()) continue;
      const auto path = fs::relative(entry.path(), tree.top).generic_string();
      if (jvm(path) && in_named_package(path)) files.push_back(path);
    }
    ASSERT_FALSE(files.empty()) << tree.name;
    std::size_t read_types = 0, read_methods = 0, left_out = 0;
    std::string listed;
    for (const auto& path : files) {
      left_out += !code::is_source(path);
      EXPECT_TRUE(code::is_source(path)) << path;
      std::ifstream in(tree.top / path, std::ios::binary);
      const auto facts = code::read(path, std::string(std::istreambuf_iterator<char>(in), {}));
      read_types += facts.types.size();
      for (const auto& type : facts.types)
        for (const auto& member : type.members) read_methods += member.kind == code::MemberKind::method;
      listed += (tree.top / path).string() + "\n";
    }
    // ctags's types and methods of the same files.
    const fs::path list = fs::temp_directory_path() / ("qv-source-folders-" + std::to_string(::getpid()));
    std::ofstream(list) << listed;
    const auto tags = qv_testing::go_list::run("ctags --output-format=json --fields=+K -f - -L '" + list.string() + "'");
    fs::remove(list);
    std::size_t tagged_types = 0, tagged_methods = 0;
    for (const auto& line : qv_testing::go_list::split(tags, '\n')) {
      for (const char* kind : {"\"kind\": \"class\"", "\"kind\": \"interface\"", "\"kind\": \"enum\"",
                               "\"kind\": \"annotation\"", "\"kind\": \"object\""})
        tagged_types += line.find(kind) != std::string::npos;
      tagged_methods += line.find("\"kind\": \"method\"") != std::string::npos;
    }
    std::printf("%s: %zu Java and Kotlin files in such package folders, %zu of them left out: ctags tags %zu types "
                "and %zu methods in them, the readers read %zu types and %zu methods of types\n",
                tree.name, files.size(), left_out, tagged_types, tagged_methods, read_types, read_methods);
    EXPECT_GT(tagged_types, 0U) << tree.name;
    // The readers' types are ctags's, up to the differences the corpus comparisons explain by rule.
    EXPECT_GE(read_types * 10, tagged_types * 9) << tree.name;
  }
  if (!any) GTEST_SKIP() << "neither tree is fetched: run testing/arch/cmake_corpora.sh and code_corpora.sh";
}

}  // namespace
}  // namespace qv_arch::readers
