#pragma once

#include <string_view>

namespace qv_arch::code::golang {

// Whether a Go file is test code: its name ends in "_test.go" or it lies in a "testdata" folder.
bool test(std::string_view path);

}  // namespace qv_arch::code::golang
