#pragma once
// The reading of each language until its reader exists: the file's function
// measures, nothing else.

#include <string_view>

#include "qv_arch/code/facts.hpp"

namespace qv_arch::code::measured {

Facts c(std::string_view path, std::string_view text);
Facts cpp(std::string_view path, std::string_view text);
Facts java(std::string_view path, std::string_view text);
Facts kotlin(std::string_view path, std::string_view text);
Facts csharp(std::string_view path, std::string_view text);
Facts go(std::string_view path, std::string_view text);

}  // namespace qv_arch::code::measured
