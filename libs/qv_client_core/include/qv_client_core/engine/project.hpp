#pragma once
// Which project a checkout belongs to, and the registry's records as the
// window lists them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/summary.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core {
class EngineError;
}

namespace qv_client_core::engine::project {

struct Inspected {
  qv_git::repo::RepoIdentity identity;
  std::string top;  // the checkout's top folder
};

// Opens the repository at the (trimmed) folder and reads who it is.
std::expected<Inspected, EngineError> inspect(std::string_view folder);

// Whether a new checkout cannot go at `folder`: something that is no folder is
// there, or a folder that holds anything or cannot be listed.
bool holds_something(const std::filesystem::path& folder);

// A stream's title made from a prompt: its first non-blank line, secrets
// masked, cut to about 60 characters at a word where one is near.
std::string auto_title(std::string_view text);

// One folder of a project on this computer.
struct WorkspaceView {
  std::string path;               // as stored
  std::int64_t last_used_ms = 0;  // when it was last opened or used
  bool exists = false;            // an entry ".git" is found there now; false marks a folder that is gone
  friend bool operator==(const WorkspaceView&, const WorkspaceView&) = default;
};

struct ProjectView {
  std::string id;  // the project key
  std::string name;
  std::optional<std::string> remote;
  std::vector<WorkspaceView> workspaces;  // most recently used first
  std::uint64_t streams = 0;              // streams on this computer that name the project
  friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

// {"id", "name", "remote", "workspaces": [{"path", "lastUsedMs", "exists"}], "streams"}, in that order.
nlohmann::ordered_json to_json(const ProjectView& view);

// A project opened or made from a folder.
struct StartedProject {
  ProjectView project;
  std::vector<std::string> left_out;  // what the first commit of a folder made a repository left out
};

// {"project", "leftOut"}, in that order.
nlohmann::ordered_json to_json(const StartedProject& started);

// A stream started in a folder.
struct StartedInFolder {
  StreamSummary stream;
  std::vector<std::string> left_out;  // as the folder's project was started
};

// {"stream", "leftOut"}, in that order.
nlohmann::ordered_json to_json(const StartedInFolder& started);

}  // namespace qv_client_core::engine::project
