#include "qv_client_core/account/access.hpp"

#include "qv_client_core/sync/listing.hpp"

namespace qv_client_core::account {

sync::SyncResult<void> change_access(qv_model::Locked<Engine>& engine, std::string_view stream,
                                     const qv_sync::wire::AccessChange& change) {
  auto client = sync::configured_client(engine);
  if (!client) return std::unexpected(std::move(client.error()));
  return sync::put_access(*client, stream, change);
}

}  // namespace qv_client_core::account
