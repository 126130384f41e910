/*
 * Sends the three queue requests, reading a queue, acting on it for a stream and claiming its
 * lease, each through exchange, which yields the typed answer or a sync error.
 */
#include "qv_client_core/sync/queue.hpp"

#include "qv_client_core/engine/percent.hpp"

namespace qv_client_core::sync {

using qv_sync::wire::QueueAction;
using qv_sync::wire::QueueLease;
using qv_sync::wire::QueueListing;

std::string queue_path(std::string_view project, std::string_view target) {
  // Both values are encoded because a raw "&" or "#" in a name would end its parameter early and
  // change the query.
  return "/v1/queue?project=" + percent_encode(project) + "&target=" + percent_encode(target);
}

engine::sync::SyncResult<QueueListing> fetch_queue(Client& client, std::string_view project, std::string_view target) {
  const std::string path = queue_path(project, target);
  return exchange<QueueListing>([&] { return client.transport.send(client.get(path)); });
}

engine::sync::SyncResult<QueueListing> tell_queue(Client& client, std::string_view stream, const QueueAction& action) {
  const std::string path = "/v1/streams/" + std::string(stream) + "/queue";
  const nlohmann::ordered_json body = action.to_json();
  return exchange<QueueListing>([&] { return client.transport.send(client.post(path, body)); });
}

engine::sync::SyncResult<QueueLease> claim_queue_lease(Client& client, std::string_view stream) {
  const std::string path = "/v1/streams/" + std::string(stream) + "/queue/lease";
  // Claiming takes no details, so null stands where tell_queue passes the action's JSON; the
  // stream in the path says it all.
  return exchange<QueueLease>([&] { return client.transport.send(client.post(path, nullptr)); });
}

}  // namespace qv_client_core::sync
