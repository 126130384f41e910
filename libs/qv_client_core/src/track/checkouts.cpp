// Where a stream works before it has a checkout of its own: the checkout it
// waits for, and the scratch folder of a stream without a project; moving a
// stream into a checkout, and starting one in any folder.


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProjectsDir = "checkout.projects_dir";

std::string checkout_pending_key(std::string_view stream) { return "checkout.pending:" + std::string(stream); }

// An object with "path" and an optional "branch" (other keys skipped), or the array [path, branch].
std::optional<PendingCheckout> read_pending(std::string_view text) {
  auto document = qv_model::strict_json::parse(text);
  if (!document) return std::nullopt;
  const nlohmann::ordered_json* path = nullptr;
  const nlohmann::ordered_json* branch = nullptr;
  if (document->is_object()) {
    if (auto found = document->find("path"); found != document->end()) path = &*found;
    if (auto found = document->find("branch"); found != document->end()) branch = &*found;
  } else if (document->is_array() && document->size() == 2) {
    path = &(*document)[0];
    branch = &(*document)[1];
  }
  if (!path || !path->is_string()) return std::nullopt;
  PendingCheckout pending{.path = path->get<std::string>()};
  if (branch && !branch->is_null()) {
    if (!branch->is_string()) return std::nullopt;
    pending.branch = branch->get<std::string>();
  }
  return pending;
}

// A checkout has arrived once its folder holds a repository with a commit.
bool arrived(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder / ".git", error)) || error) return false;
  auto repo = qv_git::Repo::open(folder);
  if (!repo) return false;
  auto head = repo->head();
  return head && head->has_value();
}

// The target branch's name without the remote it is read from: "origin/main" is "main".
std::string without_remote(const qv_git::Repo& repo, const std::string& target) {
  auto remote = repo.remote();
  if (remote && *remote && target.starts_with((*remote)->first + "/")) return target.substr((*remote)->first.size() + 1);
  return target;
}

// Where work lands in a new checkout is where it lands in the project. A
// clone's own default follows what its origin had checked out, which for a
// clone of another checkout on this disk is that checkout's branch: the
// target is the project's, as another checkout of it reads it, taken in this
// checkout under its remote's name, else as a local branch.
qv_git::Result<std::optional<std::string>> project_target(Engine& engine, std::string_view project, const std::string& top,
                                                          const qv_git::Repo& repo) {
  auto own = repo.default_target();
  if (!own) return own;
  auto known = engine.projects();
  if (!known) return own;
  auto found = std::ranges::find(*known, project, &engine::project::ProjectView::id);
  if (found == known->end()) return own;
  for (const engine::project::WorkspaceView& other : found->workspaces) {
    if (!other.exists || other.path == top) continue;
    auto elsewhere = qv_git::Repo::open(other.path);
    if (!elsewhere) continue;
    auto theirs = elsewhere->default_target();
    if (!theirs || !*theirs) continue;
    std::string name = without_remote(*elsewhere, **theirs);
    std::vector<std::string> candidates;
    if (auto remote = repo.remote(); remote && *remote) candidates.push_back((*remote)->first + "/" + name);
    candidates.push_back(name);
    for (const std::string& candidate : candidates) {
      auto resolved = repo.resolve_commit(candidate);
      if (resolved && *resolved) return std::optional<std::string>(candidate);
    }
    break;
  }
  return own;
}

// Records the checkout at `folder` as one of the stream's project, which it
// must be when the stream names a project.
// Records the checkout as a folder of the stream's project, which it must be.
EngineResult<void> keep_checkout(Engine& engine, const qv_model::StreamMeta& meta,
                                 const engine::project::Inspected& checkout, std::uint64_t now_ms) {
  if (meta.project && *meta.project != checkout.identity.key) {
    return std::unexpected(EngineError::other_project(checkout.top));
  }
  if (auto recorded = engine.record_workspace(checkout, now_ms); !recorded) return std::unexpected(recorded.error());
  return {};
}

EngineResult<engine::project::Inspected> take_checkout(Engine& engine, const qv_model::StreamMeta& meta,
                                                       std::string_view folder, std::uint64_t now_ms) {
  auto checkout = engine::project::inspect(folder);
  if (!checkout) return std::unexpected(checkout.error());
  if (auto kept = keep_checkout(engine, meta, *checkout, now_ms); !kept) return std::unexpected(kept.error());
  return checkout;
}

}  // namespace


EngineResult<fs::path> scratch_dir(const Engine& engine, std::string_view stream) {
  // The text comes from outside; only an id's own form is joined, so no name climbs out of "scratch".
  auto id = StreamId::parse(stream);
  if (!id) return std::unexpected(EngineError::unknown_stream(stream));
  const std::string name = id->to_string();
  if (engine.personal_root()) return engine.personal_root()->parent_path() / "scratch" / name;
  // An agent works there: never in a folder another user could have made first.
  auto temporary = qv_model::private_files::own_temporary_folder("quorvell");
  if (!temporary) return std::unexpected(EngineError::io(temporary.error().message()));
  return *temporary / "scratch" / name;
}

EngineResult<fs::path> projects_dir(Engine& engine) {
  auto stored = engine.store().setting(kProjectsDir);
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  if (*stored) return fs::path(**stored);
  for (const char* home : {"HOME", "USERPROFILE"}) {
    if (const char* folder = std::getenv(home)) return fs::path(folder) / "Quorvell";
  }
  return fs::path("Quorvell");
}

EngineResult<void> set_projects_dir(Engine& engine, std::string_view folder) {
  if (auto stored = engine.store().set_setting(kProjectsDir, qv_model::utf8::trim(folder)); !stored) {
    return std::unexpected(EngineError::store(stored.error()));
  }
  return {};
}

EngineResult<std::optional<PendingCheckout>> pending_checkout(Engine& engine, std::string_view stream) {
  auto stored = engine.store().setting(checkout_pending_key(stream));
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  if (!*stored) return std::optional<PendingCheckout>();
  return read_pending(**stored);
}

EngineResult<std::optional<std::string>> adopt_pending_checkout(Engine& engine, std::string_view stream,
                                                                std::uint64_t now_ms) {
  auto pending = pending_checkout(engine, stream);
  if (!pending) return std::unexpected(pending.error());
  if (!*pending || !arrived((*pending)->path)) return std::optional<std::string>();

  auto moved = move_into(engine, stream, (*pending)->path, now_ms);
  if (!moved) return std::unexpected(moved.error());
  if (auto cleared = engine.store().set_setting(checkout_pending_key(stream), std::nullopt); !cleared) {
    return std::unexpected(EngineError::store(cleared.error()));
  }
  return std::optional<std::string>(std::move(moved->first));
}

EngineResult<StreamSummary> start_stream_in_checkout(Engine& engine, std::string_view project, std::string_view folder,
                                                     std::string_view title, std::optional<std::string_view> branch,
                                                     std::uint64_t now_ms) {
  const std::string path(qv_model::utf8::trim(folder));
  if (!fs::path(path).is_absolute()) return std::unexpected(EngineError::refused(path + " is not a full path"));
  if (engine::project::holds_something(path)) {
    return std::unexpected(EngineError::refused(path + " is not empty; pick another folder"));
  }
  std::string_view wanted = branch ? qv_model::utf8::trim(*branch) : std::string_view();
  // The branch the stream will follow there is judged now, as any new branch's name from the page.
  if (!wanted.empty()) {
    if (auto named = qv_git::ops::refuse_bad_branch_name(wanted); !named) {
      return std::unexpected(EngineError::git(named.error()));
    }
  }
  auto known = engine.projects();
  if (!known) return std::unexpected(known.error());
  auto found = std::ranges::find(*known, project, &engine::project::ProjectView::id);
  if (found == known->end()) {
    return std::unexpected(EngineError::refused("no project " + std::string(project) + " on this machine"));
  }
  auto made = engine.new_stream(title, path, found->id, found->remote, now_ms);
  if (!made) return std::unexpected(made.error());

  nlohmann::ordered_json pending{{"path", path},
                                 {"branch", wanted.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(wanted)}};
  made->checkout = pending.dump();
  if (auto kept = engine.store().set_setting(checkout_pending_key(made->id), *made->checkout); !kept) {
    return std::unexpected(EngineError::store(kept.error()));
  }
  return made;
}

EngineResult<std::string> adopt_checkout(Engine& engine, std::string_view stream,
                                         const engine::project::Inspected& checkout, std::uint64_t now_ms) {
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  if (auto kept = keep_checkout(engine, *current, checkout, now_ms); !kept) return std::unexpected(kept.error());
  return checkout.top;
}

EngineResult<std::pair<std::string, StreamSummary>> move_into(Engine& engine, std::string_view stream,
                                                              std::string_view folder, std::uint64_t now_ms) {
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  auto checkout = take_checkout(engine, *current, folder, now_ms);
  if (!checkout) return std::unexpected(checkout.error());
  const auto& identity = checkout->identity;

  auto repo = qv_git::Repo::open(checkout->top);
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  auto target = project_target(engine, identity.key, checkout->top, *repo);
  if (!target) return std::unexpected(EngineError::git(target.error()));
  auto branch = repo->branch();
  if (!branch) return std::unexpected(EngineError::git(branch.error()));

  qv_model::StreamMeta moved = std::move(*current);
  moved.repo = checkout->top;
  moved.project = identity.key;
  if (identity.url) moved.remote = identity.url;
  auto written = engine.write_meta(stream, moved, now_ms);
  if (!written) return std::unexpected(written.error());

  // The branch checked out there is the stream's unless work lands on it or another stream follows it.
  bool takes_branch = *branch && !(*target && qv_client_core::engine::workspace::on_target(*branch, *target)) &&
                      !stream_of_branch(engine, identity.key, checkout->top, **branch);
  if (takes_branch) {
    auto bound = bind_branch(engine, stream, std::move(**branch), std::move(*target), now_ms);
    if (!bound) return std::unexpected(bound.error());
    return std::pair{checkout->top, std::move(*bound)};
  }
  if (auto waiting = wait_for_branch(engine, checkout->top, stream); !waiting) return std::unexpected(waiting.error());
  return std::pair{checkout->top, std::move(*written)};
}

EngineResult<engine::project::StartedInFolder> start_stream_in_folder(Engine& engine, std::string_view folder,
                                                                      std::string_view title,
                                                                      std::optional<std::string_view> branch,
                                                                      std::uint64_t now_ms) {
  auto started = engine.start_project(folder, false, now_ms);
  if (!started) return std::unexpected(started.error());
  auto repo = qv_git::Repo::open(std::string(qv_model::utf8::trim(folder)));
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  const std::string top = qv_model::utf8::lossy(repo->root().string());

  std::string_view wanted = branch ? qv_model::utf8::trim(*branch) : std::string_view();
  if (!wanted.empty()) {
    auto target = repo->default_target();
    if (!target) return std::unexpected(EngineError::git(target.error()));
    engine::track::StreamStart start{
        engine::track::StreamStart::NewBranch{.branch = std::string(wanted), .from = target->value_or("main")}};
    auto made = create_stream_on(engine, top, title, start, now_ms);
    if (!made) return std::unexpected(made.error());
    return engine::project::StartedInFolder{.stream = std::move(*made), .left_out = std::move(started->left_out)};
  }
  auto made = engine.new_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms);
  if (!made) return std::unexpected(made.error());
  auto moved = move_into(engine, made->id, top, now_ms);
  if (!moved) return std::unexpected(moved.error());
  return engine::project::StartedInFolder{.stream = std::move(moved->second), .left_out = std::move(started->left_out)};
}

EngineResult<StreamSummary> move_stream(Engine& engine, std::string_view stream, std::string_view folder,
                                        std::uint64_t now_ms) {
  auto own = engine.is_own(stream);
  if (!own) return std::unexpected(own.error());
  if (!*own) return std::unexpected(EngineError::driven_elsewhere());
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  if (!current->repo) {
    auto moved = track::move_into(engine, stream, qv_model::utf8::trim(folder), now_ms);
    if (!moved) return std::unexpected(moved.error());
    return std::move(moved->second);
  }
  auto checkout = engine::project::inspect(folder);
  if (!checkout) return std::unexpected(checkout.error());
  if (current->project && *current->project != checkout->identity.key) {
    return std::unexpected(EngineError::other_project(std::string(folder)));
  }
  if (auto recorded = engine.record_workspace(*checkout, now_ms); !recorded) return std::unexpected(recorded.error());
  // Only where the stream works changes; its branch, target and remote stay.
  current->repo = checkout->top;
  current->project = checkout->identity.key;
  return engine.write_meta(stream, *current, now_ms);
}


}  // namespace qv_client_core::track
