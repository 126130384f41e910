// Prints the stored form of what the code readers make of files, so that an
// outside checker can compare it with the rows a store holds.
//
//   qv_read_facts FILE...             each file read under its own path
//   qv_read_facts < LIST              each line "path<TAB>file": the text of
//                                     file read as if it stood at path
//
// One line per file: the path, a tab, the hex of the record's CBOR, a tab and
// the line spans ("first-last", comma-separated) of the syntax errors in the
// file's tree, where the measures follow what the parser made of the text.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/languages.hpp"
#include "qv_arch/code/syntax.hpp"

namespace {

using qv_arch::code::Grammar;

// The grammar of each row of the language table, in its order.
constexpr std::array<Grammar, 10> ROW_GRAMMARS{
    Grammar::rust, Grammar::c,    Grammar::cpp,    Grammar::javascript, Grammar::typescript,
    Grammar::python, Grammar::java, Grammar::kotlin, Grammar::csharp,   Grammar::go,
};

std::optional<std::string> contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string error_spans(std::string_view path, std::string_view text) {
  auto row = qv_arch::code::code_index(path);
  if (!row || text.size() > qv_arch::code::TEXT_LIMIT) return {};
  auto grammar = path.ends_with(".tsx") ? Grammar::tsx : ROW_GRAMMARS.at(*row);
  auto tree = qv_arch::code::syntax::parse(grammar, text);
  if (!tree) return {};
  std::string spans;
  auto add = [&](TSNode node) {
    fmt::format_to(std::back_inserter(spans), "{}{}-{}", spans.empty() ? "" : ",", ts_node_start_point(node).row + 1,
                   ts_node_end_point(node).row + 1);
  };
  // The walk meets named nodes only; a token the parser took as missing is
  // often an anonymous one, such as a "::" it put between two names.
  qv_arch::code::syntax::walk(tree->root(), [&](TSNode node) {
    if (ts_node_is_error(node) || ts_node_is_missing(node)) {
      add(node);
      return false;
    }
    if (!ts_node_has_error(node)) return false;
    for (std::uint32_t i = 0, n = ts_node_child_count(node); i < n; ++i) {
      auto child = ts_node_child(node, i);
      if (!ts_node_is_named(child) && ts_node_is_missing(child)) add(child);
    }
    return true;
  });
  return spans;
}

bool print(std::string_view path, const std::string& file) {
  auto text = contents(file);
  if (!text) {
    std::cerr << fmt::format("qv_read_facts: cannot read {}\n", file);
    return false;
  }
  auto bytes = qv_arch::code::read(path, *text).to_cbor();
  std::string line;
  line.reserve(path.size() + 2 * bytes.size() + 2);
  line.append(path);
  line.push_back('\t');
  for (auto byte : bytes) fmt::format_to(std::back_inserter(line), "{:02x}", byte);
  line.push_back('\t');
  line.append(error_spans(path, *text));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool all = true;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) all = print(argv[i], argv[i]) && all;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) {
        std::cerr << fmt::format("qv_read_facts: a line needs \"path<TAB>file\": {}\n", line);
        all = false;
        continue;
      }
      all = print(std::string_view(line).substr(0, tab), line.substr(tab + 1)) && all;
    }
  }
  return all ? 0 : 1;
}
