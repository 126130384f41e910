#include "qv_arch/readers/maven/read.hpp"

namespace qv_arch::readers::maven {

// The reading of pom.xml is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::maven
