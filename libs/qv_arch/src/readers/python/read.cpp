#include "qv_arch/readers/python/read.hpp"

namespace qv_arch::readers::python {

// The reading of Python packages is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::python
