#include "qv_arch/readers/jvm_named.hpp"

namespace qv_arch::readers::jvm_named {

const qv_model::pattern::Pattern& CLASS() {
  static const auto compiled = *qv_model::pattern::Pattern::compile(CLASS_EXPRESSION);
  return compiled;
}

}  // namespace qv_arch::readers::jvm_named
