/*
 * Decides whether a call from a page may run. The constant tables name each group's commands;
 * permission_catalogue turns them into allow and deny permissions, while command_access builds the
 * lookup table from its own constant list of granted keys. admit is the gate: it splits the name
 * with shell_command, decides whether the call has to be looked up at all, and asks
 * check_command_access, which tests origin, webview and window against the grants.
 * granted_command_keys expands references to sets and permissions into the same kind of keys
 * through the catalogue. No state is kept between calls; the caller holds the built
 * CommandAuthority.
 */
#include "command_authority.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace quorvell::command_authority {
namespace {

using Names = std::span<const std::string_view>;

// ---- Catalogue data ---------------------------------------------------------------

// An identifier stem that allows or denies a command of another name.
struct Alias {
  // Already in dashed form: build_group uses it as it stands, while command names go through
  // dashed first.
  std::string_view stem;
  // Spelled with underscores as in the group's command list, because it ends up in the key that
  // calls are looked up by. The pair "ask" and "message" makes "allow-ask" and "deny-ask", both
  // about the command "message".
  std::string_view command;
};

// One row of the catalogue before it is built. The spans own nothing and point into the constexpr
// arrays below, which live as long as the program; a row made from a temporary array would dangle.
struct GroupTable {
  std::string_view key;
  Names commands;         // in ascending order
  Names default_members;  // in stored order
  std::span<const Alias> aliases = {};
};

// This group has no commands of its own and so gets no permissions; it exists for its default set,
// which bundles the defaults of the nine other core groups.
constexpr std::array<std::string_view, 0> kCoreCommands = {};
// Each member holds a colon, which is how expand tells a reference to another group from a
// permission of the same group. So "core:default" reaches "core:app:default" and, from there,
// "allow-version".
constexpr std::array<std::string_view, 9> kCoreDefault = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};

// The array size is written out by hand. Too small does not compile; too large fills the rest with
// empty names, which build_group would turn into permissions called "allow-" and "deny-". Raise it
// by one with each added command, here and in the other command tables.
constexpr std::array<std::string_view, 15> kAppCommands = {"app_hide",
                                                           "app_show",
                                                           "bundle_type",
                                                           "default_window_icon",
                                                           "fetch_data_store_identifiers",
                                                           "identifier",
                                                           "name",
                                                           "register_listener",
                                                           "remove_data_store",
                                                           "remove_listener",
                                                           "set_app_theme",
                                                           "set_dock_visibility",
                                                           "supports_multiple_windows",
                                                           kToolkitVersionCommand,
                                                           "version"};
// Eight of the fifteen commands; the other seven, such as "app_hide" and "remove_data_store", need
// a permission referenced by its own name. "allow-toolkit-version" is found only while
// kToolkitVersionCommand dashes to "toolkit-version".
constexpr std::array<std::string_view, 8> kAppDefault = {"allow-version",         "allow-name",
                                                         "allow-toolkit-version", "allow-identifier",
                                                         "allow-bundle-type",     "allow-register-listener",
                                                         "allow-remove-listener", "allow-supports-multiple-windows"};

constexpr std::array<std::string_view, 4> kEventCommands = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 4> kEventDefault = {"allow-listen", "allow-unlisten", "allow-emit",
                                                           "allow-emit-to"};

constexpr std::array<std::string_view, 5> kImageCommands = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 5> kImageDefault = {"allow-new", "allow-from-bytes", "allow-from-path",
                                                           "allow-rgba", "allow-size"};

constexpr std::array<std::string_view, 22> kMenuCommands = {"append",
                                                            "create_default",
                                                            "get",
                                                            "insert",
                                                            "is_checked",
                                                            "is_enabled",
                                                            "items",
                                                            "new",
                                                            "popup",
                                                            "prepend",
                                                            "remove",
                                                            "remove_at",
                                                            "set_accelerator",
                                                            "set_as_app_menu",
                                                            "set_as_help_menu_for_nsapp",
                                                            "set_as_window_menu",
                                                            "set_as_windows_menu_for_nsapp",
                                                            "set_checked",
                                                            "set_enabled",
                                                            "set_icon",
                                                            "set_text",
                                                            "text"};
constexpr std::array<std::string_view, 22> kMenuDefault = {"allow-new",
                                                           "allow-append",
                                                           "allow-prepend",
                                                           "allow-insert",
                                                           "allow-remove",
                                                           "allow-remove-at",
                                                           "allow-items",
                                                           "allow-get",
                                                           "allow-popup",
                                                           "allow-create-default",
                                                           "allow-set-as-app-menu",
                                                           "allow-set-as-window-menu",
                                                           "allow-text",
                                                           "allow-set-text",
                                                           "allow-is-enabled",
                                                           "allow-set-enabled",
                                                           "allow-set-accelerator",
                                                           "allow-set-as-windows-menu-for-nsapp",
                                                           "allow-set-as-help-menu-for-nsapp",
                                                           "allow-is-checked",
                                                           "allow-set-checked",
                                                           "allow-set-icon"};

constexpr std::array<std::string_view, 8> kPathCommands = {"basename", "dirname",   "extname", "is_absolute",
                                                           "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 8> kPathDefault = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr std::array<std::string_view, 1> kResourcesCommands = {"close"};
constexpr std::array<std::string_view, 1> kResourcesDefault = {"allow-close"};

constexpr std::array<std::string_view, 12> kTrayCommands = {"get_by_id",
                                                            "new",
                                                            "remove_by_id",
                                                            "set_icon",
                                                            "set_icon_as_template",
                                                            "set_icon_with_as_template",
                                                            "set_menu",
                                                            "set_show_menu_on_left_click",
                                                            "set_temp_dir_path",
                                                            "set_title",
                                                            "set_tooltip",
                                                            "set_visible"};
constexpr std::array<std::string_view, 12> kTrayDefault = {"allow-new",
                                                           "allow-get-by-id",
                                                           "allow-remove-by-id",
                                                           "allow-set-icon",
                                                           "allow-set-menu",
                                                           "allow-set-tooltip",
                                                           "allow-set-title",
                                                           "allow-set-visible",
                                                           "allow-set-temp-dir-path",
                                                           "allow-set-icon-as-template",
                                                           "allow-set-icon-with-as-template",
                                                           "allow-set-show-menu-on-left-click"};

constexpr std::array<std::string_view, 18> kWebviewCommands = {"clear_all_browsing_data",
                                                               "create_webview",
                                                               "create_webview_window",
                                                               "get_all_webviews",
                                                               "internal_toggle_devtools",
                                                               "print",
                                                               "reparent",
                                                               "set_webview_auto_resize",
                                                               "set_webview_background_color",
                                                               "set_webview_focus",
                                                               "set_webview_position",
                                                               "set_webview_size",
                                                               "set_webview_zoom",
                                                               "webview_close",
                                                               "webview_hide",
                                                               "webview_position",
                                                               "webview_show",
                                                               "webview_size"};
constexpr std::array<std::string_view, 4> kWebviewDefault = {"allow-get-all-webviews", "allow-webview-position",
                                                             "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr std::array<std::string_view, 78> kWindowCommands = {"activity_name",
                                                              "available_monitors",
                                                              "center",
                                                              "close",
                                                              "create",
                                                              "current_monitor",
                                                              "cursor_position",
                                                              "destroy",
                                                              "get_all_windows",
                                                              "hide",
                                                              "inner_position",
                                                              "inner_size",
                                                              "internal_toggle_maximize",
                                                              "is_always_on_top",
                                                              "is_closable",
                                                              "is_decorated",
                                                              "is_enabled",
                                                              "is_focused",
                                                              "is_fullscreen",
                                                              "is_maximizable",
                                                              "is_maximized",
                                                              "is_minimizable",
                                                              "is_minimized",
                                                              "is_resizable",
                                                              "is_visible",
                                                              "maximize",
                                                              "minimize",
                                                              "monitor_from_point",
                                                              "outer_position",
                                                              "outer_size",
                                                              "primary_monitor",
                                                              "request_user_attention",
                                                              "scale_factor",
                                                              "scene_identifier",
                                                              "set_always_on_bottom",
                                                              "set_always_on_top",
                                                              "set_background_color",
                                                              "set_badge_count",
                                                              "set_badge_label",
                                                              "set_closable",
                                                              "set_content_protected",
                                                              "set_cursor_grab",
                                                              "set_cursor_icon",
                                                              "set_cursor_position",
                                                              "set_cursor_visible",
                                                              "set_decorations",
                                                              "set_effects",
                                                              "set_enabled",
                                                              "set_focus",
                                                              "set_focusable",
                                                              "set_fullscreen",
                                                              "set_icon",
                                                              "set_ignore_cursor_events",
                                                              "set_max_size",
                                                              "set_maximizable",
                                                              "set_min_size",
                                                              "set_minimizable",
                                                              "set_overlay_icon",
                                                              "set_position",
                                                              "set_progress_bar",
                                                              "set_resizable",
                                                              "set_shadow",
                                                              "set_simple_fullscreen",
                                                              "set_size",
                                                              "set_size_constraints",
                                                              "set_skip_taskbar",
                                                              "set_theme",
                                                              "set_title",
                                                              "set_title_bar_style",
                                                              "set_visible_on_all_workspaces",
                                                              "show",
                                                              "start_dragging",
                                                              "start_resize_dragging",
                                                              "theme",
                                                              "title",
                                                              "toggle_maximize",
                                                              "unmaximize",
                                                              "unminimize"};
// These are 28 of the 78 commands. Permissions go by the whole name, so "allow-title" lets a page
// read the title but does not bring "set_title" with it.
constexpr std::array<std::string_view, 28> kWindowDefault = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize"};

constexpr std::array<std::string_view, 3> kDialogCommands = {"message", "open", "save"};
// The aliases are not members, yet nothing is lost: "allow-message" already permits the one
// command that "ask" and "confirm" resolve to.
constexpr std::array<std::string_view, 3> kDialogDefault = {"allow-message", "allow-save", "allow-open"};
// Asking and confirming are message boxes too.
constexpr std::array<Alias, 2> kDialogAliases = {{{"ask", "message"}, {"confirm", "message"}}};

// The group is in the catalogue, but the granted table has no key for it, so check_command_access
// finds no entry for a name such as "plugin:notification|notify" and refuses it.
constexpr std::array<std::string_view, 16> kNotificationCommands = {"batch",
                                                                    "cancel",
                                                                    "check_permissions",
                                                                    "create_channel",
                                                                    "delete_channel",
                                                                    "get_active",
                                                                    "get_pending",
                                                                    "is_permission_granted",
                                                                    "list_channels",
                                                                    "notify",
                                                                    "permission_state",
                                                                    "register_action_types",
                                                                    "register_listener",
                                                                    "remove_active",
                                                                    "request_permission",
                                                                    "show"};
constexpr std::array<std::string_view, 16> kNotificationDefault = {"allow-is-permission-granted",
                                                                   "allow-request-permission",
                                                                   "allow-notify",
                                                                   "allow-register-action-types",
                                                                   "allow-register-listener",
                                                                   "allow-cancel",
                                                                   "allow-get-pending",
                                                                   "allow-remove-active",
                                                                   "allow-get-active",
                                                                   "allow-check-permissions",
                                                                   "allow-show",
                                                                   "allow-batch",
                                                                   "allow-list-channels",
                                                                   "allow-delete-channel",
                                                                   "allow-create-channel",
                                                                   "allow-permission-state"};

// In ascending key order, the order the groups are built in.
const std::array<GroupTable, 12> kGroups = {{
    {"core", kCoreCommands, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"dialog", kDialogCommands, kDialogDefault, kDialogAliases},
    {"notification", kNotificationCommands, kNotificationDefault},
}};

// ---- Resolved table data --------------------------------------------------------------

// The page may call the default level of the nine core groups and the open
// dialog, from the main window only. Nothing that moves, resizes, closes,
// retitles or creates a window is here.
constexpr std::array<std::string_view, 93> kGrantedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// A glob pattern without wildcards, so it matches this one label exactly. It has to equal the
// label the main window is created with; otherwise no grant would match, and calls that need one
// would be refused.
constexpr std::string_view kMainWindow = "main";

// Command names use underscores and permission identifiers use dashes: "set_icon_as_template"
// gives "set-icon-as-template". build_group keeps the command beside its stem, because the key
// needs the underscores again.
std::string dashed(std::string_view command) {
  std::string stem(command);
  std::replace(stem.begin(), stem.end(), '_', '-');
  return stem;
}

// A permission made here names one command in one of its two lists and leaves the other empty.
// add_permission_keys reads only the allowed list, so a deny permission grants nothing when it is
// referenced.
CommandPermission permission(std::string identifier, std::string_view command, bool allow) {
  CommandPermission made{.identifier = std::move(identifier)};
  (allow ? made.allowed_commands : made.denied_commands).emplace_back(command);
  return made;
}

// Makes two permissions for each stem, one allow and one deny. For dialog, three commands and two
// aliases give five stems and so ten permissions, while its default set still names just three.
PermissionGroup build_group(const GroupTable& table) {
  PermissionGroup group;
  group.default_set = PermissionBundle{
      .identifier = "default",
      .description = "",
      .members = {table.default_members.begin(), table.default_members.end()},
  };
  // Identifier stem to command, in the stems' byte order.
  std::map<std::string, std::string_view> stems;
  // emplace keeps the first entry for a stem, so commands go in before aliases: an alias with the
  // stem of a real command is ignored and cannot redirect it.
  for (std::string_view command : table.commands) stems.emplace(dashed(command), command);
  for (const Alias& alias : table.aliases) stems.emplace(std::string(alias.stem), alias.command);
  // "allow-x" sorts before "deny-x" for every stem, so inserting all allows
  // first and then all denies keeps the byte order of identifiers.
  for (const auto& [stem, command] : stems) {
    group.permissions.emplace("allow-" + stem, permission("allow-" + stem, command, true));
  }
  for (const auto& [stem, command] : stems) {
    group.permissions.emplace("deny-" + stem, permission("deny-" + stem, command, false));
  }
  return group;
}

// "core:window" gives "window"; other groups keep their key.
std::string_view short_name(std::string_view group) {
  constexpr std::string_view core = "core:";
  return group.starts_with(core) ? group.substr(core.size()) : group;
}

// Writes keys in the form that calls carry as their name: "core:window" with "is_visible" gives
// "plugin:window|is_visible". The set drops repeats, as when "dialog:allow-ask" and
// "dialog:allow-message" are both referenced and both lead to "message".
void add_permission_keys(std::string_view group, const CommandPermission& permission, std::set<std::string>& keys) {
  for (const std::string& command : permission.allowed_commands) {
    keys.insert(std::string(kShellPrefix) + std::string(short_name(group)) + "|" + command);
  }
}

// Follows one reference down to command keys. A reference is a group key, a colon and an
// identifier, which is either "default" or a permission. Whatever does not resolve, for want of a
// colon, a group or a permission, adds nothing and is not reported, so a misspelt reference shows
// only as a missing key.
void expand(const PermissionCatalogue& catalogue, std::string_view reference, std::set<std::string>& keys, int depth) {
  // A default set names other sets only one level deep ("core"); a cycle
  // would be a fault in the constant data, not a reason to loop.
  if (depth > 4) return;
  // Splits at the last colon, since group keys hold colons themselves: "core:window:allow-title"
  // gives "core:window" and "allow-title". From the first colon it would be "core" and
  // "window:allow-title", which names nothing.
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string group_key(reference.substr(0, colon));
  std::string_view identifier = reference.substr(colon + 1);
  auto group = catalogue.find(group_key);
  if (group == catalogue.end()) return;
  if (identifier == "default") {
    if (!group->second.default_set) return;
    for (const std::string& member : group->second.default_set->members) {
      // A colon marks a reference to another group, followed one level deeper. All nine members of
      // "core:default" take this path; their own members have no colon and are looked up in their
      // own group.
      if (member.find(':') != std::string::npos) {
        expand(catalogue, member, keys, depth + 1);
      } else if (auto found = group->second.permissions.find(member); found != group->second.permissions.end()) {
        add_permission_keys(group_key, found->second, keys);
      }
    }
    return;
  }
  // Reached for a single named permission. "dialog:allow-open" grants the open dialog without
  // "message" and "save". A "deny-" identifier is found as well, but it neither adds a key nor
  // takes one away.
  if (auto found = group->second.permissions.find(std::string(identifier)); found != group->second.permissions.end()) {
    add_permission_keys(group_key, found->second, keys);
  }
}

// ---- Glob matching ------------------------------------------------------------------------

// The end of the class that starts at `open` ("["), or npos when it never closes.
std::size_t class_end(std::string_view pattern, std::size_t open) {
  std::size_t at = open + 1;
  // A "!" right after the bracket negates and is stepped over first, so that in "[!]a]" the first
  // "]" still counts as a member and the class ends at index 4.
  if (at < pattern.size() && pattern[at] == '!') ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;  // a leading "]" is a member
  // From here the next "]" closes the class. "[]" alone therefore never closes: its only "]" was
  // taken as a member.
  for (; at < pattern.size(); ++at) {
    if (pattern[at] == ']') return at;
  }
  return std::string_view::npos;
}

// Takes the text between the brackets, with its leading "!" if there is one. The comparison is by
// char, so a class stands for one byte and not for a whole multi-byte character.
bool in_class(std::string_view members, char c) {
  bool negated = !members.empty() && members[0] == '!';
  if (negated) members.remove_prefix(1);
  bool found = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A range needs a character on both sides of the dash. In "a-cx" the range from a to c takes
    // three characters and x stands alone; in "a-" or "-a" the dash is an ordinary member. A
    // reversed range such as "z-a" matches nothing.
    if (i + 2 < members.size() && members[i + 1] == '-') {
      if (members[i] <= c && c <= members[i + 2]) found = true;
      // Together with the loop's own step this moves three on, past the range's last character,
      // which could otherwise start another range.
      i += 2;
    } else if (members[i] == c) {
      found = true;
    }
  }
  // Inequality flips the result for a negated class: with "!ab", the character c is not found and
  // so matches, while a is found and does not.
  return found != negated;
}

// Matches the whole label, not a part of it. "*" takes any run of bytes, even none, "?" takes one
// byte and a bracketed class one byte of its members. There is no escape character and no special
// treatment of separators, so "*" also runs across "/" or ":" in an address.
bool glob_matches(std::string_view pattern, std::string_view label) {
  // Iterative matching with one remembered star: linear in practice, and no
  // recursion depth that a long label could exhaust.
  std::size_t p = 0, l = 0;
  // The pattern index of the last "*" seen, and the label index from which the text after it is
  // being tried. Earlier stars need not be remembered: whatever they could take instead, the later
  // one can take as well.
  std::size_t star = std::string_view::npos, star_label = 0;
  // Each turn consumes a byte, notes a star, or falls through to the retry below. With "ma*n" and
  // "main" the star first takes nothing, "i" fails against "n", the star takes the "i", and "n"
  // then matches.
  while (l < label.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        star = p++;
        star_label = l;
        continue;
      }
      if (c == '?') {
        ++p;
        ++l;
        continue;
      }
      if (c == '[') {
        // Not tested for npos, because GlobPattern::parse refuses a pattern with an unclosed
        // class. Text that skipped that check must not come here: npos plus one wraps to 0 and
        // would start the pattern over.
        std::size_t end = class_end(pattern, p);
        if (in_class(pattern.substr(p + 1, end - p - 1), label[l])) {
          p = end + 1;
          ++l;
          continue;
        }
      } else if (c == label[l]) {
        ++p;
        ++l;
        continue;
      }
    }
    // Either the characters differ or the pattern is used up with label text left, as with "main"
    // against "main2". Without an earlier star there is nothing else to try.
    if (star == std::string_view::npos) return false;
    // Lets the star take one more byte and tries the rest of the pattern again from there. The
    // label index kept for the star grows with each retry, so the loop ends.
    p = star + 1;
    l = ++star_label;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up, so what is left of the pattern may only be stars: "main*" accepts
  // "main", and "main?" does not.
  return p == pattern.size();
}

// A grant is for one kind of origin. A local grant does not cover a remote page, and a remote
// grant needs both a remote origin and an address that fits its pattern.
bool context_matches(const GrantContext& context, const CallOrigin& origin) {
  if (const auto* remote = std::get_if<RemoteContext>(&context)) {
    return origin.kind == CallOrigin::Kind::remote && remote->pattern.matches(origin.address);
  }
  return origin.kind == CallOrigin::Kind::local;
}

// An empty list matches nothing, rather than everything. check_command_access relies on this when
// a grant names only windows, as those of command_access do.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& pattern) { return pattern.matches(label); });
}

}  // namespace

// Checks the pattern once so that matching need not. An unclosed "[" is the only fault it knows:
// empty text parses and then matches only an empty label, and a "]" outside a class is an ordinary
// character.
std::expected<GlobPattern, std::string> GlobPattern::parse(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '[') continue;
    std::size_t end = class_end(text, at);
    if (end == std::string_view::npos)
      return std::unexpected("unclosed character class in pattern `" + std::string(text) + "`");
    // Jumps to the closing bracket, so that a "[" inside a class, as in "[[]", is taken as a
    // member and not as the start of another class.
    at = end;
  }
  return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view label) const { return glob_matches(text_, label); }

PermissionCatalogue permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const GroupTable& table : kGroups) catalogue.emplace(std::string(table.key), build_group(table));
  return catalogue;
}

// Gives the keys sorted and without repeats, whatever the order of the references. "core:default"
// and "dialog:allow-open" together give 93: app 8, event 4, image 5, menu 22, path 8, resources 1,
// tray 12, webview 4, window 28 and dialog 1. Those are the entries of kGrantedKeys, which is a
// list of its own and does not follow when a command table or default set changes.
std::vector<std::string> granted_command_keys(const PermissionCatalogue& catalogue, Names references) {
  std::set<std::string> keys;
  for (std::string_view reference : references) expand(catalogue, reference, keys, 0);
  return {keys.begin(), keys.end()};
}

// Turns each granted key into one grant for local pages in the main window. Only window patterns
// are set, so the label of the webview inside that window makes no difference. The denied table
// and own_commands_declared keep the defaults of CommandAccess.
CommandAccess command_access() {
  auto main_window = GlobPattern::parse(kMainWindow);
  // The pattern is a constant; failing to parse it is a fault of the program.
  if (!main_window) throw std::logic_error(main_window.error());
  CommandAccess access;
  for (std::string_view key : kGrantedKeys) {
    // The parsed pattern is copied for each key and must not be moved from, since the next turn
    // needs it again.
    CommandGrant grant{.context = LocalContext{}, .window_patterns = {*main_window}};
    access.allowed.emplace(std::string(key), std::vector<CommandGrant>{std::move(grant)});
  }
  return access;
}

// The two halves are built apart, and admit reads only the access table. A permission added to the
// catalogue therefore opens nothing until its key is also in kGrantedKeys.
CommandAuthority command_authority() { return {permission_catalogue(), command_access()}; }

// Looks a call up by its full name and returns the grants that fit, or none for a refusal. The
// result is never an empty list, and it does not tell why a call was refused: denied, unknown and
// granted only elsewhere look alike.
std::optional<std::vector<CommandGrant>> check_command_access(const CommandAccess& access, std::string_view name,
                                                              std::string_view window, std::string_view webview,
                                                              const CallOrigin& origin) {
  // Denial comes first and goes by name alone. Window, webview and origin are not asked, so a
  // denied name is refused even when it also has a fitting grant.
  if (access.denied.find(std::string(name)) != access.denied.end()) return std::nullopt;
  auto found = access.allowed.find(std::string(name));
  if (found == access.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> matching;
  for (const CommandGrant& grant : found->second) {
    if (!context_matches(grant.context, origin)) continue;
    // Either label is enough. With a grant for window "main" only, a call from a webview labelled
    // "side" in that window fits; the same webview in a window "other" does not.
    if (any_matches(grant.webview_patterns, webview) || any_matches(grant.window_patterns, window)) {
      matching.push_back(grant);
    }
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

// Splits "plugin:window|title" into group "window" and command "title". A name without the prefix
// gives none, which is how admit and not_found_text tell the two kinds of command apart.
std::optional<ShellCommand> shell_command(std::string_view name) {
  if (!name.starts_with(kShellPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kShellPrefix.size());
  auto bar = rest.find('|');
  // Without a bar the whole rest is the group and the command keeps its default. "plugin:window"
  // thus still counts as a shell command, and admit looks it up.
  if (bar == std::string_view::npos) return ShellCommand{.group = std::string(rest)};
  std::string_view command = rest.substr(bar + 1);
  // Cuts off a second bar and what follows, so "plugin:window|title|x" gives "title"; without one,
  // find returns npos and substr keeps everything. The access check compares the full name, so the
  // longer name does not pass as the shorter one.
  command = command.substr(0, command.find('|'));
  return ShellCommand{.group = std::string(rest.substr(0, bar)), .command = std::string(command)};
}

// Answers with the split name and the fitting grants, or with the refusal as text. A call that
// needs no test passes with its grants not filled in, so callers cannot count on an admitted call
// having any.
std::expected<Admitted, std::string> admit(const CommandAuthority& authority, const PageCall& call) {
  Admitted admitted{.shell = shell_command(call.name)};
  // Three reasons to look a call up: it is a shell command, the program has declared its own
  // commands, or the page is remote. A plain command from a local page passes untested while
  // own_commands_declared is false.
  bool tested =
      admitted.shell || authority.access.own_commands_declared || call.origin.kind == CallOrigin::Kind::remote;
  // Has to come after the rule above because it overrides it: this one name goes through without a
  // lookup, whatever its origin.
  if (call.name == kChannelFetch) tested = false;
  if (!tested) return admitted;
  // With the table from command_access a remote call finds no grant here, since all of its grants
  // are for local origins.
  auto grants = check_command_access(authority.access, call.name, call.window, call.webview, call.origin);
  if (!grants) return std::unexpected("Command " + std::string(call.name) + " not allowed by ACL");
  admitted.grants = std::move(*grants);
  return admitted;
}

// Shortens a shell command to its command part: "plugin:window|nope" gives "Command nope not
// found". Other names appear whole.
std::string not_found_text(std::string_view name) {
  auto shell = shell_command(name);
  return "Command " + (shell ? shell->command : std::string(name)) + " not found";
}

}  // namespace quorvell::command_authority
