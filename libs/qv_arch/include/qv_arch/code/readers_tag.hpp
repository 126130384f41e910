#pragma once

#include <string_view>

namespace qv_arch::code {

// Names the readers whose records a store keeps: it changes whenever any
// reader's output changes, so that no store ever serves a record that other
// readers wrote. The goldens under tests/code/goldens carry the tag they were
// made under and fail while a record changes and the tag does not.
inline constexpr std::string_view READERS_TAG = "5b0c2e94d7a1f368";

}  // namespace qv_arch::code
