#pragma once
// Land when ready: what one look at a stream came to, how long the land thread
// waits before it looks at the same situation again, and the words it keeps
// for the author.

#include <chrono>
#include <string>
#include <string_view>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/status.hpp"

namespace qv_client_core::autoland {

// The store setting that holds a stream's note while a passing hindrance is retried.
std::string note_key(std::string_view stream);

struct Outcome {
  enum class Kind { acted, waiting, nothing, trouble, retry };
  Kind kind = Kind::nothing;
  std::string text;  // for trouble and retry
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The text as a sentence: without a leading "review: ", its first letter in
// capitals, ending in ".", "!" or "?".
std::string capital(std::string_view text);

// An error that only says something is out of reach now is retried; any other stops the wish.
Outcome trouble(const EngineError& error);

// The wait after a decision: a minute, doubled while the same situation keeps
// giving a retry, at most ten minutes.
std::chrono::seconds next_wait(const Outcome& outcome, bool repeat, std::chrono::seconds previous);

// The note of a retry: its text and when it tries again, in whole minutes rounded up.
std::string retry_note(std::string_view text, std::chrono::seconds wait);

// One text per situation of a stream: its head, its queue state, its landing
// check and the intent's state; equal exactly when nothing of them changed.
std::string signature(const review::ReviewStatus& status, std::string_view intent_state);

}  // namespace qv_client_core::autoland
