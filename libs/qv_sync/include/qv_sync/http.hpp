#pragma once
// The team-server client's HTTP GET and its error, which the language packs
// use as well: every status comes back, only a missing answer is a failure.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv_sync::sync {

class SyncError {
 public:
  enum class Kind { CannotReach, Refused };

  static SyncError cannot_reach(std::string detail) { return SyncError(Kind::CannotReach, std::move(detail)); }
  static SyncError refused(std::string detail) { return SyncError(Kind::Refused, std::move(detail)); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string text() const;

 private:
  SyncError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

// Team-server requests give up after this long.
inline constexpr long REQUEST_LIMIT_SECONDS = 20;

struct Response {
  long status = 0;
  std::string body;
  // Set when the body could not be read whole (too long, or the connection broke).
  std::string body_error;
};

// One GET with TLS over the system's root certificates, repeated while it is
// cut short by an interrupted system call (at most 4 tries). A body longer
// than `body_limit` bytes is not kept: `body_error` then says why.
SyncResult<Response> retrying_get(const std::string& url, std::uint64_t body_limit);

// "404 Not Found": the status code and its standard reason phrase.
std::string status_text(long status);

}  // namespace qv_sync::sync
