// The engine's check runs: which run a check name gives for a stream's head,
// and what a reported verdict records.

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using review::CheckReport;
using qv_testing::write_file;
namespace fs = std::filesystem;

// The check gives no run, which the tests expect to read as "review". The [land] table is what
// makes a landing run available.
const std::string kPolicy = R"(
[[check]]
name = "tests"
instructions = "Run the tests."

[land]
skill = "ship"
)";
// Has a check that needs a queue candidate and no [land] table, so a recorded head alone is not
// enough to run it.
const std::string kQueuePolicy = R"(
[[check]]
name = "candidate"
run = "queue"
instructions = "Build the candidate."
)";

// Gives each test a new stream and helpers that record events on it. The helpers act on whatever
// stream_ holds, so a test can point them at another stream by assigning it. Their times are
// fixed, with the head at 2000, turns at 2100 and 2200, and the candidate at 2500.
class CheckRuns : public testing::EngineFixture {
 protected:
  // The test framework calls only this override, so the base set-up has to be called by hand, and
  // it comes before the first stream is made.
  void SetUp() override {
    EngineFixture::SetUp();
    stream_ = new_stream();
  }
  // Takes the policy as its raw text. Passing nullopt records a head that carries no policy, which
  // is different from having no head. A failed ASSERT in here ends the helper only, not the test
  // that called it.
  void head(std::optional<std::string> policy) {
    BranchHead head{.branch = "feature", .target = "main", .head = "c0ffee", .base = "base", .head_tree = "t1",
                    .base_tree = "t0", .fingerprint = "fp", .policy = std::move(policy)};
    ASSERT_TRUE(engine().record(stream_, head, TxnId::new_(), 2000));
  }
  void turn_start(const std::string& turn) {
    ASSERT_TRUE(engine().record(stream_, TurnStart{.turn_id = turn, .agent = "fake"}, TxnId::new_(), 2100));
  }
  void turn_end(const std::string& turn) {
    ASSERT_TRUE(engine().record(stream_, TurnEnd{.turn_id = turn}, TxnId::new_(), 2200));
  }
  // The merge queue's candidate of the stream, as the team server sends it.
  void queue_candidate() {
    // The head is the commit that head() records, while the candidate is a different commit on a
    // branch of its own. Tests can therefore tell from the hash which of the two a run looks at.
    auto queued = testing::text_map({{"action", "candidate"}, {"target", "main"}, {"head", "c0ffee"},
                                     {"candidate", "cand1"}, {"branch", "quorvell/queue/feature"}});
    save_sealed((*engine().log(stream_))->seal_next(teammate_, queued, KnownKind::queue, "server", TxnId::new_(), 2500));
  }
  // Counts the results in the log of stream_, so tests can show that a lookup or a refused report
  // wrote nothing.
  std::size_t gate_results() { return (*engine().log(stream_))->count_of(KnownKind::gate_result); }

  std::string stream_;
};

// The names landing and conflicts are built in: the policy has no check so called, yet both give a
// run. Their instructions stay unset, while those of tests come from the policy text.
TEST_F(CheckRuns, ANameGivesThePolicysCheckOrABuiltInRunForTheLatestHead) {
  head(kPolicy);
  struct Case {
    std::string name;
    std::string run;
    bool fix;
    std::optional<std::string> instructions;
  };
  const Case cases[] = {
      {"tests", "review", false, "Run the tests."},
      {"landing", "land", false, std::nullopt},
      {"conflicts", "resolve", true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto run = review::check_run(engine(), stream_, c.name);
    ASSERT_TRUE(run) << c.name << ": " << run.error().text();
    EXPECT_EQ(run->rule.name, c.name);
    EXPECT_EQ(run->rule.run, c.run) << c.name;
    EXPECT_EQ(run->rule.fix, c.fix) << c.name;
    EXPECT_EQ(run->rule.instructions, c.instructions) << c.name;
    // A string literal is an lvalue, so std::tie can bind it, and the three members are compared
    // in one expectation.
    EXPECT_EQ(std::tie(run->head, run->branch, run->target), std::tie("c0ffee", "feature", "main")) << c.name;
    EXPECT_FALSE(run->by_hand) << c.name;
  }
  // Looking a run up must not write to the log; only a report does.
  EXPECT_EQ(gate_results(), 0u);
}

// Each row lacks one thing a run needs: a head, a check of that name, the landing skill, or a
// queue candidate. The message says which. Names are matched by case, so Tests does not find
// tests.
TEST_F(CheckRuns, ANameWithoutARunIsRefusedWithWhatIsMissing) {
  struct Case {
    std::optional<std::optional<std::string>> policy;  // none: no head recorded
    std::string name;
    std::string error;
  };
  // The inner optional is spelled out because a bare nullopt would empty the outer one. The
  // landing row needs a head that is recorded without a policy, not a stream without a head.
  const Case cases[] = {
      {std::nullopt, "tests", "the branch has no commits yet"},
      {std::optional<std::string>(kPolicy), "lint", "the policy has no check lint"},
      {std::optional<std::string>(kPolicy), "Tests", "the policy has no check Tests"},
      {std::optional<std::string>(std::nullopt), "landing", "the policy names no landing skill ([land])"},
      {std::optional<std::string>(kQueuePolicy), "candidate", "candidate runs on the queue's candidate, and there is none yet"},
  };
  for (const Case& c : cases) {
    // A new stream for each row keeps the head of one row from reaching the next.
    stream_ = new_stream();
    if (c.policy) head(*c.policy);
    auto run = review::check_run(engine(), stream_, c.name);
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.error().text(), c.error);
  }
  // Without a policy every head still has its conflict resolution.
  EXPECT_TRUE(review::check_run(engine(), stream_, "conflicts"));
}

// Even conflicts, which needs no entry in the policy, is refused when the policy cannot be read.
// The expected message is taken from the parser itself, so the test holds when its wording
// changes.
TEST_F(CheckRuns, APolicyThatDoesNotReadIsTheRefusalWithTheReadersText) {
  head("[review]\napprovals = \"two\"\n");
  auto policy = review::Policy::parse("[review]\napprovals = \"two\"\n");
  ASSERT_FALSE(policy);
  auto run = review::check_run(engine(), stream_, "conflicts");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), policy.error().text());
}

// The run's head and branch are the candidate's, and the stream's own branch moves to
// queue_branch. The target stays main.
TEST_F(CheckRuns, AQueueCheckLooksAtTheCandidateOfTheStreamsBranch) {
  head(kQueuePolicy);
  queue_candidate();
  auto run = review::check_run(engine(), stream_, "candidate");
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->head, "cand1");
  EXPECT_EQ(run->branch, "quorvell/queue/feature");
  EXPECT_EQ(run->queue_branch, "feature");
  EXPECT_EQ(run->target, "main");
}

// The result is tied to the head of the run that the check name gives, and its texts are trimmed:
// a blank summary becomes empty, while a blank url becomes none.
TEST_F(CheckRuns, AReportIsRecordedAsTheChecksGateResultForItsHead) {
  head(kPolicy);
  const std::uint64_t now = 1'000'000;
  struct Case {
    CheckReport report;
    std::optional<std::uint64_t> recheck_ms;
    std::string summary;
    std::optional<std::string> url;
  };
  // Only a pending verdict keeps a time for the next look. Without minutes it is ten minutes on,
  // now + 600,000 ms. Zero is raised to one minute, now + 60,000, and 500 is cut to 240 minutes,
  // now + 14,400,000. The 30 minutes given with a pass are dropped.
  const Case cases[] = {
      {{.verdict = "pending"}, now + 600'000, "", std::nullopt},
      {{.verdict = "pending", .recheck_after_minutes = 0}, now + 60'000, "", std::nullopt},
      {{.verdict = "pending", .recheck_after_minutes = 500}, now + 14'400'000, "", std::nullopt},
      {{.verdict = "pass", .recheck_after_minutes = 30}, std::nullopt, "", std::nullopt},
      {{.verdict = "fail", .summary = "  red build \n", .url = "   "}, std::nullopt, "red build", std::nullopt},
      {{.verdict = "fail", .summary = "   ", .url = " https://ci/1 "}, std::nullopt, "", "https://ci/1"},
  };
  for (const Case& c : cases) {
    auto recorded = review::record_report(engine(), stream_, "tests", c.report, now);
    ASSERT_TRUE(recorded) << recorded.error().text();
    EXPECT_EQ(*recorded, (GateResult{.gate = "tests", .head = "c0ffee", .verdict = c.report.verdict, .summary = c.summary,
                                     .url = c.url, .recheck_ms = c.recheck_ms}))
        << c.report.verdict;
    // Reads the newest result back from the log, to show that what was returned is also what was
    // stored. The rows share one stream, so only the last entry belongs to the current row.
    const StreamLog& log = **engine().log(stream_);
    EXPECT_EQ(qv_log::decoded<GateResult>(log, *log.ordered_of(KnownKind::gate_result).back()), *recorded);
  }
  auto waiting = review::record_report(engine(), stream_, "landing", {.verdict = "pending", .needs_author = true}, now);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->needs_author);
}

// The turn is worked out from the log when the report comes in; the report itself does not name
// one.
TEST_F(CheckRuns, AReportCarriesTheTurnUnderWayAndNoneOnceEveryTurnEnded) {
  head(kPolicy);
  struct Step {
    std::string starts;  // a turn that starts before the report
    std::string ends;    // a turn that ends before it
    std::optional<std::string> turn;
  };
  // The steps build on each other. With t1 and t2 both running, the later start is taken. When t1
  // ends t2 is still the turn, and once t2 has ended as well there is none.
  const Step steps[] = {
      {"", "", std::nullopt},
      {"t1", "", "t1"},
      {"t2", "", "t2"},
      {"", "t1", "t2"},  // the older one ended, the newer runs on
      {"", "t2", std::nullopt},
  };
  for (const Step& step : steps) {
    if (!step.starts.empty()) turn_start(step.starts);
    if (!step.ends.empty()) turn_end(step.ends);
    auto recorded = review::record_report(engine(), stream_, "tests", {.verdict = "pass"}, 5000);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->turn_id, step.turn);
  }
  // Two of the reports above were made during t2, and that still counts after the turn has ended.
  // No report carries t3.
  EXPECT_TRUE(*review::turn_reported(engine(), stream_, "t2"));
  EXPECT_FALSE(*review::turn_reported(engine(), stream_, "t3"));
}

// Fixes the order of the tests on a report: verdict, then stream, then check name. The first row
// is wrong in both verdict and stream, and the message is about the verdict. Verdicts are matched
// by case, so Pass is refused.
TEST_F(CheckRuns, AReportRefusedRecordsNothingAndABadVerdictIsToldFirst) {
  head(kPolicy);
  struct Case {
    std::string stream;
    std::string name;
    std::string verdict;
    std::string error;
  };
  const Case cases[] = {
      {"nope", "tests", "Pass", "verdict is pass, fail or pending"},
      {stream_, "tests", "passed", "verdict is pass, fail or pending"},
      {"nope", "tests", "pass", "unknown stream nope"},
      {stream_, "lint", "pass", "the policy has no check lint"},
  };
  for (const Case& c : cases) {
    auto recorded = review::record_report(engine(), c.stream, c.name, {.verdict = c.verdict}, 5000);
    ASSERT_FALSE(recorded) << c.verdict;
    EXPECT_EQ(recorded.error().text(), c.error);
  }
  EXPECT_EQ(gate_results(), 0u);
}

TEST_F(CheckRuns, ChecksAreDueOnlyForAStreamDrivenHereWithChecksThatHasNotLanded) {
  // One check runs in review and one on the queue's candidate, so the two lists of due checks can
  // differ.
  const std::string in_review = "[[check]]\nname = \"tests\"\nskill = \"t\"\n\n"
                                "[[check]]\nname = \"candidate\"\nrun = \"queue\"\nskill = \"c\"\n";
  struct Case {
    std::string name;
    bool teammates;
    std::optional<std::string> policy;
    bool landed;
    std::vector<std::string> due;
    std::vector<std::string> due_in_queue;
  };
  // Every row has a queue candidate. A stream driven here has both checks due. For a teammate's
  // stream the plain list is empty but the queue list still has the candidate's check. A landed
  // stream has nothing due in either, and a policy without checks gives two empty lists.
  const Case cases[] = {
      {"in review here", false, in_review, false, {"tests", "candidate"}, {"candidate"}},
      {"a teammate's", true, in_review, false, {}, {"candidate"}},
      {"no checks", false, "[review]\napprovals = 2\n", false, {}, {}},
      {"landed", false, in_review, true, {}, {}},
  };
  // Reduces runs to their rule names in the order they came. An error gives an empty list.
  auto names = [](const EngineResult<std::vector<review::CheckRun>>& runs) {
    std::vector<std::string> out;
    if (runs) for (const review::CheckRun& run : *runs) out.push_back(run.rule.name);
    return out;
  };
  for (const Case& c : cases) {
    StreamMeta meta{.title = c.name, .review_asked_ms = 1500};
    if (c.teammates) {
      stream_ = teammate_stream(meta);
    } else {
      stream_ = new_stream();
      ASSERT_TRUE(engine().write_meta(stream_, meta, 1500));
    }
    head(c.policy);
    queue_candidate();
    // Marks the very commit that head() recorded as merged, which is how the stream comes to count
    // as landed.
    if (c.landed) ASSERT_TRUE(engine().record(stream_, CommitObserved{.sha = "c0ffee", .relation = "merged"}, TxnId::new_(), 3000));
    EXPECT_EQ(names(review::due_checks(engine(), stream_, 10'000)), c.due) << c.name;
    EXPECT_EQ(names(review::due_queue_checks(engine(), stream_, 10'000)), c.due_in_queue) << c.name;
  }
  EXPECT_EQ(review::due_checks(engine(), "nope", 10'000).error().text(), "unknown stream nope");
}

// Makes the same run as the name conflicts does, with the files added as a note. A head is
// required but a policy is not, and an empty list of files leaves the note unset instead of giving
// a sentence without names.
TEST_F(CheckRuns, AConflictResolutionNamesTheConflictingFilesToTheAgent) {
  EXPECT_EQ(review::resolve_run(engine(), stream_, {}).error().text(), "the branch has no commits yet");
  head(std::nullopt);
  auto named = review::resolve_run(engine(), stream_, {"a.txt", "src/b.cpp"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->note, "It conflicts in a.txt, src/b.cpp.");
  EXPECT_EQ(named->rule, review::conflicts_rule());
  EXPECT_EQ(named->head, "c0ffee");
  EXPECT_EQ(review::resolve_run(engine(), stream_, {})->note, std::nullopt);
}

// The author's text is quoted only when several things hold together: the head was recorded with
// the personal policy, a personal root is set, and the skill file is there and readable as UTF-8.
// If one fails, the prompt falls back to naming the skill, without an error.
TEST_F(CheckRuns, ThePromptQuotesTheAuthorsOwnSkillWhileTheirPolicyCounts) {
  const std::string policy = R"(
[[check]]
name = "lint"
skill = "lint"

[[check]]
name = "climb"
skill = "../lint"

[land]
skill = "ship"
)";
  const std::string project = "git:5f1e2d3c00000000";
  const fs::path root = folder_.path() / "projects";
  // The folder is named after the first eight digits of the project's id, so git:5f1e2d3c00000000
  // gives project-5f1e2d3c.
  const fs::path own = root / "project-5f1e2d3c";
  struct Case {
    std::string name;
    std::string check;
    std::vector<std::pair<std::string, std::string>> files;  // in the author's own folder
    std::optional<std::string> quoted;                         // the file the prompt quotes
    bool personal_head = true;                                 // the head was recorded with the author's policy
    bool root_set = true;
  };
  // The climbing row places its file exactly where skills/../lint/SKILL.md leads, so the name
  // alone is the reason it is not quoted. Writing SKILL.md/notes turns SKILL.md into a folder, and
  // the byte 0xff cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"a check's own skill", "lint", {{"skills/lint/SKILL.md", "---\nname: lint\n---\nLook at every file.\n"}},
       "skills/lint/SKILL.md"},
      {"the landing's own skill", "landing", {{"skills/ship/SKILL.md", "Push it.\n"}}, "skills/ship/SKILL.md"},
      {"no copy of that skill", "lint", {{"skills/ship/SKILL.md", "Push it.\n"}}, std::nullopt},
      {"no folder of the author's own", "lint", {}, std::nullopt},
      {"no personal root", "lint", {{"skills/lint/SKILL.md", "Look.\n"}}, std::nullopt, true, false},
      {"the project's policy counts", "lint", {{"skills/lint/SKILL.md", "Look.\n"}}, std::nullopt, false},
      {"a skill file that is not UTF-8", "lint", {{"skills/lint/SKILL.md", "Look \xff.\n"}}, std::nullopt},
      {"a folder in place of the skill file", "lint", {{"skills/lint/SKILL.md/notes", "Look.\n"}}, std::nullopt},
      {"a skill name that climbs out of skills", "climb", {{"lint/SKILL.md", "Look.\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the row before must go, or a row that expects no copy of a skill could find one.
    fs::remove_all(root);
    for (const auto& [path, text] : c.files) write_file(own / path, text);
    start();
    // The row without a root relies on none being carried over from the row before, so start()
    // comes ahead of this in every pass.
    if (c.root_set) engine().set_personal_root(root);
    // Made directly on the engine because the stream must belong to the project whose folder was
    // filled above.
    auto made = engine().new_stream("s", std::nullopt, project, std::nullopt, 1000);
    ASSERT_TRUE(made) << made.error().text();
    BranchHead recorded{.branch = "feature", .target = "main", .head = "c0ffee", .base = "base", .policy = policy,
                        .personal_policy = c.personal_head};
    ASSERT_TRUE(engine().record(made->id, recorded, TxnId::new_(), 2000));
    auto run = review::check_run(engine(), made->id, c.check);
    ASSERT_TRUE(run) << run.error().text();

    std::optional<review::OwnSkill> expected;
    // Expects the file's full text, front matter included, since prompt_with does the cutting.
    // Taking the first file is enough, as rows with a quoted file list just that one.
    if (c.quoted) expected = review::OwnSkill{(own / *c.quoted).string(), c.files.front().second};
    // Compares with what prompt_with gives for the expected skill, so this test is about which
    // file is chosen and does not depend on the wording of the prompt.
    EXPECT_EQ(review::check_prompt(engine(), made->id, *run), run->prompt_with(expected));
  }
}

}  // namespace
}  // namespace qv_client_core
