#pragma once
// The records of the team-wide search and of the request for the streams
// that made given commits. A commit key is a commit's full id or its
// authorship key; a commit matches a key when either equals it.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qv_sync/wire_streams.hpp"

namespace qv_sync::wire {

struct SearchHit {
  RemoteStream stream;  // the stream that matched, as the server lists it
  std::string kind;     // an event kind's name, or "title"; carried as it is
  std::string snippet;
  std::uint64_t at_ms = 0;  // when the matching text was written
  std::uint64_t matches = 0;
  std::vector<std::string> commits;  // keys of the commits linked to the stream
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchPage {
  std::vector<SearchHit> hits;  // in the server's order
  std::uint64_t total = 0;
  static std::expected<SearchPage, std::string> from_body(std::string_view body);
};

struct CommitKeys {
  std::vector<std::string> keys;  // per commit its full id then its authorship key, repeats kept
  nlohmann::ordered_json to_json() const;
};

struct CommitLink {
  std::string key;     // one of the keys asked about
  std::string stream;  // any text as the server sent it: callers parse it before using it as an id
  std::string title;
  friend bool operator==(const CommitLink&, const CommitLink&) = default;
};

// The reply to the commit-link request: a bare array of links.
struct CommitLinks {
  std::vector<CommitLink> links;
  static std::expected<CommitLinks, std::string> from_body(std::string_view body);
};

}  // namespace qv_sync::wire
