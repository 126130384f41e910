#pragma once
// Which languages the architecture reads for a workspace, which of their tools
// this computer or the project has, and which language pack is installed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/repo.hpp"

namespace qv_client_core::packs {

struct ToolView {
  std::string name;
  bool file = false;  // a file the project holds, not a program to install
  std::string gives;
  std::string how;
  bool found = false;
  nlohmann::ordered_json to_json() const;
};

struct LanguageView {
  std::string name;
  std::uint64_t modules = 0;
  std::vector<ToolView> tools;
  std::vector<std::string> sources;  // extensions without the dot
  std::optional<std::string> pack;   // the installed pack's version
  nlohmann::ordered_json to_json() const;
};

// One tool of a language as the build readers list it, before it is looked for.
struct Tool {
  std::string name;
  bool file = false;
  std::string gives;
  std::string how;
};

ToolView tool(const Tool& tool, const std::filesystem::path& workspace);

// The build readers' languages in their order, each sorted by its modules in
// the workspace, most first. `packs_folder` is none without a data folder.
qv_git::Result<std::vector<LanguageView>> languages(const std::filesystem::path& workspace,
                                                     const std::optional<std::filesystem::path>& packs_folder);

}  // namespace qv_client_core::packs
