// What changed between two trees, as git's raw diff of them tells it.

#include <string>
#include <vector>

#include "qv_git/patch.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::repo {
Result<std::vector<Change>> Repo::changes(std::string_view from, std::string_view to) const {
  // The rename search may cover 2,000 files whatever the repository's own settings say.
  auto diff = command({"-c", "diff.renameLimit=2000", "diff-tree", "-r", "-z", "--raw", "-M50%", "--no-abbrev",
                       "--no-commit-id", "--no-ext-diff", "--no-textconv", "--end-of-options", std::string(from),
                       std::string(to)});
  // diff-tree reads the whole index, which two trees never need; a missing
  // index file reads as an empty one at once. Nothing can be made in /proc.
  diff.set_env("GIT_INDEX_FILE", "/proc/self/quorvell-no-index");
  auto out = output(diff);
  if (!out) return std::unexpected(out.error());

  return changes::parse_raw(*out);
}

Result<std::vector<Change>> Repo::snapshot_changes(const Oid& a, const Oid& b) const {
  return changes(a.text(), b.text());
}

}  // namespace qv_git::repo
