/*
 * Spawns the opener through GLib, which looks it up on PATH, and prints then frees the GError when
 * the spawn itself fails.
 */
#include "desktop_open.hpp"

#include <glib.h>

namespace quorvell::desktop {

void open_with_desktop(const std::string& target) {
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    g_printerr("cannot open %s: %s\n", target.c_str(), error->message);
    g_error_free(error);
  }
}

}  // namespace quorvell::desktop
