#pragma once
// Environment variables set for one test and put back afterwards.

#include <stdlib.h>

#include "qv_testing/scoped_env.hpp"

namespace qv_agent::testing {

// Set before any test runs, so that nothing in these test programs that asks
// for the login environment ever runs the user's real login shell.
inline const bool kLoginShellOff = (::setenv("QUORVELL_LOGIN_SHELL", "off", 1), true);

using qv_testing::ScopedEnv;

}  // namespace qv_agent::testing
