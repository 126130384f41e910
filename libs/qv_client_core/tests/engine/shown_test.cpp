#include "qv_client_core/engine/shown.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/comments.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model::payload;
using namespace testing;
using engine::shown::Entry;
using engine::shown::StreamEvents;
using nlohmann::json;

const std::string kOtherTurn = "0190a000-0000-7000-8000-0000000000f1";
const CommentAnchor kAnchor{.path = "src/a.rs", .side = "new", .line = 12, .line_text = "let x = 1;", .turn = kTurn};

class ShownTest : public EngineFixture {
 public:
  template <qv_model::WritableBody R>
  EventView add(const std::string& stream, const R& body) {
    auto recorded = engine().record(stream, body, qv_model::TxnId::new_(), now_ += 10);
    EXPECT_TRUE(recorded) << recorded.error().text();
    return recorded.value_or(EventView{});
  }

  template <qv_model::WritableBody R>
  EventView add_as(const std::string& author, const std::string& stream, const R& body) {
    engine().set_identity(author, std::nullopt);
    EventView added = add(stream, body);
    engine().set_identity("me", std::nullopt);
    return added;
  }

  std::vector<EventView> shown_of(const std::string& stream) {
    auto events = engine().stream_events(stream);
    EXPECT_TRUE(events) << events.error().text();
    return events ? std::move(*events).into_vec() : std::vector<EventView>{};
  }

  // The shown view of the event `added`, or none when it is hidden.
  std::optional<EventView> shown_as(const std::string& stream, const EventView& added) {
    for (EventView& v : shown_of(stream)) {
      if (v.id == added.id) return v;
    }
    return std::nullopt;
  }

  std::uint64_t now_ = kNow;
};

template <qv_model::WritableBody R>
std::string hash_of(const R& body) {
  return qv_model::to_payload(body)->hash().to_hex();
}

TEST_F(ShownTest, UnknownStreamsAreRefused) {
  for (std::string id : {"nope", "0190a000-0000-7000-8000-000000000bad"}) {
    auto events = engine().stream_events(id);
    ASSERT_FALSE(events) << id;
    EXPECT_EQ(events.error().text(), "unknown stream " + id);
  }
}

TEST_F(ShownTest, PlainEventsShowTheirCachedViewsInLogOrder) {
  std::string stream = new_stream();
  EventView hello = add(stream, Chat{.body = "hello"});
  EventView answer = add(stream, AgentMessage{.turn_id = kTurn, .block = 0, .text = "hi"});

  std::vector<EventView> shown = shown_of(stream);

  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].kind, "stream_meta");
  EXPECT_EQ(shown[1], hello);
  EXPECT_EQ(shown[2], answer);
}

TEST_F(ShownTest, IterationYieldsTheSameViewsAsTheList) {
  std::string stream = new_stream();
  add(stream, Chat{.body = "hello"});
  add(stream, AgentRequest{.request_id = "r1", .op = "decline"});  // hidden
  add(stream, TurnReverted{.turn_id = kTurn});                      // replaced
  auto events = engine().stream_events(stream);
  ASSERT_TRUE(events);

  std::vector<EventView> iterated(events->begin(), events->end());

  EXPECT_EQ(iterated, std::move(*events).into_vec());
  EXPECT_EQ(iterated.size(), 3u);
}

TEST_F(ShownTest, OnlyTheAskingRequestEventShowsItsCurrentState) {
  struct Case {
    const char* name;
    std::function<void(ShownTest&, const std::string&)> after;  // what follows the ask
    std::string expected_data;
  };
  const std::vector<Case> cases = {
      {"pending", [](ShownTest&, const std::string&) {},
       R"({"comment":"c1","intent":"question","requestId":"r1","state":"pending","turn":null})"},
      {"taken up by a prompt",
       [](ShownTest& t, const std::string& stream) {
         t.add(stream, Prompt{.turn_id = kTurn, .text = "answer it", .request = "r1", .requested_by = "bo"});
       },
       R"({"comment":"c1","intent":"question","requestId":"r1","state":"answered","turn":")" + kTurn + R"("})"},
      {"declined",
       [](ShownTest& t, const std::string& stream) {
         t.add(stream, AgentRequest{.request_id = "r1", .op = "decline"});
       },
       R"({"comment":"c1","intent":"question","requestId":"r1","state":"declined","turn":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = new_stream();
    EventView ask = add_as("bo", stream,
                           AgentRequest{.request_id = "r1", .op = "ask", .intent = "question", .text = "why?",
                                        .comment = "c1"});
    add(stream, AgentRequest{.request_id = "r-unknown", .op = "decline"});
    c.after(*this, stream);

    std::vector<EventView> requests;
    for (EventView& v : shown_of(stream)) {
      if (v.kind == "agent_request") requests.push_back(v);
    }

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, ask.id);
    EXPECT_EQ(requests[0].text, "why?");
    EXPECT_EQ(requests[0].data, json::parse(c.expected_data));
  }
}

TEST(ShownWithRequest, HidesEveryEventButAnAskOfAKnownRequest) {
  const std::map<std::string, engine::requests::RequestView> requests = {
      {"r1", {.request_id = "r1", .intent = "feedback", .state = "answered", .turn = kTurn}},
  };
  struct Case {
    const char* name;
    std::optional<json> data;
    std::optional<json> expected;  // none: hidden
  };
  const std::vector<Case> cases = {
      {"no data", std::nullopt, std::nullopt},
      {"no request id", json{{"op", "ask"}}, std::nullopt},
      {"request id not a string", json{{"requestId", 1}, {"op", "ask"}}, std::nullopt},
      {"unknown request", json{{"requestId", "r2"}, {"op", "ask"}}, std::nullopt},
      {"a decline", json{{"requestId", "r1"}, {"op", "decline"}}, std::nullopt},
      {"no op", json{{"requestId", "r1"}}, std::nullopt},
      {"the ask", json{{"requestId", "r1"}, {"op", "ask"}, {"intent", "question"}},
       json{{"comment", nullptr}, {"intent", "feedback"}, {"requestId", "r1"}, {"state", "answered"}, {"turn", kTurn}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventView v{.kind = "agent_request", .text = "words", .data = c.data};

    engine::shown::Override result = engine::shown::with_request(v, requests);

    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (!result) continue;
    EXPECT_EQ(result->data, c.expected);
    EXPECT_EQ(result->text, "words");
  }
}

TEST_F(ShownTest, ACommentThreadShowsOnceAtItsAddingEventWithItsLatestState) {
  std::string stream = new_stream();
  EventView first = add(stream, Comment{.comment_id = "c1", .op = "add", .body = "typo", .anchor = kAnchor});
  EventView edit = add(stream, Comment{.comment_id = "c1", .op = "edit", .body = "typo here"});
  EventView reply = add_as("bo", stream,
                           Comment{.comment_id = "c2", .op = "add", .body = "fixed", .anchor = kAnchor, .parent = "c1"});
  EventView resolve = add_as("bo", stream, Comment{.comment_id = "c2", .op = "resolve"});
  add(stream, Comment{.comment_id = "c3", .op = "add", .body = "gone soon", .anchor = kAnchor});
  add(stream, Comment{.comment_id = "c3", .op = "delete"});
  add(stream, Comment{.comment_id = "c-unknown", .op = "edit", .body = "x"});

  std::vector<EventView> comments;
  for (EventView& v : shown_of(stream)) {
    if (v.kind == "comment") comments.push_back(v);
  }

  ASSERT_EQ(comments.size(), 2u);
  const json anchor = json::parse(R"({"fromSnapshot":null,"line":12,"lineText":"let x = 1;","path":"src/a.rs",
                                      "side":"new","toSnapshot":null,"turn":")" + kTurn + R"("})");
  EXPECT_EQ(comments[0].id, first.id);
  EXPECT_EQ(comments[0].text, "typo here");
  EXPECT_EQ(comments[0].detail, "src/a.rs:12");
  EXPECT_EQ(comments[0].data, (json{{"agent", false}, {"anchor", anchor}, {"askedBy", nullptr}, {"commentId", "c1"},
                                    {"edited", true}, {"parent", nullptr}, {"resolvedBy", "bo"}}));
  EXPECT_EQ(comments[1].id, reply.id);
  EXPECT_EQ(comments[1].text, "fixed");
  EXPECT_EQ(comments[1].data, (json{{"agent", false}, {"anchor", anchor}, {"askedBy", nullptr}, {"commentId", "c2"},
                                    {"edited", false}, {"parent", "c1"}, {"resolvedBy", "bo"}}));
  EXPECT_NE(comments[0].id, edit.id);
  EXPECT_NE(comments[1].id, resolve.id);
}

TEST(ShownWithComment, HidesEveryEventButTheAddOfALiveComment) {
  const std::map<std::string, engine::comments::CommentState> states = {
      {"c1", {.author = "me", .body = "now", .anchor = kAnchor, .asked_by = "bo", .agent = true}},
      {"c2", {.author = "me", .body = "old", .anchor = kAnchor, .deleted = true}},
  };
  struct Case {
    const char* name;
    std::optional<engine::shown::CommentOp> comment;
    const std::map<std::string, engine::comments::CommentState>* states;
    bool shown;
  };
  const std::map<std::string, engine::comments::CommentState> none;
  const std::vector<Case> cases = {
      {"no decoded comment", std::nullopt, &states, false},
      {"no thread states", engine::shown::CommentOp{"c1", "add"}, &none, false},
      {"unknown comment", engine::shown::CommentOp{"c9", "add"}, &states, false},
      {"an edit", engine::shown::CommentOp{"c1", "edit"}, &states, false},
      {"a resolve", engine::shown::CommentOp{"c1", "resolve"}, &states, false},
      {"another op", engine::shown::CommentOp{"c1", "pin"}, &states, false},
      {"a deleted comment", engine::shown::CommentOp{"c2", "add"}, &states, false},
      {"the add", engine::shown::CommentOp{"c1", "add"}, &states, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::shown::Override result = engine::shown::with_comment(EventView{.kind = "comment"}, c.comment, *c.states);

    ASSERT_EQ(result.has_value(), c.shown);
    if (!result) continue;
    EXPECT_EQ(result->text, "now");
    EXPECT_EQ((*result->data)["agent"], true);
    EXPECT_EQ((*result->data)["askedBy"], "bo");
  }
}

TEST_F(ShownTest, EventsOfAnUndoneTurnAreRevertedButNotTheUndoingEvent) {
  std::string stream = new_stream();
  EventView prompt = add(stream, Prompt{.turn_id = kTurn, .text = "do it"});
  EventView message = add(stream, AgentMessage{.turn_id = kTurn, .block = 0, .text = "done"});
  EventView other = add(stream, AgentMessage{.turn_id = kOtherTurn, .block = 0, .text = "other"});
  EventView chat = add(stream, Chat{.body = "no turn"});
  EventView undo = add(stream, TurnReverted{.turn_id = kTurn});

  struct Case {
    const char* name;
    const EventView* event;
    bool reverted;
  };
  const std::vector<Case> cases = {
      {"prompt of the turn", &prompt, true}, {"message of the turn", &message, true},
      {"another turn", &other, false},       {"no turn", &chat, false},
      {"the undoing event", &undo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shown = shown_as(stream, *c.event);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->reverted, c.reverted);
    EventView unmarked = *shown;
    unmarked.reverted = false;
    EXPECT_EQ(unmarked, *c.event);
  }
}

TEST_F(ShownTest, WithheldEventsKeepTheirDataOrTakeTheRedactionsFacts) {
  std::string stream = new_stream();
  ToolCall call{.turn_id = kTurn, .call_id = "call-1", .title = "Read a file"};
  EventView tool = add(stream, call);
  Chat secret{.body = "secret"};
  EventView chat = add(stream, secret);
  Chat plain{.body = "plain"};
  EventView quiet = add(stream, plain);
  add(stream, Redact{.payload_hash = hash_of(call), .reason = "r", .turn_id = kOtherTurn, .call_id = "x", .block = 9});
  add(stream, Redact{.payload_hash = hash_of(secret), .reason = "first", .turn_id = "t-old"});
  add(stream, Redact{.payload_hash = hash_of(secret), .reason = "later", .turn_id = kOtherTurn, .call_id = "call-2",
                     .block = 4});
  add(stream, Redact{.payload_hash = hash_of(plain), .reason = "r"});
  add(stream, TurnReverted{.turn_id = kOtherTurn});

  struct Case {
    const char* name;
    const EventView* event;
    EventView expected;
  };
  auto with = [](EventView v, auto change) {
    v.withheld = true;
    change(v);
    return v;
  };
  const std::vector<Case> cases = {
      {"a view with data keeps its own", &tool, with(tool, [](EventView&) {})},
      {"a view without data takes the last redaction's turn, block and call, and its turn is undone", &chat,
       with(chat,
            [](EventView& v) {
              v.turn = kOtherTurn;
              v.block = 4;
              v.data = json{{"callId", "call-2"}};
              v.reverted = true;
            })},
      {"a redaction naming no call gives no data", &quiet, with(quiet, [](EventView&) {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_as(stream, *c.event), c.expected);
  }
}

TEST_F(ShownTest, AViewKeepsItsContentWhenTheStreamGrows) {
  std::string stream = new_stream();
  add(stream, Chat{.body = "one"});
  auto before = engine().stream_events(stream);
  ASSERT_TRUE(before);
  std::vector<EventView> seen(before->begin(), before->end());

  EXPECT_EQ(shown_of(stream), seen);  // nothing new: equal lists
  EventView next = add(stream, Chat{.body = "two"});
  add(stream, AgentRequest{.request_id = "r1", .op = "ask", .intent = "question", .text = "?"});
  std::vector<EventView> after = shown_of(stream);

  EXPECT_EQ(std::vector<EventView>(before->begin(), before->end()), seen);
  ASSERT_EQ(after.size(), seen.size() + 2);
  EXPECT_EQ(after[seen.size()], next);
}

TEST_F(ShownTest, ACallOnAnUnchangedStreamRendersNothing) {
  std::string stream = new_stream();
  auto first = engine().stream_events(stream);
  auto second = engine().stream_events(stream);
  ASSERT_TRUE(first && second);

  EXPECT_EQ(&*first->begin(), &*second->begin());
}

TEST_F(ShownTest, TheLeastRecentlyViewedOfNineStreamsIsEvicted) {
  struct Case {
    const char* name;
    std::vector<int> then_viewed;  // indexes of other streams, 0 the watched one
    bool still_cached;
  };
  const std::vector<Case> cases = {
      {"seven others", {1, 2, 3, 4, 5, 6, 7}, true},
      {"eight others", {1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"eight others, watched one viewed again in between", {1, 2, 3, 4, 5, 6, 7, 0, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();  // a fresh engine, so a fresh cache
    std::vector<std::string> streams;
    for (int i = 0; i < 9; ++i) streams.push_back(new_stream("s" + std::to_string(i)));
    add(streams[0], Chat{.body = "watched"});
    auto watched = engine().stream_events(streams[0]);
    ASSERT_TRUE(watched);

    for (int i : c.then_viewed) ASSERT_TRUE(engine().stream_events(streams[i]));
    auto again = engine().stream_events(streams[0]);
    ASSERT_TRUE(again);

    EXPECT_EQ(&*watched->begin() == &*again->begin(), c.still_cached);
    EXPECT_EQ(std::vector<EventView>(again->begin(), again->end()),
              std::vector<EventView>(watched->begin(), watched->end()));
  }
}

// Refreshing a cache entry, on logs built by hand: here events can sort before
// covered ones and payloads can arrive after their events.

const qv_model::DeviceId kOtherDevice = *qv_model::DeviceId::parse("0190a000-0000-7000-8000-0000000000d2");

std::vector<EventView> cached_views(const Entry& entry) {
  std::vector<EventView> views;
  for (const auto& chunk : entry.chunks) {
    for (const engine::shown::Shown& s : *chunk) views.push_back(s.view);
  }
  return views;
}

std::vector<EventView> rendered_afresh(const qv_log::StreamLog& log) {
  std::vector<EventView> views;
  for (const Event* event : log.ordered()) views.push_back(view(log, *event));
  return views;
}

TEST(ShownRefresh, AnEntryAlwaysMatchesAFreshRenderingOfTheLog) {
  struct Case {
    const char* name;
    std::function<void(LogBuilder&)> change;
    bool first_chunk_kept;
  };
  const std::vector<Case> cases = {
      {"nothing new", [](LogBuilder&) {}, true},
      {"appended events", [](LogBuilder& b) { b.record(Chat{.body = "later"}, kNow + 100); }, true},
      {"a chunk filled and a new one begun",
       [](LogBuilder& b) {
         for (int i = 0; i < 600; ++i) b.record(Chat{.body = std::to_string(i)}, kNow + 100 + i);
       },
       true},
      {"an event that sorts before covered ones",
       [](LogBuilder& b) {
         qv_log::StreamLog other(b.stream);
         auto early = other.seal_next(kOtherDevice, content(Chat{.body = "early"}).payload, KnownKind::chat, "bo",
                                      b.txn, kNow - 1000);
         ASSERT_TRUE(early);
         ASSERT_TRUE(b.log().ingest(early->first, early->second));
       },
       false},
      {"a payload that arrives after its event",
       [](LogBuilder& b) {
         const Event& late = *b.log().ordered_at(1);
         ASSERT_TRUE(b.log().ingest(late, content(Chat{.body = "arrived"}).payload));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder built;
    built.record(Chat{.body = "first"}, kNow);
    built.record(content(Chat{.body = "arrived"}), kNow + 1, /*held=*/false);
    Entry entry;
    engine::shown::refresh(entry, built.log());
    ASSERT_EQ(cached_views(entry), rendered_afresh(built.log()));
    const engine::shown::Chunk* first_chunk = entry.chunks.front().get();

    c.change(built);
    engine::shown::refresh(entry, built.log());

    EXPECT_EQ(cached_views(entry), rendered_afresh(built.log()));
    EXPECT_EQ(entry.covered, built.log().size());
    EXPECT_EQ(entry.chunks.front().get() == first_chunk, c.first_chunk_kept);
    for (std::size_t i = 0; i + 1 < entry.chunks.size(); ++i)
      EXPECT_EQ(entry.chunks[i]->size(), engine::shown::kChunkSize);
  }
}

TEST(ShownRefresh, AChunkHandedOutIsCopiedBeforeItGrows) {
  LogBuilder built;
  built.record(Chat{.body = "first"});
  Entry entry;
  engine::shown::refresh(entry, built.log());
  std::shared_ptr<const engine::shown::Chunk> handed_out = entry.chunks.back();

  built.record(Chat{.body = "second"}, kNow + 1);
  engine::shown::refresh(entry, built.log());

  EXPECT_EQ(handed_out->size(), 1u);
  EXPECT_NE(entry.chunks.back().get(), handed_out.get());
  EXPECT_EQ(entry.chunks.back()->size(), 2u);
}

}  // namespace
}  // namespace qv_client_core
