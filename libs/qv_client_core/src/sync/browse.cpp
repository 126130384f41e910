/*
 * Fetches one page of the server's stream browser: the stored configuration gives a client, the
 * arguments become a query string, and exchange turns the reply to the GET into a BrowsePage.
 */
#include "qv_client_core/sync/browse.hpp"

#include <string>

#include "qv_client_core/engine/percent.hpp"
#include "qv_client_core/sync/listing.hpp"

namespace qv_client_core::sync {

engine::sync::SyncResult<qv_sync::wire::BrowsePage> browse_streams(qv_model::Locked<Engine>& engine,
                                                                   std::string_view query, std::string_view section,
                                                                   std::uint64_t offset) {
  auto client = configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  // Query and section are percent-encoded so that an & inside either cannot begin another
  // parameter.
  const std::string path = "/v1/browse?q=" + percent_encode(query) + "&section=" + percent_encode(section) +
                           "&offset=" + std::to_string(offset);
  return exchange<qv_sync::wire::BrowsePage>([&] { return client->transport.send(client->get(path)); });
}

}  // namespace qv_client_core::sync
