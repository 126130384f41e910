#pragma once
// The installers of the desktop program that the team server offers its team,
// and the versions it reports about itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::account {

struct InstallerView {
  std::string name;  // the file's name, by which the window asks for it
  std::uint64_t size = 0;
  std::string platform;  // as the team server names it
  friend bool operator==(const InstallerView&, const InstallerView&) = default;
};

struct DownloadsView {
  std::optional<std::string> version;  // of the installers on offer
  std::vector<InstallerView> files;
  std::optional<std::string> server;  // the team server's own version
  std::optional<std::string> latest;  // the newest version it knows of

  nlohmann::ordered_json to_json() const;
  static std::expected<DownloadsView, std::string> from_body(std::string_view body);
  friend bool operator==(const DownloadsView&, const DownloadsView&) = default;
};

// Asked anew at every call; the engine is locked only to read the settings.
engine::sync::SyncResult<DownloadsView> downloads(qv_model::Locked<Engine>& engine);

}  // namespace qv_client_core::account
