// Prints what the Python package reader finds in a folder, so that an outside
// checker can compare it with the imports Python's ast shows.
//
//   qv_python_packages FOLDER
//
// Every regular file below FOLDER is a file of the project, and the texts of
// the files the reader wants (outside the left-out folders) are read, as the
// architecture service does for a tree. One line per finding, fields split by tabs:
//   module  ID  NAME  DIR  KIND
//   edge    FROM  TO  PATH  LINE  TEXT
//   settled ID
// A folder that cannot be walked, or a file that cannot be read, makes the exit status 1.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/python/read.hpp"
#include "qv_arch/readers/skipped.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qv_python_packages FOLDER\n";
    return 2;
  }
  const fs::path top = argv[1];
  qv_arch::project::Project project;
  std::error_code error;
  for (fs::recursive_directory_iterator walk(top, error), end; !error && walk != end; walk.increment(error)) {
    if (!walk->is_regular_file(error) || walk->is_symlink(error)) continue;
    project.files.insert(walk->path().lexically_relative(top).generic_string());
  }
  if (error) {
    std::cerr << "cannot walk " << top << ": " << error.message() << "\n";
    return 1;
  }
  for (const auto& path : project.files) {
    if (qv_arch::readers::skipped(path) || !qv_arch::readers::python::needs(path)) continue;
    std::ifstream in(top / path, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << path << "\n";
      return 1;
    }
    project.texts.emplace(path, std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }

  const auto found = qv_arch::readers::python::read(project);
  for (const auto& m : found.modules) {
    std::cout << "module\t" << m.id << '\t' << m.name << '\t' << m.dir << '\t' << qv_arch::graph::name(m.kind) << '\n';
  }
  for (const auto& edge : found.edges) {
    const auto& place = found.places.at(edge.from + ">" + edge.to);
    std::cout << "edge\t" << edge.from << '\t' << edge.to << '\t' << place.path << '\t' << place.line.value_or(0)
              << '\t' << place.text.value_or("") << '\n';
  }
  for (const auto& id : found.settled_kinds) std::cout << "settled\t" << id << '\n';
  return 0;
}
