#pragma once
// Opening the repository of a submodule folder, and only that: a folder that
// is not checked out would otherwise open as the repository around it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "qv_git/repo.hpp"

namespace qv_client_core::history::diff {

// The repository whose top folder is `path` under `root`. A path that is
// empty, absolute or climbs out with ".." names nothing.
std::optional<qv_git::Repo> open_inside(const std::filesystem::path& root, std::string_view path);

}  // namespace qv_client_core::history::diff
