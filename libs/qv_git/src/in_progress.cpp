// A rebase, merge, cherry-pick or revert that stopped half way: which one, going
// on with it once its conflicts are resolved, skipping or aborting it; and the
// runner whose answer is all that git printed.

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "driver/refs.hpp"
#include "git_run.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/rework.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {
namespace {

namespace fs = std::filesystem;

// git's marker files, in the order they are looked for, and the operation each tells of.
constexpr std::pair<const char*, const char*> kMarkers[] = {
    {"rebase-merge", "rebase"},
    {"rebase-apply", "rebase"},
    {"MERGE_HEAD", "merge"},
    {"CHERRY_PICK_HEAD", "cherry-pick"},
    {"REVERT_HEAD", "revert"},
};

GitError nothing_in_progress() { return GitError::message("nothing is in progress"); }

std::string trimmed(std::string_view text) { return std::string(qv_model::utf8::trim(text)); }

Command with_editor(Command command) {
  // Messages are taken as git proposes them; nothing waits for an editor.
  command.set_env("GIT_EDITOR", "true");
  return command;
}

}  // namespace

Result<Joined> run_joined(const Command& command) {
  auto run = run_checked_by_caller(command);
  if (!run) return std::unexpected(run.error());
  std::string text = lossy(run->out) + lossy(run->err);
  return Joined{.status = run->status, .text = ops::without_user_info(text)};
}

Result<std::string> Repo::combined(std::vector<std::string> args) const {
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += qv_model::utf8::lossy(arg);
  }
  auto run = run_joined(command(std::move(args)));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) return trimmed(run->text);
  return std::unexpected(GitError::failed(ops::without_user_info(joined), run->status.code, trimmed(run->text)));
}

namespace {

// The path of each marker, in order: from the git folder where it can be, else from one run of git.
Result<std::vector<std::string>> marker_paths(const Repo& repo) {
  std::vector<std::string> paths;
  if (auto refs = driver::Refs::of(repo)) {
    for (const auto& [marker, name] : kMarkers) {
      auto path = refs->own_file(marker);
      if (!path) break;
      paths.push_back(path->string());
    }
    if (paths.size() == std::size(kMarkers)) return paths;
  }
  std::vector<std::string> args = {"rev-parse"};
  for (const auto& [marker, name] : kMarkers) args.insert(args.end(), {"--git-path", marker});
  auto listed = repo.text(std::move(args));
  if (!listed) return std::unexpected(listed.error());
  paths = owned_lines(*listed);
  // A path holding a line break splits the answer: then each is asked alone.
  if (paths.size() != std::size(kMarkers)) {
    paths.clear();
    for (const auto& [marker, name] : kMarkers) {
      auto alone = repo.text({"rev-parse", "--git-path", marker});
      if (!alone) return std::unexpected(alone.error());
      paths.push_back(std::move(*alone));
    }
  }
  return paths;
}

}  // namespace

Result<std::optional<std::string>> Repo::operation() const {
  auto paths = marker_paths(*this);
  if (!paths) return std::unexpected(paths.error());
  for (std::size_t i = 0; i < std::size(kMarkers); ++i) {
    // git answers relative to the root it ran in; the program's own folder plays no part.
    std::error_code error;
    auto found = fs::symlink_status(root_ / fs::path((*paths)[i]), error);
    if (!error && found.type() != fs::file_type::not_found) return std::optional<std::string>(kMarkers[i].second);
  }
  return std::optional<std::string>();
}

Result<bool> Repo::has_staged_changes() const {
  auto run = run_checked_by_caller(command({"diff", "--cached", "--quiet"}));
  if (!run) return std::unexpected(run.error());
  return !run->status.success();
}

Result<std::vector<rework::ConflictFile>> Repo::conflicts() const {
  auto found = status();
  if (!found) return std::unexpected(found.error());
  std::vector<rework::ConflictFile> entries;
  for (const auto& file : found->files) {
    if (!file.unmerged) continue;
    rework::ConflictFile entry{.path = file.path, .state = {file.x, file.y}};
    auto blocks = rework::conflict_blocks(*this, file.path);
    entry.conflicts = blocks.value_or(0);
    entry.resolved = (entry.state == "UU" || entry.state == "AA") && blocks == 0u;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::string> Repo::abort_operation() const {
  auto current = operation();
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(nothing_in_progress());
  return combined({**current, "--abort"});
}

Result<std::string> Repo::skip_operation() const {
  auto current = operation();
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(nothing_in_progress());
  if (**current == "merge") return std::unexpected(GitError::message("a merge has one step; abort it instead"));
  auto run = run_joined(with_editor(command({**current, "--skip"})));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) return trimmed(run->text);
  auto after = operation();
  if (!after) return std::unexpected(after.error());
  // Skipping on into the next conflict is a step done, not a failure.
  if (*after) return trimmed(run->text);
  return std::unexpected(GitError::failed(**current + " --skip", run->status.code, run->text));
}

Result<std::string> Repo::continue_operation() const {
  auto current = operation();
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(nothing_in_progress());
  const std::string op = **current;

  auto entries = conflicts();
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> left;
  std::vector<std::string> resolved;
  for (const auto& entry : *entries) (entry.resolved ? resolved : left).push_back(entry.path);
  if (!left.empty()) {
    std::string paths;
    for (const auto& path : left) paths += (paths.empty() ? "" : ", ") + path;
    return std::unexpected(GitError::message("conflicts are left in " + paths));
  }
  if (!resolved.empty()) {
    auto added = output_with_stdin(command({"add", "--pathspec-from-file=-", "--pathspec-file-nul"}),
                                   ops::literal(resolved));
    if (!added) return std::unexpected(added.error());
  }
  if (auto updated = output(command({"add", "-u"})); !updated) return std::unexpected(updated.error());

  const bool merge = op == "merge";
  auto head_before = head();
  if (!head_before) return std::unexpected(head_before.error());
  auto run = run_joined(with_editor(merge ? command({"commit", "--no-edit"}) : command({op, "--continue"})));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) return trimmed(run->text);

  // A merge is named as the operation it continues, though git ran "commit".
  GitError refused = GitError::failed(op + " --continue", run->status.code, run->text);
  auto after = operation();
  if (!after) return std::unexpected(after.error());
  auto now = conflicts();
  if (!now) return std::unexpected(now.error());
  if (*after != op || merge) return std::unexpected(refused);
  // The operation went on and stopped at the conflicts of a later step.
  if (!now->empty()) return trimmed(run->text);
  auto staged = has_staged_changes();
  if (!staged) return std::unexpected(staged.error());
  if (*staged) return std::unexpected(refused);
  // Only a step that would commit nothing is skipped: one git went past, or
  // could not apply for a file in its way, would be lost with it.
  auto head_after = head();
  if (!head_after) return std::unexpected(head_after.error());
  if (*head_after != *head_before || run->text.contains("would be overwritten")) return std::unexpected(refused);
  return skip_operation();
}

Result<std::vector<std::string>> rebase_or_conflicts(const Repo& repo, std::vector<std::string> args,
                                                     std::string name) {
  // A stopped operation of the author's is theirs to finish: it is neither
  // aborted here nor are its conflicts taken for this rebase's.
  auto before = repo.operation();
  if (!before) return std::unexpected(before.error());

  auto run = run_checked_by_caller(repo.command(std::move(args)));
  if (!run) return std::unexpected(run.error());
  if (run->status.success()) return std::vector<std::string>();
  GitError refused = GitError::failed(std::move(name), run->status.code, stderr_text(run->err));
  if (*before) return std::unexpected(refused);

  // NUL-separated, so that a path reads as it is, unquoted.
  std::vector<std::string> paths;
  if (auto unmerged = repo.output(repo.command({"diff", "--name-only", "--diff-filter=U", "-z"}))) {
    paths = ops::nul_records(*unmerged);
  }
  // A checkout left stopped mid-rebase must not pass for one put back as it was.
  if (auto undone = repo.output(repo.command({"rebase", "--abort"})); !undone && !paths.empty()) {
    return std::unexpected(GitError::message(fmt::format("the rebase stopped with conflicts in {} and could not be "
                                                         "undone: {}",
                                                         fmt::join(paths, ", "), undone.error().text())));
  }
  if (!paths.empty()) return paths;
  return std::unexpected(refused);
}

Result<std::vector<std::string>> Repo::rebase_onto(std::string_view onto) const {
  return rebase_or_conflicts(*this, {"rebase", "--end-of-options", std::string(onto)}, "rebase");
}

}  // namespace qv_git::repo
