/*
 * Builds the settings of the program's one window: main_window overrides a few members and leaves
 * the rest at the defaults that WindowSettings declares.
 */
#include "app_window.hpp"

#include <utility>

namespace quorvell::window {

WindowSettings main_window(std::string title, bool developer_tools) {
  WindowSettings window;
  window.label = main_window_label;
  window.start_page = ApplicationPage{"index.html"};
  window.title = std::move(title);
  window.width = 1280.0;
  window.height = 820.0;
  window.min_width = 960.0;
  window.min_height = 600.0;
  window.developer_tools = developer_tools;
  return window;
}

}  // namespace quorvell::window
