#include "qv_arch/readers/golang/read.hpp"

namespace qv_arch::readers::golang {

// The reading of go.mod and go.work is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::golang
