#pragma once

#include <string_view>

namespace qv_arch::code::golang {

// Whether a Go path is test code: its name ends in "_test.go" or one of its
// parts is exactly "testdata".
bool test(std::string_view path);

}  // namespace qv_arch::code::golang
