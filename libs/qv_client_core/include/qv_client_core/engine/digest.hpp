#pragma once
// Small readers that fold a stream's log into one answer each: its latest
// head, its owner, its reviews in short, its merge-queue entry and
// land-when-ready. None records anything; unreadable events are passed over.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::engine::review {

// The latest readable branch head with the time of its event.
std::optional<std::pair<qv_model::BranchHead, std::uint64_t>> latest_head(const qv_log::StreamLog& log);

// Who owns the stream: the author of the latest stream meta that names an
// owner, else of the first one; none without a readable stream meta.
std::optional<std::string> owner_handle(const qv_log::StreamLog& log);

struct Verdict {
  std::string verdict;   // "approve", "request_changes" or "revoke"
  bool current = false;  // given on the head the stream has now
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Who reviewed a stream's current head, and how, as far as the stream list needs it.
struct ReviewDigest {
  std::optional<std::string> owner;        // `owner_handle` of the stream
  std::map<std::string, Verdict> reviews;  // by reviewer, the latest one, the owner's included
  bool has_head = false;

  // "changes_requested", "approved" or "needs_you"; none for the owner and without a head.
  std::optional<std::string> state_for(const std::string& handle) const;
};

ReviewDigest digest_of(const qv_log::StreamLog& log);

// One reviewer's latest review in a review status.
struct ReviewView {
  std::string by;
  std::string verdict;
  bool current = false;    // on the head the stream has now
  bool on_server = false;  // the team server has it
  std::optional<std::string> note;
  std::string head;        // the commit the reviewer looked at
  std::uint64_t at_ms = 0;
  friend bool operator==(const ReviewView&, const ReviewView&) = default;
};

// The stream's merge-queue entry.
struct QueueView {
  std::string state;  // "waiting", "building" or "green"
  std::string target;
  std::string head;
  std::optional<std::string> candidate;
  std::optional<std::string> base;
  std::optional<std::string> after;
  std::optional<std::string> branch;  // the candidate branch
  std::uint64_t at_ms = 0;
  friend bool operator==(const QueueView&, const QueueView&) = default;
};

// Land-when-ready, while it is on or stuck.
struct LandIntentView {
  std::string state;  // "on" or "stuck"
  std::string target;
  bool queue = false;
  bool switch_after = false;
  std::optional<std::string> reason;  // why it is stuck
  std::uint64_t since_ms = 0;         // when it was turned on
  std::string by;                     // who turned it on
  std::optional<std::string> note;    // the author's land note; the engine fills it
  friend bool operator==(const LandIntentView&, const LandIntentView&) = default;
};

// The queue entry, and why the stream left the queue last.
std::pair<std::optional<QueueView>, std::optional<std::string>> queue_of(const qv_log::StreamLog& log);

// The latest readable queue event: its id in hexadecimal and its record.
std::optional<std::pair<std::string, qv_model::Queue>> last_queue_event(const qv_log::StreamLog& log);

std::optional<LandIntentView> land_intent_of(const qv_log::StreamLog& log);

// The window's and the tool server's forms: camelCase keys in a fixed order, absent values as null.
nlohmann::ordered_json to_json(const ReviewView& view);
nlohmann::ordered_json to_json(const QueueView& view);
nlohmann::ordered_json to_json(const LandIntentView& view);

}  // namespace qv_client_core::engine::review
