// Land when ready: the author's wish turned on and off, the words the land
// thread keeps for the author, how long it waits before it looks again, and
// what it does with a ready stream, on a real checkout and store.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "agent/recording_sink.hpp"
#include "engine/engine_fixture.hpp"
#include "engine/store_reads.hpp"
#include "land/land_world.hpp"
#include "qv_client_core/land/autoland.hpp"
#include "qv_client_core/review/status.hpp"

namespace qv_client_core::land::autoland {
namespace {

using namespace std::chrono_literals;
using qv_client_core::testing::EngineFixture;
using qv_model::KnownKind;

// Works on the engine alone, without a land thread. One helper makes the stream, the other reads
// the land intents back from its log, so a test compares what was recorded and not only what a
// call returned.
class LandIntents : public EngineFixture {
 protected:
  // An own stream, with a target unless `target` is empty.
  std::string stream_to(const std::string& target) {
    std::string stream = new_stream("Notes");
    auto meta = engine().meta(stream);
    // A throw and not an ASSERT, because gtest's ASSERT macros return without a value and so only
    // compile in a void function.
    if (!meta) throw std::runtime_error(meta.error().text());
    // No target is stored as an absent value, not as an empty string, so stream_to("") gives the
    // stream that the refusal for a missing target needs.
    meta->target = target.empty() ? std::nullopt : std::optional(target);
    if (auto written = engine().write_meta(stream, *meta, 1500); !written) throw std::runtime_error(written.error().text());
    return stream;
  }
  std::vector<std::string> states(const std::string& stream) {
    std::vector<std::string> found;
    const qv_log::StreamLog& log = **engine().log(stream);
    for (const qv_model::Event* event : log.ordered_of(KnownKind::land_intent)) {
      auto body = qv_log::decoded<qv_model::payload::LandIntent>(log, *event);
      // One word per event in log order: an "on" with switch_after set reads "on switching",
      // without it just "on".
      found.push_back(body->state + (body->switch_after ? " switching" : ""));
    }
    return found;
  }
};

// The steps run one after the other on a single stream, so each `states` is the whole log so far
// and not just what that step added. A step that records nothing repeats the list of the step
// before.
TEST_F(LandIntents, TheWishIsRecordedOnlyWhenItChangesAndEndsTheRetriedNote) {
  const std::string stream = stream_to("main");
  struct Step {
    const char* name;
    bool on, switch_after;
    std::vector<std::string> states;
    bool recorded;  // and so the note of a retry is gone
  };
  // The last two steps differ in switch_after, yet the last records nothing: while the wish is
  // off, another value for switching is no change. While it is on, as in the third step, the same
  // difference is recorded as a second "on".
  const Step steps[] = {
      {"turned on", true, false, {"on"}, true},
      {"on again as it is", true, false, {"on"}, false},
      {"on, switching afterwards", true, true, {"on", "on switching"}, true},
      {"turned off", false, true, {"on", "on switching", "off switching"}, true},
      {"off again", false, false, {"on", "on switching", "off switching"}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Put back before each step, since a recorded wish removes it. Without this, the steps after
    // the first could not tell a note that was just removed from one that was gone already.
    ASSERT_TRUE(engine().store().set_setting(note_key(stream), "cannot reach origin; it tries again in 1 min"));
    auto set = land::autoland::set_land_intent(engine(), stream, step.on, step.switch_after);
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(states(stream), step.states);
    // The arrow passes through the result of the read to the optional inside it, so has_value()
    // asks whether there is a note, not whether the read worked.
    EXPECT_EQ(engine().store().setting(note_key(stream))->has_value(), !step.recorded);
  }
  // The log still ends in "off switching", but the status shows no intent at all: a wish that is
  // off reads the same as one that was not made.
  EXPECT_EQ(review::review_status(engine(), stream, 2000)->land_intent, std::nullopt);
}

// Each stream breaks one rule and keeps the others, so the text shows which rule refused it: the
// teammate's stream does have a target, and the stream without a target is the author's own.
TEST_F(LandIntents, OnlyTheAuthorTurnsItOnForAStreamWithATargetThatHasNotLanded) {
  struct Case {
    const char* name;
    std::string stream;
    std::string error;
  } cases[] = {
      {"an unknown stream", "nope", "unknown stream nope"},
      {"a teammate's stream", teammate_stream({.title = "theirs", .target = "main", .owner = "acct-ada"}),
       "only the stream's author lands it"},
      {"no target", stream_to(""), "the stream has no target branch yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = land::autoland::set_land_intent(engine(), c.stream, true, false);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().text(), c.error);
  }
}

// An error that begins with "cannot reach origin" stays word for word and becomes a retry. The
// others become trouble, written as a sentence: the leading "review: " goes, the first letter is
// raised, and a full stop is added unless the text already ends in one or in a question mark. An
// empty text therefore becomes a lone full stop.
TEST(Autoland, ErrorsBecomeSentencesAndOutOfReachIsRetried) {
  struct Case {
    EngineError error;
    Outcome outcome;
  } cases[] = {
      {EngineError::refused("cannot reach origin: fatal: no such folder"),
       {Outcome::Kind::retry, "cannot reach origin: fatal: no such folder"}},
      {EngineError::refused("review: the policy is broken"), {Outcome::Kind::trouble, "The policy is broken."}},
      {EngineError::refused("is it ready?"), {Outcome::Kind::trouble, "Is it ready?"}},
      {EngineError::refused("Done."), {Outcome::Kind::trouble, "Done."}},
      {EngineError::refused(""), {Outcome::Kind::trouble, "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(trouble(c.error), c.outcome);
  }
}

// The wait starts at 60 s and doubles up to a ceiling of 600 s: 60, 120, 240, 480, then 600 where
// doubling would give 960, and 600 from there on.
TEST(Autoland, TheWaitDoublesWhileTheSameSituationKeepsBeingRetried) {
  const Outcome retry{Outcome::Kind::retry, "cannot reach origin"};
  std::vector<long long> waits;
  // The flag says whether the situation is the same as at the last look. With false the previous
  // wait is ignored, so the 0 s given here still leads to 60 s.
  std::chrono::seconds wait = next_wait(retry, false, 0s);
  for (int look = 0; look < 6; ++look) {
    // Stored before the next wait is worked out, so the first of the six values is the starting
    // wait and the last comes from the fifth doubling.
    waits.push_back(wait.count());
    wait = next_wait(retry, true, wait);
  }
  EXPECT_EQ(waits, (std::vector<long long>{60, 120, 240, 480, 600, 600}));
  // The same situation with a wait of 480 s would give 600 s for a retry; for trouble it falls
  // back to 60 s.
  EXPECT_EQ(next_wait({Outcome::Kind::trouble, "x"}, true, 480s), 60s) << "only a retry waits longer";
  EXPECT_EQ(next_wait(retry, false, 480s), 60s) << "a new situation starts again";
  EXPECT_EQ(retry_note("cannot reach origin: gone", 60s), "cannot reach origin: gone; it tries again in 1 min");
  // A minute and a half is told as 2 min, so the note does not name a time that is earlier than
  // the next look.
  EXPECT_EQ(retry_note("x", 90s), "x; it tries again in 2 min");
}

using land::testing::kNoApprovals;
using land::testing::kNoOneSaysSo;
using land::testing::World;
using qv_model::payload::LandIntent;
using qv_testing::git;
using qv_testing::write_file;
using Kind = Outcome::Kind;
namespace fs = std::filesystem;

// Naming a skill under [land] hands the landing to the stream's agent. With kNoApprovals alone, a
// ready stream with a local target is landed by the program itself.
const std::string kByAgent = std::string(kNoApprovals) + "[land]\nskill = \"ship\"\n";
// Passes are given their time as an argument, so a test crosses a wait of minutes by adding to
// this point and does not sleep.
const std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};

// The World with an idle agent hub over its engine, and a landing run that
// only counts how often it was started. The hub's threads keep the World.
class Lander {
 public:
  // engine_ shares ownership with world_ but points at the engine inside it, so whoever holds a
  // copy keeps the whole World alive. Members are set up in the order of their declaration, which
  // is why world_ and w have to stand above engine_.
  Lander() : engine_(world_, &w.engine()) {}

 private:
  std::shared_ptr<World> world_ = std::make_shared<World>();

 public:
  // Bound to the object that world_ owns, so it must come after world_, and world_ must not be
  // pointed at another World later.
  World& w = *world_;
  // One entry for each start, in order, so a second start of the same stream shows as a second
  // entry.
  std::vector<std::string> started;
  std::vector<review::CheckRun> runs;
  // Stands in for building the run from the policy and does not fail; its head is merely the
  // stream's name. A test that cares about the run's contents sets this hook to nullptr and gets
  // the real one.
  Hooks hooks{.landing_run = [](qv_model::Locked<Engine>&, std::string_view stream) -> EngineResult<review::CheckRun> {
                return review::CheckRun{.head = std::string(stream)};
              },
              .start_check = [this](const std::shared_ptr<AgentHub>&, const std::string& stream,
                                    review::CheckRun run) -> HubResult<void> {
                // The hooks write into this very object through the captured `this`, so a Lander
                // has to stay where it was made; the tests keep it as a local and pass it by
                // reference.
                started.push_back(stream);
                runs.push_back(std::move(run));
                return {};
              }};
  const std::shared_ptr<AgentHub>& hub() { return hub_; }

  std::string wanted(const std::string& target, const std::string& policy, bool switch_after = false) {
    std::string stream = w.stream_on(target, policy);
    // The wish goes through the same call as in the tests above, so the log of a wanted stream
    // starts with one "on" event. The lock is held only until the end of this statement.
    auto set = land::autoland::set_land_intent(*w.engine().lock(), stream, true, switch_after);
    EXPECT_TRUE(set) << set.error().text();
    return stream;
  }
  // Asks for a decision without a pass: no wish needs to be recorded, nothing is remembered, and
  // no land intent has to exist in the log. The status is read under a lock that is gone again
  // before decide gets the lockable engine.
  Outcome decided(const std::string& stream, bool switch_after = false) {
    auto status = review::review_status(*w.engine().lock(), stream, now_ms());
    if (!status) ADD_FAILURE() << status.error().text();
    // The intent is made by hand and names "main" even for a stream whose own target is
    // origin/main; the expected texts of such cases follow the stream's target.
    engine::review::LandIntentView intent{.state = "on", .target = "main", .switch_after = switch_after};
    // Without a status the failure is already noted above, and a default Outcome lets the caller
    // go on to its own comparisons.
    return status ? decide(w.engine(), hub_, stream, *status, intent, hooks) : Outcome{};
  }
  // All calls share `memory`, so calling this again with a later time acts like the land thread's
  // next pass. It gives back the streams for which something changed, which is not the same as
  // those it looked at.
  std::vector<std::string> passed(std::chrono::steady_clock::time_point now) {
    return pass(w.engine(), hub_, memory, now, hooks);
  }
  std::vector<LandIntent> intents(const std::string& stream) {
    // Kept in a name because `log` refers into the engine: the lock has to last until the payloads
    // have been copied out.
    auto held = w.engine().lock();
    const qv_log::StreamLog& log = **held->log(stream);
    std::vector<LandIntent> found;
    for (const qv_model::Event* event : log.ordered_of(KnownKind::land_intent)) {
      found.push_back(*qv_log::decoded<LandIntent>(log, *event));
    }
    return found;
  }
  std::vector<std::string> states(const std::string& stream) {
    std::vector<std::string> found;
    // A reason follows after a colon, as in "stuck: Old."; an event without one is just its state.
    for (const LandIntent& intent : intents(stream)) found.push_back(intent.state + (intent.reason ? ": " + *intent.reason : ""));
    return found;
  }
  std::optional<std::string> note(const std::string& stream) {
    return *w.engine().lock()->store().setting(note_key(stream));
  }
  // Reports the landing check for the commit that notes is at now, so the branch has to be in its
  // final place before this is called.
  void landing_reported(const std::string& stream, const std::string& verdict, const std::string& summary,
                        bool needs_author) {
    auto recorded = w.engine().lock()->record(
        stream,
        qv_model::GateResult{.gate = "landing", .head = w.at("notes"), .verdict = verdict, .summary = summary,
                             .needs_author = needs_author},
        qv_model::TxnId::new_(), 3000);
    EXPECT_TRUE(recorded) << recorded.error().text();
  }
  // main one commit further, in the checkout, writing `file`; the checkout back on notes.
  void main_moves_on(const std::string& file) {
    // Switches the checkout twice, so a test makes its uncommitted changes afterwards: git refuses
    // a switch that would overwrite them. With "main.txt" the branches only diverge; with
    // "notes.txt" they also conflict.
    git(w.work(), {"switch", "-q", "main"});
    World::commit(w.work(), file, "moved on\n");
    git(w.work(), {"switch", "-q", "notes"});
  }

  // Carried from pass to pass: the waits and the situations already seen live here, and a fresh
  // Lander starts with none.
  Memory memory;

 private:
  std::shared_ptr<qv_model::Locked<Engine>> engine_;

 public:
  std::shared_ptr<qv_client_core::testing::RecordingSink> sink = std::make_shared<qv_client_core::testing::RecordingSink>();

 private:
  // Declared last because its initializer uses engine_ and sink, which must exist by then. It is
  // also the first member to be released.
  std::shared_ptr<AgentHub> hub_ = AgentHub::new_(engine_, sink, true);
};

// Each case arranges a fresh Lander, asks for one decision and compares kind and text. Several
// differ in one thing only: with an unseen commit, a local target gives nothing while origin/main
// gives trouble, because there a blocker is left that the author must settle.
TEST(LandWhenReady, DecidesFromThePlanInTheOrderOfItsRules) {
  struct Case {
    const char* name;
    std::function<std::string(Lander&)> arrange;
    Outcome outcome;
    // False where the text goes on with git's own words, which differ between versions and
    // machines.
    bool whole_text = true;  // else the outcome's text begins so
    // Looks at effects that the outcome does not carry, such as a started run or a moved branch.
    // An empty function is skipped.
    std::function<void(Lander&)> then = {};
  };
  const auto moved_on = [](Lander& l) { l.main_moves_on("main.txt"); };
  // A stream its agent lands, whose landing check reported so.
  const auto landing_as = [](std::string verdict, std::string summary, bool needs_author) {
    // The strings are copied into the returned function, since it runs in the loop below, long
    // after landing_as and its parameters are gone.
    return [=](Lander& l) {
      std::string stream = l.w.stream_on("main", kByAgent);
      l.landing_reported(stream, verdict, summary, needs_author);
      return stream;
    };
  };
  const Case cases[] = {
      {"a plan that cannot be made",
       [](Lander& l) { return l.w.stream_with(l.w.work().string(), "gone", "main"); },
       {Kind::trouble, "The branch gone is not in the checkout."}},
      {"a remote out of reach",
       [](Lander& l) {
         // The checkout still has its tracking branch, so the stream can be made as usual; only
         // talking to the remote fails.
         fs::rename(l.w.origin(), l.w.home() / "away.git");
         return l.w.stream_on("origin/main", kByAgent);
       },
       {Kind::retry, "cannot reach origin: "}, false},
      {"only commits the review has not seen",
       [](Lander& l) { return l.w.stream_on("main", kNoApprovals, l.w.at("notes~1")); },
       {Kind::nothing, ""}},
      {"blockers the author settles, the unseen commits left out",
       [](Lander& l) { return l.w.stream_on("origin/main", kNoApprovals, l.w.at("notes~1")); },
       {Kind::trouble, kNoOneSaysSo}},
      {"by agent, no landing yet: it is started",
       [](Lander& l) { return l.w.stream_on("main", kByAgent); }, {Kind::acted, ""}, true,
       [](Lander& l) { EXPECT_EQ(l.started.size(), 1u); }},
      {"by agent, the landing's own run",
       [](Lander& l) {
         // With no hook, decide builds the run from the policy itself. The checks on rule, skill,
         // head and target below hold only for that run: the hook's own would carry the stream's
         // name as its head.
         l.hooks.landing_run = nullptr;
         return l.w.stream_on("main", kByAgent);
       },
       {Kind::acted, ""}, true,
       [](Lander& l) {
         // An ASSERT, because the lines after it index into the list.
         ASSERT_EQ(l.runs.size(), 1u);
         EXPECT_EQ(l.runs[0].rule.name, "landing");
         EXPECT_EQ(l.runs[0].rule.skill, "ship");
         EXPECT_EQ(l.runs[0].head, l.w.at("notes"));
         EXPECT_EQ(l.runs[0].target, "main");
       }},
      {"by agent, the run cannot be built",
       [](Lander& l) {
         l.hooks.landing_run = [](qv_model::Locked<Engine>&, std::string_view) -> EngineResult<review::CheckRun> {
           return std::unexpected(EngineError::refused("review: the landing skill is gone"));
         };
         return l.w.stream_on("main", kByAgent);
       },
       {Kind::trouble, "The landing skill is gone."}},
      {"by agent, the agent refuses the run",
       [](Lander& l) {
         // An agent that is busy is no trouble the author must settle: the outcome is nothing, so
         // no stuck event comes of it and a later look can try again.
         l.hooks.start_check = [](const std::shared_ptr<AgentHub>&, const std::string&, review::CheckRun) -> HubResult<void> {
           return std::unexpected(HubError::busy());
         };
         return l.w.stream_on("main", kByAgent);
       },
       {Kind::nothing, ""}},
      {"by agent, its landing passed",
       landing_as("pass", "landed", false),
       {Kind::waiting, ""}},
      {"by agent, its landing failed",
       landing_as("fail", "origin refused the push", false),
       {Kind::nothing, ""}, true, [](Lander& l) { EXPECT_TRUE(l.started.empty()); }},
      {"by agent, its landing waits for the author who is told why",
       landing_as("pending", "Say which release this is.", true),
       {Kind::trouble, "Say which release this is."}},
      {"by agent, its landing waits for the author without saying why",
       landing_as("pending", "", true),
       {Kind::trouble, "Its landing waits for you: the stream's agent says what for in its last turn."}},
      {"by agent, its landing waits for something else",
       landing_as("pending", "CI is running", false),
       {Kind::waiting, ""}},
      {"the target moved on and the checkout is elsewhere",
       [&](Lander& l) {
         moved_on(l);
         // Once main is checked out, notes is in no checkout, and the rebase works on a checked
         // out branch.
         git(l.w.work(), {"switch", "-q", "main"});
         return l.w.stream_on("main", kNoApprovals);
       },
       {Kind::trouble, "main moved on, so notes needs rebasing onto it: check the branch out in its checkout."}},
      {"the target moved on and the checkout has changes",
       [&](Lander& l) {
         moved_on(l);
         write_file(l.w.work() / "notes.txt", "changed\n");
         return l.w.stream_on("main", kNoApprovals);
       },
       {Kind::trouble, "main moved on, so notes needs rebasing onto it: commit or put aside the uncommitted changes first."}},
      {"a submodule's target moved on and the checkout has changes",
       [](Lander& l) {
         // Here the outer main stays put. Only the library's origin gets a commit from a mate,
         // while notes records a different one, and that alone makes the branch need a rebase. The
         // words are the same as for a main that moved.
         l.w.add_submodule("vendor/lib");
         l.w.move_sub("vendor/lib", "mine");
         l.w.mate_pushes(l.w.home() / "lib.git", "lib");
         write_file(l.w.work() / "notes.txt", "changed\n");
         return l.w.stream_on("main", kNoApprovals);
       },
       {Kind::trouble, "main moved on, so notes needs rebasing onto it: commit or put aside the uncommitted changes first."}},
      {"the target moved on: the branch is rebased",
       [&](Lander& l) {
         moved_on(l);
         return l.w.stream_on("main", kNoApprovals);
       },
       {Kind::acted, ""}, true,
       [](Lander& l) { EXPECT_EQ(git(l.w.work(), {"merge-base", "main", "notes"}), l.w.at("main")); }},
      {"the target moved on in the same file",
       [](Lander& l) {
         // notes.txt is a file that notes changes as well, so replaying its commits meets a
         // conflict, which the text names by file.
         l.main_moves_on("notes.txt");
         return l.w.stream_on("main", kNoApprovals);
       },
       {Kind::trouble, "Rebasing onto main conflicts in notes.txt: ask the agent to rebase and resolve them."}},
      {"nothing in the way: it lands",
       [](Lander& l) { return l.w.stream_on("main", kNoApprovals); }, {Kind::acted, ""}, true,
       [](Lander& l) { EXPECT_EQ(l.w.at("main"), l.w.at("notes")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lander l;
    const std::string stream = c.arrange(l);
    // Read after the arrangement, because several cases move main themselves; only a move made by
    // the decision counts.
    const std::string main_before = l.w.at("main");
    Outcome outcome = l.decided(stream);
    EXPECT_EQ(outcome.kind, c.outcome.kind) << outcome.text;
    if (c.whole_text) {
      EXPECT_EQ(outcome.text, c.outcome.text);
    } else {
      EXPECT_TRUE(outcome.text.starts_with(c.outcome.text)) << outcome.text;
    }
    if (c.then) c.then(l);
    // Acted is left out because landing is one of the things it covers. A rebase or a started run
    // is acted too, and their own `then` checks them.
    if (c.outcome.kind != Kind::acted) {
      EXPECT_EQ(l.w.at("main"), main_before) << "only landing moves the target";
    }
  }
}

// The whole way through a pass: the wish in the log, the decision, the moved target, the switched
// checkout, and the event that ends the wish.
TEST(LandWhenReady, LandsAReadyStreamAndRecordsWhereAndWhat) {
  Lander l;
  const std::string stream = l.wanted("main", kNoApprovals, true);
  const std::string head = l.w.at("notes");
  EXPECT_EQ(l.passed(kStart), std::vector<std::string>{stream});
  EXPECT_EQ(l.w.at("main"), head);
  EXPECT_EQ(git(l.w.work(), {"branch", "--show-current"}), "main") << "the author asked to switch afterwards";
  std::vector<LandIntent> intents = l.intents(stream);
  ASSERT_EQ(intents.size(), 2u);
  // The event takes target and switch_after from the wish and adds the commit that landed. It has
  // no reason, since that belongs to being stuck.
  EXPECT_EQ(intents[1], (LandIntent{.state = "landed", .target = "main", .queue = false, .switch_after = true,
                                    .reason = std::nullopt, .sha = head}));
  // An hour is beyond the longest wait of 600 s, so the silence comes from the stream having
  // landed and not from a wait still running.
  EXPECT_TRUE(l.passed(kStart + std::chrono::hours(1)).empty()) << "a landed stream is not looked at again";
  EXPECT_EQ(l.intents(stream).size(), 2u);
}

TEST(LandWhenReady, TheSameTroubleTwiceRecordsOneStuck) {
  Lander l;
  const std::string stream = l.wanted("origin/main", kNoApprovals);
  EXPECT_EQ(l.passed(kStart), std::vector<std::string>{stream});
  // Being stuck is a new situation, so the next pass decides again, and again after the wait.
  EXPECT_TRUE(l.passed(kStart).empty());
  // Just past the wait of 60 s, so the stream is decided again. The trouble has the same words, so
  // no second stuck is written and nothing is reported as changed.
  EXPECT_TRUE(l.passed(kStart + 61s).empty());
  EXPECT_EQ(l.states(stream), (std::vector<std::string>{"on", "stuck: " + kNoOneSaysSo}));
  // Stuck is told by the event in the log; the note belongs to retries alone.
  EXPECT_EQ(l.note(stream), std::nullopt);
}

TEST(LandWhenReady, AStuckStreamWhoseHindranceGoesRecordsResumed) {
  Lander l;
  // The order matters: main moves first, then the wish, then the uncommitted change that keeps the
  // rebase from running.
  l.main_moves_on("main.txt");
  const std::string stream = l.wanted("main", kNoApprovals);
  write_file(l.w.work() / "notes.txt", "changed\n");
  EXPECT_EQ(l.passed(kStart), std::vector<std::string>{stream});
  const std::string stuck =
      "stuck: main moved on, so notes needs rebasing onto it: commit or put aside the uncommitted changes first.";
  EXPECT_EQ(l.states(stream), (std::vector<std::string>{"on", stuck}));

  git(l.w.work(), {"checkout", "-q", "--", "notes.txt"});
  // One second is well inside the wait of 60 s, yet the stream is looked at: the stuck event from
  // the first pass already made the situation a new one.
  EXPECT_EQ(l.passed(kStart + 1s), std::vector<std::string>{stream});
  // The pass only rebased, so the log ends in "resumed" and not in "landed", and main is still
  // where it was.
  EXPECT_EQ(l.states(stream), (std::vector<std::string>{"on", stuck, "resumed"}));
  EXPECT_EQ(git(l.w.work(), {"merge-base", "main", "notes"}), l.w.at("main")) << "it rebased";
}

TEST(LandWhenReady, ItsEventsFollowTheLatestWishNotTheOneItStartedFrom) {
  {
    SCOPED_TRACE("stuck, then landed: the wish ends there");
    Lander l;
    const std::string stream = l.wanted("main", kNoApprovals);
    {
      auto held = l.w.engine().lock();
      // Written by hand, as an earlier pass would have left it. The lock goes at the end of this
      // block, before the pass needs the engine.
      land::autoland::land_intent_event(*held, stream, *engine::review::land_intent_of(**held->log(stream)), "stuck",
                                        "Old.");
    }
    EXPECT_EQ(l.passed(kStart), std::vector<std::string>{stream});
    // Landing goes straight from stuck to landed: no "resumed" is written in between.
    EXPECT_EQ(l.states(stream), (std::vector<std::string>{"on", "stuck: Old.", "landed"}));
    EXPECT_FALSE(l.w.engine().lock()->streams().front().land_when_ready);
  }
  {
    SCOPED_TRACE("turned off while the thread looked");
    Lander l;
    const std::string stream = l.wanted("origin/main", kNoApprovals);
    // A copy of the wish while it was still on. It stands for what a look has read before the
    // author changes his mind.
    const engine::review::LandIntentView looked_at =
        *engine::review::land_intent_of(**l.w.engine().lock()->log(stream));
    ASSERT_TRUE(land::autoland::set_land_intent(*l.w.engine().lock(), stream, false, false));
    // This stream has the target and policy that lead to a stuck event in the test of the same
    // trouble twice. Here nothing follows the "off", because the wish is read again before an
    // event is written.
    step(l.w.engine(), l.hub(), l.memory, stream, looked_at, kStart, l.hooks);
    EXPECT_EQ(l.states(stream), (std::vector<std::string>{"on", "off"}));
    EXPECT_FALSE(l.w.engine().lock()->streams().front().land_when_ready);
  }
}

TEST(LandWhenReady, AReadyStreamWhoseAgentWorksIsLeftUntilItIsIdle) {
  Lander l;
  const std::string stream = l.wanted("main", kNoApprovals);
  ASSERT_TRUE(AgentHub::start_turn(l.hub(), stream, "wait", {}));
  // The turn runs on its own thread. Waiting for its first words makes sure that the pass meets an
  // agent at work and not one that has yet to start.
  ASSERT_TRUE(l.sink->wait_for([](const std::vector<std::string>& lines) {
    return std::ranges::find(lines, "agent-delta 0 message waiting") != lines.end();
  }));
  EXPECT_TRUE(l.passed(kStart).empty());
  EXPECT_NE(l.w.at("main"), l.w.at("notes"));
  EXPECT_EQ(l.states(stream), std::vector<std::string>{"on"});
  // Ends the turn and waits for its outcome, so that no turn is still running when the Lander goes
  // away.
  ASSERT_TRUE(l.hub()->cancel(stream));
  ASSERT_TRUE(l.sink->wait_for_outcomes(1));
}

TEST(LandWhenReady, ALandingCheckThatFailedIsNotStartedAgain) {
  Lander l;
  const std::string stream = l.wanted("main", kByAgent);
  EXPECT_EQ(l.passed(kStart), std::vector<std::string>{stream});
  EXPECT_EQ(l.started, std::vector<std::string>{stream});
  // The report is for the same head the run was started for. That verdict stands until the head
  // changes, so neither a second later nor an hour later, past every wait, is there a new start.
  l.landing_reported(stream, "fail", "origin refused the push", false);
  EXPECT_TRUE(l.passed(kStart + 1s).empty());
  EXPECT_TRUE(l.passed(kStart + 1h).empty());
  EXPECT_EQ(l.started, std::vector<std::string>{stream});
  // A failed landing check adds no stuck event either: the check's own result already tells of it.
  EXPECT_EQ(l.states(stream), std::vector<std::string>{"on"});
}

TEST(LandWhenReady, AnOriginOutOfReachIsRetriedEachTimeLaterWithANoteThatSaysWhen) {
  Lander l;
  const std::string stream = l.wanted("origin/main", kByAgent);
  fs::rename(l.w.origin(), l.w.home() / "away.git");
  struct Look {
    long long at;  // seconds after the first look
    // Whether the pass reports the stream, which here means that the note's text changed, not that
    // origin was tried.
    bool changed;
    std::optional<std::string> minutes;  // in the note; none: no note
  };
  // Each look that is due sets the next one: 0 + 60 = 60, 60 + 120 = 180, 180 + 240 = 420, 420 +
  // 480 = 900, 900 + 600 = 1500. The looks at 59, 179 and 1499 come a little early and leave the
  // note alone. The one at 1500 is due, but the wait stays at its ceiling, so the note again says
  // 10 min and nothing counts as changed.
  const Look looks[] = {
      {0, true, "1"},     {59, false, "1"},   {60, true, "2"},    {179, false, "2"}, {180, true, "4"},
      {420, true, "8"},   {900, true, "10"},  {1499, false, "10"}, {1500, false, "10"},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.at);
    EXPECT_EQ(l.passed(kStart + std::chrono::seconds(look.at)).size(), look.changed ? 1u : 0u);
    std::optional<std::string> note = l.note(stream);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->starts_with("cannot reach origin: ")) << *note;
    EXPECT_TRUE(note->ends_with("; it tries again in " + *look.minutes + " min")) << *note;
  }
  EXPECT_TRUE(l.started.empty());
  EXPECT_EQ(l.states(stream), std::vector<std::string>{"on"}) << "a passing hindrance is no trouble";

  fs::rename(l.w.home() / "away.git", l.w.origin());
  // 1500 + 600 = 2100, the next time a look is due.
  EXPECT_EQ(l.passed(kStart + 2100s), std::vector<std::string>{stream});
  EXPECT_EQ(l.started, std::vector<std::string>{stream});
  EXPECT_EQ(l.note(stream), std::nullopt) << "the first look that gets through ends the note";
}

// Each case fails one of the conditions for being looked at, though the stream would otherwise be
// ready to land on main.
TEST(LandWhenReady, APassTakesOnlyOwnUnlandedStreamsWhoseAuthorWantsThemLanded) {
  struct Case {
    const char* name;
    std::function<std::string(Lander&)> arrange;
  } cases[] = {
      {"no wish", [](Lander& l) { return l.w.stream_on("main", kNoApprovals); }},
      {"the wish turned off",
       [](Lander& l) {
         std::string stream = l.wanted("main", kNoApprovals);
         EXPECT_TRUE(land::autoland::set_land_intent(*l.w.engine().lock(), stream, false, false));
         return stream;
       }},
      {"landed already",
       [](Lander& l) {
         std::string stream = l.wanted("main", kNoApprovals);
         // A merged commit seen at the head counts as landed, even though the last land intent
         // still says "on".
         EXPECT_TRUE(l.w.engine().lock()->record(
             stream,
             qv_model::CommitObserved{.sha = l.w.at("notes"), .subject = "write notes.txt", .branch = "notes",
                                      .relation = "merged"},
             qv_model::TxnId::new_(), 2500));
         return stream;
       }},
      {"a teammate's",
       [](Lander& l) {
         std::string stream = l.w.teammates();
         l.w.noted(stream, l.w.at("notes"), std::string(kNoApprovals));
         // Recorded straight into the log, because set_land_intent refuses a stream that belongs
         // to somebody else. The pass must leave it alone all the same.
         EXPECT_TRUE(l.w.engine().lock()->record(stream, LandIntent{.state = "on", .target = "main"},
                                                 qv_model::TxnId::new_(), 2500));
         return stream;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lander l;
    const std::string stream = c.arrange(l);
    const std::vector<LandIntent> before = l.intents(stream);
    const std::string main_before = l.w.at("main");
    // A leftover from an earlier pass. It must be dropped even though the stream is skipped, or
    // the memory would keep growing and an old wait could hold back a later wish.
    l.memory[stream] = Attempt{.signature = "earlier", .at = kStart, .wait = 60s};
    EXPECT_TRUE(l.passed(kStart).empty());
    EXPECT_EQ(l.intents(stream), before);
    EXPECT_EQ(l.w.at("main"), main_before);
    EXPECT_TRUE(l.memory.empty()) << "what a pass no longer looks at is forgotten";
  }
}

TEST(LandWhenReady, AStreamThatLandsThroughTheQueueJoinsItInsteadOfLanding) {
  struct Case {
    const char* name;
    std::string policy;
    bool approved;
    std::string reason;
  } cases[] = {
      {"nobody reviews it", std::string(kNoApprovals) + "[queue]\n", false,
       "Nobody reviews it in Quorvell (the policy asks for no approvals), so the queue cannot land it; ask for "
       "approvals, or set up how the project lands ([land])."},
      {"signed out", "[review]\napprovals = 1\n[queue]\n", true, "Sign in to the team server: the merge queue is there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lander l;
    const std::string stream = l.wanted("main", c.policy);
    {
      // The guard lives only in this block: the calls below lock the engine again.
      auto held = l.w.engine().lock();
      qv_model::StreamMeta meta = *held->meta(stream);
      meta.project = "p";
      ASSERT_TRUE(held->write_meta(stream, meta, 1200));
    }
    if (c.approved) l.w.mate_approves(stream, l.w.at("notes"));
    // Shows that no gate is in the way, so the stuck reason below can only come from the queue.
    ASSERT_TRUE(review::review_status(*l.w.engine().lock(), stream, now_ms())->ready);
    EXPECT_EQ(l.passed(kStart), std::vector<std::string>{stream});
    EXPECT_EQ(l.states(stream), (std::vector<std::string>{"on", "stuck: " + c.reason}));
    EXPECT_NE(l.w.at("main"), l.w.at("notes")) << "a queue's stream is never landed directly";
  }
}

TEST(LandWhenReady, TheThreadTellsTheWindowWhatChangedAndEndsWithItsWakers) {
  Lander l;
  const std::string stream = l.wanted("main", kNoApprovals);
  // A sink apart from the hub's, so that its lines are exactly what the land loop told.
  qv_client_core::testing::RecordingSink sink;
  auto [waker, receiver] = engine::wake::channel();
  { engine::wake::Waker gone = std::move(waker); }
  // One pass, then the closed channel ends it; the policy names no landing skill, so it lands.
  run(l.w.engine(), l.hub(), sink, receiver);
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"stream-changed " + stream});
  EXPECT_EQ(l.w.at("main"), l.w.at("notes"));

  auto [refused, unused] = engine::wake::channel();
  // With false the thread is not started, and the service comes back as an error with a text
  // instead of an exception.
  auto service = LandService::spawned(std::move(refused), false);
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error(), "spawn land thread");
}

TEST(LandWhenReady, WithNoStreamWaitingToLandItsPeriodsReadNothingUntilOneIsWanted) {
  Lander l;
  const std::string stream = l.w.stream_on("main", kNoApprovals);
  qv_client_core::testing::RecordingSink sink;
  auto [first, receiver] = engine::wake::channel();
  // In an optional so that reset() can drop the only waker while the loop runs; that closes the
  // channel and ends run.
  std::optional<engine::wake::Waker> waker(std::move(first));
  std::thread loop([&, receiver = std::move(receiver)]() mutable {
    // Both periods are cut to 20 ms, so several of them pass within the 100 ms in which the store
    // has to stay unread.
    run(l.w.engine(), l.hub(), sink, receiver, std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  });
  EXPECT_TRUE(qv_client_core::testing::store_left_unread(l.w.engine(), std::chrono::milliseconds(100), std::chrono::milliseconds(500)));

  // Wanted without a wake: the next period sees the stored wish and lands it.
  ASSERT_TRUE(land::autoland::set_land_intent(*l.w.engine().lock(), stream, true, false));
  const std::string changed = "stream-changed " + stream;
  // Waits for the landing to be told before the waker goes; otherwise the loop could end before
  // the period that sees the wish.
  EXPECT_TRUE(sink.wait_for([&](const auto& lines) { return std::ranges::count(lines, changed) > 0; }));
  waker.reset();
  // The thread uses this test's locals by reference, so it has to end before they do.
  loop.join();
  EXPECT_EQ(l.w.at("main"), l.w.at("notes"));
}

}  // namespace
}  // namespace qv_client_core::land::autoland
