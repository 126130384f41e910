// The application context handed to the window shell: the configuration's
// values, the main window, the package details and the page's policy, and
// the two texts parsed while it is built (the version and an address).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"

namespace quorvell::context {
namespace {

using config::ApplicationConfiguration;
using semver::SemanticVersion;

ApplicationContext build(std::span<const security::PolicyHash> hashes = {}, config::ConfigurationOptions options = {}) {
  auto context = build_application_context(hashes, options);
  // An EXPECT is used because the ASSERT macros return without a value, which a function with a
  // result can't do. The error text is evaluated only when the check fails.
  EXPECT_TRUE(context.has_value()) << context.error().text();
  return std::move(*context);
}

// Every case is checked in both directions: the parsed fields must match, and text() must give
// back exactly the input.
TEST(AppSemver, ParsesVersions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  // The fields are major, minor, patch, pre-release and build metadata. Only the first hyphen
  // separates, so "alpha-beta.0.x-y" stays one pre-release text. Build metadata may have leading
  // zeros, as in "007", and "0a" is allowed in a pre-release because it isn't purely numeric. The
  // last case is the largest 64-bit unsigned value.
  const Case cases[] = {
      {"1.1.0", {1, 1, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-rc.1", {1, 0, 0, "rc.1", ""}},
      {"1.0.0-alpha-beta.0.x-y", {1, 0, 0, "alpha-beta.0.x-y", ""}},
      {"1.0.0+build.007", {1, 0, 0, "", "build.007"}},
      {"1.0.0-0a.1+exp.sha.5114f85", {1, 0, 0, "0a.1", "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const Case& c : cases) {
    const auto version = semver::parse_semantic_version(c.text);
    ASSERT_TRUE(version.has_value()) << c.text << ": " << version.error().text();
    EXPECT_EQ(*version, c.expected) << c.text;
    EXPECT_EQ(version->text(), c.text);
  }
}

// The whole message is compared, so its wording and its position are both part of what callers can
// rely on.
TEST(AppSemver, RefusesMalformedVersions) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions count from zero, and may lie one past the end: "1.1" has three characters and its
  // missing dot is reported at 3. Faults of a whole number or identifier point at its start, so
  // "1.01.0" gives 2 and the value one above the 64-bit maximum gives 0. In "1.1.0-a..b" the empty
  // identifier would begin at the second dot, which is position 8.
  const Case cases[] = {
      {"", "empty version text"},
      {"1", "expected '.' after major version number at position 1"},
      {"1.1", "expected '.' after minor version number at position 3"},
      {"1.1.", "missing patch version number at position 4"},
      {"v1.1.0", "unexpected character in major version number at position 0"},
      {"01.1.0", "leading zero in major version number at position 0"},
      {"1.01.0", "leading zero in minor version number at position 2"},
      {"1.1.0 ", "unexpected character after patch version number at position 5"},
      {"1.1.0.1", "unexpected character after patch version number at position 5"},
      {"1.1.0-", "empty identifier in pre-release at position 6"},
      {"1.1.0-a..b", "empty identifier in pre-release at position 8"},
      {"1.1.0-01", "leading zero in pre-release identifier at position 6"},
      {"1.1.0-a_b", "unexpected character in pre-release at position 7"},
      {"1.1.0+", "empty identifier in build metadata at position 6"},
      {"1.1.0+a+b", "unexpected character in build metadata at position 7"},
      {"18446744073709551616.0.0", "major version number is too large at position 0"},
  };
  for (const Case& c : cases) {
    const auto version = semver::parse_semantic_version(c.text);
    ASSERT_FALSE(version.has_value()) << c.text;
    EXPECT_EQ(version.error().text(), c.error) << c.text;
  }
}

TEST(AppConfigAddress, ParsesAbsoluteAddresses) {
  struct Case {
    const char* text;
    config::Url expected;
    const char* rendered;
  };
  // Scheme and host are lowered, and an address without a path gets "/", so the first two cases
  // end up equal. A port that isn't given stays empty and is left out of the rendered text rather
  // than filled in from the scheme.
  const Case cases[] = {
      {"http://localhost:1420", {"http", "localhost", 1420, "/"}, "http://localhost:1420/"},
      {"HTTP://LocalHost:1420/", {"http", "localhost", 1420, "/"}, "http://localhost:1420/"},
      {"https://example.org/a/b", {"https", "example.org", std::nullopt, "/a/b"}, "https://example.org/a/b"},
  };
  for (const Case& c : cases) {
    const auto url = config::parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error().text();
    EXPECT_EQ(*url, c.expected) << c.text;
    EXPECT_EQ(url->text(), c.rendered);
  }
  // These fail in turn for a missing "://", an empty scheme, a scheme that starts with a digit, a
  // missing host (with and without a port), an empty port, a port above 65535, a letter in the
  // port, a user part, a query, a fragment and a space.
  for (const char* bad : {"localhost:1420", "://x", "1http://x", "http://", "http://:80", "http://x:", "http://x:70000",
                          "http://x:8a", "http://u@x", "http://x/?q", "http://x/#f", "http://x y/"}) {
    EXPECT_FALSE(config::parse_url(bad).has_value()) << bad;
  }
}

TEST(AppConfig, IdentityAndBuildSettings) {
  const ApplicationConfiguration configuration = build().configuration;
  EXPECT_EQ(configuration.schema_reference, std::nullopt);
  EXPECT_EQ(configuration.product_name, "Quorvell");
  EXPECT_EQ(configuration.main_program_name, std::nullopt);
  // The configuration holds the version as text; the package details hold the same version parsed,
  // so a new version has to be changed in both tests.
  EXPECT_EQ(configuration.version, "1.1.0");
  EXPECT_EQ(configuration.application_identifier, "dev.quorvell.app");
  EXPECT_TRUE(configuration.plugin_settings.empty());

  const auto& build_settings = configuration.build_settings;
  EXPECT_EQ(build_settings.runner, std::nullopt);
  // This has to stop the test, since the lines below dereference the address.
  ASSERT_TRUE(build_settings.dev_server_address.has_value());
  EXPECT_EQ(build_settings.dev_server_address->scheme, "http");
  EXPECT_EQ(build_settings.dev_server_address->host, "localhost");
  EXPECT_EQ(build_settings.dev_server_address->port, 1420);
  EXPECT_EQ(build_settings.dev_server_address->path, "/");
  EXPECT_EQ(build_settings.interface_folder,
            config::InterfaceLocation{std::filesystem::path("../../ts/apps/desktop/dist")});
  EXPECT_EQ(build_settings.before_dev_command, std::nullopt);
  EXPECT_EQ(build_settings.before_build_command, std::nullopt);
  EXPECT_EQ(build_settings.before_bundle_command, std::nullopt);
  EXPECT_EQ(build_settings.features, std::nullopt);
  EXPECT_FALSE(build_settings.command_pruning);
  EXPECT_TRUE(build_settings.extra_watch_folders.empty());

  const auto& app = configuration.app_settings;
  EXPECT_EQ(app.tray_icon, std::nullopt);
  EXPECT_FALSE(app.macos_private_api);
  EXPECT_FALSE(app.global_script_interface);
  EXPECT_FALSE(app.gtk_application_id);
}

TEST(AppConfig, BundleSettings) {
  const auto bundle = build().configuration.bundle_settings;
  EXPECT_TRUE(bundle.active);
  // The targets can hold one of several types, so the check asks which type is held rather than
  // comparing a value.
  EXPECT_TRUE(std::holds_alternative<config::AllPackageKinds>(bundle.targets));
  EXPECT_EQ(bundle.updater_artifacts, config::UpdaterArtifacts::No);
  // The order of the icons counts in this comparison. The inner parentheses keep the macro from
  // taking the commas in the braces as separators of its own arguments.
  EXPECT_EQ(bundle.icons, (std::vector<std::filesystem::path>{"icons/256x256.png", "icons/128x128.png",
                                                              "icons/32x32.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(bundle.side_programs, (std::vector<std::filesystem::path>{"binaries/quorvell-acp"}));
  EXPECT_EQ(bundle.resources, std::nullopt);
  EXPECT_EQ(bundle.file_associations, std::nullopt);
  EXPECT_EQ(bundle.category, std::nullopt);
  EXPECT_EQ(bundle.short_description, std::nullopt);
  EXPECT_EQ(bundle.long_description, std::nullopt);
  EXPECT_EQ(bundle.publisher, std::nullopt);
  EXPECT_FALSE(bundle.local_tools_folder);

  const auto& linux_packages = bundle.linux_packages;
  // This compares with a default-constructed value, so it follows any change of the defaults; the
  // next check pins down that the file list is really empty.
  EXPECT_EQ(linux_packages.debian, config::DebianSettings{});
  EXPECT_TRUE(linux_packages.debian.files.empty());
  EXPECT_EQ(linux_packages.rpm.release, "1");
  EXPECT_EQ(linux_packages.rpm.epoch, 0u);
  EXPECT_EQ(linux_packages.rpm.compression, std::nullopt);
  EXPECT_FALSE(linux_packages.appimage.bundle_media_framework);

  EXPECT_TRUE(bundle.windows_installer.allow_downgrades);
  EXPECT_TRUE(bundle.windows_installer.webview_install.silent);
  EXPECT_FALSE(bundle.windows_installer.timestamp_protocol);
  EXPECT_EQ(bundle.macos_bundle.minimum_system_version, "10.13");
  EXPECT_TRUE(bundle.macos_bundle.hardened_runtime);
  EXPECT_EQ(bundle.macos_bundle.disk_image.window_width, 660u);
  EXPECT_EQ(bundle.macos_bundle.disk_image.window_height, 400u);
  // The two positions mirror each other across the window: 180 from the left, and 660 - 480 = 180
  // from the right, at the same height of 170. A new window width therefore calls for new
  // positions too.
  EXPECT_EQ(bundle.macos_bundle.disk_image.application_position, (config::DiskImagePosition{180, 170}));
  EXPECT_EQ(bundle.macos_bundle.disk_image.applications_folder_position, (config::DiskImagePosition{480, 170}));
  EXPECT_EQ(bundle.ios_bundle.minimum_system_version, "14.0");
  EXPECT_EQ(bundle.android_bundle.min_sdk_version, 24u);
  EXPECT_EQ(bundle.android_bundle.version_code, std::nullopt);
  EXPECT_FALSE(bundle.android_bundle.auto_increment_version_code);
}

// Apart from the content policy, each setting checked here must be absent, off, empty or plain, so
// a loosened default shows up as a failure.
TEST(AppConfig, SecuritySettingsHoldOnlyThePolicy) {
  const auto security = build().configuration.app_settings.security;
  ASSERT_TRUE(security.content_security_policy.has_value());
  EXPECT_EQ(security.development_policy, std::nullopt);
  EXPECT_FALSE(security.freeze_prototypes);
  EXPECT_EQ(security.policy_modification_disabled, security::PolicyModificationDisabled{false});
  EXPECT_FALSE(security.file_access_protocol.enabled);
  EXPECT_TRUE(security.file_access_protocol.allowed_paths.empty());
  EXPECT_TRUE(std::holds_alternative<security::PlainInteraction>(security.interaction_pattern));
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_EQ(security.extra_headers, std::nullopt);
}

TEST(AppWindow, MainWindowSettings) {
  const auto windows = build().configuration.app_settings.windows;
  // The test must stop here on an empty list, because front() on an empty vector is undefined.
  ASSERT_EQ(windows.size(), 1u);
  const auto& window = windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_TRUE(window.create_at_startup);
  EXPECT_EQ(window.start_page, window::StartPage{window::ApplicationPage{"index.html"}});
  EXPECT_EQ(window.title, "Quorvell");
  EXPECT_EQ(window.parent, std::nullopt);
  EXPECT_EQ(window.width, 1280.0);
  EXPECT_EQ(window.height, 820.0);
  // The minimum lies below the opening size in both directions, 960 under 1280 and 600 under 820,
  // so the window can be made smaller than it opens.
  EXPECT_EQ(window.min_width, 960.0);
  EXPECT_EQ(window.min_height, 600.0);
  EXPECT_EQ(window.max_width, std::nullopt);
  EXPECT_EQ(window.max_height, std::nullopt);
  // With neither coordinate set and centering off, the configuration asks for no particular
  // position.
  EXPECT_EQ(window.x, std::nullopt);
  EXPECT_EQ(window.y, std::nullopt);
  EXPECT_FALSE(window.centered);
  EXPECT_EQ(window.keep_on_screen, std::nullopt);
  // The flags are joined to keep the list short; a failure tells only that one of them is wrong,
  // not which.
  EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
  EXPECT_TRUE(window.visible && window.focused && window.decorations);
  // Joined with "or", this passes only when all three are off.
  EXPECT_FALSE(window.fullscreen || window.maximized || window.transparent);
  EXPECT_EQ(window.theme, std::nullopt);
  EXPECT_TRUE(window.file_drop_handling);
  EXPECT_FALSE(window.zoom_keys);
  EXPECT_FALSE(window.private_browsing);  // the interface keeps its preferences in the web view's storage
  EXPECT_FALSE(window.scripts_disabled);
  EXPECT_EQ(window.web_data_folder, std::nullopt);
  EXPECT_EQ(window.throttling_policy, std::nullopt);
}

// The window's setting is optional, and off must be an explicit false: an empty optional would not
// equal the expected value.
TEST(AppWindow, DeveloperToolsAreOffUnlessTurnedOn) {
  struct Case {
    bool setting;
    bool expected;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    config::ConfigurationOptions options;
    options.developer_tools = c.setting;
    // The window is copied because front() returns a reference into a context that is gone at the
    // end of this statement.
    const auto window = build({}, options).configuration.app_settings.windows.front();
    EXPECT_EQ(window.developer_tools, std::optional<bool>(c.expected));
  }
  // Options left at their defaults must give the same result as turning the tools off.
  EXPECT_EQ(build().configuration.app_settings.windows.front().developer_tools, std::optional<bool>(false));
}

TEST(AppContext, PackageDetailsAndFixedParts) {
  const auto context = build();
  EXPECT_EQ(context.package.name, "Quorvell");
  // The version is compared by its fields here and by its text below, so both the parse and the
  // rendering are covered.
  EXPECT_EQ(context.package.version, (SemanticVersion{1, 1, 0, "", ""}));
  EXPECT_EQ(context.package.version.text(), "1.1.0");
  // Authors and description are plain texts that stay empty, unlike the optional settings
  // elsewhere, which are absent.
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");
  EXPECT_EQ(context.package.package_name, "qv-desktop");
  EXPECT_TRUE(std::holds_alternative<security::PlainInteraction>(context.interaction_pattern));
  EXPECT_EQ(context.plugin_scripts, std::nullopt);
}

TEST(AppContext, PagePolicyCarriesTheEveryPageHashes) {
  // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=". Repeating a
  // letter gives a source of that shape, and the two different letters show which hash landed
  // where.
  const std::string script = "'sha256-" + std::string(43, 'Q') + "='";
  const std::string style = "'sha256-" + std::string(43, 'S') + "='";
  const security::PolicyHash hashes[] = {security::script_hash(script), security::style_hash(style)};
  const auto context = build(hashes);

  // Applying the same settings and hashes through the page function must yield the very policy the
  // context stores, so the two ways of making it can't drift apart.
  const auto served = security::apply_policy_to_page(context.configuration.app_settings.security, "", hashes);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(context.page_policy, served->policy);
  // The searched text runs across the boundary between two directives: the script hash must be the
  // last source before style-src begins. The style hash, in turn, must close the whole policy.
  EXPECT_NE(context.page_policy.find("https://scripts.feedback.invalid " + script + "; style-src"), std::string::npos);
  EXPECT_TRUE(context.page_policy.ends_with("https://font-stylesheets.invalid " + style));

  // Without hashes the header is the configured policy as it stands.
  EXPECT_EQ(build().page_policy,
            security::render_policy(*context.configuration.app_settings.security.content_security_policy));
}

TEST(AppContext, BrokenInputsFailTheBuildWithAText) {
  // One hash text carries two sources here. Joined into the policy as it stands, it would add the
  // second one as a source of its own, so the whole text must be refused.
  const security::PolicyHash bad_hash[] = {security::script_hash("'sha256-x' 'unsafe-eval'")};
  // The build function is called directly, since the helper above expects success.
  const auto from_hash = build_application_context(bad_hash);
  ASSERT_FALSE(from_hash.has_value());
  EXPECT_EQ(from_hash.error().text(), "\"'sha256-x' 'unsafe-eval'\" is not a hash source");

  config::ConfigurationOptions options;
  // A space in a host name would likewise split it into two sources. The message names the setting
  // as well as the value, so the wrong entry can be found.
  options.endpoints.registry_content_host = "cdn.example 'unsafe-eval'";
  const auto from_host = build_application_context({}, options);
  ASSERT_FALSE(from_host.has_value());
  EXPECT_EQ(from_host.error().text(), "the registry_content_host setting \"cdn.example 'unsafe-eval'\" is not a host name");
}

}  // namespace
}  // namespace quorvell::context
