#include "qv_arch/readers/cmake/read.hpp"

namespace qv_arch::readers::cmake {

// The reading of CMakeLists.txt is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::cmake
