/*
 * Compiles the reader's fixed expressions into one set on first use and hands out a reference to
 * it, so callers neither compile a pattern nor handle a compile error.
 */
#include "readers/qmake/patterns.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qv_arch::readers::qmake {

using qv_model::pattern::Pattern;

const Patterns& patterns() {
  // A function-local static is initialised once even when several threads arrive together, and
  // later calls get the same object.
  static const Patterns compiled = [] {
    auto fixed = [](const char* expression) {
      auto pattern = Pattern::compile(expression);
      if (!pattern) {
        // The texts are fixed: this only happens if one of them is edited wrongly.
        std::fputs("valid\n", stderr);
        std::abort();
      }
      return std::move(*pattern);
    };
    // Where an expression starts with (?s), the dot also matches line breaks, so a multi-line
    // value is captured whole.
    return Patterns{
        .assign = fixed(R"((?s)^([A-Za-z_][\w.]*)\s*([+\-*~]?=)\s*(.*)$)"),
        .call = fixed(R"((?s)^([A-Za-z_]\w*)\s*\((.*)\)\s*$)"),
        .name = fixed(R"(^[A-Za-z_][\w.]*$)"),
        .reference = fixed(R"(\$\$(?:\{(?P<braced>[A-Za-z_]\w*)\}|(?P<bare>[A-Za-z_]\w*)(?P<after>[^\w(]|$)))"),
        .substitution = fixed(R"(\\\$\\\$|\$\$\{?(?P<name>[A-Za-z_]\w*)\}?)"),
        .group = fixed(R"(\\(\d))"),
        .statement = fixed(R"((?:\b[A-Za-z_][A-Za-z0-9_.]*\s*[+\-*~]?=|\b(?:include|load)\s*\())"),
        .bare = fixed(R"(^[A-Za-z_][\w.+-]*$)"),
    };
  }();
  return compiled;
}

}  // namespace qv_arch::readers::qmake
