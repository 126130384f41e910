#pragma once
// Reads both ends of a range as the agents' reports take them and hands them
// to one report, whose other arguments the caller has bound.

#include <functional>

#include "qv_client_core/architecture/arch_tools.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

using Report = std::function<arch_tools::Answer(const arch_tools::Ends&)>;

// What the report answers over the range's two ends; the git layer's error
// when an end cannot be read.
qv_git::Result<arch_tools::Answer> with_ends(const diff::DiffRange& range, const Report& report);

}  // namespace qv_client_core::architecture
