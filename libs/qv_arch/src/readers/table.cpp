/*
 * Holds the fixed table of supported build systems, one row each, and answers questions about
 * languages from it. A row ties a language label to the folders to skip, the helpful tools, the
 * two functions of its reader and its ecosystem. Several rows may share a label, as CMake and
 * qmake do, and languages() merges those into one entry. Row order shows in the result: languages
 * come in the order of their first row, and the first row to name a tool supplies its texts.
 */
#include "qv_arch/readers/table.hpp"

#include <algorithm>

#include "qv_arch/readers/cargo/read.hpp"
#include "qv_arch/readers/cmake/read.hpp"
#include "qv_arch/readers/dotnet/read.hpp"
#include "qv_arch/readers/golang/read.hpp"
#include "qv_arch/readers/gradle/read.hpp"
#include "qv_arch/readers/maven/read.hpp"
#include "qv_arch/readers/npm/read.hpp"
#include "qv_arch/readers/python/read.hpp"
#include "qv_arch/readers/qmake/read.hpp"

namespace qv_arch::readers {

namespace {

using graph::Ecosystem;

constexpr std::string_view clang_gives = "types read exactly: macros and templates worked out";
constexpr std::string_view clang_how = "install clang from your system's packages";
constexpr std::string_view database_gives = "the include folders of the build, not guessed";
constexpr std::string_view llvm_cov_gives = "coverage of the tests, and with it CRAP";
constexpr std::string_view llvm_cov_how = "install llvm from your system's packages";

// In these lists an entry with a leading slash matches only the first folder of a path, and a bare
// name matches at any depth: "/build" covers build/a.o but not lib/build/a.o. The check in skipped
// tries the entries of every row on every path, whatever its language. Each array size must equal
// the number of entries, since a larger one would add empty names.
constexpr std::array<std::string_view, 1> cargo_skipped{"target"};
constexpr std::array<std::string_view, 3> npm_skipped{"node_modules", "/dist", ".yarn"};
constexpr std::array<std::string_view, 1> build_skipped{"/build"};
constexpr std::array<std::string_view, 1> go_skipped{"vendor"};
constexpr std::array<std::string_view, 3> python_skipped{"/build", "/dist", "site-packages"};
constexpr std::array<std::string_view, 1> maven_skipped{"target"};
constexpr std::array<std::string_view, 1> dotnet_skipped{"obj"};

constexpr std::array<BuildTool, 2> cargo_tools{{
    {"cargo-llvm-cov", "coverage of the tests, and with it CRAP", "cargo install cargo-llvm-cov", false},
    {"rust-analyzer", "types and calls read exactly, across crates", "rustup component add rust-analyzer", false},
}};
constexpr std::array<BuildTool, 1> npm_tools{{
    {"node", "coverage of the tests, through vitest, jest or c8",
     "install Node.js from https://nodejs.org or your package manager", false},
}};
// The last field is true for compile_commands.json and gradlew, which are made for the project at
// hand, and false for the programs to install.
constexpr std::array<BuildTool, 3> cmake_tools{{
    {"clang", clang_gives, clang_how, false},
    {"compile_commands.json", database_gives, "cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, or bear -- make", true},
    {"llvm-cov", llvm_cov_gives, llvm_cov_how, false},
}};
// Differs from the CMake list only in how the compile database is made: here bear records a run of
// make, once qmake has written the makefile.
constexpr std::array<BuildTool, 3> qmake_tools{{
    {"clang", clang_gives, clang_how, false},
    {"compile_commands.json", database_gives, "bear -- make, after qmake", true},
    {"llvm-cov", llvm_cov_gives, llvm_cov_how, false},
}};
constexpr std::array<BuildTool, 1> go_tools{{
    {"go", "coverage of the tests, with go test -coverprofile", "install Go from https://go.dev/dl/", false},
}};
constexpr std::array<BuildTool, 2> python_tools{{
    {"pyright", "the types of code without annotations", "pip install pyright", false},
    {"coverage", "coverage of the tests, and with it CRAP", "pip install coverage pytest-cov", false},
}};
constexpr std::array<BuildTool, 1> maven_tools{{
    {"mvn", "the tests run with JaCoCo coverage", "install Maven from https://maven.apache.org", false},
}};
constexpr std::array<BuildTool, 1> gradle_tools{{
    {"gradlew", "the tests run with JaCoCo coverage", "gradle wrapper, in the project", true},
}};
constexpr std::array<BuildTool, 1> dotnet_tools{{
    {"dotnet", "the tests run with coverlet coverage",
     "install the .NET SDK from https://dotnet.microsoft.com/download", false},
}};

}  // namespace

// Constant-initialised, so that `skipped` can read it from any other file's start-up.
constinit const std::array<BuildReader, 9> BUILD_READERS{{
    {"Rust", cargo_skipped, cargo_tools, cargo::needs, cargo::read, Ecosystem::cargo},
    {"JavaScript and TypeScript", npm_skipped, npm_tools, npm::needs, npm::read, Ecosystem::npm},
    {"C and C++", build_skipped, cmake_tools, cmake::needs, cmake::read, Ecosystem::cmake},
    {"C and C++", build_skipped, qmake_tools, qmake::needs, qmake::read, Ecosystem::qmake},
    {"Go", go_skipped, go_tools, golang::needs, golang::read, Ecosystem::go},
    {"Python", python_skipped, python_tools, python::needs, python::read, Ecosystem::python},
    {"Java and Kotlin", maven_skipped, maven_tools, maven::needs, maven::read, Ecosystem::maven},
    {"Java and Kotlin", build_skipped, gradle_tools, gradle::needs, gradle::read, Ecosystem::gradle},
    {"C#, F# and Visual Basic", dotnet_skipped, dotnet_tools, dotnet::needs, dotnet::read, Ecosystem::dotnet},
}};

// Nine rows give seven languages, because "C and C++" and "Java and Kotlin" have two rows each. A
// linear search by label is enough for so few.
std::vector<Language> languages() {
  std::vector<Language> result;
  for (const auto& row : BUILD_READERS) {
    auto language = std::ranges::find(result, row.label, &Language::label);
    if (language == result.end()) {
      // The first row of a label collects the skipped folders of all rows with that label, later
      // ones included, so later rows add only their ecosystem and tools. For "Java and Kotlin"
      // this gives "target" and "/build" while the Maven row is handled.
      Language added{.label = row.label};
      for (const auto& same : BUILD_READERS)
        if (same.label == row.label) added.skipped.insert(added.skipped.end(), same.skipped.begin(), same.skipped.end());
      result.push_back(std::move(added));
      // push_back may move the elements, so the iterator has to be taken again before it is used
      // below.
      language = std::prev(result.end());
    }
    language->ecosystems.push_back(row.ecosystem);
    // A tool already listed under the same name is left out. "C and C++" therefore ends with three
    // tools, and compile_commands.json keeps the advice of the CMake row, which comes first.
    for (const auto& tool : row.tools)
      if (std::ranges::find(language->tools, tool.name, &BuildTool::name) == language->tools.end())
        language->tools.push_back(tool);
  }
  return result;
}

// The labels are views into the table, which lives as long as the program, so the map may be kept.
// Several ecosystems can map to one label, as maven and gradle do.
std::unordered_map<graph::Ecosystem, std::string_view> languages_by_ecosystem() {
  std::unordered_map<graph::Ecosystem, std::string_view> labels;
  for (const auto& row : BUILD_READERS) labels.emplace(row.ecosystem, row.label);
  return labels;
}

// An ecosystem without a row gives no value, which a caller must handle apart from a label.
std::optional<std::string_view> label(graph::Ecosystem ecosystem) {
  for (const auto& row : BUILD_READERS)
    if (row.ecosystem == ecosystem) return row.label;
  return std::nullopt;
}

}  // namespace qv_arch::readers
