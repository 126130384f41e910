/*
 * Puts together the application's configuration from the program's constants and the few choices a
 * run may make. Each part that can fail is built in turn, and the first failure ends the build
 * with its text carried over into a ConfigurationError, so a caller never sees a half-filled
 * configuration. The address parser stores scheme and host in lower case and gives an empty path
 * as "/", and Url::text() writes that form back.
 */
#include "app_config.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace quorvell::config {

std::string Url::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += fmt::format(":{}", *port);
  out += path;
  return out;
}

namespace {

// Changes ASCII letters only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_path_char(char c) {
  // Unreserved, sub-delimiters, ':', '@', '/' and percent escapes.
  static constexpr std::string_view others = "-._~!$&'()*+,;=:@/%";
  return is_alpha(c) || is_digit(c) || others.find(c) != std::string_view::npos;
}

}  // namespace

std::expected<Url, AddressError> parse_url(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(AddressError(fmt::format("\"{}\" is not an address: {}", text, why)));
  };
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return fail("no scheme");
  Url url;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = text[i];
    // The first character must be a letter; digits, '+', '-' and '.' are taken only after it.
    const bool allowed = is_alpha(c) || (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!allowed) return fail("invalid scheme");
    url.scheme += lower(c);
  }

  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t authority_end = std::min(rest.find('/'), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = rest.substr(authority_end);
  // Looks at the authority only; an '@' in the path is allowed.
  if (authority.find('@') != std::string_view::npos) return fail("user part not supported");

  // Without a colon this is npos, and the substr below takes the whole authority as host.
  const std::size_t colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return fail("invalid port");
    url.port = port;
  }
  if (host.empty()) return fail("empty host");
  for (const char c : host) {
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return fail("invalid host");
    url.host += lower(c);
  }
  for (const char c : path) {
    if (!is_path_char(c)) return fail("query, fragment or invalid character in path");
  }
  url.path = path.empty() ? "/" : std::string(path);
  return url;
}

namespace {

BundleSettings bundle_settings() {
  BundleSettings bundle;
  bundle.active = true;
  bundle.targets = AllPackageKinds{};
  bundle.icons = {"icons/256x256.png", "icons/128x128.png", "icons/32x32.png", "icons/icon.icns", "icons/icon.ico"};
  // The agent relay travels beside the desktop program in every package.
  bundle.side_programs = std::vector<std::filesystem::path>{"binaries/quorvell-acp"};
  return bundle;
}

}  // namespace

std::expected<ApplicationConfiguration, ConfigurationError> build_configuration(const ConfigurationOptions& options) {
  ApplicationConfiguration configuration;
  configuration.product_name = std::string(product_name);
  configuration.version = std::string(version_text);
  configuration.application_identifier = std::string(application_identifier);

  configuration.app_settings.windows.push_back(window::main_window(std::string(product_name), options.developer_tools));

  auto security = security::make_security_settings(options.endpoints);
  if (!security) return std::unexpected(ConfigurationError(security.error().text()));
  // Must come before the move below, which empties `security`.
  if (auto safe = security::check_policy(*security->content_security_policy); !safe) {
    return std::unexpected(ConfigurationError(safe.error().text()));
  }
  configuration.app_settings.security = std::move(*security);

  auto address = parse_url(dev_server_address);
  if (!address) return std::unexpected(ConfigurationError(address.error().text()));
  configuration.build_settings.dev_server_address = std::move(*address);
  configuration.build_settings.interface_folder = std::filesystem::path(interface_folder);

  configuration.bundle_settings = bundle_settings();
  return configuration;
}

}  // namespace quorvell::config
