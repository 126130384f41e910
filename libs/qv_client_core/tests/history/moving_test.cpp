// Moving a branch along its steps: a next step that takes it over, an earlier
// step that takes it back, and two streams joined as steps.

#include <gtest/gtest.h>

#include <algorithm>

#include "../engine/engine_fixture.hpp"
#include "../engine/log_builder.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::testing {
namespace {

using qv_model::CommitObserved;
using qv_model::KnownKind;
using qv_model::LandIntent;
using qv_model::StreamMeta;
using qv_model::TxnId;

// Builds streams whose steps can be moved. The helpers throw on failure because those that return
// a value cannot use the ASSERT macros, which need a void function.
class MovingSteps : public EngineFixture {
 protected:
  // An own stream on `branch`; a new step made without a checkout has no project, so neither have these.
  std::string stream_on(const std::optional<std::string>& branch, std::uint64_t at = 1000,
                        std::optional<std::string> project = std::nullopt) {
    // The project is copied here and moved into the meta below, so this call has to come first.
    auto made = engine().new_stream("work", std::nullopt, project, std::nullopt, at);
    if (!made) throw std::runtime_error(made.error().text());
    // Written one millisecond after the stream is made, so that this meta, with its branch and
    // base, follows whatever the creation recorded.
    write(made->id, StreamMeta{.title = "work", .branch = branch, .target = "main", .base_sha = "b0",
                               .project = std::move(project)},
          at + 1);
    return made->id;
  }
  template <qv_model::WritableBody R>
  void write(const std::string& stream, const R& body, std::uint64_t at) {
    auto recorded = engine().record(stream, body, TxnId::new_(), at);
    if (!recorded) throw std::runtime_error(recorded.error().text());
  }
  // An event only the team server writes, saved as the sync would and the engine started again.
  void server_event(const std::string& stream, Content content, std::uint64_t at) {
    // Fetched for every event, since saving one starts the engine again and a log held from before
    // would belong to the old engine.
    auto log = engine().log(stream);
    if (!log) throw std::runtime_error(log.error().text());
    save_sealed((*log)->seal_next(engine().device(), std::move(content.payload), content.kind, "server",
                                  TxnId::new_(), at));
  }
  // Reads the listing afresh and returns a copy, so a summary shows the state at the time of the
  // call and does not follow later moves.
  StreamSummary summary_of(const std::string& id) {
    auto all = engine().streams();
    auto found = std::ranges::find(all, id, &StreamSummary::id);
    if (found == all.end()) throw std::runtime_error("not listed: " + id);
    return *found;
  }
  // Gives the bodies of one kind in log order, so back() is the newest. Events that do not decode
  // are left out, which would show up as a wrong count in the tests.
  template <class R>
  std::vector<R> records(const std::string& stream) {
    const StreamLog& log = **engine().log(stream);
    std::vector<R> out;
    for (const qv_model::Event* event : log.ordered_of(R::KIND)) {
      if (auto body = qv_log::decoded<R>(log, *event)) out.push_back(std::move(*body));
    }
    return out;
  }
};

TEST_F(MovingSteps, TheNextStepTakesTheBranchItsCommitsAndLandWhenReady) {
  std::string old = stream_on("feature");
  // Both commits get the same time, so the order expected below, c1 before c2, has to come from
  // the log.
  for (const char* sha : {"c1", "c2"}) {
    write(old, CommitObserved{.sha = sha, .subject = std::string("subject ") + sha, .branch = "feature",
                              .relation = "created"},
          1100);
  }
  write(old, LandIntent{.state = "on", .target = "main", .queue = true, .switch_after = true}, 1200);

  // The spaces around the title are there to be trimmed.
  auto made = history::branch_steps::next_step(engine(), old, "  review it  ", 5000);
  ASSERT_TRUE(made) << made.error().text();
  std::string next = made->id;
  auto meta = engine().meta(next);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "review it");
  EXPECT_EQ(meta->branch, "feature");
  EXPECT_EQ(meta->target, "main");
  // The base stays that of the earlier step and is not moved up to its last commit.
  EXPECT_EQ(meta->base_sha, "b0");
  EXPECT_EQ(meta->continues, old);
  // The time handed to next_step, not the clock, marks when the branch was taken.
  EXPECT_EQ(meta->took_branch_ms, 5000u);

  auto inherited = records<CommitObserved>(next);
  ASSERT_EQ(inherited.size(), 2u);
  for (const CommitObserved& commit : inherited) {
    EXPECT_EQ(commit.relation, "inherited");
    EXPECT_EQ(commit.branch, "feature");
  }
  EXPECT_EQ(inherited[0].sha, "c1");
  EXPECT_EQ(inherited[1].subject, "subject c2");
  // Inherited commits count as live commits of the new step, although it made none of them.
  EXPECT_EQ(engine::track::commits_of(**engine().log(next)).live, (std::vector<std::string>{"c1", "c2"}));

  // One record is from this test, the other was added by next_step to switch landing off where the
  // branch no longer is.
  auto old_landing = records<LandIntent>(old);
  ASSERT_EQ(old_landing.size(), 2u);
  // The options are repeated in the record that switches off; only the state differs from the one
  // written above.
  EXPECT_EQ(old_landing.back(), (LandIntent{.state = "off", .target = "main", .queue = true, .switch_after = true}));
  EXPECT_EQ(records<LandIntent>(next),
            (std::vector{LandIntent{.state = "on", .target = "main", .queue = true, .switch_after = true}}));

  // Being earlier is worked out for the listing from the steps as a whole. The old stream's
  // summary names the full chain, oldest first.
  StreamSummary earlier = summary_of(old);
  EXPECT_TRUE(earlier.earlier);
  EXPECT_EQ(earlier.steps, (std::vector{old, next}));
  EXPECT_FALSE(made->earlier);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), old), next) << "the earlier step knows which one has its branch";
}

TEST_F(MovingSteps, LandWhenReadyMovesOnlyWhileOnOrStuck) {
  struct Case {
    std::vector<std::string> states;
    bool moves;
  };
  // The last state decides, but a lone "stuck" moves nothing, as landing was never switched on
  // before it. For {"on", "stuck"} the new step gets one record and the old stream ends with
  // three: its own two and the "off".
  const Case cases[] = {{{}, false}, {{"on", "off"}, false}, {{"on", "stuck"}, true}, {{"stuck"}, false}};
  for (const Case& c : cases) {
    std::string old = stream_on("feature");
    // The states share one time, so which of them is last follows from the order of writing.
    for (const std::string& state : c.states) write(old, LandIntent{.state = state, .target = "main"}, 1100);
    auto made = history::branch_steps::next_step(engine(), old, "next", 5000);
    ASSERT_TRUE(made) << made.error().text();
    auto moved = records<LandIntent>(made->id);
    EXPECT_EQ(moved.size(), c.moves ? 1u : 0u) << c.states.size();
    if (c.moves) EXPECT_EQ(moved[0].state, "on") << "a stuck one goes on in the new step";
    // When nothing moves, the old stream must not gain an "off" record either.
    EXPECT_EQ(records<LandIntent>(old).size(), c.states.size() + (c.moves ? 1 : 0));
  }
}

TEST_F(MovingSteps, TheNextStepIsRefusedWithTheReasonFirstFound) {
  auto queue = [](const std::string& action) {
    return Content{KnownKind::queue, text_map({{"action", action}, {"target", "main"}, {"head", "h"}})};
  };
  // The stream is made by a function so that its setup runs inside the loop, right before the
  // refusal it is meant for.
  struct Case {
    std::string name;
    std::function<std::string()> make;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a teammate's stream", [&] { return teammate_stream(StreamMeta{.title = "theirs", .branch = "feature"}); },
       "only the stream's author starts its next step"},
      {"no branch", [&] { return stream_on(std::nullopt); }, "the stream has no branch yet"},
      {"an earlier step",
       [&] {
         std::string old = stream_on("feature");
         (void)history::branch_steps::next_step(engine(), old, "next", 5000);
         return old;
       },
       "a later step has the branch; start the next step from that one"},
      {"an earlier step of a landed chain",
       [&] {
         std::string old = stream_on("landed");
         auto next = history::branch_steps::next_step(engine(), old, "next", 5000);
         // The merge is recorded in the later step, while the refused call names the earlier one.
         // Both refusals would fit here, so the case pins down that landing, looked up over the
         // whole chain, is reported before the later step is.
         write(next->id, CommitObserved{.sha = "c9", .subject = "s", .relation = "merged"}, 6000);
         return old;
       },
       "the stream has landed; start a new stream for more work"},
      {"waiting in the queue",
       [&] {
         std::string old = stream_on("queued");
         server_event(old, queue("enqueued"), 1500);
         return old;
       },
       "the stream is in the merge queue; take it out of the queue first"},
  };
  for (const Case& c : cases) {
    std::string stream = c.make();
    // Counted after make, because the setup creates streams itself.
    std::size_t before = engine().logs().size();
    auto made = history::branch_steps::next_step(engine(), stream, "next", 7000);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().text(), c.refusal) << c.name;
    EXPECT_EQ(engine().logs().size(), before) << c.name << ": nothing is created";
  }
  // An id that names no stream gives an error that repeats it.
  EXPECT_EQ(history::branch_steps::next_step(engine(), "no-such", "next", 7000).error().text(), "unknown stream no-such");
}

TEST_F(MovingSteps, AStreamThatLeftTheQueueHasANextStep) {
  std::string old = stream_on("feature");
  server_event(old, Content{KnownKind::queue, text_map({{"action", "enqueued"}, {"target", "main"}, {"head", "h"}})},
               1500);
  // Follows the "enqueued" event, and the newer action counts: a stream that was once queued is
  // not held back for good.
  server_event(old, Content{KnownKind::queue, text_map({{"action", "left"}, {"target", "main"}, {"head", "h"}})},
               1600);
  auto made = history::branch_steps::next_step(engine(), old, "next", 5000);
  EXPECT_TRUE(made) << made.error().text();
}

TEST_F(MovingSteps, TakingTheBranchBackMakesAnEarlierStepActive) {
  std::string old = stream_on("feature");
  auto next = history::branch_steps::next_step(engine(), old, "next", 5000);
  ASSERT_TRUE(next);
  // The new step took the branch at 5000 and the old one takes it back at 6000. The links between
  // the steps stay, and the later time makes the old stream active again.
  ASSERT_TRUE(history::branch_steps::take_branch(engine(), old, 6000));
  EXPECT_FALSE(summary_of(old).earlier);
  EXPECT_TRUE(summary_of(next->id).earlier);
  EXPECT_EQ(engine().meta(old)->took_branch_ms, 6000u);
  EXPECT_EQ(engine().meta(old)->continues, std::nullopt) << "every other field as it was";

  ASSERT_TRUE(history::branch_steps::take_branch(engine(), old, 7000));
  EXPECT_EQ(engine().meta(old)->took_branch_ms, 7000u) << "the active step only renews its time";
  EXPECT_FALSE(summary_of(old).earlier);
}

TEST_F(MovingSteps, TakingTheBranchIsRefused) {
  struct Case {
    std::string stream;
    std::string refusal;
  };
  // A teammate's stream, one without a branch and an unknown id each have their own refusal. The
  // wording for the first two differs from that of next_step.
  const Case cases[] = {
      {teammate_stream(StreamMeta{.title = "theirs", .branch = "feature"}),
       "only the stream's author moves its branch between steps"},
      {stream_on(std::nullopt), "the stream has no branch"},
      {"no-such", "unknown stream no-such"},
  };
  for (const Case& c : cases) {
    auto taken = history::branch_steps::take_branch(engine(), c.stream, 9000);
    ASSERT_FALSE(taken) << c.refusal;
    EXPECT_EQ(taken.error().text(), c.refusal);
  }
}

TEST_F(MovingSteps, JoiningLinksTheLaterToTheEarlierOrTheEarlierToTheLater) {
  // Both streams share branch and project, which joining requires.
  std::string earlier = stream_on("feature", 1000, "git:p");
  std::string later = stream_on("feature", 2000, "git:p");
  // The link is stored in the later stream, which also gets the time of joining as the time it
  // took the branch, so it is the active step.
  ASSERT_TRUE(history::branch_steps::join_steps(engine(), earlier, later, 3000));
  EXPECT_EQ(engine().meta(later)->continues, earlier);
  EXPECT_EQ(engine().meta(later)->took_branch_ms, 3000u);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), earlier), later);

  // A later stream that continues a third one already: the earlier one is hung on it instead.
  std::string third = stream_on("other", 4000, "git:p");
  std::string before = stream_on("other", 5000, "git:p");
  std::string after = stream_on("other", 6000, "git:p");
  // Uses up the single `continues` field of `after`, which sets up the reversed link tried next.
  ASSERT_TRUE(history::branch_steps::join_steps(engine(), third, after, 6500));
  ASSERT_TRUE(history::branch_steps::join_steps(engine(), before, after, 7000));
  // The link points from the older stream to the newer one, so its direction alone does not tell
  // which step is active. The time does: `after` is renewed to 7000 and `before` has none.
  EXPECT_EQ(engine().meta(before)->continues, after);
  EXPECT_EQ(engine().meta(before)->took_branch_ms, std::nullopt);
  EXPECT_EQ(engine().meta(after)->took_branch_ms, 7000u);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), before), after) << "the later stream is still the active step";
  EXPECT_EQ(engine::branch_steps::later_step(engine(), third), after);
}

TEST_F(MovingSteps, JoiningIsRefused) {
  std::string one = stream_on("feature", 1000, "git:p");
  std::string two = stream_on("feature", 2000, "git:p");
  std::string elsewhere = stream_on("other", 3000, "git:p");
  std::string other_project = stream_on("feature", 4000, "git:q");
  std::string no_project = stream_on("feature", 5000, std::nullopt);
  std::string no_branch = stream_on(std::nullopt, 6000, "git:p");
  std::string theirs = teammate_stream(StreamMeta{.title = "theirs", .branch = "feature", .project = "git:p"});
  std::string first = stream_on("pair", 7000, "git:p");
  std::string second = stream_on("pair", 8000, "git:p");
  std::string third = stream_on("pair", 9000, "git:p");
  std::string fourth = stream_on("pair", 10000, "git:p");
  ASSERT_TRUE(history::branch_steps::join_steps(engine(), first, second, 11000));
  ASSERT_TRUE(history::branch_steps::join_steps(engine(), third, fourth, 11000));
  // Ties two pairs into one chain: second continues first, third continues second, fourth
  // continues third. From here on both `second` and `fourth` have a link, which is what the
  // refusal "both streams continue others already" needs.
  ASSERT_TRUE(history::branch_steps::join_steps(engine(), second, third, 11000)) << "the third continued nobody yet";
  struct Case {
    std::string earlier, later, refusal;
  };
  const std::string different = "the two streams do not follow the same branch";
  // A stream joined to itself, another branch, another project, a missing project and a missing
  // branch share one refusal. A missing project does not act as a wildcard. Ownership is checked
  // for either position, so `theirs` appears once as the later and once as the earlier stream.
  const Case cases[] = {
      {one, one, different},
      {one, elsewhere, different},
      {one, other_project, different},
      {one, no_project, different},
      {no_branch, one, different},
      {one, theirs, "only their author links streams as steps"},
      {theirs, one, "only their author links streams as steps"},
      {second, fourth, "both streams continue others already"},
      {one, "no-such", "unknown stream no-such"},
  };
  for (const Case& c : cases) {
    auto joined = history::branch_steps::join_steps(engine(), c.earlier, c.later, 12000);
    ASSERT_FALSE(joined) << c.refusal;
    EXPECT_EQ(joined.error().text(), c.refusal);
  }
  // `two` would have been a valid partner for `one` but is named in no case, so a link here would
  // mean that a refused call had written to a wrong stream.
  EXPECT_EQ(engine().meta(two)->continues, std::nullopt);
}

}  // namespace
}  // namespace qv_client_core::testing
