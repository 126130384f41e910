// Prints the stored form of what the code readers make of files, so that an
// outside checker can compare it with the rows a store holds.
//
//   qv_read_facts FILE...             each file read under its own path
//   qv_read_facts < LIST              each line "path<TAB>file": the text of
//                                     file read as if it stood at path
//
// One line per file: the path, a tab, the hex of the record's CBOR.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/languages.hpp"

namespace {

std::optional<std::string> contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
