#pragma once
// The git side of a turn: the folder it runs in, the snapshots of the work
// tree before and after it on the stream's snapshot ref, and the records of
// what changed there between turns and during one. This piece changes the
// known snapshot in the streams' records, and keeps the repositories it opened.

#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_client_core/agent/hub.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::agent {

struct HubCore;

class TurnPlaces {
 public:
  TurnPlaces(AgentHub& hub, HubCore& core) : hub_(hub), core_(core) {}

  // The stream's checkout, the folder a pending checkout waits beside, or its scratch folder.
  HubResult<TurnPlace> turn_place(const std::string& stream);
  // Adopts the stream's pending checkout once it is there; what failed, if anything.
  std::optional<std::string> move_into_checkout(const std::string& stream);
  // With `ref_in_background` the ref moves while the turn goes on, and the end waits for it.
  BeforeTurn snapshot_before(const std::string& stream, const std::optional<qv_git::Repo>& repo,
                             const std::string& stream_ref, const std::string& turn_id, const TxnId& txn,
                             bool ref_in_background = false);
  HubResult<std::pair<qv_git::snapshot::Snapshot, std::uint64_t>> finish_turn_with(
      const std::string& stream, const qv_git::Repo& repo, const std::string& stream_ref,
      const qv_git::snapshot::Snapshot& before, const std::string& turn_id, const TxnId& txn,
      const WrittenFiles& written, std::optional<qv_git::snapshot::Snapshot> after,
      std::shared_future<HubResult<void>> before_moved = {});
  HubResult<void> record_human_edits(const std::string& stream, const qv_git::Repo& repo, const qv_git::Oid& since,
                                     const std::optional<std::pair<std::optional<qv_git::Oid>, qv_git::Oid>>& moved,
                                     const qv_git::snapshot::Snapshot& snapshot, const TxnId& txn,
                                     const std::vector<std::string>& written);
  // The stream's ref was moved to `snapshot` here; or someone else may have moved it.
  void remember(const std::string& stream, const qv_git::snapshot::Snapshot& snapshot);
  void forget(const std::string& stream);

 private:
  HubResult<BeforeTurn> snapshot_steps(const std::string& stream, const qv_git::Repo& repo,
                                       const std::string& stream_ref, const std::string& turn_id, const TxnId& txn,
                                       bool trust_known, bool ref_in_background);
  // The files untracked in the checkout since before the stream began
  // (history::diff::untracked_before): the author's changes to them are no part of it.
  std::set<std::string> untracked_before_stream(const std::string& stream, const qv_git::Repo& repo);

  AgentHub& hub_;
  HubCore& core_;
  // Repositories opened for turns, by the folder the stream names.
  qv_model::Locked<std::map<std::string, qv_git::Repo>> repos_{"repos lock"};
};

}  // namespace qv_client_core::agent
