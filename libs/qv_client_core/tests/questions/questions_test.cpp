// The agent's questions folded from the stream, and the author's answers:
// recorded per turn, carried to the agent as one message, refused as they must be.

#include <gtest/gtest.h>

#include <set>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/questions/questions.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using engine::questions::Question;
using questions::AnswerInput;
using testing::EngineFixture;

class QuestionsTest : public EngineFixture {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because the stream is made through it.
    EngineFixture::SetUp();
    stream_ = new_stream();
  }
  // Records one event of the agent's questions in `turn`; the transaction it was recorded under.
  TxnId record(const std::string& op, const std::string& turn, std::vector<std::pair<std::string, std::string>> asked) {
    // Writes the event straight to the log and skips the checks of post_questions(), so a test can
    // pick its own question ids and turn names.
    AgentQuestion body{.op = op, .turn_id = turn};
    for (auto& [id, text] : asked) body.questions.push_back({.id = std::move(id), .text = std::move(text)});
    TxnId txn = TxnId::new_();
    EXPECT_TRUE(engine().record(stream_, body, txn, 2000));
    return txn;
  }
  std::vector<std::pair<TxnId, AgentQuestion>> answered() {
    // The first star unwraps the result of log(), the second follows the pointer in it; the stream
    // must exist.
    const StreamLog& log = **engine().log(stream_);
    std::vector<std::pair<TxnId, AgentQuestion>> out;
    for (const Event* event : log.ordered_of(KnownKind::agent_question)) {
      auto body = qv_log::decoded<AgentQuestion>(log, *event);
      // Pairs each record with its transaction, so a test can see which post an answer was filed
      // under.
      if (body && body->op == "answered") out.emplace_back(event->header().txn, std::move(*body));
    }
    return out;
  }
  // One state per question, in the order the questions were first posted.
  std::vector<Question::State> states() {
    std::vector<Question::State> out;
    for (const Question& question : engine::questions::questions_of(**engine().log(stream_)))
      out.push_back(question.state);
    return out;
  }
  EngineResult<std::string> answer(std::vector<AnswerInput> answers) {
    return questions::answer_questions(engine(), stream_, answers, 3000);
  }

  std::string stream_;
};

TEST_F(QuestionsTest, AnswersGoToTheirQuestionsTurnsAndFormOneMessage) {
  TxnId first = record("posted", "t1", {{"q1", "Which port?"}, {"q2", "Keep the old API?"}});
  TxnId second = record("posted", "t2", {{"q3", "Tabs or spaces?"}});
  // q2 was posted in t1 but is moved under t2. Its answer must still be filed with t1, where it
  // was asked.
  record("moved", "t2", {{"q2", "Keep the old API?"}});
  EXPECT_EQ(states(), (std::vector{Question::State::open, Question::State::moved, Question::State::open}));

  // The answers are out of order on purpose. The message follows the order given here, texts are
  // trimmed, and the blank second answer to q1 is dropped without replacing 8080.
  auto message = answer({{"q3", " spaces\n"}, {"q1", "8080"}, {"q2", "yes"}, {"q1", "  "}});
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message,
            "My answers to the questions you posted:\n\n"
            "Q (q3): Tabs or spaces?\nA: spaces\n\n"
            "Q (q1): Which port?\nA: 8080\n\n"
            "Q (q2): Keep the old API?\nA: yes");
  auto recorded = answered();
  // Four answers give two records, one for each post, each carrying that post's transaction and
  // turn. The record for t2 comes first because q3 was answered first.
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
  // Leaves exactly one record, which the count after the loop is measured against.
  ASSERT_TRUE(answer({{"q1", "8080"}}));
  struct Case {
    std::vector<AnswerInput> answers;
    std::string error;
  };
  // In the last two cases the answer to q2 is fine by itself, but one bad answer refuses the whole
  // set, so q2 must not be recorded either. An empty list and an answer of only whitespace are
  // treated alike.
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
  EXPECT_EQ(questions::answer_questions(engine(), "nope", {{"q1", "x"}}, 3000).error().text(), "unknown stream nope");
}

TEST_F(QuestionsTest, TheSameAnswerAgainIsSentAgainWithoutASecondRecord) {
  // The message of the first answer may never have reached the agent; sending it again must work.
  record("posted", "t1", {{"q1", "Which port?"}, {"q2", "Keep the old API?"}});
  ASSERT_TRUE(answer({{"q1", "8080"}}));
  // Trimmed, " 8080 " equals the answer on record, so it is accepted again; a different text for
  // q1 would be refused. The message repeats both answers, while the new record holds q2 alone.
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

// Posting and moving the agent's questions, with a turn under way unless a case says otherwise.
class PostingTest : public QuestionsTest {
 protected:
  void SetUp() override {
    // The stream must exist before a turn can be recorded in it.
    QuestionsTest::SetUp();
    turn_ = start_turn();
  }
  // The turn's id is a fresh transaction id written as text, but the event itself is recorded
  // under another one.
  std::string start_turn() {
    std::string turn = TxnId::new_().to_string();
    EXPECT_TRUE(engine().record(stream_, TurnStart{.turn_id = turn, .agent = "fake"}, TxnId::new_(), 1500));
    return turn;
  }
  void end_turn(const std::string& turn) {
    // The time 1600 is earlier than the 2500 of the posts that may come before this call; the turn
    // still counts as ended.
    EXPECT_TRUE(engine().record(stream_, TurnEnd{.turn_id = turn}, TxnId::new_(), 1600));
  }
  // Sets only the text; the ids are left empty for post_questions() to give.
  static std::vector<AskedQuestion> asking(std::vector<std::string> texts) {
    std::vector<AskedQuestion> out;
    for (std::string& text : texts) out.push_back({.text = std::move(text)});
    return out;
  }
  EngineResult<std::vector<std::string>> post(std::vector<AskedQuestion> asked) {
    return questions::post_questions(engine(), stream_, asked, 2500);
  }
  // Events that do not decode as a question are skipped, as are those with another `op`.
  std::vector<AgentQuestion> recorded(const std::string& op) {
    const StreamLog& log = **engine().log(stream_);
    std::vector<AgentQuestion> out;
    for (const Event* event : log.ordered_of(KnownKind::agent_question)) {
      auto body = qv_log::decoded<AgentQuestion>(log, *event);
      if (body && body->op == op) out.push_back(std::move(*body));
    }
    return out;
  }
  std::string turn_;
};

TEST_F(PostingTest, RefusesWhatTheServiceDoesNotTake) {
  struct Case {
    std::vector<AskedQuestion> asked;
    std::string error;
  };
  // Eleven is one above the limit, and the next test posts ten, the most allowed. The number in
  // "question 2 has no text" counts from 1.
  const std::vector<Case> cases = {
      {{}, "post from 1 to 10 questions at a time"},
      {asking({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}), "post from 1 to 10 questions at a time"},
      {asking({"Which port?", " \n\t"}), "question 2 has no text"},
  };
  for (const Case& c : cases) {
    auto refused = post(c.asked);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().text(), c.error);
  }
  // "Which port?" was a proper question, but the blank one beside it kept the whole post from
  // being recorded.
  EXPECT_TRUE(recorded("posted").empty());
  // Up to here a turn was under way, so the errors above came from the questions themselves. From
  // here on a proper question is refused for want of a turn.
  end_turn(turn_);
  auto idle = post(asking({"Which port?"}));
  ASSERT_FALSE(idle);
  EXPECT_TRUE(idle.error().text().starts_with("no turn is under way: questions are posted while working on one."));
  EXPECT_EQ(questions::post_questions(engine(), "nope", asking({"x"}), 1).error().text(), "unknown stream nope");
}

TEST_F(PostingTest, GivesOpenQuestionsTheirIdsAndNewOnesFreshIds) {
  auto ten = post(asking({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  ASSERT_TRUE(ten) << ten.error().text();
  std::set<std::string> distinct(ten->begin(), ten->end());
  EXPECT_EQ(distinct.size(), 10u);
  // An id is a q followed by eight lowercase hex digits, nine characters in all.
  for (const std::string& id : *ten) {
    EXPECT_EQ(id.size(), 9u);
    EXPECT_EQ(id[0], 'q');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  }

  // Questions are matched without regard to case, outer whitespace or the width of inner gaps, so
  // the last two are one question and this text is the same as "Which port should it use?" below.
  auto again = post(asking({"  which\tPORT  should it use?", "Tabs or spaces?", "tabs  or spaces?"}));
  ASSERT_TRUE(again);
  ASSERT_TRUE(post(asking({"Which port should it use?"})));
  auto repeats = post(asking({"WHICH port should it use?"}));
  ASSERT_TRUE(repeats);
  EXPECT_EQ((*again)[1], (*again)[2]) << "a repeat in the same post";
  EXPECT_EQ((*repeats)[0], (*again)[0]) << "the same words";
  auto posts = recorded("posted");
  // Four posts give two records: the ten numbered questions, then the port and the tabs question.
  // The other two posts only named open questions.
  ASSERT_EQ(posts.size(), 2u) << "a post of only open questions records nothing";
  ASSERT_EQ(posts[1].questions.size(), 2u);
  // The record keeps the first wording, trimmed at its ends only; the loose matching does not
  // change what is stored.
  EXPECT_EQ(posts[1].questions[0].text, "which\tPORT  should it use?");
  EXPECT_EQ(posts[1].turn_id, turn_);

  // Answered and moved questions are asked anew.
  ASSERT_TRUE(questions::answer_questions(engine(), stream_, {{(*again)[0], "8080"}}, 2600));
  end_turn(turn_);
  // Twelve questions were posted and one was answered, so eleven are left to move. The turn has to
  // end first, since nothing moves while one is under way.
  ASSERT_EQ(questions::move_open_questions(engine(), stream_, 2700), 11u);
  // Posting needs a turn, and the first one has ended.
  start_turn();
  auto anew = post(asking({"Which port should it use?", "Tabs or spaces?"}));
  ASSERT_TRUE(anew);
  EXPECT_NE((*anew)[0], (*again)[0]);
  EXPECT_NE((*anew)[1], (*again)[1]);
}

TEST_F(PostingTest, TidiesChoicesAndContext) {
  // Of the twelve choices two are blank and one repeats "a" once trimmed, which leaves nine; the
  // limit of eight then cuts "i".
  AskedQuestion asked{.text = "Pick one",
                      .choices = {" a ", "b", "", "a", "c", "d", "  ", "e", "f", "g", "h", "i"},
                      .context = "  why\n\tnot  "};
  // This is 303 characters long: 299 x, a space, é, y and z. The first 300 are kept, up to and
  // including the space, and the ellipsis follows them.
  AskedQuestion long_context{.text = "Second", .context = std::string(299, 'x') + " é" + "yz"};
  AskedQuestion blank_context{.text = "Third", .context = " \n "};
  ASSERT_TRUE(post({asked, long_context, blank_context}));
  auto posted = recorded("posted").at(0).questions;
  EXPECT_EQ(posted[0].choices, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
  EXPECT_EQ(posted[0].context, "why not");
  EXPECT_EQ(posted[1].context, std::string(299, 'x') + " …");
  // A context of only whitespace becomes no context, not an empty text.
  EXPECT_EQ(posted[2].context, std::nullopt);
  // Exactly 300 characters fit and get no ellipsis.
  EXPECT_EQ(questions::one_line(std::string(300, 'x')), std::string(300, 'x'));
}

TEST_F(PostingTest, MovesOpenQuestionsOnlyOnceTheAgentHasStopped) {
  EXPECT_EQ(questions::has_open_questions(engine(), stream_), false);
  auto ids = post({{.text = "Which port?", .choices = {"80", "8080"}, .context = "the proxy"}, {.text = "Answered?"}});
  ASSERT_TRUE(ids);
  EXPECT_EQ(questions::has_open_questions(engine(), stream_), true);
  // A turn under way is no error: the call succeeds and moves nothing.
  EXPECT_EQ(questions::move_open_questions(engine(), stream_, 2600), 0u) << "a turn is under way";
  // With one of the two answered, the count of 1 after the turn's end shows that answered
  // questions stay where they are.
  ASSERT_TRUE(questions::answer_questions(engine(), stream_, {{(*ids)[1], "yes"}}, 2600));
  end_turn(turn_);
  EXPECT_EQ(questions::move_open_questions(engine(), stream_, 2700), 1u);
  auto moved = recorded("moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].turn_id, turn_);
  // The move carries the whole question again, with its id, choices and context, and not just a
  // reference to the post.
  EXPECT_EQ(moved[0].questions,
            (std::vector<AskedQuestion>{{(*ids)[0], "Which port?", {"80", "8080"}, std::string("the proxy")}}));
  EXPECT_EQ(questions::has_open_questions(engine(), stream_), false);
  EXPECT_EQ(questions::move_open_questions(engine(), stream_, 2800), 0u) << "none open";
}

TEST_F(PostingTest, TheTurnUnderWayMayBeAnOlderOneNeverEnded) {
  // The turn from SetUp() is still open, so two are under way now and the later one is reported.
  // Ending it brings the older one back.
  std::string later = start_turn();
  auto under_way = questions::turn_under_way(engine(), stream_);
  // Two layers are checked: the outer one says whether the stream could be read, the inner one
  // whether a turn is under way.
  ASSERT_TRUE(under_way && *under_way);
  EXPECT_EQ((*under_way)->first, later);
  end_turn(later);
  under_way = questions::turn_under_way(engine(), stream_);
  ASSERT_TRUE(under_way && *under_way);
  EXPECT_EQ((*under_way)->first, turn_);
  end_turn(turn_);
  under_way = questions::turn_under_way(engine(), stream_);
  // With both turns ended the call still succeeds, and only the inner value is empty.
  ASSERT_TRUE(under_way);
  EXPECT_FALSE(*under_way);
}

TEST(AnswerInput, ReadsBothTextKeysAndNamesWhatIsWrong) {
  using Json = nlohmann::ordered_json;
  struct Case {
    Json value;
    std::expected<AnswerInput, std::string> read;
  };
  // Unknown keys are ignored, while a missing key, a value of the wrong type and a value that is
  // no object each get their own message.
  const std::vector<Case> cases = {
      {{{"id", "q1"}, {"answer", "yes"}, {"extra", 1}}, AnswerInput{"q1", "yes"}},
      {{{"id", "q1"}}, std::unexpected("missing field `answer`")},
      {{{"answer", "yes"}}, std::unexpected("missing field `id`")},
      {{{"id", 5}, {"answer", "yes"}}, std::unexpected("invalid type: integer `5`, expected a string")},
      {Json("q1"), std::unexpected("invalid type: string \"q1\", expected struct AnswerInput")},
  };
  // Compares the whole result, so a wrong value and a wrong error text both fail, and the JSON is
  // printed to name the case.
  for (const Case& c : cases) EXPECT_EQ(AnswerInput::from_json(c.value), c.read) << c.value.dump();
}

}  // namespace
}  // namespace qv_client_core
