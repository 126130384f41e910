/*
 * Feeds the folder reader lists of paths without texts and compares the modules it makes. Only the
 * top folder of a path counts: `src/main.rs` and `src/util/x.py` together give the one module
 * `folders:src`. Files at the top, hidden folders, left-out folders and folders without sources
 * give none.
 */
#include "qv_arch/readers/folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::readers::folders {
namespace {

using graph::Kind;

TEST(FolderLayout, EveryTopFolderWithSourcesIsAModule) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, Kind>> modules;  // (id, kind)
  };
  const Case cases[] = {
      {"top files only", {"README.md", "setup.cfg", "main.py"}, {}},
      {"two folders",
       {"src/main.rs", "src/util/x.py", "tests/a_test.go"},
       {{"folders:src", Kind::library}, {"folders:tests", Kind::test}}},
      {"documents only", {"docs/a.md", "docs/b.txt"}, {}},
      {"hidden folder", {".github/workflows/x.py"}, {}},
      {"left out", {"node_modules/x/index.js", "vendor/a.go"}, {}},
      {"case kept", {"app/Main.JAVA"}, {}},
      {"examples stay libraries", {"examples/demo.c", "test/t.cc"},
       {{"folders:examples", Kind::library}, {"folders:test", Kind::test}}},
      {"extension of the file only", {"lib.rs/README"}, {}},
  };
  for (const auto& c : cases) {
    // A fresh project for each case, so no path carries over to the next.
    project::Project project;
    project.files.insert(c.files.begin(), c.files.end());
    auto found = read(project);
    std::vector<std::pair<std::string, Kind>> modules;
    for (const auto& m : found.modules) {
      modules.emplace_back(m.id, m.kind);
      EXPECT_EQ(m.ecosystem, graph::Ecosystem::folders) << c.name;
      EXPECT_EQ(m.dir, m.name) << c.name;
      EXPECT_EQ(m.build_file, m.dir) << c.name;
    }
    // Vectors compare in order, so the sequence of the modules is checked as well as their ids and
    // kinds.
    EXPECT_EQ(modules, c.modules) << c.name;
    EXPECT_TRUE(found.edges.empty() && found.places.empty()) << c.name;
  }
}

}  // namespace
}  // namespace qv_arch::readers::folders
