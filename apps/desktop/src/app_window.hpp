#pragma once
// The settings of one window and its web view, and the program's one window.
// Sizes and positions are logical pixels, except the keep-on-screen margin,
// which is physical pixels.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quorvell::window {

// The page loaded first.
struct ApplicationPage {
  std::string path;  // resolved against the embedded interface files
  bool operator==(const ApplicationPage&) const = default;
};
struct OutsidePage {
  std::string address;
  bool operator==(const OutsidePage&) const = default;
};
struct CustomSchemePage {
  std::string address;
  bool operator==(const CustomSchemePage&) const = default;
};
using StartPage = std::variant<ApplicationPage, OutsidePage, CustomSchemePage>;

struct ScreenMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenMargin&) const = default;
};
// A plain switch keeps a zero margin when on.
using KeepOnScreen = std::variant<bool, ScreenMargin>;

enum class Theme { Light, Dark };
enum class TitleBarKind { Standard, Transparent, Overlay };
enum class ThrottlingPolicy { Disabled, Suspend, Throttle };
enum class ScrollBarKind { Default, Overlay };

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Colour&) const = default;
};

struct ButtonsPosition {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const ButtonsPosition&) const = default;
};

struct BackdropEffects {
  std::string effects;  // the window system's effect names, space-separated
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Colour> colour;
  bool operator==(const BackdropEffects&) const = default;
};

// Members default to the settings record's defaults; `main_window()` sets
// the few that differ.
struct WindowSettings {
  // identity and content
  std::string label = "main";
  bool create_at_startup = true;
  StartPage start_page = ApplicationPage{"index.html"};
  std::string title;
  std::optional<std::string> parent;

  // size and position
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;  // applied only together with y
  std::optional<double> y;
  bool centered = false;
  std::optional<KeepOnScreen> keep_on_screen;

  // behaviour
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focused = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool stay_on_top = false;
  bool stay_below = false;
  bool on_all_workspaces = false;
  bool capture_protected = false;
  bool hidden_from_taskbar = false;

  // appearance
  std::optional<Theme> theme;  // none follows the system theme
  std::optional<Colour> background_colour;
  TitleBarKind title_bar_kind = TitleBarKind::Standard;
  bool title_hidden = false;
  std::optional<ButtonsPosition> window_buttons_position;
  std::optional<BackdropEffects> backdrop_effects;
  std::optional<std::string> window_class_name;
  std::optional<std::string> tab_group;

  // web view
  std::optional<std::string> user_agent;
  bool file_drop_handling = true;
  bool zoom_keys = false;
  bool extensions = false;
  bool private_browsing = false;
  bool scripts_disabled = false;
  bool link_preview = true;
  // Always set by `main_window()`: an unset value would leave the inspector
  // to the web view's own default, which is on in some builds.
  std::optional<bool> developer_tools;
  std::optional<ThrottlingPolicy> throttling_policy;
  bool secure_scheme = false;
  std::optional<std::string> proxy_address;
  std::optional<std::string> extra_browser_arguments;
  std::optional<std::filesystem::path> web_data_folder;
  std::optional<std::array<std::uint8_t, 16>> web_data_store;
  bool accept_first_click = false;
  bool autofill_enabled = true;
  ScrollBarKind scroll_bar_kind = ScrollBarKind::Default;

  // mobile systems
  std::optional<std::string> mobile_activity;
  std::optional<std::string> mobile_parent_activity;
  std::optional<std::string> mobile_scene;
  bool input_accessory_hidden = false;

  bool operator==(const WindowSettings&) const = default;
};

inline constexpr const char* main_window_label = "main";

// The main window: labelled "main", titled `title`, 1280 x 820, never
// smaller than 960 x 600, showing "index.html". Its developer tools are on
// only when `developer_tools` is true.
WindowSettings main_window(std::string title, bool developer_tools);

}  // namespace quorvell::window
