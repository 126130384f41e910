// The look tools' dispatch, apart from the shared helpers so that a program
// that only uses the helpers does not pull in every report.
#include "qv_client_core/architecture/arch_tools.hpp"

namespace qv_client_core::architecture::tools {

Answer look(std::string_view tool, const View& view, const Ends& ends, const Json& args) {
  if (tool == "architecture_map") return map_report(view, ends, args);
  if (tool == "architecture_type") return type_report(view, ends, args);
  if (tool == "architecture_find") return find_report(view, ends, args);
  if (tool == "architecture_would") return would_report(view, ends, args);
  return std::unexpected("no tool " + std::string(tool));
}

}  // namespace qv_client_core::architecture::tools
