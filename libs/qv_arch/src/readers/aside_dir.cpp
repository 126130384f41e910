/*
 * Decides from a folder path alone whether the folder holds example or test code. It tries the
 * path's parts from the last one outwards, and the first part that matches a known name or a test
 * suffix settles the kind.
 */
#include "qv_arch/readers/aside_dir.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace qv_arch::readers {

namespace {

// Entries must be lowercase, because the part is lowercased before the lookup. The array size must
// equal the number of names: spare slots would be empty strings and match an empty path part.
constexpr std::array<std::string_view, 11> example_folders{
    "bench", "benches", "benchmark", "benchmarks", "example", "examples",
    "sample", "samples", "demo", "demos", "showcase"};

constexpr std::array<std::string_view, 25> test_folders{
    "test",          "tests",           "testcases",         "testing",          "testdata",
    "test-data",     "test_data",       "__tests__",         "fixtures",         "fixture",
    "__fixtures__",  "test_fixture",    "test_fixtures",     "test-fixtures",    "fuzz",
    "e2e",           "unit-tests",      "integration-tests", "integration-test", "smoke-test",
    "smoke-tests",   "system-test",     "system-tests",      "functional-tests", "acceptance-tests"};

// A part must match a name whole, so "latest" gives nothing, while "ui-tests" passes by its
// suffix.
std::optional<graph::Kind> decided_by(std::string_view part) {
  std::string lower(part);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (std::ranges::find(example_folders, lower) != example_folders.end()) return graph::Kind::example;
  if (std::ranges::find(test_folders, lower) != test_folders.end()) return graph::Kind::test;
  if (lower.size() >= 6 && (lower.ends_with("-tests") || lower.ends_with("_tests"))) return graph::Kind::test;
  return std::nullopt;
}

}  // namespace

// For "tests/examples/a", "a" decides nothing and "examples" then gives example, so "tests" is not
// reached.
std::optional<graph::Kind> aside_dir(std::string_view folder) {
  while (true) {
    auto slash = folder.rfind('/');
    auto part = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    if (auto kind = decided_by(part)) return kind;
    if (slash == std::string_view::npos) return std::nullopt;
    folder = folder.substr(0, slash);
  }
}

}  // namespace qv_arch::readers
