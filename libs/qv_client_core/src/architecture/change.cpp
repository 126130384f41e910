#include "qv_client_core/architecture/change.hpp"

#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/code.hpp"
#include "qv_client_core/architecture/graphs.hpp"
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
    // Each end's module graph first: it says which files are the project's code.
    auto read_end = [&](const qv_git::Oid& tree) {
      auto read = graph_at(*repo, tree.text());
      return read && code_at(*repo, tree.text(), read->graph);
    };
    watch.at(two ? "after" : "");
    if (!read_end(after)) return;
    watch.at("before");
    (void)read_end(before);
  });
}

}  // namespace qv_client_core::architecture
