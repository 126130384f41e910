/*
 * Runs the loop that lands the streams whose author asked for it. Each round collects those
 * streams and takes them one by one through step, which checks whether a look is due, lets decide
 * choose between queue, agent, rebase and direct landing, and writes the outcome back as a retry
 * note or a "stuck" or "resumed" event. Memory, keyed by stream, holds the situation and wait of
 * the last look and lasts as long as run does. The engine lock is not held while decide works, as
 * the landing functions are given the locked engine and not a held lock.
 */
#include <algorithm>

#include "qv_client_core/land/autoland.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/land/plan.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/land/resolution.hpp"
#include "qv_client_core/review/status.hpp"

namespace qv_client_core::land::autoland {
namespace {

using Kind = Outcome::Kind;

std::string joined(const std::vector<std::string>& texts, std::string_view between) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : std::string(between)) + text;
  return all;
}

// Blockers the author has to settle; the review catching up with new commits is not one of them.
std::string settled_by_author(const std::vector<std::string>& blockers) {
  std::vector<std::string> left;
  // Told apart by wording alone: a blocker that contains this phrase is dropped. If the phrase
  // changes where blockers are written, the stream is marked stuck over something that settles by
  // itself.
  std::ranges::copy_if(blockers, std::back_inserter(left),
                       [](const std::string& blocker) { return blocker.find("has not seen yet") == std::string::npos; });
  return joined(left, " ");
}

// Starts a landing run only when the landing check is in none of the states handled first, for
// instance when there is no landing yet and the state is empty.
Outcome by_agent(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                 const land::LandPlan& plan, const Hooks& hooks) {
  const std::string state = plan.landing ? plan.landing->state : "";
  if (state == "pass" || state == "running") return {Kind::waiting, ""};
  // A failed landing is the author's to look at; starting it again would only fail again.
  if (state == "fail") return {Kind::nothing, ""};
  if (state == "pending") {
    // The landing is present here, since an absent one gives an empty state and not "pending".
    if (!plan.landing->needs_author) return {Kind::waiting, ""};
    if (plan.landing->summary && !plan.landing->summary->empty()) return {Kind::trouble, *plan.landing->summary};
    return {Kind::trouble, "Its landing waits for you: the stream's agent says what for in its last turn."};
  }
  // A hook that is set takes the place of the real call.
  auto run = hooks.landing_run ? hooks.landing_run(engine, stream) : land::landing_run(engine, stream);
  if (!run) return {Kind::trouble, capital(run.error().text())};
  auto started = hooks.start_check ? hooks.start_check(hub, stream, std::move(*run))
                                   : AgentHub::start_check(hub, stream, std::move(*run), land::check_ends());
  // A run that does not start counts as nothing and not as trouble, so the intent is not marked
  // stuck and a later look tries again.
  return {started ? Kind::acted : Kind::nothing, ""};
}

// rebase_for_landing tests the branch and the uncommitted changes again on a plan of its own.
// Testing them here first gives the author a text that also says why a rebase is needed.
Outcome rebase(qv_model::Locked<Engine>& engine, const std::string& stream, const land::LandPlan& plan) {
  const std::string moved = plan.target + " moved on, so " + plan.branch + " needs rebasing onto it";
  if (!plan.on_branch) return {Kind::trouble, moved + ": check the branch out in its checkout."};
  if (plan.dirty) return {Kind::trouble, moved + ": commit or put aside the uncommitted changes first."};
  auto rebased = land::rebase_for_landing(engine, stream);
  if (!rebased) return {Kind::trouble, capital(rebased.error().text())};
  // The rebased head is a new situation; a later look lands it.
  if (rebased->empty()) return {Kind::acted, ""};
  // The list holds the conflicting paths, so the text reads like "conflicts in a.cpp, b.cpp".
  return {Kind::trouble, "Rebasing onto " + plan.target + " conflicts in " + joined(*rebased, ", ") +
                             ": ask the agent to rebase and resolve them."};
}

Outcome land_directly(qv_model::Locked<Engine>& engine, const std::string& stream,
                      const engine::review::LandIntentView& intent) {
  auto landed = land::land(engine, stream, intent.switch_after);
  if (!landed) return trouble(landed.error());
  // The queue flag is plainly false, as decide comes this way only for streams that do not use the
  // queue.
  qv_model::payload::LandIntent event{.state = "landed",
                                      .target = landed->target,
                                      .queue = false,
                                      .switch_after = intent.switch_after,
                                      .reason = std::nullopt,
                                      .sha = landed->landed};
  // The stream has landed whether or not this is recorded; its summary says so from the branch.
  (void)engine.lock()->record(stream, event, qv_model::TxnId::new_(), now_ms());
  return {Kind::acted, ""};
}

// The wish as the latest events have it: the author may have turned it off,
// or the stream landed, while this look was under way.
std::optional<engine::review::LandIntentView> latest_intent(const Engine& engine, const std::string& stream) {
  auto log = engine.log(stream);
  // A log that cannot be read counts as no intent, and step then records no event.
  if (!log) return std::nullopt;
  return engine::review::land_intent_of(**log);
}

}  // namespace

// A stream that lands through the team's queue joins it; the queue moves it from there.
Outcome through_queue(qv_model::Locked<Engine>& engine, const std::string& stream, const review::ReviewStatus& status) {
  if (status.queue) return {Kind::nothing, ""};
  // The lock taken for this test ends with the condition, so enqueue is called without it.
  if (review::resolving(*engine.lock(), stream)) return {Kind::nothing, ""};
  auto queued = land::queue::enqueue(engine, stream);
  if (queued) return {Kind::acted, ""};
  const engine::sync::SyncError& error = queued.error();
  // Only the author can sign in, so this is a trouble and marks the intent stuck; an unreachable
  // server may come back by itself and is retried.
  if (error.kind() == engine::sync::SyncError::Kind::NotSetUp) {
    return {Kind::trouble, "Sign in to the team server: the merge queue is there."};
  }
  if (error.kind() == engine::sync::SyncError::Kind::Unreachable) {
    return {Kind::retry, "the team server is out of reach (" + error.detail() + ")"};
  }
  return {Kind::trouble, capital(error.text())};
}

// The order of the tests matters. A queue stream never gets as far as the plan, blockers stop both
// the agent and the direct way, and the agent's way comes before the rebase test, so a stream its
// agent lands is not rebased here.
Outcome decide(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, const std::string& stream,
               const review::ReviewStatus& status, const engine::review::LandIntentView& intent, const Hooks& hooks) {
  if (status.uses_queue) return through_queue(engine, stream, status);
  auto plan = land::land_plan(engine, stream);
  if (!plan) return trouble(plan.error());
  if (!plan->ready) {
    std::string blockers = settled_by_author(plan->blockers);
    if (blockers.empty()) return {Kind::nothing, ""};
    return {Kind::trouble, std::move(blockers)};
  }
  if (plan->by_agent) return by_agent(engine, hub, stream, *plan, hooks);
  // A submodule whose target moved needs the rebase even when the top level is not behind; land
  // would refuse it otherwise.
  const bool sub_moved_on = std::ranges::any_of(plan->submodules, [](const land::SubmoduleLanding& sub) {
    return sub.state == land::LandingState::Rebase;
  });
  if (plan->behind > 0 || sub_moved_on) return rebase(engine, stream, *plan);
  return land_directly(engine, stream, intent);
}

// Returns true when the stream has something new to show: an action taken, a note set or cleared,
// or an event written. The early returns leave the memory as it was, so a skipped look does not
// restart the wait.
bool step(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Memory& memory,
          const std::string& stream, const engine::review::LandIntentView& intent,
          std::chrono::steady_clock::time_point now, const Hooks& hooks) {
  auto status = review::review_status(*engine.lock(), stream, now_ms());
  if (!status || !status->ready) return false;
  if (hub->is_busy(stream)) return false;

  std::string situation = signature(*status, intent.state);
  bool repeat = false;
  std::chrono::seconds previous{0};
  if (auto found = memory.find(stream); found != memory.end() && found->second.signature == situation) {
    // With a wait of 60 seconds, a look 59 seconds after the last is skipped and one at 60 is
    // made. Only an unchanged situation is held back; a new one is looked at without waiting.
    if (now - found->second.at < found->second.wait) return false;
    repeat = true;
    previous = found->second.wait;
  }
  const Outcome outcome = decide(engine, hub, stream, *status, intent, hooks);
  const std::chrono::seconds wait = next_wait(outcome, repeat, previous);
  // The signature is the one taken before decide ran. If decide changed the head or the queue
  // place, the next look finds a new situation and does not wait.
  memory.insert_or_assign(stream, Attempt{.signature = std::move(situation), .at = now, .wait = wait});

  bool changed = outcome.kind == Kind::acted;
  // Held until the return, so no other holder of the lock can change the intent between reading it
  // and writing the note and event that rest on it.
  auto held = engine.lock();
  const std::optional<engine::review::LandIntentView> current = latest_intent(*held, stream);
  qv_store::Store& store = held->store();
  const std::string key = note_key(stream);
  auto stored = store.setting(key);
  // A note that cannot be read is treated as absent.
  const std::optional<std::string> note = stored ? std::move(*stored) : std::nullopt;
  // A retry whose intent has meanwhile gone falls to the other branch, which clears the old note.
  if (outcome.kind == Kind::retry && current) {
    std::string text = retry_note(outcome.text, wait);
    // The text names the wait, so it changes while the wait grows. At the cap it keeps saying 10
    // min, and the same text is neither stored again nor reported as a change.
    if (note != text && store.set_setting(key, text)) changed = true;
  } else if (note && store.set_setting(key, std::nullopt)) {
    changed = true;
  }
  if (!current) return changed;
  // Only progress ends "stuck"; a retry or an outcome of nothing leaves it standing.
  if ((outcome.kind == Kind::acted || outcome.kind == Kind::waiting) && current->state == "stuck") {
    land::autoland::land_intent_event(*held, stream, *current, "resumed", std::nullopt);
    // The same reason is recorded once, however many looks meet it; a different reason gets an
    // event of its own.
    changed = true;
  } else if (outcome.kind == Kind::trouble && !(current->state == "stuck" && current->reason == outcome.text)) {
    land::autoland::land_intent_event(*held, stream, *current, "stuck", outcome.text);
    changed = true;
  }
  return changed;
}

namespace {

using Intents = std::vector<std::pair<std::string, engine::review::LandIntentView>>;

// Every own, unlanded stream whose author wants it landed, with its intent.
Intents wanted(qv_model::Locked<Engine>& engine) {
  Intents taken;
  auto held = engine.lock();
  for (const StreamSummary& summary : held->streams()) {
    if (!summary.own || summary.landed || !summary.land_when_ready || summary.earlier) continue;
    // The summary alone is not enough: a stream whose log gives no intent is left out.
    if (auto intent = latest_intent(*held, summary.id)) taken.emplace_back(summary.id, std::move(*intent));
  }
  return taken;
}

std::vector<std::string> pass_over(const Intents& taken, qv_model::Locked<Engine>& engine,
                                   const std::shared_ptr<AgentHub>& hub, Memory& memory,
                                   std::chrono::steady_clock::time_point now, const Hooks& hooks) {
  // A stream no longer wanted loses its memory, so if it is wanted again it starts with a fresh
  // look and the shortest wait.
  std::erase_if(memory, [&](const auto& entry) {
    return std::ranges::none_of(taken, [&](const auto& stream) { return stream.first == entry.first; });
  });
  std::vector<std::string> changed;
  for (const auto& [stream, intent] : taken) {
    if (step(engine, hub, memory, stream, intent, now, hooks)) changed.push_back(stream);
  }
  return changed;
}

}  // namespace

// A single round with the time and hooks given by the caller; run takes its rounds apart because
// it also needs to know whether any stream was wanted.
std::vector<std::string> pass(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Memory& memory,
                              std::chrono::steady_clock::time_point now, const Hooks& hooks) {
  return pass_over(wanted(engine), engine, hub, memory, now, hooks);
}

void run(qv_model::Locked<Engine>& engine, const std::shared_ptr<AgentHub>& hub, Sink& sink,
         engine::wake::WakeReceiver& receiver, std::chrono::milliseconds period, std::chrono::milliseconds gap) {
  // Looks at: the streams whose author wants them landed, whose checks,
  // target and reviews move outside this program, every period; with none
  // of them, the engine's change mark alone, as the wish is a stored event.
  Memory memory;
  engine::wake::Quiet quiet;
  std::chrono::steady_clock::time_point started;
  // Starts as if woken, so the first round runs at once without asking quiet.
  engine::wake::WakeReceiver::Wait waited = engine::wake::WakeReceiver::Wait::woken;
  do {
    started = std::chrono::steady_clock::now();
    if (waited == engine::wake::WakeReceiver::Wait::woken || quiet.due(engine.lock()->change_mark(), now_ms())) {
      const Intents taken = wanted(engine);
      // Called with an empty list too, which then empties the memory. The sink hears of changes
      // only after the whole round.
      for (const std::string& stream : pass_over(taken, engine, hub, memory, started, {})) sink.stream_changed(stream);
      quiet.passed(taken.empty() ? std::optional(engine.lock()->change_mark()) : std::nullopt);
    }
    // A closed channel ends the loop only here, so a round under way is finished first.
    waited = engine::wake::paced_wait(receiver, period, started, gap);
  } while (waited != engine::wake::WakeReceiver::Wait::closed);
}

std::expected<LandService, std::string> LandService::spawned(engine::wake::Waker waker, bool started) {
  if (!started) return std::unexpected(std::string("spawn land thread"));
  return LandService(std::move(waker));
}

// The thread's function shares ownership of engine, hub and sink, so they stay alive while it
// runs. It is mutable because run takes the receiver by non-const reference.
LandService LandService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<AgentHub> hub,
                               std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = engine::wake::channel();
  return engine::wake::start_service<LandService>(
      "land", std::move(waker),
      [engine = std::move(engine), hub = std::move(hub), sink = std::move(sink),
       receiver = std::move(receiver)]() mutable { run(*engine, hub, *sink, receiver); });
}

}  // namespace qv_client_core::land::autoland
