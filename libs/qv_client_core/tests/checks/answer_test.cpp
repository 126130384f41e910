// The two ways a check is answered before its agent: its own script, and
// the architecture judgement's summaries.

#include "qv_client_core/checks/answer.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/quiet_sink.hpp"
#include "qv_agent/client.hpp"
#include "land/land_world.hpp"

namespace qv_client_core::checks {
namespace {

using land::testing::World;

// polled_verdict reads a script's output, and the checks after the loop cover the helpers that
// word a failure.
TEST(CheckScript, TheVerdictIsTheLastJsonObjectOfItsOutput) {
  struct Case {
    std::string output;
    std::optional<review::CheckReport> report;
    // Compared only when no report is expected.
    std::string failure;
  };
  // Blank lines after the object are ignored, but other text after it is not. Of two objects on a
  // line the last counts, while a nested one such as "detail" does not replace the object around
  // it. "reason" is read as the summary, so giving both is refused, as is a negative number of
  // minutes. Verdicts are matched by case, so PASS is refused with a message of its own.
  const std::vector<Case> cases{
      {"building...\nstill building\n{\"verdict\":\"pass\"}\n\n", review::CheckReport{.verdict = "pass"}, ""},
      {"{\"verdict\":\"pass\"}\nand then more\n", std::nullopt, "`x` did not end with a verdict in JSON"},
      {"{\"verdict\":\"pass\"} {\"verdict\":\"fail\"}", review::CheckReport{.verdict = "fail"}, ""},
      {"{\"verdict\":\"pass\",\"detail\":{\"a\":1}}", review::CheckReport{.verdict = "pass"}, ""},
      {"{\"verdict\":\"PASS\"}", std::nullopt, "`x` reported a verdict that is not pass, fail or pending: PASS"},
      {"{\"verdict\":\"pending\",\"reason\":\"queued\",\"recheck_after_minutes\":5,\"url\":null}",
       review::CheckReport{.verdict = "pending", .summary = "queued", .recheck_after_minutes = 5}, ""},
      {"{\"verdict\":\"fail\",\"summary\":\"a\",\"reason\":\"b\"}", std::nullopt, "`x` did not end with a verdict in JSON"},
      {"{\"verdict\":\"fail\",\"recheck_after_minutes\":-1}", std::nullopt, "`x` did not end with a verdict in JSON"},
      {"", std::nullopt, "`x` did not end with a verdict in JSON"},
  };
  for (const auto& one : cases) {
    auto read = polled_verdict("x", one.output);
    if (one.report) {
      // Asserted because the lines below dereference the report.
      ASSERT_TRUE(read) << one.output << ": " << read.error();
      EXPECT_EQ(read->verdict, one.report->verdict) << one.output;
      EXPECT_EQ(read->summary, one.report->summary) << one.output;
      EXPECT_EQ(read->recheck_after_minutes, one.report->recheck_after_minutes) << one.output;
    } else {
      ASSERT_FALSE(read) << one.output;
      EXPECT_EQ(read.error(), one.failure);
    }
  }
  // The first text wins once trimmed. If it is empty, the last line of the second that is not
  // blank is used, here "T".
  EXPECT_EQ(failure_detail("", "first\nT\n\n\n"), "T");
  EXPECT_EQ(failure_detail("  why  \n", "T"), "why");
  // 500 characters are cut to 300, and an ellipsis marks the cut.
  EXPECT_EQ(failure_detail(std::string(500, 'e'), ""), std::string(300, 'e') + "…");
  EXPECT_EQ(status_text({.code = 2}), "exit status: 2");
  // A process ended by a signal has no exit code, so the code is empty and the signal is named.
  EXPECT_EQ(status_text({.code = std::nullopt, .signal = 9}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(status_text({.code = std::nullopt, .signal = 11, .core_dumped = true}), "signal: 11 (SIGSEGV) (core dumped)");
}

// A stream whose policy has one check answered by `poll`, looked at again.
struct Polled {
  World world;
  testing::QuietSink sink;
  std::string stream;
  review::CheckRun run;

  explicit Polled(const std::string& poll, bool fix = false) {
    // The poll is put between three single quotes, a literal string in TOML, so its backslashes
    // and double quotes reach the shell unchanged. A poll must therefore not hold three single
    // quotes in a row.
    const std::string policy = "[review]\napprovals = 0\n[[check]]\nname = \"build\"\ninstructions = \"look\"\npoll = \'\'\'" + poll +
                               "\'\'\'\nfix = " + (fix ? "true" : "false") + "\n";
    stream = world.stream_on("main", policy);
    auto made = review::check_run(*world.engine().lock(), stream, "build");
    // The ASSERT macros cannot be used in a constructor, so a failure is thrown, and GoogleTest
    // reports it as the test's failure.
    if (!made) throw std::runtime_error(made.error().text());
    run = std::move(*made);
    run.again = true;
  }
  Ended ran(PollLimits limits = {}) { return ran_in(world.work(), limits); }
  // Takes the folder as an argument so that a test can name one that does not exist.
  Ended ran_in(const std::filesystem::path& workspace, PollLimits limits = {}) {
    return poll(world.engine(), sink, stream, workspace, run, limits);
  }
  // Reads the check back from the engine, so tests see what was stored and not just what the run
  // returned. The policy has a single check, hence at(0).
  review::CheckView check() {
    auto status = review::status_at(*world.engine().lock(), stream, 10'000);
    EXPECT_TRUE(status);
    return status->first.checks.at(0);
  }
};

// The words around a failure, so that a case spells out just the part in parentheses.
std::string note_of(const std::string& failure) {
  return "The check's own script could not answer this time (" + failure + "); look yourself.";
}

TEST(CheckScript, EveryWayAScriptFailsBecomesANoteForTheAgent) {
  struct Case {
    std::string poll;
    std::string note;
  };
  // With nothing on standard error, the last line of standard output that is not blank gives the
  // detail, here "last words"; a script that printed nothing leaves the note ending after the
  // colon. The third script prints two bytes that are not UTF-8 and an object without a verdict.
  // The last prints 300,000,000 characters on one line and exits normally, so what it lacks is a
  // verdict.
  const std::vector<Case> cases{
      {"echo progress; echo last words; echo; exit 2", note_of("`echo progress; echo last words; echo; exit 2` failed "
                                                               "(exit status: 2): last words")},
      {"kill -TERM $$", note_of("`kill -TERM $$` failed (signal: 15 (SIGTERM)): ")},
      {"printf \"\\377\\376{}\"", note_of("`printf \"\\377\\376{}\"` did not end with a verdict in JSON")},
      {"echo '{\"verdict\":\"PASS\"}'", note_of("`echo '{\"verdict\":\"PASS\"}'` reported a verdict that is not "
                                                 "pass, fail or pending: PASS")},
      {"head -c 300000000 /dev/zero | tr \"\\0\" x; echo", note_of("`head -c 300000000 /dev/zero | tr \"\\0\" x; echo` "
                                                                   "did not end with a verdict in JSON")},
  };
  std::string long_detail;
  // "é" takes two bytes in UTF-8, so 300 of them out of the 500 printed show that the limit counts
  // characters and not bytes.
  for (int at = 0; at < 300; ++at) long_detail += "é";
  const std::vector<Case> more{
      {"for i in $(seq 500); do printf 'é'; done >&2; exit 1",
       note_of("`for i in $(seq 500); do printf 'é'; done >&2; exit 1` failed (exit status: 1): " + long_detail + "…")},
      // A daemon left holding the outputs open does not keep the answer waiting.
      {"sleep 1000 & echo gone; exit 3", note_of("`sleep 1000 & echo gone; exit 3` failed (exit status: 3): gone")},
      {"kill -KILL $$", note_of("`kill -KILL $$` failed (signal: 9 (SIGKILL)): ")},
  };
  // The second list needs long_detail, which is built after the first, so both go through one loop
  // here.
  for (const auto& cases_of : {cases, more}) {
    for (const auto& one : cases_of) {
      Polled polled(one.poll);
      // Limits how long the outputs may stay open after the script has exited. Without such a
      // limit, `sleep 1000 &` would hold standard output, and the answer, for 1000 seconds.
      const auto ended = polled.ran({.outputs_after_exit = std::chrono::milliseconds(300)});
      EXPECT_EQ(ended.kind, Ended::Kind::note) << one.poll;
      EXPECT_EQ(ended.note, one.note) << one.poll;
    }
  }
}

TEST(CheckScript, ACommandThatCannotStartAndACutOutputSayWhy) {
  Polled gone("echo never");
  // The folder was never made, so the script cannot start in it.
  const auto ended = gone.ran_in(gone.world.work() / "removed");
  // What follows the colon is the system's own wording, so the check stops there.
  EXPECT_TRUE(ended.note.starts_with("The check's own script could not answer this time (could not start `echo never`: ")) << ended.note;
  // The start of standard error is kept up to a whole character.
  Polled cut("printf 'ab\303\251c' >&2; exit 1");
  // The limit of 3 bytes takes "a", "b" and the first of the two bytes of "é". Half a character is
  // dropped, which leaves "ab".
  EXPECT_EQ(cut.ran({.error_head = 3}).note, note_of("`printf 'ab\303\251c' >&2; exit 1` failed (exit status: 1): ab"));
}

TEST(CheckScript, AScriptPastItsTimeIsStoppedWithWhatItStarted) {
  // The sleeper in the background holds the outputs open; the whole group goes.
  Polled polled("sleep 1000 & echo started; wait");
  // The note gives the limit in whole minutes, so 300 ms reads as "0 minutes".
  const auto ended = polled.ran({.time = std::chrono::milliseconds(300), .look_every = std::chrono::milliseconds(20)});
  EXPECT_EQ(ended.note, note_of("`sleep 1000 & echo started; wait` did not finish in 0 minutes"));
}

// The number a script wrote to `file`, once it has; none past the safety net.
std::optional<int> pid_written(const std::filesystem::path& file) {
  // The 30 seconds are only a bound for a script that never writes; the loop returns as soon as
  // the number is there.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    std::ifstream in(file);
    int pid = 0;
    // The number counts once its newline has been written, so a pid caught halfway, such as 12 of
    // 1234, is not returned.
    if (in >> pid && in.peek() == '\n') return pid;
  }
  return std::nullopt;
}

// Whether `pid` has ended: gone, or a zombie its new parent has yet to reap.
bool ended(int pid) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file, or an empty read, means the process is gone.
    if (!std::getline(stat, line)) return true;
    // A process name may hold ")" itself, so the last one is used; the state letter stands two
    // characters after it, as the Z in "5 (x) Z 1".
    auto state = line.rfind(')');
    if (state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z') return true;
    // The time is checked after the look, so the process is looked at once more even when the
    // deadline passes during a sleep.
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

TEST(CheckScript, WhatAScriptStartedEndsWithItAndWithTheProgram) {
  {
    // `$!` is the pid of the background sleep. It is written beside the checkout, not into it, for
    // the test to follow after the script has exited by itself.
    Polled polled("sleep 100000 & echo $! > ../left.pid; echo '{\"verdict\":\"pass\"}'");
    EXPECT_EQ(polled.ran().kind, Ended::Kind::recorded);
    EXPECT_EQ(polled.check().state, "pass");
    auto left = pid_written(polled.world.work() / ".." / "left.pid");
    ASSERT_TRUE(left);
    EXPECT_TRUE(ended(*left)) << "the script's sleep outlived it";
  }
  {
    // Still running when the program ends: the program's end takes the whole group.
    Polled polled("sleep 100000 & echo $! > ../running.pid; wait");
    // The poll blocks until its script ends, so it runs on another thread while this one waits for
    // the pid and then ends the groups.
    auto running = std::async(std::launch::async, [&] {
      // The minute also bounds a failed test: the future's destructor waits for the poll to
      // return.
      return polled.ran({.time = std::chrono::minutes(1), .look_every = std::chrono::milliseconds(20)});
    });
    // Once the pid is in the file, the script is known to be running, so the call below has a
    // group to end.
    auto left = pid_written(polled.world.work() / ".." / "running.pid");
    ASSERT_TRUE(left);
    qv_agent::client::end_all_groups();
    // The poll sees its script die of signal 9 and returns an ordinary failure note, not a
    // timeout.
    EXPECT_EQ(running.get().note, note_of("`sleep 100000 & echo $! > ../running.pid; wait` failed (signal: 9 (SIGKILL)): "));
    EXPECT_TRUE(ended(*left)) << "the poll's sleep outlived the program";
  }
}

TEST(CheckScript, AVerdictIsRecordedForTheHeadItLookedAt) {
  {
    // The JSON stands in double quotes for the shell to fill in the two variables. The summary
    // "build on notes" thus shows that the script is given the check's name and the branch in its
    // environment.
    Polled polled("echo step; echo \"{\\\"verdict\\\":\\\"pending\\\",\\\"summary\\\":\\\"$QUORVELL_CHECK on "
                  "$QUORVELL_BRANCH\\\",\\\"recheck_after_minutes\\\":5,\\\"url\\\":\\\"https://ci/1\\\"}\"");
    EXPECT_EQ(polled.ran().kind, Ended::Kind::recorded);
    const auto check = polled.check();
    EXPECT_EQ(check.state, "pending");
    EXPECT_EQ(check.summary, "build on notes");
    EXPECT_EQ(check.url, "https://ci/1");
  }
  {
    // A daemon that keeps the output open after the script ends does not hold the check.
    Polled polled("(setsid sleep 1000 &) ; echo '{\"verdict\":\"pass\"}'");
    // setsid takes the sleep out of the script's process group, so ending the group would not
    // close the output; the 300 ms limit ends the wait instead.
    EXPECT_EQ(polled.ran({.outputs_after_exit = std::chrono::milliseconds(300)}).kind, Ended::Kind::recorded);
    EXPECT_EQ(polled.check().state, "pass");
  }
  {
    Polled polled("echo '{\"verdict\":\"pass\"}'");
    // The run now names another commit than the stream's head. A verdict for that commit says
    // nothing about the present head, so it is dropped and the check stays as it was.
    polled.run.head = "0000000000000000000000000000000000000000";
    EXPECT_EQ(polled.ran().kind, Ended::Kind::unrecorded) << "the head moved on since the run began";
    EXPECT_EQ(polled.check().state, "not_run");
  }
  {
    // With fix on, a failing verdict comes back as a note for the agent. The summary is trimmed
    // from " red " to "red", and the address follows it in parentheses.
    Polled polled("echo '{\"verdict\":\"fail\",\"summary\":\" red \",\"url\":\"https://ci/2\"}'", true);
    const auto ended = polled.ran();
    EXPECT_EQ(ended.kind, Ended::Kind::note);
    EXPECT_EQ(ended.note, "The check's own script looked first and found it failing: red (https://ci/2) Judge that, "
                          "and fix what the change caused where the instructions allow; otherwise report the failure.");
  }
}

TEST(CheckArchitecture, TheSummaryNamesTheNewFindingsOfTheListedKinds) {
  using qv_arch::graph::Finding;
  using qv_arch::graph::FindingKind;
  using qv_arch::graph::Status;
  // Entries 0 to 6 are new cycles, 7 is a new unused dependency, and 8 is a cycle with the status
  // kept. The tests below pick them by these positions.
  std::vector<Finding> made;
  for (int at = 0; at < 7; ++at) made.push_back({.kind = FindingKind::cycle, .message = "c" + std::to_string(at)});
  made.push_back({.kind = FindingKind::unused_dependency, .message = "u"});
  made.push_back({.kind = FindingKind::cycle, .status = Status::kept, .message = "old"});
  // Gives pointers into the vector it is passed, so made must not grow once they are taken.
  auto of = [](const std::vector<Finding>& findings, std::size_t count) {
    std::vector<const Finding*> out;
    for (std::size_t at = 0; at < count && at < findings.size(); ++at) out.push_back(&findings[at]);
    return out;
  };
  std::vector<const Finding*> one_cycle{&made[0], &made[7]};
  // The unused dependency is new as well, but its kind is not listed, so the count is 1.
  EXPECT_EQ(judged_findings(one_cycle, {"cycle"}).message, "1 new finding: c0.");
  // With no kinds listed the cycles still count. Five of the 7 messages are named and the other 2
  // only counted.
  EXPECT_EQ(judged_findings(of(made, 7), {}).message, "7 new findings: c0; c1; c2; c3; c4, and 2 more.");
  // Neither finding counts as new here: one is of a kind not listed, the other was there before
  // the changes and appears just in the closing count.
  EXPECT_EQ(judged_findings({&made[7], &made[8]}, {"cycle"}).message,
            "The changes make no new finding the check looks for; 1 found before them stay.");
  EXPECT_FALSE(judged_findings({&made[7], &made[8]}, {"cycle"}).any_new);
  EXPECT_EQ(judged_findings({}, {}).message, "The changes make no new finding the check looks for.");
}

// Records "notes" as the stream's head under the policy, with the trees the
// watcher would give it, which the judgement reads, and gives the run of its check "shape".
EngineResult<review::CheckRun> shape_run(World& world, const std::string& stream, const std::string& policy) {
  // In Git, `^{tree}` after a name gives the tree of that commit, so the head and base trees
  // belong to the two commits recorded beside them.
  auto noted = review::note_branch_head(*world.engine().lock(), 
      stream, qv_model::BranchHead{.branch = "notes", .target = "main", .head = world.at("notes"), .base = world.at("main"),
                         .head_tree = world.at("notes^{tree}"), .base_tree = world.at("main^{tree}"),
                         .fingerprint = "f", .policy = policy},
      2000);
  // Passed on to the caller, whose assertion prints the reason.
  if (!noted) return std::unexpected(noted.error());
  return review::check_run(*world.engine().lock(), stream, "shape");
}

TEST(CheckArchitecture, AJudgedCheckRecordsItsVerdictOrHandsTheFailureToTheAgent) {
  struct Case {
    std::string listed;
    bool fix;
    std::string state;  // what is recorded; empty when the agent is asked instead
    std::string words;  // the summary, or the note
  };
  // Used twice below: as the recorded summary when fix is off, and inside the agent's note when it
  // is on.
  const std::string unset = "The check judges CRAP, and the policy's [crap] names no coverage report: set CRAP up "
                            "with the quorvell-crap-setup skill.";
  // The policy in this test has no [crap] section, so listing "crap" fails the check, while an
  // empty list passes without mentioning CRAP. The second and fourth cases share that failure and
  // differ in fix, which decides whether it is recorded or given to the agent.
  const std::vector<Case> cases{
      {"[\"cycle\"]", false, "pass", "The changes make no new finding the check looks for."},
      {"[\"crap\"]", false, "fail", unset},
      {"[]", false, "pass", "The changes make no new finding the check looks for."},
      {"[\"crap\"]", true, "",
       "Quorvell judged the architecture of the changes and the check fails: " + unset +
           " Fix what the changes make (the architecture tool says where, and what would end each), commit, then "
           "report the verdict."},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.listed);
    World world;
    testing::QuietSink sink;
    const std::string policy = "[review]\napprovals = 0\n[[check]]\nname = \"shape\"\ninstructions = \"look\"\n"
                               "architecture = " + one.listed + "\nfix = " + (one.fix ? "true" : "false") + "\n";
    const auto stream = world.stream_with(world.work().string(), "notes", "main");
    auto run = shape_run(world, stream, policy);
    ASSERT_TRUE(run) << run.error().text();
    const auto ended = judge_architecture(world.engine(), sink, stream, *run);
    const auto check = review::status_at(*world.engine().lock(), stream, 10'000)->first.checks.at(0);
    // An empty state picks the branch where the agent is asked.
    if (one.state.empty()) {
      EXPECT_EQ(ended.kind, Ended::Kind::note);
      EXPECT_EQ(ended.note, one.words);
      // Handing the failure over records no verdict, so the check still reads as not run.
      EXPECT_EQ(check.state, "not_run");
    } else {
      EXPECT_EQ(ended.kind, Ended::Kind::recorded);
      EXPECT_EQ(check.state, one.state);
      EXPECT_EQ(check.summary, one.words);
    }
  }
}

// What a judged check records where the architecture cannot be read, and
// where both the architecture and the CRAP scores have something to say.
TEST(CheckArchitecture, TheRecordedSummaryIsWhyItCouldNotReadOrBothJudgementsJoined) {
  struct Case {
    const char* name;
    std::function<void(World&)> make;  // before the head is recorded
    std::function<void(World&)> spoil;  // after
    std::string state;
    std::string summary;  // its start, for a git error's text
  };
  const auto measured = [](World& w) {
    World::commit(w.work(), "pyproject.toml", "[project]\nname = \"app\"\n");
    World::commit(w.work(), "app/__init__.py", "");
    World::commit(w.work(), "app/calc.py", "def pick(a):\n    if a:\n        return 1\n    return 2\n");
    // The report is written into the checkout without a commit. Its name must match the policy's
    // reports entry, and its SF line names the source by its path in the checkout.
    qv_testing::write_file(w.work() / "c.lcov", "SF:app/calc.py\nDA:1,1\nDA:2,1\nDA:3,1\nDA:4,1\nend_of_record\n");
  };
  // The first case expects a recorded failure and not an error, since a repository that cannot be
  // read still has to give the check an answer. The second has a coverage report to read, so the
  // sentence on CRAP follows the one on findings.
  const std::vector<Case> cases{
      {"the checkout gone", [](World&) {}, [](World& w) { std::filesystem::remove_all(w.work() / ".git"); }, "fail",
       "The architecture could not be read: "},
      {"both have their say", measured, [](World&) {}, "pass",
       "The changes make no new finding the check looks for. No function of the 1 the changes touch is over the CRAP "
       "limit."},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    World world;
    testing::QuietSink sink;
    one.make(world);
    // The [crap] section is in both cases' policy, and the empty architecture list names no kind
    // of finding.
    const std::string policy = "[review]\napprovals = 0\n[crap]\nreports = [\"c.lcov\"]\n[[check]]\nname = \"shape\"\n"
                               "instructions = \"look\"\narchitecture = []\n";
    const auto stream = world.stream_with(world.work().string(), "notes", "main");
    auto run = shape_run(world, stream, policy);
    ASSERT_TRUE(run) << run.error().text();
    // Has to come after shape_run, which looks up commits and trees in the repository that the
    // first case removes.
    one.spoil(world);
    EXPECT_EQ(judge_architecture(world.engine(), sink, stream, *run).kind, Ended::Kind::recorded);
    const auto check = review::status_at(*world.engine().lock(), stream, 10'000)->first.checks.at(0);
    EXPECT_EQ(check.state, one.state);
    ASSERT_TRUE(check.summary);
    EXPECT_TRUE(check.summary->starts_with(one.summary)) << *check.summary;
    // A pass holds no text from Git, so here the whole summary must match and not just its start.
    if (one.state == "pass") EXPECT_EQ(*check.summary, one.summary);
  }
}

}  // namespace
}  // namespace qv_client_core::checks
