#pragma once
// The inside report: what a change does inside one module, from the module's
// inside view (its types and files, the modules its code uses, their uses and
// findings). It never fails: missing pieces read as null or empty lists.

#include "qv_client_core/architecture/arch_tools.hpp"

namespace qv_client_core::architecture::tools {

// {"edges", "findings", "nodes", "note", "unchanged"} of an inside view, read
// with the arguments "tests", "change", "offset" and "limit".
Json inside_report(const View& inside, const Json& args);

}  // namespace qv_client_core::architecture::tools
