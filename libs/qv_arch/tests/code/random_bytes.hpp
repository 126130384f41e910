#pragma once
// Bytes of no language, the same for the same seed: the bad-input texts' own.

#include "code/texts.hpp"

namespace qv_arch::code {

using testing::random_bytes;

}  // namespace qv_arch::code
