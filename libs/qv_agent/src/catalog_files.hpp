#pragma once
// What the catalog's sources share of its file: the one lock of its changes
// and the whole-file write.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_agent/catalog.hpp"

namespace qv_agent::catalog::detail {

// Changes read the list, alter it and write it back; two at once would lose one of them.
std::mutex& changes_lock();
// Writes beside "agents.json" and renames over it; callers hold `changes_lock()`.
CatalogResult<void> write_agents(const std::filesystem::path& folder, const std::vector<AddedAgent>& agents);

// How the catalog's records write a text that may be absent, and a map of variables.
inline nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}
inline nlohmann::ordered_json environment_json(const Environment& env) {
  auto object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : env) object[name] = value;
  return object;
}

}  // namespace qv_agent::catalog::detail
