#pragma once
// The merge queue as this computer sees it: where a stream queues, the
// queue's listing, queueing a stream once it may be, taking it out again,
// and deleting the candidate branches built for it. The queue itself lives on
// the team server.

#include <optional>
#include <string>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/engine/sync_error.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/locked.hpp"
#include "qv_sync/wire_queue.hpp"

namespace qv_client_core::land::queue {

struct Place {
  qv_git::Repo repo;          // the project's checkout here
  std::string branch;         // the stream's
  std::string target;         // as the stream records it
  std::string remote;         // the checkout's remote the target begins with; empty when none
  std::string target_branch;  // the target without that remote
  std::string project;
  review::QueueRules queue_rules;
  bool helping = false;  // a teammate's stream this computer only helps to build

  std::string queue_path() const;
  // The branch the candidate is published on.
  std::string candidate_branch() const { return queue_rules.branch_prefix + branch; }
};

engine::sync::SyncResult<Place> place(qv_model::Locked<Engine>& engine, std::string_view stream);
engine::sync::SyncResult<sync::Client> client(qv_model::Locked<Engine>& engine);
engine::sync::SyncResult<qv_sync::wire::QueueListing> tell(sync::Client& client, std::string_view stream,
                                                           const qv_sync::wire::QueueAction& action);

engine::sync::SyncResult<qv_sync::wire::QueueListing> queue_listing(qv_model::Locked<Engine>& engine,
                                                                    std::string_view stream);
// Queues the stream's reviewed head once the policy lands it through the queue and it may land.
engine::sync::SyncResult<qv_sync::wire::QueueListing> enqueue(qv_model::Locked<Engine>& engine,
                                                              std::string_view stream);
engine::sync::SyncResult<qv_sync::wire::QueueListing> leave_queue(qv_model::Locked<Engine>& engine,
                                                                  std::string_view stream, std::string reason);

// Deletes the candidate branches of the stream, its submodules' too; nothing it fails at matters.
void drop_candidate(const Place& place, const std::optional<std::string>& tip);

}  // namespace qv_client_core::land::queue
