// Operations that may stop on conflicts, and resolving what they leave: taking
// one side of a file, marking the conflicts resolved.

#include <sys/stat.h>

#include <fstream>

#include "git_run.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/rework.hpp"
#include "rework_run.hpp"

namespace qv_git::rework {

namespace fs = std::filesystem;
namespace {

using repo::run_checked_by_caller;

// Bounds what conflict_blocks reads into memory at once: a file of exactly 8 MiB is still counted,
// one byte more is not.
constexpr std::uintmax_t kMostCounted = 8u * 1024 * 1024;
// A NUL among this many leading bytes makes conflict_blocks treat a file as binary; one further in
// goes unnoticed and the file is counted as text.
constexpr std::size_t kBinaryProbe = 8000;

// Makes git match the characters of `path` as they stand, so that a file named "a*.txt" does not
// also select "ab.txt".
std::string literal_path(std::string_view path) { return ":(literal)" + std::string(path); }

// Resolved files are included too; finish_conflicts relies on this to stage all of them.
std::vector<std::string> conflicted_paths(const std::vector<ConflictFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

// Tells a pick that stopped without conflicts from one that really failed. `failed` is handed back
// unchanged when no cherry-pick is in progress or conflicts exist, because skipping then would
// throw away a commit the user still has to resolve. Conflicts are read again after the skip, so
// those left by a later commit are reported.
Result<std::vector<std::string>> cherry_pick_recovered(const Repo& repo, const GitError& failed) {
  auto current = repo.operation();
  if (!current) return std::unexpected(current.error());
  if (*current != "cherry-pick") return std::unexpected(failed);
  auto left = repo.conflicts();
  if (!left) return std::unexpected(left.error());
  if (!left->empty()) return std::unexpected(failed);
  // git stopped on a commit that became empty here: it is skipped, once.
  if (auto skipped = repo.skip_operation(); !skipped) return std::unexpected(skipped.error());
  auto after = repo.conflicts();
  if (!after) return std::unexpected(after.error());
  return conflicted_paths(*after);
}

}  // namespace

// The separator is added only once `out` holds something, so empty texts at the front leave no
// trace: {"", "a"} gives "a".
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// An empty result means the file was not counted, which differs from 0: read, and no conflict
// start found.
std::optional<std::uint32_t> conflict_blocks(const Repo& repo, std::string_view path) {
  // Only a regular file reached through real folders of the work tree is read: a
  // link in conflict, or one on the way to it, could point anywhere.
  fs::path file = repo.root();
  struct stat info;
  // Normalizing folds "a/../b" into "b" first, so a ".." still met here is a leading one that
  // climbs above the root.
  for (const fs::path& part : fs::path(std::string(path)).lexically_normal()) {
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
    file /= part;
    // lstat describes a link itself; stat would follow it, and the link check below could never
    // hold. A missing file, as when one side deleted it, ends here too.
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) return std::nullopt;
  }
  // `info` is left from the last part walked, so the type and size checked here are the file's
  // own.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > kMostCounted) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  if (std::string_view(bytes).substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return std::nullopt;
  std::uint32_t blocks = 0;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    // The marker needs its trailing space and must begin the line. With no newline left, `end` is
    // npos and substr takes the whole rest, so an unterminated last line is checked as well.
    if (rest.substr(0, end).starts_with("<<<<<<< ")) ++blocks;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return blocks;
}

// Settles one conflicted file by taking a whole side, including that side's deletion of it. `mine`
// means the user's own work, whatever git calls that side in the current operation.
Result<void> take_side(const Repo& repo, std::string_view path, bool mine) {
  auto current = repo.operation();
  if (!current) return std::unexpected(current.error());
  const bool rebase = *current == "rebase";
  const std::string pathspec = literal_path(path);
  auto listed = repo.output(repo.command({"ls-files", "-u", "-z", "--", pathspec}));
  if (!listed) return std::unexpected(listed.error());
  // Only unmerged entries are listed, so this stops before checkout, add or rm can touch a file
  // that has no conflict.
  if (listed->empty()) return std::unexpected(GitError::message(std::string(path) + " is not in conflict"));
  // During a rebase git's "ours" is the branch being rebased onto, not the author's work.
  const bool ours = mine != rebase;
  // The index keeps "ours" as stage 2 and "theirs" as stage 3. Taking `mine` in a merge gives true
  // != false, so stage 2; in a rebase true != true, so stage 3.
  const char stage = ours ? '2' : '3';
  bool present = false;
  for (const auto& record : ops::nul_records(*listed)) {
    auto tab = record.find('\t');
    // A record reads "<mode> <id> <stage>", a tab, then the path, so the character before the tab
    // is the stage.
    if (tab != std::string::npos && tab > 0 && record[tab - 1] == stage) present = true;
  }
  if (present) {
    auto checked_out = repo.output(repo.command({"checkout", ours ? "--ours" : "--theirs", "--", pathspec}));
    if (!checked_out) return std::unexpected(checked_out.error());
    // The checkout only writes the work tree file; the add replaces the unmerged entries with a
    // single one, which ends the conflict.
    auto added = repo.output(repo.command({"add", "--", pathspec}));
    if (!added) return std::unexpected(added.error());
    return {};
  }
  // The chosen side has no version of the file, so taking it means deleting the file.
  auto removed = repo.output(repo.command({"rm", "-q", "-f", "--", pathspec}));
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<void> finish_conflicts(const Repo& repo) {
  auto files = repo.conflicts();
  if (!files) return std::unexpected(files.error());
  std::vector<std::string> left;
  for (const auto& file : *files) {
    if (!file.resolved) left.push_back(file.path);
  }
  if (!left.empty()) return std::unexpected(GitError::message("conflicts are left in " + joined(left)));
  if (files->empty()) return {};
  const Bytes specs = ops::literal(conflicted_paths(*files));
  auto added = repo.run_with_input({"add", "--pathspec-from-file=-", "--pathspec-file-nul"}, specs);
  if (!added) return std::unexpected(added.error());
  // Before the first commit there is no HEAD to reset to, and the added files stay staged.
  auto head = repo.resolve("HEAD");
  if (!head) return std::unexpected(head.error());
  // The resolutions stay in the work tree as changes not staged.
  if (*head) {
    auto reset = repo.run_with_input({"reset", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"}, specs);
    if (!reset) return std::unexpected(reset.error());
  }
  return {};
}

// Has three outcomes: an empty list when git finished, the conflicted paths when it stopped
// halfway, and an error for any other failure. Callers must not take a non-empty list for
// completion.
Result<std::vector<std::string>> stopping(const Repo& repo, std::vector<std::string> args) {
  // Built before `args` is moved away, for the error at the end.
  const std::string text = joined(args, " ");
  auto command = repo.command(std::move(args));
  // Messages are taken as git proposes them; nothing waits for an editor.
  command.set_env("GIT_EDITOR", "true");
  auto run = run_checked_by_caller(command);
  if (!run) return std::unexpected(run.error());
  // A stop on conflicts also exits non-zero, so the exit code alone cannot decide; the conflict
  // list does.
  if (run->status.success()) return std::vector<std::string>();
  auto files = repo.conflicts();
  if (!files) return std::unexpected(files.error());
  if (!files->empty()) return conflicted_paths(*files);
  std::string said = repo::lossy(run->out) + repo::lossy(run->err);
  return std::unexpected(GitError::failed(text, run->status.code, std::string(qv_model::utf8::trim(said))));
}

Result<std::vector<std::string>> revert(const Repo& repo, std::string_view commit) {
  if (auto plain = repo::refuse_option_like(commit); !plain) return std::unexpected(plain.error());
  // Only a merge has a second parent, and git cannot revert one without being told which parent to
  // keep.
  auto second = repo.resolve(std::string(commit) + "^2");
  if (!second) return std::unexpected(second.error());
  if (*second) return std::unexpected(GitError::message("a merge commit cannot be reverted here"));
  if (auto known = repo.check_identity(); !known) return std::unexpected(known.error());
  return stopping(repo, {"revert", "--no-edit", std::string(commit)});
}

Result<std::vector<std::string>> cherry_pick(const Repo& repo, const std::vector<std::string>& commits) {
  if (commits.empty()) return std::vector<std::string>();
  // Every commit is checked before the first is picked, so a refusal leaves the branch as it was.
  // An ancestor test that fails counts as "no", leaving git to judge the commit.
  for (const auto& commit : commits) {
    if (auto plain = repo::refuse_option_like(commit); !plain) return std::unexpected(plain.error());
    // Taking a commit again would only stop on it as empty, after those before it were taken.
    if (repo.is_ancestor(commit, "HEAD").value_or(false)) {
      return std::unexpected(GitError::message("the branch has " + commit + " already"));
    }
  }
  if (auto known = repo.check_identity(); !known) return std::unexpected(known.error());
  auto before = repo.head();
  if (!before) return std::unexpected(before.error());
  std::vector<std::string> args = {"cherry-pick"};
  args.insert(args.end(), commits.begin(), commits.end());
  auto picked = stopping(repo, std::move(args));
  if (!picked) picked = cherry_pick_recovered(repo, picked.error());
  if (!picked || !picked->empty()) return picked;
  auto after = repo.head();
  if (!after) return std::unexpected(after.error());
  // An unmoved HEAD after a clean end means nothing was added, as when the single commit picked
  // was empty here and skipped. If one of two commits was taken and the other skipped, HEAD has
  // moved and the pick succeeds.
  if (*after == *before) return std::unexpected(GitError::message("the branch has these changes already"));
  return picked;
}

// Merging a branch that is already contained succeeds with an empty list, where cherry_pick
// reports an error.
Result<std::vector<std::string>> merge_branch(const Repo& repo, std::string_view branch) {
  if (auto plain = repo::refuse_option_like(branch); !plain) return std::unexpected(plain.error());
  return stopping(repo, {"merge", "--no-edit", std::string(branch)});
}

// A non-empty list leaves the rebase in progress, the state in which take_side swaps git's sides.
Result<std::vector<std::string>> rebase_stopping(const Repo& repo, std::string_view onto) {
  if (auto plain = repo::refuse_option_like(onto); !plain) return std::unexpected(plain.error());
  if (auto known = repo.check_identity(); !known) return std::unexpected(known.error());
  return stopping(repo, {"rebase", std::string(onto)});
}

}  // namespace qv_git::rework
