/*
 * Failures travel as values here: a kind and a detail text, set together by a named factory and
 * joined only when text() is called.
 */
#pragma once
// The team-server client's error, which the language packs use as well.

#include <expected>
#include <string>

namespace qv_sync::sync {

class SyncError {
 public:
  enum class Kind { CannotReach, Refused };

  static SyncError cannot_reach(std::string detail) { return SyncError(Kind::CannotReach, std::move(detail)); }
  static SyncError refused(std::string detail) { return SyncError(Kind::Refused, std::move(detail)); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Any kind but CannotReach gets the second prefix, so a third kind would need its own branch;
  // refused("409 Conflict") reads "the team server refused: 409 Conflict".
  std::string text() const {
    return (kind_ == Kind::CannotReach ? "cannot reach the team server: " : "the team server refused: ") + detail_;
  }

 private:
  SyncError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace qv_sync::sync
