#pragma once
// The team server's listing of the streams this account may see, and the
// change of who may see or review one stream.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_sync::wire {

// The team server's view of one stream: an element of the listing, of a
// browse page and of a search hit, and what the window gets for a team stream.
struct RemoteStream {
  std::string id;  // any text as the server sent it: callers parse it before using it as an id
  std::string title;
  std::optional<std::string> project;
  std::uint64_t head = 0;                   // the stream's head on the server
  std::uint64_t updated_ms = 0;             // when it last changed
  std::optional<std::string> owner;         // the owner's account id
  std::optional<std::string> owner_handle;  // for display only
  std::string visibility;                   // "team" for the whole team; anything else, owner and members only
  std::vector<std::string> members;         // account ids of the invited, its reviewers
  std::optional<std::string> branch;
  std::optional<std::string> target;  // the branch it lands on
  bool landed = false;
  std::optional<std::string> review;  // "needs_you", "approved", "changes_requested" for this account
  bool hidden = false;                // whether this computer hides it

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const RemoteStream&, const RemoteStream&) = default;
};

struct StreamListing {
  std::vector<RemoteStream> streams;  // in the server's order
  static std::expected<StreamListing, std::string> from_body(std::string_view body);
};

struct AccessChange {
  std::optional<std::string> visibility;  // none leaves it unchanged
  std::vector<std::string> invite;        // account ids added to the members
  std::vector<std::string> uninvite;      // account ids taken out
  nlohmann::ordered_json to_json() const;
};

}  // namespace qv_sync::wire
