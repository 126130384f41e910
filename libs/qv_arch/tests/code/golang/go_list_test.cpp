// The Go reader's imports and test files over Go's own standard library, held
// to what `go list -json std` says of every package of it.

#include "qv_testing/go_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "code/list_files.hpp"
#include "qv_arch/code/golang/imports.hpp"
#include "qv_arch/code/golang/read.hpp"
#include "qv_arch/code/golang/test.hpp"
#include "qv_arch/graph/path.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_arch::code::golang {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Reads in binary so that the bytes reach the reader unchanged. A file that does not open gives an
// empty string and no error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The tree's files, with the module roots it declares: std at the top, cmd
// below it, and each module its vendor folder lists, whose packages std
// imports by their own paths.
class GoTree : public testing::ListFiles {
 public:
  // roots maps a module path to its folder relative to the top of the tree, where an empty folder
  // stands for the top itself.
  GoTree(std::vector<std::string> paths, std::map<std::string, std::string> roots)
      : ListFiles(std::move(paths)), roots_(std::move(roots)) {}

  // Finds the longest module path that is a prefix of the specifier and ends at a slash or at its
  // end. For "cmd/go" it looks up "cmd/go", then "cmd", finds folder "cmd" and gives "cmd/go". For
  // "fmt" no prefix is a root, so the answer is NoMatch.
  ImportRoot import_root(std::string_view specifier) const override {
    // Runs from the longest prefix to the shortest, so a nested module wins over the one around
    // it. The loop has no condition of its own and ends by a return.
    for (auto end = specifier.size();; --end) {
      // The size is tested first because specifier[end] is outside the view when end equals its
      // size.
      if (end == specifier.size() || specifier[end] == '/') {
        const auto found = roots_.find(std::string(specifier.substr(0, end)));
        if (found != roots_.end()) {
          // The whole specifier may be the module itself. Then there is nothing after it, and
          // substr(end + 1) would start past the end and throw.
          const auto rest = end == specifier.size() ? std::string() : std::string(specifier.substr(end + 1));
          // A module at the top has no folder to put in front, and joining would give a path that
          // starts with a slash.
          if (found->second.empty()) return rest;
          return rest.empty() ? found->second : found->second + "/" + rest;
        }
      }
      // Must come before the loop's decrement: end is unsigned, and going below zero would wrap to
      // a huge index.
      if (end == 0) return NoMatch{};
    }
  }

 private:
  std::map<std::string, std::string> roots_;
};

// Joins the named lists of one package into a set. A key can be absent, since go list leaves out
// empty lists, and indexing a const JSON object by a missing key is undefined, hence the check
// first.
Names listed(const nlohmann::json& package, std::initializer_list<const char*> keys) {
  Names names;
  for (const char* key : keys) {
    if (!package.contains(key)) continue;
    for (const auto& name : package[key]) names.insert(name.get<std::string>());
  }
  return names;
}

// Each package is compared in both directions. A difference passes only when go list itself
// reports the files behind it as ignored; anything else is collected as unexplained and fails the
// test at the end.
TEST(GoImportsYardstick, ImportsAndTestFilesOfEveryStandardPackageAsGoListSays) {
  const fs::path go(qv_testing::build::debian_go);
  // The go binary sits in bin below the root of the installation, so two parents up is the root.
  // The path is made canonical because package folders are later taken relative to it, which goes
  // wrong if one side still holds a symbolic link.
  const auto src = fs::canonical(go.parent_path().parent_path() / "src");
  // Gives the go command a temporary folder of its own for its cache, so it must live until the
  // command has run.
  qv_testing::TempDir cache;
  std::istringstream out(qv_testing::go_list::run(qv_testing::go_list::go_env(go, cache.path()) + "-json std"));

  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), src).generic_string());
  }
  // "std" has an empty folder because its packages lie directly at the top of src.
  std::map<std::string, std::string> roots{{"std", ""}, {"cmd", "cmd"}};
  std::istringstream modules(slurp(src / "vendor/modules.txt"));
  for (std::string line; std::getline(modules, line);) {
    // The space matters: lines that start with "## " carry notes on a module and must not be taken
    // for one.
    if (line.starts_with("# ")) {
      // Takes the word after "# ". In "# a/b v1" the next space is at 5, so 5 - 2 = 3 characters
      // from index 2 give "a/b".
      const auto module = line.substr(2, line.find(' ', 2) - 2);
      roots[module] = "vendor/" + module;
    }
  }
  const GoTree tree(paths, roots);

  std::map<std::string, int> counted;  // rule to the differences it explains
  std::vector<std::string> unexplained;
  int packages = 0, files = 0, equal_imports = 0, equal_tests = 0, to_files = 0;
  // The output is a run of JSON objects, not an array. White space is skipped before the peek,
  // since the line break after the last object would otherwise start another parse, which throws
  // at the end of the input.
  while (out >> std::ws, out.peek() != EOF) {
    nlohmann::json package;
    out >> package;
    ++packages;
    const auto import_path = package["ImportPath"].get<std::string>();
    const auto folder = fs::relative(fs::canonical(package["Dir"].get<std::string>()), src).generic_string();
    // Files that import "C" are listed apart from the other Go files, but both are part of the
    // build.
    const Names built = listed(package, {"GoFiles", "CgoFiles"});
    const Names ignored = listed(package, {"IgnoredGoFiles"});
    // The second list holds the tests in the external _test package. The reader's side tells test
    // files by path alone, so the two lists are joined.
    const Names theirs_tests = listed(package, {"TestGoFiles", "XTestGoFiles"});
    const Names theirs_imports = listed(package, {"Imports"});

    Names our_tests;
    Names our_imports;
    // Kept so that an import only the reader has can be traced to its files and judged by whether
    // all of those are ignored.
    std::map<std::string, Names> importers;  // an import to the files of ours that have it
    for (const auto& file : tree.within(folder)) {
      if (!file.ends_with(".go")) continue;
      const std::string name(path::file_name(file));
      if (test(file)) {
        our_tests.insert(name);
        continue;
      }
      ++files;
      // A non-test file has to be in one of go list's two groups, otherwise the two sides do not
      // agree on what the package consists of.
      if (!built.contains(name) && !ignored.contains(name)) {
        unexplained.push_back(import_path + ": package file go list neither builds nor leaves out: " + name);
      }
      for (const auto& import : read(file, slurp(src / file)).imports) {
        // A project package is named by its folder, as go list names a vendored one.
        const auto found = imports(file, import.spec, tree);
        to_files += found.empty() ? 0 : 1;
        // An import that names no file of the tree keeps its spec, which is how go list names
        // standard packages. A vendored one becomes the folder of its first file, such as vendor/
        // followed by the module's path, as in go list's Imports.
        const std::string named = found.empty() ? import.spec : std::string(path::parent(found.front()));
        our_imports.insert(named);
        importers[named].insert(name);
      }
    }

    // The opposite check: a file go list builds must exist in the tree and must not be taken for a
    // test.
    for (const auto& name : built) {
      if (test(folder + "/" + name) || !tree.exists(folder + "/" + name)) {
        unexplained.push_back(import_path + ": a file go list builds is no package file here: " + name);
      }
    }

    // Whether both sides list the same; what only the reader has is explained
    // when the files that have it are all ones go list leaves out.
    const auto compare = [&](const Names& ours, const Names& theirs, const char* what, const char* rule,
                             const auto& left_out) {
      bool same = true;
      for (const auto& name : ours) {
        if (theirs.contains(name)) continue;
        same = false;
        // left_out differs per call: for an import it looks at the files that have it, for a test
        // file at the file itself.
        if (left_out(name)) {
          ++counted[rule];
        } else {
          unexplained.push_back(import_path + ": " + what + " only in the reader: " + name);
        }
      }
      // No rule excuses this direction, because the reader reads every package file, whatever its
      // build constraints.
      for (const auto& name : theirs) {
        if (ours.contains(name)) continue;
        same = false;
        unexplained.push_back(import_path + ": " + what + " only in go list: " + name);
      }
      // A number, so that the callers can add it to their count of equal packages. Explained
      // differences also give 0.
      return same ? 1 : 0;
    };
    equal_imports += compare(our_imports, theirs_imports, "import",
                             "import only in files go list leaves out by build constraints (GOOS, GOARCH, tags)",
                             [&](const std::string& import) {
                               // all_of is true for an empty set, but each name in our_imports was
                               // entered in importers along with a file, so the set has at least
                               // one.
                               return std::ranges::all_of(importers[import],
                                                          [&](const auto& file) { return ignored.contains(file); });
                             });
    equal_tests += compare(our_tests, theirs_tests, "test file",
                           "test file go list leaves out by build constraints (GOOS, GOARCH, tags)",
                           [&](const std::string& file) { return ignored.contains(file); });
  }

  std::cout << "go list std: " << packages << " packages, " << files << " non-test files read; imports equal in "
            << equal_imports << " packages, test files equal in " << equal_tests << "; " << to_files
            << " imports named files of the tree (vendored), the others the standard library\n";
  for (const auto& [rule, count] : counted) std::cout << "  " << count << " differ by rule: " << rule << "\n";
  // Without this a go list that prints nothing would pass, as no package means no differences.
  EXPECT_GT(packages, 200);
  // Prints at most 40 differences to keep the log readable; the check below still fails on any
  // number and gives the full count.
  for (std::size_t at = 0; at < unexplained.size() && at < 40; ++at) ADD_FAILURE() << unexplained[at];
  EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " differences no rule explains";
}

}  // namespace
}  // namespace qv_arch::code::golang
