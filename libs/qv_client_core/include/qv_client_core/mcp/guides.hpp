#pragma once
// The skills Quorvell gives its agents: built-in texts that the guide tool
// serves, and the plugin folder that agents' sessions load them from.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qv_client_core::mcp {

// One skill file: its name and its whole text, front matter included.
struct GuideSkill {
  std::string_view topic;
  std::string_view text;
};

// commit-message, quorvell-help, quorvell-policy, quorvell-crap-setup, quorvell-mutation.
std::span<const GuideSkill> guide_skills();

// A skill file's body: what follows its front matter, trimmed.
std::string guide_body(std::string_view text);

// Writes "agent-plugin" in the data folder afresh (its manifest and every
// skill, leaving other files there alone) and answers its path, or the first
// failure's text.
std::expected<std::filesystem::path, std::string> agent_plugin_folder(const std::filesystem::path& data_folder);

}  // namespace qv_client_core::mcp
