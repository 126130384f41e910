// Branches: the listing, deleting one, how far two have gone apart, renames in
// the reflog, the branches that hold a commit, and fast-forward merges.

#include <algorithm>
#include <charconv>

#include "driver/ancestry.hpp"
#include "git_run.hpp"
#include "qv_git/branches.hpp"

namespace qv_git::repo {
namespace {

// A count of "rev-list --count"; a missing or unreadable one is 0.
std::uint32_t count_of(std::string_view piece) {
  // from_chars takes no leading plus sign, so one is cut off first.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops at the first character that is no digit and reports no error, so the end is
  // checked too: "12x" reads as 12 but ends before the "x", and gives 0. A number too big for 32
  // bits gives 0 as well.
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

// The words are views into `text`, which has to outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  for (auto start = text.find_first_not_of(kSpace); start != std::string_view::npos;
       start = text.find_first_not_of(kSpace, start)) {
    // The last word may have no space after it; the search then gives npos, and min turns that
    // into the end of the text.
    auto end = std::min(text.find_first_of(kSpace, start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

}  // namespace

Result<std::vector<ops::BranchInfo>> Repo::branches() const {
  // Full ref names are asked for because a local branch may itself be called "origin/main"; only
  // the prefix tells it from the remote's. The HEAD field is "*" on the checked-out branch.
  auto listed = text({"for-each-ref", "--format=%(refname)%00%(HEAD)%00%(upstream:short)", "refs/heads", "refs/remotes"});
  if (!listed) return std::unexpected(listed.error());
  std::vector<ops::BranchInfo> branches;
  for (auto line : split_lines(*listed)) {
    auto first = line.find('\0');
    if (first == std::string_view::npos) continue;
    std::string_view ref = line.substr(0, first);
    std::string_view rest = line.substr(first + 1);
    auto second = rest.find('\0');
    std::string_view mark = rest.substr(0, second);
    std::string_view upstream = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    ops::BranchInfo branch;
    if (ref.starts_with("refs/heads/")) {
      // 11 is the length of "refs/heads/", so "refs/heads/fix/a" becomes "fix/a". A remote's
      // branch keeps the remote in its name: "origin/main".
      branch.name = ref.substr(11);
    } else if (ref.starts_with("refs/remotes/") && !ref.ends_with("/HEAD")) {
      // A remote's "HEAD" only points at its default branch.
      branch.name = ref.substr(13);
      branch.remote = true;
    } else {
      continue;
    }
    if (!upstream.empty()) branch.upstream = std::string(upstream);
    branch.current = mark == "*";
    branches.push_back(std::move(branch));
  }
  return branches;
}

// With "-d" git refuses to delete a branch whose commits are not merged yet, and that refusal is
// the protection here. "--end-of-options" keeps a name with a leading "-" from being read as an
// option.
Result<std::string> Repo::delete_branch(std::string_view name) const {
  return combined({"branch", "-d", "--end-of-options", std::string(name)});
}

// Only moves the branch forward: where the two have diverged, git fails instead of making a merge
// commit.
Result<std::string> Repo::merge_fast_forward(std::string_view revision) const {
  return combined({"merge", "--ff-only", "--end-of-options", std::string(revision)});
}

Result<std::pair<std::uint32_t, std::uint32_t>> Repo::ahead_behind(std::string_view left, std::string_view right) const {
  if (auto walked = driver::walked_apart(*this, left, right)) return *walked;
  // The three dots select the commits that just one side reaches. git prints the left count, then
  // the right one: "3", a tab and "5" mean that `left` has 3 commits of its own and `right` has 5.
  auto counted = text({"rev-list", "--left-right", "--count", "--end-of-options",
                       std::string(left) + "..." + std::string(right)});
  if (!counted) return std::unexpected(counted.error());
  auto words = words_of(*counted);
  return std::pair(words.size() > 0 ? count_of(words[0]) : 0u, words.size() > 1 ? count_of(words[1]) : 0u);
}

Result<bool> Repo::renamed_from(std::string_view branch, std::string_view old) const {
  auto log = text({"reflog", "show", "--format=%gs", "refs/heads/" + std::string(branch)});
  // A branch without a reflog was never renamed that git remembers.
  if (!log) return false;
  // The entry is matched by its end, whatever git puts before it. Only a direct rename counts:
  // after a to b to c, asking whether c was a gives false, since no entry names both.
  const std::string rename = "renamed refs/heads/" + std::string(old) + " to refs/heads/" + std::string(branch);
  for (auto line : split_lines(*log)) {
    if (line.ends_with(rename)) return true;
  }
  return false;
}

Result<std::vector<std::string>> Repo::branches_holding(std::string_view commit) const {
  // Joined to its option, the commit is never read as another option.
  auto listed = text({"for-each-ref", "--format=%(refname:short)", "--contains=" + std::string(commit), "refs/heads"});
  // A commit git cannot look up gives the empty list too, so an empty answer does not prove that
  // the commit exists.
  if (!listed) return std::vector<std::string>();
  return owned_lines(*listed);
}

}  // namespace qv_git::repo
