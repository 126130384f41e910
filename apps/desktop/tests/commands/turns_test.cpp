// Driving a stream's agent through the page's commands: prompts, stops and
// permission answers reach the hub, and its refusals come back as they are.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
using qv_testing::git;
using qv_testing::write_file;
namespace fs = std::filesystem;

// Wraps the page's commands so each test reads as a conversation with the agent. A command's reply
// only says whether it was taken; how the turn ended arrives later through the sink, so tests wait
// for an outcome before they look at events, files or the busy flag. Outcomes and permissions pile
// up in the sink over a test, which is why the waits take a running total.
class CommandsTurns : public CommandsFixture {
 protected:
  // Passes an empty attachment list because the command refuses arguments without that key.
  Reply prompt(const std::string& stream, const std::string& text) {
    return call("prompt_agent", {{"stream", stream}, {"prompt", text}, {"attachments", Json::array()}});
  }
  // The agent asks as it would through its tools, in turn "t1".
  void post_question(const std::string& stream, const std::string& id, const std::string& text) {
    qv_model::AgentQuestion posted{.op = "posted", .turn_id = "t1", .questions = {{.id = id, .text = text}}};
    // Recorded straight into the engine, so no turn has to run and no outcome is added to the
    // sink. A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(engine_->lock()->record(stream, posted, qv_model::TxnId::new_(), 1500));
  }
  Reply answer_questions(const std::string& stream, const Json& answers) {
    return call("answer_questions", {{"stream", stream}, {"answers", answers}});
  }
  // The texts of the stream's prompts, in order.
  std::vector<std::string> prompts(const std::string& stream) {
    std::vector<std::string> texts;
    for (const Json& event : answer("stream_events", {{"stream", stream}})) {
      if (event["kind"] == "prompt") texts.push_back(event["text"]);
    }
    return texts;
  }
};

// The whole message the agent gets for one answered question, with the question's id and text
// repeated before the answer. Both answer tests compare against it exactly.
const std::string kAnswered = "My answers to the questions you posted:\n\nQ (q1): Which port?\nA: 8080";

TEST_F(CommandsTurns, AnswersAreRecordedAndReachTheAgentAsItsNextMessage) {
  std::string stream = new_stream();
  post_question(stream, "q1", "Which port?");
  // Replies are JSON text, so the quotes belong to the expected value.
  ASSERT_EQ(answer_questions(stream, Json::array({{{"id", "q1"}, {"answer", "8080"}}})), Reply("\"started\""));
  EXPECT_TRUE(sink_->has_line("stream-changed " + stream));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().error, std::nullopt);
  EXPECT_EQ(prompts(stream), std::vector<std::string>{kAnswered});

  struct Case {
    std::string stream;
    Json answers;
    std::string error;
  };
  // All of these run after q1 was answered with 8080. The blank answer is also for q1, yet it is
  // refused as empty and not as answered already, so the check for an empty message wins. The last
  // case fails in decoding, since its entry has no answer key.
  const std::vector<Case> refused = {
      {stream, Json::array({{{"id", "q1"}, {"answer", "9090"}}}), "“Which port?” was answered already"},
      {stream, Json::array({{{"id", "q7"}, {"answer", "9090"}}}), "the agent asked no question q7 here"},
      {stream, Json::array({{{"id", "q1"}, {"answer", " "}}}), "message is empty"},
      {"nope", Json::array({{{"id", "q1"}, {"answer", "8080"}}}), "unknown stream nope"},
      {stream, Json::array({{{"id", "q1"}}}),
       "invalid args `answers` for command `answer_questions`: missing field `answer`"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(answer_questions(c.stream, c.answers), std::unexpected(c.error)) << c.error;
  }
  // Still the one outcome from the accepted answers: no refusal started a turn.
  EXPECT_EQ(sink_->outcomes().size(), 1u);
}

TEST_F(CommandsTurns, AnswersWhoseMessageNeverReachedTheAgentCanBeSentAgain) {
  std::string stream = new_stream();
  post_question(stream, "q1", "Which port?");
  // The checkout is away: the answers are recorded, but the turn that was to carry them fails.
  fs::path away = repo_.parent_path() / "away";
  // Moved only after the stream and its question exist, so that just the turn fails. The command
  // still replies "started", and the failure shows in the outcome.
  fs::rename(repo_, away);
  ASSERT_EQ(answer_questions(stream, Json::array({{{"id", "q1"}, {"answer", "8080"}}})), Reply("\"started\""));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  ASSERT_TRUE(sink_->outcomes().front().error.has_value());
  // The failed turn leaves no prompt behind, so the agent never saw the answers.
  EXPECT_EQ(prompts(stream), std::vector<std::string>{});

  fs::rename(away, repo_);
  // The trailing space is trimmed on the way: the prompt checked below ends in "A: 8080", just as
  // in kAnswered.
  ASSERT_EQ(answer_questions(stream, Json::array({{{"id", "q1"}, {"answer", "8080 "}}})), Reply("\"started\""));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  EXPECT_EQ(sink_->outcomes().back().error, std::nullopt);
  EXPECT_EQ(prompts(stream), std::vector<std::string>{kAnswered});
  // Now that the message has been delivered, the question is closed and another answer is refused.
  EXPECT_EQ(answer_questions(stream, Json::array({{{"id", "q1"}, {"answer", "80"}}})),
            std::unexpected(std::string("“Which port?” was answered already")));
}

TEST_F(CommandsTurns, APromptAnswersNullAndTheTurnFinishesWithTheAgentsGreeting) {
  std::string stream = new_stream();
  // The null reply only means the prompt was accepted; the stop reason comes with the outcome.
  ASSERT_EQ(prompt(stream, "hello"), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  auto outcome = sink_->outcomes().front();
  EXPECT_EQ(outcome.stream, stream);
  EXPECT_EQ(outcome.stop_reason, "end_turn");
  EXPECT_EQ(outcome.error, std::nullopt);
  // Block 0 is the agent's thought; its message is the next block.
  EXPECT_TRUE(sink_->has_line("agent-delta 1 message Hel"));
  // The message streams in two pieces, "Hel" and "lo!", and the stream's events hold it joined as
  // "Hello!".
  EXPECT_TRUE(sink_->has_line("agent-delta 1 message lo!"));

  // The page reads the turn back from the stream's events.
  Json events = answer("stream_events", {{"stream", stream}});
  bool greeted = std::ranges::any_of(events, [](const Json& event) {
    return event["kind"] == "agent_message" && event["text"] == "Hello!";
  });
  EXPECT_TRUE(greeted) << events.dump();
  EXPECT_EQ(answer("stream_busy", {{"stream", stream}}), Json(false));
}

TEST_F(CommandsTurns, RefusedPromptsAnswerTheHubsOrTheDecodersText) {
  std::string stream = new_stream();
  struct Case {
    Json arguments;
    std::string error;
  };
  // The first case decodes well and is refused for holding nothing but white space. The other two
  // never get past decoding: one lacks a key, the other has a number where a string belongs.
  const std::vector<Case> cases = {
      {{{"stream", stream}, {"prompt", " \n\t "}, {"attachments", Json::array()}}, "prompt is empty"},
      {{{"stream", stream}, {"prompt", "hello"}},
       "invalid args `attachments` for command `prompt_agent`: command prompt_agent missing required key attachments"},
      {{{"stream", stream}, {"prompt", 5}, {"attachments", Json::array()}},
       "invalid args `prompt` for command `prompt_agent`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("prompt_agent", c.arguments), std::unexpected(c.error)) << c.arguments.dump();
  }
  // An attachment without its data is refused while decoding, naming the key.
  Json no_data = Json::array({Json::object({{"name", "a.txt"}})});
  auto bad = call("prompt_agent", {{"stream", stream}, {"prompt", "hello"}, {"attachments", no_data}});
  ASSERT_FALSE(bad);
  // Only the start is compared, enough to show which key and command the refusal names.
  EXPECT_TRUE(bad.error().text().starts_with("invalid args `attachments` for command `prompt_agent`: ")) << bad.error().text();
  // No refused prompt started a turn or left the stream busy.
  EXPECT_EQ(sink_->outcomes().size(), 0u);
  EXPECT_EQ(answer("stream_busy", {{"stream", stream}}), Json(false));
}

TEST_F(CommandsTurns, ABusyStreamRefusesAPromptAndCancelStopsTheAgent) {
  std::string stream = new_stream();
  // The agent waits on a permission request; the in-process agent leaves no thread behind once stopped.
  ASSERT_EQ(prompt(stream, "ask"), Reply("null"));
  // Once the request is in, the turn is surely under way and stays so until it is answered or
  // cancelled. Without this wait the busy checks would race with the agent.
  ASSERT_TRUE(sink_->wait_for_permissions(1));
  std::string id = sink_->permissions().front()["id"];
  EXPECT_EQ(answer("stream_busy", {{"stream", stream}}), Json(true));
  // A plain prompt is refused here, whereas follow_up would hand its text to the running turn.
  EXPECT_EQ(prompt(stream, "hello"), std::unexpected(std::string("the agent is already working on this stream")));

  EXPECT_EQ(call("cancel_turn", {{"stream", stream}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().stop_reason, "cancelled");
  // Checked without a further wait, so the open request must be closed by the time the cancelled
  // outcome arrives.
  EXPECT_TRUE(sink_->has_line("permission-closed " + id));
  EXPECT_EQ(answer("stream_busy", {{"stream", stream}}), Json(false));
}

TEST_F(CommandsTurns, CancelOnAnIdleStreamAnswersNull) {
  std::string stream = new_stream();
  EXPECT_EQ(call("cancel_turn", {{"stream", stream}}), Reply("null"));
  // Cancelling does not look for the stream first: an unknown one gets the same null as an idle
  // one. Only a missing key is refused.
  EXPECT_EQ(call("cancel_turn", {{"stream", "not-a-stream"}}), Reply("null"));
  EXPECT_EQ(call("cancel_turn", Json::object()),
            std::unexpected(std::string(
                "invalid args `stream` for command `cancel_turn`: command cancel_turn missing required key stream")));
}

TEST_F(CommandsTurns, APermissionAnswerReachesTheWaitingRequestAndALateOneIsIgnored) {
  struct Case {
    Json option;
    std::string stop;
  };
  // Allowing lets the turn run to its end; a null option means nothing was chosen and the turn
  // stops as cancelled.
  const std::vector<Case> cases = {{"allow", "end_turn"}, {nullptr, "cancelled"}};
  std::string stream = new_stream();
  // Both turns share one stream and one sink, so the totals grow with i: the first pass waits for
  // one request and one outcome, the second for two, and back() is the current turn's.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(prompt(stream, "ask"), Reply("null"));
    ASSERT_TRUE(sink_->wait_for_permissions(i + 1));  // each turn asks once
    std::string id = sink_->permissions().back()["id"];

    EXPECT_EQ(call("answer_permission", {{"id", id}, {"option", c.option}}), Reply("null"));
    ASSERT_TRUE(sink_->wait_for_outcomes(i + 1));
    EXPECT_EQ(sink_->outcomes().back().stop_reason, c.stop) << c.option.dump();
    EXPECT_TRUE(sink_->has_line("permission-closed " + id));

    // Answered already: nothing is left to hand the option to.
    EXPECT_EQ(call("answer_permission", {{"id", id}, {"option", "allow"}}), Reply("null"));
  }
  // The option may be left out: no option was chosen.
  EXPECT_EQ(call("answer_permission", {{"id", "never-asked"}}), Reply("null"));
}

TEST_F(CommandsTurns, AFollowUpStartsATurnOrIsSteeredIntoTheOneUnderWay) {
  std::string stream = new_stream();
  auto follow_up = [&](const std::string& text) {
    return call("follow_up", {{"stream", stream}, {"text", text}, {"attachments", Json::array()}});
  };
  EXPECT_EQ(follow_up(" \n "), std::unexpected(std::string("prompt is empty")));
  ASSERT_EQ(follow_up("wait"), Reply("\"started\""));
  // Holds the test until the agent has spoken, so that the next follow-up surely lands in a
  // running turn and is steered instead of starting its own.
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) { return std::ranges::count(lines, "agent-delta 0 message waiting") > 0; }));
  EXPECT_EQ(answer("agent_activity", {{"stream", stream}})["state"], "working");
  EXPECT_EQ(follow_up("go on"), Reply("\"steered\""));
  // One outcome covers both messages, because the steered one ended with the turn it joined.
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // The running turn took the message, so none is left waiting, and dropping an empty queue is no
  // error.
  EXPECT_EQ(answer("queued_messages", {{"stream", stream}}), Json::array());
  EXPECT_EQ(call("drop_queued", {{"stream", stream}}), Reply("null"));
  Json events = answer("stream_events", {{"stream", stream}});
  auto steered = std::ranges::find_if(events, [](const Json& event) { return event["text"] == "go on"; });
  // Stops the test here if the message is missing, since the lines below dereference the iterator.
  ASSERT_NE(steered, events.end());
  EXPECT_EQ((*steered)["kind"], "prompt");
  // The steered message is stored as a prompt of its own, under the id of the turn it joined.
  EXPECT_EQ((*steered)["turn"], sink_->outcomes().front().turn);
}

TEST_F(CommandsTurns, FilesUntrackedSinceBeforeTheStreamAreNoPartOfItsWorkUntilACommitTakesThemIn) {
  git(repo_, {"switch", "-q", "-c", "work"});
  // Both files must exist before new_stream(), as that is what makes them older than the stream's
  // work.
  write_file(repo_ / "scratch.txt", "mine\n");
  write_file(repo_ / "keep.txt", "kept\n");
  std::string stream = new_stream();
  ASSERT_EQ(prompt(stream, "write notes.md two words"), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // Asks for the diff afresh on each call, so the same helper serves before and after the commit.
  auto changed = [&] {
    std::vector<std::string> paths;
    const Json view = answer("stream_diff", {{"stream", stream}});
    for (const Json& file : view["files"]) paths.push_back(file["path"]);
    return paths;
  };
  // The two older files are untracked as well, but only the agent's file shows.
  EXPECT_EQ(changed(), (std::vector<std::string>{"notes.md"}));

  // The author puts one file aside, commits the other and starts one of her own.
  fs::remove(repo_ / "scratch.txt");
  git(repo_, {"add", "keep.txt"});
  git(repo_, {"commit", "-q", "-m", "keep"});
  write_file(repo_ / "mine.txt", "new\n");
  ASSERT_EQ(prompt(stream, "write other.md two words"), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  std::vector<std::string> outside;
  for (const Json& event : answer("stream_events", {{"stream", stream}})) {
    if (event["kind"] == "file_change" && event["detail"] == "human") outside.push_back(event["text"]);
  }
  // Of the three things done by hand between the turns, only the new file is reported as a human
  // change. Removing scratch.txt and committing keep.txt add no such event.
  EXPECT_EQ(outside, (std::vector<std::string>{"A mine.txt"}));
  // The commit brought keep.txt into the diff, mine.txt counts because it appeared after the
  // stream began, and scratch.txt is gone.
  EXPECT_EQ(changed(), (std::vector<std::string>{"keep.txt", "mine.txt", "notes.md", "other.md"}));
}

TEST_F(CommandsTurns, UndoTurnTakesBackTheLatestTurnUntilNoneIsLeft) {
  std::string stream = new_stream();
  // Null, not an error, while the stream has no turn to undo.
  EXPECT_EQ(answer("undoable_turn", {{"stream", stream}}), nullptr);
  ASSERT_EQ(prompt(stream, "write notes.md two words"), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  std::string turn = sink_->outcomes().front().turn;
  ASSERT_TRUE(fs::exists(repo_ / "notes.md"));

  EXPECT_EQ(answer("undoable_turn", {{"stream", stream}}), turn);
  // Compared as full text, so the reply must hold exactly these three keys. The turn had created
  // notes.md, so restoring it means deleting it, and an empty "kept" says no file was left as it
  // was.
  EXPECT_EQ(call("undo_turn", {{"stream", stream}}),
            Reply(Json({{"turn", turn}, {"restored", {"notes.md"}}, {"kept", Json::array()}}).dump()));
  EXPECT_FALSE(fs::exists(repo_ / "notes.md"));
  EXPECT_TRUE(sink_->has_line("stream-changed " + stream));
  EXPECT_EQ(answer("undoable_turn", {{"stream", stream}}), nullptr);
  // The only turn is used up: the query goes back to null, while the command itself refuses.
  EXPECT_EQ(call("undo_turn", {{"stream", stream}}), std::unexpected(std::string("there is no finished turn to undo")));
  // Unlike cancel_turn, both of these refuse a stream they don't know.
  for (std::string name : {"undo_turn", "undoable_turn"}) {
    EXPECT_EQ(call(name, {{"stream", "nope"}}), std::unexpected(std::string("unknown stream nope"))) << name;
  }
}

TEST_F(CommandsTurns, AnIdleStreamsActivityHasEveryKeyAndNothingQueued) {
  std::string stream = new_stream();
  // An unknown stream reads just like an idle one, so the page gets the same shape for both.
  for (const std::string& id : {stream, std::string("nope")}) {
    // Compared as raw text, which pins the order of the keys and that unset ones are sent as null
    // or an empty list, not left out.
    EXPECT_EQ(call("agent_activity", {{"stream", id}}),
              Reply(R"({"state":"idle","detail":null,"sinceMs":null,"heardMs":null,"log":null,"tail":[],)"
                    R"("wakeMs":null,"turn":null,"agents":[]})"))
        << id;
    EXPECT_EQ(answer("queued_messages", {{"stream", id}}), Json::array()) << id;
  }
}

}  // namespace
}  // namespace quorvell::commands
