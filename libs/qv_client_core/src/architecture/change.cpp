#include "qv_client_core/architecture/change.hpp"

#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/code.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_git/parallel.hpp"

namespace qv_client_core::architecture {

qv_git::Result<std::pair<qv_git::Oid, qv_git::Oid>> ends(const qv_git::Repo& repo, const diff::DiffRange& range) {
  auto before = diff::replayed_from(repo, range);
  if (!before) return std::unexpected(before.error());
  auto to = qv_git::Oid::parse(range.to);
  if (!to) return std::unexpected(to.error());
  auto after = repo.tree_of(to->text());
  if (!after) return std::unexpected(after.error());
  return std::pair{std::move(before->first), std::move(*after)};
}

void prefill(const diff::DiffRange& range) {
  qv_git::parallel::gently([&] {
    auto repo = qv_git::Repo::open(range.root);
    if (!repo) return;
    auto trees = ends(*repo, range);
    if (!trees) return;
    const auto& [before, after] = *trees;
    const bool two = before != after;
    auto watch = start_watching(ReadKind::Code, two);
    watch.at(two ? "after" : "");
    if (!code_at(*repo, after.text())) return;
    watch.at("before");
    (void)code_at(*repo, before.text());
  });
}

}  // namespace qv_client_core::architecture
