/*
 * Turns a named git action into one call on a checkout's repository and brings the submodules
 * along. Plain actions note the submodule pointers, run git, then let the submodules follow the
 * move. A recorded rebase holds the checkout from before git starts until each replaced commit it
 * has a view for is written to the streams, submodules first and the top level after. A push goes
 * in the same direction, submodules before the top level, and stops at the first failure with a
 * text telling how far it got.
 */
#include "qv_client_core/track/git_actions.hpp"

#include <algorithm>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/track/submodule_rebase.hpp"
#include "qv_client_core/track/submodules.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/submodules.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::git {
namespace {

using qv_git::GitError;
using qv_git::Repo;

// Puts `between` before each item but the first: {"a", "b"} with ", " gives "a, b", and an empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::string_view between) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : std::string(between)) + items[i];
  return text;
}

// Inherits the call operator of every lambda given, so that std::visit picks one by the type of
// the alternative. An alternative that no lambda takes fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

qv_git::Result<std::string> operation(const Repo& repo, const GitAction& action) {
  return std::visit(
      Overloaded{
          [&](const action::Fetch&) { return repo.fetch(); },
          [&](const action::Pull&) { return repo.pull(); },
          [&](const action::Push&) { return repo.push(); },
          [&](const action::ForcePush&) { return repo.force_push_with_lease(); },
          [&](const action::Switch& to) { return repo.switch_(to.branch, std::nullopt); },
          [&](const action::Create& made) -> qv_git::Result<std::string> {
            // The new name goes to git only once git would take it as a branch's.
            if (auto named = qv_git::ops::refuse_bad_branch_name(made.branch); !named) {
              return std::unexpected(named.error());
            }
            // `from` is the start point of the new branch; the plain switch above passes none,
            // which is what tells the two calls apart.
            return repo.switch_(made.branch, std::string_view(made.from));
          },
          [&](const action::PullRebase&) { return repo.pull_rebase(); },
          [&](const action::Continue&) { return repo.continue_operation(); },
          [&](const action::Abort&) { return repo.abort_operation(); },
          [&](const action::DeleteBranch& gone) { return repo.delete_branch(gone.branch); },
      },
      action);
}

// Decides whether run() reads the submodule pointers before git starts. For the other actions
// run() hands follow() an empty set instead.
bool moves_checkout(const GitAction& action) {
  return std::holds_alternative<action::Pull>(action) || std::holds_alternative<action::PullRebase>(action) ||
         std::holds_alternative<action::Switch>(action) || std::holds_alternative<action::Create>(action);
}

}  // namespace

// A name whose needed argument is absent falls through to the last line: "create" with a branch
// but no `from` is reported as an unknown action. Arguments a name has no use for are ignored.
std::expected<GitAction, std::string> git_action_named(std::string_view name, const std::optional<std::string>& branch,
                                                       const std::optional<std::string>& from) {
  if (name == "fetch") return action::Fetch{};
  if (name == "pull") return action::Pull{};
  if (name == "push") return action::Push{};
  if (name == "force-push") return action::ForcePush{};
  if (name == "pull-rebase") return action::PullRebase{};
  if (name == "continue") return action::Continue{};
  if (name == "abort") return action::Abort{};
  if (name == "switch" && branch) return action::Switch{.branch = *branch};
  if (name == "create" && branch && from) return action::Create{.branch = *branch, .from = *from};
  if (name == "delete-branch" && branch) return action::DeleteBranch{.branch = *branch};
  return std::unexpected("unknown git action " + qv_model::utf8::lossy(name));
}

qv_git::Result<std::string> run(const Repo& repo, const GitAction& action) {
  // The pointers have to be read before git runs, because afterwards the checkout already records
  // the new ones.
  const track::submodules::Pointers before = moves_checkout(action) ? track::submodules::pointers(repo) : track::submodules::Pointers();
  auto text = operation(repo, action);
  // A failed action returns git's error as it is, and the submodules are not asked to follow.
  if (!text) return text;
  const std::vector<std::string> moved = track::submodules::follow(repo, before, "");
  if (moved.empty()) return text;
  // With libs/a and libs/b moved, git's own text is followed by a line "Submodules moved along:
  // libs/a, libs/b".
  return *text + "\nSubmodules moved along: " + joined(moved, ", ");
}

qv_git::Result<std::vector<std::string>> rebase(const Repo& repo, std::string_view onto,
                                                track::submodules::RebaseReplaced* replaced) {
  // A refusal here comes before any submodule or the top level is rebased, so nothing is half
  // done.
  auto changed = repo.has_tracked_changes();
  if (!changed) return std::unexpected(changed.error());
  if (*changed) return std::unexpected(GitError::message("commit the uncommitted changes first"));
  return track::submodules::rebase_with_submodules(repo, onto, replaced);
}

namespace {

// Records each replaced commit of `in` as rebased on the streams that made it
// and follow `top`'s branch.
EngineResult<void> record_rebased(qv_model::Locked<Engine>& engine, const Repo& in, const Repo& top,
                                  const track::submodules::Replaced& replaced, Run& run) {
  if (replaced.empty()) return {};
  // The replaced commits are the old branch's last ones, its head the newest.
  auto old = in.log(replaced.back().first, replaced.size());
  // The log starts at the last pair's old id and reads as many commits as there are pairs: with
  // three pairs it reads the third's old commit and the two before it.
  if (!old) return std::unexpected(EngineError::refused(old.error().text()));
  const std::vector<history::CommitView> views = linked(engine, in, *old);
  for (const auto& [was, made] : replaced) {
    auto view = std::ranges::find(views, was, &history::CommitView::sha);
    // A replaced commit without a view is passed over and does not fail the rebase.
    if (view == views.end()) continue;
    // Each call gets a list of one view, so a rewrite is recorded for that commit alone and not
    // for the whole rebased row.
    if (auto recorded = record_rewrite(engine, in, {*view}, was, made, "rebase", run, &top); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  return {};
}

}  // namespace

EngineResult<std::vector<std::string>> rebase_recorded(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                                       std::string_view onto, Run& run) {
  // `held` lives to the end of the function, so the checkout stays held while the rewrites are
  // recorded.
  auto held = hold_checkout(engine, workspace);
  if (!held) return std::unexpected(held.error());
  const Repo& repo = held->repo;
  // Set before the rebase is tried, so it stays true when the rebase refuses or fails.
  run.git_ran = true;
  track::submodules::RebaseReplaced replaced;
  auto conflicts = rebase(repo, onto, &replaced);
  // The rebase's refusals and git's failures read as they stand, without a prefix.
  if (!conflicts) return std::unexpected(EngineError::refused(conflicts.error().text()));
  // The submodules were rebased first, their commits made before the top's.
  for (const auto& [sub, commits] : replaced.subs) {
    if (auto recorded = record_rebased(engine, sub, repo, commits, run); !recorded) {
      return std::unexpected(recorded.error());
    }
  }
  if (auto recorded = record_rebased(engine, repo, repo, replaced.top, run); !recorded) {
    return std::unexpected(recorded.error());
  }
  return *conflicts;
}

qv_git::Result<std::string> push_repos(const Repo& top, const std::vector<std::string>& paths) {
  // A path from a stream's records reaches no repository but a submodule of this checkout.
  for (const std::string& path : paths) {
    // Every path is checked before the first push, so one bad path among many stops the call with
    // nothing pushed.
    if (auto sub = track::submodules::recorded_submodule(top, path); !sub) return std::unexpected(sub.error());
  }
  std::vector<std::string> kept;
  for (const auto& view : qv_git::submodule_branches(top.root(), paths)) {
    // A submodule on no branch, or one whose branch is already pushed, is left out and gets no
    // line in the result.
    if (view.branch && !view.pushed) kept.push_back(view.path);
  }
  std::vector<std::string> lines;
  // Says what was pushed before the failure and what was then left alone.
  auto stopped = [&](std::string failed, std::size_t next) {
    // `next` is the index after the failed one: with a, b and c kept and a failing, next is 1 and
    // the text names b, c and the top level as not pushed. The min keeps the start within the
    // list.
    std::vector<std::string> left(kept.begin() + static_cast<std::ptrdiff_t>(std::min(next, kept.size())), kept.end());
    left.emplace_back("the top level");
    std::vector<std::string> text = lines;
    text.push_back(std::move(failed));
    text.push_back("Not pushed: " + joined(left, ", "));
    return std::unexpected(GitError::message(joined(text, "\n")));
  };
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string& path = kept[i];
    auto sub = track::submodules::recorded_submodule(top, path);
    if (!sub) return stopped(path + ": " + sub.error().text(), i + 1);
    auto pushed = sub->push();
    if (!pushed) return stopped(path + ": " + pushed.error().text(), i + 1);
    // The trim drops the newline git's output may end with, which would leave blank lines once the
    // lines are joined.
    lines.push_back(path + ": " + std::string(qv_model::utf8::trim(*pushed)));
  }
  // The top level goes last, so the submodules' commits are on their remotes before the commit
  // that points at them.
  auto pushed = top.push();
  if (!pushed) {
    // Nothing is left to push after the top level, so this failure lists what went through and the
    // error, with no "Not pushed" line.
    std::vector<std::string> text = lines;
    text.push_back(pushed.error().text());
    return std::unexpected(GitError::message(joined(text, "\n")));
  }
  lines.emplace_back(qv_model::utf8::trim(*pushed));
  return joined(lines, "\n");
}

}  // namespace qv_client_core::track::git
