#pragma once
// The review status of a stream's latest head: whether it may land and what
// stands in the way, computed from the stream's events alone, with the check
// runs that are due at the time asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/acked.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::review {

// A check turn that has not ended after this long no longer counts as running.
inline constexpr std::uint64_t kCheckRunsFor = 1'800'000;

// One prompt of the stream, as far as the status reads it.
struct PromptFact {
  std::string author;
  std::string turn_id;
  std::optional<std::string> check;  // the check the turn runs
  std::uint64_t at_ms = 0;
  bool by_author = false;  // typed by a person: no request, no check, not woken, not a nudge
  friend bool operator==(const PromptFact&, const PromptFact&) = default;
};

// The stream's prompts and turn ends, kept between computations so that each
// one decodes only what was recorded since.
struct TurnFacts {
  std::vector<PromptFact> prompts;           // in log order
  std::unordered_set<std::string> ended;     // turns with a turn end
  std::size_t prompt_count = 0;              // prompt events folded in
  std::size_t end_count = 0;                 // turn end events folded in
  std::uint64_t generation = 0;              // of the log they were folded from
  std::optional<qv_model::Hash32> last_prompt;
  std::optional<qv_model::Hash32> last_end;
  // Folded events whose payload the log did not hold then: a later payload
  // changes them without moving any count or id.
  std::size_t unread = 0;

  // Folds what `log` recorded since, or all of it again when the facts were
  // folded from another state of the log that no longer matches.
  void update(const qv_log::StreamLog& log);
};

// The latest recorded head.
struct HeadView {
  std::string branch;
  std::string target;
  std::string head;
  std::string base;
  std::string fingerprint;
  bool has_policy = false;
  bool personal_policy = false;
  std::uint64_t at_ms = 0;
  friend bool operator==(const HeadView&, const HeadView&) = default;
};

// One condition of landing.
struct GateView {
  std::string id;
  std::string label;
  std::string state;  // "pass", "fail" or "waiting"
  std::optional<std::string> detail;
  friend bool operator==(const GateView&, const GateView&) = default;
};

// One check, the landing or the conflict resolution for this head.
struct CheckView {
  std::string name;
  std::optional<std::string> skill;
  std::string run;
  bool required = false;
  bool fix = false;
  std::string state;  // "pass", "fail", "pending", "running", "not_run" or "waiting"
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::uint64_t> at_ms;
  std::optional<std::uint64_t> recheck_ms;  // while pending
  std::optional<std::string> turn;          // running it now, else the one that reported
  bool needs_author = false;                // while pending
  friend bool operator==(const CheckView&, const CheckView&) = default;
};

struct ReviewStatus {
  std::optional<HeadView> head;
  std::optional<std::string> author;  // the owner's handle
  std::optional<std::string> policy_error;
  std::uint32_t approvals_needed = 0;
  std::vector<engine::review::ReviewView> reviews;
  std::uint64_t unresolved_comments = 0;
  std::vector<CheckView> checks;
  std::vector<GateView> gates;
  bool ready = false;
  bool in_review = false;
  bool uses_queue = false;
  std::optional<engine::review::QueueView> queue;
  std::optional<std::string> left_queue;
  bool lands_by_agent = false;
  std::optional<std::string> land_skill;
  std::optional<CheckView> landing;
  std::optional<CheckView> resolution;
  std::optional<std::string> resolution_waiting;  // the engine fills it
  std::optional<engine::review::LandIntentView> land_intent;
  friend bool operator==(const ReviewStatus&, const ReviewStatus&) = default;
};

// The status and the check runs due at `now`. Never fails: a policy that does
// not read is part of the answer. `acknowledged` is this device's highest
// sequence in the stream that the team server has; `other_steps` are the logs
// of the other streams of the branch chain, in chain order.
std::pair<ReviewStatus, std::vector<CheckRun>> status_of(const qv_log::StreamLog& log, const TurnFacts& facts,
                                                         std::uint64_t open_threads, const qv_model::DeviceId& device,
                                                         std::uint64_t acknowledged, std::uint64_t now,
                                                         const std::vector<const qv_log::StreamLog*>& other_steps);

nlohmann::ordered_json to_json(const HeadView& view);
nlohmann::ordered_json to_json(const GateView& view);
nlohmann::ordered_json to_json(const CheckView& view);
nlohmann::ordered_json to_json(const ReviewStatus& status);

// A stream's review status and reviewers' verdicts, as the engine holds them.
// The status at `now` and the check runs due then, kept per stream and
// handed back while nothing it depends on has changed.
EngineResult<std::pair<ReviewStatus, std::vector<CheckRun>>> status_at(Engine& engine, std::string_view stream,
                                                                       std::uint64_t now_ms);
// The status with what lives outside the log: a waiting conflict resolution, the land note.
EngineResult<ReviewStatus> review_status(Engine& engine, std::string_view stream, std::uint64_t now_ms);
// Records a reviewer's verdict on the stream's latest head; the status after it.
EngineResult<ReviewStatus> review(Engine& engine, std::string_view stream, std::string_view verdict,
                                  std::optional<std::string_view> note, std::uint64_t now_ms);
// Puts the stream up for review; the first time stays.
EngineResult<void> ask_review(Engine& engine, std::string_view stream, std::uint64_t now_ms);
// Records the head the branch watcher saw; false when it is the latest recorded one.
EngineResult<bool> note_branch_head(Engine& engine, std::string_view stream, qv_model::BranchHead head,
                                    std::uint64_t now_ms);
// Whether a check report came from the turn.
EngineResult<bool> turn_reported(const Engine& engine, std::string_view stream, std::string_view turn);
// The earliest time after `now_ms` at which a review status worked out
// before changes by time alone (a check's running time ends, a pending
// report is due again); none when no such time is known.
std::optional<std::uint64_t> next_time_break(const Engine& engine, std::uint64_t now_ms);


// What a stream waits for while its agent resolves a conflict the merge queue
// met, kept in "resolve:" + stream id (written in land/resolution.hpp). The
// review status tells it, so it and its reading sit here, below the landing.
struct Waiting {
  std::vector<std::string> files;          // the files in conflict
  std::optional<std::string> target_was;   // the target's commit when a stream ahead conflicted; none: the target itself
  std::optional<std::string> with;         // the title of the stream it conflicts with
  std::optional<std::string> with_stream;  // that stream's id
  friend bool operator==(const Waiting&, const Waiting&) = default;
};

// The setting that holds the stream's wait.
std::string wait_key(std::string_view stream);
// All four keys in order, an absent value as null.
std::string waiting_json(const Waiting& waiting);
// An object with "files" and any of the other three in any order, or an array
// of the four in order; none for anything else.
std::optional<Waiting> read_waiting(std::string_view text);
// The stream's wait; none also when the store fails or the value does not read.
std::optional<Waiting> resolving(Engine& engine, std::string_view stream);

// What a conflict resolution waits for, in words for the review status.
std::string waiting_sentence(const Waiting& waiting);

}  // namespace qv_client_core::review
