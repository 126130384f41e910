#include "qv_arch/code/golang/test.hpp"

namespace qv_arch::code::golang {

bool test(std::string_view path) {
  if (path.ends_with("_test.go")) return true;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    if (path.substr(0, slash) == "testdata") return true;
    path.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace qv_arch::code::golang
