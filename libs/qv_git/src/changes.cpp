// What changed between two trees, as git's raw diff of them tells it.

#include <string>
#include <vector>

#include "qv_git/patch.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::repo {
Result<std::vector<Change>> Repo::changes(std::string_view from, std::string_view to) const {
  auto out = output(command({"diff-tree", "-r", "-z", "-M", "--no-abbrev", "--no-commit-id", "--no-ext-diff",
                             "--end-of-options", std::string(from), std::string(to)}));
  if (!out) return std::unexpected(out.error());

  return changes::parse_raw(*out);
}

Result<std::vector<Change>> Repo::snapshot_changes(const Oid& from, const snapshot::Snapshot& to) const {
  // Everything a snapshot took is in its tree.
  return changes(from.text(), to.tree.text());
}

}  // namespace qv_git::repo
