/*
 * Works out where a stream stands in review from its log: whose approval counts, what each check
 * last said, which gates pass and which runs are due now. `status_of` starts from the latest
 * branch head, whose policy text decides the gates and checks, and hands the due runs back for the
 * caller to start. Check reports are matched by commit and approvals by fingerprint, so new work
 * sets old results aside. The `to_json` overloads write the status with null for absent values.
 * The functions at the end turn the note about a waiting conflict into text and back, and into a
 * sentence.
 */
#include "qv_client_core/review/status.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "engine/reading.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_client_core::review {

using namespace qv_model;
using qv_log::decoded;
using qv_log::StreamLog;

namespace {

std::string joined(const std::vector<std::string>& handles) {
  std::string text;
  for (const std::string& handle : handles) {
    if (!text.empty()) text += ", ";
    text += handle;
  }
  return text;
}

// Keeps the event's time next to its body, because later steps compare it with the author's
// activity and show it in the views.
struct Report {
  GateResult body;
  std::uint64_t at_ms = 0;
};

// Keeps the log's order, on which `last_report` depends. Events whose body cannot be decoded are
// left out.
std::vector<Report> reports_of(const StreamLog& log) {
  std::vector<Report> reports;
  for (const Event* event : log.ordered_of(KnownKind::gate_result)) {
    if (auto body = decoded<GateResult>(log, *event))
      reports.push_back({std::move(*body), engine::review::time_of(*event)});
  }
  return reports;
}

// Searches from the back, so the latest match wins. A null `head` matches a report for any commit.
// With `lint` reported as fail and then pass on a1, and fail on b2, asking for a1 gives the pass.
// The pointer leads into `reports`, which must not change while it is in use.
const Report* last_report(const std::vector<Report>& reports, const std::string& gate, const std::string* head) {
  for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
    if (it->body.gate == gate && (!head || it->body.head == *head)) return &*it;
  }
  return nullptr;
}

// The latest review of each reviewer other than the owner, over the stream and the other steps.
std::vector<engine::review::ReviewView> reviews_of(const StreamLog& log,
                                                   const std::vector<const StreamLog*>& other_steps,
                                                   const std::optional<std::string>& owner,
                                                   const std::string& fingerprint, const DeviceId& device,
                                                   std::uint64_t acknowledged) {
  std::vector<engine::review::ReviewView> all;
  auto walk = [&](const StreamLog& step, bool other) {
    for (const Event* event : step.ordered_of(KnownKind::review)) {
      const auto& header = event->header();
      // The owner's reviews of their own stream do not count. With no known owner nobody is left
      // out.
      if (owner && header.author == *owner) continue;
      auto review = decoded<Review>(step, *event);
      if (!review) continue;
      // A review written on this device counts as on the server only once its number is
      // acknowledged: with `acknowledged` at 7, number 7 counts and number 8 does not yet. Events
      // from other devices and from the other steps are taken to have come through the server.
      bool on_server = other || header.device != device || header.device_seq <= acknowledged;
      // `current` compares fingerprints and not commits, so a review stays current across a new
      // head as long as the fingerprint is the same.
      all.push_back({.by = header.author,
                     .verdict = std::move(review->verdict),
                     .current = review->fingerprint == fingerprint,
                     .on_server = on_server,
                     .note = std::move(review->note),
                     .head = std::move(review->head),
                     .at_ms = engine::review::time_of(*event)});
    }
  };
  walk(log, false);
  for (const StreamLog* step : other_steps) walk(*step, true);
  // The sort is stable, so reviews with equal times keep the order of the walk, and one from
  // another step then comes after one from this stream and wins.
  std::ranges::stable_sort(all, {}, &engine::review::ReviewView::at_ms);
  std::map<std::string, std::size_t> last;
  // Later positions overwrite earlier ones, which leaves each reviewer's last. For ann, bob, ann
  // the map holds ann at 2 and bob at 1, and the result is bob, ann. The verdict plays no part, so
  // an approval followed by a request for changes is gone.
  for (std::size_t i = 0; i < all.size(); ++i) last[all[i].by] = i;
  std::vector<engine::review::ReviewView> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (last[all[i].by] == i) kept.push_back(std::move(all[i]));
  }
  return kept;
}

std::string approvals_label(std::uint32_t asked) {
  if (asked == 0) return "No approvals needed";
  if (asked == 1) return "1 approval";
  return std::to_string(asked) + " approvals";
}

// Whether a run is due, and as what.
struct Due {
  // True when an earlier report exists for the same commit; the new run is then given that
  // report's summary.
  bool again = false;
  // The time at which the repeat fell due; a first run has none.
  std::optional<std::uint64_t> since;
};

// `report` is set whenever the state is "pending" or "fail", since those states are verdicts taken
// from it. That is why it is read below without a null test.
std::optional<Due> due_of(const std::string& state, const CheckRule& check, const Report* report, bool eligible,
                          std::optional<std::uint64_t> last_activity, std::uint64_t now) {
  // Only activity strictly later than the report counts as an answer to it.
  bool acted_since = report && last_activity && *last_activity > report->at_ms;
  if (state == "pending") {
    // The author's answer comes before the recheck time, so a check that waits for the author runs
    // again at once, even if its recheck lies ahead.
    if (report->body.needs_author && acted_since) return Due{true, last_activity};
    // With a report at 1000 and a recheck at 5000, the check is not due at 4000 and is due at
    // 5000, with 5000 as its time. With no recheck time it is due straight away, dated 1000.
    if (report->body.recheck_ms && *report->body.recheck_ms > now) return std::nullopt;
    return Due{true, report->body.recheck_ms.value_or(report->at_ms)};
  }
  if (state == "not_run" && eligible) return Due{};
  // A failed landing is tried again once the author has acted since. A failed ordinary check is
  // not: it stays failed for this commit, and a new head starts it afresh.
  if (state == "fail" && check.run == "land" && acted_since) return Due{true, last_activity};
  return std::nullopt;
}

// The gate begins as waiting, and only a pass or fail verdict changes that, so a running or
// pending check holds up landing just as one that has not begun.
GateView check_gate(const CheckRule& check, const std::string& state, bool held_back, bool in_review,
                    const Report* report) {
  GateView gate{.id = "check:" + check.name, .label = "Check: " + check.name, .state = "waiting"};
  if (state == "waiting") {
    // `held_back` is true only when `check.after` is set, so reading it here is sound.
    gate.detail = held_back ? "Runs once the check “" + *check.after + "” passes." : "Runs once the review gates pass.";
  } else if (state == "not_run") {
    gate.detail = check.run == "manual" ? "Runs when you start it."
                  : in_review          ? "Starts when the author's app has the checkout on the branch."
                                       : "Runs once the stream is up for review.";
  } else if (state == "running") {
    gate.detail = "Running.";
  } else {
    // A verdict of a report: pass and fail decide, anything else waits.
    if (state == "pass" || state == "fail") gate.state = state;
    // States other than the three tested above come from a report's verdict, so `report` is set
    // here.
    gate.detail = report->body.summary;
  }
  return gate;
}

}  // namespace

// Builds the status from top to bottom: head, policy, reviews, review gates, then the checks and
// their gates. Each part uses those before it, so the order matters. It returns early when there
// is no head or the policy cannot be read; the status then has a single gate telling why, no runs
// are due, and `ready` is never computed. `now` must be in the same milliseconds as the event
// times.
std::pair<ReviewStatus, std::vector<CheckRun>> status_of(const StreamLog& log, const TurnFacts& facts,
                                                         std::uint64_t open_threads, const DeviceId& device,
                                                         std::uint64_t acknowledged, std::uint64_t now,
                                                         const std::vector<const StreamLog*>& other_steps) {
  ReviewStatus status;
  std::vector<CheckRun> due;
  status.author = engine::review::owner_handle(log);
  // A wish to land is of interest only until the commits have landed.
  if (!engine::track::commits_of(log).landed()) status.land_intent = engine::review::land_intent_of(log);
  status.unresolved_comments = open_threads;

  auto latest = engine::review::latest_head(log);
  if (!latest) {
    status.gates.push_back({"branch", "Commits to review", "waiting", "The branch has no commit of its own yet."});
    return {std::move(status), std::move(due)};
  }
  const BranchHead& head = latest->first;
  status.head = HeadView{.branch = head.branch, .target = head.target, .head = head.head, .base = head.base,
                         .fingerprint = head.fingerprint, .has_policy = head.policy.has_value(),
                         .personal_policy = head.personal_policy, .at_ms = latest->second};
  // Uses the policy text recorded with the head, not the file as it is now. A changed policy
  // therefore takes effect with the next head that carries it, and a head without one gets the
  // defaults.
  auto parsed = Policy::parse(head.policy ? std::optional<std::string_view>(*head.policy) : std::nullopt);
  if (!parsed) {
    const std::string& error = parsed.error().text();
    status.policy_error = error;
    std::string detail = head.personal_policy ? "the author's own policy, on their computer: " + error
                                              : ".quorvell/policy.toml on " + head.target + ": " + error;
    status.gates.push_back({"policy", "Policy", "fail", std::move(detail)});
    return {std::move(status), std::move(due)};
  }
  const Policy& policy = *parsed;
  status.approvals_needed = policy.review.approvals;
  status.uses_queue = policy.uses_queue();
  status.lands_by_agent = policy.land.has_value();
  if (policy.land) status.land_skill = policy.land->skill;
  std::tie(status.queue, status.left_queue) = engine::review::queue_of(log);

  status.reviews = reviews_of(log, other_steps, status.author, head.fingerprint, device, acknowledged);
  std::vector<std::string> approvers;
  std::vector<std::string> requesters;
  // An approval counts only if it is for the current fingerprint and on the server. A request for
  // changes counts without either, so new commits do not clear it; only a later review by the same
  // person does.
  for (const engine::review::ReviewView& review : status.reviews) {
    if (review.verdict == "approve" && review.current && review.on_server) approvers.push_back(review.by);
    if (review.verdict == "request_changes") requesters.push_back(review.by);
  }
  // With no approvals asked, 0 < 0 is false and the gate passes with no detail. With two asked and
  // only ann approving, it waits and says "1 of 2: ann".
  GateView approvals{.id = "approvals", .label = approvals_label(policy.review.approvals),
                     .state = approvers.size() < policy.review.approvals ? "waiting" : "pass"};
  if (policy.review.approvals > 0) {
    approvals.detail = approvers.empty() ? "none yet"
                                         : std::to_string(approvers.size()) + " of " +
                                               std::to_string(policy.review.approvals) + ": " + joined(approvers);
  }
  status.gates.push_back(std::move(approvals));
  GateView changes{.id = "changes", .label = "No changes requested", .state = requesters.empty() ? "pass" : "fail"};
  if (!requesters.empty()) changes.detail = "Requested by " + joined(requesters) + ".";
  status.gates.push_back(std::move(changes));
  if (policy.review.resolved_comments) {
    GateView comments{.id = "comments", .label = "Comments resolved", .state = open_threads > 0 ? "waiting" : "pass"};
    if (open_threads == 1) comments.detail = "1 open comment.";
    if (open_threads > 1) comments.detail = std::to_string(open_threads) + " open comments.";
    status.gates.push_back(std::move(comments));
  }
  // Must be taken before any check gate is added. Checks that run once approved wait on this
  // value, and if it covered their own gates they would wait for themselves.
  bool review_gates_pass = std::ranges::all_of(status.gates, [](const GateView& gate) { return gate.state == "pass"; });

  std::vector<Report> reports = reports_of(log);
  // A check is running while its prompt has no recorded end and is younger than `kCheckRunsFor`.
  // The time limit keeps a turn whose end never arrives from blocking the check for good. If two
  // prompts for one check qualify, the later in the list wins.
  std::map<std::string, std::string> running;
  for (const PromptFact& prompt : facts.prompts) {
    if (prompt.check && !facts.ended.contains(prompt.turn_id) && prompt.at_ms + kCheckRunsFor > now) {
      running[*prompt.check] = prompt.turn_id;
    }
  }
  auto meta = meta_event(log, true);
  // Any one sign will do, so a stream with a report or a running check counts as in review even if
  // nobody asked for one.
  status.in_review = (meta && meta->review_asked_ms) || status.land_intent || !reports.empty() || !running.empty();

  // Both pointers lead into `status.queue`, which must stay as it is until the loop below has
  // ended. They are set only when the queue entry has a commit and a branch; otherwise queue
  // checks have nothing to run on.
  const std::string* candidate = nullptr;
  const std::string* candidate_branch = nullptr;
  if (status.queue && status.queue->candidate && status.queue->branch) {
    candidate = &*status.queue->candidate;
    candidate_branch = &*status.queue->branch;
  }

  // The latest prompt or comment by the author, whatever the order of the events. It stays empty
  // when the author is unknown or has done neither, and then no report counts as answered.
  std::optional<std::uint64_t> last_activity;
  if (status.author) {
    auto later = [&](std::uint64_t at) { last_activity = std::max(last_activity.value_or(0), at); };
    for (const PromptFact& prompt : facts.prompts) {
      if (prompt.by_author && prompt.author == *status.author) later(prompt.at_ms);
    }
    for (const Event* event : log.ordered_of(KnownKind::comment)) {
      if (event->header().author == *status.author) later(engine::review::time_of(*event));
    }
  }

  // Holds pointers into `policy.check` and into `land_rule`, so both must outlive the loop; that
  // is why the landing rule has a variable of its own. The landing comes last.
  std::vector<const CheckRule*> rules;
  for (const CheckRule& check : policy.check) rules.push_back(&check);
  std::optional<CheckRule> land_rule = policy.land_rule();
  if (land_rule) rules.push_back(&*land_rule);
  // Filled as the loop goes, so that a check with `after` finds the state of the one it names,
  // which parsing has made sure comes earlier.
  std::map<std::string, std::string> states;
  for (const CheckRule* rule : rules) {
    const CheckRule& check = *rule;
    auto running_turn = running.find(check.name);
    std::optional<std::string> turn;
    if (running_turn != running.end()) turn = running_turn->second;
    bool queued = check.run == "queue";
    // Leaves before `states` is filled, so a check that comes after this one finds no entry and is
    // held back as well.
    if (queued && !candidate) {
      status.checks.push_back({.name = check.name, .skill = check.skill, .run = check.run, .required = check.required,
                               .state = "waiting", .turn = turn});
      continue;
    }
    // A queue check judges the candidate commit, the others the stream's head. Reports are looked
    // up by that commit, so when it changes the earlier report no longer matches and the check
    // starts over.
    const std::string& subject = queued ? *candidate : head.head;
    const std::string& subject_branch = queued ? *candidate_branch : head.branch;
    const Report* report = last_report(reports, check.name, &subject);
    auto after = check.after ? states.find(*check.after) : states.end();
    bool held_back = check.after && (after == states.end() || after->second != "pass");
    // The first that applies wins: a running turn, then a report, then a reason to wait. A check
    // started again after a pass therefore shows as running, and one that has reported on this
    // commit keeps its verdict even if the check before it no longer passes.
    std::string state = turn                                                        ? "running"
                        : report                                                    ? report->body.verdict
                        : held_back || (check.run == "approved" && !review_gates_pass) ? "waiting"
                                                                                    : "not_run";
    states[check.name] = state;
    // Manual checks and the landing are never eligible, so their first run does not come from this
    // list; they appear in it only as repeats.
    bool eligible = (check.run == "review" && status.in_review) || (check.run == "approved" && review_gates_pass) ||
                    queued;
    if (auto run = due_of(state, check, report, eligible, last_activity, now)) {
      CheckRun made{.rule = check, .head = subject, .branch = subject_branch, .target = head.target,
                    .due_ms = run->since, .again = run->again};
      made.crap = policy.crap;
      // A repeat always has a report, as `due_of` sets `again` only for states that come from one.
      if (run->again && !report->body.summary.empty()) made.earlier = report->body.summary;
      // For a queue run `branch` is the candidate's branch, so the stream's own branch is passed
      // separately.
      if (queued) made.queue_branch = head.branch;
      due.push_back(std::move(made));
    }
    bool pending = state == "pending";
    CheckView view{.name = check.name, .skill = check.skill, .run = check.run, .required = check.required,
                   .fix = check.fix, .state = state};
    // While a new turn runs, the last report for this commit still supplies the summary and link.
    // The recheck time and the call on the author are shown only while the state is pending.
    if (report) {
      view.summary = report->body.summary;
      view.url = report->body.url;
      view.at_ms = report->at_ms;
      if (pending) view.recheck_ms = report->body.recheck_ms;
      view.needs_author = pending && report->body.needs_author;
    }
    // Prefers the turn under way, then the one that made the report.
    view.turn = turn ? turn : report ? report->body.turn_id : std::nullopt;
    // The landing has a field of its own and never becomes a check or a gate. It is shown only
    // once there is a state other than "not_run" to tell.
    if (check.run == "land") {
      if (state != "not_run") status.landing = std::move(view);
      continue;
    }
    status.checks.push_back(std::move(view));
    // Optional checks and queue checks are listed but add no gate, so `ready` does not wait for
    // them.
    if (check.required && !queued) status.gates.push_back(check_gate(check, state, held_back, status.in_review, report));
  }
  status.ready = std::ranges::all_of(status.gates, [](const GateView& gate) { return gate.state == "pass"; });

  // Looked up without a commit, so the latest conflict report is shown whichever head it was made
  // for.
  if (const Report* resolved = last_report(reports, "conflicts", nullptr)) {
    status.resolution = CheckView{.name = "conflicts", .run = "resolve", .fix = true,
                                  .state = running.contains("conflicts") ? "running" : resolved->body.verdict,
                                  .summary = resolved->body.summary, .url = resolved->body.url,
                                  .at_ms = resolved->at_ms, .turn = resolved->body.turn_id};
  }
  return {std::move(status), std::move(due)};
}

// A brace list of pairs that each start with a string becomes a JSON object, and `ordered_json`
// keeps the keys in the order written here.
nlohmann::ordered_json to_json(const HeadView& view) {
  return {{"branch", view.branch},
          {"target", view.target},
          {"head", view.head},
          {"base", view.base},
          {"fingerprint", view.fingerprint},
          {"hasPolicy", view.has_policy},
          {"personalPolicy", view.personal_policy},
          {"atMs", view.at_ms}};
}

nlohmann::ordered_json to_json(const GateView& view) {
  return {
      {"id", view.id}, {"label", view.label}, {"state", view.state}, {"detail", engine::review::or_null(view.detail)}};
}

// Also used for the landing and the conflict resolution. Absent values are written as null, so
// every key is present in the output.
nlohmann::ordered_json to_json(const CheckView& view) {
  return {{"name", view.name},
          {"skill", engine::review::or_null(view.skill)},
          {"run", view.run},
          {"required", view.required},
          {"fix", view.fix},
          {"state", view.state},
          {"summary", engine::review::or_null(view.summary)},
          {"url", engine::review::or_null(view.url)},
          {"atMs", engine::review::or_null(view.at_ms)},
          {"recheckMs", engine::review::or_null(view.recheck_ms)},
          {"turn", engine::review::or_null(view.turn)},
          {"needsAuthor", view.needs_author}};
}

namespace {

// Starts from an explicit array so that an empty list is written as [] and not as null. The item's
// type selects the `to_json` overload.
template <class T>
nlohmann::ordered_json list_of(const std::vector<T>& items) {
  auto list = nlohmann::ordered_json::array();
  for (const T& item : items) list.push_back(to_json(item));
  return list;
}

// Both arms must have the same type, hence the JSON null built by hand.
template <class T>
nlohmann::ordered_json view_or_null(const std::optional<T>& view) {
  return view ? to_json(*view) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ReviewStatus& status) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["head"] = view_or_null(status.head);
  json["author"] = engine::review::or_null(status.author);
  json["policyError"] = engine::review::or_null(status.policy_error);
  json["approvalsNeeded"] = status.approvals_needed;
  json["reviews"] = list_of(status.reviews);
  json["unresolvedComments"] = status.unresolved_comments;
  json["checks"] = list_of(status.checks);
  json["gates"] = list_of(status.gates);
  json["ready"] = status.ready;
  json["inReview"] = status.in_review;
  json["usesQueue"] = status.uses_queue;
  json["queue"] = view_or_null(status.queue);
  json["leftQueue"] = engine::review::or_null(status.left_queue);
  json["landsByAgent"] = status.lands_by_agent;
  json["landSkill"] = engine::review::or_null(status.land_skill);
  json["landing"] = view_or_null(status.landing);
  json["resolution"] = view_or_null(status.resolution);
  // `status_of` does not set this one; filling it is up to its caller.
  json["resolutionWaiting"] = engine::review::or_null(status.resolution_waiting);
  json["landIntent"] = view_or_null(status.land_intent);
  return json;
}

namespace {

namespace strict = qv_model::strict_record;
using Json = nlohmann::ordered_json;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// One settings key per stream: `s1` gives `resolve:s1`. Whatever stores a note must use this key
// for `resolving` to find it.
std::string wait_key(std::string_view stream) { return "resolve:" + std::string(stream); }

// These field names are what `read_waiting` looks for, so the two must change together. Notes
// already stored carry the old names.
std::string waiting_json(const Waiting& waiting) {
  const Json json = {{"files", waiting.files},
                     {"target_was", text_or_null(waiting.target_was)},
                     {"with", text_or_null(waiting.with)},
                     {"with_stream", text_or_null(waiting.with_stream)}};
  return json.dump();
}

// `files` must be present, while the other three fields may be missing. Text that does not parse
// or does not fit gives none, not an error.
std::optional<Waiting> read_waiting(std::string_view text) {
  auto json = qv_model::strict_json::parse_keeping_repeats(text);
  if (!json) return std::nullopt;
  static constexpr std::array<strict::Field<Waiting, Json>, 4> fields{{
      strict::required<&Waiting::files, Json>("files"),
      strict::defaulted<&Waiting::target_was, Json>("target_was"),
      strict::defaulted<&Waiting::with, Json>("with"),
      strict::defaulted<&Waiting::with_stream, Json>("with_stream"),
  }};
  Waiting waiting;
  if (!strict::read_fields<Waiting, Json>(*json, waiting, fields, {.expecting = "struct Waiting"})) return std::nullopt;
  return waiting;
}

// A failed read of the store, no setting and an unreadable note all give none, so the caller
// cannot tell them apart.
std::optional<Waiting> resolving(Engine& engine, std::string_view stream) {
  auto stored = engine.store().setting(wait_key(stream));
  if (!stored || !*stored) return std::nullopt;
  return read_waiting(**stored);
}

// `target_was` is tested first: without it the sentence names no other stream, even if `with` is
// set. With both set and `with` as Login, it ends in “Login” lands.
std::string waiting_sentence(const Waiting& waiting) {
  if (!waiting.target_was) return "Its agent resolves the conflict when it is free.";
  if (!waiting.with) return "Its agent resolves the conflict once the stream ahead of it lands.";
  return "Its agent resolves the conflict once \u201c" + *waiting.with + "\u201d lands.";
}

}  // namespace qv_client_core::review
