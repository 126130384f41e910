/*
 * Turns events into search entries, choosing for each kind which recorded words can be searched.
 * The entry is built from the event's header, and its text passes through the per-kind choice,
 * then trimming, then a length limit. An event without usable words still gets an entry, only
 * without text.
 */
#include "qv_client_core/engine/words.hpp"

#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::engine::find {
namespace {

// Limits the text kept for one event. It is applied after trimming, so leading blanks do not use
// it up.
constexpr std::size_t kMaxCharacters = 20'000;

template <class Record, class Text>
std::optional<std::string> text_of(const qv_model::Payload& payload, Text text) {
  // A payload that does not decode as the expected record counts as having no words.
  auto record = qv_model::from_payload<Record>(payload);
  if (!record) return std::nullopt;
  return text(*record);
}

std::optional<std::string> raw_words(const qv_model::Kind& kind, const qv_model::Payload& payload) {
  using qv_model::KnownKind;
  using Text = std::optional<std::string>;
  auto known = kind.known();
  // A kind this program does not know has no record type to decode with.
  if (!known) return std::nullopt;
  switch (*known) {
    case KnownKind::stream_meta:
      return text_of<qv_model::StreamMeta>(payload, [](auto& meta) -> Text { return meta.title; });
    case KnownKind::prompt:
      // The program's own nudges are not the author's words.
      return text_of<qv_model::Prompt>(payload, [](auto& prompt) -> Text {
        if (prompt.nudged) return std::nullopt;
        return prompt.text;
      });
    case KnownKind::agent_message:
      return text_of<qv_model::AgentMessage>(payload, [](auto& message) -> Text { return message.text; });
    case KnownKind::comment:
      return text_of<qv_model::Comment>(payload, [](auto& comment) { return comment.body; });
    case KnownKind::chat:
      return text_of<qv_model::Chat>(payload, [](auto& chat) -> Text { return chat.body; });
    case KnownKind::review:
      // The note may be absent; a review with a verdict alone then adds no text.
      return text_of<qv_model::Review>(payload, [](auto& review) { return review.note; });
    case KnownKind::gate_result:
      return text_of<qv_model::GateResult>(payload, [](auto& gate) -> Text {
        // Gate "landing", verdict "pending" and summary "needs a rebase" give "landing pending:
        // needs a rebase", so a search can match the check's name, its outcome or its explanation.
        return gate.gate + " " + gate.verdict + ": " + gate.summary;
      });
    case KnownKind::commit_observed:
      return text_of<qv_model::CommitObserved>(payload, [](auto& commit) -> Text {
        // Commits with another relation to the stream are left out of its searchable text.
        if (commit.relation != "created") return std::nullopt;
        // The sha is kept in full, so a search can match a commit by its id as well as by its
        // subject.
        return commit.sha + " " + commit.subject;
      });
    case KnownKind::rewrite:
      return text_of<qv_model::Rewrite>(payload, [](auto& rewrite) -> Text { return rewrite.new_ + " " + rewrite.subject; });
    case KnownKind::annotation:
      return text_of<qv_model::Annotation>(payload, [](auto& annotation) -> Text { return annotation.text; });
    case KnownKind::context_summary:
      return text_of<qv_model::ContextSummary>(payload, [](auto& summary) -> Text { return summary.text; });
    case KnownKind::stream_origin:
      return text_of<qv_model::StreamOrigin>(payload, [](auto& origin) -> Text {
        return origin.from_title + "\n" + origin.summary;
      });
    case KnownKind::agent_request:
      return text_of<qv_model::AgentRequest>(payload, [](auto& request) -> Text { return request.text; });
    case KnownKind::land_intent:
      return text_of<qv_model::LandIntent>(payload, [](auto& intent) { return intent.reason; });
    // A new kind is not searchable by its words until it gets a case above.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> words_of(const qv_model::Kind& kind, const qv_model::Payload& payload) {
  auto text = raw_words(kind, payload);
  if (!text) return std::nullopt;
  // This is a view into text, which must stay alive until the return copies the part that is kept.
  std::string_view trimmed = qv_model::utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(qv_model::utf8::first(trimmed, kMaxCharacters));
}

// The payload may be null; the entry then has no text but still records the kind, stream, event,
// time and payload hash, all of which come from the event itself.
qv_store::SearchEntry entry(const qv_model::Event& event, const qv_model::Payload* payload) {
  const qv_model::Header& header = event.header();
  return qv_store::SearchEntry{
      .kind = std::string(header.kind.as_str()),
      .text = payload ? words_of(header.kind, *payload) : std::nullopt,
      .stream = header.stream,
      .event = event.id(),
      .at = static_cast<std::int64_t>(header.hlc.wall_ms),
      .payload = header.payload_hash,
  };
}

}  // namespace qv_client_core::engine::find
