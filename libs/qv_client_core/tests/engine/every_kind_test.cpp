// Every kind the recording path writes comes back from the store, in order.

#include <gtest/gtest.h>

#include <functional>

#include "engine/engine_fixture.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using testing::EngineFixture;

class EveryKindTest : public EngineFixture {};

// Each kind is recorded once, the engine is rebuilt from the store file, and the events are
// compared twice: by id for order and completeness, then by decoding each payload against the
// record that went in.
TEST_F(EveryKindTest, RecordedEventsReadBackAfterAStart) {
  std::string id = new_stream("every kind", 1000);
  // One check per record type: record it, and later decode what the store gave back.
  std::vector<std::pair<KnownKind, std::function<bool(const StreamLog&, const Event&)>>> checks;
  // Raised before each record, so the times run from 2001 upwards, after the stream's own 1000,
  // and the log's order is the order of the calls below.
  std::uint64_t now = 2000;
  // The record's type is known only inside this call. It is captured in the check stored here,
  // which lets one list hold checks for different types.
  auto add = [&]<class R>(R record) {
    auto view = engine().record(id, record, TxnId::new_(), ++now);
    ASSERT_TRUE(view) << view.error().text();
    // Keeps its own copy of the record, and takes the log and event as arguments, since the ones
    // in use now are gone once the engine restarts.
    checks.emplace_back(R::KIND, [record](const StreamLog& log, const Event& event) {
      auto back = qv_log::decoded<R>(log, event);
      // A payload that can't be decoded makes the check false rather than being read.
      return back && *back == record;
    });
  };
  add(StreamMeta{.title = "renamed"});
  add(TurnStart{.turn_id = "t1", .agent = "claude", .config = {{"mode", "Mode", "fast", "Fast"}}});
  add(Prompt{.turn_id = "t1", .text = "fix the parser", .attachments = {"notes.txt"}});
  // The data is 3000 bytes long, so a payload much larger than the others makes the trip too.
  add(Attachment{.turn_id = "t1", .name = "notes.txt", .mime = "text/plain", .data = Bytes(3000, 'n')});
  add(AgentMessage{.turn_id = "t1", .block = 0, .text = "looking"});
  add(Thought{.turn_id = "t1", .block = 1, .text = "hmm"});
  add(ToolCall{.turn_id = "t1", .call_id = "c1", .title = "Run tests", .plan = "step one"});
  add(Permission{.turn_id = "t1", .call_id = "c1", .title = "Run tests", .decision = "allow_once", .by = "me",
                 .choice = "Allow"});
  // The diff has no old text, which must come back as absent and not as an empty string.
  add(ToolResult{.turn_id = "t1", .call_id = "c1", .status = "completed", .output = "ok",
                 .diffs = {{"a.txt", std::nullopt, "new"}}});
  // Forty characters is the length of a git object id in hex; the repeated letters differ from
  // record to record so that mixed-up fields would show.
  add(FileChange{.turn_id = "t1", .path = "a.txt", .op = "A", .new_blob = std::string(40, 'a'), .source = "agent"});
  // 0.1 has no exact binary form, and the check compares with ==, so the cost must come back bit
  // for bit.
  add(TurnEnd{.turn_id = "t1", .stop_reason = "end_turn", .usage = TurnUsage{.input_tokens = 5, .cost = 0.1}});
  add(TurnReverted{.turn_id = "t1", .restored = {"a.txt"}});
  add(Detour{.detour_id = "d1", .op = "fold", .turns = {"t1"}, .lesson = "try smaller steps", .by = "me"});
  add(SessionForked{.session = "s2", .from_session = "s1", .after_turn = "t1", .message_id = "m1"});
  add(HumanEdit{.snapshot_before = std::string(40, 'b'), .snapshot_after = std::string(40, 'c'), .written = {"a.txt"}});
  add(HeadMoved{.to = std::string(40, 'd'), .commits = {"dddddd a commit"}});
  add(Comment{.comment_id = "k1", .op = "add", .body = "why?",
              .anchor = CommentAnchor{.path = "a.txt", .side = "new", .line = 1, .line_text = "new"}});
  add(GateResult{.gate = "tests", .head = std::string(40, 'e'), .verdict = "pending", .summary = "running",
                 .recheck_ms = 99, .needs_author = true});
  // A negative time must survive as well, so the field can't be stored as unsigned.
  add(CommitObserved{.sha = std::string(40, 'f'), .subject = "a commit", .relation = "created",
                     .identity = CommitIdentity{.author = "me@x", .authored = -5, .message = "m"}});
  add(Rewrite{.old = {std::string(40, 'f')}, .new_ = std::string(40, '1'), .subject = "a commit", .cause = "amend"});
  add(Annotation{.target = "changes:t1", .text = "added a.txt"});
  add(ContextSummary{.text = "so far", .model = "m"});
  add(StreamOrigin{.from_stream = "other", .from_title = "before", .summary = "it began"});
  add(AgentRequest{.request_id = "r1", .op = "ask", .intent = "question", .text = "why?"});
  add(LandIntent{.state = "on", .target = "main", .switch_after = true});
  add(AgentQuestion{.op = "posted", .turn_id = "t1", .questions = {{"q00000001", "which?", {"a", "b"}, std::nullopt}}});
  // Goes through post_chat instead of add, so it has no entry in checks. It is the last event,
  // which keeps the positions of the others in step, and the comparison of ids covers it.
  ASSERT_TRUE(engine().post_chat(id, "hello searchable world", ++now));
  std::vector<Hash32> recorded;
  // Copied as values because start() destroys the log these events live in.
  for (const Event* event : (*engine().log(id))->ordered()) recorded.push_back(event->id());

  start();
  const StreamLog& log = **engine().log(id);
  std::vector<Hash32> loaded;
  for (const Event* event : log.ordered()) loaded.push_back(event->id());
  // Equal lists show that nothing was lost, added or reordered; what each event contains is left
  // to the loop below.
  EXPECT_EQ(loaded, recorded);
  // The first meta sits at position 0 with no check of its own, so check 0 belongs to position 1.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const Event& event = *log.ordered_at(i + 1);  // after the stream's first meta
    SCOPED_TRACE(event.header().kind.as_str());
    EXPECT_EQ(event.header().kind, checks[i].first);
    EXPECT_TRUE(checks[i].second(log, event));
  }

  // The chat went into the search index, with a snippet around the word.
  auto hits = engine().store().search({"searchable"}, std::nullopt, 10);
  ASSERT_TRUE(hits) << hits.error().text();
  // Only the chat holds this word, so a second hit would mean it was indexed twice.
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().kind, "chat");
  EXPECT_EQ(hits->front().stream, id);
  EXPECT_NE(hits->front().snippet.find("searchable"), std::string::npos) << hits->front().snippet;
}

TEST_F(EveryKindTest, SearchFindsNewestFirstOnceFlushed) {
  std::string id = new_stream();
  ASSERT_TRUE(engine().post_chat(id, "parser bug in the lexer", 2000));
  ASSERT_TRUE(engine().post_chat(id, "the parser is fixed", 3000));
  // The same engine that took the posts is still running here, with no restart in between, so the
  // index is flushed before the store is searched.
  engine().flush_search_index();
  // The limit of 10 is well above the two matches, so it can't hide an extra hit from the size
  // check.
  auto hits = engine().store().search({"parser"}, std::nullopt, 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  // The chat from 3000 comes before the one from 2000, the reverse of the order in which they were
  // posted.
  EXPECT_EQ(hits->front().at, 3000);
  EXPECT_EQ(hits->back().at, 2000);
}

}  // namespace
}  // namespace qv_client_core
