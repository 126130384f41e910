// The engine-wide tools: their arguments, how land reads the stream's landing
// plan, and where work_in_checkout may move a stream.

#include <gtest/gtest.h>

#include "land/land_world.hpp"
#include "mcp/tools_fixture.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::mcp {
namespace {

using namespace qv_model;
using nlohmann::json;
namespace fs = std::filesystem;

// Calls why, merge_queue, land and work_in_checkout directly and compares their refusals and
// answers with exact texts. The argument tables use streams without a checkout, which also shows
// which check comes first. The landing cases build a world of their own for each row, since policy
// and target decide the answer. The checkout cases add a git repository and follow a stream from
// refusal to move. The fixture adds nothing to its base but a suite name and a parent for
// CheckoutTools.
class EngineTools : public testing::ToolsFixture {};

TEST_F(EngineTools, WhyAsksForAPathAndALineNumber) {
  std::string stream = new_stream();
  SharedEngine engine = shared();
  struct Case {
    json args;
    std::string refusal;
  };
  const std::string no_path = "give the file's path, from the checkout's top";
  const std::string no_line = "give the line number";
  // The path is checked before the line, so empty arguments get the path's refusal, and both come
  // before the missing checkout is noticed. A line must be a JSON integer that is not negative:
  // 3.0 is a float and "3" a text, so neither counts. The literals built here are signed integers
  // while parsed ones are unsigned, and the tool has to take both.
  const Case cases[] = {
      {json::object(), no_path},
      {json::array({"a.cpp", 3}), no_path},
      {{{"path", 4}, {"line", 3}}, no_path},
      {{{"path", "a.cpp"}}, no_line},
      {{{"path", "a.cpp"}, {"line", 3.0}}, no_line},
      {{{"path", "a.cpp"}, {"line", -1}}, no_line},
      {{{"path", "a.cpp"}, {"line", "3"}}, no_line},
  };
  for (const Case& c : cases) EXPECT_EQ(why(engine, stream, c.args), ToolOutcome::failure(c.refusal)) << c.args.dump();
}

TEST_F(EngineTools, MergeQueueTakesShowJoinOrLeave) {
  std::string stream = new_stream();
  SharedEngine engine = shared();
  struct Case {
    json args;
    std::string refusal;
  };
  // A text that is none of the three actions is refused and quoted, the empty one included.
  // Arguments without a text action are not refused for that and get as far as the checkout check.
  // For join the policy is asked before the checkout, so the same stream gets a different refusal
  // than for leave.
  const Case cases[] = {
      {{{"action", "Show"}}, "the action is show, join or leave, not Show"},
      {{{"action", ""}}, "the action is show, join or leave, not "},
      // A stream without a checkout has no queue to show, join or leave.
      {json::object(), "the stream has no checkout"},
      {json("join"), "the stream has no checkout"},
      {{{"action", 3}}, "the stream has no checkout"},
      {{{"action", "join"}}, "the policy lands this stream directly, not through the queue"},
      {{{"action", "leave"}}, "the stream has no checkout"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_queue(engine, stream, c.args), ToolOutcome::failure(c.refusal)) << c.args.dump();
  }
}

TEST(LandTool, TellsWhatBlocksItOrHowItLands) {
  struct Case {
    const char* name;
    std::string policy;
    std::string target;
    bool open_comment;
    std::string answer;  // its beginning, for the landing prompt
  };
  // The leading space belongs to the hint, since it is appended to a sentence that is already
  // there.
  const std::string hint = " When the author asked you to resolve the open comments, review_comments lists them and "
                           "resolves those the branch now answers; it lands by itself afterwards if they chose Land "
                           "when ready.";
  // The first three rows stop at readiness and the last three at the way of landing. With
  // approvals at 0 and a plain policy, main is landed by the program; a check that runs in the
  // queue turns that into the merge queue. For origin/main the plain policy leaves the stream not
  // ready, and naming a skill hands the landing to the agent.
  const Case cases[] = {
      {"an approval missing", "[review]\napprovals = 1\n", "main", false,
       "It is not ready to land yet: 1 approval: none yet"},
      {"a comment open", "[review]\napprovals = 0\n", "main", true, "It is not ready to land yet: Comments resolved"},
      {"nobody says it may land", "[review]\napprovals = 0\n", "origin/main", false,
       "It is not ready to land yet: " + land::testing::kNoOneSaysSo},
      {"the program lands it", "[review]\napprovals = 0\n", "main", false,
       "Quorvell lands this stream itself, as a fast-forward with its submodules' targets first: the author presses "
       "Land. Do not merge or push to main yourself."},
      {"the queue lands it", "[review]\napprovals = 0\n[[check]]\nname = \"c\"\nrun = \"queue\"\ninstructions = \"build\"\n",
       "main", false,
       "Quorvell lands this stream through the merge queue: join it with the merge_queue tool when the author asks. "
       "Do not merge or push to main yourself."},
      {"the agent lands it", "[review]\napprovals = 0\n[land]\nskill = \"ship\"\n", "origin/main", false,
       "Land it now, in this turn. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new world, so the policy and the open comment of one row cannot change the
    // answer of the next.
    land::testing::World w;
    std::string stream = w.stream_on(c.target, c.policy);
    if (c.open_comment) {
      // The comment has to be in place before land is called, because the tool reads the stream's
      // state at that moment.
      ASSERT_TRUE(review::add_comment(*w.engine().lock(), stream, {.path = "a", .side = "new", .line = 1, .line_text = "x"}, "?",
                                                 3000));
    }
    ToolOutcome outcome = land(w.shared(), stream, json::object());
    // Being blocked is an answer and not a failure: the outcome is ok in all six rows, and the
    // text tells the agent what is missing.
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with(c.answer)) << outcome.text;
    // Equality with open_comment checks both sides: the hint appears with an open comment and
    // stays away for other blocks, such as a missing approval.
    EXPECT_EQ(outcome.text.contains(hint), c.open_comment) << outcome.text;
    // Only this row answers with the full landing prompt, so its later parts are checked by
    // content: the skill's name, the number of commits, the branch and the target.
    if (std::string_view(c.name) == "the agent lands it") {
      EXPECT_TRUE(outcome.text.contains("ship")) << outcome.text;
      EXPECT_TRUE(outcome.text.contains("2 commits land from notes onto origin/main.")) << outcome.text;
    }
  }
}

TEST(LandingPassed, OnlyARecordedPassOfTheLandingCheckIsFollowedUp) {
  const ToolOutcome recorded = ToolOutcome::success("{}");
  struct Case {
    std::string tool;
    json args;
    ToolOutcome outcome;
    bool followed;
  };
  // Each row after the first differs from it in one point: the verdict twice, then the check, the
  // outcome and the tool. A refused report does not count even though its arguments say pass, so
  // the arguments alone are not enough.
  const Case cases[] = {
      {"report_check", {{"check", "landing"}, {"verdict", "pass"}}, recorded, true},
      {"report_check", {{"check", "landing"}, {"verdict", "pending"}}, recorded, false},
      {"report_check", {{"check", "landing"}, {"verdict", "fail"}}, recorded, false},
      {"report_check", {{"check", "build"}, {"verdict", "pass"}}, recorded, false},
      {"report_check", {{"check", "landing"}, {"verdict", "pass"}}, ToolOutcome::failure("refused"), false},
      {"review_status", {{"check", "landing"}, {"verdict", "pass"}}, recorded, false},
  };
  for (const Case& c : cases) EXPECT_EQ(landing_passed(c.tool, c.args, c.outcome), c.followed) << c.args.dump();
}

// Adds a git repository to the engine fixture. The test framework builds a new fixture object for
// each test, so a commit made in one test is not seen by another.
class CheckoutTools : public EngineTools {
 protected:
  qv_testing::GitWorld world_;
};

TEST_F(CheckoutTools, WorkInCheckoutMovesAStreamOnlyIntoACheckoutTheAuthorOpened) {
  std::string loose = new_stream();
  // The path need not exist, because the tool refuses a stream that already has a checkout without
  // looking into it.
  std::string placed = engine().new_stream("placed", "/somewhere", std::nullopt, std::nullopt, 1000)->id;
  SharedEngine engine = shared();
  const std::string repo = world_.repo.string();
  // The argument is called path; under the key checkout it counts as not given.
  EXPECT_EQ(work_in_checkout(engine, loose, {{"checkout", repo}}), ToolOutcome::failure("give the checkout's full path"));
  // The repository has not been opened at this point either, so this refusal shows that the
  // stream's own checkout is tested before the opened ones.
  EXPECT_EQ(work_in_checkout(engine, placed, {{"path", repo}}),
            ToolOutcome::failure("the stream already works in /somewhere"));
  EXPECT_EQ(work_in_checkout(engine, loose, {{"path", repo}}),
            ToolOutcome::failure("the author has not opened a checkout at " + repo +
                                 " in Quorvell; ask them to open it there first"));
  // Refused calls must leave the stream without a checkout. The star opens the engine's result,
  // and the optional inside it is what is compared.
  EXPECT_EQ(*engine->lock()->stream_repo(loose), std::nullopt);

  // Opening the workspace is the one thing that changes between the refusal above and the move
  // below, which has the same arguments.
  ASSERT_TRUE(engine->lock()->open_workspace(repo, 1500));
  ToolOutcome moved = work_in_checkout(engine, loose, {{"path", repo}});
  ASSERT_TRUE(moved.ok) << moved.text;
  json answer = json::parse(moved.text);
  std::vector<std::string> keys;
  // A plain json sorts its keys on parsing and would hide the order in the text, so the answer is
  // read a second time with the type that keeps the order as written.
  nlohmann::ordered_json written = nlohmann::ordered_json::parse(moved.text);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"branch", "checkout", "note", "target"}));
  EXPECT_EQ(answer["checkout"], repo);
  EXPECT_EQ(answer["note"], "From the next turn on the stream works in the checkout, with its history. Finish this "
                            "turn with a line on what is there.");
  // The move is read back from the engine, so an answer that only claims it would fail.
  EXPECT_EQ(*engine->lock()->stream_repo(loose), repo);
}

TEST_F(CheckoutTools, WhyAnswersWhoWroteTheLinesWithItsNote) {
  // The file is committed before why is asked, so that git has an author and a commit for its
  // lines.
  qv_testing::write_file(world_.repo / "a.txt", "one\ntwo\nthree\n");
  qv_testing::git(world_.repo, {"add", "a.txt"});
  qv_testing::git(world_.repo, {"commit", "-q", "-m", "three lines"});
  std::string stream = engine().new_stream("placed", world_.repo.string(), std::nullopt, std::nullopt, 1000)->id;
  SharedEngine engine = shared();
  struct Case {
    json args;
    std::string lines;
  };
  // An end line that is no count, or before the line, stands for the line itself.
  const Case cases[] = {
      {{{"path", "a.txt"}, {"line", 2}, {"end_line", 3}}, "2-3"},
      {{{"path", "a.txt"}, {"line", 2}, {"end_line", "x"}}, "2-2"},
      {{{"path", "a.txt"}, {"line", 3}, {"end_line", 1}}, "3-3"},
      {{{"path", "a.txt"}, {"line", 0}}, "1-1"},
  };
  for (const Case& c : cases) {
    ToolOutcome asked = why(engine, stream, c.args);
    ASSERT_TRUE(asked.ok) << asked.text;
    json answer = json::parse(asked.text);
    EXPECT_EQ(answer["lines"], c.lines) << c.args.dump();
    EXPECT_EQ(answer["path"], "a.txt");
    EXPECT_EQ(answer["note"], "read_stream with a stream's id, and around an event, shows more of it.");
  }
  // These arguments are well formed, so the call gets past the argument checks and fails on the
  // file. Only the failure is checked, not its wording.
  ToolOutcome missing = why(engine, stream, {{"path", "gone.txt"}, {"line", 1}});
  EXPECT_FALSE(missing.ok) << "a git failure is the tool's error";
}

}  // namespace
}  // namespace qv_client_core::mcp
