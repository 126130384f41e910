#include "qv_arch/readers/cargo/read.hpp"

namespace qv_arch::readers::cargo {

// The reading of Cargo.toml is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::cargo
