/*
 * Picks the policy text for a target: the first file found there, `.quorvell` before `.driftlane`,
 * then the personal text, then none; a failed read ends the search with its error.
 */
#include "qv_client_core/review/policy_source.hpp"

namespace qv_client_core::review {

qv_git::Result<GoverningPolicy> governing_policy(const qv_git::Repo& repo, std::string_view target,
                                                 std::optional<std::string> personal) {
  for (std::string_view path : {".quorvell/policy.toml", ".driftlane/policy.toml"}) {
    auto text = repo.file_at(target, path);
    if (!text) return std::unexpected(text.error());
    if (*text) return GoverningPolicy{.policy = std::move(**text)};
  }
  if (personal) return GoverningPolicy{.policy = std::move(personal), .personal_policy = true};
  return GoverningPolicy{};
}

}  // namespace qv_client_core::review
