#include "qv_client_core/engine/review.hpp"

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::review {

using namespace qv_model;

std::optional<std::string> ReviewDigest::state_for(const std::string& handle) const {
  if (empty || owner == handle) return std::nullopt;
  auto found = verdicts.find(handle);
  if (found != verdicts.end() && found->second.current) {
    if (found->second.verdict == "request_changes") return "changes_requested";
    if (found->second.verdict == "approve") return "approved";
  }
  return "needs_you";
}

std::optional<std::pair<BranchHead, std::uint64_t>> latest_head(const qv_log::StreamLog& log) {
  auto heads = log.ordered_of(KnownKind::branch_head);
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
    if (auto head = qv_log::decoded<BranchHead>(log, **it)) return std::pair{std::move(*head), (*it)->header().hlc.wall_ms};
  }
  return std::nullopt;
}

ReviewDigest digest_of(const qv_log::StreamLog& log) {
  ReviewDigest digest;
  auto latest = latest_head(log);
  if (!latest) return digest;
  const BranchHead* head = &latest->first;
  digest.empty = false;
  digest.owner = owner_handle(log);
  for (const Event* event : log.ordered_of(KnownKind::review)) {
    auto body = qv_log::decoded<Review>(log, *event);
    if (!body) continue;
    digest.verdicts[event->header().author] = {body->verdict, body->fingerprint == head->fingerprint};
  }
  return digest;
}

std::optional<std::string> owner_handle(const qv_log::StreamLog& log) {
  std::optional<std::string> first;
  std::optional<std::string> named;
  for (const Event* event : log.ordered_of(KnownKind::stream_meta)) {
    auto meta = qv_log::decoded<StreamMeta>(log, *event);
    if (!meta) continue;
    if (!first) first = event->header().author;
    if (meta->owner) named = event->header().author;
  }
  return named ? named : first;
}

}  // namespace qv_client_core::review
