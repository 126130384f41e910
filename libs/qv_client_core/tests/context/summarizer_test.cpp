#include "qv_client_core/context/summarizer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "qv_agent/line_input.hpp"

namespace qv_client_core::context::summarizer {
namespace {

using namespace std::chrono_literals;
using qv_agent::AgentClient;
using Json = nlohmann::json;

// What every agent a test's summarizer started was asked.
struct Seen {
  std::mutex lock;
  int starts = 0;
  std::vector<std::pair<std::string, std::string>> settings;  // option id and value, as sent
  std::vector<std::string> prompted_sessions;
  std::vector<std::string> prompts;
};

// One prompt turn of the test's agent: what it sends before it answers.
class Turn {
 public:
  Turn(int agent, std::string session, std::string prompt, qv_agent::line_input::LineInput& input,
       qv_agent::pipe::ByteWriter& output)
      : agent_(agent), session_(std::move(session)), prompt_(std::move(prompt)), input_(input), output_(output) {}

  int agent() const { return agent_; }  // 1 for the first agent started
  const std::string& prompt() const { return prompt_; }
  void update(Json update) {
    write(
        {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", session_}, {"update", update}}}});
  }
  void say(std::string text) {
    update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", std::move(text)}}}});
  }
  // Asks the client and waits for its whole answer message.
  Json ask(std::string method, Json params) {
    std::string id = "agent-" + std::to_string(++asked_);
    params["sessionId"] = session_;
    write({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    while (auto message = input_.next()) {
      if (message->value("id", Json()) == id && !message->contains("method")) return *message;
    }
    return nullptr;
  }

 private:
  void write(const Json& message) { output_.write(message.dump() + "\n"); }
  int agent_;
  std::string session_;
  std::string prompt_;
  qv_agent::line_input::LineInput& input_;
  qv_agent::pipe::ByteWriter& output_;
  int asked_ = 0;
};

enum class Ending { Answer, Never, Exit };

// A small agent inside the program: sessions with the given options, turns as scripted.
struct TestAgent {
  Json config_options = Json::array();
  bool opens_sessions = true;
  std::function<Ending(Turn&)> turn = [](Turn& turn) {
    turn.say("answer");
    return Ending::Answer;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  AgentClient::Serve serve() const {
    return [agent = *this](std::unique_ptr<qv_agent::pipe::ByteReader> reader,
                           std::unique_ptr<qv_agent::pipe::ByteWriter> output) {
      qv_agent::line_input::LineInput input(std::move(reader));
      int number = 0;
      auto reply = [&](const Json& id, Json result) {
        output->write(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump() + "\n");
      };
      while (auto message = input.next()) {
        std::string method = message->value("method", "");
        if (!message->contains("id") || method.empty()) continue;
        const Json& id = (*message)["id"];
        const Json& params = (*message)["params"];
        if (method == "initialize") {
          std::lock_guard guard(agent.seen->lock);
          number = ++agent.seen->starts;
          reply(id, {{"protocolVersion", 1}});
        } else if (method == "session/new" && agent.opens_sessions) {
          reply(id, {{"sessionId", "session-" + std::to_string(number)}, {"configOptions", agent.config_options}});
        } else if (method == "session/set_config_option") {
          {
            std::lock_guard guard(agent.seen->lock);
            agent.seen->settings.emplace_back(params["configId"].get<std::string>(),
                                              params["value"].get<std::string>());
          }
          reply(id, {{"configOptions", agent.config_options}});
        } else if (method == "session/prompt") {
          std::string session = params["sessionId"];
          std::string prompt = params["prompt"][0]["text"];
          {
            std::lock_guard guard(agent.seen->lock);
            agent.seen->prompted_sessions.push_back(session);
            agent.seen->prompts.push_back(prompt);
          }
          Turn turn(number, session, prompt, input, *output);
          Ending ending = agent.turn(turn);
          if (ending == Ending::Exit) return;
          if (ending == Ending::Answer) reply(id, {{"stopReason", "end_turn"}});
        } else {
          output->write(
              Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", "refused"}}}}.dump() +
              "\n");
        }
      }
    };
  }
};

Json select_option(std::string id, std::string category, std::string current, Json choices) {
  return {{"id", id},
          {"name", id},
          {"category", category},
          {"type", "select"},
          {"currentValue", current},
          {"options", choices}};
}

Json choice(std::string value, std::string name) { return {{"value", value}, {"name", name}}; }

TEST(SummarizerTier, JudgesAModelByTheBeginningsOfItsWords) {
  struct Case {
    const char* text;
    Tier expected;
  };
  const Case cases[] = {
      {"claude-3.5-haiku-20241022", Tier::Low},
      {"gemini-2.5-pro", Tier::High},
      {"gpt-4.1-mini", Tier::Low},
      {"default", Tier::Middle},
      {"", Tier::Middle},
      {"opus-haiku", Tier::Low},  // low words win over high ones
      {"Gemini Pro Flash", Tier::Low},
      {"Minimal", Tier::Low},  // a word that begins with one counts
      {"Professional", Tier::High},
      {"superhaiku", Tier::Middle},  // inside a word it does not
      {"claude_OPUS", Tier::High},   // any other character separates words
      {"sonnet 4.5", Tier::Middle},
  };
  for (const Case& c : cases) EXPECT_EQ(tier(c.text), c.expected) << '"' << c.text << '"';
}

TEST(SummarizerSettings, ChooseTheModelAndThoughtLevelForEachAsk) {
  const Json model = select_option("model", "model", "default",
                                   Json::array({choice("default", "Default"), choice("claude-haiku", "Claude Haiku"),
                                                choice("claude-opus", "Claude Opus")}));
  const Json low_default =
      select_option("model", "model", "claude-opus",
                    Json::array({choice("default", "Default (Haiku)"), choice("claude-haiku", "Claude Haiku")}));
  const Json unlisted = select_option("model", "model", "gone", Json::array({choice("claude-opus", "Claude Opus")}));
  const Json efforts = Json::array({choice("low", "Low"), choice("high", "High")});
  const Json thought_high = select_option("effort", "thought_level", "high", efforts);
  const Json thought_low = select_option("effort", "thought_level", "low", efforts);
  const Json mode =
      select_option("mode", "mode", "plan", Json::array({choice("code", "Code"), choice("plan", "Plan")}));
  const Json fast = {
      {"id", "fast"}, {"name", "Fast"}, {"category", "model"}, {"type", "boolean"}, {"currentValue", false}};

  using Sent = std::vector<std::pair<std::string, std::string>>;
  const Sent haiku = {{"model", "claude-haiku"}};
  struct Case {
    const char* name;
    Json options;
    ModelChoice choice;
    Sent sent;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"cheapest", Json::array({model}), Cheapest{}, haiku, "Claude Haiku"},
      {"below high finds no middle choice", Json::array({model}), Below{Tier::High}, {}, "Default"},
      {"below middle", Json::array({model}), Below{Tier::Middle}, haiku, "Claude Haiku"},
      {"below low stays low", Json::array({model}), Below{Tier::Low}, haiku, "Claude Haiku"},
      {"keep", Json::array({model}), Keep{}, {}, "Default"},
      {"below passes over a low default", Json::array({low_default}), Below{Tier::Middle}, haiku, "Claude Haiku"},
      {"a current value that is no choice gives no model", Json::array({unlisted}), Keep{}, {}, std::nullopt},
      {"thought level gets its first choice, also with keep",
       Json::array({model, thought_high}),
       Keep{},
       {{"effort", "low"}},
       "Default"},
      {"thought level already at its first choice", Json::array({thought_low}), Cheapest{}, {}, std::nullopt},
      {"other options are left alone", Json::array({mode, fast}), Cheapest{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    TestAgent agent{.config_options = c.options};
    Summarizer summarizer(agent.serve());
    auto answer = summarizer.ask("summarize", c.choice);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ(answer->model, c.model) << c.name;
    EXPECT_EQ(agent.seen->settings, c.sent) << c.name;
  }
}

TEST(SummarizerSettings, AChangeIsSentAgainOnEveryAsk) {
  // The agent's answer to a change is not kept: the session's options stay as it opened with them.
  TestAgent agent{.config_options = Json::array({select_option(
                      "model", "model", "big", Json::array({choice("small", "Small"), choice("big", "Big")}))})};
  Summarizer summarizer(agent.serve());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(summarizer.ask("summarize", Cheapest{}));
  using Sent = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(agent.seen->settings, (Sent{{"model", "small"}, {"model", "small"}}));
}

TEST(SummarizerSessions, ASessionServesTwentyFiveAsks) {
  TestAgent agent;
  Summarizer summarizer(agent.serve());
  for (int i = 0; i < 26; ++i) ASSERT_TRUE(summarizer.ask("summarize", Keep{})) << "ask " << i + 1;
  std::vector<std::string> expected(25, "session-1");
  expected.push_back("session-2");
  EXPECT_EQ(agent.seen->prompted_sessions, expected);
  EXPECT_EQ(agent.seen->starts, 2);
}

TEST(SummarizerAnswers, AreTheMessageTextOfTheirOwnTurn) {
  TestAgent agent{.turn = [](Turn& turn) {
    turn.update({{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"type", "text"}, {"text", "thinking"}}}});
    turn.update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", "Read a.txt"}});
    if (turn.prompt() == "speak") {
      turn.say("  Hel");
      turn.say("lo \n");
    }
    return Ending::Answer;
  }};
  Summarizer summarizer(agent.serve());
  auto spoken = summarizer.ask("speak", Keep{});
  ASSERT_TRUE(spoken) << spoken.error().text();
  EXPECT_EQ(spoken->text, "  Hello \n");   // an ask leaves the text as it came
  EXPECT_EQ(spoken->model, std::nullopt);  // the session has no options

  auto thoughts_only = summarizer.ask("think", Keep{});
  ASSERT_TRUE(thoughts_only) << thoughts_only.error().text();
  EXPECT_EQ(thoughts_only->text, "");
}

TEST(SummarizerAnswers, HandoffAndPitfallsTrimTheAnswerAndPutTheTextAfterTheirPrompt) {
  TestAgent agent{.turn = [](Turn& turn) {
    turn.say("\n  - a point  \n");
    return Ending::Answer;
  }};
  Summarizer summarizer(agent.serve());
  auto handoff = summarizer.handoff("the history");
  ASSERT_TRUE(handoff) << handoff.error().text();
  EXPECT_EQ(handoff->text, "- a point");
  auto pitfalls = summarizer.pitfalls("the turns");
  ASSERT_TRUE(pitfalls) << pitfalls.error().text();
  EXPECT_EQ(pitfalls->text, "- a point");

  ASSERT_EQ(agent.seen->prompts.size(), 2u);
  EXPECT_TRUE(agent.seen->prompts[0].starts_with("Write a handoff summary of the Quorvell stream history below"));
  EXPECT_TRUE(agent.seen->prompts[0].ends_with("at most 300 words.\n\nthe history"));
  EXPECT_TRUE(agent.seen->prompts[1].starts_with("The Quorvell stream turns below were an attempt that went wrong"));
  EXPECT_TRUE(agent.seen->prompts[1].ends_with("(name commands, files and settings).\n\nthe turns"));
}

TEST(SummarizerAnswers, AHandoffThroughTheScriptedAgent) {
  Summarizer summarizer(true);
  auto answer = summarizer.handoff("- the user asked for a parser");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->text, "fake handoff summary");
  EXPECT_EQ(answer->model, "Fake Fast");
}

TEST(SummarizerRefusals, PermissionsAreRejectedOrCancelled) {
  struct Case {
    const char* name;
    Json options;
    Json outcome;
  };
  const Case cases[] = {
      {"allow only",
       Json::array({{{"optionId", "a1"}, {"name", "Allow"}, {"kind", "allow_once"}},
                    {{"optionId", "a2"}, {"name", "Always"}, {"kind", "allow_always"}}}),
       {{"outcome", "cancelled"}}},
      {"with reject options",
       Json::array({{{"optionId", "a1"}, {"name", "Allow"}, {"kind", "allow_once"}},
                    {{"optionId", "r1"}, {"name", "Reject"}, {"kind", "reject_once"}},
                    {{"optionId", "r2"}, {"name", "Never"}, {"kind", "reject_always"}}}),
       {{"outcome", "selected"}, {"optionId", "r1"}}},
  };
  for (const Case& c : cases) {
    TestAgent agent{.turn = [options = c.options](Turn& turn) {
      Json answer =
          turn.ask("session/request_permission", {{"toolCall", {{"toolCallId", "c1"}}}, {"options", options}});
      turn.say(answer["result"]["outcome"].dump());
      return Ending::Answer;
    }};
    Summarizer summarizer(agent.serve());
    auto answer = summarizer.ask("summarize", Keep{});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ(Json::parse(answer->text), c.outcome) << c.name;
  }
}

TEST(SummarizerRefusals, FilesCanBeNeitherReadNorWritten) {
  TestAgent agent{.turn = [](Turn& turn) {
    Json read = turn.ask("fs/read_text_file", {{"path", "/etc/hostname"}});
    Json written = turn.ask("fs/write_text_file", {{"path", "/tmp/x"}, {"content", "x"}});
    turn.say(read["error"]["message"].get<std::string>() + "|" + written["error"]["message"].get<std::string>());
    return Ending::Answer;
  }};
  Summarizer summarizer(agent.serve());
  auto answer = summarizer.ask("summarize", Keep{});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->text, "the summarizer has no file access|the summarizer has no file access");
}

TEST(SummarizerFailures, AnAgentThatDoesNotAnswerInTimeIsReplaced) {
  TestAgent agent{.turn = [](Turn& turn) {
    if (turn.agent() == 1) return Ending::Never;
    turn.say("answer");
    return Ending::Answer;
  }};
  Summarizer summarizer(agent.serve(), 1s);
  auto late = summarizer.ask("summarize", Keep{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "agent protocol error: no answer came within 1 seconds");

  auto next = summarizer.ask("summarize", Keep{});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->text, "answer");
  EXPECT_EQ(agent.seen->prompted_sessions, (std::vector<std::string>{"session-1", "session-2"}));
}

TEST(SummarizerFailures, TextFromAReplacedAgentStaysOutOfLaterAnswers) {
  // The first agent outlives its time-out inside the program and speaks during the next ask.
  struct Signals {
    std::mutex lock;
    std::condition_variable changed;
    bool second_prompted = false;
    bool first_spoke = false;
  };
  auto signals = std::make_shared<Signals>();
  TestAgent agent{.turn = [signals](Turn& turn) {
    std::unique_lock guard(signals->lock);
    if (turn.agent() == 1) {
      signals->changed.wait(guard, [&] { return signals->second_prompted; });
      turn.say("late words");
      signals->first_spoke = true;
      signals->changed.notify_all();
      return Ending::Never;
    }
    signals->second_prompted = true;
    signals->changed.notify_all();
    signals->changed.wait(guard, [&] { return signals->first_spoke; });
    guard.unlock();
    std::this_thread::sleep_for(200ms);  // time for the first connection to pass the words on
    turn.say("fresh");
    return Ending::Answer;
  }};
  Summarizer summarizer(agent.serve(), 1s);
  ASSERT_FALSE(summarizer.ask("summarize", Keep{}));
  auto next = summarizer.ask("summarize", Keep{});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->text, "fresh");
}

TEST(SummarizerFailures, AnAgentThatEndedOrOpenedNoSessionIsStartedAgain) {
  TestAgent exits{.turn = [](Turn& turn) {
    if (turn.agent() == 1) return Ending::Exit;
    turn.say("answer");
    return Ending::Answer;
  }};
  Summarizer summarizer(exits.serve());
  auto ended = summarizer.ask("summarize", Keep{});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), "the agent exited; last output:\n");
  auto next = summarizer.ask("summarize", Keep{});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(exits.seen->starts, 2);

  TestAgent sessionless{.opens_sessions = false};
  Summarizer refused(sessionless.serve());
  for (int i = 0; i < 2; ++i) {
    auto failed = refused.ask("summarize", Keep{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "agent rejected session/new (-32000): refused");
  }
  EXPECT_EQ(sessionless.seen->starts, 2);
}

}  // namespace
}  // namespace qv_client_core::context::summarizer
