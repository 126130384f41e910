#pragma once
// Who reviewed a stream's current head, and how, as far as the stream list needs it.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qv_model/payload.hpp"

#include "qv_log/stream_log.hpp"

namespace qv_client_core::review {

struct Verdict {
  std::string verdict;   // "approve", "request_changes" or "revoke"
  bool current = false;  // given on the head the stream has now
};

struct ReviewDigest {
  bool empty = true;                       // no branch head was ever recorded
  std::optional<std::string> owner;        // `owner_handle` of the stream
  std::map<std::string, Verdict> verdicts; // by reviewer, the latest one

  // "changes_requested", "approved" or "needs_you"; none for the owner and for an empty digest.
  std::optional<std::string> state_for(const std::string& handle) const;
};

// The latest readable branch head with the time of its event.
std::optional<std::pair<qv_model::BranchHead, std::uint64_t>> latest_head(const qv_log::StreamLog& log);

ReviewDigest digest_of(const qv_log::StreamLog& log);

// Who owns the stream: the author of the latest stream meta that names an
// owner, else of the first one; none without a readable stream meta.
std::optional<std::string> owner_handle(const qv_log::StreamLog& log);

}  // namespace qv_client_core::review
