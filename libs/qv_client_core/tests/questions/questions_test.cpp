// The agent's questions folded from the stream, and the author's answers:
// recorded per turn, carried to the agent as one message, refused as they must be.

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/questions/questions.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using questions::AnswerInput;
using questions::Question;
using testing::EngineFixture;

class QuestionsTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    stream_ = new_stream();
  }
  // Records one event of the agent's questions in `turn`; the transaction it was recorded under.
  TxnId record(const std::string& op, const std::string& turn, std::vector<std::pair<std::string, std::string>> asked) {
    AgentQuestion body{.op = op, .turn_id = turn};
    for (auto& [id, text] : asked) body.questions.push_back({.id = std::move(id), .text = std::move(text)});
    TxnId txn = TxnId::new_();
    EXPECT_TRUE(engine().record(stream_, body, txn, 2000));
    return txn;
  }
  std::vector<std::pair<TxnId, AgentQuestion>> answered() {
    const StreamLog& log = **engine().log(stream_);
    std::vector<std::pair<TxnId, AgentQuestion>> out;
    for (const Event* event : log.ordered_of(KnownKind::agent_question)) {
      auto body = qv_log::decoded<AgentQuestion>(log, *event);
      if (body && body->op == "answered") out.emplace_back(event->header().txn, std::move(*body));
    }
    return out;
  }
  std::vector<Question::State> states() {
    std::vector<Question::State> out;
    for (const Question& question : questions::questions_of(**engine().log(stream_))) out.push_back(question.state);
    return out;
  }
  EngineResult<std::string> answer(std::vector<AnswerInput> answers) {
    return engine().answer_questions(stream_, answers, 3000);
  }

  std::string stream_;
};

TEST_F(QuestionsTest, AnswersGoToTheirQuestionsTurnsAndFormOneMessage) {
  TxnId first = record("posted", "t1", {{"q1", "Which port?"}, {"q2", "Keep the old API?"}});
  TxnId second = record("posted", "t2", {{"q3", "Tabs or spaces?"}});
  record("moved", "t2", {{"q2", "Keep the old API?"}});
  EXPECT_EQ(states(), (std::vector{Question::State::open, Question::State::moved, Question::State::open}));

  auto message = answer({{"q3", " spaces\n"}, {"q1", "8080"}, {"q2", "yes"}, {"q1", "  "}});
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message,
            "My answers to the questions you posted:\n\n"
            "Q (q3): Tabs or spaces?\nA: spaces\n\n"
            "Q (q1): Which port?\nA: 8080\n\n"
            "Q (q2): Keep the old API?\nA: yes");
  auto recorded = answered();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].first, second);
  EXPECT_EQ(recorded[0].second.turn_id, "t2");
  EXPECT_EQ(recorded[0].second.answers, (std::vector<QuestionAnswer>{{"q3", "Tabs or spaces?", "spaces"}}));
  EXPECT_EQ(recorded[1].first, first);
  EXPECT_EQ(recorded[1].second.answers,
            (std::vector<QuestionAnswer>{{"q1", "Which port?", "8080"}, {"q2", "Keep the old API?", "yes"}}));
  EXPECT_EQ(states(), std::vector<Question::State>(3, Question::State::answered));
}

TEST_F(QuestionsTest, RefusedAnswersRecordNothing) {
  record("posted", "t1", {{"q1", "Which port?"}, {"q2", "Keep the old API?"}});
  ASSERT_TRUE(answer({{"q1", "8080"}}));
  struct Case {
    std::vector<AnswerInput> answers;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "message is empty"},
      {{{"q2", " \t "}}, "message is empty"},
      {{{"q2", "no"}, {"q9", "?"}}, "the agent asked no question q9 here"},
      {{{"q2", "no"}, {"q1", "9090"}}, "“Which port?” was answered already"},
  };
  for (const Case& c : cases) {
    auto refused = answer(c.answers);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().text(), c.error);
  }
  EXPECT_EQ(answered().size(), 1u);
  EXPECT_EQ(engine().answer_questions("nope", {{"q1", "x"}}, 3000).error().text(), "unknown stream nope");
}

TEST_F(QuestionsTest, TheSameAnswerAgainIsSentAgainWithoutASecondRecord) {
  // The message of the first answer may never have reached the agent; sending it again must work.
  record("posted", "t1", {{"q1", "Which port?"}, {"q2", "Keep the old API?"}});
  ASSERT_TRUE(answer({{"q1", "8080"}}));
  auto again = answer({{"q1", " 8080 "}, {"q2", "yes"}});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, "My answers to the questions you posted:\n\nQ (q1): Which port?\nA: 8080\n\n"
                    "Q (q2): Keep the old API?\nA: yes");
  auto recorded = answered();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].second.answers, (std::vector<QuestionAnswer>{{"q2", "Keep the old API?", "yes"}}));
  ASSERT_TRUE(answer({{"q1", "8080"}, {"q2", "yes"}}));
  EXPECT_EQ(answered().size(), 2u) << "only answers already given: nothing new to record";
}

TEST(AnswerInput, ReadsBothTextKeysAndNamesWhatIsWrong) {
  using Json = nlohmann::ordered_json;
  struct Case {
    Json value;
    std::expected<AnswerInput, std::string> read;
  };
  const std::vector<Case> cases = {
      {{{"id", "q1"}, {"answer", "yes"}, {"extra", 1}}, AnswerInput{"q1", "yes"}},
      {{{"id", "q1"}}, std::unexpected("missing field `answer`")},
      {{{"answer", "yes"}}, std::unexpected("missing field `id`")},
      {{{"id", 5}, {"answer", "yes"}}, std::unexpected("invalid type: integer `5`, expected a string")},
      {Json("q1"), std::unexpected("invalid type: string \"q1\", expected struct AnswerInput")},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerInput::from_json(c.value), c.read) << c.value.dump();
}

}  // namespace
}  // namespace qv_client_core
