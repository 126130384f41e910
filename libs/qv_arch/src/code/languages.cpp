/*
 * Maps a file path to a row of one constant table of languages, using the text after the path's
 * last dot. code_index finds the row, and is_source, is_header and with_headers go through it
 * before reading that row's columns, so they agree on a path's language. Some languages take two
 * rows under one shared name: C and C++ differ there in their extensions and in the function that
 * reads them.
 */
#include "qv_arch/code/languages.hpp"

#include <algorithm>

#include "qv_arch/code/c/includes.hpp"
#include "qv_arch/code/c/read.hpp"
#include "qv_arch/code/csharp/read.hpp"
#include "qv_arch/code/golang/imports.hpp"
#include "qv_arch/code/golang/read.hpp"
#include "qv_arch/code/golang/test.hpp"
#include "qv_arch/code/java/read.hpp"
#include "qv_arch/code/java/shared.hpp"
#include "qv_arch/code/javascript/javascript.hpp"
#include "qv_arch/code/kotlin/read.hpp"
#include "qv_arch/code/python/read.hpp"
#include "qv_arch/code/rust/read.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace qv_arch::code {

namespace {

constexpr std::string_view RUST_EXTENSIONS[]{"rs"};
constexpr std::string_view C_EXTENSIONS[]{"c"};
// "h" is listed here and not with "c", so a `.h` file goes to c::read_cpp even when it sits among
// C sources.
constexpr std::string_view CPP_EXTENSIONS[]{"cc", "cpp", "cxx", "c++", "h", "hh", "hpp", "hxx", "ipp", "inl"};
constexpr std::string_view JAVASCRIPT_EXTENSIONS[]{"js", "jsx", "mjs", "cjs"};
constexpr std::string_view TYPESCRIPT_EXTENSIONS[]{"ts", "tsx", "mts", "cts"};
constexpr std::string_view PYTHON_EXTENSIONS[]{"py"};
constexpr std::string_view JAVA_EXTENSIONS[]{"java"};
constexpr std::string_view KOTLIN_EXTENSIONS[]{"kt", "kts"};
constexpr std::string_view CSHARP_EXTENSIONS[]{"cs"};
constexpr std::string_view GO_EXTENSIONS[]{"go"};

// Both C rows view this one list. An extension in it has an effect only if a row also lists it as
// its own, since is_header asks is_source first.
constexpr const auto& C_HEADERS = c::HEADER_EXTENSIONS;
// Matched against the end of the whole path, because the extension of `build.gradle.kts` is just
// "kts". code_index still gives the Kotlin row for that file; is_source then turns it down, while
// `tool.kts` passes this check.
constexpr std::string_view KOTLIN_EXCLUDED[]{".gradle.kts"};

constexpr std::string_view RUST_METHODS[]{"clone", "to_string", "to_owned", "eq", "ne",
                                          "cmp",   "partial_cmp", "hash",   "fmt"};
constexpr std::string_view JAVASCRIPT_METHODS[]{"toString", "valueOf", "toJSON"};
constexpr std::string_view PYTHON_METHODS[]{"__str__", "__repr__", "__eq__", "__ne__", "__hash__"};
constexpr std::string_view JAVA_METHODS[]{"toString", "equals", "hashCode", "getClass"};
constexpr std::string_view KOTLIN_METHODS[]{"toString", "equals", "hashCode"};
constexpr std::string_view CSHARP_METHODS[]{"ToString", "Equals", "GetHashCode", "GetType"};

// The slots of a language whose reader does not yet give them.
std::vector<std::string> none_imported(std::string_view, std::string_view, const Files&) { return {}; }
bool never_test(std::string_view) { return false; }

// The result is a view into `path` and lives no longer than its characters. The last dot may sit
// in a directory: `conf.d/Makefile` gives "d/Makefile", which matches no row.
std::string_view extension(std::string_view path) {
  auto dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

// The match is exact, case included, so `Main.RS` has no language.
bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

}  // namespace

// clang-format off
const std::array<CodeLanguage, 10> CODE_LANGUAGES{{
    {"Rust", "Rust", RUST_EXTENSIONS, RUST_METHODS, {}, {},
     nullptr, rust::read, rust::imports, rust::test, alone, no_main, nullptr, false, true, false, true, false},
    {"C and C++", "C and C++", C_EXTENSIONS, {}, C_HEADERS, {},
     nullptr, c::read_c, c::imports, c::test, c::header_of, no_main, nullptr, false, false, true, false, false},
    {"C and C++", "C and C++", CPP_EXTENSIONS, {}, C_HEADERS, {},
     nullptr, c::read_cpp, c::imports, c::test, c::header_of, no_main, nullptr, false, false, true, false, false},
    {"JavaScript and TypeScript", "JavaScript", JAVASCRIPT_EXTENSIONS, JAVASCRIPT_METHODS, {}, {},
     nullptr, javascript::read, javascript::imports, javascript::test, alone, no_main, nullptr, false, true, false, false, false},
    {"JavaScript and TypeScript", "TypeScript", TYPESCRIPT_EXTENSIONS, JAVASCRIPT_METHODS, {}, {},
     nullptr, javascript::read, javascript::imports, javascript::test, alone, no_main, nullptr, true, true, false, false, false},
    {"Python", "Python", PYTHON_EXTENSIONS, PYTHON_METHODS, {}, {},
     python::test_named, python::read, python::imports, python::test, alone, no_main, python::visibility, false, true, false, false, true},
    {"Java and Kotlin", "Java", JAVA_EXTENSIONS, JAVA_METHODS, {}, {},
     nullptr, java::read, java::imports, java::test, alone, java::main_code, nullptr, false, false, false, false, false},
    {"Java and Kotlin", "Kotlin", KOTLIN_EXTENSIONS, KOTLIN_METHODS, {}, KOTLIN_EXCLUDED,
     nullptr, kotlin::read, kotlin::imports, kotlin::test, alone, java::main_code, nullptr, false, false, false, true, false,
     true},
    {"C#, F# and Visual Basic", "C#", CSHARP_EXTENSIONS, CSHARP_METHODS, {}, {},
     nullptr, csharp::read, csharp::imports, csharp::test, alone, no_main, nullptr, false, false, false, true, false},
    {"Go", "Go", GO_EXTENSIONS, {}, {}, {},
     nullptr, golang::read, golang::imports, golang::test, alone, no_main, nullptr, true, false, false, false, false},
}};
// clang-format on

std::optional<std::size_t> code_index(std::string_view path) {
  // A path without a dot has the empty extension, which no language lists.
  auto wanted = extension(path);
  // The first row that lists the extension wins. No extension is in two rows now; if one were, the
  // later row would never be reached for it.
  for (std::size_t index = 0; index < CODE_LANGUAGES.size(); ++index) {
    if (listed(CODE_LANGUAGES[index].extensions, wanted)) return index;
  }
  return std::nullopt;
}

bool is_source(std::string_view path) {
  auto index = code_index(path);
  if (!index) return false;
  const auto& excluded = CODE_LANGUAGES[*index].excluded_endings;
  if (std::ranges::any_of(excluded, [&](auto ending) { return path.ends_with(ending); })) return false;
  return !readers::skipped(path);
}

bool is_header(std::string_view path) {
  // The index is never empty here: is_source has already returned false for a path without a
  // language, and `&&` stops there.
  return is_source(path) && listed(CODE_LANGUAGES[*code_index(path)].header_extensions, extension(path));
}

// Fills the header_of slot of rows without headers, and with_headers compares against its address.
// A new row of that sort must name this very function; a null pointer or a lookalike would count
// as having headers.
std::optional<std::string> alone(std::string_view, const Files&) { return std::nullopt; }

std::optional<std::size_t> no_main(std::string_view, const Facts&) { return std::nullopt; }

bool with_headers(std::string_view path) {
  const auto language = code_index(path);
  // Looks at the language alone, not at excluded endings or skipped paths: `a.c` and `a.hpp` give
  // true, `a.rs` and a path of no known language give false.
  return language && CODE_LANGUAGES[*language].header_of != alone;
}

}  // namespace qv_arch::code
