// Prints the dotted names the Python import statement reader finds in files,
// so that an outside checker can compare them with what Python's ast shows.
//
//   qv_python_imports < LIST   each line "package<TAB>file": the text of file
//                              read as a file of that dotted package
//
// One line per target: the file, a tab, the line number, a tab and the target.
// A file that cannot be read makes the exit status 1.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "qv_arch/readers/python/imports.hpp"

int main() {
  int status = 0;
  std::string entry;
  while (std::getline(std::cin, entry)) {
    const auto tab = entry.find('\t');
    if (tab == std::string::npos) {
      std::cerr << "not \"package<TAB>file\": " << entry << "\n";
      status = 1;
      continue;
    }
    const auto package = entry.substr(0, tab);
    const auto file = entry.substr(tab + 1);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << file << "\n";
      status = 1;
      continue;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& target : qv_arch::readers::python::imported(text, package)) {
      std::cout << file << '\t' << target.line << '\t' << target.target << '\n';
    }
  }
  return status;
}
