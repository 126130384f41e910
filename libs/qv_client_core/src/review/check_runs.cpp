// The engine's side of check runs: the run of a named check for a stream's
// head, its prompt, and the verdict a check reports, recorded as a gate result.

#include <algorithm>

#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/due.hpp"
#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::review {

using namespace qv_model;


// The run value "resolve" is what sends prompt_with to the rebase prompt. The rule is built in, so
// check_run and resolve_run can use it whatever checks the policy names.
CheckRule conflicts_rule() { return CheckRule{.name = "conflicts", .run = "resolve", .required = false, .fix = true}; }


namespace {

// A pending report's next look: 10 minutes by default, at least 1, at most 240.
std::uint64_t recheck_wait_ms(std::optional<std::uint64_t> minutes) {
  // A missing value gives 10 minutes, or 600,000 ms; 0 is raised to 1, or 60,000 ms; 500 is cut to
  // 240, or 14,400,000 ms. Limiting before the multiplication also keeps a huge number from
  // overflowing.
  std::uint64_t wait = minutes.value_or(10);
  wait = wait == 0 ? 1 : std::min<std::uint64_t>(wait, 240);
  return wait * 60'000;
}

}  // namespace


// Finds the rule by name and fills the run from the stream's latest head, including the policy
// text that head carries. Failures come back as errors in this order: no log, no commits, a policy
// that does not parse, an unknown name, a queue check without a candidate.
EngineResult<review::CheckRun> check_run(const Engine& engine, std::string_view stream, std::string_view name) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  auto latest = engine::review::latest_head(stream_log);
  if (!latest) return std::unexpected(EngineError::refused("the branch has no commits yet"));
  const BranchHead& head = latest->first;
  auto policy = review::Policy::parse(head.policy ? std::optional<std::string_view>(*head.policy) : std::nullopt);
  if (!policy) return std::unexpected(EngineError::refused(policy.error().text()));

  // A copy of the policy's checks, so the matching rule can be moved out below. find takes the
  // first match, so a check the policy itself names "conflicts" comes before the built-in one.
  std::vector<review::CheckRule> rules = policy->check;
  if (auto land = policy->land_rule()) rules.push_back(std::move(*land));
  rules.push_back(review::conflicts_rule());
  auto rule = std::ranges::find(rules, name, &review::CheckRule::name);
  if (rule == rules.end()) {
    if (name == "landing") return std::unexpected(EngineError::refused("the policy names no landing skill ([land])"));
    return std::unexpected(EngineError::refused("the policy has no check " + std::string(name)));
  }

  review::CheckRun run{.rule = std::move(*rule), .head = head.head, .branch = head.branch, .target = head.target};
  run.crap = policy->crap;
  if (run.rule.run == "queue") {
    auto [queue, left] = engine::review::queue_of(stream_log);
    if (!queue || !queue->candidate || !queue->branch) {
      return std::unexpected(
          EngineError::refused(std::string(name) + " runs on the queue's candidate, and there is none yet"));
    }
    // From here on the run is about the candidate: its commit is the head a verdict is recorded
    // for. target still comes from the stream's head.
    run.head = *queue->candidate;
    run.branch = *queue->branch;
    run.queue_branch = head.branch;
  }
  return run;
}

std::string check_prompt(Engine& engine, std::string_view stream, const review::CheckRun& run) {
  // A skill file that is gone or unreadable only leaves the author's copy out.
  std::optional<review::OwnSkill> own;
  if (run.rule.skill) {
    if (auto file = review::personal::personal_skill_file(engine, stream, *run.rule.skill)) {
      if (auto text = review::personal::read_text(*file)) own = review::OwnSkill{utf8::lossy(file->string()), std::move(*text)};
    }
  }
  return run.prompt_with(own);
}

EngineResult<GateResult> record_report(Engine& engine, std::string_view stream, std::string_view name,
                                       const review::CheckReport& report, std::uint64_t now_ms) {
  // Tested before anything is looked up, so a bad verdict is what a caller hears first.
  if (report.verdict != "pass" && report.verdict != "fail" && report.verdict != "pending") {
    return std::unexpected(EngineError::refused("verdict is pass, fail or pending"));
  }
  auto run = review::check_run(engine, stream, name);
  if (!run) return std::unexpected(run.error());
  // The head is the one check_run finds now, not one the caller names: for a queue check it is the
  // candidate's commit. The verdict thus belongs to the head at the time of the report.
  GateResult result{
      .gate = std::string(name),
      .head = run->head,
      .verdict = report.verdict,
      .summary = std::string(utf8::trim(report.summary)),
      .needs_author = report.needs_author,
  };
  if (report.url) {
    std::string url(utf8::trim(*report.url));
    if (!url.empty()) result.url = std::move(url);
  }
  // Stored as a point in time, not a delay: a report at 1,000,000 ms asking for 5 minutes is due
  // again at 1,300,000 ms.
  if (report.verdict == "pending") result.recheck_ms = now_ms + recheck_wait_ms(report.recheck_after_minutes);
  // check_run has just opened the same log without error, so the result is dereferenced without
  // another test.
  const StreamLog& stream_log = **engine.log(stream);
  result.turn_id = review::reporting_turn(stream_log, review::ended_turns(stream_log));
  if (auto recorded = engine.record(stream, result, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }
  return result;
}

namespace {

EngineResult<std::vector<review::CheckRun>> due_runs(Engine& engine, std::string_view stream, std::uint64_t now_ms,
                                                     bool queue_only) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& stream_log = **found;
  // Queue checks run on whichever computer holds the queue's lease, also for a teammate's stream.
  if (!queue_only && !owned(stream_log, engine.device(), engine.account())) return std::vector<review::CheckRun>();
  // A stream that has nothing to look at, or whose commits have landed, gives an empty list rather
  // than an error, and status_at is not asked.
  if (!review::may_be_due(stream_log) || engine::track::commits_of(stream_log).landed())
    return std::vector<review::CheckRun>();
  auto status = review::status_at(engine, stream, now_ms);
  if (!status) return std::unexpected(status.error());
  std::vector<review::CheckRun> due = std::move(status->second);
  // Someone else's stream passes the ownership test when queue_only is set, so its ordinary checks
  // are dropped here and stay with its author.
  if (queue_only) std::erase_if(due, [](const review::CheckRun& run) { return run.rule.run != "queue"; });
  return due;
}

}  // namespace

EngineResult<std::vector<review::CheckRun>> due_checks(Engine& engine, std::string_view stream, std::uint64_t now_ms) {
  return due_runs(engine, stream, now_ms, false);
}

EngineResult<std::vector<review::CheckRun>> due_queue_checks(Engine& engine, std::string_view stream,
                                                             std::uint64_t now_ms) {
  return due_runs(engine, stream, now_ms, true);
}

// Builds the same kind of run as check_run does for "conflicts", but without parsing the policy,
// so a policy that cannot be parsed does not stop a rebase.
EngineResult<review::CheckRun> resolve_run(const Engine& engine, std::string_view stream,
                                           const std::vector<std::string>& files) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  auto latest = engine::review::latest_head(**found);
  if (!latest) return std::unexpected(EngineError::refused("the branch has no commits yet"));
  review::CheckRun run{.rule = review::conflicts_rule(),
                       .head = latest->first.head,
                       .branch = latest->first.branch,
                       .target = latest->first.target};
  if (!files.empty()) {
    std::string named;
    // Files a.cpp and b.cpp give "It conflicts in a.cpp, b.cpp."; with no files the note stays
    // unset and the prompt leaves it out.
    for (const std::string& file : files) named += (named.empty() ? "" : ", ") + file;
    // In the note, which is what a conflict resolution's prompt tells the agent.
    run.note = "It conflicts in " + named + ".";
  }
  return run;
}


}  // namespace qv_client_core::review
