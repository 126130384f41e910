/*
 * Describes the configuration as nested plain values with one function that fills them. The types
 * have defaulted equality, so two configurations compare member by member, down to the last
 * setting. An empty optional means that a setting was not given, which differs from an empty list
 * or text. build_configuration() takes a run's options, combines them with the constants near the
 * end, and leaves the settings it doesn't touch at the defaults written here, so changing a
 * default changes the built configuration.
 */
#pragma once
// The application configuration handed to the window shell: who the
// application is, how its interface is built, how it is packaged, its one
// window and the page's security settings. Built once from constants.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_window.hpp"
#include "security_policy.hpp"

namespace quorvell::config {

// Why an address did not parse.
class AddressError {
 public:
  // Explicit, so that a plain text does not turn into an error unnoticed.
  explicit AddressError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // Lets a whole parse result be compared, since comparing two std::expected values needs equality
  // for the error as well.
  bool operator==(const AddressError&) const = default;

 private:
  std::string text_;
};

// An absolute address of the form scheme "://" host [":" port] path.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::optional<std::uint16_t> port;
  std::string path;  // "/" when the text has none

  // "http://localhost:1420/"
  std::string text() const;
  bool operator==(const Url&) const = default;
};

// Only what the configuration needs: no user part, no query or fragment.
std::expected<Url, AddressError> parse_url(std::string_view text);

// ---- build settings ---------------------------------------------------------

struct RunnerCommand {
  std::string command;
  std::optional<std::filesystem::path> working_folder;
  // Not given and given as an empty list are two different values.
  std::optional<std::vector<std::string>> arguments;
  bool operator==(const RunnerCommand&) const = default;
};
using Runner = std::variant<std::string, RunnerCommand>;

// The longer form of a hook, for when it needs a working folder; a bare text in HookCommand has no
// place for one.
struct ScriptCommand {
  std::string script;
  std::optional<std::filesystem::path> working_folder;
  bool operator==(const ScriptCommand&) const = default;
};
using HookCommand = std::variant<std::string, ScriptCommand>;

using InterfaceLocation = std::variant<Url, std::filesystem::path, std::vector<std::filesystem::path>>;

// Only the dev server address and the interface folder are filled by build_configuration(); the
// runner, hooks and features stay unset.
struct BuildSettings {
  std::optional<Runner> runner;
  std::optional<Url> dev_server_address;
  // One of three kinds. The builder assigns a std::filesystem::path, which selects the
  // single-folder kind; a Url or a list of folders would select another.
  std::optional<InterfaceLocation> interface_folder;
  std::optional<HookCommand> before_dev_command;
  std::optional<HookCommand> before_build_command;
  std::optional<HookCommand> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  bool command_pruning = false;
  std::vector<std::filesystem::path> extra_watch_folders;
  bool operator==(const BuildSettings&) const = default;
};

// ---- bundle settings --------------------------------------------------------

struct AllPackageKinds {
  // There is nothing to compare, so two values are always equal. Being a type of its own keeps
  // "all kinds" apart from a text that names one kind.
  bool operator==(const AllPackageKinds&) const = default;
};
using BundleTargets = std::variant<AllPackageKinds, std::string, std::vector<std::string>>;

// No, or yes, or the older updater's compatible form.
enum class UpdaterArtifacts { No, Yes, Compatible };

using BundleResources = std::variant<std::vector<std::string>, std::map<std::string, std::string>>;

// The extensions are the one part without an optional; an empty list is still possible and is not
// refused here.
struct FileAssociation {
  std::vector<std::string> extensions;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> role;
  std::optional<std::string> mime_type;
  bool operator==(const FileAssociation&) const = default;
};

enum class WebViewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };

// The defaults stand for a silent install through a downloaded bootstrapper.
struct WebViewInstall {
  WebViewInstallMode mode = WebViewInstallMode::DownloadBootstrapper;
  bool silent = true;
  bool operator==(const WebViewInstall&) const = default;
};

struct WindowsInstallerSettings {
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_server;
  bool timestamp_protocol = false;
  std::optional<std::string> signing_command;
  // An unset optional is not the same as one that holds a JSON null; the two compare unequal.
  std::optional<nlohmann::json> msi_installer;   // no settings for either installer tool
  std::optional<nlohmann::json> nsis_installer;
  std::optional<std::filesystem::path> webview_runtime_folder;
  bool allow_downgrades = true;
  WebViewInstall webview_install;
  bool operator==(const WindowsInstallerSettings&) const = default;
};

// For the lists, unset means nothing was said about them, while an empty list is a stated value.
struct DebianSettings {
  std::optional<std::vector<std::string>> depends;
  std::optional<std::vector<std::string>> recommends;
  std::optional<std::vector<std::string>> provides;
  std::optional<std::vector<std::string>> conflicts;
  std::optional<std::vector<std::string>> replaces;
  std::optional<std::filesystem::path> desktop_template;
  std::optional<std::string> section;
  std::optional<std::string> priority;
  std::optional<std::filesystem::path> changelog;
  std::optional<std::filesystem::path> pre_install_script;
  std::optional<std::filesystem::path> post_install_script;
  std::optional<std::filesystem::path> pre_remove_script;
  std::optional<std::filesystem::path> post_remove_script;
  // The installed path is the key, so each installed file has exactly one source, though one
  // source may be installed at several paths.
  std::map<std::filesystem::path, std::filesystem::path> files;  // installed path from source path
  bool operator==(const DebianSettings&) const = default;
};

struct RpmSettings {
  std::optional<std::vector<std::string>> depends;
  std::optional<std::vector<std::string>> recommends;
  std::optional<std::vector<std::string>> provides;
  std::optional<std::vector<std::string>> conflicts;
  std::optional<std::vector<std::string>> obsoletes;
  // A text, unlike the numeric epoch below, and never absent: without a change it is "1".
  std::string release = "1";
  std::uint32_t epoch = 0;
  std::optional<std::filesystem::path> desktop_template;
  std::optional<std::filesystem::path> pre_install_script;
  std::optional<std::filesystem::path> post_install_script;
  std::optional<std::filesystem::path> pre_remove_script;
  std::optional<std::filesystem::path> post_remove_script;
  std::optional<std::string> compression;
  std::map<std::filesystem::path, std::filesystem::path> files;
  bool operator==(const RpmSettings&) const = default;
};

struct AppImageSettings {
  bool bundle_media_framework = false;
  std::map<std::filesystem::path, std::filesystem::path> files;
  bool operator==(const AppImageSettings&) const = default;
};

// Held by value, so settings for all three formats exist even when a format is not among the
// bundle's targets.
struct LinuxPackageSettings {
  DebianSettings debian;
  RpmSettings rpm;
  AppImageSettings appimage;
  bool operator==(const LinuxPackageSettings&) const = default;
};

struct DiskImagePosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const DiskImagePosition&) const = default;
};

// The default icon positions fit the default width: 180 and 480 have their middle at 330, half of
// 660, and both lie at height 170. Whoever changes the width should move them too.
struct DiskImageSettings {
  std::optional<std::filesystem::path> background;
  std::uint32_t window_width = 660;
  std::uint32_t window_height = 400;
  // Unset leaves the position open, which differs from a set position of 0, 0.
  std::optional<DiskImagePosition> window_position;
  DiskImagePosition application_position{180, 170};
  DiskImagePosition applications_folder_position{480, 170};
  bool operator==(const DiskImageSettings&) const = default;
};

struct MacosBundleSettings {
  std::optional<std::vector<std::string>> frameworks;
  std::map<std::string, std::string> files;
  std::optional<std::string> bundle_version;
  // Kept as text because version parts are not decimals: as numbers, 10.10 and 10.1 would be the
  // same.
  std::string minimum_system_version = "10.13";
  std::optional<std::string> exception_domain;
  std::optional<std::string> signing_identity;
  bool hardened_runtime = true;
  std::optional<std::string> provider_short_name;
  std::optional<std::filesystem::path> entitlements;
  DiskImageSettings disk_image;
  bool operator==(const MacosBundleSettings&) const = default;
};

struct IosBundleSettings {
  std::optional<std::string> development_team;
  std::string minimum_system_version = "14.0";
  std::optional<std::vector<std::string>> frameworks;
  std::optional<std::string> bundle_version;
  bool operator==(const IosBundleSettings&) const = default;
};

struct AndroidBundleSettings {
  std::uint32_t min_sdk_version = 24;
  // Unset until a number is given; it is independent of the version text in
  // ApplicationConfiguration.
  std::optional<std::uint32_t> version_code;
  bool auto_increment_version_code = false;
  std::optional<std::string> manifest_template;  // its one optional text
  bool operator==(const AndroidBundleSettings&) const = default;
};

// The builder sets `active`, the targets, the icons and the side programs. The platform members
// are held by value and keep their own defaults, whichever platform is being packaged.
struct BundleSettings {
  bool active = true;
  BundleTargets targets = AllPackageKinds{};
  UpdaterArtifacts updater_artifacts = UpdaterArtifacts::No;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::vector<std::filesystem::path> icons;
  std::optional<BundleResources> resources;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::filesystem::path> license_file;
  std::optional<std::string> category;
  std::optional<std::vector<FileAssociation>> file_associations;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  bool local_tools_folder = false;
  // An optional list: the builder gives it one entry, and without that it would be unset rather
  // than empty.
  std::optional<std::vector<std::filesystem::path>> side_programs;
  WindowsInstallerSettings windows_installer;
  LinuxPackageSettings linux_packages;
  MacosBundleSettings macos_bundle;
  IosBundleSettings ios_bundle;
  AndroidBundleSettings android_bundle;
  bool operator==(const BundleSettings&) const = default;
};

// ---- application settings ---------------------------------------------------

struct TrayIconSettings {
  std::optional<std::string> id;
  std::filesystem::path icon;
  bool icon_as_template = false;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  bool operator==(const TrayIconSettings&) const = default;
};

struct AppSettings {
  // Starts empty; build_configuration() adds exactly one window.
  std::vector<window::WindowSettings> windows;
  security::SecuritySettings security;
  // Left unset by the builder.
  std::optional<TrayIconSettings> tray_icon;
  bool macos_private_api = false;
  bool global_script_interface = false;
  bool gtk_application_id = false;
  bool operator==(const AppSettings&) const = default;
};

// Most of the leading texts are optional, but the identifier is not: a default-made value has it
// as an empty text, so code that builds one by hand must fill it in.
struct ApplicationConfiguration {
  std::optional<std::string> schema_reference;
  std::optional<std::string> product_name;
  std::optional<std::string> main_program_name;
  std::optional<std::string> version;
  std::string application_identifier;
  AppSettings app_settings;
  BuildSettings build_settings;
  BundleSettings bundle_settings;
  // Keyed by text, so a name occurs once, and the entries are ordered by key. The builder adds
  // none.
  std::map<std::string, nlohmann::json> plugin_settings;
  bool operator==(const ApplicationConfiguration&) const = default;
};

// ---- the program's values ---------------------------------------------------

inline constexpr std::string_view product_name = "Quorvell";
// Must be a full semantic version with three numbers, as the application context parses it and
// fails otherwise: "1.1" would stop the build of the context.
inline constexpr std::string_view version_text = "1.1.0";
// Also names the web view's data folder inside the user's local data folder,
// so it must stay the same from release to release.
inline constexpr std::string_view application_identifier = "dev.quorvell.app";
// Parsed with parse_url() on each build of the configuration, so a query, a fragment or a user
// part added here makes build_configuration() fail.
inline constexpr std::string_view dev_server_address = "http://localhost:1420";
// A relative path, stored as written; the builder neither resolves it nor checks that it exists.
inline constexpr std::string_view interface_folder = "../../ts/apps/desktop/dist";

// What a run may choose; everything else is fixed.
struct ConfigurationOptions {
  // The web view's developer tools; off in the shipped program.
  bool developer_tools = false;
  // Goes into the page's security settings; values refused there come back as a
  // ConfigurationError.
  security::EndpointSettings endpoints;
};

// One error of building the configuration; its text is the start-up line.
class ConfigurationError {
 public:
  // Takes the finished text only, so the kind of the underlying error, be it of the policy or of
  // an address, is no longer known to the caller.
  explicit ConfigurationError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Only reads `options`. The result holds either the complete configuration or the first error met;
// later steps are then not tried.
std::expected<ApplicationConfiguration, ConfigurationError> build_configuration(const ConfigurationOptions& options);

}  // namespace quorvell::config
