#include "qv_client_core/track/git_work.hpp"

#include "qv_client_core/history/history_links.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "qv_client_core/history/identity.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/track/submodules.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::git {

namespace {

namespace fs = std::filesystem;

EngineError unknown(std::string_view folder) {
  return EngineError::refused(qv_model::utf8::lossy(folder) +
                              " is not a checkout of a project this program knows; open it first");
}

bool holds_repository(const fs::path& folder) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(folder / ".git", ignored));
}

// Whether `key` is `top` or lies under it, by the names alone.
bool lies_in(const fs::path& key, const fs::path& top) {
  const fs::path below = key.lexically_relative(top);
  return !below.empty() && *below.begin() != "..";
}

// Whether git, asked in the folder `key`, finds the checkout `top`: `key` is
// `top` or one of its folders, no repository of its own (a submodule, a clone
// inside) lies on the way up, and `top` still holds its repository. Without
// one git would go on up to a repository around it.
bool inside(const fs::path& key, const fs::path& top) {
  if (!lies_in(key, top)) return false;
  for (fs::path folder = key; folder != top; folder = folder.parent_path()) {
    if (holds_repository(folder)) return false;
  }
  return holds_repository(top);
}

// Every checkout folder of the known projects, as CheckoutLocks::key_of spells it.
EngineResult<std::vector<std::string>> checkout_folders(Engine& engine) {
  auto projects = engine.store().projects();
  if (!projects) return std::unexpected(EngineError::store(projects.error()));
  std::vector<std::string> tops;
  for (const qv_store::ProjectRow& project : *projects) {
    for (const qv_store::WorkspaceRow& folder : project.workspaces) {
      tops.push_back(track::CheckoutLocks::key_of(folder.path));
    }
  }
  return tops;
}

}  // namespace

EngineResult<std::string> known_checkout(Engine& engine, std::string_view workspace) {
  auto tops = checkout_folders(engine);
  if (!tops) return std::unexpected(tops.error());
  const std::string key = track::CheckoutLocks::key_of(std::string(workspace));
  for (const std::string& top : *tops) {
    if (inside(key, top)) return top;
  }
  return std::unexpected(unknown(workspace));
}

EngineResult<void> known_root(qv_model::Locked<Engine>& engine, std::string_view root) {
  const std::string key = track::CheckoutLocks::key_of(std::string(root));
  std::vector<std::string> around;
  {
    auto locked = engine.lock();
    if (known_checkout(*locked, root)) return {};
    auto tops = checkout_folders(*locked);
    if (!tops) return std::unexpected(tops.error());
    for (std::string& top : *tops) {
      if (lies_in(key, top) && holds_repository(top)) around.push_back(std::move(top));
    }
  }
  // The nearest checkout first, when one lies inside another's folder.
  std::ranges::sort(around, std::greater<>(), [](const std::string& top) { return top.size(); });
  for (const std::string& top : around) {
    // The repository git would find at `root`, asked of the checkout's index
    // alone: an unknown one is never opened.
    fs::path own = key;
    while (own != top && !holds_repository(own)) own = own.parent_path();
    if (own == top) continue;
    auto repo = qv_git::Repo::open(top);
    if (!repo) continue;
    auto sub = track::submodules::recorded_submodule(*repo, own.lexically_relative(top).generic_string());
    if (sub && track::CheckoutLocks::key_of(sub->root()) == own.string()) return {};
  }
  return std::unexpected(unknown(root));
}

EngineResult<HeldCheckout> hold_checkout(qv_model::Locked<Engine>& engine, std::string_view workspace,
                                         const std::function<EngineResult<void>(Engine&)>& check) {
  std::string top;
  {
    auto locked = engine.lock();
    auto known = known_checkout(*locked, workspace);
    if (!known) return std::unexpected(known.error());
    top = std::move(*known);
    if (check) {
      if (auto checked = check(*locked); !checked) return std::unexpected(checked.error());
    }
  }
  auto repo = qv_git::Repo::open(std::string(workspace));
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  // Its repository may have gone since it was looked at: git then finds the
  // one around it, which is not ours to change.
  if (track::CheckoutLocks::key_of(repo->root()) != top) {
    return std::unexpected(unknown(repo->root().string()));
  }
  auto hold = track::checkout_locks().hold(repo->root());
  return HeldCheckout{.repo = std::move(*repo), .hold = std::move(hold)};
}

EngineResult<void> known_stream(Engine& engine, const std::optional<std::string>& stream) {
  if (!stream) return {};
  if (auto log = engine.log(*stream); !log) return std::unexpected(log.error());
  return {};
}

std::string subject_of(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.size() < message.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::optional<qv_model::CommitIdentity> identity_of(const qv_git::Repo& repo, const std::string& commit) {
  auto found = history::identity::identities(repo, {commit});
  if (!found) return std::nullopt;
  auto entry = found->find(commit);
  if (entry == found->end()) return std::nullopt;
  return entry->second;
}

EngineResult<MadeCommit> made_commit(const qv_git::Repo& repo, std::string_view commit) {
  auto read = repo.commits_with_patch_ids({std::string(commit)});
  if (!read) return std::unexpected(EngineError::git(read.error()));
  if (read->empty()) return std::unexpected(EngineError::git(qv_git::GitError::unexpected("show " + std::string(commit))));
  return MadeCommit{.subject = subject_of(read->front().message), .identity = history::identity::identity_of(read->front())};
}

std::vector<history::CommitView> linked(qv_model::Locked<Engine>& engine, const qv_git::Repo& repo,
                                        const std::vector<qv_git::ops::CommitInfo>& commits) {
  auto links = history::history_links(*engine.lock(), commits);
  return std::move(links).link(repo, commits);
}

namespace {

// Whether the stream's commits are on `branch`: true for one that follows no branch yet.
bool follows(const Engine& engine, std::string_view stream, const std::optional<std::string>& branch) {
  auto log = engine.log(stream);
  if (!log) return true;  // its record fails with the engine's own text
  auto followed = engine::track::branch_of(**log);
  return !followed || followed == branch;
}

}  // namespace

EngineResult<std::vector<std::string>> rewritten_streams(qv_model::Locked<Engine>& engine, const qv_git::Repo& repo,
                                                         const std::vector<history::CommitView>& views,
                                                         const qv_git::Repo* top) {
  std::vector<std::string> streams;
  bool any = std::ranges::any_of(views, [](const history::CommitView& view) { return !view.streams.empty(); });
  if (!any) return streams;
  auto branch = (top ? *top : repo).branch();
  if (!branch) return std::unexpected(EngineError::git(branch.error()));
  auto locked = engine.lock();
  for (const history::CommitView& view : views) {
    for (const history::StreamRef& stream : view.streams) {
      if (std::ranges::find(streams, stream.id) == streams.end() && follows(*locked, stream.id, *branch)) {
        streams.push_back(stream.id);
      }
    }
  }
  // Recorded in the same order whichever commit each stream made first.
  std::ranges::sort(streams);
  return streams;
}

EngineResult<void> record_rewrite(qv_model::Locked<Engine>& engine, const qv_git::Repo& repo,
                                  const std::vector<history::CommitView>& views, std::string_view old,
                                  std::string_view new_id, std::string_view cause, Run& run,
                                  const qv_git::Repo* top) {
  auto here = rewritten_streams(engine, repo, views, top);
  if (!here) return std::unexpected(here.error());
  if (here->empty()) return {};
  auto made = made_commit(repo, new_id);
  if (!made) return std::unexpected(made.error());
  const qv_model::Rewrite rewrite{.old = {std::string(old)}, .new_ = std::string(new_id), .subject = made->subject,
                                  .cause = std::string(cause), .identity = made->identity};
  auto locked = engine.lock();
  const std::uint64_t now = run.now();
  for (const history::CommitView& view : views) {
    for (const history::StreamRef& stream : view.streams) {
      if (std::ranges::find(*here, stream.id) == here->end()) continue;
      if (auto recorded = locked->record(stream.id, rewrite, TxnId::new_(), now); !recorded) {
        return std::unexpected(recorded.error());
      }
    }
  }
  return {};
}

}  // namespace qv_client_core::track::git
