/*
 * Turns the engine's stored settings into a client and uses it to change a stream's access or list
 * the server's streams. The engine is locked only for short local reads, not while a request is
 * under way.
 */
#include "qv_client_core/sync/listing.hpp"

#include "qv_model/ids.hpp"

namespace qv_client_core::sync {

// Settings that could not be read and settings that were never stored are told apart:
// engine_failure for the first, not_set_up for the second.
engine::sync::SyncResult<SyncConfig> configured(Engine& engine) {
  auto config = engine.sync_config();
  if (!config) return std::unexpected(engine::sync::SyncError::engine_failure(config.error()));
  if (!*config) return std::unexpected(engine::sync::SyncError::not_set_up());
  return std::move(**config);
}

engine::sync::SyncResult<Client> configured_client(qv_model::Locked<Engine>& engine) {
  // The lock is a temporary that ends with this statement, so callers go on to the network without
  // holding it.
  auto config = configured(*engine.lock());
  if (!config) return std::unexpected(std::move(config.error()));
  return Client::new_(std::move(*config));
}

engine::sync::SyncResult<void> put_access(Client& client, std::string_view stream,
                                          const qv_sync::wire::AccessChange& change) {
  // The id goes into the path unencoded, so it must parse as a stream id first.
  if (!qv_model::StreamId::parse(stream))
    return std::unexpected(engine::sync::SyncError::engine_failure(EngineError::unknown_stream(stream)));
  const nlohmann::ordered_json body = change.to_json();
  const std::string path = "/v1/streams/" + std::string(stream) + "/access";
  auto answer = exchange<AnyJson>([&] { return client.transport.send(client.put(path, body)); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

engine::sync::SyncResult<std::vector<qv_sync::wire::RemoteStream>> remote_streams(qv_model::Locked<Engine>& engine) {
  auto client = configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  auto listing = exchange<qv_sync::wire::StreamListing>([&] { return client->transport.send(client->get("/v1/streams")); });
  if (!listing) return std::unexpected(std::move(listing.error()));
  // Locked only now that the reply is in, and then once for the whole loop.
  auto locked = engine.lock();
  for (qv_sync::wire::RemoteStream& stream : listing->streams) {
    // The server's id names a mark here only when it is a stream id.
    auto hidden = qv_model::StreamId::parse(stream.id) ? locked->is_hidden(stream.id) : false;
    // A mark that could not be read counts as not hidden.
    stream.hidden = hidden && *hidden;
  }
  return std::move(listing->streams);
}

}  // namespace qv_client_core::sync
