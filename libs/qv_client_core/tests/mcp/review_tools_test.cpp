// The review and policy tools over real streams: what they record, what they
// refuse, and that an agent cannot clear its own stream's gates.

#include <gtest/gtest.h>

#include <fstream>

#include "mcp/tools_fixture.hpp"
#include "qv_client_core/review/comments.hpp"

namespace qv_client_core::mcp {
namespace {

using namespace qv_model;
using nlohmann::json;
namespace fs = std::filesystem;

// Shared by most tests here: build names a skill, lint carries its instructions inline, and the
// land table names a skill too. The tests spell these names out again in their cases, so renaming
// a check or a skill here means changing the cases as well.
const std::string kPolicy = R"(
[[check]]
name = "build"
skill = "ci-build"

[[check]]
name = "lint"
instructions = "Lint it."

[land]
skill = "ship"
)";

class ReviewTools : public testing::ToolsFixture {
 protected:
  // A turn under way, started by `prompt`.
  void under_way(const std::string& stream, Prompt prompt) {
    // The turn start and the prompt carry the same turn id, and no turn end follows, so the turn
    // stays open for the tool call under test.
    add(stream, {testing::turn_start(prompt.turn_id), prompt});
  }
  // Tests compare this count before and after a call to show that a refusal writes nothing to the
  // log and a recorded verdict adds exactly one event.
  std::size_t gate_results(const std::string& stream) { return (*engine().log(stream))->count_of(KnownKind::gate_result); }
  std::string thread(const std::string& stream, const std::string& body) {
    // Every thread gets this same anchor, so threads in one stream differ only by body and id. A
    // failure throws because gtest's ASSERT macros return void and cannot be used in a function
    // that returns a string.
    engine::comments::AnchorView anchor{.path = "src/a.cpp", .side = "new", .line = 3, .line_text = "int a;"};
    auto added = review::add_comment(engine(), stream, anchor, body, 3000);
    if (!added) throw std::runtime_error(added.error().text());
    return added->id;
  }
};

// All cases run on one stream inside one open turn of the build check, so recorded verdicts pile
// up and each case has to read the count afresh.
TEST_F(ReviewTools, ReportCheckRecordsTheVerdictOfTheTurnsOwnCheck) {
  std::string stream = new_stream();
  head(stream, kPolicy);
  under_way(stream, Prompt{.turn_id = "c1", .text = "run build", .check = "build"});
  // A case without wait_ms that is recorded must answer with a null recheck_ms; only the pending
  // verdicts set it.
  struct Case {
    json args;
    std::string refusal;  // empty: recorded
    std::optional<std::uint64_t> wait_ms = std::nullopt;
  };
  const std::string not_own = "only a run of the check lint reports its verdict, from its own turn";
  // The first cases walk through the argument checks, and the lint case has sound arguments but
  // belongs to another check's turn. The pending cases pin the wait: 0 minutes is raised to one
  // minute (60'000 ms), and 3 gives 180'000. A fraction, a negative number, a string or no value
  // at all falls back to ten minutes (600'000) rather than being refused.
  const Case cases[] = {
      {json::object(), "give the check's name"},
      {{{"check", 5}, {"verdict", "pass"}}, "give the check's name"},
      {{{"check", "build"}}, "give a verdict: pass, fail or pending"},
      {{{"check", "build"}, {"verdict", "pass"}, {"needs_author", true}},
       "needs_author goes with pending: what waits for the author is looked at again"},
      {{{"check", "build"}, {"verdict", "maybe"}}, "verdict is pass, fail or pending"},
      {{{"check", "lint"}, {"verdict", "pass"}, {"summary", "fine"}}, not_own},
      {{{"check", "build"}, {"verdict", "pass"}, {"summary", "green"}}, ""},
      {{{"check", "build"}, {"verdict", "pending"}, {"recheck_after_minutes", 0}}, "", 60'000},
      {{{"check", "build"}, {"verdict", "pending"}, {"recheck_after_minutes", 3}}, "", 180'000},
      {{{"check", "build"}, {"verdict", "pending"}, {"recheck_after_minutes", 7.5}}, "", 600'000},
      {{{"check", "build"}, {"verdict", "pending"}, {"recheck_after_minutes", -3}}, "", 600'000},
      {{{"check", "build"}, {"verdict", "pending"}, {"recheck_after_minutes", "5"}}, "", 600'000},
      {{{"check", "build"}, {"verdict", "pending"}, {"needs_author", true}}, "", 600'000},
  };
  for (const Case& c : cases) {
    std::size_t before = gate_results(stream);
    // The tool reads the clock itself, so its due time can't be known exactly. Reading the time on
    // both sides of the call gives a window: for a 3 minute wait, recheck_ms must lie between
    // start + 180'000 and end + 180'000.
    std::uint64_t start = now_ms();
    ToolOutcome outcome = held(report_check, stream, c.args);
    std::uint64_t end = now_ms();
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome, ToolOutcome::failure(c.refusal)) << c.args.dump();
      EXPECT_EQ(gate_results(stream), before) << c.args.dump();
      continue;
    }
    ASSERT_TRUE(outcome.ok) << c.args.dump() << ": " << outcome.text;
    json answer = json::parse(outcome.text);
    EXPECT_EQ(answer["check"], "build");
    EXPECT_EQ(answer["commit"], "c0ffee");
    EXPECT_EQ(answer["recorded"], c.args["verdict"]);
    // The answer carries needs_author even when the call left it out, and then it is false.
    EXPECT_EQ(answer["needs_author"], c.args.value("needs_author", false));
    if (c.wait_ms) {
      std::uint64_t due = answer["recheck_ms"];
      EXPECT_GE(due, start + *c.wait_ms) << c.args.dump();
      EXPECT_LE(due, end + *c.wait_ms) << c.args.dump();
    } else {
      EXPECT_EQ(answer["recheck_ms"], nullptr);
    }
    EXPECT_EQ(gate_results(stream), before + 1);
  }
}

// Each case gets a fresh stream, so the log must hold one gate result if the verdict was accepted
// and none otherwise.
TEST_F(ReviewTools, NoTurnButTheChecksOwnRunPassesIt) {
  struct Case {
    std::optional<Prompt> prompt;  // of the turn under way
    std::string check;
    bool recorded;
  };
  // A check is passed only from a turn whose prompt names that same check. Landing is wider: a
  // plain prompt of the author's will do, and so will a prompt with the check landing. A turn of
  // the build check, a prompt requested by ada, or no turn at all is refused for it.
  const Case cases[] = {
      {std::nullopt, "build", false},
      {Prompt{.turn_id = "t1", .text = "make it pass"}, "build", false},
      {Prompt{.turn_id = "t1", .text = "run lint", .check = "lint"}, "build", false},
      {Prompt{.turn_id = "t1", .text = "run build", .check = "build"}, "build", true},
      {Prompt{.turn_id = "t1", .text = "land it"}, "landing", true},
      {Prompt{.turn_id = "t1", .text = "land", .check = "landing"}, "landing", true},
      {Prompt{.turn_id = "t1", .text = "run build", .check = "build"}, "landing", false},
      {Prompt{.turn_id = "t1", .text = "land it", .request = "r1", .requested_by = "ada"}, "landing", false},
      {std::nullopt, "landing", false},
  };
  for (const Case& c : cases) {
    std::string stream = new_stream();
    head(stream, kPolicy);
    if (c.prompt) under_way(stream, *c.prompt);
    ToolOutcome outcome = held(report_check, stream, {{"check", c.check}, {"verdict", "pass"}, {"summary", "s"}});
    EXPECT_EQ(outcome.ok, c.recorded) << c.check << ": " << outcome.text;
    EXPECT_EQ(gate_results(stream), c.recorded ? 1u : 0u) << c.check;
  }
  // A finished check turn reports no more.
  std::string stream = new_stream();
  head(stream, kPolicy);
  // This is the same kind of turn that was accepted above, but its end is in the log, so the
  // missing open turn is what makes the call fail.
  add(stream, {testing::turn_start("c1"), Prompt{.turn_id = "c1", .text = "run", .check = "build"},
               testing::turn_end("c1")});
  EXPECT_FALSE(held(report_check, stream, {{"check", "build"}, {"verdict", "pass"}}).ok);
}

TEST_F(ReviewTools, ReviewCommentsListsOpenThreadsWithTheirReplies) {
  std::string stream = new_stream();
  std::string first = thread(stream, "why this?");
  std::string second = thread(stream, "and this");
  auto reply = review::reply_comment(engine(), stream, first, "because", 3100);
  ASSERT_TRUE(reply) << reply.error().text();
  // Leaving resolve out, passing null and passing an empty list all mean a plain listing, so none
  // of them may resolve anything or be refused.
  for (const json& args : {json::object(), json{{"resolve", nullptr}}, json{{"resolve", json::array()}}}) {
    json listed = answer_of(review_comments, stream, args);
    EXPECT_EQ(listed["resolved"], json::array());
    ASSERT_EQ(listed["open"].size(), 2u);
    // The whole object is compared, so adding a key to a listed thread breaks this line. A reply
    // shows only its author and text, without an id.
    EXPECT_EQ(listed["open"][0], json({{"by", "me"}, {"id", first}, {"line", 3}, {"line_text", "int a;"},
                                       {"path", "src/a.cpp"}, {"replies", {{{"by", "me"}, {"text", "because"}}}},
                                       {"text", "why this?"}}));
    EXPECT_EQ(listed["open"][1]["id"], second);
  }
  struct Case {
    json resolve;
    std::string refusal;
  };
  // One bad entry refuses the whole list: the thread id second is valid, yet it stays open when a
  // reply's id stands next to it. No turn is started in this test, and the refusals still speak of
  // the ids, so the arguments are checked before the turn is.
  const Case cases[] = {
      {"x", "resolve takes a list of thread ids"},
      {{{"id", first}}, "resolve takes a list of thread ids"},
      {{first, 3}, "resolve takes thread ids"},
      {{second, reply->id}, reply->id + " is not an open thread of this stream's review; list them without resolve"},
      {{"nobody"}, "nobody is not an open thread of this stream's review; list them without resolve"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(held(review_comments, stream, {{"resolve", c.resolve}}), ToolOutcome::failure(c.refusal));
    EXPECT_EQ(answer_of(review_comments, stream)["open"].size(), 2u) << c.resolve.dump();
  }
}

TEST_F(ReviewTools, ThreadsAreResolvedOnlyInATurnTheAuthorAsked) {
  const std::string refusal = "threads are resolved only in a turn the author asked for; list them without resolve";
  struct Case {
    std::optional<Prompt> prompt;
    bool resolved;
  };
  // Resolving needs an open turn with a plain prompt. A check run, another person's request and a
  // turn woken by make all count as turns the author did not ask for, just as having no turn does.
  const Case cases[] = {
      {std::nullopt, false},
      {Prompt{.turn_id = "t1", .text = "run", .check = "build"}, false},
      {Prompt{.turn_id = "t1", .text = "answer ada", .request = "r1", .requested_by = "ada"}, false},
      {Prompt{.turn_id = "t1", .text = "build ended", .woken_by = "make"}, false},
      {Prompt{.turn_id = "t1", .text = "resolve what you answered"}, true},
  };
  for (const Case& c : cases) {
    std::string stream = new_stream();
    std::string first = thread(stream, "one");
    // The second thread shows that only the named thread is resolved and that the answer lists
    // what is left open.
    std::string second = thread(stream, "two");
    if (c.prompt) under_way(stream, *c.prompt);
    ToolOutcome outcome = held(review_comments, stream, {{"resolve", {first}}});
    if (!c.resolved) {
      EXPECT_EQ(outcome, ToolOutcome::failure(refusal));
      // Listing still works in a turn that may not resolve, which is how the test sees that both
      // threads stayed open.
      EXPECT_EQ(answer_of(review_comments, stream)["open"].size(), 2u);
      continue;
    }
    ASSERT_TRUE(outcome.ok) << outcome.text;
    json answer = json::parse(outcome.text);
    EXPECT_EQ(answer["resolved"], json({first}));
    ASSERT_EQ(answer["open"].size(), 1u);
    EXPECT_EQ(answer["open"][0]["id"], second);
  }
}

TEST_F(ReviewTools, MarkDetourFoldsTheTurnsAskedForUnderTheLesson) {
  struct Case {
    json args;
    std::vector<std::string> folded;
  };
  // Turn t4 is the one under way and is never folded; turns_back counts from the turn before it.
  // So 2 folds t2 and t3, and 5 stops at the oldest turn, t1. A missing value, 0 or the string "2"
  // folds just t3. When turn_ids is given it wins over turns_back, and an entry that is not a
  // string, such as 7, is dropped.
  const Case cases[] = {
      {{{"lesson", "x"}}, {"t3"}},
      {{{"lesson", "x"}, {"turns_back", 0}}, {"t3"}},
      {{{"lesson", "x"}, {"turns_back", 2}}, {"t2", "t3"}},
      {{{"lesson", "x"}, {"turns_back", 5}}, {"t1", "t2", "t3"}},
      {{{"lesson", "x"}, {"turns_back", "2"}}, {"t3"}},
      {{{"lesson", "x"}, {"turn_ids", {"t1", "t2", 7}}, {"turns_back", 1}}, {"t1", "t2"}},
  };
  for (const Case& c : cases) {
    std::string stream = stream_of(testing::joined({testing::turn("t1"), testing::turn("t2"), testing::turn("t3"),
                                                    {testing::turn_start("t4"), testing::prompt("t4", "now")}}));
    json answer = answer_of(mark_detour, stream, c.args);
    EXPECT_EQ(answer["fold"], json(c.folded)) << c.args.dump();
    EXPECT_EQ(answer["lesson"], "x");
    EXPECT_EQ(answer["note"], "The turns stay in the stream, folded under the lesson; the author can unfold them.");
  }
  std::string stream = stream_of(testing::turn("t1"));
  EXPECT_EQ(held(mark_detour, stream, {{"turns_back", 1}}),
            ToolOutcome::failure("give the lesson: what was wrong and what worked"));
  // Unlike an entry of the wrong type, a turn id the stream does not have makes the call fail.
  EXPECT_FALSE(held(mark_detour, stream, {{"lesson", "x"}, {"turn_ids", {"t9"}}}).ok);
}

// Adds what the policy tools need beyond a stream: a checkout folder, a root for personal
// policies, and a stream that belongs to a git project.
class PolicyTools : public ReviewTools {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since the lines below use its folder and engine.
    ReviewTools::SetUp();
    root_ = folder_.path() / "personal";
    engine().set_personal_root(root_);
    repo_ = folder_.path() / "checkout";
    fs::create_directories(repo_);
    // The project id given here decides the folder name that own() spells out, so the two must
    // change together.
    auto made = engine().new_stream("mine", repo_.string(), "git:5f1e2d3c0000", std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    stream_ = made->id;
  }
  void skill(const fs::path& folder, const std::string& name) {
    // Opening an ofstream does not create missing folders, so they are made first.
    fs::create_directories(folder / name);
    std::ofstream(folder / name / "SKILL.md") << "---\nname: " << name << "\n---\n";
  }
  // The name ends in the first eight digits of the project id: git:5f1e2d3c0000 gives
  // project-5f1e2d3c.
  fs::path own() const { return root_ / "project-5f1e2d3c"; }

  fs::path root_, repo_;
  std::string stream_;
};

TEST_F(PolicyTools, CheckPolicyReportsTheRulesAndWhereEachSkillIs) {
  skill(repo_ / ".claude" / "skills", "ci-build");
  skill(own() / "skills", "ci-build");
  skill(own() / "skills", "ship");
  json answer = answer_of(check_policy, stream_, {{"text", kPolicy}});
  EXPECT_EQ(answer["valid"], true);
  EXPECT_EQ(answer["error"], nullptr);
  // The ci-build skill exists in both places and is reported as the repository's, so the
  // repository is preferred over the personal folder. The lint check names no skill and has no
  // entry.
  EXPECT_EQ(answer["skills"], json({{{"found", "repository"}, {"name", "ci-build"}}, {{"found", "yours"}, {"name", "ship"}}}));
  EXPECT_FALSE(answer["rules"].empty());

  // A skill that is nowhere to be found is listed with a null place, and an unknown key is named
  // by its table and check; neither turns the call into a failure.
  json loose = answer_of(check_policy, stream_, {{"text", "[[check]]\nname = \"x\"\nskill = \"gone\"\ncolour = 1\n"}});
  EXPECT_EQ(loose["skills"], json({{{"found", nullptr}, {"name", "gone"}}}));
  EXPECT_EQ(loose["unknown_keys"], json({"[[check]] x.colour"}));

  // Text that does not parse is still an answer, with valid false and the parser's message, so the
  // agent can correct it. Only a text argument of the wrong type is refused outright.
  json broken = answer_of(check_policy, stream_, {{"text", "[[check]\nname = "}});
  EXPECT_EQ(broken["valid"], false);
  EXPECT_TRUE(broken["error"].is_string());
  EXPECT_EQ(broken["skills"], json::array());
  EXPECT_EQ(held(check_policy, stream_, {{"text", 1}}), ToolOutcome::failure("give the policy's text"));
}

TEST_F(PolicyTools, CheckPolicyLooksForNoSkillOutsideTheSkillsFolders) {
  // Files that a name leaving the skills folder would reach.
  skill(repo_ / ".claude", "outside");
  skill(own(), "mine");
  skill(repo_ / ".claude" / "skills" / "nested", "deeper");
  // Each name would reach a real SKILL.md if it were simply joined to a skills folder: ../outside
  // from the repository's, ../mine from the personal one. nested/deeper stays inside the folder
  // and is still not found, so a skill has to be a direct child.
  json answer = answer_of(check_policy, stream_,
                          {{"text", "[[check]]\nname = \"a\"\nskill = \"../outside\"\n"
                                    "[[check]]\nname = \"b\"\nskill = \"../mine\"\n"
                                    "[[check]]\nname = \"c\"\nskill = \"nested/deeper\"\n"}});
  EXPECT_EQ(answer["skills"], json({{{"found", nullptr}, {"name", "../outside"}},
                                    {{"found", nullptr}, {"name", "../mine"}},
                                    {{"found", nullptr}, {"name", "nested/deeper"}}}));
}

TEST_F(PolicyTools, PersonalPolicyTellsTheAuthorsOwnFolder) {
  fs::create_directories(own());
  // An empty file is enough for has_policy, which tells whether the file exists and not whether it
  // holds any rules.
  std::ofstream(own() / "policy.toml") << "";
  skill(own() / "skills", "zeta");
  skill(own() / "skills", "Alpha");
  // This folder has no SKILL.md and must be missing from the skills listed below.
  fs::create_directories(own() / "skills" / "wip");
  json answer = answer_of(personal_policy, stream_);
  EXPECT_EQ(answer["folder"], own().string());
  EXPECT_EQ(answer["has_policy"], true);
  EXPECT_EQ(answer["skills"], json({"Alpha", "zeta"}));
  EXPECT_EQ(answer["policy_file"], (own() / "policy.toml").string());
  EXPECT_EQ(answer["skills_folder"], (own() / "skills").string());
  // Null means that no head has been recorded yet, which is kept apart from false, a head without
  // a policy of the target's.
  EXPECT_EQ(answer["target_has_policy"], nullptr);

  struct Case {
    std::optional<std::string> policy;
    bool personal;
    bool target_has_policy;
  };
  // The flag is true only for a policy that is not personal. The cases share one stream, so each
  // answer must follow the newest head and not an earlier one.
  const Case cases[] = {{"x = 1", false, true}, {"x = 1", true, false}, {std::nullopt, false, false}};
  for (const Case& c : cases) {
    head(stream_, c.policy, c.personal);
    EXPECT_EQ(answer_of(personal_policy, stream_)["target_has_policy"], c.target_has_policy);
  }
}

// The two refusals have different causes: the first stream has no project to keep a policy for,
// the second belongs to someone else.
TEST_F(PolicyTools, PersonalPolicyRefusesWhereThereIsNone) {
  std::string loose = new_stream("loose");
  EXPECT_EQ(held(personal_policy, loose),
            ToolOutcome::failure("there is no policy of your own for this stream: it is not in a project with commits"));
  StreamMeta meta;
  meta.title = "theirs";
  std::string theirs = teammate_stream(meta);
  engine().set_personal_root(root_);
  EXPECT_EQ(held(personal_policy, theirs),
            ToolOutcome::failure(
                "only the stream's author keeps a policy of their own, on the computer that drives the stream"));
}

TEST_F(ReviewTools, ReviewStatusAnswersTheStatusWithItsOwnKeys) {
  std::string stream = new_stream();
  head(stream, kPolicy);
  json status = answer_of(review_status, stream);
  // These keys are in camel case, unlike the snake case of the other tools' answers, because the
  // status is passed on under its own names. For most of them only their presence is checked.
  for (const char* key : {"head", "approvalsNeeded", "gates", "ready", "usesQueue", "landsByAgent"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }
  EXPECT_EQ(status["landsByAgent"], true);
}

}  // namespace
}  // namespace qv_client_core::mcp
