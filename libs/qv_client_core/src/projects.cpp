// The project registry: the projects the author opened, their folders on this
// computer, and forgetting either.

#include <filesystem>
#include <system_error>

#include "qv_client_core/engine.hpp"
#include "qv_client_core/project.hpp"

namespace qv_client_core {

namespace project {

// The "remote" key is written even for a project without one, as null, so readers find the same
// keys on every project.
nlohmann::ordered_json to_json(const ProjectView& view) {
  nlohmann::ordered_json workspaces = nlohmann::ordered_json::array();
  for (const WorkspaceView& workspace : view.workspaces) {
    workspaces.push_back(
        {{"path", workspace.path}, {"lastUsedMs", workspace.last_used_ms}, {"exists", workspace.exists}});
  }
  return {
      {"id", view.id},
      {"name", view.name},
      {"remote", view.remote ? nlohmann::ordered_json(*view.remote) : nlohmann::ordered_json(nullptr)},
      {"workspaces", std::move(workspaces)},
      {"streams", view.streams},
  };
}

}  // namespace project

namespace {

// A ".git" folder or file, links followed; a folder that is gone has none.
bool holds_checkout(const std::string& path) {
  // The error_code overload reports trouble by returning false instead of throwing, so a folder
  // that cannot be examined counts as holding no checkout.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path) / ".git", error);
}

}  // namespace

// Joins two sources: the store gives the projects and their folders, the loaded logs give the
// number of streams. Streams are counted first by project key, so two streams naming the same
// project give it a count of 2. A stream whose project the store does not list appears nowhere.
EngineResult<std::vector<project::ProjectView>> Engine::projects() {
  std::map<std::string, std::uint64_t> streams_of;
  for (const auto& [id, log] : logs_) {
    if (auto project = summary(log).project) ++streams_of[*project];
  }
  auto rows = store_.projects();
  if (!rows) return std::unexpected(EngineError::store(rows.error()));
  std::vector<project::ProjectView> views;
  views.reserve(rows->size());
  for (qv_store::ProjectRow& row : *rows) {
    project::ProjectView view{.id = std::move(row.id), .name = std::move(row.name), .remote = std::move(row.remote)};
    for (qv_store::WorkspaceRow& workspace : row.workspaces) {
      // Must run before the next statement, which moves the path out of the row.
      bool exists = holds_checkout(workspace.path);
      view.workspaces.push_back({.path = std::move(workspace.path), .last_used_ms = workspace.last_used_ms, .exists = exists});
    }
    if (auto counted = streams_of.find(view.id); counted != streams_of.end()) view.streams = counted->second;
    views.push_back(std::move(view));
  }
  return views;
}

// Records the checkout, then lists all projects again to find it by key. The returned view
// therefore also carries the project's other folders and its stream count, which the inspection
// alone does not give.
EngineResult<project::ProjectView> Engine::open_workspace(std::string_view folder, std::uint64_t now_ms) {
  auto checkout = project::inspect(folder);
  if (!checkout) return std::unexpected(checkout.error());
  if (auto recorded = record_workspace(*checkout, now_ms); !recorded) return std::unexpected(recorded.error());
  auto listed = projects();
  if (!listed) return std::unexpected(listed.error());
  for (project::ProjectView& view : *listed) {
    if (view.id == checkout->identity.key) return std::move(view);
  }
  return std::unexpected(EngineError::not_a_worktree(std::string(folder), "not registered"));
}

// The store files the folder under the project's identity key, the same key open_workspace()
// searches for afterwards.
EngineResult<void> Engine::record_workspace(const project::Inspected& checkout, std::uint64_t now_ms) {
  const auto& identity = checkout.identity;
  if (auto recorded = store_.upsert_workspace(identity.key, identity.name, identity.url, checkout.top,
                                              static_cast<std::int64_t>(now_ms));
      !recorded) {
    return std::unexpected(EngineError::store(recorded.error()));
  }
  return {};
}

// Goes to the store alone: the logs from which projects() counts streams are left as they are.
// forget_project() works the same way.
EngineResult<void> Engine::forget_workspace(std::string_view path) {
  if (auto forgotten = store_.forget_workspace(path); !forgotten) {
    return std::unexpected(EngineError::store(forgotten.error()));
  }
  return {};
}

EngineResult<void> Engine::forget_project(std::string_view project) {
  if (auto forgotten = store_.forget_project(project); !forgotten) {
    return std::unexpected(EngineError::store(forgotten.error()));
  }
  return {};
}

}  // namespace qv_client_core
