// The check of an agent's claim that it resolved the conflicts of its branch:
// a rebase left in progress, a branch not on top of its target, or conflict
// markers left hand the stream to its author with a failing check; a pass
// for another turn is no claim; and the stored wait as written and read back.

#include "qv_client_core/land/resolution.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "land/land_world.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/status.hpp"

namespace qv_client_core::land {
namespace {

using land::testing::kNoApprovals;
using land::testing::World;
using qv_testing::git;
using qv_testing::write_file;
namespace fs = std::filesystem;

const std::string kMarked = "<<<<<<< HEAD\nzero\n=======\none\ntwo\n>>>>>>> notes\n";

// main and "notes" both change notes.txt: main has "zero", notes "one" and "two".
void conflict_on_main(World& w) {
  // The commit goes to main and the checkout returns to notes, so the branch is no longer on top
  // of its target and a rebase has to stop in notes.txt.
  git(w.work(), {"switch", "-q", "main"});
  World::commit(w.work(), "notes.txt", "zero\n");
  git(w.work(), {"switch", "-q", "notes"});
}

// "notes" made again on top of main with `files` as the agent wrote them.
void resolved_as(World& w, const std::vector<std::pair<std::string, std::string>>& files) {
  // The reset moves notes to main's tip, so the new commit is on top of the target whatever the
  // files hold. A case that leaves markers can then fail only for its markers.
  git(w.work(), {"reset", "-q", "--hard", "main"});
  for (const auto& [file, text] : files) write_file(w.work() / file, text);
  git(w.work(), {"add", "-A"});
  git(w.work(), {"commit", "-q", "-m", "resolve the conflicts"});
}

// The rebase is meant to stop at the conflict and exit with a failure, which leaves its state in
// the checkout. If it went through, the case would test nothing, hence the check of the exit
// status.
void rebase_stopped(World& w) {
  qv_git::process::Command command{.program = "git"};
  command.args = {"-C", w.work().string(), "rebase", "main"};
  auto ran = qv_git::process::run(command);
  ASSERT_TRUE(ran);
  ASSERT_FALSE(ran->status.success()) << "the rebase went through";
}

// The result is recorded for the tip of notes at the time of the call, so the checkout must
// already be as the agent left it.
void report(World& w, const std::string& stream, const std::string& verdict, const std::string& turn) {
  auto recorded = w.engine().lock()->record(
      stream,
      qv_model::GateResult{.gate = "conflicts", .head = w.at("notes"), .verdict = verdict,
                           .summary = "rebased onto main", .turn_id = turn},
      qv_model::TxnId::new_(), 3000);
  ASSERT_TRUE(recorded) << recorded.error().text();
}

const review::Waiting kWaiting{.files = {"notes.txt"}, .target_was = "abc", .with = "Fix the parser", .with_stream = "s-2"};

std::string failed(const std::string& problem) {
  return "Its agent reported the conflicts resolved, but " + problem + "; it needs you.";
}

TEST(ConflictResolution, VerifiesTheAgentsClaimInTheCheckout) {
  struct Case {
    const char* name;
    std::function<void(World&)> leave;           // what the agent left in the checkout
    std::optional<std::string> reported_in;      // the turn of its "pass"
    std::optional<std::string> turn = "t-2";     // the turn that just ended
    std::optional<std::string> target;           // in place of the run's own
    // The mark is set before each run, so false here means that the check took it away.
    bool requeue;
    std::optional<std::pair<std::string, std::string>> resolution;  // state and summary afterwards
  };
  const std::pair<std::string, std::string> passed{"pass", "rebased onto main"};
  auto clean = [](World& w) { resolved_as(w, {{"notes.txt", "zero\none\ntwo\n"}}); };
  // The mark survives only where a pass counts as this turn's claim and nothing speaks against it.
  // A run without a turn accepts a pass of any turn. A pass from t-1 is no claim for t-2: the mark
  // goes, but the old pass stays as it was, even with a rebase in progress. Without a report the
  // markers are not turned into a failing check either.
  const std::vector<Case> cases{
      {"a clean resolution keeps the mark", clean, "t-2", "t-2", {}, true, passed},
      {"a pass of a turn not named", clean, "t-2", std::nullopt, {}, true, passed},
      {"a rebase in progress", rebase_stopped, "t-2", "t-2", {}, false,
       std::pair{"fail", failed("a rebase is still in progress")}},
      {"not on top of the target", [](World&) {}, "t-2", "t-2", {}, false,
       std::pair{"fail", failed("the branch is not on top of main")}},
      {"markers in one file", [](World& w) { resolved_as(w, {{"notes.txt", kMarked}}); }, "t-2", "t-2", {}, false,
       std::pair{"fail", failed("conflict markers are left in notes.txt")}},
      {"markers in two files",
       [](World& w) { resolved_as(w, {{"notes.txt", kMarked}, {"other.txt", "<<<<<<< HEAD\na\n=======\nb\n>>>>>>> x\n"}}); },
       "t-2", "t-2", {}, false, std::pair{"fail", failed("conflict markers are left in notes.txt, other.txt")}},
      {"a target that no longer resolves", [](World&) {}, "t-2", "t-2", "gone", true, passed},
      {"a pass of an older turn is no claim", rebase_stopped, "t-1", "t-2", {}, false, passed},
      {"no report at all", [](World& w) { resolved_as(w, {{"notes.txt", kMarked}}); }, std::nullopt, "t-2", {},
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string stream = w.stream_on("main", kNoApprovals);
    conflict_on_main(w);
    // The order is fixed: the conflict first, then the agent's work, then its report, which has to
    // name the head that this work produced.
    c.leave(w);
    if (c.reported_in) report(w, stream, "pass", *c.reported_in);
    review::CheckRun run;
    {
      // The engine's lock ends with this block, before finish_resolution is given the engine to
      // lock for itself.
      auto held = w.engine().lock();
      ASSERT_TRUE(land::wait_to_resolve(*held, stream, kWaiting));
      ASSERT_TRUE(land::set_requeue(*held, stream, true));
      auto made = review::resolve_run(*held, stream, kWaiting.files);
      ASSERT_TRUE(made) << made.error().text();
      run = *made;
    }
    // Only the run's copy of the target changes. With "gone" there is nothing to compare the
    // branch with, so the pass stands although notes is not on top of main.
    if (c.target) run.target = *c.target;

    auto finished = finish_resolution(w.engine(), stream, run, c.turn);
    ASSERT_TRUE(finished) << finished.error().text();

    auto held = w.engine().lock();
    // The wait is gone in every case, whether the claim held, failed or was never made. Only the
    // mark and the check tell these apart.
    EXPECT_EQ(review::resolving(*held, stream), std::nullopt);
    EXPECT_EQ(land::requeue(*held, stream), c.requeue);
    auto status = review::review_status(*held, stream, 4000);
    ASSERT_TRUE(status) << status.error().text();
    std::optional<std::pair<std::string, std::string>> resolution;
    if (status->resolution) resolution = std::pair{status->resolution->state, *status->resolution->summary};
    EXPECT_EQ(resolution, c.resolution);
    if (c.resolution && c.resolution->first == "fail") {
      // The failing check carries the turn that just ended, so it is tied to the agent's work it
      // judges.
      EXPECT_EQ(status->resolution->turn, c.turn);
    }
  }
}

// Without a folder there is no checkout to look at for a rebase, the target or markers, so the
// agent's pass is taken as it is.
TEST(ConflictResolution, AStreamWithoutAFolderKeepsItsMark) {
  World w;
  const std::string stream = w.stream_with(std::nullopt, "notes", "main");
  w.noted(stream, w.at("notes"), kNoApprovals);
  report(w, stream, "pass", "t-2");
  auto run = review::resolve_run(*w.engine().lock(), stream, {});
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_TRUE(land::set_requeue(*w.engine().lock(), stream, true));

  auto finished = finish_resolution(w.engine(), stream, *run, "t-2");
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_TRUE(land::requeue(*w.engine().lock(), stream));
}

TEST(ConflictResolution, FailsForAStreamItCannotVerifyAndTheWaitStaysGone) {
  World w;
  const std::string theirs = w.teammates();
  const std::string unknown = qv_model::StreamId::new_().to_string();
  struct Case {
    std::string stream;
    std::string error;
  };
  const std::vector<Case> cases{
      {unknown, "unknown stream " + unknown},
      {theirs, "this stream is driven from its author's machine; follow along, comment and chat here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The wait can be stored even for a stream the engine does not know. That makes it possible to
    // show that it is removed although the call then fails.
    ASSERT_TRUE(land::wait_to_resolve(*w.engine().lock(), c.stream, kWaiting));
    // The run is put together by hand, since both streams are to be refused for what they are,
    // before its made-up head could matter.
    review::CheckRun run{.rule = review::conflicts_rule(), .head = "abc", .branch = "notes", .target = "main"};
    auto finished = finish_resolution(w.engine(), c.stream, run, "t-2");
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().text(), c.error);
    EXPECT_EQ(review::resolving(*w.engine().lock(), c.stream), std::nullopt);
  }
}

TEST(ConflictResolutionWait, IsWrittenWithAllFourKeysInOrderAndReadsBack) {
  EXPECT_EQ(review::waiting_json(kWaiting),
            R"({"files":["notes.txt"],"target_was":"abc","with":"Fix the parser","with_stream":"s-2"})");
  // Empty fields are written as null and not left out, so all four keys are there in every stored
  // wait.
  EXPECT_EQ(review::waiting_json(review::Waiting{}), R"({"files":[],"target_was":null,"with":null,"with_stream":null})");
  World w;
  const std::string stream = w.stream_on("main", kNoApprovals);
  auto held = w.engine().lock();
  ASSERT_TRUE(land::wait_to_resolve(*held, stream, kWaiting));
  EXPECT_EQ(review::resolving(*held, stream), kWaiting);
  // The setting holds exactly the text that waiting_json gives, which lets the next test store its
  // waits directly.
  EXPECT_EQ(*held->store().setting(review::wait_key(stream)), review::waiting_json(kWaiting));
}

TEST(ConflictResolutionWait, TellsTheReviewStatusWhatTheResolutionWaitsFor) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> sentence;
  };
  // The sentence depends on which fields are set: a title is quoted, a stream without a title is
  // called the one ahead, and with neither the agent is said to start when it is free.
  const std::vector<Case> cases{
      {"a stream ahead with a title", review::waiting_json(kWaiting),
       "Its agent resolves the conflict once \u201cFix the parser\u201d lands."},
      {"a stream ahead without a title", review::waiting_json({.files = {"a"}, .target_was = "abc", .with_stream = "s-2"}),
       "Its agent resolves the conflict once the stream ahead of it lands."},
      {"the target itself", review::waiting_json({.files = {"a"}}), "Its agent resolves the conflict when it is free."},
      {"no wait", std::nullopt, std::nullopt},
      {"a value that does not read", "not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string stream = w.stream_on("main", kNoApprovals);
    auto held = w.engine().lock();
    // The text goes straight into the setting, past wait_to_resolve, so that a value that is no
    // JSON can be stored too. The status must still succeed and treat it as no wait.
    if (c.stored) ASSERT_TRUE(held->store().set_setting(review::wait_key(stream), *c.stored));
    auto status = review::review_status(*held, stream, 4000);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->resolution_waiting, c.sentence);
  }
}

}  // namespace
}  // namespace qv_client_core::land
