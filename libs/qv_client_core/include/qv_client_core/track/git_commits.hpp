#pragma once
// Commits made from the Git page: chosen files of one repository, or of the
// top repository and its submodules with one message, an amend of the last
// commit and its undo, and a squash of the branch. Each new commit is recorded
// on the stream it was made for, each rewrite on every stream whose commit it
// replaced. The git work runs under the checkout's lock (git_work.hpp).

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/track/git_work.hpp"

namespace qv_client_core::track::git {

// One repository's share of a commit of several: its path from the top
// folder ("" for the top repository; "/" at either end ignored) and the paths in it.
struct RepoPaths {
  std::string submodule;
  std::vector<std::string> paths;
  // An object {"submodule", "paths"}, both required, or the array of the two.
  static std::expected<RepoPaths, std::string> from_json(const nlohmann::ordered_json& value);
  friend bool operator==(const RepoPaths&, const RepoPaths&) = default;
};

struct AmendPlan {
  std::optional<std::string> message;           // none or blank keeps the message
  std::optional<std::vector<std::string>> add;  // none: every change, and `take_out` is not used
  std::vector<std::string> take_out;
  // An object {"message", "add", "takeOut"}, each optional, other keys
  // ignored; or the array [message, add, takeOut] whose last may be missing.
  static std::expected<AmendPlan, std::string> from_json(const nlohmann::ordered_json& value);
  friend bool operator==(const AmendPlan&, const AmendPlan&) = default;
};

struct AmendDone {
  std::string sha;
  std::string was;
  friend bool operator==(const AmendDone&, const AmendDone&) = default;
};

struct RepoCommitView {
  std::string submodule;  // "" for the top repository
  std::string sha;
  std::optional<std::string> branch;
  friend bool operator==(const RepoCommitView&, const RepoCommitView&) = default;
};

// What to commit where: paths by repository key, and the submodule keys
// deepest first (equal depths by key), each submodule's path added to its parent's list.
struct CommitOrder {
  std::map<std::string, std::vector<std::string>> paths;
  std::vector<std::string> submodules;
  friend bool operator==(const CommitOrder&, const CommitOrder&) = default;
};

// Selections without paths count for nothing; with none left: "choose at least one file to commit".
EngineResult<CommitOrder> commit_order(const std::vector<RepoPaths>& selections);
// Puts the submodule `repo` (at `key`), on a detached HEAD, on `branch`: made
// at HEAD when missing, switched to when it is at HEAD, refused when elsewhere.
EngineResult<void> on_branch(const qv_git::Repo& repo, std::string_view key, std::string_view branch);

// The new commit's id. `paths` none commits every change; an empty list is refused.
EngineResult<std::string> commit_paths(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                       std::string_view message, const std::optional<std::vector<std::string>>& paths,
                                       const std::optional<std::string>& stream, Run& run);
// One view per repository committed, in commit order, the top repository last.
EngineResult<std::vector<RepoCommitView>> commit_repos(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                                       std::string_view message,
                                                       const std::optional<std::string>& branch,
                                                       const std::vector<RepoPaths>& selections,
                                                       const std::optional<std::string>& stream, Run& run);
EngineResult<AmendDone> amend_with(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                   const AmendPlan& plan, Run& run);
// Moves the branch back from `amended` to `was`, keeping the files, while HEAD is still `amended`.
EngineResult<void> undo_amend(qv_model::Locked<Engine>& engine, std::string_view workspace,
                              std::string_view amended, std::string_view was, Run& run);
// The branch's own commits since `target` as one commit; its id.
EngineResult<std::string> squash(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                 std::string_view target, std::string_view message, Run& run);

// {"submodule", "sha", "branch"}; {"sha", "was"}.
nlohmann::ordered_json to_json(const RepoCommitView& view);
nlohmann::ordered_json to_json(const AmendDone& done);

}  // namespace qv_client_core::track::git
