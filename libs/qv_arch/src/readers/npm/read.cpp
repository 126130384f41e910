#include "qv_arch/readers/npm/read.hpp"

namespace qv_arch::readers::npm {

// The reading of package.json and pnpm-workspace.yaml is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::npm
