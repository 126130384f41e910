#pragma once
// A page of the team streams view, as the team server sends it and as the
// window gets it: nothing is added to the server's page.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qv_sync/wire_streams.hpp"

namespace qv_sync::wire {

// Where the query matched inside one stream of the page.
struct BrowseFound {
  std::string stream;  // the id of the page's stream it belongs to, unchecked
  std::string kind;    // an event kind's name, or "title"
  std::string snippet;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const BrowseFound&, const BrowseFound&) = default;
};

struct BrowsePage {
  std::vector<RemoteStream> streams;  // in the server's order; "hidden" as the server sent it
  std::uint64_t total = 0;            // streams of the section that match, over all pages
  bool more = false;                  // further streams follow this page
  std::vector<BrowseFound> found;
  nlohmann::ordered_json to_json() const;
  static std::expected<BrowsePage, std::string> from_body(std::string_view body);
};

}  // namespace qv_sync::wire
