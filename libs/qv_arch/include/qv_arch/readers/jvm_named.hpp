#pragma once
// Fully qualified JVM class names as resource files of a JVM build write them:
// two or more lower-case package segments, then a capitalised class name.

#include <string_view>
#include <vector>

#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/found.hpp"

#include "qv_model/pattern.hpp"

namespace qv_arch::readers::jvm_named {

inline constexpr std::string_view CLASS_EXPRESSION = R"(\b(?:[a-z_][a-z0-9_]*\.){2,}[A-Z][A-Za-z0-9_$]*\b)";

// Compiled once on first use and shared by every thread.
const qv_model::pattern::Pattern& CLASS();

// (file, class) for every class that the files below a "/resources/META-INF/"
// folder name, "$" of a nested class written ".", in file and text order.
std::vector<IdPair> named(const project::Project& project);

}  // namespace qv_arch::readers::jvm_named
