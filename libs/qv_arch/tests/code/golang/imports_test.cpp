// Which files of a tree a Go import names, the local name an import binds,
// and which Go paths are test code.

#include "qv_arch/code/golang/imports.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/golang/test.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::code::golang {
namespace {

using Paths = std::vector<std::string>;

// A tree's paths with the module roots and the declared packages an index would know.
class GoFiles : public testing::ListFiles {
 public:
  explicit GoFiles(Paths paths) : ListFiles(std::move(paths)) {}
  // Returns the object itself for chaining. Called on a temporary, the result must be copied, as
  // the tests do with auto; a reference to it would dangle after the statement.
  GoFiles& root(std::string module, std::string folder) {
    roots_[std::move(module)] = std::move(folder);
    return *this;
  }
  GoFiles& declares(std::string package, Paths paths) {
    declared_[std::move(package)] = std::move(paths);
    return *this;
  }
  // The two empty answers mean different things to imports. NoImportRoots says that no module is
  // known, so suffixes of the spec are tried. NoMatch says that modules are known and none fits,
  // so the import names nothing.
  ImportRoot import_root(std::string_view specifier) const override {
    if (roots_.empty()) return NoImportRoots{};
    // Takes the first module that fits in the map's order, not the longest, so a test should not
    // register one module inside another.
    for (const auto& [module, folder] : roots_) {
      // The added slash keeps the module acme/shop from claiming acme/shopping.
      if (specifier != module && !specifier.starts_with(module + "/")) continue;
      // For "acme/shop/cart" under acme/shop in folder "shop", this is "/cart", which loses its
      // slash and is joined to "shop/cart". It is empty when the import is the module itself.
      auto rest = std::string(specifier.substr(module.size()));
      if (rest.starts_with('/')) rest.erase(0, 1);
      if (folder.empty()) return rest;
      return rest.empty() ? folder : folder + "/" + rest;
    }
    return NoMatch{};
  }
  // Returns the files registered for exactly this package name, and nothing for a name never
  // registered.
  std::vector<std::string> declaring(std::string_view package) const override {
    const auto found = declared_.find(std::string(package));
    return found == declared_.end() ? Paths{} : found->second;
  }
  // Every folder asked for, in order.
  std::vector<std::string> within(std::string_view folder) const override {
    // Noted before the lookup, so a folder without files shows up too. This is how the tests see
    // the order of the search and not just its result.
    asked.emplace_back(folder);
    return ListFiles::within(folder);
  }
  // Mutable because within is const and still has to record.
  mutable Paths asked;

 private:
  std::map<std::string, std::string> roots_;
  std::map<std::string, Paths> declared_;
};

// Only two of the five belong to the package: a test file, a text file and a Go file in testdata
// are there to be left out.
const Paths CART{"shop/cart/cart.go", "shop/cart/cart_test.go", "shop/cart/doc.txt", "shop/cart/testdata/x.go",
                 "shop/cart/item.go"};

// The tree holds a folder for every one of these specs, so an empty answer comes from knowing the
// standard library and not from finding no files. Slashes around the spec do not hide it, as
// "/fmt/" shows.
TEST(GoImports, TheStandardLibraryNamesNoFiles) {
  const GoFiles files(
      {"fmt/fmt.go", "encoding/json/json.go", "C/c.go", "unsafe/u.go", "internal/x/x.go", "net/http/h.go"});
  for (const char* specifier : {"fmt", "encoding/json", "C", "unsafe", "internal/x", "net/http", "/fmt/"}) {
    EXPECT_TRUE(imports("main.go", specifier, files).empty()) << specifier;
  }
  // The comparison is exact: a root spelled otherwise is a project path.
  const GoFiles other({"Fmt/a.go"});
  EXPECT_EQ(imports("main.go", "Fmt", other), Paths{"Fmt/a.go"});
}

TEST(GoImports, AKnownModuleRootNamesItsFolderOrNothing) {
  const auto files = GoFiles(CART).root("acme/shop", "shop");
  EXPECT_EQ(imports("main.go", "acme/shop/cart", files), (Paths{"shop/cart/cart.go", "shop/cart/item.go"}));
  // Under no known module: not a project import, though a suffix would match.
  EXPECT_TRUE(imports("main.go", "other/shop/cart", files).empty());
  // An empty folder puts the module at the top of the tree, so acme names the top's own files and
  // acme/lib the folder lib.
  const auto top = GoFiles({"a.go", "lib/b.go"}).root("acme", "");
  EXPECT_EQ(imports("x/main.go", "acme", top), Paths{"a.go"});
  EXPECT_EQ(imports("x/main.go", "acme/lib", top), Paths{"lib/b.go"});
}

// The spec loses one leading part at a time, and each remainder is tried in every module folder
// before the next. Three suffixes in two folders give the six questions below.
TEST(GoImports, WithoutModuleRootsSuffixesAreTriedInEveryModuleFolder) {
  // go.mod is listed after svc/go.mod on purpose: the top folder is asked first whatever the order
  // of the paths.
  GoFiles files({"svc/go.mod", "svc/api/main.go", "go.mod"});
  EXPECT_TRUE(imports("svc/api/main.go", "acme/shop/cart", files).empty());
  EXPECT_EQ(files.asked,
            (Paths{"acme/shop/cart", "svc/acme/shop/cart", "shop/cart", "svc/shop/cart", "cart", "svc/cart"}));

  const struct {
    const char* what;
    Paths tree;
    Paths expected;
  } cases[] = {
      {"the whole spec in the top folder first",
       {"svc/go.mod", "acme/shop/cart/a.go", "svc/shop/cart/b.go"},
       {"acme/shop/cart/a.go"}},
      {"a module folder before a shorter suffix",
       {"svc/go.mod", "svc/acme/shop/cart/b.go", "cart/c.go"},
       {"svc/acme/shop/cart/b.go"}},
      {"a shorter suffix", {"svc/go.mod", "cart/c.go", "cart/c_test.go"}, {"cart/c.go"}},
      {"a folder that is not a module is not tried", {"svc/api/cart/c.go"}, {}},
      {"a folder with test files only", {"svc/go.mod", "shop/cart/c_test.go", "cart/d.go"}, {"cart/d.go"}},
  };
  // The rows' trees have no go.mod at the top, yet the top folder is tried there as well. A folder
  // with nothing but test files counts as no match, and the search goes on to the shorter suffix.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(imports("svc/api/main.go", "acme/shop/cart", GoFiles(each.tree)), each.expected);
  }
}

// Only folders above the importing file that hold a go.mod count, so a/b/c is not asked although
// main.go lies in it.
TEST(GoImports, ModuleFoldersRunFromTheOutermostToTheInnermost) {
  GoFiles files({"a/go.mod", "a/b/go.mod", "a/b/c/main.go"});
  EXPECT_TRUE(imports("a/b/c/main.go", "lib", files).empty());
  EXPECT_EQ(files.asked, (Paths{"lib", "a/lib", "a/b/lib"}));
}

TEST(GoImports, APackageDeclaredInAModuleFolder) {
  // The declared package only finds the folder. The answer is then all of that folder's package
  // files, which is why main.go is in it and cart_test.go is not.
  const auto top = GoFiles({"main.go", "cart.go", "cart_test.go"}).declares("cart", {"cart.go"});
  EXPECT_EQ(imports("main.go", "acme/shop/cart", top), (Paths{"cart.go", "main.go"}));
  // The package is declared in x, which is neither the top nor a folder with a go.mod, so the
  // declaration is not enough.
  const auto deeper = GoFiles({"main.go", "x/cart.go"}).declares("cart", {"x/cart.go"});
  EXPECT_TRUE(imports("main.go", "acme/shop/cart", deeper).empty());
  // The version part is dropped before the name is compared: acme/cart/v2 is looked for as cart
  // and found in the module folder svc.
  const auto module = GoFiles({"svc/go.mod", "svc/cart.go", "svc/api/main.go"}).declares("cart", {"svc/cart.go"});
  EXPECT_EQ(imports("svc/api/main.go", "acme/cart/v2", module), Paths{"svc/cart.go"});
}

TEST(GoImports, SpecsThatNameNothing) {
  std::string many;
  // Ten thousand parts make a spec with as many suffixes. It ends in q, which no folder of the
  // tree is called, so none of them may match.
  for (int part = 0; part < 10'000; ++part) many += "p/";
  // A file is registered under the empty package name, so that a spec without any name would find
  // it if the name were not checked. The folder etc/passwd is in the tree for the same reason.
  auto files = GoFiles({"a.go", "p/a.go", "etc/passwd/x.go", "x/go.mod", "x/y/a.go"}).declares("", {"a.go"});
  for (const std::string& specifier :
       {std::string(), std::string("/"), std::string("//"), std::string(".."), std::string("."),
        std::string("../../../../etc/passwd"), std::string("x/../../etc/passwd"), many + "q"}) {
    // The long spec is cut to 40 characters in the failure message.
    EXPECT_TRUE(imports("x/y/main.go", specifier, files).empty()) << specifier.substr(0, 40);
  }
  // Walking out of a module root names nothing either.
  const auto rooted = GoFiles({"etc/passwd/x.go", "svc/a.go"}).root("acme", "svc");
  // The root turns this into svc/../etc/passwd. Resolving the dots would reach etc/passwd/x.go,
  // which the tree does hold.
  EXPECT_TRUE(imports("svc/a.go", "acme/../etc/passwd", rooted).empty());
}

TEST(GoImports, OnlyTheTreeIsAskedNeverTheDisk) {
  // A real Go file outside the tree, named by its absolute path.
  qv_testing::TempDir outside;
  const auto planted = outside.path() / "secret";
  std::filesystem::create_directories(planted);
  // The file has to exist for real, otherwise a reader that looked at the disk would find nothing
  // either and the test would prove nothing.
  std::ofstream(planted / "secret.go") << "package secret\n";
  const GoFiles files({"main.go"});
  EXPECT_TRUE(imports("main.go", planted.string(), files).empty());
  EXPECT_TRUE(imports("main.go", "secret", files).empty());
  // Here the importing path itself lies outside the tree, next to the planted folder.
  EXPECT_TRUE(imports(planted.string() + "/x.go", "secret", files).empty());
}

// A last part that is a version gives way to the part before it, unless it is the only part:
// acme/lib/v2 gives lib, v2 stays v2, and v2beta is no version. What follows a dot is cut, so
// yaml.v3 gives yaml. A go- in front or -go behind is dropped, and of other dashed names the last
// piece remains, so b-c-d gives d. The result can be empty, as for a/-go.
TEST(GoImports, TheDefaultLocalName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"acme/lib/v2", "lib"},
      {"v2", "v2"},
      {"acme/v2beta", "v2beta"},
      {"acme/yaml.v3", "yaml"},
      {"acme/go-sqlite3", "sqlite3"},
      {"acme/redis-go", "redis"},
      {"acme/go", "go"},
      {"lib/go-yaml", "yaml"},
      {"fmt", "fmt"},
      {"", ""},
      {"acme/", ""},
      {"acme/v", "v"},
      {"gopkg.in/yaml.v3", "yaml"},
      {"a/b-c-d", "d"},
      {"a/-go", ""},
      {"a/x.y/v10", "x"},
  };
  for (const auto& each : cases) EXPECT_EQ(package_name(each.path), each.name) << each.path;
}

// testdata counts only as a whole part of the path, at any depth, so mytestdata does not. A file
// needs the exact ending _test.go; test.go and folders named test or tests are ordinary code.
TEST(GoImports, TestCodeIsTestFilesAndTestdata) {
  const struct {
    const char* path;
    bool test;
  } cases[] = {
      {"a/b_test.go", true}, {"_test.go", true},           {"a/testdata/b.go", true},
      {"testdata", true},    {"testdata/x.go", true},      {"a/testdata", true},
      {"x_test.gox", false}, {"a/mytestdata/b.go", false}, {"test/b.go", false},
      {"tests/b.go", false}, {"test.go", false},           {"a/b.go", false},
      {"", false},
  };
  for (const auto& each : cases) EXPECT_EQ(test(each.path), each.test) << each.path;
}

TEST(GoImports, TheGoRowNamesTheseSlots) {
  // The lookup goes by the file's extension and is dereferenced unchecked, so the language table
  // must have a row for .go.
  const auto& row = CODE_LANGUAGES[*code_index("a.go")];
  EXPECT_TRUE(row.test("a/testdata"));
  EXPECT_EQ(row.imports("main.go", "lib", GoFiles({"lib/a.go"})), Paths{"lib/a.go"});
}

}  // namespace
}  // namespace qv_arch::code::golang
