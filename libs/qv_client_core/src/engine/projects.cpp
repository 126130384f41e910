// The project registry: the projects the author opened, their folders on this
// computer, forgetting either, and starting a project from any folder.

#include <filesystem>
#include <set>
#include <system_error>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

namespace engine::project {

// A missing remote is written as null, so the key is present either way.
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

// Tells whether a folder is unfit to start a new project in. A missing path and an empty folder
// give false. A file, or a path that cannot be inspected or listed, gives true, so doubt counts as
// occupied.
bool holds_something(const std::filesystem::path& folder) {
  std::error_code error;
  auto status = std::filesystem::status(folder, error);
  // Tested before the error code, because a library may report a missing path through both.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error || !std::filesystem::is_directory(status)) return true;
  std::filesystem::directory_iterator entries(folder, error);
  return error || entries != std::filesystem::directory_iterator();
}

nlohmann::ordered_json to_json(const StartedProject& started) {
  return {{"project", to_json(started.project)}, {"leftOut", started.left_out}};
}

nlohmann::ordered_json to_json(const StartedInFolder& started) {
  return {{"stream", qv_client_core::to_json(started.stream)}, {"leftOut", started.left_out}};
}

}  // namespace engine::project

namespace {

// A ".git" folder or file, links followed; a folder that is gone has none.
bool holds_checkout(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path) / ".git", error);
}

// The last named part of the folder, empty when it has none.
std::string working_name(const std::filesystem::path& folder) {
  // For /home/ann/shop/ the parts are home, ann, shop and an empty one for the trailing slash. The
  // empty part is skipped, so the name is shop and not blank.
  std::string name;
  for (const auto& part : folder.relative_path()) {
    if (!part.empty()) name = qv_model::utf8::lossy(part.string());
  }
  return name;
}

}  // namespace

// Joins the store's registry with a count taken from the logs in memory. A stream whose summary
// names no project is left out of the count, and a project in the registry is listed even when it
// has no streams.
EngineResult<std::vector<engine::project::ProjectView>> Engine::projects() {
  std::map<std::string, std::uint64_t> streams_of;
  for (const auto& [id, log] : logs_) {
    if (auto project = summary(log).project) ++streams_of[*project];
  }
  auto rows = store_.projects();
  if (!rows) return std::unexpected(EngineError::store(rows.error()));
  std::vector<engine::project::ProjectView> views;
  views.reserve(rows->size());
  for (qv_store::ProjectRow& row : *rows) {
    engine::project::ProjectView view{
        .id = std::move(row.id), .name = std::move(row.name), .remote = std::move(row.remote)};
    for (qv_store::WorkspaceRow& workspace : row.workspaces) {
      // Looked up before the path is moved into the view on the next line.
      bool exists = holds_checkout(workspace.path);
      view.workspaces.push_back({.path = std::move(workspace.path), .last_used_ms = workspace.last_used_ms, .exists = exists});
    }
    if (auto counted = streams_of.find(view.id); counted != streams_of.end()) view.streams = counted->second;
    views.push_back(std::move(view));
  }
  return views;
}

// Gathers folders from two sources, the latest meta of the streams and the registry, so a folder
// known to just one of them is still found. The set drops equal paths and sorts the rest; paths
// are compared as text, so two spellings of one folder stay separate.
EngineResult<std::vector<std::string>> Engine::checkout_folders() {
  std::set<std::string> folders;
  for (const auto& [id, log] : logs_) {
    if (auto current = meta_event(log, true); current && current->repo) folders.insert(*current->repo);
  }
  auto rows = store_.projects();
  if (!rows) return std::unexpected(EngineError::store(rows.error()));
  for (qv_store::ProjectRow& row : *rows) {
    for (qv_store::WorkspaceRow& workspace : row.workspaces) folders.insert(std::move(workspace.path));
  }
  return std::vector<std::string>(folders.begin(), folders.end());
}

// Records the checkout first and then reads the registry back, so the returned view carries its
// other folders and its stream count too. The match is by the identity key, not by path, since one
// project can have several folders.
EngineResult<engine::project::ProjectView> Engine::open_workspace(std::string_view folder, std::uint64_t now_ms) {
  auto checkout = engine::project::inspect(folder);
  if (!checkout) return std::unexpected(checkout.error());
  if (auto recorded = record_workspace(*checkout, now_ms); !recorded) return std::unexpected(recorded.error());
  auto listed = projects();
  if (!listed) return std::unexpected(listed.error());
  for (engine::project::ProjectView& view : *listed) {
    if (view.id == checkout->identity.key) return std::move(view);
  }
  return std::unexpected(EngineError::not_a_worktree(std::string(folder), "not registered"));
}

EngineResult<void> Engine::record_workspace(const engine::project::Inspected& checkout, std::uint64_t now_ms) {
  const auto& identity = checkout.identity;
  if (auto recorded = store_.upsert_workspace(identity.key, identity.name, identity.url, checkout.top,
                                              static_cast<std::int64_t>(now_ms));
      !recorded) {
    return std::unexpected(EngineError::store(recorded.error()));
  }
  return {};
}

// Gives a project to streams that have a folder but none yet. A stream whose latest meta names a
// project is passed over, so calling this again takes up only what is left, for instance after a
// store error stopped it midway.
EngineResult<void> Engine::link_streams_to_projects(std::uint64_t now_ms) {
  // Collected first, so that no meta is written while logs_ is being walked. The ids and folders
  // are copies and do not depend on the logs afterwards.
  std::vector<std::pair<std::string, std::string>> unlinked;  // stream, folder
  for (const auto& [id, log] : logs_) {
    auto current = meta_event(log, true);
    if (current && current->repo && !current->project) unlinked.emplace_back(id.to_string(), *current->repo);
  }
  for (const auto& [stream, folder] : unlinked) {
    auto checkout = engine::project::inspect(folder);
    if (!checkout) continue;  // gone, or no checkout any more: the stream stays as it is
    if (auto recorded = record_workspace(*checkout, now_ms); !recorded) return std::unexpected(recorded.error());
    // The whole current meta is read and written back with one field changed, which keeps its
    // other fields.
    auto current = meta(stream);
    if (!current) return std::unexpected(current.error());
    current->project = checkout->identity.key;
    if (auto written = write_meta(stream, *current, now_ms); !written) return std::unexpected(written.error());
  }
  return {};
}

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

// Without create, an existing checkout is just registered, and an existing plain folder becomes a
// repository with its contents in the first snapshot. With create, or when the path does not
// exist, the target must be missing or empty. Both new cases end in init_folder followed by
// open_workspace.
EngineResult<engine::project::StartedProject> Engine::start_project(std::string_view folder, bool create,
                                                                    std::uint64_t now_ms) {
  namespace fs = std::filesystem;
  const std::string trimmed(qv_model::utf8::trim(folder));
  const fs::path path(trimmed);
  // A relative path would depend on the directory this process happens to run in.
  if (!path.is_absolute()) return std::unexpected(EngineError::refused(trimmed + " is not a full path"));
  const std::string name = working_name(path);

  std::error_code error;
  auto status = fs::status(path, error);
  // A status that failed for another reason counts as present. Without create it then falls to the
  // is_directory test and is refused.
  bool present = status.type() != fs::file_type::not_found;
  std::string message = "Start " + name;
  bool reports = false;
  if (!create && present) {
    if (!fs::is_directory(status)) return std::unexpected(EngineError::refused(trimmed + " is not a folder"));
    if (qv_git::Repo::open(path)) {
      auto opened = open_workspace(folder, now_ms);
      if (!opened) return std::unexpected(opened.error());
      return engine::project::StartedProject{.project = std::move(*opened)};
    }
    message = name + " as it was before its first stream";
    // Only a folder that already had contents reports what the snapshot skipped; a new or empty
    // one has nothing to report.
    reports = true;
  } else if (engine::project::holds_something(path)) {
    return std::unexpected(EngineError::refused(trimmed + " is not empty; pick a new folder"));
  }

  auto made = qv_git::Repo::init_folder(path, message, author_, qv_git::SnapshotOptions{});
  if (!made) return std::unexpected(EngineError::git(made.error()));
  // Registered under the root the new repository reports, not under the text the caller typed.
  auto opened = open_workspace(qv_model::utf8::lossy(made->first.root().string()), now_ms);
  if (!opened) return std::unexpected(opened.error());
  engine::project::StartedProject started{.project = std::move(*opened)};
  if (reports) {
    for (qv_git::Skipped& skipped : made->second) started.left_out.push_back(std::move(skipped.path));
  }
  return started;
}

}  // namespace qv_client_core
