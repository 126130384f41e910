/*
 * Decides, event by event, whether something is worth a notice and how it is worded. Each reader
 * gets the stream's context, one event and that event's data, and returns a title, a kind and a
 * body, or nothing when there is nothing to tell. The readers keep no state: to avoid telling the
 * same thing twice they look back through the events in the context. clip then shortens a body to
 * plain text for display.
 */
#include "qv_client_core/notices/readers.hpp"

#include <algorithm>
#include <ranges>

#include "qv_model/utf8.hpp"
#include "qv_sync/search.hpp"

namespace qv_client_core::notices {
namespace {

using nlohmann::json;

constexpr std::string_view kAgent = "agent";
constexpr std::string_view kReview = "review";
constexpr std::string_view kCheck = "check";
// In characters, before the ellipsis is added.
constexpr std::size_t kClipLength = 200;
constexpr std::size_t kClipLines = 3;

// A key of another type than expected counts as absent.
const json* field(const json& data, std::string_view key) {
  // Also covers the JSON null passed for an event without data.
  if (!data.is_object()) return nullptr;
  auto found = data.find(key);
  return found == data.end() ? nullptr : &*found;
}

std::optional<std::string> text_of(const json& data, std::string_view key) {
  const json* value = field(data, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Compares in place, without the copy that text_of makes.
bool is(const json& data, std::string_view key, std::string_view text) {
  const json* value = field(data, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_true(const json& data, std::string_view key) {
  const json* value = field(data, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::string detail_of(const EventView& event) { return event.detail.value_or(""); }

// The latest result of a check other than this event and not after it, with data.
const EventView* earlier_result(const ReaderContext& context, const EventView& event, std::string_view check) {
  // Walks from the end, so the first match is the latest. Results without data are skipped, which
  // lets callers use the data of a returned event without testing it.
  for (const EventView& other : std::views::reverse(context.events)) {
    if (other.kind != "gate_result" || other.id == event.id || other.wall_ms > event.wall_ms || !other.data) continue;
    if (is(*other.data, "check", check)) return &other;
  }
  return nullptr;
}

// The same result told already: it waited for the author with the same detail.
bool told_already(const EventView* earlier, const EventView& event) {
  // The details are compared as optionals, so two results that both lack one count as the same.
  return earlier && is_true(*earlier->data, "needsAuthor") && earlier->detail == event.detail;
}

}  // namespace

// Speaks only of turns whose end is recorded under this person's name. The turn's prompt shows who
// started it, and the body is the last thing the agent said in that turn, or empty if it said
// nothing.
std::optional<Told> agent_finished(const ReaderContext& context, const EventView& event, const json& data) {
  if (event.author != context.me) return std::nullopt;
  auto prompt = std::ranges::find_if(context.events, [&](const EventView& other) {
    return other.kind == "prompt" && other.turn == event.turn;
  });
  // Turns a check started or a teammate asked for are not the author's to hear of.
  if (prompt != context.events.end() && prompt->data &&
      (field(*prompt->data, "check") || field(*prompt->data, "requestedBy"))) {
    return std::nullopt;
  }
  // A cancelled turn is passed over before the error is looked at, so it stays silent even if it
  // carries one.
  if (is(data, "stopReason", "cancelled")) return std::nullopt;
  // An error replaces the usual wording, and its text becomes the body.
  if (auto error = text_of(data, "error")) {
    return Told{"Your agent stopped: " + std::string(context.title), kAgent, std::move(*error)};
  }
  std::string body;
  for (const EventView& other : std::views::reverse(context.events)) {
    if (other.kind != "agent_message" || other.turn != event.turn) continue;
    body = other.text.value_or("");
    break;
  }
  return Told{"Your agent finished: " + std::string(context.title), kAgent, std::move(body)};
}

std::optional<Told> agent_asks(const ReaderContext& context, const EventView& event, const json& data) {
  if (!is(data, "op", "posted")) return std::nullopt;
  const json* questions = field(data, "questions");
  // Questions that are missing or not an array count as 0, which takes the plural wording.
  std::size_t n = questions && questions->is_array() ? questions->size() : 0;
  std::string title = n == 1 ? "Your agent asks a question: " + std::string(context.title)
                             : "Your agent asks " + std::to_string(n) + " questions: " + std::string(context.title);
  return Told{std::move(title), kAgent, event.text.value_or("")};
}

// A person's own review is not told to them, and a verdict other than the two below gives nothing.
std::optional<Told> reviewed(const ReaderContext& context, const EventView& event, const json& data) {
  auto verdict = text_of(data, "verdict");
  if (!verdict || event.author == context.me) return std::nullopt;
  std::string title;
  if (*verdict == "request_changes") {
    title = event.author + " asks for changes on " + std::string(context.title);
  } else if (*verdict == "approve") {
    title = event.author + " approved " + std::string(context.title);
  } else {
    return std::nullopt;
  }
  return Told{std::move(title), kReview, detail_of(event)};
}

std::optional<Told> asked(const ReaderContext& context, const EventView& event, const json& data) {
  if (event.author == context.me) return std::nullopt;
  // Feedback is told as such; any other intent, or none, reads as a question to the agent.
  std::string title = is(data, "intent", "feedback") ? event.author + " has feedback on " + std::string(context.title)
                                                     : event.author + " asks your agent about " + std::string(context.title);
  return Told{std::move(title), kReview, event.text.value_or("")};
}

// Tells failures each time, a pass only after a wait, and a wait only when it needs the author and
// was not told before. The names "conflicts" and "landing" get wording of their own.
std::optional<Told> check_reported(const ReaderContext& context, const EventView& event, const json& data) {
  std::string name = text_of(data, "check").value_or("");
  auto verdict = text_of(data, "verdict");
  if (!verdict) return std::nullopt;
  const std::string title(context.title);
  const EventView* previous = earlier_result(context, event, name);
  std::string told;
  if (*verdict == "fail") {
    told = name == "conflicts" ? "The conflicts in " + title + " need you"
           : name == "landing" ? "Landing " + title + " stopped"
                               : "Check " + name + " failed: " + title;
  } else if (*verdict == "pass") {
    // Only a check that waited for the author is worth telling them it passed.
    if (name == "landing" || !previous || !is(*previous->data, "verdict", "pending")) return std::nullopt;
    told = "Check " + name + " passed: " + title;
  } else if (*verdict == "pending") {
    // A repeated wait with the same detail stays silent, while a changed detail is told again.
    if (!is_true(data, "needsAuthor") || told_already(previous, event)) return std::nullopt;
    told = name == "landing" ? "Landing " + title + " waits for you" : "Check " + name + " waits for you: " + title;
  } else {
    return std::nullopt;
  }
  return Told{std::move(told), kCheck, detail_of(event)};
}

std::optional<Told> left_queue(const ReaderContext& context, const EventView& event, const json& data) {
  if (!is(data, "action", "left")) return std::nullopt;
  return Told{std::string(context.title) + " left the queue", kCheck, detail_of(event)};
}

std::optional<Told> landed(const ReaderContext& context, const EventView& event, const json&) {
  // The event's text is lowered to run on from the title as one sentence.
  return Told{std::string(context.title) + " " + qv_sync::search::lower(event.text.value_or("")), kCheck, {}};
}

std::optional<Told> landing(const ReaderContext& context, const EventView& event, const json& data) {
  const std::string title(context.title);
  if (is(data, "state", "landed")) {
    return Told{title + " landed on " + text_of(data, "target").value_or("its target"), kCheck, {}};
  }
  // Of the states, only landed and stuck lead to a notice.
  if (!is(data, "state", "stuck")) return std::nullopt;
  // The landing check's own result may have told it already.
  if (told_already(earlier_result(context, event, "landing"), event)) return std::nullopt;
  return Told{"Landing " + title + " waits for you", kCheck, detail_of(event)};
}

std::string clip(std::string_view body) {
  std::string plain(qv_model::utf8::trim(body));
  for (std::string_view mark : {std::string_view("**"), std::string_view("`")}) {
    // The search goes on from the place of the removal, since the following text has moved up to
    // it.
    for (auto at = plain.find(mark); at != std::string::npos; at = plain.find(mark, at)) plain.erase(at, mark.size());
  }
  std::string joined;
  std::size_t lines = 0;
  for (auto piece : std::views::split(std::string_view(plain), '\n')) {
    std::string_view line = qv_model::utf8::trim(std::string_view(piece.begin(), piece.end()));
    if (line.empty()) continue;
    // Counts lines with text only; the fourth one ends the loop, and blank lines are skipped above
    // without being counted.
    if (lines++ == kClipLines) break;
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  // Spaces at the cut are trimmed before the mark, so it follows directly on the last word. The
  // result is at most 200 characters plus the ellipsis.
  if (qv_model::utf8::length(joined) <= kClipLength) return joined;
  return std::string(qv_model::utf8::trim_end(qv_model::utf8::first(joined, kClipLength))) + "…";
}

}  // namespace qv_client_core::notices
