#pragma once
// The type report: one type at one end of a change, with its members, what it
// extends and what extends it, its uses and users, the modules that use it,
// its findings and whether the change touched it. `type_report` itself is
// declared with the other reports in arch_tools.hpp.

#include "qv_client_core/architecture/arch_tools.hpp"

