#pragma once
// The application context: everything the window shell needs before the
// first window opens, built once at start-up from constants of the program
// and never changed afterwards.
//
// The embedded file store, the window icon and the command authority are
// kept beside this record by the shell's start-up; from the store this
// needs only the hash sources that apply to every page.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "app_semver.hpp"
#include "security_policy.hpp"

namespace quorvell::context {

struct PackageDetails {
  std::string name;                 // "Quorvell"
  semver::SemanticVersion version;  // 1.1.0, what the "app_version" command answers
  std::string authors;              // empty, never absent
  std::string description;          // empty, never absent
  std::string package_name;         // "qv-desktop"
  bool operator==(const PackageDetails&) const = default;
};

struct ApplicationContext {
  config::ApplicationConfiguration configuration;
  PackageDetails package;
  // The page calls the program directly, with no isolation frame.
  security::InteractionPattern interaction_pattern = security::PlainInteraction{};
  // No plug-in adds a script to every page.
  std::optional<std::vector<std::string>> plugin_scripts;
  // The "Content-Security-Policy" value for an HTML page that has no nonce
  // placeholders and no hashes of its own, such as "/index.html": the
  // configured policy with the every-page hashes added to its directives.
  std::string page_policy;
};

// Why the context could not be built; only a broken build gets here, and
// start-up ends the process with status 101 after one line with this text.
class ContextError {
 public:
  explicit ContextError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

inline constexpr const char* package_name = "qv-desktop";

// `every_page_hashes` are the embedded file store's hash sources that apply to
// every page, in the store's order; they are only read while building.
std::expected<ApplicationContext, ContextError> build_application_context(
    std::span<const security::PolicyHash> every_page_hashes, const config::ConfigurationOptions& options = {});

}  // namespace quorvell::context
