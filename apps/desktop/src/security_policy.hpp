#pragma once
// The page's content-security policy and the other security settings of the
// configuration, and how the policy text sent with every HTML page is made.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvell::security {

// Why a policy or one of its sources was refused; the text is what the
// start-up line or the log shows.
class PolicyError {
 public:
  enum class Kind { BadHost, BadHashSource, UnsafeSource };

  static PolicyError bad_host(std::string setting, std::string value) {
    return PolicyError(Kind::BadHost, std::move(setting), std::move(value));
  }
  static PolicyError bad_hash_source(std::string source) {
    return PolicyError(Kind::BadHashSource, {}, std::move(source));
  }
  static PolicyError unsafe_source(std::string directive, std::string source) {
    return PolicyError(Kind::UnsafeSource, std::move(directive), std::move(source));
  }

  Kind kind() const { return kind_; }
  const std::string& subject() const { return subject_; }  // the setting or the directive
  const std::string& value() const { return value_; }
  std::string text() const;

 private:
  PolicyError(Kind kind, std::string subject, std::string value)
      : kind_(kind), subject_(std::move(subject)), value_(std::move(value)) {}
  Kind kind_;
  std::string subject_;
  std::string value_;
};

// The outside hosts that the policy names. Every outside default lies under
// ".invalid", which never resolves (RFC 6761): the built page loads nothing
// from the feedback or web-font services, and the registry's content network
// has to be set on purpose before the policy admits anything real. The ipc
// host is a ".localhost" name, which resolves only to this computer.
struct EndpointSettings {
  std::string ipc_http_host = "ipc.localhost";
  std::string feedback_domain = "feedback.invalid";
  std::string feedback_asset_host = "assets.feedback.invalid";
  std::string feedback_script_host = "scripts.feedback.invalid";
  std::string feedback_attachments_domain = "feedback-attachments.invalid";
  std::string feedback_content_host = "feedback-content.invalid";
  std::string registry_content_host = "registry-content.invalid";
  std::string font_stylesheet_host = "font-stylesheets.invalid";
  std::string font_file_host = "font-files.invalid";

  bool operator==(const EndpointSettings&) const = default;
};

// Host names only: letters, digits, '-' and '.', no empty label, so that a
// setting can never smuggle a second source or directive into the policy.
std::expected<void, PolicyError> check_endpoints(const EndpointSettings& endpoints);

// Sources of one directive: one text of sources separated by single spaces,
// or a list of source texts. Both render alike.
using DirectiveSources = std::variant<std::string, std::vector<std::string>>;

// Directive name to its sources. Kept sorted by name so that the policy text
// is the same on every run; directive order carries no meaning.
using PolicyDirectives = std::map<std::string, DirectiveSources>;

// The policy as one text, or as directives.
using ContentSecurityPolicy = std::variant<std::string, PolicyDirectives>;

// Either one switch for all directives, or the directives the shell must not add to.
using PolicyModificationDisabled = std::variant<bool, std::vector<std::string>>;

struct FileAccessProtocol {
  bool enabled = false;
  std::vector<std::string> allowed_paths;  // path patterns

  bool operator==(const FileAccessProtocol&) const = default;
};

// How the page reaches the program: directly, or through an isolation frame
// served from a folder of isolation files.
struct PlainInteraction {
  bool operator==(const PlainInteraction&) const = default;
};
struct IsolationInteraction {
  std::filesystem::path folder;
  bool operator==(const IsolationInteraction&) const = default;
};
using InteractionPattern = std::variant<PlainInteraction, IsolationInteraction>;

struct SecuritySettings {
  std::optional<ContentSecurityPolicy> content_security_policy;
  std::optional<ContentSecurityPolicy> development_policy;
  bool freeze_prototypes = false;
  PolicyModificationDisabled policy_modification_disabled = false;
  FileAccessProtocol file_access_protocol;
  InteractionPattern interaction_pattern = PlainInteraction{};
  std::vector<nlohmann::json> capabilities;  // the resolved command table decides instead
  std::optional<std::map<std::string, std::string>> extra_headers;

  bool operator==(const SecuritySettings&) const = default;
};

// The page's policy: the eight directives with the given outside hosts.
// Refuses a host that is not a plain host name.
std::expected<ContentSecurityPolicy, PolicyError> make_content_security_policy(const EndpointSettings& endpoints);

// The security settings of the configuration, holding that policy.
std::expected<SecuritySettings, PolicyError> make_security_settings(const EndpointSettings& endpoints);

// Refuses a policy that admits 'unsafe-eval' (or 'wasm-unsafe-eval') in any
// directive: the page never evaluates text as code.
std::expected<void, PolicyError> check_policy(const ContentSecurityPolicy& policy);

// The policy text: each directive as its name, one space and its sources
// joined by single spaces; directives joined by "; ", nothing after the last.
std::string render_policy(const ContentSecurityPolicy& policy);

// One hash source of a page, as the embedded file store lists them.
enum class HashKind { Script, Style };
struct PolicyHash {
  HashKind kind;
  std::string_view source;  // "'sha256-<base64>'"; also sha384 and sha512

  bool operator==(const PolicyHash&) const = default;
};
constexpr PolicyHash script_hash(std::string_view source) { return {HashKind::Script, source}; }
constexpr PolicyHash style_hash(std::string_view source) { return {HashKind::Style, source}; }

// Markers in a page that are replaced by a fresh nonce for every response.
inline constexpr std::string_view script_nonce_placeholder = "__QUORVELL_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__QUORVELL_STYLE_NONCE__";

// Draws one nonce; the default reads 8 bytes from the system's random source.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t system_nonce();

// A page ready to serve: its text with the placeholders replaced, and the
// value of its "Content-Security-Policy" header (none when no policy is set).
struct ServedPage {
  std::string text;
  std::optional<std::string> policy;

  bool operator==(const ServedPage&) const = default;
};

// Adds the page's nonces and hashes to a copy of the policy, after the
// configured sources ("'self'" added first when missing), and renders it.
// A hash that is not a well-formed hash source is refused rather than let
// into the header.
std::expected<ServedPage, PolicyError> apply_policy_to_page(const SecuritySettings& security, std::string_view page_text,
                                                            std::span<const PolicyHash> hashes,
                                                            const NonceSource& draw_nonce = system_nonce);

}  // namespace quorvell::security
