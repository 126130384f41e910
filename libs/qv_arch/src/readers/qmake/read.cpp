#include "qv_arch/readers/qmake/read.hpp"

namespace qv_arch::readers::qmake {

// The reading of .pro files is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::qmake
