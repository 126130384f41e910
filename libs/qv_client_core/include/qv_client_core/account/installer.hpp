#pragma once
// One installer of the desktop program fetched from the signed-in team
// server, checked against the publisher's release key while it streams in,
// and saved whole or not at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::account {

struct SavedInstaller {
  std::string path;
  bool checked = false;  // against a signature: exactly when a release key was given
  std::optional<std::string> signed_version;
  nlohmann::ordered_json to_json() const;
};

// Without a release key the file is saved unchecked, and never made executable.
// Nothing of a failed download stays, and an older file of the name is kept.
engine::sync::SyncResult<SavedInstaller> download_installer(qv_model::Locked<Engine>& engine, std::string_view name,
                                                            const std::filesystem::path& folder,
                                                            const std::optional<std::string>& release_key);

}  // namespace qv_client_core::account
