#pragma once
// The error of every talk with the team server; the user reads its text.

#include <expected>
#include <optional>
#include <string>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::engine::sync {

class SyncError {
 public:
  enum class Kind { EngineFailure, NotSetUp, Unreachable, Refused, SignedOut, Message };

  // Reading the team-server settings from the store failed.
  static SyncError engine_failure(EngineError error) { return SyncError(Kind::EngineFailure, {}, std::move(error)); }
  // No address or token stored, or this computer signed out.
  static SyncError not_set_up() { return SyncError(Kind::NotSetUp, {}); }
  // The HTTP client failed; `detail` is its words.
  static SyncError unreachable(std::string detail) { return SyncError(Kind::Unreachable, std::move(detail)); }
  // Unreachable because nothing answered at the address at all (refused, no
  // route, no such name, timed out): the one failure that an offline sign-in
  // may stand in for. Anything else there may be someone else's server.
  static SyncError unreached(std::string detail) {
    SyncError error(Kind::Unreachable, std::move(detail));
    error.nothing_answered_ = true;
    return error;
  }
  // A success reply came but did not read: not JSON, nested too deep, too long, or not the record;
  // `detail` is the reader's words. Callers treat it as out of reach; only its text says it came.
  static SyncError unreadable(std::string detail) {
    SyncError error(Kind::Unreachable, std::move(detail));
    error.reached_ = true;
    return error;
  }
  // Any status outside 200 to 299 but 401, explained.
  static SyncError refused(std::string detail) { return SyncError(Kind::Refused, std::move(detail)); }
  // A 401, with the server's explanation.
  static SyncError signed_out(std::string detail) { return SyncError(Kind::SignedOut, std::move(detail)); }
  // A message shown alone.
  static SyncError message(std::string text) { return SyncError(Kind::Message, std::move(text)); }

  Kind kind() const { return kind_; }
  // The carried text, without the kind's words in front.
  const std::string& detail() const { return detail_; }
  std::string text() const;
  // The server could not be reached or no longer knows this computer.
  bool offline() const { return kind_ == Kind::Unreachable || kind_ == Kind::SignedOut; }
  bool nothing_answered() const { return nothing_answered_; }

 private:
  SyncError(Kind kind, std::string detail, std::optional<EngineError> engine = std::nullopt)
      : kind_(kind), detail_(std::move(detail)), engine_(std::move(engine)) {}
  Kind kind_;
  std::string detail_;
  bool reached_ = false;  // an Unreachable whose reply came
  std::optional<EngineError> engine_;
  bool nothing_answered_ = false;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace qv_client_core::engine::sync
