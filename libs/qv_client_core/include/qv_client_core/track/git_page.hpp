#pragma once
// The records the window's Git page is answered with: a checkout's status with
// its submodules nested, its remote, stashes and the operation under way, the
// branch's own commits, another branch's commits to take, and one commit. Each
// is written as one JSON object whose keys keep one fixed order, every key
// always present, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/history/page.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/submodules.hpp"

namespace qv_client_core::track::workspace {

using history::CommitView;
using history::StreamRef;

// How a submodule's checked-out commit stands to the one its parent records.
struct SubmoduleSyncView {
  std::string relation;  // "missing", "behind", "ahead" or "diverged"
  std::string recorded;
  std::string checked;
  friend bool operator==(const SubmoduleSyncView&, const SubmoduleSyncView&) = default;
};

struct StatusFileView {
  std::string path;  // an untracked folder ends with "/"
  std::optional<std::string> orig_path;
  char staged = '.';
  char unstaged = '.';
  std::optional<std::vector<std::string>> submodule;  // none for a plain file
  std::vector<StatusFileView> children;               // a submodule's own changes, relative to it
  std::optional<std::string> branch;                  // a submodule's checked-out branch
  std::optional<SubmoduleSyncView> sync;
  bool untracking = false;  // a staged deletion of an ignored file still on disk
  std::optional<std::uint32_t> additions;  // none exactly when `deletions` is none
  std::optional<std::uint32_t> deletions;
  friend bool operator==(const StatusFileView&, const StatusFileView&) = default;
};

struct RemoteView {
  std::string name;
  std::string url;  // without user information
  friend bool operator==(const RemoteView&, const RemoteView&) = default;
};

struct StashView {
  std::string id;
  std::optional<std::string> branch;
  std::uint64_t time_ms = 0;
  std::string message;
  friend bool operator==(const StashView&, const StashView&) = default;
};

struct ConflictView {
  std::string path;
  std::string state;  // the two letters of the unmerged entry
  std::uint32_t conflicts = 0;
  bool resolved = false;
  friend bool operator==(const ConflictView&, const ConflictView&) = default;
};

struct CommitRef {
  std::string sha;
  std::string subject;
  friend bool operator==(const CommitRef&, const CommitRef&) = default;
};

struct OperationView {
  std::string kind;  // "merge", "rebase", "cherry-pick" or "revert"
  std::optional<std::string> branch;
  std::optional<std::string> other;
  std::optional<CommitRef> commit;
  std::uint32_t step = 0;
  std::uint32_t steps = 0;
  std::vector<CommitRef> pending;  // in the order git applies them
  std::optional<std::string> start;
  friend bool operator==(const OperationView&, const OperationView&) = default;
};

struct StatusView {
  std::string workspace;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<StatusFileView> files;
  std::vector<qv_git::ops::BranchInfo> branches;
  std::optional<RemoteView> remote;
  std::optional<std::uint64_t> fetched_ms;
  std::optional<std::string> target;
  std::uint32_t target_ahead = 0;
  std::uint32_t target_behind = 0;
  std::optional<std::string> operation;
  std::optional<OperationView> operation_info;
  std::vector<ConflictView> conflicts;
  std::vector<StashView> stashes;  // newest first
  bool rewritten_here = false;
  friend bool operator==(const StatusView&, const StatusView&) = default;
};

struct PickView {
  CommitView commit;
  std::vector<std::string> conflicts;  // paths where copying it onto HEAD would conflict
  friend bool operator==(const PickView&, const PickView&) = default;
};

struct BranchCommitsView {
  std::optional<std::string> target;
  std::vector<CommitView> commits;     // oldest first
  std::vector<std::string> on_remote;  // ids among them that the upstream holds
  friend bool operator==(const BranchCommitsView&, const BranchCommitsView&) = default;
};

struct OtherBranchView {
  std::string branch;
  std::vector<PickView> commits;
  bool more = false;
  std::vector<std::string> merge_conflicts;
  friend bool operator==(const OtherBranchView&, const OtherBranchView&) = default;
};

struct CommitFileView {
  std::string path;
  std::string op;  // git's name-status letter
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  friend bool operator==(const CommitFileView&, const CommitFileView&) = default;
};

struct LastCommitView {
  std::string sha;
  std::string message;  // trailing white space removed
  std::vector<CommitFileView> files;
  bool pushed = false;
  friend bool operator==(const LastCommitView&, const LastCommitView&) = default;
};

using SubmoduleBranchView = qv_git::submodules::SubmoduleBranchView;

nlohmann::ordered_json to_json(const SubmoduleSyncView& view);
nlohmann::ordered_json to_json(const StatusFileView& view);
nlohmann::ordered_json to_json(const qv_git::ops::BranchInfo& branch);
nlohmann::ordered_json to_json(const RemoteView& view);
nlohmann::ordered_json to_json(const StashView& view);
nlohmann::ordered_json to_json(const ConflictView& view);
nlohmann::ordered_json to_json(const CommitRef& ref);
nlohmann::ordered_json to_json(const OperationView& view);
nlohmann::ordered_json to_json(const StatusView& view);
nlohmann::ordered_json to_json(const PickView& view);
nlohmann::ordered_json to_json(const BranchCommitsView& view);
nlohmann::ordered_json to_json(const OtherBranchView& view);
nlohmann::ordered_json to_json(const CommitFileView& view);
nlohmann::ordered_json to_json(const LastCommitView& view);
nlohmann::ordered_json to_json(const SubmoduleBranchView& view);

}  // namespace qv_client_core::track::workspace
