// A folder that is not under git yet becomes a repository whose first commit
// holds what a snapshot of it would.

#include <filesystem>
#include <string>
#include <system_error>

#include "git_run.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {
namespace {

namespace fs = std::filesystem;

// The part before the at sign of an address made up for `name`: each white-space
// character (in Unicode's sense) becomes a dot.
std::string local_part(std::string_view name) {
  std::string local;
  while (!name.empty()) {
    std::string_view character = qv_model::utf8::first(name, 1);
    if (character.empty()) character = name.substr(0, 1);
    // A character that trims away entirely is white space.
    local += qv_model::utf8::trim(character).empty() ? std::string_view(".") : character;
    name.remove_prefix(character.size());
  }
  return local;
}

}  // namespace

Result<std::pair<Repo, std::vector<snapshot::Skipped>>> Repo::init_folder(const fs::path& folder,
                                                                          std::string_view message,
                                                                          std::string_view author,
                                                                          const snapshot::SnapshotOptions& options) {
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(GitError::io(made));
  // Not a command of a repository yet: no "-C", and the caller's environment. A
  // relative folder that begins with "-" would be read as an option.
  const std::string named = folder.is_relative() && folder.native().starts_with('-') ? "./" + folder.string()
                                                                                      : folder.string();
  Command init = git_command({"init", "-q", "-b", "main", named});
  init.set_env("LC_ALL", "C");
  auto initialised = process::run(init);
  if (!initialised) return std::unexpected(GitError::io(initialised.error().error));
  if (!initialised->status.success()) {
    return std::unexpected(GitError::failed("init", initialised->status.code, stderr_text(initialised->err)));
  }

  auto repo = Repo::open(folder);
  if (!repo) return std::unexpected(repo.error());
  auto scan = repo->untracked(options);
  if (!scan) return std::unexpected(scan.error());
  std::vector<snapshot::Skipped> skipped = std::move(scan->first);
  auto added = repo->output_with_stdin(repo->command({"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}),
                                       snapshot::include_all(skipped));
  if (!added) return std::unexpected(added.error());

  auto commit = repo->command({"-c", "commit.gpgsign=false", "commit", "-q", "--no-verify", "--allow-empty", "-m",
                               std::string(message)});
  // Without a configured address git would refuse to commit; with one, its identity stands.
  if (!repo->text({"config", "user.email"})) {
    const std::string address = local_part(author) + "@localhost";
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) commit.set_env(name, std::string(author));
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) commit.set_env(name, address);
  }
  if (auto committed = repo->output(commit); !committed) return std::unexpected(committed.error());
  return std::pair{std::move(*repo), std::move(skipped)};
}

}  // namespace qv_git::repo
