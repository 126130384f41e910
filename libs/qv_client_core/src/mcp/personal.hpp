#pragma once
// The author's own policy folder of a stream's project, as the policy tools
// answer it: where it is, whether it holds a policy, which skills, and
// whether the target branch's own policy counts instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::mcp {

struct PersonalFolder {
  std::filesystem::path folder;
  bool exists = false;              // "policy.toml" is a file
  std::vector<std::string> skills;  // entries of "skills" holding a "SKILL.md", sorted
  bool ignored = false;             // the latest head recorded a policy that was not this one
};

// None for a stream driven elsewhere, or outside a project with commits.
EngineResult<std::optional<PersonalFolder>> personal_folder(Engine& engine, std::string_view stream);

}  // namespace qv_client_core::mcp
