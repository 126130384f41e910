// Teammates' requests answered by the stream's scripted agent: a question in
// a read-only turn of its own, one question after another, feedback only once
// the author sends it on, and an answer about a review comment in its thread.
// Each request is written by the teammate's device into the store, as the sync
// will, and the engine read again before the hub starts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/engine/waits.hpp"
#include "qv_client_core/questions/requests.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_testing/store.hpp"

namespace qv_client_core::testing {
namespace {

using qv_model::AgentRequest;
using qv_model::Prompt;

// Compared with the failed tool's whole output, so the text must match to the letter.
const std::string kReadOnly = "this turn answers a teammate's question: files may be read, not written";

// Calls the hub back after each finished turn, as the window's sink does.
class AnsweringSink : public RecordingSink {
 public:
  void turn_finished(const TurnOutcome& outcome) override {
    // The outcome is recorded before the next question is started, so the outcomes stay in the
    // order in which the turns ended.
    RecordingSink::turn_finished(outcome);
    // Does nothing when no hub has been set or the hub is gone.
    if (auto kept = hub.lock()) AgentHub::answer_requests(kept, outcome.stream);
  }
  // Weak, so that the sink does not keep the hub alive.
  std::weak_ptr<AgentHub> hub;
};

// Requests have to be written before the hub is made, because writing one replaces engine_ with a
// newly loaded engine. A test that writes another request later makes a new hub for it.
class TeammateRequests : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // From here sink_ and answering_ are the same object, so what a test reads through sink_ is
    // what the answering sink recorded.
    sink_ = answering_;
  }
  // The sink can only be given the hub once it exists. Starting a hub takes up no question by
  // itself; the tests make the first call to answer_requests.
  std::shared_ptr<AgentHub> start_hub() {
    auto hub = make_hub();
    answering_->hub = hub;
    return hub;
  }

  // Ada's request, sealed on her device into the store; the engine then reads the store again.
  std::string teammate_asks(const std::string& intent, const std::string& text,
                            std::optional<std::string> comment = std::nullopt) {
    std::string id = qv_model::Uuid::new_().to_string();
    save_theirs(AgentRequest{.request_id = id, .op = "ask", .intent = intent, .text = text, .comment = comment});
    return id;
  }
  void save_theirs(const AgentRequest& request) {
    {
      // The inner block releases the lock before reload() replaces the engine that it guards.
      auto engine = engine_->lock();
      auto sealed = (*engine->log(stream_))->seal_next(teammate_, *qv_model::to_payload(request), AgentRequest::KIND,
                                                       "ada", TxnId::new_(), now_ms());
      ASSERT_TRUE(sealed);
      // The event goes into the store only and is not taken into the engine's log, so the engine
      // does not know of it until reload().
      ASSERT_TRUE(engine->store().save(sealed->first, &sealed->second));
    }
    reload();
  }
  // Opens the same database file again and builds an engine for the account "me" from all the
  // streams in it. Whoever still holds the old pointer goes on with the old engine.
  void reload() {
    qv_store::Store store = qv_testing::open_store(folder_.path() / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    ASSERT_TRUE(loaded);
    engine_ = std::make_shared<qv_model::Locked<Engine>>("engine lock",
                                                        Engine(std::move(store), "me", std::nullopt, std::move(loaded->logs)));
  }

  std::vector<engine::requests::RequestView> listed() { return *questions::requests(*engine_->lock(), stream_); }
  // The id must be in the list. The result refers into the vector passed in, so callers keep that
  // vector in a local variable while they use it.
  const engine::requests::RequestView& request(const std::vector<engine::requests::RequestView>& all,
                                               const std::string& id) {
    return *std::ranges::find(all, id, &engine::requests::RequestView::request_id);
  }
  std::vector<engine::waits::WaitView> waits() {
    auto engine = engine_->lock();
    return engine::waits::waits_of(**engine->log(stream_), true, false, std::nullopt);
  }

  std::shared_ptr<AnsweringSink> answering_ = std::make_shared<AnsweringSink>();
  // One device for the whole test, so everything Ada writes in it is sealed by the same sender.
  qv_model::DeviceId teammate_ = qv_model::DeviceId::new_();
};

TEST_F(TeammateRequests, AQuestionIsAnsweredInAReadOnlyTurnOfItsOwn) {
  std::string asked = teammate_asks("question", "write notes.md from ada");
  std::string told = teammate_asks("question", "recall");
  auto hub = start_hub();

  // One call is enough for both questions: it starts the first, and the sink starts the second
  // when the first turn has finished. That is why the prompts are expected in the order asked.
  AgentHub::answer_requests(hub, stream_);
  ASSERT_TRUE(sink_->wait_for_outcomes(2));

  auto outcomes = sink_->outcomes();
  // The message after << is evaluated only if the check fails, which is when there is an error to
  // dereference.
  for (const TurnOutcome& outcome : outcomes) EXPECT_EQ(outcome.error, std::nullopt) << *outcome.error;
  auto prompts = records<Prompt>();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].request, asked);
  EXPECT_EQ(prompts[0].requested_by, "ada");
  EXPECT_EQ(prompts[0].turn_id, outcomes[0].turn);
  EXPECT_EQ(prompts[1].request, told);

  // The write was refused in the agent's own words, and nothing reached the checkout.
  EXPECT_FALSE(fs::exists(repo_ / "notes.md"));
  // Just one tool result for two turns: the refused write of the first question.
  auto results = records<qv_model::ToolResult>();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "failed");
  EXPECT_EQ(results[0].output, kReadOnly);
  // The agent heard who asks and that the turn is read-only.
  EXPECT_TRUE(sink_->wait_for([](const auto& lines) {
    return std::ranges::any_of(lines, [](const std::string& line) {
      // Searched for as a part of a line, since other text may stand around it. Changing the
      // wording of the instruction breaks this test.
      return line.find("ada (a teammate reviewing this stream) asks the question below. Answer it. Do not change any "
                       "files and do not run commands that change anything; this turn is read-only.") != std::string::npos;
    });
  }));

  auto now = listed();
  EXPECT_EQ(request(now, asked).state, "answered");
  EXPECT_EQ(request(now, asked).turn, outcomes[0].turn);
  EXPECT_EQ(request(now, told).state, "answered");
  EXPECT_EQ(waits(), std::vector<engine::waits::WaitView>{}) << "questions are no wait of the author's";
}

TEST_F(TeammateRequests, AQuestionWithTheWordsOfAStoppedPromptFoldsNothing) {
  escape_the_question(start_hub());
  teammate_asks("question", "ask");
  // A second hub is needed, because teammate_asks has put a new engine in place since the first
  // one was made.
  auto hub = start_hub();

  // The read-only turn asks for nothing.
  AgentHub::answer_requests(hub, stream_);
  // The same sink served the first hub, so the stopped turn counts as one outcome and Ada's
  // question as the other.
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  // The last prompt must be Ada's, which shows in its carrying a request; otherwise the check for
  // detours would prove nothing.
  ASSERT_EQ(records<Prompt>().back().request.has_value(), true);

  // Only the author sending the prompt again folds the stopped turn.
  EXPECT_EQ(records<qv_model::Detour>(), std::vector<qv_model::Detour>{});
}

TEST_F(TeammateRequests, FeedbackWaitsUntilTheAuthorSendsItOnOrDeclinesIt) {
  std::string sent = teammate_asks("feedback", "write fb.txt from ada");
  std::string declined = teammate_asks("feedback", "rename everything");
  auto hub = start_hub();
  // Feedback of one kind is told as a single wait with a count. It goes from 2 to 1 when the first
  // is sent on, and after the second is declined the entry disappears instead of staying with a
  // count of 0.
  EXPECT_EQ(waits(), (std::vector<engine::waits::WaitView>{{.kind = "feedback", .count = 2}}));

  AgentHub::answer_requests(hub, stream_);
  EXPECT_FALSE(hub->is_busy(stream_)) << "feedback is never taken up by itself";

  ASSERT_TRUE(AgentHub::send_request(hub, stream_, sent));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes()[0].error, std::nullopt);
  EXPECT_EQ(read_file(repo_ / "fb.txt"), "from ada") << "feedback's turn may change files";
  EXPECT_EQ(waits(), (std::vector<engine::waits::WaitView>{{.kind = "feedback", .count = 1}}));

  // Declining goes straight to the engine and needs neither the hub nor a turn.
  ASSERT_TRUE(questions::decline_request(*engine_->lock(), stream_, declined, now_ms()));
  EXPECT_EQ(waits(), std::vector<engine::waits::WaitView>{});
  auto now = listed();
  EXPECT_EQ(request(now, sent).state, "answered");
  EXPECT_EQ(request(now, declined).state, "declined");

  // A request that was answered, one that was declined and one that never existed are all refused
  // with the same words.
  for (const std::string& gone : {sent, declined, std::string("no-such-request")}) {
    auto again = AgentHub::send_request(hub, stream_, gone);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "that request is no longer waiting");
  }
  // Still the one outcome from before, so the refused calls have started no turn.
  EXPECT_EQ(sink_->outcomes().size(), 1u);
}

TEST_F(TeammateRequests, OneQuestionAtATimeAndATriedOneIsNotStartedAgain) {
  std::string first = teammate_asks("question", "busy 600");
  std::string second = teammate_asks("question", "hello");
  auto hub = start_hub();

  AgentHub::answer_requests(hub, stream_);
  // The first line from the hub shows that its turn is under way, so the two calls below meet a
  // busy stream.
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) { return !lines.empty(); }));
  AgentHub::answer_requests(hub, stream_);  // while the first one's turn runs
  // Sending by hand is refused while a turn runs, but the request is not lost: it stays pending,
  // and the sink starts it once the first turn ends.
  auto busy = AgentHub::send_request(hub, stream_, second);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  ASSERT_TRUE(sink_->wait_for_outcomes(2));

  auto prompts = records<Prompt>();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].request, first);
  EXPECT_EQ(prompts[1].request, second);
  // Once both are answered nothing starts again.
  AgentHub::answer_requests(hub, stream_);
  EXPECT_FALSE(hub->is_busy(stream_));
  EXPECT_EQ(records<Prompt>().size(), 2u);
}

TEST_F(TeammateRequests, AQuestionWhoseTurnFailedBeforeItsPromptWaitsUntilTheAuthorSendsIt) {
  std::string asked = teammate_asks("question", "hello");
  // The stub exits when a session is asked for, so the turn fails before any prompt is recorded.
  auto hub = make_stub_hub({{"STUB_EXIT_ON", "session/new"}});
  // This hub does not come from start_hub(), so the sink has to be given it here.
  answering_->hub = hub;

  AgentHub::answer_requests(hub, stream_);
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // Its finished turn looked again, and found the one question tried already.
  AgentHub::answer_requests(hub, stream_);
  EXPECT_FALSE(hub->is_busy(stream_));
  // The memory of a tried question holds back only the automatic start; the author may send it
  // again as long as it is pending.
  ASSERT_TRUE(AgentHub::send_request(hub, stream_, asked));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));

  for (const TurnOutcome& failed : sink_->outcomes()) {
    // No turn id, since no prompt was recorded that could have given it one.
    EXPECT_EQ(failed.turn, "");
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->starts_with("ada's question could not be answered: ")) << *failed.error;
  }
  EXPECT_EQ(sink_->outcomes().size(), 2u);
  EXPECT_TRUE(records<Prompt>().empty());
  // A failure before the prompt does not use up the request.
  EXPECT_EQ(listed()[0].state, "pending");
}

TEST_F(TeammateRequests, AStreamDrivenElsewhereNeverAnswersByItselfAndSendingSaysWhy) {
  // Ada's own stream, followed here.
  StreamLog theirs(qv_model::StreamId::new_());
  {
    auto engine = engine_->lock();
    auto meta = theirs.seal_next(teammate_, *qv_model::to_payload(qv_model::StreamMeta{.title = "t", .repo = repo_.string()}),
                                 qv_model::KnownKind::stream_meta, "ada", TxnId::new_(), 1000);
    // The stream's first event is taken into the log before the request is sealed, so the second
    // seal_next works on a log that already holds it. Both events also go into the store, from
    // which reload() builds the engine.
    ASSERT_TRUE(meta && theirs.ingest(meta->first, meta->second));
    ASSERT_TRUE(engine->store().save(meta->first, &meta->second));
    AgentRequest ask{.request_id = "r1", .op = "ask", .intent = "question", .text = "hello"};
    auto asked = theirs.seal_next(teammate_, *qv_model::to_payload(ask), AgentRequest::KIND, "ada", TxnId::new_(), 2000);
    ASSERT_TRUE(asked && engine->store().save(asked->first, &asked->second));
  }
  // The fixture's helpers read stream_, so from here on they all work on Ada's stream.
  stream_ = theirs.stream().to_string();
  reload();
  auto hub = start_hub();

  AgentHub::answer_requests(hub, stream_);
  EXPECT_FALSE(hub->is_busy(stream_));
  // The call itself succeeds. The refusal comes later as the outcome of a failed turn, unlike the
  // busy stream or the request no longer waiting, which are refused at once.
  ASSERT_TRUE(AgentHub::send_request(hub, stream_, "r1"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));

  TurnOutcome failed = sink_->outcomes()[0];
  EXPECT_EQ(failed.turn, "");
  EXPECT_EQ(failed.error, "ada's question could not be answered: this stream is driven from its author's machine; "
                          "follow along, comment and chat here");
  EXPECT_TRUE(records<Prompt>().empty());
}

TEST_F(TeammateRequests, AnAnswerAboutAReviewCommentJoinsItsThread) {
  struct Case {
    const char* name;
    std::string question;
    // Only the beginning of the reply, as what follows it is not fixed here, such as the reason
    // for a failure.
    std::string answer;
  };
  const Case cases[] = {
      {"answered", "hello", "Hel"},
      {"the turn failed", "fail", "The agent could not answer: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string root;
    {
      auto engine = engine_->lock();
      auto comment = review::add_comment(*engine, stream_, {.path = "README.md", .side = "new", .line = 1, .line_text = " hello "},
                                         "why this greeting?", now_ms());
      ASSERT_TRUE(comment);
      root = comment->id;
    }
    teammate_asks("question", c.question, root);
    // Each case needs its own hub, because teammate_asks replaces the engine. The sink and the
    // stream are shared by both cases, so outcomes are counted from the number before.
    auto hub = start_hub();
    std::size_t before = sink_->outcomes().size();

    AgentHub::answer_requests(hub, stream_);
    ASSERT_TRUE(sink_->wait_for_outcomes(before + 1));

    // The answer joins the thread after the turn's end was told.
    std::vector<engine::comments::CommentState> replies;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         replies.empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The lock is held for this statement only, so the hub can write the reply between two
      // rounds.
      engine::comments::CommentStates states = *engine::comments::comment_states(*engine_->lock(), stream_);
      for (const auto& [id, state] : states) {
        // Replies are picked by their parent, so the one from the first case is not counted in the
        // second.
        if (state.parent == root) replies.push_back(state);
      }
    }
    // Also reached when the ten seconds have run out, and then fails with no replies.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].body.starts_with(c.answer)) << replies[0].body;
    // A failed turn's reply is marked as the agent's and names who asked, just like a real answer.
    EXPECT_TRUE(replies[0].agent);
    EXPECT_EQ(replies[0].asked_by, "ada");
  }
}

}  // namespace
}  // namespace qv_client_core::testing
