/*
 * Finds which payloads of a stream are withheld by reading its redact events. collect_redactions
 * maps payload hashes to the decoded redactions, passing over those that do not decode, and
 * Engine::withheld keeps just the hashes.
 */
#include "qv_client_core/engine/redact.hpp"

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::engine::redact {

std::map<std::string, qv_model::Redact> collect_redactions(const qv_log::StreamLog& log,
                                                           std::span<const qv_model::Event* const> redacts) {
  std::map<std::string, qv_model::Redact> collected;
  for (const qv_model::Event* event : redacts) {
    auto redaction = qv_log::decoded<qv_model::Redact>(log, *event);
    if (!redaction) continue;
    // Copied out first, because the redaction is moved into the map in the same call that needs
    // its hash as key.
    std::string hash = redaction->payload_hash;
    // For two redactions of one payload, the later one in the given order wins.
    collected.insert_or_assign(std::move(hash), std::move(*redaction));
  }
  return collected;
}

}  // namespace qv_client_core::engine::redact

namespace qv_client_core {

EngineResult<std::set<std::string>> Engine::withheld(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  std::set<std::string> hashes;
  auto redacts = (*found)->ordered_of(qv_model::KnownKind::redact);
  for (auto& [hash, redaction] : engine::redact::collect_redactions(**found, redacts)) hashes.insert(hash);
  return hashes;
}

}  // namespace qv_client_core
