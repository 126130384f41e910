/*
 * A path counts as a Go test when it ends in `_test.go` or when a whole segment is `testdata`.
 */
#include "qv_arch/code/golang/test.hpp"

namespace qv_arch::code::golang {

bool test(std::string_view path) {
  if (path.size() > 7 && path.ends_with("_test.go")) return true;
  while (true) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == "testdata") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace qv_arch::code::golang
