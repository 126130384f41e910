// The languages' import functions, reached through the language table, asking
// the real file index of a small tree per language: owned files only, module
// folders by name and reach, and the entries a package offers.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "code/resolve/owned_tree.hpp"
#include "qv_arch/code/languages.hpp"

namespace qv_arch::code::resolve {
namespace {

using testing::module;
using testing::Tree;
using Paths = std::vector<std::string>;

// One question to an import function: the importing file, the text of its import, and the paths
// expected back. The paths are compared as a list, so their order counts.
struct ImportCase {
  const char* what;
  const char* from;
  const char* specifier;
  Paths expected;
};

// The language is taken from the importer's path, and the import function from that language's
// entry in the table. A case therefore needs no language of its own, only a file name with the
// right extension.
void expect_candidates(const Index& index, std::span<const ImportCase> cases) {
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    const auto language = code_index(each.from);
    // Guards the access through the optional on the next line. A failed ASSERT returns from this
    // helper only, so the remaining cases of the list are skipped while the calling test goes on.
    ASSERT_TRUE(language.has_value());
    EXPECT_EQ(CODE_LANGUAGES[*language].imports(each.from, each.specifier, index), each.expected);
  }
}

// The dependency on "cargo:one" is what separates the two crates named "shared": for the app,
// "shared.wire.Frame" leads to one/src/wire.rs, although two/src/wire.rs would fit the name just
// as well.
TEST(ImportsThroughTheIndex, RustCrates) {
  // Two crates are named "shared": the app depends on the first.
  Tree tree({module("cargo:app", "app", "app"), module("cargo:util", "my-util", "util"),
             module("cargo:one", "shared", "one"), module("cargo:two", "shared", "two")},
            {{"cargo:app", "cargo:util"}, {"cargo:app", "cargo:one"}},
            {{"app/src/main.rs", "cargo:app"},
             {"app/src/net.rs", "cargo:app"},
             {"app/src/net/tcp.rs", "cargo:app"},
             {"util/src/lib.rs", "cargo:util"},
             {"util/src/fmt.rs", "cargo:util"},
             {"one/src/lib.rs", "cargo:one"},
             {"one/src/wire.rs", "cargo:one"},
             {"two/src/lib.rs", "cargo:two"},
             {"two/src/wire.rs", "cargo:two"}});
  tree.facts.emplace("app/src/gen.rs", std::make_shared<Facts>());  // read, but owned by no module
  // The last parts of a path may name an item and not a file: in "crate.net.tcp.Conn" the parts
  // net and tcp lead to app/src/net/tcp.rs, and Conn is left over. When no part leads to an owned
  // file, as with "crate.gen.Made", the answer is the file of the crate root. A crate that isn't
  // in the tree gives an empty list.
  const ImportCase cases[] = {
      {"a path from the crate root", "app/src/main.rs", "crate.net.tcp.Conn", {"app/src/net/tcp.rs"}},
      {"a child module", "app/src/net.rs", "self.tcp", {"app/src/net/tcp.rs"}},
      {"another crate by its name with \"_\"", "app/src/main.rs", "my_util.fmt.Write", {"util/src/fmt.rs"}},
      {"of two crates of one name, the one depended on", "app/src/main.rs", "shared.wire.Frame",
       {"one/src/wire.rs"}},
      {"a crate's own name reaches itself", "two/src/lib.rs", "shared.wire", {"two/src/wire.rs"}},
      {"an unowned file is not there: the crate root", "app/src/main.rs", "crate.gen.Made", {"app/src/main.rs"}},
      {"a crate outside the tree", "app/src/main.rs", "serde.Deserialize", {}},
  };
  expect_candidates(tree.built(), cases);
}

TEST(ImportsThroughTheIndex, JavaScriptPackages) {
  // The three packages keep their index in different places, under src for the scoped ones and at
  // the top for "my-kit", so a bare package name has to be tried against both.
  Tree tree({module("npm:packages/app", "@scope/app", "packages/app"),
             module("npm:packages/ui", "@scope/ui", "packages/ui"),
             module("npm:packages/kit", "my-kit", "packages/kit")},
            {{"npm:packages/app", "npm:packages/ui"}, {"npm:packages/app", "npm:packages/kit"}},
            {{"packages/app/src/index.ts", "npm:packages/app"},
             {"packages/app/src/util.ts", "npm:packages/app"},
             {"packages/app/src/lib/index.ts", "npm:packages/app"},
             {"packages/ui/src/index.ts", "npm:packages/ui"},
             {"packages/ui/src/button.tsx", "npm:packages/ui"},
             {"packages/kit/index.js", "npm:packages/kit"},
             {"packages/kit/impl/extra.ts", "npm:packages/kit"}});
  tree.facts.emplace("packages/app/src/gen.ts", std::make_shared<Facts>());  // owned by no module
  // The key is the package's folder and the sub-path asked for, and the value is relative to that
  // folder. The tree has no impl/extra.js, so the compiled name has to be matched to the source
  // file impl/extra.ts. The entry has to be in place before built() is called.
  tree.graph.entries[{"packages/kit", "extra"}] = {"./impl/extra.js"};
  const char* app = "packages/app/src/index.ts";
  // Relative paths start from the importer's folder, packages/app/src. Two steps up lead to
  // packages, so "../../ui/src/button" becomes packages/ui/src/button, and the extension .tsx is
  // found by trying.
  const ImportCase cases[] = {
      {"a relative file", app, "./util", {"packages/app/src/util.ts"}},
      {"a relative folder's index", app, "./lib", {"packages/app/src/lib/index.ts"}},
      {"a relative path into another package", app, "../../ui/src/button", {"packages/ui/src/button.tsx"}},
      {"a scoped package's source index", app, "@scope/ui", {"packages/ui/src/index.ts"}},
      {"a scoped package's sub-path", app, "@scope/ui/button", {"packages/ui/src/button.tsx"}},
      {"a name with \"-\", its top index", app, "my-kit", {"packages/kit/index.js"}},
      {"an entry the package offers, compiled name to source", app, "my-kit/extra",
       {"packages/kit/impl/extra.ts"}},
      {"an unowned file is not there", app, "./gen", {}},
      {"a package outside the tree", app, "react", {}},
  };
  expect_candidates(tree.built(), cases);
}

TEST(ImportsThroughTheIndex, PythonModules) {
  // A single module at the top of the tree owns all the listed files, so module names play no part
  // and the answers depend on folders alone.
  Tree tree({module("python:.", "proj", "")}, {},
            {{"app/main.py", "python:."},
             {"app/util.py", "python:."},
             {"pkg/__init__.py", "python:."},
             {"pkg/m.py", "python:."},
             {"pkg/sub/__init__.py", "python:."},
             {"pkg/sub/mod.py", "python:."}});
  tree.facts.emplace("pkg/gen.py", std::make_shared<Facts>());  // owned by no module
  // One leading dot means the importer's own package and each further dot goes one level up: from
  // pkg/sub/mod.py, "." is pkg/sub and "..m" is m in pkg. Without dots, "util" is found beside
  // app/main.py, while "pkg.m.Thing" is found from the top of the tree.
  const ImportCase cases[] = {
      {"a module beside the importer", "app/main.py", "util", {"app/util.py"}},
      {"a module of a package", "app/main.py", "pkg.m.Thing", {"pkg/m.py"}},
      {"relative, one level up", "pkg/sub/mod.py", "..m", {"pkg/m.py"}},
      {"relative, the package file", "pkg/sub/mod.py", ".", {"pkg/sub/__init__.py"}},
      {"an unowned file is not there: the package", "app/main.py", "pkg.gen", {"pkg/__init__.py"}},
      {"the standard library", "app/main.py", "os.path", {}},
  };
  expect_candidates(tree.built(), cases);
}

}  // namespace
}  // namespace qv_arch::code::resolve
