// A stream follows one branch of its project: which stream follows a branch,
// binding a branch to a stream, starting a stream on a checkout's branch, and
// a stream that waits for the next branch made in its checkout.


#include <algorithm>
#include <tuple>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track {
namespace {

// Settings of a checkout, keyed by its top folder.
std::string workspace_pending_key(std::string_view root) { return "workspace.pending:" + std::string(root); }
std::string pending_from_key(std::string_view root) { return "workspace.pending-from:" + std::string(root); }

}  // namespace


std::optional<std::string> stream_of_branch(Engine& engine, std::string_view project, std::string_view root,
                                            std::string_view branch) {
  // In this folder before elsewhere, then updated last, then the greatest id.
  std::optional<std::tuple<bool, std::uint64_t, std::string>> best;
  for (StreamSummary& summary : engine.streams()) {
    if (!summary.own || summary.earlier || summary.project != project || summary.branch != branch) continue;
    std::tuple candidate{summary.repo == root, summary.updated_ms, std::move(summary.id)};
    if (!best || *best <= candidate) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return std::get<2>(std::move(*best));
}

EngineResult<StreamSummary> bind_branch(Engine& engine, std::string_view stream, std::string branch,
                                        std::optional<std::string> target, std::uint64_t now_ms) {
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  current->branch = std::move(branch);
  if (target) current->target = std::move(target);
  return engine.write_meta(stream, *current, now_ms);
}

EngineResult<StreamSummary> create_stream_on(Engine& engine, std::string_view folder, std::string_view title,
                                             const engine::track::StreamStart& start, std::uint64_t now_ms) {
  auto repo = qv_git::Repo::open(std::string(qv_model::utf8::trim(folder)));
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  const std::string root = qv_model::utf8::lossy(repo->root().string());
  auto target = repo->default_target();
  if (!target) return std::unexpected(EngineError::git(target.error()));

  std::optional<std::string> branch;
  if (const auto* fresh = std::get_if<engine::track::StreamStart::NewBranch>(&start.value)) {
    std::string name(qv_model::utf8::trim(fresh->branch));
    // git's own refusal would name its command line; the reason reads better.
    auto problem = track::workspace::new_branch_problem(*repo, name);
    if (!problem) return std::unexpected(EngineError::git(problem.error()));
    if (*problem) return std::unexpected(EngineError::refused(std::move(**problem)));
    auto switched = repo->switch_(name, fresh->from);
    if (!switched) return std::unexpected(EngineError::git(switched.error()));
    branch = std::move(name);
  } else if (std::holds_alternative<engine::track::StreamStart::CurrentBranch>(start.value)) {
    auto current = repo->branch();
    if (!current) return std::unexpected(EngineError::git(current.error()));
    if (!*current) return std::unexpected(EngineError::git("HEAD is detached"));
    if (*target && qv_client_core::engine::workspace::on_target(*current, *target)) {
      return std::unexpected(EngineError::git(**current + " is where work lands; start on a new branch"));
    }
    auto identity = repo->identity();
    if (!identity) return std::unexpected(EngineError::git(identity.error()));
    if (stream_of_branch(engine, identity->key, root, **current)) return std::unexpected(EngineError::branch_taken(**current));
    branch = std::move(*current);
  }

  auto made = engine.create_stream(title, root, now_ms);
  if (!made) return std::unexpected(made.error());
  if (!branch) {
    if (auto waiting = wait_for_branch(engine, root, made->id); !waiting) return std::unexpected(waiting.error());
    return made;
  }
  return bind_branch(engine, made->id, std::move(*branch), std::move(*target), now_ms);
}

EngineResult<void> wait_for_branch(Engine& engine, std::string_view folder, std::string_view stream) {
  auto repo = qv_git::Repo::open(std::string(folder));
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  const std::string root = qv_model::utf8::lossy(repo->root().string());
  auto branch = repo->branch();
  if (!branch) return std::unexpected(EngineError::git(branch.error()));
  // One stream waits per checkout; a later wait takes the place of an earlier one.
  if (auto set = set_pending(engine, root, stream); !set) return std::unexpected(set.error());
  std::optional<std::string_view> from;
  if (*branch) from = **branch;
  if (auto set = engine.store().set_setting(pending_from_key(root), from); !set) {
    return std::unexpected(EngineError::store(set.error()));
  }
  return {};
}

EngineResult<std::optional<std::string>> pending(Engine& engine, std::string_view root) {
  auto stored = engine.store().setting(workspace_pending_key(root));
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  if (!*stored) return std::optional<std::string>();
  // A stream that went, that a teammate drives, or that found a branch by
  // other means waits no longer; its setting is left for the next wait to replace.
  const StreamLog* log = engine.writable_log(**stored);
  if (!log || !owned(*log, engine.device(), engine.account()) || engine::track::branch_of(*log))
    return std::optional<std::string>();
  return std::move(*stored);
}

EngineResult<void> set_pending(Engine& engine, std::string_view root, std::optional<std::string_view> stream) {
  if (auto set = engine.store().set_setting(workspace_pending_key(root), stream); !set) {
    return std::unexpected(EngineError::store(set.error()));
  }
  return {};
}

EngineResult<std::optional<std::string>> checkout_stream(Engine& engine, const engine::track::Checkout& checkout,
                                                         std::optional<std::string_view> pending_stream,
                                                         std::uint64_t now_ms, std::vector<std::string>& changed) {
  if (checkout.branch && !checkout.on_target) {
    if (auto found = stream_of_branch(engine, checkout.key, checkout.workspace, *checkout.branch)) return found;
  }
  if (!pending_stream) return std::optional<std::string>();
  const std::string waiting(*pending_stream);
  auto from = engine.store().setting(pending_from_key(checkout.workspace));
  if (!from) return std::unexpected(EngineError::store(from.error()));
  // Only a branch checked out since the wait began is the stream's.
  if (!checkout.branch || checkout.on_target || *from == checkout.branch) return std::optional<std::string>(waiting);
  auto bound = bind_branch(engine, waiting, *checkout.branch, checkout.target, now_ms);
  if (!bound) return std::unexpected(bound.error());
  if (auto cleared = set_pending(engine, checkout.workspace, std::nullopt); !cleared) return std::unexpected(cleared.error());
  changed.push_back(waiting);
  return std::optional<std::string>(waiting);
}

}  // namespace qv_client_core::track
