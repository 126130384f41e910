/*
 * Checks how a workflow is followed from the message that launched it to its end, with texts and
 * files alone and no agent running. Tables cover the functions that read single texts and records,
 * and then Workflow::launched, which builds a workflow from the launch message and the tool's
 * input. The file tests call refresh, which looks for the run's folder under the configuration
 * folder and takes the journal, transcripts and end record into the same object. What refresh has
 * read stays in that object, so one test calls it repeatedly while the files change. The
 * configuration folder comes from environment variables shared by the whole process, so the tests
 * that change them put them back.
 */
#include "qv_client_core/agent/workflows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::agent::workflows {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Texts

TEST(WorkflowTexts, SaidTakesTheFirstLineThatBeginsWithTheLabel) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The label must stand at the very start of a line, and the value is trimmed at both ends,
  // including the \r of a Windows line end. In the second row the first "Summary:" is empty, which
  // ends the search with none although the next line has a value.
  const Case cases[] = {
      {"Run ID: r1\nSummary: x", "x"},
      {"Summary:\nSummary: second", std::nullopt},  // the first matching line decides
      {" Summary: indented", std::nullopt},
      {"Summary:  spaced out \r\nnext", "spaced out"},
      {"nothing here", std::nullopt},
      {"first\nSummary: last line", "last line"},
  };
  // Both sides turn none into "-", which no row expects as a real value, so a failure prints plain
  // text.
  for (const Case& c : cases) EXPECT_EQ(said(c.text, "Summary:").value_or("-"), c.expected.value_or("-")) << c.text;
  EXPECT_EQ(said("Run ID: r1\nSummary: x", "Run ID:"), "r1");
}

TEST(WorkflowTexts, MetaNameReadsTheQuotedNameOfTheMetaBlock) {
  struct Case {
    const char* script;
    std::optional<std::string> expected;
  };
  // The name counts only after `meta`, followed by a colon and a quote of any of three kinds. It
  // runs to the closing quote or, without one, to the end of the text; an empty name is no name.
  const Case cases[] = {
      {"export const meta = { name: 'survey', description: 'x' }", "survey"},
      {"meta = {name : \"two words\"}", "two words"},
      {"meta = { name: `ticks` }", "ticks"},
      {"meta = { name: 'unclosed", "unclosed"},
      {"meta = { title: 'x' }", std::nullopt},
      {"name: 'before' ; meta = {}", std::nullopt},
      {"meta = { name = 'x' }", std::nullopt},
      {"meta = { name: x }", std::nullopt},
      {"meta = { name: '' }", std::nullopt},
      {"no block at all", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(meta_name(c.script), c.expected) << c.script;
}

TEST(WorkflowTexts, ScriptFileNameTakesTheStemBeforeTheLastMark) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  // Folders are cut at either kind of slash, then .js must follow a stem that is not empty. Only
  // the last -wf_ is removed: a-wf_b-wf_c.js gives a-wf_b, so a name may contain the mark itself.
  const Case cases[] = {
      {"/tmp/scripts/survey-wf_abc123.js", "survey"},
      {"C:\\work\\scripts\\audit-wf_1.js", "audit"},
      {"a-wf_b-wf_c.js", "a-wf_b"},
      {"plain.js", "plain"},
      {"survey.ts", std::nullopt},
      {".js", std::nullopt},
      {"scripts/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(script_file_name(c.path), c.expected) << c.path;
}

TEST(WorkflowTexts, EndedReadsTheRecordOfItsOwnTask) {
  struct Case {
    Json record;
    std::optional<std::string> status;
    std::optional<std::uint32_t> total = std::nullopt;
  };
  // A pending or running record is no end, nor is one of another task or one whose status is not
  // text. "completed" and "failed" are taken over, while another word such as "error" becomes
  // "cancelled". A total of 12.5 or -3 is dropped without giving up the end itself.
  const Case cases[] = {
      {{{"taskId", "t1"}, {"status", "completed"}, {"totalToolCalls", 7}}, "completed", 7},
      {{{"taskId", "t1"}, {"status", "failed"}}, "failed"},
      {{{"taskId", "t1"}, {"status", "error"}}, "cancelled"},
      {{{"taskId", "t1"}, {"status", "pending"}}, std::nullopt},
      {{{"taskId", "t1"}, {"status", "running"}}, std::nullopt},
      {{{"taskId", "t2"}, {"status", "completed"}}, std::nullopt},
      {{{"taskId", "t1"}, {"status", 3}}, std::nullopt},
      {{{"taskId", "t1"}, {"status", "completed"}, {"totalToolCalls", 12.5}}, "completed"},
      {{{"taskId", "t1"}, {"status", "completed"}, {"totalToolCalls", -3}}, "completed"},
  };
  for (const Case& c : cases) {
    auto end = ended(c.record, "t1", 5000);
    // Must stop the test on a mismatch, because the lines below read c.status without asking again
    // whether it holds a value.
    ASSERT_EQ(end.has_value(), c.status.has_value()) << c.record.dump();
    if (!end) continue;
    EXPECT_EQ(end->status, *c.status) << c.record.dump();
    EXPECT_EQ(end->total_tool_calls, c.total) << c.record.dump();
    EXPECT_EQ(end->at_ms, 5000u);
  }
  auto modelled = ended({{"taskId", "t1"}, {"status", "completed"}, {"defaultModel", ""}}, "t1", 0);
  EXPECT_EQ(modelled->model, "") << "an empty model is kept as given";
}

TEST(WorkflowTexts, TheEndTextIsWrittenAndReadBack) {
  struct Case {
    WorkflowEnd end;
    const char* text;
    std::optional<std::uint64_t> read_took;
  };
  // Took is written in whole seconds, so 59999 ms becomes "59s" and is read back as 59000. 400 ms
  // becomes "0s" and reads as 0, whereas an end without a duration has no such line and reads as
  // none. Once there are hours, minutes are written even when zero: 3605000 ms gives "1h 0m 5s".
  const Case cases[] = {
      {{.took_ms = 3600000, .status = "completed", .model = "opus", .agents = 3, .agents_done = 2, .steps = 9},
       "The workflow ended: completed\nAgents: 3 (2 done)\nSteps: 9\nModel: opus\nTook: 1h 0m 0s", 3600000},
      {{.took_ms = 61000, .status = "failed"}, "The workflow ended: failed\nAgents: 0 (0 done)\nSteps: 0\nTook: 1m 1s",
       61000},
      {{.took_ms = 59999, .status = "completed"},
       "The workflow ended: completed\nAgents: 0 (0 done)\nSteps: 0\nTook: 59s", 59000},
      {{.took_ms = 3605000, .status = "x"}, "The workflow ended: x\nAgents: 0 (0 done)\nSteps: 0\nTook: 1h 0m 5s",
       3605000},
      {{.took_ms = 400, .status = "x"}, "The workflow ended: x\nAgents: 0 (0 done)\nSteps: 0\nTook: 0s", 0},
      {{.status = "cancelled", .agents = 1}, "The workflow ended: cancelled\nAgents: 1 (0 done)\nSteps: 0",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.end.written(), c.text);
    WorkflowEnd expected = c.end;
    // Only the duration may lose precision on the way through the text; every other field must
    // come back equal.
    expected.took_ms = c.read_took;
    EXPECT_EQ(read_end(c.text), expected) << c.text;
  }
}

TEST(WorkflowTexts, ReadEndToleratesOddLines) {
  struct Case {
    const char* text;
    std::optional<WorkflowEnd> expected;
  };
  // The first line must hold the label and a status, or there is no end at all. After that a bad
  // value costs only its own field: "5x" leaves the duration unset, "x done" leaves the count of
  // done agents at 0, and 99999999999, too large for 32 bits, leaves the steps at 0. Of two Steps
  // lines the later one wins.
  const Case cases[] = {
      {"Something else\nThe workflow ended: completed", std::nullopt},
      {"The workflow ended:", std::nullopt},
      {"The workflow ended: done\nTook: 5x", WorkflowEnd{.status = "done"}},
      {"The workflow ended: done\nTook: ", WorkflowEnd{.took_ms = 0, .status = "done"}},
      {"The workflow ended: done\nAgents: 4", WorkflowEnd{.status = "done", .agents = 4}},
      {"The workflow ended: done\nAgents: +4 (x done)\nSteps: 99999999999",
       WorkflowEnd{.status = "done", .agents = 4}},
      {"The workflow ended: done\nSteps: 2\nSteps: 3\nModel: ", WorkflowEnd{.status = "done", .model = "", .steps = 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_end(c.text), c.expected) << c.text;
}

// Launches

TEST(WorkflowLaunch, RecognisesTheLaunchMessage) {
  // The defaults are the fallbacks: a row that leaves them out expects the session id passed to
  // launched and the plain name "Workflow".
  struct Case {
    std::string text;
    std::optional<Json> input;
    std::optional<std::string> task;  // none: no workflow
    std::optional<std::string> run = std::nullopt;
    std::string session = "given";
    std::optional<std::string> project = std::nullopt;
    std::string name = "Workflow";
  };
  const std::string launch = std::string(kLaunched);
  // The task id follows the launch text directly and stops at the first character that cannot
  // belong to it, so "w1-b" gives w1. A run id with a space is refused and the input's
  // resumeFromRunId is used. The transcript folder supplies project and session only if it ends in
  // the same run id and has a full projects/proj/sess part; a folder for r2 or a project starting
  // with a dot leaves both as they were.
  const Case cases[] = {
      {launch + "\nSummary: x", std::nullopt, std::nullopt},
      {"nothing of the kind", std::nullopt, std::nullopt},
      {launch + "w1-b\nSummary: x", std::nullopt, "w1"},
      {launch + "w1\nRun ID: run-7", std::nullopt, "w1", "run-7"},
      {launch + "w1\nRun ID: bad id", Json{{"resumeFromRunId", "run-8"}}, "w1", "run-8"},
      {launch + "w1\nRun ID: r1\nTranscript dir: /h/.claude/projects/proj/sess/subagents/workflows/r1", std::nullopt,
       "w1", "r1", "sess", "proj"},
      {launch + "w1\nRun ID: r1\nTranscript dir: C:\\h\\projects\\proj\\sess\\subagents\\workflows\\r1", std::nullopt,
       "w1", "r1", "sess", "proj"},
      {launch + "w1\nRun ID: r1\nTranscript dir: /h/projects/proj/sess/subagents/workflows/r2", std::nullopt, "w1",
       "r1"},
      {launch + "w1\nRun ID: r1\nTranscript dir: sess/subagents/workflows/r1", std::nullopt, "w1", "r1"},
      {launch + "w1\nRun ID: r1\nTranscript dir: /h/projects/.proj/sess/subagents/workflows/r1", std::nullopt, "w1",
       "r1"},
      {launch + "w1", Json{{"script", "meta = { name: 'survey' }"}}, "w1", std::nullopt, "given", std::nullopt,
       "survey"},
      {launch + "w1\nScript file: /nowhere/audit-wf_9.js", std::nullopt, "w1", std::nullopt, "given", std::nullopt,
       "audit"},
      {launch + "w1", Json("not an object"), "w1"},
  };
  for (const Case& c : cases) {
    auto workflow = Workflow::launched(c.text, c.input, "given", 1000);
    // Stops on a mismatch, so a workflow that exists also has an expected task id to compare with.
    ASSERT_EQ(workflow.has_value(), c.task.has_value()) << c.text;
    if (!workflow) continue;
    EXPECT_EQ(workflow->task_id, *c.task) << c.text;
    EXPECT_EQ(workflow->run_id, c.run) << c.text;
    EXPECT_EQ(workflow->session_id, c.session) << c.text;
    EXPECT_EQ(workflow->project_folder, c.project) << c.text;
    EXPECT_EQ(workflow->name, c.name) << c.text;
    EXPECT_EQ(workflow->launched_ms, 1000u);
    EXPECT_FALSE(workflow->restored);
  }
}

TEST(WorkflowLaunch, TheNameComesFromTheScriptFileWhenTheInputHasNoScript) {
  qv_testing::TempDir folder;
  fs::path script = folder.path() / "gauges-wf_1.js";
  // The unnamed stream closes at the end of the statement, so the script is completely on disk
  // before launched reads it. Its meta name must win over "gauges", the name its file would give.
  std::ofstream(script) << "export const meta = { name: 'Read the gauges' }";
  auto workflow = Workflow::launched(std::string(kLaunched) + "w1", Json{{"scriptPath", script.string()}}, "s", 0);
  EXPECT_EQ(workflow->name, "Read the gauges");
}

TEST(WorkflowProgress, ShowsTheLatestRunningAgentAndTheSteps) {
  // Agent c comes last but is done, so the line is about b, the latest one still running. The
  // steps count done agents as well: 2 + 3 + 1 = 6.
  Workflow workflow{.agents = {{.id = "a", .label = "first", .tool_calls = 2},
                               {.id = "b", .label = "second", .phase = "scan", .last_step = "Read x", .tool_calls = 3},
                               {.id = "c", .label = "third", .tool_calls = 1, .done = true}}};
  WorkflowProgress progress = workflow.progress();
  EXPECT_EQ(progress.line, "scan · second: Read x");
  EXPECT_EQ(progress.steps, 6u);
  EXPECT_EQ(progress.agents, 3u);
  EXPECT_EQ(progress.agents_done, 1u);
  workflow.total_tool_calls = 7;
  EXPECT_EQ(workflow.progress().steps, 7u) << "the end record's total wins";
  // With no agent running there is nothing to show, so the line must be none and not the last one
  // seen.
  for (auto& agent : workflow.agents) agent.done = true;
  EXPECT_EQ(workflow.progress().line, std::nullopt);
}

// Files

void append(const fs::path& path, std::string_view text) {
  // Creates the folders on the way, so a test can name a deep path at once. Appending lets a file
  // grow between two reads as a live one does, and binary mode keeps \r\n and \n exactly as given.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

TEST(WorkflowTail, ReturnsCompleteLinesOnceAndStartsAgainWhenTheFileShrinks) {
  qv_testing::TempDir folder;
  fs::path file = folder.path() / "journal.jsonl";
  Tail tail;
  EXPECT_TRUE(tail.lines(file).empty()) << "a missing file";
  append(file, "one\r\ntw");
  EXPECT_EQ(tail.lines(file), (std::vector<std::string>{"one"}));
  // The rest of a line is held until its newline arrives: "tw" from the first read and "o" from
  // this one make "two". The blank line is dropped, and "three" waits, which is why the next read
  // returns nothing.
  append(file, "o\n\nthree");
  EXPECT_EQ(tail.lines(file), (std::vector<std::string>{"two"}));
  EXPECT_TRUE(tail.lines(file).empty());
  EXPECT_GT(tail.modified_ms, 0u);
  // The file shrinks from 15 bytes to 4, which tells the tail to read from the start. The held
  // "three" must go as well, or the line would come out as "threenew".
  std::ofstream(file, std::ios::trunc) << "new\n";
  EXPECT_EQ(tail.lines(file), (std::vector<std::string>{"new"}));
}

// A private configuration folder, set as CLAUDE_CONFIG_DIR while the test runs.
class WorkflowFiles : public ::testing::Test {
 protected:
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  WorkflowFiles() {
    if (const char* old = std::getenv("CLAUDE_CONFIG_DIR")) saved_ = old;
    ::setenv("CLAUDE_CONFIG_DIR", config_.path().c_str(), 1);
  }
  // Unsetting is not the same as setting an empty value, so the two cases are kept apart. The
  // members are destroyed after this body, so the variable no longer names the folder when config_
  // goes.
  ~WorkflowFiles() override {
    if (saved_) ::setenv("CLAUDE_CONFIG_DIR", saved_->c_str(), 1);
    else ::unsetenv("CLAUDE_CONFIG_DIR");
  }
  fs::path session_dir() const { return config_.path() / "projects" / "proj" / "sess"; }
  fs::path run_dir(const std::string& run) const { return session_dir() / "subagents" / "workflows" / run; }

  qv_testing::TempDir config_;
  std::optional<std::string> saved_;
};

TEST_F(WorkflowFiles, FollowsTheJournalTranscriptsAndTheEndRecord) {
  // The message has a run id but no transcript folder, so refresh has to find the project folder
  // "proj" by itself, from the session id and the run id.
  auto launched = Workflow::launched(std::string(kLaunched) + "w1\nRun ID: r1", std::nullopt, "sess", 1000);
  ASSERT_TRUE(launched);
  Workflow workflow = *launched;
  append(run_dir("r1") / "journal.jsonl",
         R"({"agentId":"a1","type":"started","label":"Reader","phase":"scan"})" "\n"
         R"({"agentId":"a1","type":"started","label":"Again"})" "\n"
         "not json\n");
  // The transcript is tied to its agent by the id in its file name. Only tool uses in assistant
  // messages count, so "Ignored" in the user message adds no step; the step's text is the tool's
  // name and the first line of its command.
  append(run_dir("r1") / "agent-a1.jsonl",
         R"({"type":"assistant","message":{"model":"claude-x","content":[{"type":"tool_use","name":"Bash","input":{"command":"ls -l\nmore"}}]}})" "\n"
         R"({"type":"user","message":{"content":[{"type":"tool_use","name":"Ignored"}]}})" "\n");
  workflow.refresh({}, 2000);
  ASSERT_EQ(workflow.run_dir, run_dir("r1"));
  EXPECT_EQ(workflow.session_dir, session_dir());
  ASSERT_EQ(workflow.agents.size(), 1u) << "a second start of the same agent adds none";
  EXPECT_EQ(workflow.agents[0].label, "Reader");
  EXPECT_EQ(workflow.agents[0].tool_calls, 1u);
  EXPECT_EQ(workflow.agents[0].last_step, "Bash ls -l");
  EXPECT_EQ(workflow.model, "claude-x");
  EXPECT_FALSE(workflow.status);

  append(session_dir() / "workflows" / "r1.json", R"({"taskId":"w1","status":"running"})");
  workflow.refresh({}, 3000);
  EXPECT_FALSE(workflow.status) << "a running end record ends nothing";

  append(run_dir("r1") / "journal.jsonl", R"({"agentId":"a1","type":"finished"})" "\n");
  // The end record is one JSON object, so it is written anew; appending would leave two objects in
  // the file.
  std::ofstream(session_dir() / "workflows" / "r1.json", std::ios::trunc)
      << R"({"taskId":"w1","status":"completed","totalToolCalls":4,"defaultModel":"opus"})";
  workflow.refresh({}, 4000);
  ASSERT_EQ(workflow.status, "completed");
  EXPECT_EQ(workflow.model, "opus");
  EXPECT_TRUE(workflow.agents[0].done);
  // The transcripts gave one step, but the end record says 4 and its total replaces the count.
  EXPECT_EQ(workflow.progress().steps, 4u);
  EXPECT_GE(workflow.ended_ms, workflow.launched_ms);
  EXPECT_EQ(read_end(workflow.end_text())->status, "completed");
}

TEST_F(WorkflowFiles, WithoutARunIdTheNearestUnclaimedRunFolderIsChosen) {
  std::uint64_t now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  fs::create_directories(run_dir("claimed"));
  fs::create_directories(run_dir("near"));
  fs::create_directories(run_dir("far"));
  // The folders are born now; the launches are placed around that.
  struct Case {
    std::uint64_t launched;
    std::vector<fs::path> taken;
    std::optional<fs::path> expected;
  };
  // The three folders were made at about the same moment, so in the first row the claims decide:
  // with two of them taken, only "near" is left. In the second row all are free, yet 360 seconds
  // from the launch is too far for a match.
  const Case cases[] = {
      {now - 10'000, {run_dir("claimed"), run_dir("far")}, run_dir("near")},
      {now - 360'000, {}, std::nullopt},  // six minutes away
  };
  for (const Case& c : cases) {
    // There is no Run ID line, so refresh has no folder name to go by and must compare times.
    Workflow workflow = *Workflow::launched(std::string(kLaunched) + "w1", std::nullopt, "sess", c.launched);
    workflow.refresh(c.taken, c.launched + 1);
    EXPECT_EQ(workflow.run_dir, c.expected);
  }
  Workflow hidden = *Workflow::launched(std::string(kLaunched) + "w1", std::nullopt, ".sess", now);
  hidden.refresh({}, now);
  EXPECT_TRUE(hidden.candidates.empty()) << "a session id beginning with a dot names no folder";
}

TEST(WorkflowConfig, WithoutHomeOrConfigFolderNothingIsLocated) {
  std::optional<std::string> home, config;
  if (const char* h = std::getenv("HOME")) home = h;
  if (const char* c = std::getenv("CLAUDE_CONFIG_DIR")) config = c;
  ::unsetenv("HOME");
  ::unsetenv("CLAUDE_CONFIG_DIR");
  // The run id and the session id are both given, so the missing configuration folder is the only
  // thing that can keep the run from being found.
  Workflow workflow = *Workflow::launched(std::string(kLaunched) + "w1\nRun ID: r1", std::nullopt, "sess", 0);
  workflow.refresh({}, 0);
  // EXPECT and not ASSERT, since an early return would skip the lines that put the environment
  // back for the tests that follow in this process.
  EXPECT_EQ(config_folder(), std::nullopt);
  EXPECT_FALSE(workflow.run_dir);
  if (home) ::setenv("HOME", home->c_str(), 1);
  if (config) ::setenv("CLAUDE_CONFIG_DIR", config->c_str(), 1);
}

}  // namespace
}  // namespace qv_client_core::agent::workflows
