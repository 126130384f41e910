#pragma once
// The author's own review policy and skills for a project, kept on this
// computer outside the repository, one folder per project under the personal
// root. Every call runs under the engine lock and looks at the disk afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::review::personal {

struct PersonalPolicyView {
  std::string folder;               // the folder's path as text
  bool exists = false;              // "policy.toml" in it is a file
  std::vector<std::string> skills;  // entries of "skills" holding a "SKILL.md", sorted by bytes
  bool ignored = false;             // the latest branch head recorded a policy that was not this one
  friend bool operator==(const PersonalPolicyView&, const PersonalPolicyView&) = default;
  // {"folder", "exists", "skills", "ignored"}, in that order.
  nlohmann::ordered_json to_json() const;
};

// The manifest that lets agent sessions load the folder's skills as a plugin.
inline constexpr std::string_view kPluginManifest =
    "{\n"
    "  \"name\": \"quorvell-personal\",\n"
    "  \"version\": \"1.0.0\",\n"
    "  \"description\": \"Your own skills for this project's checks and landing, kept by Quorvell on this computer\"\n"
    "}\n";

// Not empty, no leading ".", only ASCII letters, digits, "_", "-" and ".".
bool is_skill_name(std::string_view name);

// The whole file, when it can be read and is UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& file);

// "<name>-<first 8 of the root commit>" under the root; only "git:" projects have one.
std::optional<std::filesystem::path> personal_dir(Engine& engine, std::string_view project);
std::optional<std::string> personal_policy_text(Engine& engine, std::string_view project);
// The folder, when the author's own policy counts for the stream: the latest
// branch head decides, else whether "policy.toml" is there.
std::optional<std::filesystem::path> personal_in_use(Engine& engine, std::string_view stream);
// The text of the author's own policy, when it counts for the stream.
std::optional<std::string> policy_in_use(Engine& engine, std::string_view stream);
std::optional<std::filesystem::path> personal_skill_file(Engine& engine, std::string_view stream, std::string_view name);
// The folder, its manifest written afresh, when the policy counts and it has skills.
std::optional<std::filesystem::path> personal_plugin(Engine& engine, std::string_view stream);
// None for a stream driven elsewhere or outside a project with a folder.
EngineResult<std::optional<PersonalPolicyView>> personal_policy(Engine& engine, std::string_view stream);
// Takes the whole folder away; one already gone is fine.
EngineResult<void> remove_personal_policy(Engine& engine, std::string_view stream);

}  // namespace qv_client_core::review::personal
