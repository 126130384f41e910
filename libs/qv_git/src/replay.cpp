// Carrying a change over onto another tree: a three-way merge of trees that
// writes no ref and touches no work tree.

#include "git_run.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::repo {

Result<std::optional<Oid>> Repo::replay(const Oid& base, const Oid& head, const Oid& onto) const {
  // This git's merge-tree cannot be given a merge base, so both sides become
  // children of one commit of the base's tree, which is then the only base.
  auto base_tree = tree_of(base.text());
  if (!base_tree) return std::unexpected(base_tree.error());
  auto head_tree = tree_of(head.text());
  if (!head_tree) return std::unexpected(head_tree.error());
  auto onto_tree = tree_of(onto.text());
  if (!onto_tree) return std::unexpected(onto_tree.error());
  auto base_commit = commit_tree(*base_tree, {}, "replay base");
  if (!base_commit) return std::unexpected(base_commit.error());
  auto head_commit = commit_tree(*head_tree, {*base_commit}, "replay head");
  if (!head_commit) return std::unexpected(head_commit.error());
  auto onto_commit = commit_tree(*onto_tree, {*base_commit}, "replay onto");
  if (!onto_commit) return std::unexpected(onto_commit.error());
  auto run = run_checked_by_caller(command(
      {"merge-tree", "--write-tree", "--no-messages", "--end-of-options", onto_commit->text(), head_commit->text()}));
  if (!run) return std::unexpected(run.error());
  // Exit code 1 is a merge with conflicts; its tree is of no use here.
  if (run->status.code == 1) return std::optional<Oid>();
  if (run->status.code != 0) {
    return std::unexpected(GitError::failed("merge-tree --write-tree", run->status.code, stderr_text(run->err)));
  }
  const std::string out = lossy(run->out);
  auto tree = Oid::parse(out.substr(0, out.find('\n')));
  if (!tree) return std::unexpected(tree.error());
  return std::optional<Oid>(*tree);
}

}  // namespace qv_git::repo
