/*
 * Turns the plain git view structs of a workspace into ordered JSON, with one to_json overload per
 * struct. Two helpers carry the shared conventions: an absent optional becomes null instead of a
 * missing key, and a vector becomes an array even when empty. Both call back into a matching
 * to_json where one exists, so converting a StatusView walks down through its files, branches,
 * conflicts and stashes. Nothing here keeps state, and keys come out in the order they are
 * written.
 */
#include "qv_client_core/track/git_page.hpp"

namespace qv_client_core::track::workspace {
namespace {

using Json = nlohmann::ordered_json;

// The conversion is picked at compile time: a type with a visible to_json goes through it, and
// anything else, such as a string or a number, is handed to the Json constructor.
template <class T>
Json or_null(const std::optional<T>& value) {
  if (!value) return Json(nullptr);
  if constexpr (requires { to_json(*value); }) {
    return to_json(*value);
  } else {
    // Parentheses, not braces: a braced value can be read as an initializer list and come out
    // wrapped in an array.
    return Json(*value);
  }
}

template <class T>
Json list(const std::vector<T>& items) {
  // A default Json is null, so without this an empty vector would be written as null and not as
  // [].
  Json out = Json::array();
  for (const T& item : items) {
    if constexpr (requires { to_json(item); }) {
      out.push_back(to_json(item));
    } else {
      out.push_back(item);
    }
  }
  return out;
}

}  // namespace

Json to_json(const SubmoduleSyncView& view) {
  return {{"relation", view.relation}, {"recorded", view.recorded}, {"checked", view.checked}};
}

Json to_json(const StatusFileView& view) {
  // The staged and unstaged codes are widened to one-character strings because the library stores
  // a bare char as a number: 'M' would come out as 77.
  return {{"path", view.path},
          {"origPath", or_null(view.orig_path)},
          {"staged", std::string(1, view.staged)},
          {"unstaged", std::string(1, view.unstaged)},
          {"submodule", or_null(view.submodule)},
          {"children", list(view.children)},
          {"branch", or_null(view.branch)},
          {"sync", or_null(view.sync)},
          {"untracking", view.untracking},
          {"additions", or_null(view.additions)},
          {"deletions", or_null(view.deletions)}};
}

Json to_json(const qv_git::ops::BranchInfo& branch) {
  return {{"name", branch.name},
          {"current", branch.current},
          {"remote", branch.remote},
          {"upstream", or_null(branch.upstream)}};
}

Json to_json(const RemoteView& view) { return {{"name", view.name}, {"url", view.url}}; }

Json to_json(const StashView& view) {
  return {{"id", view.id}, {"branch", or_null(view.branch)}, {"timeMs", view.time_ms}, {"message", view.message}};
}

Json to_json(const ConflictView& view) {
  return {{"path", view.path}, {"state", view.state}, {"conflicts", view.conflicts}, {"resolved", view.resolved}};
}

Json to_json(const CommitRef& ref) { return {{"sha", ref.sha}, {"subject", ref.subject}}; }

Json to_json(const OperationView& view) {
  return {{"kind", view.kind},       {"branch", or_null(view.branch)}, {"other", or_null(view.other)},
          {"commit", or_null(view.commit)}, {"step", view.step},       {"steps", view.steps},
          {"pending", list(view.pending)},  {"start", or_null(view.start)}};
}

Json to_json(const StatusView& view) {
  // The ahead and behind counts are written even when upstream or target is null, so a count alone
  // does not tell whether there was anything to compare with.
  return {{"workspace", view.workspace},
          {"branch", or_null(view.branch)},
          {"head", or_null(view.head)},
          {"upstream", or_null(view.upstream)},
          {"ahead", view.ahead},
          {"behind", view.behind},
          {"files", list(view.files)},
          {"branches", list(view.branches)},
          {"remote", or_null(view.remote)},
          {"fetchedMs", or_null(view.fetched_ms)},
          {"target", or_null(view.target)},
          {"targetAhead", view.target_ahead},
          {"targetBehind", view.target_behind},
          {"operation", or_null(view.operation)},
          {"operationInfo", or_null(view.operation_info)},
          {"conflicts", list(view.conflicts)},
          {"stashes", list(view.stashes)},
          {"rewrittenHere", view.rewritten_here}};
}

Json to_json(const PickView& view) {
  return {{"commit", history::to_json(view.commit)}, {"conflicts", list(view.conflicts)}};
}

Json to_json(const BranchCommitsView& view) {
  Json commits = Json::array();
  for (const CommitView& commit : view.commits) commits.push_back(history::to_json(commit));
  // The finished array is moved in, which spares a deep copy of the commits.
  return {{"target", or_null(view.target)}, {"commits", std::move(commits)}, {"onRemote", list(view.on_remote)}};
}

Json to_json(const OtherBranchView& view) {
  return {{"branch", view.branch},
          {"commits", list(view.commits)},
          {"more", view.more},
          {"mergeConflicts", list(view.merge_conflicts)}};
}

Json to_json(const CommitFileView& view) {
  return {{"path", view.path}, {"op", view.op}, {"additions", view.additions}, {"deletions", view.deletions}};
}

Json to_json(const LastCommitView& view) {
  return {{"sha", view.sha}, {"message", view.message}, {"files", list(view.files)}, {"pushed", view.pushed}};
}

Json to_json(const SubmoduleBranchView& view) {
  return {{"path", view.path}, {"branch", or_null(view.branch)}, {"ahead", view.ahead}, {"pushed", view.pushed}};
}

}  // namespace qv_client_core::track::workspace
