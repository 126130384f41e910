#pragma once
// The merge queue's three requests to the team server: a queue's listing,
// an action on a queued stream, and a claim of a stream's builder lease.

#include <string>
#include <string_view>

#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_sync/wire_queue.hpp"

namespace qv_client_core::sync {

// The listing's path; both values percent-encoded, the whole target text included.
std::string queue_path(std::string_view project, std::string_view target);

engine::sync::SyncResult<qv_sync::wire::QueueListing> fetch_queue(Client& client, std::string_view project,
                                                                  std::string_view target);

// The stream id goes into the path unencoded; the answer is the queue after the action.
engine::sync::SyncResult<qv_sync::wire::QueueListing> tell_queue(Client& client, std::string_view stream,
                                                                 const qv_sync::wire::QueueAction& action);

// Asks for the lease and renews it alike; the server's answer unchanged.
engine::sync::SyncResult<qv_sync::wire::QueueLease> claim_queue_lease(Client& client, std::string_view stream);

}  // namespace qv_client_core::sync
