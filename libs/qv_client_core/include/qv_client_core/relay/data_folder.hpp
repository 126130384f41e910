#pragma once
// The one rule by which both programs find their data folder, the one-time
// move of the older application's folder to it, and how both keep it their
// user's alone.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_model/private_files.hpp"
#include "qv_sync/setting.hpp"

namespace qv_client_core::relay {

// The name of the application's folder under the user's data home, and the
// one it had before, whose folder is moved to the current one.
inline constexpr std::string_view kAppId = "dev.quorvell.app";
inline constexpr std::string_view kOlderAppId = "dev.driftlane.app";

// What the rule reads of the world: the environment's variables, and where
// its lines for standard error go.
struct Surroundings {
  qv_sync::Lookup get;
  qv_sync::Notice notice;

  // This process's environment and standard error.
  static Surroundings of_process();
};

// The folder `app_id` under the user's data home: XDG_DATA_HOME when set and
// not empty, else HOME's ".local/share"; none without either. Computed afresh
// on every call, and nothing is made.
std::optional<std::filesystem::path> data_dir_of(const Surroundings& world, std::string_view app_id);
// The data folder: the setting DATA_DIR as it stands, else the application's
// folder under the data home, or the older one's while that is still in use.
std::optional<std::filesystem::path> data_dir(const Surroundings& world);
// Moves the older application's folder to the current one with one rename,
// saying so, or why not, on standard error; nothing when DATA_DIR is set or
// there is nothing to move.
void move_old_data_dirs(const Surroundings& world);

// Makes the data folder when it is missing and keeps it its user's alone: the
// folder, and each entry in it, that the group or everyone may read or change
// is narrowed to its owner, said in one line through `notice`. The folder or
// an entry of another user's is refused, and nothing is narrowed after it:
// the text why, as for a folder that cannot be made.
std::expected<void, std::string> keep_data_folder(const std::filesystem::path& folder, const qv_sync::Notice& notice);

// The line, its break included, that says what was narrowed in `folder`.
std::string narrowed_line(const std::filesystem::path& folder, const std::vector<qv_model::private_files::Narrowed>& narrowed);

}  // namespace qv_client_core::relay
