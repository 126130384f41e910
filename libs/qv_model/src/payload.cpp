/*
 * Binds record bodies to their key names, encodes and decodes them as payloads, and turns a few
 * nested types into JSON. Each Schema pairs key strings with member pointers, marked Req or Opt;
 * to_payload and from_payload hand the body to record::encode and record::decode, which work from
 * that schema. Both templates are defined here, so the macro list after them decides which bodies
 * other units can link against, and it has to follow the schemas it uses. JSON is a separate path:
 * ConfigChoice lists go both ways, while questions, answers and queue conflicts are only written.
 */
#include "qv_model/payload.hpp"

#include "qv_model/strict_json.hpp"
#include "record.hpp"

namespace qv_model::record {

using namespace qv_model::payload;
using enum Omit;

// The string is the key in the record and the pointer is the member it belongs to, so a member can
// be renamed freely, while a changed string no longer matches records already written. CursorEntry
// has no line in the instantiation list below: it gets a schema, but no payload functions of its
// own.
template <>
struct Schema<CursorEntry> {
  static constexpr std::string_view name = "CursorEntry";
  using Fields = std::tuple<Req<"device", &CursorEntry::device>, Req<"seq", &CursorEntry::seq>>;
};

// One partial specialisation serves each K, so text blocks of different kinds share these three
// required keys and the same schema name. Neither the keys nor the name tell the kind; that has to
// come from outside the body.
template <KnownKind K>
struct Schema<TextBlock<K>> {
  static constexpr std::string_view name = "AgentMessage";
  using Fields = std::tuple<Req<"turn_id", &TextBlock<K>::turn_id>, Req<"block", &TextBlock<K>::block>,
                            Req<"text", &TextBlock<K>::text>>;
};

template <>
struct Schema<Chat> {
  static constexpr std::string_view name = "Chat";
  using Fields = std::tuple<Req<"body", &Chat::body>, Opt<"reply_to", &Chat::reply_to>>;
};

// The same four keys are spelled out again in config_choices_to_json and config_choices_from_json,
// which do not use this schema. A change to one has to be made in the others.
template <>
struct Schema<ConfigChoice> {
  static constexpr std::string_view name = "ConfigChoice";
  using Fields = std::tuple<Req<"id", &ConfigChoice::id>, Req<"name", &ConfigChoice::name>,
                            Req<"value", &ConfigChoice::value>, Req<"label", &ConfigChoice::label>>;
};

// Just turn_id and agent are required; code that reads a TurnStart has to cope with each of the
// other eight being absent.
template <>
struct Schema<TurnStart> {
  static constexpr std::string_view name = "TurnStart";
  using Fields = std::tuple<
      Req<"turn_id", &TurnStart::turn_id>, Req<"agent", &TurnStart::agent>,
      Opt<"agent_version", &TurnStart::agent_version>, Opt<"snapshot_before", &TurnStart::snapshot_before>,
      Opt<"config", &TurnStart::config>, Opt<"session", &TurnStart::session>, Opt<"resumed", &TurnStart::resumed>,
      Opt<"context_through", &TurnStart::context_through>, Opt<"head", &TurnStart::head>,
      Opt<"branch", &TurnStart::branch>>;
};

// Nothing here is required, so usage with no figures at all is still a valid record, and
// total_tokens may come without the parts it sums.
template <>
struct Schema<TurnUsage> {
  static constexpr std::string_view name = "TurnUsage";
  using Fields = std::tuple<
      Opt<"input_tokens", &TurnUsage::input_tokens>, Opt<"output_tokens", &TurnUsage::output_tokens>,
      Opt<"total_tokens", &TurnUsage::total_tokens>, Opt<"cached_read_tokens", &TurnUsage::cached_read_tokens>,
      Opt<"context_used", &TurnUsage::context_used>, Opt<"context_size", &TurnUsage::context_size>,
      Opt<"cost", &TurnUsage::cost>, Opt<"currency", &TurnUsage::currency>>;
};

// skipped is required although it stands among optional keys, so a record without it does not fit
// the schema, even for a turn that ended with no error.
template <>
struct Schema<TurnEnd> {
  static constexpr std::string_view name = "TurnEnd";
  using Fields = std::tuple<
      Req<"turn_id", &TurnEnd::turn_id>, Opt<"snapshot_after", &TurnEnd::snapshot_after>,
      Opt<"stop_reason", &TurnEnd::stop_reason>, Opt<"error", &TurnEnd::error>, Req<"skipped", &TurnEnd::skipped>,
      Opt<"usage", &TurnEnd::usage>, Opt<"last_message_id", &TurnEnd::last_message_id>>;
};

template <>
struct Schema<TurnReverted> {
  static constexpr std::string_view name = "TurnReverted";
  using Fields = std::tuple<Req<"turn_id", &TurnReverted::turn_id>, Req<"restored", &TurnReverted::restored>,
                            Req<"kept", &TurnReverted::kept>>;
};

// All five keys are required: a fork that lacks its source session, turn or message does not fit
// the schema.
template <>
struct Schema<SessionForked> {
  static constexpr std::string_view name = "SessionForked";
  using Fields = std::tuple<
      Req<"session", &SessionForked::session>, Req<"from_session", &SessionForked::from_session>,
      Req<"after_turn", &SessionForked::after_turn>, Req<"message_id", &SessionForked::message_id>,
      Req<"through", &SessionForked::through>>;
};

// nudged carries the when_false rule where its neighbour steered has the default one, so the two
// flags are not interchangeable when the schema is edited.
template <>
struct Schema<Prompt> {
  static constexpr std::string_view name = "Prompt";
  using Fields = std::tuple<
      Req<"turn_id", &Prompt::turn_id>, Req<"text", &Prompt::text>, Opt<"attachments", &Prompt::attachments>,
      Opt<"context", &Prompt::context>, Opt<"request", &Prompt::request>,
      Opt<"requested_by", &Prompt::requested_by>, Opt<"check", &Prompt::check>, Opt<"via", &Prompt::via>,
      Opt<"steered", &Prompt::steered>, Opt<"nudged", &Prompt::nudged, when_false>,
      Opt<"woken_by", &Prompt::woken_by>, Opt<"woken_from", &Prompt::woken_from>,
      Opt<"redo_of", &Prompt::redo_of>>;
};

template <>
struct Schema<Attachment> {
  static constexpr std::string_view name = "Attachment";
  using Fields = std::tuple<Req<"turn_id", &Attachment::turn_id>, Req<"name", &Attachment::name>,
                            Opt<"mime", &Attachment::mime>, Req<"data", &Attachment::data>>;
};

// written is the one key in these schemas with the when_empty rule; both snapshots are required.
template <>
struct Schema<HumanEdit> {
  static constexpr std::string_view name = "HumanEdit";
  using Fields = std::tuple<Req<"snapshot_before", &HumanEdit::snapshot_before>,
                            Req<"snapshot_after", &HumanEdit::snapshot_after>,
                            Opt<"written", &HumanEdit::written, when_empty>>;
};

template <>
struct Schema<ContextSummary> {
  static constexpr std::string_view name = "ContextSummary";
  using Fields = std::tuple<Req<"text", &ContextSummary::text>, Req<"through", &ContextSummary::through>,
                            Opt<"model", &ContextSummary::model>>;
};

template <>
struct Schema<ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  using Fields = std::tuple<
      Req<"turn_id", &ToolCall::turn_id>, Req<"call_id", &ToolCall::call_id>, Req<"title", &ToolCall::title>,
      Opt<"tool_kind", &ToolCall::tool_kind>, Opt<"input", &ToolCall::input>,
      Opt<"tool_name", &ToolCall::tool_name>, Opt<"parent_call", &ToolCall::parent_call>,
      Opt<"plan", &ToolCall::plan, when_none>>;
};

// new_text is required but old_text is not, so a reader has to handle a diff that has no earlier
// text.
template <>
struct Schema<ToolDiff> {
  static constexpr std::string_view name = "ToolDiff";
  using Fields = std::tuple<Req<"path", &ToolDiff::path>, Opt<"old_text", &ToolDiff::old_text>,
                            Req<"new_text", &ToolDiff::new_text>>;
};

// Carries the same turn_id and call_id keys as ToolCall, which let a result be matched to its
// call. title, required on the call, is optional here, as are tool_kind, input, tool_name and
// parent_call, so a reader may need the call for them.
template <>
struct Schema<ToolResult> {
  static constexpr std::string_view name = "ToolResult";
  using Fields = std::tuple<
      Req<"turn_id", &ToolResult::turn_id>, Req<"call_id", &ToolResult::call_id>,
      Req<"status", &ToolResult::status>, Opt<"output", &ToolResult::output>,
      Req<"truncated", &ToolResult::truncated>, Opt<"title", &ToolResult::title>,
      Opt<"tool_kind", &ToolResult::tool_kind>, Opt<"input", &ToolResult::input>, Opt<"diffs", &ToolResult::diffs>,
      Opt<"tool_name", &ToolResult::tool_name>, Opt<"parent_call", &ToolResult::parent_call>>;
};

// by is required and decision is not, so a record with no decision in it is valid and must not be
// read as a yes or a no.
template <>
struct Schema<Permission> {
  static constexpr std::string_view name = "Permission";
  using Fields = std::tuple<
      Req<"turn_id", &Permission::turn_id>, Req<"call_id", &Permission::call_id>, Req<"title", &Permission::title>,
      Opt<"decision", &Permission::decision>, Req<"by", &Permission::by>,
      Opt<"choice", &Permission::choice, when_none>>;
};

// turn_id is optional, unlike in the tool bodies, so a change can stand outside a turn. The schema
// ties neither old_path nor the two blobs to op; which of them go with which op is left to the
// code that writes and reads the body.
template <>
struct Schema<FileChange> {
  static constexpr std::string_view name = "FileChange";
  using Fields = std::tuple<
      Opt<"turn_id", &FileChange::turn_id>, Req<"path", &FileChange::path>, Opt<"old_path", &FileChange::old_path>,
      Req<"op", &FileChange::op>, Opt<"old_blob", &FileChange::old_blob>, Opt<"new_blob", &FileChange::new_blob>,
      Req<"source", &FileChange::source>>;
};

// The payload hash and the reason are enough for a valid record; turn_id, call_id and block may
// each be absent.
template <>
struct Schema<Redact> {
  static constexpr std::string_view name = "Redact";
  using Fields = std::tuple<Req<"payload_hash", &Redact::payload_hash>, Req<"reason", &Redact::reason>,
                            Opt<"turn_id", &Redact::turn_id>, Opt<"call_id", &Redact::call_id>,
                            Opt<"block", &Redact::block>>;
};

// The text of the line is required along with its number. The two snapshots are optional one by
// one, so one can be there without the other.
template <>
struct Schema<CommentAnchor> {
  static constexpr std::string_view name = "CommentAnchor";
  using Fields = std::tuple<
      Req<"path", &CommentAnchor::path>, Req<"side", &CommentAnchor::side>, Req<"line", &CommentAnchor::line>,
      Req<"line_text", &CommentAnchor::line_text>, Opt<"turn", &CommentAnchor::turn>,
      Opt<"from_snapshot", &CommentAnchor::from_snapshot>, Opt<"to_snapshot", &CommentAnchor::to_snapshot>>;
};

// Only comment_id and op are required, which lets one body serve each op; the schema does not
// demand a body or an anchor for any of them.
template <>
struct Schema<Comment> {
  static constexpr std::string_view name = "Comment";
  using Fields = std::tuple<
      Req<"comment_id", &Comment::comment_id>, Req<"op", &Comment::op>, Opt<"body", &Comment::body>,
      Opt<"anchor", &Comment::anchor>, Opt<"parent", &Comment::parent>, Opt<"agent", &Comment::agent>,
      Opt<"asked_by", &Comment::asked_by>>;
};

template <>
struct Schema<Review> {
  static constexpr std::string_view name = "Review";
  using Fields = std::tuple<Req<"review_id", &Review::review_id>, Req<"verdict", &Review::verdict>,
                            Req<"fingerprint", &Review::fingerprint>, Req<"head", &Review::head>,
                            Opt<"note", &Review::note>>;
};

// needs_author has the when_false rule, while url, recheck_ms and turn_id use the default for
// optional keys.
template <>
struct Schema<GateResult> {
  static constexpr std::string_view name = "GateResult";
  using Fields = std::tuple<
      Req<"gate", &GateResult::gate>, Req<"head", &GateResult::head>, Req<"verdict", &GateResult::verdict>,
      Req<"summary", &GateResult::summary>, Opt<"url", &GateResult::url>,
      Opt<"recheck_ms", &GateResult::recheck_ms>, Opt<"turn_id", &GateResult::turn_id>,
      Opt<"needs_author", &GateResult::needs_author, when_false>>;
};

template <>
struct Schema<Annotation> {
  static constexpr std::string_view name = "Annotation";
  using Fields = std::tuple<Req<"target", &Annotation::target>, Req<"text", &Annotation::text>,
                            Opt<"model", &Annotation::model>>;
};

// Nested type with a JSON form as well: to_json below writes the same four keys, so a new field
// needs adding in both places.
template <>
struct Schema<AskedQuestion> {
  static constexpr std::string_view name = "AskedQuestion";
  using Fields = std::tuple<Req<"id", &AskedQuestion::id>, Req<"text", &AskedQuestion::text>,
                            Opt<"choices", &AskedQuestion::choices>, Opt<"context", &AskedQuestion::context>>;
};

template <>
struct Schema<QuestionAnswer> {
  static constexpr std::string_view name = "QuestionAnswer";
  using Fields = std::tuple<Req<"id", &QuestionAnswer::id>, Req<"question", &QuestionAnswer::question>,
                            Req<"answer", &QuestionAnswer::answer>>;
};

// questions and answers are both optional and op is required, so the schema alone accepts a record
// with both lists or with neither.
template <>
struct Schema<AgentQuestion> {
  static constexpr std::string_view name = "AgentQuestion";
  using Fields = std::tuple<Req<"op", &AgentQuestion::op>, Req<"turn_id", &AgentQuestion::turn_id>,
                            Opt<"questions", &AgentQuestion::questions>, Opt<"answers", &AgentQuestion::answers>>;
};

template <>
struct Schema<AgentRequest> {
  static constexpr std::string_view name = "AgentRequest";
  using Fields = std::tuple<Req<"request_id", &AgentRequest::request_id>, Req<"op", &AgentRequest::op>,
                            Opt<"intent", &AgentRequest::intent>, Opt<"text", &AgentRequest::text>,
                            Opt<"comment", &AgentRequest::comment>>;
};

// detour_id and op are the fixed part. turns, lesson and by are optional whatever op says.
template <>
struct Schema<Detour> {
  static constexpr std::string_view name = "Detour";
  using Fields = std::tuple<Req<"detour_id", &Detour::detour_id>, Req<"op", &Detour::op>,
                            Opt<"turns", &Detour::turns>, Opt<"lesson", &Detour::lesson>, Opt<"by", &Detour::by>>;
};

// A title alone makes a valid record. The last three keys carry the when_none rule and the seven
// before them the default one, so a new optional key needs a choice between the two.
template <>
struct Schema<StreamMeta> {
  static constexpr std::string_view name = "StreamMeta";
  using Fields = std::tuple<
      Req<"title", &StreamMeta::title>, Opt<"repo", &StreamMeta::repo>, Opt<"branch", &StreamMeta::branch>,
      Opt<"target", &StreamMeta::target>, Opt<"base_sha", &StreamMeta::base_sha>,
      Opt<"project", &StreamMeta::project>, Opt<"owner", &StreamMeta::owner>, Opt<"remote", &StreamMeta::remote>,
      Opt<"continues", &StreamMeta::continues, when_none>,
      Opt<"took_branch_ms", &StreamMeta::took_branch_ms, when_none>,
      Opt<"review_asked_ms", &StreamMeta::review_asked_ms, when_none>>;
};

template <>
struct Schema<StreamOrigin> {
  static constexpr std::string_view name = "StreamOrigin";
  using Fields = std::tuple<Req<"from_stream", &StreamOrigin::from_stream>,
                            Req<"from_title", &StreamOrigin::from_title>, Req<"summary", &StreamOrigin::summary>,
                            Opt<"model", &StreamOrigin::model>>;
};

// Seven keys are required, among them both commits and both trees, so a head cannot be recorded
// without its base.
template <>
struct Schema<BranchHead> {
  static constexpr std::string_view name = "BranchHead";
  using Fields = std::tuple<
      Req<"branch", &BranchHead::branch>, Req<"target", &BranchHead::target>, Req<"head", &BranchHead::head>,
      Req<"base", &BranchHead::base>, Req<"head_tree", &BranchHead::head_tree>,
      Req<"base_tree", &BranchHead::base_tree>, Req<"fingerprint", &BranchHead::fingerprint>,
      Opt<"policy", &BranchHead::policy>, Opt<"personal_policy", &BranchHead::personal_policy, when_false>>;
};

// from, to and branch can each be absent, but commits is required, so its key is needed even when
// the head has no earlier place.
template <>
struct Schema<HeadMoved> {
  static constexpr std::string_view name = "HeadMoved";
  using Fields = std::tuple<Opt<"from", &HeadMoved::from>, Opt<"to", &HeadMoved::to>,
                            Opt<"branch", &HeadMoved::branch>, Req<"commits", &HeadMoved::commits>>;
};

// patch is optional and plays no part in authorship(), which builds its key from the three
// required fields.
template <>
struct Schema<CommitIdentity> {
  static constexpr std::string_view name = "CommitIdentity";
  using Fields = std::tuple<Req<"author", &CommitIdentity::author>, Req<"authored", &CommitIdentity::authored>,
                            Req<"message", &CommitIdentity::message>, Opt<"patch", &CommitIdentity::patch>>;
};

template <>
struct Schema<CommitObserved> {
  static constexpr std::string_view name = "CommitObserved";
  using Fields = std::tuple<
      Req<"sha", &CommitObserved::sha>, Req<"subject", &CommitObserved::subject>,
      Opt<"branch", &CommitObserved::branch>, Req<"relation", &CommitObserved::relation>,
      Opt<"submodule", &CommitObserved::submodule>, Opt<"identity", &CommitObserved::identity>>;
};

// The key is "new" while the member is new_, since new is a C++ keyword and cannot name a member.
template <>
struct Schema<Rewrite> {
  static constexpr std::string_view name = "Rewrite";
  using Fields = std::tuple<Req<"old", &Rewrite::old>, Req<"new", &Rewrite::new_>,
                            Req<"subject", &Rewrite::subject>, Req<"cause", &Rewrite::cause>,
                            Opt<"identity", &Rewrite::identity>>;
};

template <>
struct Schema<LandIntent> {
  static constexpr std::string_view name = "LandIntent";
  using Fields = std::tuple<Req<"state", &LandIntent::state>, Req<"target", &LandIntent::target>,
                            Opt<"queue", &LandIntent::queue>, Opt<"switch_after", &LandIntent::switch_after>,
                            Opt<"reason", &LandIntent::reason>, Opt<"sha", &LandIntent::sha>>;
};

// Also written by to_json below, where an absent optional field turns into null.
template <>
struct Schema<QueueConflict> {
  static constexpr std::string_view name = "QueueConflict";
  using Fields = std::tuple<Req<"files", &QueueConflict::files>, Opt<"target_was", &QueueConflict::target_was>,
                            Opt<"with", &QueueConflict::with>, Opt<"with_stream", &QueueConflict::with_stream>>;
};

// Listed below as read-only: this file instantiates from_payload for Queue but no to_payload.
// Landed is treated the same way.
template <>
struct Schema<Queue> {
  static constexpr std::string_view name = "Queue";
  using Fields = std::tuple<
      Req<"action", &Queue::action>, Req<"target", &Queue::target>, Req<"head", &Queue::head>,
      Opt<"candidate", &Queue::candidate>, Opt<"base", &Queue::base>, Opt<"after", &Queue::after>,
      Opt<"branch", &Queue::branch>, Opt<"reason", &Queue::reason>, Opt<"by", &Queue::by>,
      Opt<"conflict", &Queue::conflict>>;
};

template <>
struct Schema<Landed> {
  static constexpr std::string_view name = "Landed";
  using Fields = std::tuple<Req<"target", &Landed::target>, Req<"sha", &Landed::sha>>;
};

}  // namespace qv_model::record

namespace qv_model::payload {

// A body that is not in the list below compiles at the call but fails to link, since the
// definition is visible here alone.
template <WritableBody R>
std::expected<Payload, CodecError> to_payload(const R& record) {
  return record::encode(record);
}

// R appears just in the return type, so a caller has to name it, as in from_payload<Chat>(bytes).
// Failure comes back as a CodecError in the expected.
template <Body R>
std::expected<R, CodecError> from_payload(ByteView bytes) {
  return record::decode<R>(bytes);
}

// Instantiates both directions for one body. The constraints are checked here too, so a type that
// is no WritableBody stops the build at its line.
#define QV_WRITABLE_BODY(R)                                                  \
  template std::expected<Payload, CodecError> to_payload<R>(const R&);      \
  template std::expected<R, CodecError> from_payload<R>(ByteView);
#define QV_READ_ONLY_BODY(R) template std::expected<R, CodecError> from_payload<R>(ByteView);

// Stands after the schemas because a specialisation has to be declared before the first use that
// would instantiate it. A new body needs a Schema above and a line here.
QV_WRITABLE_BODY(AgentMessage)
QV_WRITABLE_BODY(Thought)
QV_WRITABLE_BODY(Chat)
QV_WRITABLE_BODY(TurnStart)
QV_WRITABLE_BODY(TurnEnd)
QV_WRITABLE_BODY(TurnReverted)
QV_WRITABLE_BODY(SessionForked)
QV_WRITABLE_BODY(Prompt)
QV_WRITABLE_BODY(Attachment)
QV_WRITABLE_BODY(HumanEdit)
QV_WRITABLE_BODY(ContextSummary)
QV_WRITABLE_BODY(ToolCall)
QV_WRITABLE_BODY(ToolResult)
QV_WRITABLE_BODY(Permission)
QV_WRITABLE_BODY(FileChange)
QV_WRITABLE_BODY(Redact)
QV_WRITABLE_BODY(Comment)
QV_WRITABLE_BODY(Review)
QV_WRITABLE_BODY(GateResult)
QV_WRITABLE_BODY(Annotation)
QV_WRITABLE_BODY(AgentQuestion)
QV_WRITABLE_BODY(AgentRequest)
QV_WRITABLE_BODY(Detour)
QV_WRITABLE_BODY(StreamMeta)
QV_WRITABLE_BODY(StreamOrigin)
QV_WRITABLE_BODY(BranchHead)
QV_WRITABLE_BODY(HeadMoved)
QV_WRITABLE_BODY(CommitObserved)
QV_WRITABLE_BODY(Rewrite)
QV_WRITABLE_BODY(LandIntent)
QV_READ_ONLY_BODY(Queue)
QV_READ_ONLY_BODY(Landed)

#undef QV_WRITABLE_BODY
#undef QV_READ_ONLY_BODY

std::string CommitIdentity::authorship() const {
  // Joins author, time and message into one key; author "A", time 5 and message "m" give "A",
  // 0x1f, "5", 0x1f, "m". The separators keep the fields apart, so that an author ending in a
  // digit does not run into the time. Two commits that differ just in patch get the same key.
  std::string key;
  // Two of the 22 extra characters are the separators, which leaves 20 for the time. This saves
  // allocations and sets no limit, as the string grows if it must.
  key.reserve(author.size() + message.size() + 22);
  key += author;
  key += '\x1f';
  key += std::to_string(authored);
  key += '\x1f';
  key += message;
  return key;
}

namespace {

using OrderedJson = nlohmann::ordered_json;

// Makes an absent text an explicit null, so the key stays in the object and differs from an empty
// string.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

std::string config_choices_to_json(const std::vector<ConfigChoice>& choices) {
  // Made an array at once: a default value is null, and an empty list would then come out as
  // "null" instead of "[]".
  OrderedJson list = OrderedJson::array();
  for (const ConfigChoice& choice : choices) {
    // nlohmann reads a braced list of pairs that start with strings as an object; the ordered type
    // keeps the keys in the order given.
    list.push_back({{"id", choice.id}, {"name", choice.name}, {"value", choice.value}, {"label", choice.label}});
  }
  // dump throws on a string that is not valid UTF-8.
  return list.dump();
}

// Reads what config_choices_to_json writes, and also takes each choice as a plain array of four
// strings. The first item that does not fit ends the call with an error, and the choices read
// before it are dropped. An empty array gives an empty list.
std::expected<std::vector<ConfigChoice>, std::string> config_choices_from_json(std::string_view text) {
  auto document = strict_json::parse(text);
  if (!document) return std::unexpected(document.error());
  if (!document->is_array()) return std::unexpected("invalid type: expected a sequence of ConfigChoice");
  std::vector<ConfigChoice> choices;
  for (const OrderedJson& item : *document) {
    ConfigChoice choice;
    // Runs parallel to kKeys: index i names the same field in both, so their order must agree. The
    // array form relies on it too, as ["a","b","c","d"] gives id a, name b, value c and label d.
    // The pointers refer to this round's choice, so they are made anew for each item.
    std::string* fields[] = {&choice.id, &choice.name, &choice.value, &choice.label};
    static constexpr const char* kKeys[] = {"id", "name", "value", "label"};
    if (item.is_array()) {
      // Positions carry the meaning here, so a shorter or longer array is refused.
      if (item.size() != 4) return std::unexpected(fmt::format("invalid length {}, expected struct ConfigChoice with 4 elements", item.size()));
      for (std::size_t i = 0; i < 4; ++i) {
        if (!item[i].is_string()) return std::unexpected("invalid type: expected a string");
        *fields[i] = item[i].get<std::string>();
      }
    } else if (item.is_object()) {
      // Looks up just the four known keys, in any order, so further keys in the object are
      // ignored.
      for (std::size_t i = 0; i < 4; ++i) {
        auto found = item.find(kKeys[i]);
        if (found == item.end()) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
        // A null counts as a wrong type, not as a missing field, and is refused as well.
        if (!found->is_string()) return std::unexpected("invalid type: expected a string");
        *fields[i] = found->get<std::string>();
      }
    } else {
      return std::unexpected("invalid type: expected struct ConfigChoice");
    }
    choices.push_back(std::move(choice));
  }
  return choices;
}

// context is written as null when absent, so a reader finds the same four keys on each question.
nlohmann::ordered_json to_json(const AskedQuestion& question) {
  return {{"id", question.id},
          {"text", question.text},
          {"choices", question.choices},
          {"context", optional_text(question.context)}};
}

// All three fields are plain values, so no null stands in for a missing one.
nlohmann::ordered_json to_json(const QuestionAnswer& answer) {
  return {{"id", answer.id}, {"question", answer.question}, {"answer", answer.answer}};
}

// files is written as it is, while the three optional texts go through optional_text, so an
// unknown target or partner shows as null and its key stays.
nlohmann::ordered_json to_json(const QueueConflict& conflict) {
  return {{"files", conflict.files},
          {"target_was", optional_text(conflict.target_was)},
          {"with", optional_text(conflict.with)},
          {"with_stream", optional_text(conflict.with_stream)}};
}

}  // namespace qv_model::payload
