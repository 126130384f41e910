/*
 * Events are sealed, noted into a Runs table in a chosen read order, and then checked at two
 * levels: the facts the table keeps, and the AgentRunView list derived from them. The Table
 * fixture stamps each event with its own wall time and sequence number, so a test can make read
 * order and stamp order disagree. Tests build their own Table, so no runs leak between them. The
 * later tests cover state, naming, sorting, the merge with live views and the JSON form.
 */
#include "qv_client_core/agent/runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_client_core/agent/workflows.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::agent_runs {
namespace {

using qv_model::Prompt;
using qv_model::ToolCall;
using qv_model::ToolResult;
using qv_model::TurnEnd;
using qv_model::TurnStart;

// Two distinct device ids: events go in under the first unless a test says otherwise, and the
// second exists to show that launches() filters by device.
const qv_model::DeviceId kHere = qv_model::DeviceId::new_();
const qv_model::DeviceId kThere = qv_model::DeviceId::new_();

// A run table fed events stamped (wall, seq) as given, in the order given.
class Table {
 public:
  // Seals a header around the payload and notes both at once. The body is serialized during the
  // call, so a caller may change and reuse the same object afterwards. Returning the table lets
  // calls chain, and the chain order is the read order, whatever the stamps say.
  template <class R>
  Table& at(std::uint64_t wall, std::uint64_t seq, const R& body, const qv_model::DeviceId& device = kHere) {
    auto payload = qv_model::to_payload(body);
    qv_model::Header header{.device = device,
                            .device_seq = seq,
                            .hlc = {.wall_ms = wall},
                            .author = "me",
                            .kind = R::KIND,
                            .payload_hash = payload->hash(),
                            .payload_len = payload->bytes.size()};
    runs.note(*qv_model::Event::seal(header), *payload);
    return *this;
  }
  std::vector<AgentRunView> views() const { return runs.views(); }
  // Throws instead of using a gtest assertion because ASSERT macros need a void function. The view
  // is a copy, so it does not follow events added later and must be fetched again.
  AgentRunView only() const {
    auto all = views();
    if (all.size() != 1) throw std::runtime_error("expected one run, got " + std::to_string(all.size()));
    return all[0];
  }
  Runs runs;
};

// The title differs from the default description, so a test can tell which of the two supplied a
// view's name.
ToolCall task(std::string call, std::string turn = "t1", std::string input = R"({"description":"look","prompt":"go"})") {
  return {.turn_id = std::move(turn), .call_id = std::move(call), .title = "Task title", .input = std::move(input),
          .tool_name = "Task"};
}
ToolResult result_of(std::string call, std::string status, std::optional<std::string> output = std::nullopt,
                     std::string tool = "Task") {
  return {.turn_id = "t1", .call_id = std::move(call), .status = std::move(status), .output = std::move(output),
          .tool_name = std::move(tool)};
}
ToolCall step(std::string call, std::string parent, std::string title) {
  return {.turn_id = "t1", .call_id = std::move(call), .title = std::move(title), .tool_name = "Read",
          .parent_call = std::move(parent)};
}

// The table

TEST(RunTable, TheEarliestStampedEventNamesTheRun) {
  Table table;
  // The result is read second but stamped earlier, and it takes over the turn. Wall time is
  // compared before sequence: {90, 7} precedes {100, 3} although 7 is greater than 3.
  table.at(100, 3, task("c1", "t-call")).at(90, 7, ToolResult{.turn_id = "t-result", .call_id = "c1",
                                                              .status = "completed", .tool_name = "Task"});
  const Call& run = table.runs.calls.at("c1");
  EXPECT_EQ(run.turn, "t-result");
  EXPECT_EQ(run.earliest, (Stamp{90, 7}));
  EXPECT_EQ(run.kind, "Task");
}

TEST(RunTable, ResultsWithEqualStampsKeepTheOneReadFirst) {
  Table table;
  // Neither stamp is earlier or later than the other, so the second result replaces neither the
  // first nor the latest one kept.
  table.at(100, 1, result_of("c1", "completed", "first")).at(100, 1, result_of("c1", "failed", "second"));
  const Call& run = table.runs.calls.at("c1");
  EXPECT_EQ(run.first->output, "first");
  EXPECT_EQ(run.latest->output, "first");
}

TEST(RunTable, StepsCountUnderTheirParent) {
  Table table;
  // Only s1 and s2 count under "p". The closing result names s1 again, which adds no id but moves
  // the heard time from 40 to 50.
  table.at(10, 1, step("self", "self", "Mine"))
      .at(20, 2, ToolCall{.turn_id = "t1", .call_id = "loose", .title = "No parent"})
      .at(30, 3, step("s1", "p", "Read a"))
      .at(40, 4, step("s2", "p", ""))
      .at(50, 5, ToolResult{.turn_id = "t1", .call_id = "s1", .status = "completed", .parent_call = "p"});
  ASSERT_EQ(table.runs.parents.size(), 1u) << "a call under itself, or under none, counts nowhere";
  const Steps& steps = table.runs.parents.at("p");
  EXPECT_EQ(steps.ids, (std::set<std::string>{"s1", "s2"}));
  EXPECT_EQ(steps.doing->second, "Read a") << "an empty title and a result leave it";
  EXPECT_EQ(steps.heard_ms, 50u) << "a result is heard";
}

TEST(RunTable, TurnFactsKeepTheFirstPromptAndTheLatestEnd) {
  struct Case {
    std::string prompt;
    std::string expected;
  };
  // The kept prompt is the first line that isn't blank, trimmed, and cut to 120 characters plus an
  // ellipsis. Exactly 120 stays whole, while 121 is cut.
  const Case cases[] = {
      {"\n   \r\n  Fix the parser  \r\nmore", "Fix the parser"},
      {std::string(121, 'x'), std::string(120, 'x') + "…"},
      {std::string(120, 'y'), std::string(120, 'y')},
      {" \n ", ""},
  };
  for (const Case& c : cases) {
    Table table;
    // The second prompt must never win, even when the first is blank: " \n " is stored as an empty
    // string and still holds the place.
    table.at(1, 1, Prompt{.turn_id = "t1", .text = c.prompt}).at(2, 2, Prompt{.turn_id = "t1", .text = "second"});
    EXPECT_EQ(table.runs.turn_prompts.at("t1"), c.expected);
  }
  Table table;
  // An empty session id is not recorded at all, so a lookup finds no entry for t1. For t2 the end
  // at 4 replaces the one at 3, with its time.
  table.at(1, 1, TurnStart{.turn_id = "t1", .session = ""})
      .at(2, 2, TurnStart{.turn_id = "t2", .session = "s2"})
      .at(3, 3, TurnEnd{.turn_id = "t2", .stop_reason = "end_turn"})
      .at(4, 4, TurnEnd{.turn_id = "t2", .stop_reason = "cancelled"});
  EXPECT_FALSE(table.runs.turn_sessions.contains("t1"));
  EXPECT_EQ(table.runs.turn_sessions.at("t2"), "s2");
  EXPECT_EQ(table.runs.turn_ends.at("t2"), (std::pair<std::uint64_t, std::optional<std::string>>{4, "cancelled"}));
}

TEST(RunTable, StringFieldReadsValidAndCutJson) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Well-formed text gives a value only for a string member of an object. Text cut off mid-value
  // is still read up to the cut, with escapes decoded; half a surrogate pair or a lone trailing
  // backslash at the end is dropped. For cut text the opening quote must directly follow the
  // colon, so the spaced case yields nothing.
  const Case cases[] = {
      {R"({"script":"a\nb"})", "a\nb"},
      {R"({"script":5})", std::nullopt},
      {R"(["script"])", std::nullopt},
      {R"({"other":"x","script":"cut \"here\" \u00e9\t\ud83d)", "cut \"here\" é\t"},
      {R"({"script": "spaced)", std::nullopt},
      {R"({"script":"ends in \)", "ends in "},
  };
  for (const Case& c : cases) EXPECT_EQ(string_field(c.text, "script"), c.expected) << c.text;
}

TEST(RunTable, LaunchesAreThisDevicesUnendedWorkflows) {
  std::string launch = std::string(agent::workflows::kLaunched) + "w1\nSummary: Survey";
  std::string end = agent::workflows::WorkflowEnd{.status = "completed"}.written();
  // Four workflows get the same launch text. Two remain: c-there belongs to the other device, and
  // c-ended has a later result carrying the end text.
  Table table;
  ToolCall wf{.turn_id = "t1", .call_id = "c-b", .title = "Workflow",
              .input = R"({"scriptPath":"/s/a.js","model":"x","resumeFromRunId":"r1"})", .tool_name = "Workflow"};
  table.at(1, 1, TurnStart{.turn_id = "t1", .session = "sess"})
      .at(2, 2, wf)
      .at(5, 3, result_of("c-b", "completed", launch, "Workflow"));
  wf.call_id = "c-a";
  // Its result shares time 5 with c-b's but is read later, so finding c-a first shows that the tie
  // is broken by call id and not by read order.
  table.at(3, 4, wf).at(5, 5, result_of("c-a", "completed", launch, "Workflow"));
  wf.call_id = "c-there";
  table.at(3, 1, wf, kThere).at(5, 2, result_of("c-there", "completed", launch, "Workflow"), kThere);
  wf.call_id = "c-ended";
  table.at(3, 6, wf).at(5, 7, result_of("c-ended", "completed", launch, "Workflow"))
      .at(9, 8, result_of("c-ended", "completed", end, "Workflow"));

  auto launches = table.runs.launches(kHere);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].call, "c-a") << "equal times come in call order";
  EXPECT_EQ(launches[1].call, "c-b");
  EXPECT_EQ(launches[0].session, "sess");
  // The time is that of the launch result, 5, not of the tool call at 3.
  EXPECT_EQ(launches[0].at_ms, 5u);
  // The script path and the resume id are carried over from the call's input, and the model is
  // left out.
  EXPECT_EQ(launches[0].input, (nlohmann::json{{"resumeFromRunId", "r1"}, {"scriptPath", "/s/a.js"}}));
}

// Views

TEST(RunViews, StateFollowsTheResultTheTurnAndBackgroundWork) {
  struct Case {
    const char* what;
    std::string input;
    std::optional<ToolResult> result;
    std::optional<TurnEnd> end;
    bool late_step;
    std::string state;
    std::optional<std::uint64_t> ended;
  };
  const std::string plain = R"({"description":"look"})";
  const std::string background = R"({"description":"look","run_in_background":true})";
  // Expected end times follow the fixed stamps used below: call 10, result 20, step 30, turn end
  // 50. A cancelled run without a result ends at the turn's end, 50, or at its last heard step,
  // 30, if it has one. A completed result does not finish a background run, which stays running
  // until its turn ends and then has no known end time. The flag is found even in cut input.
  const Case cases[] = {
      {"no result, turn runs", plain, std::nullopt, std::nullopt, false, "running", std::nullopt},
      {"no result, turn cancelled", plain, std::nullopt, TurnEnd{.turn_id = "t1", .stop_reason = "cancelled"}, false,
       "cancelled", 50},
      {"no result, steps heard, turn cancelled", plain, std::nullopt,
       TurnEnd{.turn_id = "t1", .stop_reason = "cancelled"}, true, "cancelled", 30},
      {"failed", plain, result_of("c1", "failed", "boom"), std::nullopt, false, "failed", 20},
      {"denied", plain, result_of("c1", "denied"), std::nullopt, false, "failed", 20},
      {"completed", plain, result_of("c1", "completed", "fine"), std::nullopt, false, "completed", 20},
      {"background, turn runs", background, result_of("c1", "completed"), std::nullopt, false, "running",
       std::nullopt},
      {"background, turn ended", background, result_of("c1", "completed"),
       TurnEnd{.turn_id = "t1", .stop_reason = "end_turn"}, false, "ended", std::nullopt},
      {"heard after its result", plain, result_of("c1", "completed"), std::nullopt, true, "running", std::nullopt},
      {"cut background input", R"({"run_in_background":true,"description":"lo)", result_of("c1", "completed"),
       std::nullopt, false, "running", std::nullopt},
  };
  for (const Case& c : cases) {
    Table table;
    table.at(10, 1, task("c1", "t1", c.input));
    if (c.result) table.at(20, 2, *c.result);
    // A step stamped 30 comes after the result at 20, so the run counts as still working. The step
    // itself is no run, which is why only() still finds one.
    if (c.late_step) table.at(30, 3, step("s1", "c1", "Read later"));
    if (c.end) table.at(50, 4, *c.end);
    AgentRunView view = table.only();
    EXPECT_EQ(view.state, c.state) << c.what;
    EXPECT_EQ(view.ended_ms, c.ended) << c.what;
  }
}

TEST(RunViews, NamesTasksAndResults) {
  struct Case {
    ToolCall call;
    std::optional<std::string> output;
    std::string name;
    std::string task;
    std::optional<std::string> result;
  };
  // Each "é" takes two bytes in UTF-8, so this is 5000 bytes but 2500 characters. That it gets cut
  // shows the 4096 limit counts bytes, and an even limit falls between characters.
  std::string multibyte;
  while (multibyte.size() < 5000) multibyte += "é";
  std::string cut = multibyte.substr(0, 4096) + "…";
  // The name falls back from a non-empty description to the title, then to "Agent". A result that
  // is a JSON array has its text parts joined by newlines and parts without text skipped; if none
  // has text, the raw string is kept. A blank output gives no result.
  const Case cases[] = {
      {task("c1", "t1", R"({"description":"look","prompt":"go"})"), "done", "look", "go", "done"},
      {task("c1", "t1", R"({"prompt":"go"})"), R"([{"text":"one"},{"text":"two"},{"x":1}])", "Task title", "go",
       "one\ntwo"},
      {task("c1", "t1", "{}"), R"([{"x":1}])", "Task title", "", R"([{"x":1}])"},
      {ToolCall{.turn_id = "t1", .call_id = "agent:s1", .title = "explorer",
                .input = R"({"description":"","prompt":"look in src"})", .tool_name = "Agent"},
       "  ", "explorer", "look in src", std::nullopt},
      {ToolCall{.turn_id = "t1", .call_id = "c1", .input = "{}", .tool_name = "Task"}, multibyte, "Agent", "", cut},
  };
  for (const Case& c : cases) {
    Table table;
    table.at(10, 1, c.call).at(20, 2, ToolResult{.turn_id = "t1", .call_id = c.call.call_id, .status = "completed",
                                                 .output = c.output, .tool_name = c.call.tool_name});
    AgentRunView view = table.only();
    EXPECT_EQ(view.name, c.name) << c.call.input.value_or("");
    EXPECT_EQ(view.task, c.task) << c.call.input.value_or("");
    EXPECT_EQ(view.result, c.result) << c.call.input.value_or("");
    EXPECT_EQ(view.kind, "agent");
  }
}

TEST(RunViews, AWorkflowRunsUntilItsEndTextArrives) {
  std::string launch = std::string(agent::workflows::kLaunched) + "w1\nSummary: Survey every gauge";
  Table table;
  table.at(1, 1, Prompt{.turn_id = "t1", .text = "Check the gauges"})
      .at(10, 2, ToolCall{.turn_id = "t1", .call_id = "c1", .title = "Workflow", .input = R"({"model":"fast"})",
                          .tool_name = "Workflow"})
      .at(20, 3, result_of("c1", "completed", launch, "Workflow"));
  // The call's result is already "completed" here, but it holds only the launch text, so the run
  // still shows as running. The task comes from the summary line and the model from the call's
  // input.
  AgentRunView view = table.only();
  EXPECT_EQ(view.kind, "workflow");
  EXPECT_EQ(view.name, "Workflow") << "no script names it";
  EXPECT_EQ(view.task, "Survey every gauge");
  EXPECT_EQ(view.state, "running");
  EXPECT_TRUE(view.progress_unread);
  EXPECT_EQ(view.model, "fast");
  EXPECT_EQ(view.turn_prompt, "Check the gauges");

  agent::workflows::WorkflowEnd end{.took_ms = 5000, .status = "completed", .model = "opus", .agents = 3,
                                    .agents_done = 3, .steps = 12};
  // The end text arrives as a second result for the same call and replaces the launch. Its figures
  // take precedence: the model becomes "opus", and the end time is 10 + 5000, not the arrival time
  // 90.
  table.at(90, 4, result_of("c1", "completed", end.written(), "Workflow"));
  view = table.only();
  EXPECT_EQ(view.state, "completed");
  EXPECT_FALSE(view.progress_unread);
  EXPECT_EQ(view.result, std::nullopt);
  EXPECT_EQ(view.ended_ms, 5010u) << "its start plus the time it took";
  EXPECT_EQ(view.steps, 12u);
  EXPECT_EQ(view.agents, 3u);
  EXPECT_EQ(view.model, "opus");
}

TEST(RunViews, RunningFirstThenNewestThenByCall) {
  Table table;
  // Both finished runs start at 10 and "b" is read first, so only the call id can put "a" ahead.
  // The running ones started earlier than these, yet they lead.
  table.at(10, 1, task("b")).at(11, 2, result_of("b", "completed"));
  table.at(10, 3, task("a")).at(11, 4, result_of("a", "completed"));
  table.at(5, 5, task("old-running"));
  table.at(7, 6, task("new-running"));
  std::vector<std::string> order;
  for (const AgentRunView& view : table.views()) order.push_back(*view.call);
  EXPECT_EQ(order, (std::vector<std::string>{"new-running", "old-running", "a", "b"}));
}

TEST(RunViews, LiveViewsMergeIntoTheRecordedOnes) {
  AgentRunView recorded{.kind = "workflow", .name = "Workflow", .task = "", .state = "running", .started_ms = 10,
                        .steps = 4, .heard_ms = 50, .progress_unread = true, .call = "c1", .event = "e1"};
  AgentRunView live{.kind = "workflow", .name = "survey", .task = "Survey", .state = "completed", .started_ms = 11,
                    .ended_ms = 90, .doing = "Reading", .steps = 2, .heard_ms = 80, .agents = 3, .agents_done = 3,
                    .call = "c1"};
  AgentRunView loose{.kind = "agent", .name = "explorer", .state = "running", .started_ms = 5};
  // Views are matched by call. State, end time and the more telling name and task come from the
  // live side, the larger step count (4 against 2) and the later heard time (80 against 50)
  // survive, and the event id stays from the recorded side.
  auto merged = merge_live({recorded}, {live, loose});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].name, "explorer") << "a live view without a call is appended, and running goes first";
  const AgentRunView& kept = merged[1];
  EXPECT_EQ(kept.state, "completed");
  EXPECT_EQ(kept.ended_ms, 90u);
  EXPECT_EQ(kept.steps, 4u);
  EXPECT_EQ(kept.heard_ms, 80u);
  EXPECT_EQ(kept.name, "survey");
  EXPECT_EQ(kept.task, "Survey");
  EXPECT_EQ(kept.agents, 3u);
  EXPECT_FALSE(kept.progress_unread);
  EXPECT_EQ(kept.started_ms, 10u) << "the recorded start stays";
  EXPECT_EQ(kept.event, "e1");
}

TEST(RunViews, TheJsonHoldsEveryKeyInOrder) {
  AgentRunView view{.kind = "agent", .name = "n", .state = "running", .started_ms = 1, .heard_ms = 1};
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, where plain nlohmann::json would sort the keys. Fields
  // left unset are still written, as null for the end time, so a reader finds the same keys for a
  // sparse view.
  nlohmann::ordered_json written = view.to_json();
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "name", "task", "state", "startedMs", "endedMs", "doing", "steps",
                                            "heardMs", "model", "agents", "agentsDone", "progressUnread", "call",
                                            "event", "turn", "turnPrompt", "result"}));
  EXPECT_TRUE(view.to_json()["endedMs"].is_null());
}

}  // namespace
}  // namespace qv_client_core::agent_runs
