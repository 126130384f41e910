// Chains of streams that follow one branch one after another, as the stream
// list shows them and as one stream's chain is found.

#include <gtest/gtest.h>

#include <algorithm>

#include "../engine/engine_fixture.hpp"
#include "qv_client_core/engine/branch_steps.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::testing {
namespace {

using qv_model::StreamMeta;
using qv_model::TxnId;

// Summaries made here share project, owner and branch, so they can be chained unless a test
// changes one of these. Only the id, the times and the stream continued differ.
StreamSummary listed(std::string id, std::uint64_t created, std::optional<std::string> continues = std::nullopt,
                     std::optional<std::uint64_t> took = std::nullopt) {
  return {.id = std::move(id), .project = "git:p", .own = true, .branch = "feature", .created_ms = created,
          .continues = std::move(continues), .took_branch_ms = took};
}

// link writes the same list of steps, ordered by creation time and then id, into every member of a
// chain. The member that took the branch last is the active one and is the only one left with
// earlier false.
TEST(BranchStepsLink, ChainOrderAndTheActiveStep) {
  struct Case {
    std::string name;
    std::vector<StreamSummary> list;
    std::vector<std::string> steps;  // of every member
    std::vector<bool> earlier;       // in list order
  };
  // A member's time for holding the branch is took_branch_ms where set, otherwise its creation
  // time. In the second case a took the branch at 30 and b was made at 20, so a is active although
  // the steps still read a, b. In the fourth, d hangs on a and not on c, yet joins the same chain
  // and is active with 40. Two streams that name each other must still end in one finite chain.
  std::vector<Case> cases = {
      {"the later one continues the first", {listed("a", 10), listed("b", 20, "a")}, {"a", "b"}, {true, false}},
      {"the first took the branch after the second was made",
       {listed("a", 10, std::nullopt, 30), listed("b", 20, "a")}, {"a", "b"}, {false, true}},
      {"equal times: ids decide the order and the greater is active",
       {listed("b", 10), listed("a", 10, "b")}, {"a", "b"}, {false, true}},
      {"three in a row and a fourth off the first",
       {listed("a", 10), listed("b", 20, "a"), listed("c", 30, "b"), listed("d", 40, "a")},
       {"a", "b", "c", "d"}, {true, true, true, false}},
      {"two that continue each other", {listed("a", 10, "b"), listed("b", 20, "a")}, {"a", "b"}, {true, false}},
  };
  // The cases are not const because link changes the list it is given.
  for (Case& c : cases) {
    engine::branch_steps::link(c.list);
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      EXPECT_EQ(c.list[i].steps, c.steps) << c.name;
      EXPECT_EQ(c.list[i].earlier, c.earlier[i]) << c.name << ": " << c.list[i].id;
    }
  }
}

// Both b and c name a, but b differs in branch and c in project, while d names a stream that is
// not in the list. Having no chain is shown by empty steps, not by a list holding the stream
// alone.
TEST(BranchStepsLink, NoChainAcrossBranchesProjectsOrToAStreamNotListed) {
  StreamSummary other_branch = listed("b", 20, "a");
  other_branch.branch = "other";
  StreamSummary other_project = listed("c", 30, "a");
  other_project.project = "git:q";
  std::vector<StreamSummary> list = {listed("a", 10), other_branch, other_project, listed("d", 40, "gone")};
  engine::branch_steps::link(list);
  for (const StreamSummary& summary : list) {
    EXPECT_TRUE(summary.steps.empty()) << summary.id;
    EXPECT_FALSE(summary.earlier) << summary.id;
  }
}

TEST(BranchStepsLink, ALandedChainLandsEveryMemberAndIsNobodysUnlinked) {
  std::vector<StreamSummary> list = {listed("a", 10), listed("b", 20, "a"), listed("c", 30)};
  // Only b is marked as landed beforehand; link has to carry the mark over to a. The open stream c
  // is on the same branch but is offered nothing, since the only chain it could join has landed.
  list[1].landed = true;
  engine::branch_steps::link(list);
  EXPECT_TRUE(list[0].landed);
  EXPECT_TRUE(list[1].landed);
  EXPECT_TRUE(list[2].unlinked.empty()) << "landed streams are left out of the offer";
}

// An offer names the active step of a chain, so c is offered b and not a. The stream d has the
// same branch name but no project, so it neither receives an offer nor appears in one.
TEST(BranchStepsLink, OwnStreamsOfOneBranchOutsideAChainAreOfferedToEachOther) {
  std::vector<StreamSummary> list = {listed("a", 10), listed("b", 20, "a"), listed("c", 30)};
  StreamSummary no_project = listed("d", 40);
  no_project.project.reset();
  list.push_back(no_project);
  engine::branch_steps::link(list);
  EXPECT_TRUE(list[0].unlinked.empty()) << "an earlier step is offered nothing";
  EXPECT_EQ(list[1].unlinked, std::vector<std::string>{"c"});
  EXPECT_EQ(list[2].unlinked, std::vector<std::string>{"b"}) << "the active step, never the earlier one";
  EXPECT_TRUE(list[3].unlinked.empty());
}

class StepChainTest : public EngineFixture {
 protected:
  // The stream is made first and its branch, project and predecessor follow in a StreamMeta event
  // one millisecond later. Failures throw because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  std::string stream_on(const std::string& title, std::uint64_t at, std::optional<std::string> branch = "feature",
                        std::optional<std::string> continues = std::nullopt,
                        std::optional<std::uint64_t> took = std::nullopt) {
    auto made = engine().new_stream(title, std::nullopt, "git:p", std::nullopt, at);
    if (!made) throw std::runtime_error(made.error().text());
    write(made->id, StreamMeta{.title = title, .branch = std::move(branch), .project = "git:p",
                               .continues = std::move(continues), .took_branch_ms = took},
          at + 1);
    return made->id;
  }
  // A failed ASSERT here leaves only this helper; the calling test records the failure but runs
  // on.
  void write(const std::string& stream, const StreamMeta& meta, std::uint64_t at) {
    ASSERT_TRUE(engine().record(stream, meta, TxnId::new_(), at));
  }
  // Works on a copy, so members can be compared where their order is not part of what is tested.
  static std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::ranges::sort(ids);
    return ids;
  }
};

TEST_F(StepChainTest, TheChainOfEveryMemberAndWhoHoldsTheBranch) {
  std::string first = stream_on("one", 100);
  std::string second = stream_on("two", 200, "feature", first);
  std::string third = stream_on("three", 300, "feature", second);
  std::string stray = stream_on("stray", 400);

  // Links are followed in both directions and over more than one step: first and third do not name
  // each other, yet each finds all three. The stream asked about comes first in members, and third
  // is active because 300 is the latest time.
  for (const std::string& member : {first, second, third}) {
    auto chain = engine::branch_steps::step_chain(engine(), member);
    ASSERT_TRUE(chain) << member;
    EXPECT_EQ(chain->members.front(), member);
    EXPECT_EQ(sorted(chain->members), sorted({first, second, third}));
    EXPECT_EQ(chain->active, third);
  }
  // The stray stream shares branch and project with the chain, but that alone makes no chain: no
  // stream continues it and it continues none.
  EXPECT_EQ(engine::branch_steps::step_chain(engine(), stray), std::nullopt);
  EXPECT_EQ(sorted(engine::branch_steps::other_steps(engine(), third)), sorted({first, second}));
  EXPECT_TRUE(engine::branch_steps::other_steps(engine(), first).empty()) << "only the active step counts the others";
  EXPECT_TRUE(engine::branch_steps::other_steps(engine(), stray).empty());
  // later_step gives the active step and not the next one, so first leads to third and skips
  // second. The active step, a stream without a chain and an unknown id all give nothing.
  EXPECT_EQ(engine::branch_steps::later_step(engine(), first), third);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), third), std::nullopt);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), stray), std::nullopt);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), "no such stream"), std::nullopt);
}

TEST_F(StepChainTest, OnlyTheMetadatasBranchLinksAStream) {
  std::string first = stream_on("one", 100);
  // second does continue first, but its metadata has no branch, so neither of the two gets a
  // chain.
  std::string second = stream_on("two", 200, std::nullopt, first);
  EXPECT_EQ(engine::branch_steps::step_chain(engine(), first), std::nullopt);
  EXPECT_EQ(engine::branch_steps::step_chain(engine(), second), std::nullopt);
}

TEST_F(StepChainTest, ANewMetadataIsSeenAtTheNextAsk) {
  std::string first = stream_on("one", 100);
  std::string second = stream_on("two", 200, "feature", first);
  // Asking before the change matters: an answer kept from this call would be wrong after the next
  // write.
  EXPECT_EQ(engine::branch_steps::later_step(engine(), first), second);
  // first now holds the branch since 500, later than second's 200, so the active step moves from
  // second to first. The link itself survives because it is second's metadata that names first.
  write(first, StreamMeta{.title = "one", .branch = "feature", .project = "git:p", .took_branch_ms = 500}, 500);
  EXPECT_EQ(engine::branch_steps::later_step(engine(), second), first)
      << "taking the branch back makes the first active";
}

TEST_F(StepChainTest, AStreamRemovedAndAnotherAddedWithAsManyEventsLeaveNoStaleChain) {
  std::string first = stream_on("one", 100);
  std::string second = stream_on("two", 200, "feature", first);
  std::string stray = stream_on("stray", 300);
  ASSERT_EQ(engine::branch_steps::later_step(engine(), first), second);
  // The count is read before the removal, while the stream's log can still be asked for.
  std::size_t events = (*engine().log(second))->size();
  ASSERT_TRUE(engine().remove_stream(second));

  // Another stream of as many events, so the counts of streams and events are as before.
  auto made = engine().new_stream("three", std::nullopt, "git:p", std::nullopt, 400);
  ASSERT_TRUE(made);
  std::string third = made->id;
  // Filling stops one event short, because the metadata written next is itself an event. If the
  // removed log had 5 events, this one is filled to 4 and the write makes it 5.
  while ((*engine().log(third))->size() + 1 < events) {
    ASSERT_TRUE(engine().post_chat(third, "filler", 401));
  }
  write(third, StreamMeta{.title = "three", .branch = "feature", .project = "git:p", .continues = stray}, 402);
  ASSERT_EQ((*engine().log(third))->size(), events);

  // With equal counts before and after, a chain kept under those counts alone would still lead
  // from first to the removed stream.
  EXPECT_EQ(engine::branch_steps::later_step(engine(), first), std::nullopt)
      << "the removed step is gone from the chain";
  EXPECT_EQ(engine::branch_steps::later_step(engine(), stray), third);
}

}  // namespace
}  // namespace qv_client_core::testing
