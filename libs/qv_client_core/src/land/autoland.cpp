/*
 * Records the author's wish that a stream land by itself, and holds the small rules by which the
 * land loop waits, retries and words its troubles. set_land_intent takes the author's own word, on
 * or off, while land_intent_event writes a state the loop has found and carries the target, queue
 * and switch choice over from the view it is given. The retry note lives in the store's settings
 * under note_key, so the author's change and the loop clear the same entry.
 */
#include "qv_client_core/land/autoland.hpp"

#include <algorithm>
#include <cctype>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/track/followed.hpp"

namespace qv_client_core::land::autoland {

namespace {

// The queue's view is the engine's and the landing check review's: each one's
// to_json is found beside its type.
std::string dump_or_null(const auto& maybe) { return maybe ? to_json(*maybe).dump() : "null"; }

}  // namespace

// Asking for what already holds succeeds without recording an event. A landed stream is refused
// only when turning on; a missing target branch is refused both ways, since the event has to name
// one.
EngineResult<void> set_land_intent(Engine& engine, std::string_view stream, bool on, bool switch_after) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  if (!owned(**found, engine.device(), engine.account())) return std::unexpected(EngineError::refused("only the stream's author lands it"));
  const std::uint64_t now = now_ms();
  auto status = review::review_status(engine, stream, now);
  if (!status) return std::unexpected(status.error());
  auto stream_meta = engine.meta(stream);
  if (!stream_meta) return std::unexpected(stream_meta.error());
  if (!stream_meta->target) return std::unexpected(EngineError::refused("the stream has no target branch yet"));

  const std::optional<engine::review::LandIntentView>& intent = status->land_intent;
  bool wanted = false;
  if (on) {
    auto landed = track::is_landed(engine, stream);
    if (!landed) return std::unexpected(landed.error());
    if (*landed) return std::unexpected(EngineError::refused("the stream has landed already"));
    // A different switch choice counts as a change: turning on with switch_after true over an
    // intent that has false records a new event, and repeating that call records none.
    wanted = !intent || intent->switch_after != switch_after;
  } else {
    wanted = intent.has_value();
  }
  if (!wanted) return {};
  qv_model::payload::LandIntent event{.state = on ? "on" : "off",
                                      .target = *stream_meta->target,
                                      .queue = status->uses_queue,
                                      .switch_after = switch_after,
                                      .reason = std::nullopt,
                                      .sha = std::nullopt};
  auto recorded = engine.record(stream, event, TxnId::new_(), now);
  if (!recorded) return std::unexpected(recorded.error());
  // The author's word ends whatever the thread was retrying.
  if (auto cleared = engine.store().set_setting(note_key(stream), std::nullopt); !cleared) {
    return std::unexpected(EngineError::store(cleared.error()));
  }
  return {};
}

void land_intent_event(Engine& engine, std::string_view stream, const engine::review::LandIntentView& view,
                       std::string_view state, std::optional<std::string> reason) {
  qv_model::payload::LandIntent event{.state = std::string(state),
                                      .target = view.target,
                                      .queue = view.queue,
                                      .switch_after = view.switch_after,
                                      .reason = std::move(reason),
                                      .sha = std::nullopt};
  // The thread looks again at its next pass; an event it could not record now is not worth failing for.
  (void)engine.record(stream, event, TxnId::new_(), now_ms());
}

std::string note_key(std::string_view stream) { return "land.note:" + std::string(stream); }

// Makes a sentence of an error text: "review: no head" becomes "No head." and an empty text
// becomes ".".
std::string capital(std::string_view text) {
  if (text.starts_with("review: ")) text.remove_prefix(8);
  std::string sentence(text);
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char.
  if (!sentence.empty()) sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  if (sentence.empty() || (!sentence.ends_with('.') && !sentence.ends_with('!') && !sentence.ends_with('?'))) {
    sentence += '.';
  }
  return sentence;
}

// The start of the text decides. A retry keeps its raw wording because retry_note appends to it; a
// trouble is shown as a sentence of its own.
Outcome trouble(const EngineError& error) {
  std::string text = error.text();
  if (text.starts_with("cannot reach")) return {Outcome::Kind::retry, std::move(text)};
  return {Outcome::Kind::trouble, capital(text)};
}

// Repeated retries in an unchanged situation wait 60, 120, 240, 480 and then 600 seconds, where
// they stay. Any other outcome, or a new situation, goes back to 60.
std::chrono::seconds next_wait(const Outcome& outcome, bool repeat, std::chrono::seconds previous) {
  using namespace std::chrono_literals;
  if (outcome.kind != Outcome::Kind::retry || !repeat) return 60s;
  return std::min(previous * 2, std::chrono::seconds(600s));
}

// Rounds up to whole minutes: 60 seconds give 1, 61 give 2.
std::string retry_note(std::string_view text, std::chrono::seconds wait) {
  const long long minutes = (wait.count() + 59) / 60;
  return std::string(text) + "; it tries again in " + std::to_string(minutes) + " min";
}

// The intent's state is part of it, so going from "on" to "stuck" makes a new situation and the
// wait of the old one no longer holds.
std::string signature(const review::ReviewStatus& status, std::string_view intent_state) {
  return (status.head ? status.head->head : std::string()) + "|" + dump_or_null(status.queue) + "|" +
         dump_or_null(status.landing) + "|" + std::string(intent_state);
}

}  // namespace qv_client_core::land::autoland
