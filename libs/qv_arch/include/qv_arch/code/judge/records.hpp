#pragma once
// The module view's records that the judgements of code make and merge.

#include "qv_arch/graph/view.hpp"

namespace qv_arch::code::judge {

using graph::Change;
using graph::Finding;
using graph::FindingKind;
using graph::Status;

}  // namespace qv_arch::code::judge
