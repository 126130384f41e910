// What changed between two trees, as git's raw diff of them tells it.

#include <string>
#include <vector>

#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::repo {
namespace {

// A side of a raw diff line: git writes all zeros where the path is absent.
Result<std::optional<Oid>> side(std::string_view text) {
  if (text.find_first_not_of('0') == std::string_view::npos) return std::optional<Oid>();
  auto id = Oid::parse(text);
  if (!id) return std::unexpected(id.error());
  return std::optional<Oid>(*id);
}

std::optional<Change::Status> status_of(char letter) {
  switch (letter) {
    case 'A': return Change::Status::Added;
    case 'D': return Change::Status::Deleted;
    case 'M': return Change::Status::Modified;
    case 'R': return Change::Status::Renamed;
    case 'T': return Change::Status::TypeChanged;
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::vector<Change>> Repo::changes(std::string_view from, std::string_view to) const {
  auto diff = command({"diff-tree", "-r", "-z", "-M", "--no-abbrev", "--no-commit-id", "--no-ext-diff",
                       "--end-of-options", std::string(from), std::string(to)});
  // diff-tree reads the whole index, which two trees never need; a missing
  // index file reads as an empty one at once. Nothing can be made in /proc.
  diff.set_env("GIT_INDEX_FILE", "/proc/self/quorvell-no-index");
  auto out = output(diff);
  if (!out) return std::unexpected(out.error());

  // Each change is ":<modes> <old> <new> <status>" followed by its path, or by
  // the old and the new path for a rename.
  auto records = ops::nul_records(*out);
  std::vector<Change> changes;
  for (std::size_t at = 0; at < records.size();) {
    const std::string& head = records[at++];
    auto unexpected = [] { return std::unexpected(GitError::unexpected("git diff-tree")); };
    if (!head.starts_with(':')) return unexpected();
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(head).substr(1);
    while (!rest.empty()) {
      auto space = rest.find(' ');
      fields.push_back(rest.substr(0, space));
      rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    if (fields.size() != 5 || fields[4].empty()) return unexpected();
    auto status = status_of(fields[4].front());
    if (!status) return unexpected();
    auto old_blob = side(fields[2]);
    if (!old_blob) return std::unexpected(old_blob.error());
    auto new_blob = side(fields[3]);
    if (!new_blob) return std::unexpected(new_blob.error());

    Change change{.status = *status, .old_blob = *old_blob, .new_blob = *new_blob};
    if (*status == Change::Status::Renamed) {
      if (at + 2 > records.size()) return unexpected();
      change.old_path = records[at++];
    }
    if (at >= records.size()) return unexpected();
    change.path = records[at++];
    changes.push_back(std::move(change));
  }
  return changes;
}

Result<std::vector<Change>> Repo::snapshot_changes(const Oid& from, const snapshot::Snapshot& to) const {
  // Everything a snapshot took is in its tree.
  return changes(from.text(), to.tree.text());
}

}  // namespace qv_git::repo
