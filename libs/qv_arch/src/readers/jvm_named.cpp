/*
 * Collects class names written in files under resources/META-INF, such as service registrations,
 * and pairs each with the path of its file.
 */
#include "qv_arch/readers/jvm_named.hpp"

#include <algorithm>

#include "qv_arch/readers/skipped.hpp"

namespace qv_arch::readers::jvm_named {

const qv_model::pattern::Pattern& CLASS() {
  // Compiled on the first call and then shared; CLASS_EXPRESSION must be a valid pattern, as the
  // result is dereferenced at once.
  static const auto compiled = *qv_model::pattern::Pattern::compile(CLASS_EXPRESSION);
  return compiled;
}

std::vector<IdPair> named(const project::Project& project) {
  using qv_model::pattern::Search;
  std::vector<IdPair> pairs;
  for (const auto& path : project.files) {
    if (path.find("/resources/META-INF/") == std::string::npos || skipped(path)) continue;
    const auto text = project.text(path);
    if (!text) continue;
    for (const auto& search : CLASS().find_all(*text)) {
      if (search.outcome != Search::Outcome::found) break;
      auto name = text->substr(search.begin, search.end - search.begin);
      // Nested classes get their source form: "a.Outer$Inner" becomes "a.Outer.Inner".
      std::ranges::replace(name, '$', '.');
      pairs.emplace_back(path, std::move(name));
    }
  }
  return pairs;
}

}  // namespace qv_arch::readers::jvm_named
