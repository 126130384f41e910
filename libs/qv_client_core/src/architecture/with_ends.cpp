#include "qv_client_core/architecture/with_ends.hpp"

#include <utility>

#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/parts.hpp"

namespace qv_client_core::architecture {

qv_git::Result<arch_tools::Answer> with_ends(const diff::DiffRange& range, const Report& report) {
  auto both = Both::read(range);
  if (!both) return std::unexpected(both.error());
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  auto changed = changed_paths(*repo, trees->first.text(), trees->second.text());
  if (!changed) return std::unexpected(changed.error());
  arch_tools::Ends ends{both->before, *both->before_code, both->after, *both->after_code, std::move(*changed)};
  return report(ends);
}

}  // namespace qv_client_core::architecture
