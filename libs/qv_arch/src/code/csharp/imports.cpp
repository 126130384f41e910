// Which files a using directive names, and which C# paths are test code.
#include <array>

#include "qv_arch/code/csharp/read.hpp"
#include "qv_arch/graph/path.hpp"

namespace qv_arch::code::csharp {

using qv_arch::path::file_name;

std::vector<std::string> imports(std::string_view, std::string_view specifier, const Files& files) {
  // The empty scope is the one of every top-level type: a specifier that is empty,
  // or begins or ends with a dot, names nothing.
  if (specifier.empty()) return {};
  if (auto declaring = files.declaring(specifier); !declaring.empty()) return declaring;
  const auto dot = specifier.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == specifier.size()) return {};
  // A using of a type: the file named after it, in its namespace.
  const std::string wanted = std::string(specifier.substr(dot + 1)) + ".cs";
  std::vector<std::string> found;
  for (auto& path : files.declaring(specifier.substr(0, dot))) {
    if (file_name(path) == wanted) found.push_back(std::move(path));
  }
  return found;
}

bool test(std::string_view path) {
  constexpr std::array<std::string_view, 3> files{"Tests.cs", "Test.cs", "Specs.cs"};
  constexpr std::array<std::string_view, 3> folders{"Tests", ".Test", ".Specs"};
  const auto ends = [](std::string_view segment, const auto& endings) {
    for (auto ending : endings) {
      if (segment.ends_with(ending)) return true;
    }
    return false;
  };
  const auto slash = path.rfind('/');
  if (ends(file_name(path), files)) return true;
  if (slash == std::string_view::npos) return false;
  std::string_view folders_of = path.substr(0, slash);
  while (!folders_of.empty()) {
    const auto cut = folders_of.rfind('/');
    const auto segment = cut == std::string_view::npos ? folders_of : folders_of.substr(cut + 1);
    if (ends(segment, folders)) return true;
    folders_of = cut == std::string_view::npos ? std::string_view() : folders_of.substr(0, cut);
  }
  return false;
}

}  // namespace qv_arch::code::csharp
