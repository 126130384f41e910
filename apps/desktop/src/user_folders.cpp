#include "user_folders.hpp"

#include <glib.h>

#include <cstdlib>

namespace quorvell {

std::expected<std::filesystem::path, std::string> downloads_folder() {
  // Read afresh: a user may have set the folder since the start.
  g_reload_user_special_dirs_cache();
  if (const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); named && *named) return std::filesystem::path(named);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  return std::unexpected(std::string("unknown path"));
}

}  // namespace quorvell
