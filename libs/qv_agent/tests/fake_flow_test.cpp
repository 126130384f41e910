// The scripted agent's flow commands, permission questions and plans, seen on
// the wire, and its computed answers to the desktop program's own prompts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_fixture.hpp"
#include "../src/fake_agent.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;
using rpc::Json;
using testing::both_ways;
using testing::name_of;
using testing::Over;
using testing::Wire;

using testing::kEnd;
using testing::note_of;
using testing::notes_until_the_end;
using testing::replaced;

// `prompt` goes in as raw JSON, so it must already be a valid value. The id "st" is the one
// kInjected expects back, and "{S}" stays until the test puts the real session id in.
std::string steering(std::string_view prompt) {
  return R"({"jsonrpc":"2.0","id":"st","method":"_session/steering","params":{"sessionId":"{S}","prompt":)" +
         std::string(prompt) + "}}";
}
std::string steering_text(std::string_view text) { return steering(Json::array({{{"type", "text"}, {"text", text}}}).dump()); }
// A notification without an id: it gets no answer and shows in the notes only through the turn it
// ends.
const std::string kCancel = R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"{S}"}})";
// Names a session that the test never opened, so the running turn must go on as if nothing had
// come.
const std::string kCancelElsewhere = R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"elsewhere"}})";
// A request the agent does not serve. Where its answer stands among the notes shows whether the
// agent handled it during the turn or after it.
const std::string kOther = R"({"jsonrpc":"2.0","id":9,"method":"nothing/else"})";
const std::string kOtherAnswer = R"(answer 9 {"code":-32601,"message":"not supported"})";
const std::string kInjected = R"(answer st {"outcome":"injected"})";
// The id is 1 because the agent numbers its own requests from 1 and these turns ask one question.
// `outcome` is raw JSON, which lets a case leave out optionId or give an outcome the agent does
// not know.
std::string permission(std::string_view outcome) { return R"({"jsonrpc":"2.0","id":1,"result":{"outcome":)" + std::string(outcome) + "}}"; }
const std::string kPermissionError = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"no"}})";

// The keys stand in alphabetical order because note_of dumps the parsed update again and the whole
// text is compared; the other expected updates below follow the same rule.
std::string spawned(std::string_view id) {
  return R"({"capabilities":{},"name":"Explore","sessionUpdate":"subagent_spawned","subagentSessionId":")" + std::string(id) +
         R"(","task":"Read the gauges"})";
}
std::string completed(std::string_view id) {
  return R"({"sessionUpdate":"subagent_state_update","state":"completed","subagentSessionId":")" + std::string(id) + R"("})";
}
// The number at the end of "sub-{S}-0" counts the turns finished before this one, so it is 0 for
// the first prompt of a session.
const std::string kMessageCall =
    R"({"_meta":{"claudeCode":{"toolName":"SendMessage"}},"kind":"other","rawInput":{"message":"Go on","to":"sub-{S}-0"},)"
    R"("sessionUpdate":"tool_call","status":"pending","title":"SendMessage","toolCallId":"call-message"})";
// The plan is dumped as a JSON string, so its quotes and line breaks are escaped just as they are
// in the update it is compared with.
std::string plan_call(std::string_view plan) {
  return R"({"_meta":{"claudeCode":{"toolName":"ExitPlanMode"}},"kind":"switch_mode","rawInput":{"plan":)" +
         Json(plan).dump() + R"(},"sessionUpdate":"tool_call","status":"pending","title":"Ready to code?","toolCallId":"call-plan"})";
}
// Expected when nothing but blanks follows the word "plan".
const std::string kDefaultPlan = "# Plan\n\n1. Read the code\n2. Change it";
const std::string kPlanDone = R"({"sessionUpdate":"tool_call_update","status":"completed","toolCallId":"call-plan"})";

// The closing sentence names pass, fail and pending in every such prompt, so the agent must take
// its verdict from the "fake verdict" words of the instructions and not from there. Without them
// it says that there is no verdict for "tests".
std::string check_prompt(std::string_view instructions) {
  return "Run the Quorvell check \"tests\" for commit abc of branch b, which lands on main. " + std::string(instructions) +
         " Report the verdict with the report_check tool of the quorvell MCP server, check \"tests\": pass, fail, or pending.";
}
// `recheck` goes in without quotes, as a number, and when empty the key is left out with its
// comma. `summary` is not escaped, so it must hold nothing that JSON would escape.
std::string report_call(std::string_view verdict, std::string_view summary, std::string_view recheck = "") {
  return R"({"_meta":{"claudeCode":{"toolName":"mcp__quorvell__report_check"}},"kind":"other","rawInput":{"check":"tests",)" +
         (recheck.empty() ? std::string() : R"("recheck_after_minutes":)" + std::string(recheck) + ",") +
         R"("summary":")" + std::string(summary) + R"(","verdict":")" + std::string(verdict) +
         R"("},"sessionUpdate":"tool_call","status":"pending","title":"report_check","toolCallId":"call-report"})";
}
std::string report_done(std::string_view status) {
  return R"({"sessionUpdate":"tool_call_update","status":")" + std::string(status) + R"(","toolCallId":"call-report"})";
}

// Each row sends a prompt and then its lines at once, without waiting for the agent, so an answer
// to a permission question may arrive before the question is written. The agent has to keep such
// lines in order and use them when the turn needs them.
TEST(FakeFlow, TurnsThatWaitAskOrFrameASubagent) {
  struct Case {
    std::string prompt;
    std::vector<std::string> sent;  // after the prompt, "{S}" standing for the session
    bool close_after;               // else the agent must go on to answer `kEnd`
    // In the order of arrival and as note_of words them. Only the answer to request 2, the first
    // prompt, is shortened to "stop ..."; a second prompt with id 3 shows its whole result.
    std::vector<std::string> notes;
  };
  // A turn sets aside what it cannot use and serves it afterwards: with "wait", kOther and then
  // steering "a", the steering is injected and ends the turn, and the answer to 9 comes after
  // "stop end_turn" although it was asked first. Under "idle" a steering text is a command and the
  // turn goes on until "stop" or a cancel, while "idle deaf" passes over the cancel, so only
  // closing the input ends it.
  const Case cases[] = {
      {"wait", {kCancel}, false, {"say waiting", "stop cancelled"}},
      {"wait", {steering(R"([{"type":"text","text":"go"},{"type":"image","mimeType":"image/png","data":""}])")}, false,
       {"say waiting", kInjected, "say steered: go (attachments: image image/png)", "stop end_turn"}},
      {"wait", {steering("[]")}, false, {"say waiting", kInjected, "say steered: ", "stop end_turn"}},
      {"wait", {steering(R"([{"type":"text","text":5}])")}, false, {"say waiting", kInjected, "say steered: ", "stop end_turn"}},
      {"wait", {kOther, steering_text("a")}, false, {"say waiting", kInjected, "say steered: a", "stop end_turn", kOtherAnswer}},
      {"wait", {kOther}, true, {"say waiting"}},
      {"wait", {kCancelElsewhere, kCancel}, false, {"say waiting", "stop cancelled"}},
      // The second turn runs from the backlog, which still holds what came after it: no second "waiting".
      {"wait",
       {R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"{S}","prompt":[{"type":"text","text":"wait"}]}})",
        kOther, kCancel, kCancel},
       false,
       {"say waiting", "stop cancelled",
        R"(answer 3 {"stopReason":"cancelled","usage":{"inputTokens":200,"outputTokens":100,"totalTokens":300}})", kOtherAnswer}},
      {"idle", {steering_text("say hi"), steering_text("stop"), kCancel}, false,
       {"say idling", kInjected, "say hi", kInjected, "stop cancelled"}},
      {"idle deaf", {steering_text("x"), kCancel, steering_text("say hi")}, true,
       {"say idling", kInjected, "say steered", kInjected, "say hi"}},
      {"idle agent", {kCancel}, false, {"say idling", spawned("sub-{S}"), "stop cancelled"}},
      {"idle call Bash now", {kCancel}, false,
       {"say idling",
        R"({"_meta":{"claudeCode":{"toolName":"Bash now"}},"kind":"other","rawInput":{"to":"sub-elsewhere"},)"
        R"("sessionUpdate":"tool_call","status":"in_progress","title":"Bash now","toolCallId":"call-idle"})",
        "stop cancelled"}},
      {"idle other", {kOther, kCancel}, false, {"say idling", "stop cancelled", kOtherAnswer}},
      {"idle", {kCancelElsewhere, kCancel}, false, {"say idling", "stop cancelled"}},
      // A busy turn hears a cancel at once, whatever it was to wait; what came before is served after it.
      {"busy 600000", {kCancel}, false, {"stop cancelled"}},
      {"busy 18446744073709551615", {kCancel}, false, {"stop cancelled"}},
      {"busy 600000", {kOther, kCancelElsewhere, kCancel}, false, {"stop cancelled", kOtherAnswer}},
      {"busy 600000", {}, true, {}},
      {"message", {}, false, {kMessageCall, "say sent", "stop end_turn"}},
      {"message resume", {}, false,
       {spawned("sub-{S}-0"), completed("sub-{S}-0"), kMessageCall, spawned("sub-{S}-0:generation:2"),
        completed("sub-{S}-0:generation:2"), "stop end_turn"}},
      {"message ended", {}, false, {spawned("sub-{S}-0"), kMessageCall, completed("sub-{S}-0"), "stop end_turn"}},
      {"message other", {}, false, {kMessageCall, "stop end_turn"}},
      {"ask", {permission(R"({"outcome":"selected","optionId":"allow"})")}, false,
       {"request session/request_permission", "say permission: allow", "stop end_turn"}},
      {"ask to delete it", {permission(R"({"outcome":"selected","optionId":"reject"})")}, false,
       {"request session/request_permission", "say permission: reject", "stop end_turn"}},
      {"ask", {permission(R"({"outcome":"cancelled","optionId":"allow"})")}, false,
       {"request session/request_permission", "say permission: cancelled", "stop cancelled"}},
      {"ask", {permission(R"({"outcome":"selected"})")}, false,
       {"request session/request_permission", "say permission: ?", "stop end_turn"}},
      {"ask", {permission(R"({"outcome":"dismissed"})")}, false,
       {"request session/request_permission", "say permission: dismissed", "stop end_turn"}},
      {"ask", {kPermissionError}, false, {"request session/request_permission", "say permission: ?", "stop end_turn"}},
      {"ask", {}, true, {"request session/request_permission"}},
      // A cancel drops the open question; the client's answer that follows it is passed over.
      {"ask", {kCancel}, false, {"request session/request_permission", "say permission: cancelled", "stop cancelled"}},
      {"ask", {kCancel, permission(R"({"outcome":"selected","optionId":"allow"})")}, false,
       {"request session/request_permission", "say permission: cancelled", "stop cancelled"}},
      {"ask", {kCancelElsewhere, permission(R"({"outcome":"selected","optionId":"allow"})")}, false,
       {"request session/request_permission", "say permission: allow", "stop end_turn"}},
      // A check run reports the verdict its instructions give, through the report tool once it may call it;
      // the call that reaches a tool server is tested through the hub.
      {check_prompt(R"(fake verdict fail "the build is red".)"), {permission(R"({"outcome":"selected","optionId":"allow"})")},
       false,
       {report_call("fail", "the build is red"), "request session/request_permission", report_done("failed"),
        "say report_check unreachable: no quorvell tool server", "stop end_turn"}},
      {check_prompt("fake verdict pass."), {permission(R"({"outcome":"selected","optionId":"reject"})")}, false,
       {report_call("pass", ""), "request session/request_permission", report_done("failed"), "say not reported: reject",
        "stop end_turn"}},
      // A pending verdict asks for its next look after the minutes its words give.
      {check_prompt(R"(fake verdict pending "building" recheck 1.)"),
       {permission(R"({"outcome":"selected","optionId":"reject"})")}, false,
       {report_call("pending", "building", "1"), "request session/request_permission", report_done("failed"),
        "say not reported: reject", "stop end_turn"}},
      {check_prompt("Look at the tests."), {}, false, {"say no verdict for tests", "stop end_turn"}},
      {check_prompt("fake verdict crash."), {}, true, {}},
      {"plan", {permission(R"({"outcome":"selected","optionId":"acceptEdits"})")}, false,
       {plan_call(kDefaultPlan), "request session/request_permission", kPlanDone, "say plan: acceptEdits", "stop end_turn"}},
      {"plan   ", {permission(R"({"outcome":"selected","optionId":"plan"})")}, false,
       {plan_call(kDefaultPlan), "request session/request_permission", kPlanDone, "say plan: plan", "stop end_turn"}},
      {R"(plan Step one\nStep  two )", {permission(R"({"outcome":"cancelled"})")}, false,
       {plan_call("Step one\nStep  two "), "request session/request_permission", kPlanDone, "say plan: cancelled",
        "stop cancelled"}},
      {"plan x", {permission(R"({"outcome":"selected"})")}, false,
       {plan_call("x"), "request session/request_permission", kPlanDone, "say plan: selected", "stop end_turn"}},
      {"plan x", {permission(R"({"outcome":"cancelled","optionId":"default"})")}, false,
       {plan_call("x"), "request session/request_permission", kPlanDone, "say plan: default", "stop end_turn"}},
      {"plan x", {kPermissionError}, false,
       {plan_call("x"), "request session/request_permission", kPlanDone, "say plan: ?", "stop end_turn"}},
      {"plan x", {kCancel}, false,
       {plan_call("x"), "request session/request_permission", kPlanDone, "say plan: cancelled", "stop cancelled"}},
  };
  // Every row gets a wire of its own, so the agent's request ids and its count of finished turns
  // start anew.
  for (Over over : both_ways()) for (const Case& c : cases) {
    Wire wire(over);
    std::string session = wire.new_session();
    wire.prompt(session, c.prompt);
    // Taken by value because the rows are used again for the second way, where the session has
    // another id.
    for (std::string line : c.sent) {
      line = replaced(line, "{S}", session);
      wire.send_line(line);
    }
    if (c.close_after) {
      wire.close_input();
    } else {
      // Sent last, so its answer comes after everything else and tells the reader where to stop. A
      // closed input needs no such mark: the output closes too, and next() then returns nothing.
      wire.send_line(kEnd);
    }
    // Usage updates are left out by notes_until_the_end, which is why no row lists them.
    EXPECT_EQ(notes_until_the_end(wire, session), c.notes)
        << c.prompt << " then " << ::testing::PrintToString(c.sent) << " " << name_of(over);
    // A client that goes away leaves the turn unanswered and ends serving.
    if (c.close_after) {
      // "input ended" would mean that serving finished in the ordinary way, which a client leaving
      // in the middle of a turn must not look like. Over the program, an exit status other than
      // success reads as "stopped".
      EXPECT_EQ(wire.ending(), "stopped") << c.prompt << " " << name_of(over);
    }
  }
}

TEST(FakeFlow, PermissionQuestionsDescribeTheirToolCallAndOptions) {
  struct Case {
    std::string prompt;
    std::string params;
  };
  // The options differ in more than their names: "ask" offers a single allow or reject, while the
  // plan also has an allow_always choice, and its "plan" option is the rejecting one.
  const Case cases[] = {
      {"ask",
       R"({"options":[{"kind":"allow_once","name":"Allow","optionId":"allow"},{"kind":"reject_once","name":"Reject","optionId":"reject"}],)"
       R"("sessionId":"{S}","toolCall":{"kind":"execute","title":"Run rm -rf build","toolCallId":"call-ask"}})"},
      {"plan x",
       R"({"options":[{"kind":"allow_always","name":"Yes, and auto-accept edits","optionId":"acceptEdits"},)"
       R"({"kind":"allow_once","name":"Yes, and manually approve edits","optionId":"default"},)"
       R"({"kind":"reject_once","name":"No, keep planning","optionId":"plan"}],)"
       R"("sessionId":"{S}","toolCall":{"kind":"switch_mode","title":"Ready to code?","toolCallId":"call-plan"}})"},
  };
  for (Over over : both_ways()) for (const Case& c : cases) {
    Wire wire(over);
    std::string session = wire.new_session();
    // The question is never answered, so the turn is still open when the wire goes; in the
    // program's case the wire then kills it.
    wire.prompt(session, c.prompt);
    Json request = wire.next_value();
    if (!request.contains("id")) request = wire.next_value();  // past the plan's own tool call
    std::string params = request["params"].dump();
    // Replaced in the dumped text, so the session id is masked wherever it stands in the
    // parameters.
    params = replaced(params, session, "{S}");
    EXPECT_EQ(request["method"], "session/request_permission") << c.prompt;
    // The id that permission() and kPermissionError answer to.
    EXPECT_EQ(request["id"], 1) << c.prompt;
    EXPECT_EQ(params, c.params) << c.prompt;
  }
}

TEST(FakeFlow, AMessageNamesTheSubagentByTheTurnsFinishedBefore) {
  for (Over over : both_ways()) {
    Wire wire(over);
    std::string session = wire.new_session();
    wire.prompt(session, "whoami");
    // Sent without waiting for the first turn to end. With id 3 its answer is noted as "answer 3
    // ..." and not as a "stop".
    wire.prompt(session, "message other", 3);
    wire.send_line(kEnd);
    std::vector<std::string> notes = notes_until_the_end(wire, session);
    ASSERT_EQ(notes.size(), 4u) << name_of(over);  // whoami's text and stop, the tool call, the second answer
    // One turn, whoami, finished before this one, hence 1 where a first prompt gives 0. The size
    // check above keeps the index in range.
    EXPECT_TRUE(notes[2].contains(R"("to":"sub-{S}-1")")) << notes[2];
  }
}

TEST(FakeFlow, BusySleepsForTheGivenMillisecondsOrElseForThreeHundred) {
  struct Case {
    std::string prompt;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  // A leading "+" and words after the number are accepted; a minus sign, a fraction, a lone "+"
  // and a number too large for 64 bits fall back to 300 ms. 18446744073709551616 is one more than
  // the largest such number, which the turns above accept. The upper bound of 250 ms keeps the
  // short waits from passing with the fallback.
  const Case cases[] = {
      {"busy", 300ms, 2000ms},
      {"busy 0", 0ms, 250ms},
      {"busy +40 more words", 40ms, 250ms},
      {"busy 700 more words", 700ms, 2000ms},
      {"busy -5", 300ms, 2000ms},
      {"busy 1.5", 300ms, 2000ms},
      {"busy +", 300ms, 2000ms},
      {"busy 18446744073709551616", 300ms, 2000ms},
  };
  for (const Case& c : cases) {
    Wire wire;
    std::string session = wire.new_session();
    // Started only after the handshake and session/new are done, so they do not count as waiting.
    auto start = std::chrono::steady_clock::now();
    wire.prompt(session, c.prompt);
    // at(0) throws when no line came within the wire's 5 s, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(note_of(wire.next(1).at(0), session), "say done") << c.prompt;
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, c.at_least) << c.prompt;
    EXPECT_LT(waited, c.below) << c.prompt;
  }
}

TEST(FakeFlow, IdleShLeavesAShellRunningInTheWorkingFolder) {
  // The process id keeps runs at the same time apart; the removal below clears what an earlier
  // process with the same id may have left.
  auto folder = std::filesystem::temp_directory_path() / ("fake-flow-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  Wire wire;
  std::string session = wire.new_session(folder.string());
  wire.prompt(session, "idle sh echo made > here.txt");
  auto file = folder / "here.txt";
  // The shell runs on its own; the agent does not wait for it.
  for (int tries = 0; tries < 100 && !std::filesystem::exists(file); ++tries) std::this_thread::sleep_for(20ms);
  // The shell creates the file for the redirection before echo writes to it, so the file can exist
  // and still be empty.
  std::this_thread::sleep_for(50ms);
  std::ifstream written(file);
  std::string text((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(text, "made\n");
  wire.send_line(replaced(kCancel, "{S}", session));
  wire.send_line(kEnd);
  // The turn is still idling after the shell has finished: its end adds no note, and only the
  // cancel stops the turn.
  EXPECT_EQ(notes_until_the_end(wire, session), (std::vector<std::string>{"say idling", "stop cancelled"}));
  std::filesystem::remove_all(folder);
}

TEST(FakeCannedAnswer, AnswersTheProgramsOwnPromptsFromWhatTheyHold) {
  struct Case {
    std::string prompt;
    // No value means that the prompt is not one the agent knows; an empty string is an answer to a
    // known prompt that held no items.
    std::optional<std::string> answer;
  };
  // Hunks are numbered by their place, so "Hunk 9:" and "Hunk 4 (b.rs):" become 1 and 2. Hunk 2
  // runs from its first numbered change, -12, to its last, +99; hunk 1 has a context line and a
  // "+" without a number, so it gets no group. An item's key ends at the first "]", so "[a]b]"
  // gives a, and a line that is indented or never closes its bracket is passed over. The start of
  // the prompt decides the kind, so a leading space is enough to get no answer.
  const Case cases[] = {
      {"You explain a code change\nHunk 1:\n+3\tx\n-7\ty",
       R"({"hunks":[{"groups":[{"first":"+3","last":"-7","why":"fake why 1"}],"hunk":1,"why":"fake purpose 1"}]})"},
      {"You explain a code change.\n+1 before any hunk\nHunk 9:\r\n 5\tcontext\r\n+\tno number\r\nHunk 4 (b.rs):\n"
       "-12abc\nFact from the diff: +40\n+13\nHunk 2: not a header\n+99",
       R"({"hunks":[{"groups":[],"hunk":1,"why":"fake purpose 1"},)"
       R"({"groups":[{"first":"-12","last":"+99","why":"fake why 2"}],"hunk":2,"why":"fake purpose 2"}]})"},
      {"You explain a code change", R"({"hunks":[]})"},
      {"Write one short line per item.\n[3] Fixed the parser\n[] nothing\n[a]b] twice\nplain line\n [4] indented\n[open\r\n[5]\r\n",
       "[3] fake summary 3\n[] fake summary \n[a] fake summary a\n[5] fake summary 5"},
      {"Write one short line", ""},
      {" You explain a code change", std::nullopt},
      {"Write a handoff summary, then Write one short line\n[1] x", "fake handoff summary"},
  };
  // Calls the function directly, with no wire or session between.
  for (const Case& c : cases) EXPECT_EQ(fake::canned_answer(c.prompt), c.answer) << c.prompt;
}

}  // namespace
}  // namespace qv_agent
