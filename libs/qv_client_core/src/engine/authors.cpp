#include "qv_client_core/engine/authors.hpp"

#include "qv_model/payload.hpp"

namespace qv_client_core {

Authors::Authors(const qv_log::StreamLog& log) {
  const qv_model::Event* first = log.ordered_of_at(qv_model::KnownKind::stream_meta, 0);
  if (!first) return;
  // Only the device that made the stream claims it at a sign-in; a stream made
  // while signed in names its owner from its first meta on.
  for (const qv_model::Event* event : log.ordered_of(qv_model::KnownKind::stream_meta)) {
    if (event->header().device != first->header().device) continue;
    auto meta = qv_log::decoded<qv_model::StreamMeta>(log, *event);
    if (!meta || !meta->owner) continue;
    device_ = event->header().device;
    claim_seq_ = event->header().device_seq;
    handle_ = event->header().author;
    return;
  }
}

const std::string& Authors::of(const qv_model::Header& header) const {
  if (device_ && header.device == *device_ && header.device_seq < claim_seq_) return handle_;
  return header.author;
}

}  // namespace qv_client_core
