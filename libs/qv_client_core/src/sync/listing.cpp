#include "qv_client_core/sync/listing.hpp"

namespace qv_client_core::sync {

SyncResult<std::vector<qv_sync::wire::RemoteStream>> remote_streams(qv_model::Locked<Engine>& engine) {
  std::optional<SyncConfig> config;
  {
    auto locked = engine.lock();
    auto read = locked->sync_config();
    if (!read) return std::unexpected(SyncError::engine_failure(read.error()));
    config = std::move(*read);
  }
  if (!config) return std::unexpected(SyncError::not_set_up());
  Client client = Client::new_(std::move(*config));
  auto listing = exchange<qv_sync::wire::StreamListing>([&] { return client.transport.send(client.get("/v1/streams")); });
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto locked = engine.lock();
  for (qv_sync::wire::RemoteStream& stream : listing->streams) {
    auto hidden = locked->is_hidden(stream.id);
    stream.hidden = hidden && *hidden;
  }
  return std::move(listing->streams);
}

}  // namespace qv_client_core::sync
