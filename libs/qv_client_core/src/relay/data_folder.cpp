/*
 * Works out which folder holds the program's data, moves an older folder to the present name, and
 * makes the folder private to its owner. Environment and notices come in through Surroundings, so
 * the same code runs on the process or on values a caller supplies. Calling move_old_data_dirs
 * before data_dir lets the latter find the folder in its new place; keep_data_folder then takes
 * the chosen path.
 */
#include "qv_client_core/relay/data_folder.hpp"

#include <string>
#include <system_error>

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

// "Cannot be examined": missing, or the file system will not say.
bool examinable(const fs::path& path) {
  // Asking for the status first keeps a failure from throwing. exists is false for a status of
  // not_found and also for none.
  std::error_code ignored;
  return fs::exists(fs::status(path, ignored));
}

bool a_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

std::optional<std::string> setting(const Surroundings& world, std::string_view name) {
  return qv_sync::setting_from(name, world.get, world.notice);
}

}  // namespace

Surroundings Surroundings::of_process() { return {qv_sync::process_variable, qv_sync::to_standard_error}; }

std::optional<fs::path> data_dir_of(const Surroundings& world, std::string_view app_id) {
  // An empty variable counts as unset: with XDG_DATA_HOME empty and HOME=/home/u the base is
  // /home/u/.local/share.
  if (auto home = world.get("XDG_DATA_HOME"); home && !home->empty()) return fs::path(*home) / app_id;
  if (auto home = world.get("HOME"); home && !home->empty()) return fs::path(*home) / ".local/share" / app_id;
  return std::nullopt;
}

std::optional<fs::path> data_dir(const Surroundings& world) {
  // An explicit setting wins outright, and the older folder is then not looked at.
  if (auto folder = setting(world, "DATA_DIR")) return fs::path(*folder);
  auto current = data_dir_of(world, kAppId);
  if (!current) return std::nullopt;
  auto older = data_dir_of(world, kOlderAppId);
  // A folder whose move failed stays in use where it is.
  if (!examinable(*current) && older && a_directory(*older)) return older;
  return current;
}

void move_old_data_dirs(const Surroundings& world) {
  if (setting(world, "DATA_DIR")) return;
  auto from = data_dir_of(world, kOlderAppId);
  auto to = data_dir_of(world, kAppId);
  if (!from || !to) return;
  // After a successful move the old folder is gone, so a repeated call stops here. An existing
  // target is left as it is, even when it is empty.
  if (!a_directory(*from) || examinable(*to)) return;
  // One rename and no copying: half a copied folder would be worse than the old place.
  std::error_code error;
  fs::rename(*from, *to, error);
  if (error) {
    world.notice("cannot move " + from->string() + " to " + to->string() + ": " + error.message() +
                 "; it is used where it is\n");
  } else {
    world.notice("moved " + from->string() + " to " + to->string() + "\n");
  }
}

std::string narrowed_line(const fs::path& folder, const std::vector<qv_model::private_files::Narrowed>& narrowed) {
  using qv_model::private_files::mode_text;
  std::string line = "made " + folder.string() + " private to its owner, as another user could read or change it:";
  bool first = true;
  for (const auto& each : narrowed) {
    line += first ? " " : ", ";
    first = false;
    line += (each.name.empty() ? std::string("the folder") : each.name) + " from " + mode_text(each.from) + " to " +
            mode_text(each.to);
  }
  return line + "\n";
}

std::expected<void, std::string> keep_data_folder(const fs::path& folder, const qv_sync::Notice& notice) {
  if (auto failed = qv_model::private_files::make_folder(folder)) return std::unexpected(failed.message());
  auto kept = qv_model::private_files::keep_folder(folder);
  if (!kept) return std::unexpected("cannot make " + folder.string() + " private to its owner: " + kept.error().message());
  // Told before the owner check below, so that modes already changed are reported even when the
  // folder is then refused.
  if (!kept->narrowed.empty()) notice(narrowed_line(folder, kept->narrowed));
  if (const auto& stranger = kept->stranger) {
    std::string owner = " belongs to another user (uid " + std::to_string(stranger->owner) + "), who could read and change ";
    std::string which = stranger->path == folder ? "the data folder " + folder.string() + owner + "what Quorvell keeps there"
                                                 : stranger->path.string() + " in the data folder" + owner + "it";
    return std::unexpected(which + "; Quorvell keeps its data only in a folder of its user's own");
  }
  return {};
}

}  // namespace qv_client_core::relay
