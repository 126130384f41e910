#pragma once
// The payload records: one record type per kind of event, written as CBOR maps.
//
// Every record type R has `R::KIND`, and is written with `to_payload(record)` and
// read with `from_payload<R>(payload)`. Field order is writing order; a comment
// on a field says when it is left out of the map.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_model/event.hpp"
#include "qv_model/kind.hpp"

namespace qv_model::payload {

// How far one device's chain of a stream has been taken into account.
struct CursorEntry {
  std::string device;     // the device id, hyphenated
  std::uint64_t seq = 0;  // the highest device_seq covered
  friend bool operator==(const CursorEntry&, const CursorEntry&) = default;
};

// Messages

// One block of the agent's text; messages and thoughts share one form.
template <KnownKind K>
struct TextBlock {
  static constexpr KnownKind KIND = K;
  std::string turn_id;
  std::uint32_t block = 0;  // numbered from 0 within the turn, messages and thoughts together
  std::string text;
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
using AgentMessage = TextBlock<KnownKind::agent_message>;
using Thought = TextBlock<KnownKind::thought>;

// A message the author posted into the stream outside a turn.
struct Chat {
  static constexpr KnownKind KIND = KnownKind::chat;
  std::string body;
  std::optional<Hash32> reply_to;  // never set by this system
  friend bool operator==(const Chat&, const Chat&) = default;
};

// Turns and sessions

// One setting of an agent session with the value chosen for it.
struct ConfigChoice {
  std::string id;
  std::string name;
  std::string value;  // a choice's value, or "true"/"false"
  std::string label;  // a choice's display name, or "on"/"off"
  friend bool operator==(const ConfigChoice&, const ConfigChoice&) = default;
};

struct TurnStart {
  static constexpr KnownKind KIND = KnownKind::turn_start;
  std::string turn_id;                          // a version 7 UUID, the turn's TxnId as text
  std::string agent;                            // "agent" when no name is known
  std::optional<std::string> agent_version;
  std::optional<std::string> snapshot_before;   // snapshot commit before the turn
  std::vector<ConfigChoice> config;
  std::optional<std::string> session;           // the agent protocol's session id
  bool resumed = false;                         // the context told only what came since the session's last turn
  std::vector<CursorEntry> context_through;     // how far the stream context reached
  std::optional<std::string> head;              // HEAD's commit when the turn began
  std::optional<std::string> branch;            // none when HEAD was detached
  friend bool operator==(const TurnStart&, const TurnStart&) = default;
};

struct TurnUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_read_tokens;
  std::optional<std::uint64_t> context_used;
  std::optional<std::uint64_t> context_size;
  std::optional<double> cost;  // in `currency`
  std::optional<std::string> currency;
  friend bool operator==(const TurnUsage&, const TurnUsage&) = default;
};

struct TurnEnd {
  static constexpr KnownKind KIND = KnownKind::turn_end;
  std::string turn_id;
  std::optional<std::string> snapshot_after;
  std::optional<std::string> stop_reason;  // none when the prompt failed or the turn was interrupted
  std::optional<std::string> error;        // why the turn failed, for the author
  std::vector<std::string> skipped;        // what the turn's snapshots did not take in
  std::optional<TurnUsage> usage;
  std::optional<std::string> last_message_id;
  friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
};

struct TurnReverted {
  static constexpr KnownKind KIND = KnownKind::turn_reverted;
  std::string turn_id;
  std::vector<std::string> restored;  // paths put back as they were before the turn
  std::vector<std::string> kept;      // paths left alone: they changed again since
  friend bool operator==(const TurnReverted&, const TurnReverted&) = default;
};

struct SessionForked {
  static constexpr KnownKind KIND = KnownKind::session_forked;
  std::string session;       // the new session
  std::string from_session;  // the session it was forked from
  std::string after_turn;    // the last turn whose conversation it holds
  std::string message_id;    // the agent's message at which the conversation was cut
  std::vector<CursorEntry> through;
  friend bool operator==(const SessionForked&, const SessionForked&) = default;
};

// Prompts, attachments, summaries and the author's own edits

struct Prompt {
  static constexpr KnownKind KIND = KnownKind::prompt;
  std::string turn_id;
  std::string text;
  std::vector<std::string> attachments;       // names, each also an Attachment event
  std::optional<std::string> context;         // the stream context sent with the prompt
  std::optional<std::string> request;         // a teammate's request this carries out
  std::optional<std::string> requested_by;
  std::optional<std::string> check;           // the check this turn runs
  std::optional<std::string> via;             // the outside editor it came through
  bool steered = false;                       // sent into the turn under way
  bool nudged = false;                        // sent by the program itself; left out when false
  std::optional<std::string> woken_by;        // commands of ended background processes, one per line
  std::optional<std::string> woken_from;
  std::optional<std::string> redo_of;         // the detour done again
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

struct Attachment {
  static constexpr KnownKind KIND = KnownKind::attachment;
  std::string turn_id;
  std::string name;
  std::optional<std::string> mime;
  Bytes data;  // the whole content
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct HumanEdit {
  static constexpr KnownKind KIND = KnownKind::human_edit;
  std::string snapshot_before;
  std::string snapshot_after;
  std::vector<std::string> written;  // files saved through the program's editor; left out when empty
  friend bool operator==(const HumanEdit&, const HumanEdit&) = default;
};

struct ContextSummary {
  static constexpr KnownKind KIND = KnownKind::context_summary;
  std::string text;
  std::vector<CursorEntry> through;  // required, may be empty
  std::optional<std::string> model;
  friend bool operator==(const ContextSummary&, const ContextSummary&) = default;
};

// Tools, permissions, file changes and redactions

struct ToolCall {
  static constexpr KnownKind KIND = KnownKind::tool_call;
  std::string turn_id;
  std::string call_id;
  std::string title;
  std::optional<std::string> tool_kind;
  std::optional<std::string> input;        // raw input as compact JSON, at most 16384 bytes
  std::optional<std::string> tool_name;
  std::optional<std::string> parent_call;  // the call that started the subagent making this one
  std::optional<std::string> plan;         // left out when none
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// One file edit a tool call reported.
struct ToolDiff {
  std::string path;
  std::optional<std::string> old_text;  // none for a new file
  std::string new_text;
  friend bool operator==(const ToolDiff&, const ToolDiff&) = default;
};

struct ToolResult {
  static constexpr KnownKind KIND = KnownKind::tool_result;
  std::string turn_id;
  std::string call_id;
  std::string status;  // "completed" or "failed"
  std::optional<std::string> output;
  bool truncated = false;  // required: output was cut to its limit
  std::optional<std::string> title;
  std::optional<std::string> tool_kind;
  std::optional<std::string> input;
  std::vector<ToolDiff> diffs;
  std::optional<std::string> tool_name;
  std::optional<std::string> parent_call;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

struct Permission {
  static constexpr KnownKind KIND = KnownKind::permission;
  std::string turn_id;
  std::string call_id;
  std::string title;
  std::optional<std::string> decision;  // the chosen option's kind; none when cancelled
  std::string by;
  std::optional<std::string> choice;    // the chosen option's name; left out when none
  friend bool operator==(const Permission&, const Permission&) = default;
};

struct FileChange {
  static constexpr KnownKind KIND = KnownKind::file_change;
  std::optional<std::string> turn_id;  // none for the author's own changes
  std::string path;
  std::optional<std::string> old_path;  // before a rename
  std::string op;                       // git's status letter: A, D, M, R or T
  std::optional<std::string> old_blob;
  std::optional<std::string> new_blob;
  std::string source;                   // "agent", "process" or "human"
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct Redact {
  static constexpr KnownKind KIND = KnownKind::redact;
  std::string payload_hash;  // of the withheld event, as 64 hex digits
  std::string reason;
  std::optional<std::string> turn_id;
  std::optional<std::string> call_id;
  std::optional<std::uint32_t> block;
  friend bool operator==(const Redact&, const Redact&) = default;
};

// Comments, reviews, checks and annotations

// The line a comment sits on, in the change that was shown.
struct CommentAnchor {
  std::string path;
  std::string side;  // "new" or "old"
  std::uint32_t line = 0;
  std::string line_text;
  std::optional<std::string> turn;
  std::optional<std::string> from_snapshot;
  std::optional<std::string> to_snapshot;
  friend bool operator==(const CommentAnchor&, const CommentAnchor&) = default;
};

struct Comment {
  static constexpr KnownKind KIND = KnownKind::comment;
  std::string comment_id;
  std::string op;  // "add", "edit", "delete", "resolve" or "reopen"
  std::optional<std::string> body;
  std::optional<CommentAnchor> anchor;
  std::optional<std::string> parent;  // a reply's thread
  bool agent = false;                 // the stream agent's answer
  std::optional<std::string> asked_by;
  friend bool operator==(const Comment&, const Comment&) = default;
};

struct Review {
  static constexpr KnownKind KIND = KnownKind::review;
  std::string review_id;
  std::string verdict;  // "approve", "request_changes" or "revoke"
  std::string fingerprint;
  std::string head;
  std::optional<std::string> note;
  friend bool operator==(const Review&, const Review&) = default;
};

struct GateResult {
  static constexpr KnownKind KIND = KnownKind::gate_result;
  std::string gate;
  std::string head;
  std::string verdict;  // "pass", "fail" or "pending"
  std::string summary;
  std::optional<std::string> url;
  std::optional<std::uint64_t> recheck_ms;
  std::optional<std::string> turn_id;
  bool needs_author = false;  // left out when false
  friend bool operator==(const GateResult&, const GateResult&) = default;
};

struct Annotation {
  static constexpr KnownKind KIND = KnownKind::annotation;
  std::string target;  // "changes:" + a turn id, or a key beginning "why:"
  std::string text;
  std::optional<std::string> model;
  friend bool operator==(const Annotation&, const Annotation&) = default;
};

// Questions, requests and detours

struct AskedQuestion {
  std::string id;  // "q" + 8 hex digits
  std::string text;
  std::vector<std::string> choices;
  std::optional<std::string> context;
  friend bool operator==(const AskedQuestion&, const AskedQuestion&) = default;
};

struct QuestionAnswer {
  std::string id;
  std::string question;
  std::string answer;
  friend bool operator==(const QuestionAnswer&, const QuestionAnswer&) = default;
};

struct AgentQuestion {
  static constexpr KnownKind KIND = KnownKind::agent_question;
  std::string op;  // "posted", "answered" or "moved"
  std::string turn_id;
  std::vector<AskedQuestion> questions;
  std::vector<QuestionAnswer> answers;
  friend bool operator==(const AgentQuestion&, const AgentQuestion&) = default;
};

struct AgentRequest {
  static constexpr KnownKind KIND = KnownKind::agent_request;
  std::string request_id;
  std::string op;      // "ask" or "decline"
  std::string intent;  // "question" or "feedback"; empty on "decline"
  std::string text;
  std::optional<std::string> comment;
  friend bool operator==(const AgentRequest&, const AgentRequest&) = default;
};

struct Detour {
  static constexpr KnownKind KIND = KnownKind::detour;
  std::string detour_id;
  std::string op;  // "fold" or "unfold"
  std::vector<std::string> turns;
  std::string lesson;
  std::string by;
  friend bool operator==(const Detour&, const Detour&) = default;
};

// Streams, origins and branches

struct StreamMeta {
  static constexpr KnownKind KIND = KnownKind::stream_meta;
  std::string title;
  std::optional<std::string> repo;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<std::string> base_sha;
  std::optional<std::string> project;
  std::optional<std::string> owner;
  std::optional<std::string> remote;
  std::optional<std::string> continues;              // left out when none
  std::optional<std::uint64_t> took_branch_ms;       // left out when none
  std::optional<std::uint64_t> review_asked_ms;      // left out when none
  friend bool operator==(const StreamMeta&, const StreamMeta&) = default;
};

struct StreamOrigin {
  static constexpr KnownKind KIND = KnownKind::stream_origin;
  std::string from_stream;
  std::string from_title;
  std::string summary;
  std::optional<std::string> model;
  friend bool operator==(const StreamOrigin&, const StreamOrigin&) = default;
};

struct BranchHead {
  static constexpr KnownKind KIND = KnownKind::branch_head;
  std::string branch;
  std::string target;
  std::string head;
  std::string base;
  std::string head_tree;
  std::string base_tree;
  std::string fingerprint;
  std::optional<std::string> policy;
  bool personal_policy = false;  // left out when false
  friend bool operator==(const BranchHead&, const BranchHead&) = default;
};

struct HeadMoved {
  static constexpr KnownKind KIND = KnownKind::head_moved;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> branch;
  std::vector<std::string> commits;  // required: short id, a space, the subject; newest first
  friend bool operator==(const HeadMoved&, const HeadMoved&) = default;
};

// Commits

// What identifies a commit's work apart from its id.
struct CommitIdentity {
  std::string author;           // e-mail address
  std::int64_t authored = 0;    // author time in seconds, as git keeps it
  std::string message;          // 32 hex digits of the message hash
  std::optional<std::string> patch;
  // The matching key: author, authored and message joined by the unit separator.
  std::string authorship() const;
  friend bool operator==(const CommitIdentity&, const CommitIdentity&) = default;
};

struct CommitObserved {
  static constexpr KnownKind KIND = KnownKind::commit_observed;
  std::string sha;
  std::string subject;
  std::optional<std::string> branch;
  std::string relation;  // "created", "inherited", "merged" or "dropped"
  std::optional<std::string> submodule;
  std::optional<CommitIdentity> identity;
  friend bool operator==(const CommitObserved&, const CommitObserved&) = default;
};

struct Rewrite {
  static constexpr KnownKind KIND = KnownKind::rewrite;
  std::vector<std::string> old;
  std::string new_;  // written under the key "new"
  std::string subject;
  std::string cause;  // "amend", "rebase", "squash", "found" or "queue"
  std::optional<CommitIdentity> identity;
  friend bool operator==(const Rewrite&, const Rewrite&) = default;
};

// Landing and the merge queue

struct LandIntent {
  static constexpr KnownKind KIND = KnownKind::land_intent;
  std::string state;  // "on", "off", "stuck", "resumed" or "landed"
  std::string target;
  bool queue = false;
  bool switch_after = false;
  std::optional<std::string> reason;
  std::optional<std::string> sha;
  friend bool operator==(const LandIntent&, const LandIntent&) = default;
};

struct QueueConflict {
  std::vector<std::string> files;
  std::optional<std::string> target_was;
  std::optional<std::string> with;
  std::optional<std::string> with_stream;
  friend bool operator==(const QueueConflict&, const QueueConflict&) = default;
};

// Written by the team server only; read here.
struct Queue {
  static constexpr KnownKind KIND = KnownKind::queue;
  static constexpr bool read_only = true;
  std::string action;  // "enqueued", "candidate", "green", "left" or the server's own word
  std::string target;
  std::string head;
  std::optional<std::string> candidate;
  std::optional<std::string> base;
  std::optional<std::string> after;
  std::optional<std::string> branch;
  std::optional<std::string> reason;
  std::optional<std::string> by;
  std::optional<QueueConflict> conflict;
  friend bool operator==(const Queue&, const Queue&) = default;
};

// Written by the team server only; read here.
struct Landed {
  static constexpr KnownKind KIND = KnownKind::landed;
  static constexpr bool read_only = true;
  std::string target;
  std::string sha;
  friend bool operator==(const Landed&, const Landed&) = default;
};

// The Body interface.

template <class R>
concept Body = requires {
  { R::KIND } -> std::convertible_to<KnownKind>;
};

template <class R>
concept WritableBody = Body<R> && !requires { R::read_only; };

template <WritableBody R>
std::expected<Payload, CodecError> to_payload(const R& record);

template <Body R>
std::expected<R, CodecError> from_payload(ByteView bytes);

template <Body R>
std::expected<R, CodecError> from_payload(const Payload& payload) {
  return from_payload<R>(ByteView(payload.bytes));
}

// JSON forms.

// Compact, keys "id", "name", "value", "label" in that order.
std::string config_choices_to_json(const std::vector<ConfigChoice>& choices);
// An array of objects (keys in any order) or of four-string arrays.
std::expected<std::vector<ConfigChoice>, std::string> config_choices_from_json(std::string_view text);

nlohmann::ordered_json to_json(const AskedQuestion& question);
nlohmann::ordered_json to_json(const QuestionAnswer& answer);
nlohmann::ordered_json to_json(const QueueConflict& conflict);

}  // namespace qv_model::payload

namespace qv_model {
using namespace qv_model::payload;  // NOLINT: the records are the library's vocabulary
}
