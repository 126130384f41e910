#pragma once
// Whether a newer version of the program is out: the publisher is asked at
// most once a week (a day after a failed try), and the answer kept in the
// store, so that the window may ask as often as it likes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::account {

// The last ask of the publisher for its latest release, kept in "release.latest".
struct ReleaseCheck {
  std::optional<std::string> latest;  // none while nothing was ever found
  std::uint64_t checked_ms = 0;       // 0: never asked
  bool failed = false;
  // Asked again a week after a success, a day after a failure; a clock gone back waits it out.
  bool due(std::uint64_t now_ms) const;
  friend bool operator==(const ReleaseCheck&, const ReleaseCheck&) = default;
};

// The stored release check; what does not read is the empty check.
ReleaseCheck release_check(Engine& engine);
EngineResult<void> keep_release_check(Engine& engine, const ReleaseCheck& check);

// The version the publisher's file names, or the failure's text.
using Ask = std::function<std::expected<std::string, std::string>()>;

// The latest version found so far. Only a failure to store the outcome is an
// error; the publisher's failures only shorten the wait. The lock is never
// held while asking.
EngineResult<std::optional<std::string>> latest_release(qv_model::Locked<Engine>& engine, std::uint64_t now_ms);
// The same with the switch and the ask given, for the tests.
EngineResult<std::optional<std::string>> latest_release(qv_model::Locked<Engine>& engine, std::uint64_t now_ms,
                                                        bool enabled, const Ask& ask);

}  // namespace qv_client_core::account
