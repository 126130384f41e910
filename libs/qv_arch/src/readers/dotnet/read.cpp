#include "qv_arch/readers/dotnet/read.hpp"

namespace qv_arch::readers::dotnet {

// The reading of .NET project files is not built yet: the reader wants no file and finds nothing.
bool needs(std::string_view) { return false; }

Found read(const project::Project&) { return {}; }

}  // namespace qv_arch::readers::dotnet
