/*
 * Records hand-built event lists in a real engine over a temporary store, then checks how
 * tool_groups cuts a turn's tool calls into runs, how a run is keyed and worded, how clip shortens
 * text and which annotation of a target survives. The small builders derive their texts from the
 * call id, so line() can predict what a finished call looks like. In the fixture, stream_of puts a
 * list into a stream of its own and texts reduces the groups of that stream to their wording.
 */
#include "qv_client_core/history/annotate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "qv_model/payload.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::history::annotate {
namespace {

using namespace qv_model;

using Body = std::variant<ToolCall, ToolResult, Permission, Prompt, AgentMessage, FileChange, TurnReverted>;

// The default turn is the one texts() asks for, so a case names a turn only to step outside it.
ToolCall call(std::string id, std::optional<std::string> parent = std::nullopt, std::string turn = "t1") {
  return {.turn_id = std::move(turn), .call_id = std::move(id), .title = "call", .parent_call = std::move(parent)};
}
// The id is copied, not moved, because the output, title and input are built from it afterwards.
ToolResult result(std::string id, std::string turn = "t1") {
  return {.turn_id = std::move(turn), .call_id = id, .status = "completed", .output = "out " + id,
          .title = "Read " + id, .tool_kind = "read", .input = "in " + id};
}
// For "a" this gives "- read Read a | input: in a | completed: out a". A call without a result
// adds no line, which is why some runs below are expected to be the bare head.
std::string line(const std::string& id) { return "- read Read " + id + " | input: in " + id + " | completed: out " + id; }
AgentMessage said() { return {.turn_id = "t1", .block = 0, .text = "thinking"}; }

class AnnotateTest : public ::testing::Test {
 protected:
  qv_testing::TempDir data_;  // before the engine, whose store it holds
  Engine engine_{qv_testing::open_store(data_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}};

  // std::visit passes on the concrete record type, which the engine's record needs. Each body gets
  // a fresh transaction id and a later time, so time order equals list order. The checks are
  // EXPECT because gtest's fatal ones cannot be used in a function that returns a value.
  std::string stream_of(const std::vector<Body>& bodies) {
    auto made = engine_.new_stream("s", std::nullopt, std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(made);
    for (const auto& body : bodies) {
      std::visit([&](const auto& record) { EXPECT_TRUE(engine_.record(made->id, record, TxnId::new_(), now_++)); }, body);
    }
    return made->id;
  }
  std::vector<std::string> texts(const std::vector<Body>& bodies, const std::string& turn = "t1") {
    auto groups = tool_groups(engine_, stream_of(bodies), turn);
    EXPECT_TRUE(groups);
    std::vector<std::string> out;
    for (const auto& [key, text] : *groups) out.push_back(text);
    return out;
  }

  // Starts after the 1000 at which streams are made and is not reset between the cases of a table.
  std::uint64_t now_ = 2000;
};

TEST_F(AnnotateTest, ToolCallsFormRunsBetweenWhatEndsThem) {
  // Answers call "b" with nothing but a status: the kind falls back to "tool" and the other parts
  // stay empty between their separators.
  ToolResult bare{.turn_id = "t1", .call_id = "b", .status = "failed"};
  ToolCall planned = call("p");
  planned.plan = "1. read\n2. write";
  struct Case {
    std::string name;
    std::vector<Body> bodies;
    std::vector<std::string> expected;
  };
  const std::string head = "Tool calls:\n";
  // For the late result: "a" opens run one, the message closes it, "b" opens run two. The result
  // of "a" still goes to run one, and "c" joins run two. As "b" has no result, run two shows "c"
  // alone.
  std::vector<Case> cases = {
      {"a call, its permission and its result are one run",
       {call("a"), Permission{.turn_id = "t1", .call_id = "a", .title = "ok?"}, result("a")},
       {head + line("a")}},
      {"an agent message ends the run", {call("a"), result("a"), said(), call("b"), result("b")},
       {head + line("a"), head + line("b")}},
      {"a nudge does not end the run",
       {call("a"), result("a"), Prompt{.turn_id = "t1", .text = "go on", .nudged = true}, call("b"), result("b")},
       {head + line("a") + "\n" + line("b")}},
      {"an author's prompt does", {call("a"), Prompt{.turn_id = "t1", .text = "now this"}, call("b")}, {head, head}},
      {"a change inside the turn does not end the run",
       {call("a"), FileChange{.turn_id = "t1", .path = "x", .op = "M", .source = "agent"}, call("b")}, {head}},
      {"a change outside any turn does", {call("a"), FileChange{.path = "x", .op = "M", .source = "human"}, call("b")},
       {head, head}},
      {"a late result joins its call's run and leaves the newer run open",
       {call("a"), said(), call("b"), result("a"), call("c"), result("c")}, {head + line("a"), head + line("c")}},
      {"a call joins its parent's run though another is open",
       {call("a"), said(), call("b"), call("c", "a"), result("c")}, {head + line("c"), head}},
      {"a planned call closes the run and is never shown, its result neither",
       {call("a"), planned, result("p"), call("b")}, {head, head}},
      {"a result without title or kind", {call("b"), bare}, {head + "- tool  | input:  | failed: "}},
      {"steps of a reverted turn are skipped and close nothing",
       {call("a"), call("x", std::nullopt, "t0"), result("x", "t0"), call("b"), TurnReverted{.turn_id = "t0"}},
       {head}},
      {"runs of other turns are dropped", {call("a", std::nullopt, "t2"), said(), call("b")}, {head}},
  };
  // Every case gets its own stream, so reusing the same turn and call ids does not mix them.
  for (const auto& c : cases) EXPECT_EQ(texts(c.bodies), c.expected) << c.name;
}

TEST_F(AnnotateTest, ARunIsKeyedByItsTurnAndTheEventThatOpenedIt) {
  std::string stream = stream_of({call("a"), result("a")});
  auto groups = tool_groups(engine_, stream, "t1");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  // The event id is made while recording, so the expected key has to be built from the log: the
  // run is named after its first call, not after the result.
  const auto* first = (*engine_.log(stream))->ordered_of(KnownKind::tool_call).front();
  EXPECT_EQ(groups->front().first, "tools:t1:@" + first->id().to_hex());
  // A turn without events gives an empty list, while a stream the engine does not know is an
  // error.
  EXPECT_EQ(tool_groups(engine_, stream, "t9")->size(), 0u);
  auto unknown = tool_groups(engine_, "nobody", "t1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nobody");
}

TEST(AnnotateClipTest, SqueezesWhiteSpaceAndCutsAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The limit of 240 counts bytes. 239 x's and a two-byte é make 241, and a cut at 240 would split
  // the é, so it moves back to 239. The ellipsis is added on top of the limit.
  std::vector<Case> cases = {
      {"  a \t b\n\nc  ", "a b c"},
      {std::string(240, 'x'), std::string(240, 'x')},
      {std::string(241, 'x'), std::string(240, 'x') + "…"},
      {std::string(239, 'x') + "é", std::string(239, 'x') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.text), c.expected) << c.text.substr(0, 12);
}

TEST_F(AnnotateTest, TheLatestNoteOfATargetWins) {
  auto made = engine_.new_stream("s", std::nullopt, std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(made);
  // The first and third notes share a target with another one between them, so the later text must
  // replace the earlier rather than stand beside it.
  for (auto [target, text] : {std::pair{"tools:t1:@a", "read files"}, std::pair{"changes:t1", "tidied"},
                              std::pair{"tools:t1:@a", "read the lexer"}}) {
    ASSERT_TRUE(engine_.record(made->id, Annotation{.target = target, .text = text}, TxnId::new_(), now_++));
  }
  auto notes = annotations(engine_, made->id);
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, (std::map<std::string, std::string>{{"changes:t1", "tidied"}, {"tools:t1:@a", "read the lexer"}}));
}

}  // namespace
}  // namespace qv_client_core::history::annotate
