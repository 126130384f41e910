// The review status of synthetic stream logs: its gates, reviews, checks and
// the runs due, at chosen times; and the stored wait of a conflict resolution
// in every form it reads.

#include "qv_client_core/review/status.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::review {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

// One minute in milliseconds, the unit of the times in the log.
constexpr std::uint64_t kMinute = 60'000;

// The installation asking; the builder's events come from another device unless a case says so.
const qv_model::DeviceId kHere = *qv_model::DeviceId::parse("0190a000-0000-7000-8000-0000000000aa");

// Builds a stream's log event by event and asks for its status. The helpers append one event and
// have defaults that fit together: a head, a review and a report made without arguments concern
// the same change, fingerprint f2 and commit h2. A case passes "f1" or "h1" to speak of an earlier
// head.
class Stream {
 public:
  // Every stream starts with its metadata, so the author "ada" is known even before there is a
  // head.
  Stream() { builder.record_by("ada", content(StreamMeta{.title = "t", .owner = "acct-ada"}), kNow); }

  // Recorded one millisecond after the metadata, which is the 1700000000001 in the head's JSON
  // further down. The policy travels inside the head event as text; without one the default policy
  // applies.
  void head(std::optional<std::string> policy, const std::string& fingerprint = "f2", const std::string& commit = "h2",
            bool personal = false) {
    builder.record_by("watcher", content(BranchHead{.branch = "feature", .target = "main", .head = commit,
                                                    .base = "b0", .head_tree = "t2", .base_tree = "t0",
                                                    .fingerprint = fingerprint, .policy = std::move(policy),
                                                    .personal_policy = personal}),
                      kNow + 1);
  }
  void review(const std::string& by, const std::string& verdict, const std::string& fingerprint = "f2",
              std::uint64_t at = kNow + 10) {
    // The id joins reviewer, verdict and fingerprint, as in "boapprovef2", so different verdicts
    // of one reviewer get different ids. The commit "h" is not that of the head, and the approval
    // still counts: reviews are matched by fingerprint.
    builder.record_by(by, content(Review{.review_id = by + verdict + fingerprint, .verdict = verdict,
                                         .fingerprint = fingerprint, .head = "h", .note = "n"}),
                      at);
  }
  void report(const std::string& gate, const std::string& verdict, std::uint64_t at, const std::string& commit = "h2",
              std::optional<std::uint64_t> recheck = std::nullopt, bool needs_author = false) {
    // Reports are matched by commit, unlike reviews, so one for "h1" says nothing about the head
    // h2. The summary, such as "tests says pass", comes back as the detail of the check's gate.
    builder.record_by("agent", content(GateResult{.gate = gate, .head = commit, .verdict = verdict,
                                                  .summary = gate + " says " + verdict, .recheck_ms = recheck,
                                                  .turn_id = "turn-" + gate, .needs_author = needs_author}),
                      at);
  }
  void prompt(const std::string& by, const std::string& turn, std::optional<std::string> check, std::uint64_t at) {
    // A prompt with a check name is a turn that runs this check. Without one it is a prompt a
    // person typed, which is what counts as an act of the author.
    builder.record_by(by, content(Prompt{.turn_id = turn, .text = "go " + turn, .check = std::move(check)}), at);
  }
  void ask_review() {
    // The metadata once more, with the title and owner repeated and the time of the ask added.
    // Cases without this call can still be in review, because a check's prompt or report has the
    // same effect.
    builder.record_by("ada", content(StreamMeta{.title = "t", .owner = "acct-ada", .review_asked_ms = kNow}), kNow + 2);
  }

  // The other device, kHere, is the default, so the builder's events count as made elsewhere and
  // its reviews as being on the server without any acknowledgement. Tests about local reviews pass
  // the builder's own device instead.
  std::pair<ReviewStatus, std::vector<CheckRun>> at(std::uint64_t now, std::uint64_t open_threads = 0,
                                                    const qv_model::DeviceId& device = kHere,
                                                    std::uint64_t acknowledged = 0,
                                                    const std::vector<const qv_log::StreamLog*>& others = {}) {
    // The status reads these facts, so they have to take in the log first. Because this happens on
    // every call, a test can add events and ask again on the same stream.
    facts.update(builder.log());
    return status_of(builder.log(), facts, open_threads, device, acknowledged, now, others);
  }

  // Public, because some tests record events that have no helper, such as comments and queue
  // candidates.
  LogBuilder builder;
  TurnFacts facts;
};

// Each gate as "id state detail".
std::vector<std::string> gates_of(const ReviewStatus& status) {
  std::vector<std::string> gates;
  for (const GateView& gate : status.gates) {
    // A gate without a detail ends after its state, as in "changes pass". A detail that appears or
    // vanishes therefore changes the text and fails the comparison.
    gates.push_back(gate.id + " " + gate.state + (gate.detail ? " " + *gate.detail : ""));
  }
  return gates;
}

const char* const kTwoApprovals = "[review]\napprovals = 2\n";

// The two verdicts age differently. An approval is tied to the fingerprint it was given for, while
// a request for changes blocks later heads too, until its reviewer gives another verdict.
TEST(ReviewStatus, ReviewGatesFollowTheReviewersLatestVerdicts) {
  struct Case {
    const char* name;
    std::optional<std::string> policy;
    std::function<void(Stream&)> events;
    std::uint64_t open_threads;
    std::vector<std::string> gates;
  };
  // The head has the fingerprint f2. With `resolved_comments = false` the comments gate is left
  // out, not passed. The number of open comments is handed in by the caller and not counted from
  // the log. The owner's approval is ignored even when it is for the current fingerprint.
  const Case cases[] = {
      {"the default policy with nothing given", std::nullopt, [](Stream&) {}, 0,
       {"approvals waiting none yet", "changes pass", "comments pass"}},
      {"no approvals needed", "[review]\napprovals = 0\nresolved_comments = false\n", [](Stream&) {}, 0,
       {"approvals pass", "changes pass"}},
      {"one approval given", std::nullopt, [](Stream& s) { s.review("bo", "approve"); }, 0,
       {"approvals pass 1 of 1: bo", "changes pass", "comments pass"}},
      {"two asked, one given", kTwoApprovals, [](Stream& s) { s.review("bo", "approve"); }, 0,
       {"approvals waiting 1 of 2: bo", "changes pass", "comments pass"}},
      {"an approval of an earlier head does not count", std::nullopt,
       [](Stream& s) { s.review("bo", "approve", "f1"); }, 0,
       {"approvals waiting none yet", "changes pass", "comments pass"}},
      {"the owner's own approval does not count", std::nullopt, [](Stream& s) { s.review("ada", "approve"); }, 0,
       {"approvals waiting none yet", "changes pass", "comments pass"}},
      {"approved, then asked for changes", std::nullopt,
       [](Stream& s) {
         // The times are spelled out so that the second verdict is clearly the later one. It
         // replaces the first, so bo counts as asking for changes and no longer as approving.
         s.review("bo", "approve", "f2", kNow + 10);
         s.review("bo", "request_changes", "f2", kNow + 11);
       },
       0, {"approvals waiting none yet", "changes fail Requested by bo.", "comments pass"}},
      {"changes asked on an earlier head still stand", std::nullopt,
       [](Stream& s) {
         // Two reviewers at once: the approval of cy fills the approvals gate, and the older
         // request of bo still fails the changes gate. One does not cancel the other.
         s.review("bo", "request_changes", "f1");
         s.review("cy", "approve");
       },
       0, {"approvals pass 1 of 1: cy", "changes fail Requested by bo.", "comments pass"}},
      {"a revoked approval counts for neither", std::nullopt,
       [](Stream& s) {
         s.review("bo", "approve", "f2", kNow + 10);
         s.review("bo", "revoke", "f2", kNow + 11);
       },
       0, {"approvals waiting none yet", "changes pass", "comments pass"}},
      {"one open comment", std::nullopt, [](Stream&) {}, 1,
       {"approvals waiting none yet", "changes pass", "comments waiting 1 open comment."}},
      {"three open comments", std::nullopt, [](Stream&) {}, 3,
       {"approvals waiting none yet", "changes pass", "comments waiting 3 open comments."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream;
    stream.head(c.policy);
    c.events(stream);
    auto [status, due] = stream.at(kNow + 100, c.open_threads);
    EXPECT_EQ(gates_of(status), c.gates);
    // Readiness is exactly this: a waiting gate holds the stream back as much as a failing one.
    bool all_pass = std::ranges::all_of(status.gates, [](const GateView& gate) { return gate.state == "pass"; });
    EXPECT_EQ(status.ready, all_pass);
    // No policy in the table has a check, so whatever the reviews say, no run may come due.
    EXPECT_TRUE(due.empty());
    EXPECT_EQ(status.author, "ada");
  }
}

// The label follows the number the policy asks for, not the approvals given, with its own wording
// for none and a singular for one. The approvals gate has to stay first in the list, since the
// test takes the front.
TEST(ReviewStatus, LabelsTheApprovalsGateByTheNumberAsked) {
  const std::pair<const char*, const char*> cases[] = {
      {"[review]\napprovals = 0\n", "No approvals needed"},
      {"[review]\napprovals = 1\n", "1 approval"},
      {"[review]\napprovals = 3\n", "3 approvals"},
  };
  for (const auto& [policy, label] : cases) {
    Stream stream;
    stream.head(policy);
    EXPECT_EQ(stream.at(kNow + 100).first.gates.front().label, label);
  }
}

// Without a head there is no policy to apply and no review gate to show. The needed approvals are
// then 0, which must not be taken for a stream that may land: `ready` stays false because of the
// branch gate. The two open comments are still passed on.
TEST(ReviewStatus, WithoutAHeadOnlyTheBranchGateWaits) {
  Stream stream;
  auto [status, due] = stream.at(kNow + 100, 2);
  EXPECT_EQ(gates_of(status), std::vector<std::string>{"branch waiting The branch has no commit of its own yet."});
  EXPECT_FALSE(status.ready);
  EXPECT_TRUE(due.empty());
  // Pins the order of the keys, and that absent values are written as null instead of being left
  // out.
  EXPECT_EQ(to_json(status).dump(),
            R"({"head":null,"author":"ada","policyError":null,"approvalsNeeded":0,"reviews":[],)"
            R"("unresolvedComments":2,"checks":[],"gates":[{"id":"branch","label":"Commits to review",)"
            R"("state":"waiting","detail":"The branch has no commit of its own yet."}],"ready":false,)"
            R"("inReview":false,"usesQueue":false,"queue":null,"leftQueue":null,"landsByAgent":false,)"
            R"("landSkill":null,"landing":null,"resolution":null,"resolutionWaiting":null,"landIntent":null})");
}

// A policy that fails to parse stops everything after it: the approval by bo is not listed, no
// check is shown and nothing is due. The needed approvals are 0 here as well, and the failing
// policy gate keeps the stream from being ready.
TEST(ReviewStatus, APolicyThatDoesNotReadIsTheOnlyGate) {
  for (bool personal : {false, true}) {
    SCOPED_TRACE(personal ? "the author's own policy" : "the project's file");
    Stream stream;
    stream.head("[review]\napprovals = \"two\"\n", "f2", "h2", personal);
    stream.review("bo", "approve");
    auto [status, due] = stream.at(kNow + 100, 1);
    ASSERT_TRUE(status.policy_error);
    // The detail opens with the place where the bad text lives, because the person who has to
    // correct it differs. For the project's file this includes the target branch, "main".
    std::string where = personal ? "the author's own policy, on their computer: " : ".quorvell/policy.toml on main: ";
    EXPECT_EQ(gates_of(status), std::vector<std::string>{"policy fail " + where + *status.policy_error});
    EXPECT_EQ(status.approvals_needed, 0u);
    EXPECT_TRUE(status.reviews.empty());
    EXPECT_TRUE(status.checks.empty());
    EXPECT_FALSE(status.ready);
    EXPECT_TRUE(due.empty());
    ASSERT_TRUE(status.head);
    // `hasPolicy` is true although the text does not parse, since it tells that there is a text.
    // The text itself is not part of this JSON.
    EXPECT_EQ(to_json(*status.head).dump(),
              std::string(R"({"branch":"feature","target":"main","head":"h2","base":"b0","fingerprint":"f2",)") +
                  R"("hasPolicy":true,"personalPolicy":)" + (personal ? "true" : "false") +
                  R"(,"atMs":1700000000001})");
    EXPECT_EQ(status.unresolved_comments, 1u);
  }
}

// An approval made on the asking device does not fill the gate until the server has acknowledged
// it, so the status does not get ahead of what the server has.
TEST(ReviewStatus, AReviewReachesTheServerOnceAcknowledgedOrWhenMadeElsewhere) {
  Stream stream;
  stream.head(std::nullopt);
  stream.review("bo", "approve");
  // Taken from the log because the metadata and the head were recorded before the review and may
  // use up numbers of the same device.
  std::uint64_t seq = stream.builder.log().ordered_of(KnownKind::review).back()->header().device_seq;
  const qv_model::DeviceId& same = stream.builder.device;
  struct Case {
    const char* name;
    const qv_model::DeviceId* device;
    std::uint64_t acknowledged;
    bool on_server;
  };
  // The boundary is inclusive. With the review at number seq, an acknowledgement up to seq - 1
  // leaves it local, and one up to seq counts it as on the server. For a review from another
  // device the number does not matter, so 0 will do.
  const Case cases[] = {
      {"made on another device", &kHere, 0, true},
      {"made here, not yet acknowledged", &same, seq - 1, false},
      {"made here and acknowledged", &same, seq, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, due] = stream.at(kNow + 100, 0, *c.device, c.acknowledged);
    ASSERT_EQ(status.reviews.size(), 1u);
    EXPECT_EQ(status.reviews[0].on_server, c.on_server);
    // The default policy asks for one approval, so this gate shows directly whether the review
    // counted.
    EXPECT_EQ(status.gates[0].state, c.on_server ? "pass" : "waiting");
  }
}

// Reviews from the other logs are merged with the stream's own by time, whichever log they are in.
// Bo asks for changes at +10 here and approves at +20 in the other log, so the approval stands and
// both approvals are there. The list runs by time too: cy at +5 comes before bo at +20.
TEST(ReviewStatus, ReviewsOfTheOtherStepsCountAndTheLatestOfEachReviewerIsKept) {
  Stream stream;
  stream.head(kTwoApprovals);
  stream.review("bo", "request_changes", "f2", kNow + 10);
  LogBuilder earlier;
  earlier.record_by("cy", content(Review{.review_id = "r", .verdict = "approve", .fingerprint = "f2", .head = "h"}),
                    kNow + 5);
  earlier.record_by("bo", content(Review{.review_id = "s", .verdict = "approve", .fingerprint = "f2", .head = "h"}),
                    kNow + 20);
  // Asks as the builder's own device with nothing acknowledged, the setting in which a review in
  // the stream's own log would not yet be on the server. That makes the expectation about cy's
  // review meaningful.
  auto [status, due] = stream.at(kNow + 100, 0, stream.builder.device, 0, {&earlier.log()});
  ASSERT_EQ(status.reviews.size(), 2u);
  EXPECT_EQ(status.reviews[0].by, "cy");
  EXPECT_TRUE(status.reviews[0].on_server) << "a review of another step has reached the server";
  EXPECT_EQ(status.reviews[1].by, "bo");
  EXPECT_EQ(status.reviews[1].verdict, "approve") << "the later review, from the other step";
  EXPECT_EQ(gates_of(status)[0], "approvals pass 2 of 2: cy, bo");
  // This review was recorded without a note, which shows as null, and its time is kNow + 5.
  EXPECT_EQ(to_json(status.reviews[0]).dump(),
            R"({"by":"cy","verdict":"approve","current":true,"onServer":true,"note":null,"head":"h",)"
            R"("atMs":1700000000005})");
}

// No approvals are needed and comments are not looked at, so the review gates pass from the start
// and the "approved" check is not held up by them. The five checks differ in what starts them or
// what they block: a new commit, another check's pass, approval, a person, and last an optional
// check that may push fixes.
const char* const kChecks = R"(
[review]
approvals = 0
resolved_comments = false

[[check]]
name = "tests"
instructions = "run the tests"

[[check]]
name = "docs"
instructions = "read the docs"
after = "tests"

[[check]]
name = "security"
run = "approved"
skill = "audit"

[[check]]
name = "bench"
run = "manual"
instructions = "run the benchmarks"

[[check]]
name = "style"
instructions = "look at the style"
required = false
fix = true
)";

// Each check as "name state", and each due run as "name" with " again" when it looks again.
std::vector<std::string> checks_of(const ReviewStatus& status) {
  std::vector<std::string> checks;
  for (const CheckView& check : status.checks) checks.push_back(check.name + " " + check.state);
  // The landing is kept outside the list of checks, so it is added at the end, and only when there
  // is one to show.
  if (status.landing) checks.push_back("landing " + status.landing->state);
  return checks;
}
std::vector<std::string> runs_of(const std::vector<CheckRun>& due) {
  std::vector<std::string> runs;
  // The suffix tells a second look at a pending check from a first run.
  for (const CheckRun& run : due) runs.push_back(run.rule.name + (run.again ? " again" : ""));
  return runs;
}

// The gates of the checks above that most cases share.
const std::string kTestsNotUp = "check:tests waiting Runs once the stream is up for review.";
const std::string kTestsUp = "check:tests waiting Starts when the author's app has the checkout on the branch.";
const std::string kDocsAfterTests = "check:docs waiting Runs once the check “tests” passes.";
const std::string kSecurityUp = "check:security waiting Starts when the author's app has the checkout on the branch.";
const std::string kBenchByHand = "check:bench waiting Runs when you start it.";
// The states before anything has reported. Docs is "waiting" because it comes after tests, which
// has not passed. The others have no such predecessor and are "not_run", even bench, which needs
// someone to start it.
const std::vector<std::string> kUntouched = {"tests not_run", "docs waiting", "security not_run", "bench not_run",
                                             "style not_run"};

// All cases are asked at the same moment, an hour after kNow, so the age of a turn follows from
// its start: 50 minutes in is 10 minutes old and still running, 29 minutes in is 31 minutes old
// and no longer counts.
TEST(ReviewStatus, ChecksRunInTheirOrderOnceTheStreamIsUpForReview) {
  const std::uint64_t now = kNow + 60 * kMinute;
  struct Case {
    const char* name;
    std::function<void(Stream&)> events;
    std::vector<std::string> checks;
    // Style has no entry here in any case, because `required = false` gives a check no gate. It is
    // still listed among the checks and can come due.
    std::vector<std::string> gates;  // the check gates only
    std::vector<std::string> due;
  };
  // A pass of tests releases docs; a fail, a running turn or an unknown verdict keeps docs
  // waiting. None of these makes tests due again on the same head. The report for h1 leaves tests
  // at "not_run" and due, since the head is h2. Bench is not due in any case, as it is started by
  // hand. An unknown verdict such as "maybe" is shown as it stands, and its gate waits.
  const Case cases[] = {
      {"not up for review", [](Stream&) {},
       kUntouched,
       {kTestsNotUp,
        kDocsAfterTests,
        "check:security waiting Runs once the stream is up for review.",
        kBenchByHand},
       {"security"}},
      {"up for review", [](Stream& s) { s.ask_review(); },
       kUntouched,
       {kTestsUp,
        kDocsAfterTests,
        kSecurityUp,
        kBenchByHand},
       {"tests", "security", "style"}},
      {"tests running, started 10 minutes ago",
       [](Stream& s) { s.prompt("quorvell", "turn-1", "tests", kNow + 50 * kMinute); },
       {"tests running", "docs waiting", "security not_run", "bench not_run", "style not_run"},
       {"check:tests waiting Running.", kDocsAfterTests,
        kSecurityUp,
        kBenchByHand},
       {"security", "style"}},
      {"a check turn open for 31 minutes no longer runs",
       [](Stream& s) {
         s.ask_review();
         s.prompt("quorvell", "turn-1", "tests", kNow + 29 * kMinute);
       },
       kUntouched,
       {kTestsUp,
        kDocsAfterTests,
        kSecurityUp,
        kBenchByHand},
       {"tests", "security", "style"}},
      {"tests passed: docs is due",
       [](Stream& s) { s.report("tests", "pass", kNow + 30 * kMinute); },
       {"tests pass", "docs not_run", "security not_run", "bench not_run", "style not_run"},
       {"check:tests pass tests says pass",
        "check:docs waiting Starts when the author's app has the checkout on the branch.",
        kSecurityUp,
        kBenchByHand},
       {"docs", "security", "style"}},
      {"tests failed",
       [](Stream& s) { s.report("tests", "fail", kNow + 30 * kMinute); },
       {"tests fail", "docs waiting", "security not_run", "bench not_run", "style not_run"},
       {"check:tests fail tests says fail", kDocsAfterTests,
        kSecurityUp,
        kBenchByHand},
       {"security", "style"}},
      {"a report on an earlier head does not count",
       [](Stream& s) { s.report("tests", "pass", kNow + 30 * kMinute, "h1"); },
       kUntouched,
       {kTestsUp,
        kDocsAfterTests,
        kSecurityUp,
        kBenchByHand},
       {"tests", "security", "style"}},
      {"a verdict no report path records waits and runs nothing",
       [](Stream& s) { s.report("tests", "maybe", kNow + 30 * kMinute); },
       {"tests maybe", "docs waiting", "security not_run", "bench not_run", "style not_run"},
       {"check:tests waiting tests says maybe", kDocsAfterTests,
        kSecurityUp,
        kBenchByHand},
       {"security", "style"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream;
    stream.head(kChecks);
    c.events(stream);
    auto [status, due] = stream.at(now);
    EXPECT_EQ(checks_of(status), c.checks);
    std::vector<std::string> gates = gates_of(status);
    // Skips the approvals and changes gates. The offset of two fits this policy because it turns
    // the comments gate off; with that gate on, the check gates would start one place later.
    EXPECT_EQ(std::vector<std::string>(gates.begin() + 2, gates.end()), c.gates);
    EXPECT_EQ(runs_of(due), c.due);
    // Security has no pass in any of these cases, so its gate alone keeps the stream from being
    // ready.
    EXPECT_FALSE(status.ready);
  }
}

// Follows one stream through three stages: held back by the missing approval, due once the
// approval is in, and done after its report. Here the default review rules apply, so one approval
// is needed.
TEST(ReviewStatus, AnApprovedCheckWaitsForTheReviewGates) {
  Stream stream;
  stream.head(R"(
[[check]]
name = "security"
run = "approved"
skill = "audit"
)");
  // Asking for review first takes that condition away, so what holds the check back is the review
  // gates alone.
  stream.ask_review();
  auto [waiting, none] = stream.at(kNow + 100);
  EXPECT_EQ(checks_of(waiting), std::vector<std::string>{"security waiting"});
  EXPECT_EQ(gates_of(waiting).back(), "check:security waiting Runs once the review gates pass.");
  EXPECT_TRUE(none.empty());

  stream.review("bo", "approve");
  // The same moment as the first question, so the approval and not the passing of time is what
  // makes the check due.
  auto [approved, due] = stream.at(kNow + 100);
  EXPECT_EQ(checks_of(approved), std::vector<std::string>{"security not_run"});
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].head, "h2");
  EXPECT_EQ(due[0].branch, "feature");
  EXPECT_EQ(due[0].target, "main");
  // A first run has no due time and is not a second look. Those two fields are filled when a
  // pending check is looked at again.
  EXPECT_FALSE(due[0].due_ms);
  EXPECT_FALSE(due[0].again);
  EXPECT_EQ(due[0].rule.skill, "audit");

  stream.report("security", "pass", kNow + 200);
  auto [passed, after] = stream.at(kNow + 300);
  // With the approval and this pass every gate passes, and a check that has passed on this head is
  // not due again.
  EXPECT_TRUE(passed.ready);
  EXPECT_TRUE(after.empty());
}

// Two things make a pending check due again: its recheck time, or an act of the author if the
// report said that it waits for the author. The second can come earlier, so the author need not
// wait for the clock.
TEST(ReviewStatus, APendingCheckLooksAgainAtItsRecheckTimeOrOnceTheAuthorActs) {
  const char* policy = "[[check]]\nname = \"ci\"\ninstructions = \"watch the build\"\n";
  const std::uint64_t reported = kNow + 100;
  // Most cases ask one millisecond before this time. The clock then gives no reason to look again,
  // and a run that is due can come only from what the author did.
  const std::uint64_t recheck = reported + 10 * kMinute;
  struct Case {
    const char* name;
    bool needs_author;
    std::function<void(Stream&)> after;
    std::uint64_t now;
    // The moment since which the run has been due: the recheck time itself, or the time of the
    // author's act. For a prompt typed 5 ms after the report it is reported + 5, not the later
    // recheck time.
    std::optional<std::uint64_t> due_since;  // none: not due
  };
  // A prompt counts if the author recorded it and it carries no check name. The one by bo fails
  // the first condition and the one for "other" the second, although ada recorded it.
  const Case cases[] = {
      {"before the recheck time", false, [](Stream&) {}, recheck - 1, std::nullopt},
      {"at the recheck time", false, [](Stream&) {}, recheck, recheck},
      {"waiting for the author, who has not acted", true, [](Stream&) {}, recheck - 1, std::nullopt},
      {"the author typed a prompt since", true,
       [&](Stream& s) { s.prompt("ada", "turn-9", std::nullopt, reported + 5); }, recheck - 1, reported + 5},
      {"a prompt by someone else is no act of the author's", true,
       [&](Stream& s) { s.prompt("bo", "turn-9", std::nullopt, reported + 5); }, recheck - 1, std::nullopt},
      {"a check prompt is not typed by the author", true,
       [&](Stream& s) { s.prompt("ada", "turn-9", "other", reported + 5); }, recheck - 1, std::nullopt},
      {"the author commented since", true,
       [&](Stream& s) {
         // A comment is an act of the author just as a typed prompt is.
         s.builder.record_by("ada", content(Comment{.comment_id = "c", .op = "add", .body = "see"}), reported + 7);
       },
       recheck - 1, reported + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream;
    stream.head(policy);
    stream.report("ci", "pending", reported, "h2", recheck, c.needs_author);
    c.after(stream);
    auto [status, due] = stream.at(c.now);
    ASSERT_EQ(status.checks.size(), 1u);
    const CheckView& check = status.checks[0];
    EXPECT_EQ(check.state, "pending");
    // The view keeps the time the report gave, even when an act of the author has already made the
    // run due.
    EXPECT_EQ(check.recheck_ms, recheck);
    EXPECT_EQ(check.needs_author, c.needs_author);
    EXPECT_EQ(gates_of(status).back(), "check:ci waiting ci says pending");
    if (!c.due_since) {
      EXPECT_TRUE(due.empty());
      continue;
    }
    ASSERT_EQ(due.size(), 1u);
    EXPECT_TRUE(due[0].again);
    EXPECT_EQ(due[0].due_ms, c.due_since);
    // The run carries the summary of the pending report, so the next look knows what the last one
    // found.
    EXPECT_EQ(due[0].earlier, "ci says pending");
  }
}

// A check with `run = "queue"` judges the commit the merge queue built, not the stream's own head.
// Until there is a candidate it waits and nothing is due.
TEST(ReviewStatus, AQueueCheckRunsOnTheCandidate) {
  const char* policy = "[review]\napprovals = 0\n[[check]]\nname = \"merge\"\nrun = \"queue\"\ninstructions = \"m\"\n";
  Stream stream;
  stream.head(policy);
  auto [alone, none] = stream.at(kNow + 100);
  EXPECT_TRUE(alone.uses_queue);
  EXPECT_EQ(checks_of(alone), std::vector<std::string>{"merge waiting"});
  // The three are approvals, changes and comments. A queue check cannot be a gate for entering the
  // queue, since it has no candidate to run on before that.
  EXPECT_EQ(gates_of(alone).size(), 3u) << "a queue check has no gate";
  EXPECT_TRUE(none.empty());

  // The candidate is built from plain text fields. It names the stream's head h2 beside the commit
  // to test, c1, and the queue's own branch that holds it.
  stream.builder.record(Content{KnownKind::queue, text_map({{"action", "candidate"}, {"target", "main"},
                                                            {"head", "h2"}, {"candidate", "c1"},
                                                            {"branch", "quorvell/queue/feature"}})},
                        kNow + 50);
  auto [queued, due] = stream.at(kNow + 100);
  EXPECT_EQ(checks_of(queued), std::vector<std::string>{"merge not_run"});
  ASSERT_EQ(due.size(), 1u);
  // The run takes commit and branch from the candidate and keeps the stream's own branch apart in
  // `queue_branch`, so the result can be traced back to "feature".
  EXPECT_EQ(due[0].head, "c1");
  EXPECT_EQ(due[0].branch, "quorvell/queue/feature");
  EXPECT_EQ(due[0].queue_branch, "feature");
}

// The landing differs from a check in three ways: it does not come due before a first report, it
// makes no gate, and after a fail the owner's next act is enough to try again.
TEST(ReviewStatus, TheLandingLooksAgainAfterAFailOnceTheOwnerActs) {
  const char* policy = "[review]\napprovals = 0\n[land]\nskill = \"land\"\n";
  Stream stream;
  stream.head(policy);
  auto [before, none] = stream.at(kNow + 100);
  EXPECT_TRUE(before.lands_by_agent);
  EXPECT_EQ(before.land_skill, "land");
  EXPECT_FALSE(before.landing) << "the landing shows once a turn runs it or it reported";
  EXPECT_TRUE(none.empty()) << "it never starts by itself";

  // The report sets neither a recheck time nor needs_author. What follows therefore rests on the
  // fail alone, unlike the pending check above, which needs one of the two.
  stream.report("landing", "fail", kNow + 200);
  auto [failed, still_none] = stream.at(kNow + 300);
  ASSERT_TRUE(failed.landing);
  EXPECT_EQ(failed.landing->state, "fail");
  EXPECT_TRUE(still_none.empty());
  // No approvals are needed and no comments are open, so the review gates pass, and the failed
  // landing does not change that.
  EXPECT_TRUE(failed.ready) << "the landing makes no gate";

  stream.builder.record_by("ada", content(Comment{.comment_id = "c", .op = "add", .body = "try again"}), kNow + 400);
  auto [acted, due] = stream.at(kNow + 500);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].rule.name, "landing");
  // Due since the comment was made at kNow + 400, not since the failure at kNow + 200.
  EXPECT_EQ(due[0].due_ms, kNow + 400);
}

// A report on conflicts outlives the head it was made for: it names h1 while the head is h2 and is
// still shown. A report of an ordinary check on h1 would not count.
TEST(ReviewStatus, TheResolutionIsTheLastConflictsReportOfAnyHead) {
  Stream stream;
  stream.head(std::nullopt);
  EXPECT_FALSE(stream.at(kNow + 100).first.resolution);

  stream.report("conflicts", "fail", kNow + 200, "h1");
  auto resolution = stream.at(kNow + 300).first.resolution;
  ASSERT_TRUE(resolution);
  // No policy mentions this check. Its rule is built in, with the reserved name "conflicts" and
  // the run value "resolve", which a project's own check may not use. The time is kNow + 200.
  EXPECT_EQ(to_json(*resolution).dump(),
            R"({"name":"conflicts","skill":null,"run":"resolve","required":false,"fix":true,"state":"fail",)"
            R"("summary":"conflicts says fail","url":null,"atMs":1700000000200,"recheckMs":null,)"
            R"("turn":"turn-conflicts","needsAuthor":false})");
  EXPECT_TRUE(stream.at(kNow + 300).first.in_review) << "a report puts the stream in review";

  stream.prompt("quorvell", "turn-2", "conflicts", kNow + 400);
  // The turn began after the report, so "running" replaces the older "fail".
  EXPECT_EQ(stream.at(kNow + 500).first.resolution->state, "running");
}

// Reading is all or nothing: a text that breaks one rule gives no value at all, not a partly
// filled one.
TEST(ConflictResolutionWait, ReadsEveryStoredFormAndNothingElse) {
  const review::Waiting waiting{
      .files = {"notes.txt"}, .target_was = "abc", .with = "Fix the parser", .with_stream = "s-2"};
  // The value expected when the optional fields are missing and also when they are null, so both
  // forms must read alike.
  const review::Waiting only_files{.files = {"a.txt", "b.txt"}};
  struct Case {
    const char* name;
    std::string text;
    std::optional<review::Waiting> read;
  };
  // The object form may have its keys in any order and skips those it does not know, but a
  // repeated key is refused instead of letting the last one win. The array form goes by position:
  // files, target_was, with, with_stream. A fifth element is refused even if it is null. The files
  // are required, and each must be a text.
  const std::vector<Case> cases{
      {"as written", R"({"files":["notes.txt"],"target_was":"abc","with":"Fix the parser","with_stream":"s-2"})",
       waiting},
      {"only files", R"({"files":["a.txt","b.txt"]})", only_files},
      {"nulls", R"({"files":["a.txt","b.txt"],"target_was":null,"with":null,"with_stream":null})", only_files},
      {"any order, unknown keys skipped",
       R"({"with_stream":"s-2","later":1,"with":"Fix the parser","target_was":"abc","files":["notes.txt"]})",
       waiting},
      {"an array", R"([["notes.txt"],"abc","Fix the parser","s-2"])", waiting},
      {"no files", R"({"target_was":"abc"})", std::nullopt},
      {"a key twice", R"({"files":["a.txt"],"with":"x","with":"y"})", std::nullopt},
      {"a file that is no text", R"({"files":[1]})", std::nullopt},
      {"an array too long", R"([["a.txt"],null,null,null,null])", std::nullopt},
      {"not JSON", "1 waiting", std::nullopt},
      {"a bare text", R"("notes.txt")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(review::read_waiting(c.text), c.read);
  }
}

}  // namespace
}  // namespace qv_client_core::review
