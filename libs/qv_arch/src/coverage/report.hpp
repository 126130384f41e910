#pragma once
// Quorvell's own CRAP report: the coverage of each function and the blob of
// each file version measured, in JSON.

#include <expected>
#include <string>
#include <string_view>

#include "qv_arch/coverage/coverage.hpp"

namespace qv_arch::coverage {

// The newest format of the report that is read.
inline constexpr std::uint64_t kReportFormat = 1;

std::expected<Coverage, std::string> crap_report(std::string_view text, const Paths& paths);

}  // namespace qv_arch::coverage
