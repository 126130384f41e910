#include "qv_client_core/relay/data_folder.hpp"

#include <string>
#include <system_error>

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

// "Cannot be examined": missing, or the file system will not say.
bool examinable(const fs::path& path) {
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
  if (auto home = world.get("XDG_DATA_HOME"); home && !home->empty()) return fs::path(*home) / app_id;
  if (auto home = world.get("HOME"); home && !home->empty()) return fs::path(*home) / ".local/share" / app_id;
  return std::nullopt;
}

std::optional<fs::path> data_dir(const Surroundings& world) {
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

}  // namespace qv_client_core::relay
