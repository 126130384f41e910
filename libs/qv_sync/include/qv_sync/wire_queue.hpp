#pragma once
// The merge queue as the team server keeps it: a queue's entries in landing
// order, what a computer tells it happened to a queued stream, and the answer
// to a claim of the lease that lets one computer move a stream at a time.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_model/payload.hpp"

namespace qv_sync::wire {

// One queued stream as the server reports it.
struct QueueEntry {
  std::string stream;
  std::string title;  // empty when the server does not give it
  std::string owner;  // the owner's account id
  std::optional<std::string> owner_handle;
  std::string project;
  std::string target;
  std::string head;   // the commit the stream asked to land
  std::string state;  // "waiting", "building", "green" or the server's own word, kept as it came
  std::optional<std::string> candidate;
  std::optional<std::string> base;
  std::optional<std::string> after;  // the stream ahead whose candidate was the base; none on the target itself
  std::optional<std::string> branch;
  std::uint64_t enqueued_ms = 0;
  std::optional<std::string> worker;  // the handle of whoever moves it now

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

struct QueueListing {
  std::vector<QueueEntry> entries;  // the first lands first
  static std::expected<QueueListing, std::string> from_body(std::string_view body);
  nlohmann::ordered_json to_json() const;
};

struct QueueLease {
  bool mine = false;
  std::optional<std::string> holder;
  std::uint64_t until_ms = 0;
  static std::expected<QueueLease, std::string> from_body(std::string_view body);
  friend bool operator==(const QueueLease&, const QueueLease&) = default;
};

// One thing that happened to a queued stream, told to the server; written only.
struct QueueAction {
  struct Enqueue {
    std::string project, target, head;
  };
  struct Candidate {
    std::string candidate, base;
    std::optional<std::string> after;  // none: built on the target itself
    std::string branch;
  };
  struct Green {
    std::string candidate;
  };
  struct Leave {
    std::string reason;  // shown to people as it is
    std::optional<qv_model::QueueConflict> conflict;
  };
  struct Landed {
    std::string sha;
  };
  std::variant<Enqueue, Candidate, Green, Leave, Landed> action;

  // "action" first, then the action's own keys in their order.
  nlohmann::ordered_json to_json() const;
};

}  // namespace qv_sync::wire
