/*
 * Builds the start-up context in three steps that can fail: the configuration, the program's
 * version and the page's policy. The first failure is returned as a ContextError with its text
 * unchanged. The context is filled only once all three have succeeded.
 */
#include "app_context.hpp"

#include <string_view>
#include <utility>

namespace quorvell::context {

std::expected<ApplicationContext, ContextError> build_application_context(
    std::span<const security::PolicyHash> every_page_hashes, const config::ConfigurationOptions& options) {
  auto configuration = config::build_configuration(options);
  if (!configuration) return std::unexpected(ContextError(configuration.error().text()));

  auto version = semver::parse_semantic_version(config::version_text);
  if (!version) return std::unexpected(ContextError(version.error().text()));

  // Rendered once: a page without placeholders gets no nonce, so its header
  // is the same for every response.
  auto page = security::apply_policy_to_page(configuration->app_settings.security, std::string_view{},
                                             every_page_hashes);
  if (!page) return std::unexpected(ContextError(page.error().text()));

  ApplicationContext context;
  // Moved only here, because the policy step above still reads the security settings out of it.
  context.configuration = std::move(*configuration);
  // The two empty texts are the authors and the description, in the order of PackageDetails.
  context.package = PackageDetails{std::string(config::product_name), std::move(*version), std::string{},
                                   std::string{}, package_name};
  context.page_policy = std::move(*page->policy);
  return context;
}

}  // namespace quorvell::context
