/*
 * Checks how one recorded event becomes an EventView and how that view is written as JSON. Most
 * tests are tables: each case starts a new LogBuilder, records one event, hands the log and the
 * event to view, and compares the result with the expected fields. prompt_data and parse_json are
 * called directly, without a log. Two ways to have little to show are kept apart: a payload that
 * is not held, which for some kinds marks the view as dropped, and a held payload that gives no
 * rendering, which leaves dropped false. The last tests fix the JSON form, including its key order
 * and its nulls.
 */
#include "qv_client_core/engine/view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/log_builder.hpp"
#include "engine/view_checks.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model::payload;
using namespace testing;
using nlohmann::json;


TEST(EventView, HeaderFieldsComeFromTheEvent) {
  LogBuilder log;
  // This first event exists only to push the second one to sequence number 2, so that a view that
  // took its header from the wrong event would show in seq, text and wall time.
  log.record(Chat{.body = "first"});
  Event event = log.record(Chat{.body = "second"}, kNow + 5);

  EventView shown = view(log.log(), event);

  EXPECT_EQ(shown.id, event.id().to_hex());
  EXPECT_EQ(shown.kind, "chat");
  EXPECT_EQ(shown.author, "ana");
  EXPECT_EQ(shown.device, "0190a000-0000-7000-8000-0000000000d1");
  EXPECT_EQ(shown.seq, 2u);
  EXPECT_EQ(shown.wall_ms, kNow + 5);
  EXPECT_EQ(shown.text, "second");
  // A plain event whose payload is held has all three flags false; the other tests change the
  // conditions or set the flags by hand.
  EXPECT_FALSE(shown.reverted);
  EXPECT_FALSE(shown.withheld);
  EXPECT_FALSE(shown.dropped);
}

// Each row fixes which fields of a record reach text, detail, turn, block, context and data. A
// field left out of the expected value stays at its default, so a row also says what must not
// appear: the redact record carries a turn id, yet its row expects no turn.
TEST(EventView, ConversationAndTurnKinds) {
  struct Case {
    const char* name;
    Content content;
    Rendered expected;
  };
  // Free text is kept as written, as the chat with its spaces, markup and newline shows. Fallbacks
  // have rows of their own: a turn end shows its error "boom" rather than the stop reason
  // "end_turn", shows the stop reason when there is no error, and has no text when it has neither.
  // A token count gives "1234 tokens" only if the total is known; input tokens alone give no
  // detail. A permission without a decision is written as "cancelled", in the detail and in data.
  const std::vector<Case> cases = {
      {"chat", content(Chat{.body = "  hi <b>\n"}), {.text = "  hi <b>\n"}},
      {"stream meta", content(StreamMeta{.title = "Fix the parser", .branch = "fix"}), {.text = "Fix the parser"}},
      {"turn start, bare", content(TurnStart{.turn_id = kTurn, .agent = "claude"}), {.text = "claude", .turn = kTurn}},
      {"turn start, resumed session",
       content(TurnStart{.turn_id = kTurn, .agent = "claude", .session = "s1", .resumed = true}),
       {.text = "claude", .detail = "resumed session", .turn = kTurn}},
      {"prompt",
       content(Prompt{.turn_id = kTurn, .text = "do it", .attachments = {"a.png", "b.txt"}, .context = "ctx", .steered = true}),
       {.text = "do it", .detail = "a.png, b.txt", .turn = kTurn, .context = "ctx", .data = data(R"({"steered":true})")}},
      {"prompt, plain", content(Prompt{.turn_id = kTurn, .text = "go"}), {.text = "go", .turn = kTurn}},
      {"attachment",
       content(Attachment{.turn_id = kTurn, .name = "shot.png", .mime = "image/png", .data = Bytes(2048)}),
       {.text = "shot.png", .detail = "image/png \u00b7 2.0 KB", .turn = kTurn}},
      {"agent message", content(AgentMessage{.turn_id = kTurn, .block = 3, .text = "Done."}),
       {.text = "Done.", .turn = kTurn, .block = 3}},
      {"thought", content(Thought{.turn_id = kTurn, .block = 0, .text = "hmm"}), {.text = "hmm", .turn = kTurn, .block = 0}},
      {"tool call",
       content(ToolCall{.turn_id = kTurn, .call_id = "c1", .title = "Read a.rs", .tool_kind = "read",
                     .input = R"({"path":"a.rs","limit":5})", .tool_name = "Read", .parent_call = "c0", .plan = "p"}),
       {.text = "Read a.rs", .detail = "read", .turn = kTurn,
        .data = data(R"({"callId":"c1","input":{"limit":5,"path":"a.rs"},"kind":"read","parentCall":"c0",
                         "plan":"p","title":"Read a.rs","toolName":"Read"})")}},
      {"tool call, bare",
       content(ToolCall{.turn_id = kTurn, .call_id = "c1", .title = "ls -la", .input = "ls -la"}),
       {.text = "ls -la", .turn = kTurn,
        .data = data(R"({"callId":"c1","input":"ls -la","kind":null,"parentCall":null,"plan":null,
                         "title":"ls -la","toolName":null})")}},
      {"tool result",
       content(ToolResult{.turn_id = kTurn, .call_id = "c1", .status = "completed", .output = "ok", .truncated = true,
                       .title = "Edit", .tool_kind = "edit", .input = "[1]",
                       .diffs = {{.path = "a.rs", .new_text = "new"}, {.path = "b.rs", .old_text = "x", .new_text = "y"}},
                       .tool_name = "Edit"}),
       {.text = "completed", .detail = "ok", .turn = kTurn,
        .data = data(R"({"callId":"c1","diffs":[{"newText":"new","oldText":null,"path":"a.rs"},
                         {"newText":"y","oldText":"x","path":"b.rs"}],"input":[1],"kind":"edit","output":"ok",
                         "parentCall":null,"status":"completed","title":"Edit","toolName":"Edit","truncated":true})")}},
      {"tool result, bare",
       content(ToolResult{.turn_id = kTurn, .call_id = "c1", .status = "failed"}),
       {.text = "failed", .turn = kTurn,
        .data = data(R"({"callId":"c1","diffs":[],"input":null,"kind":null,"output":null,"parentCall":null,
                         "status":"failed","title":null,"toolName":null,"truncated":false})")}},
      {"permission",
       content(Permission{.turn_id = kTurn, .call_id = "c1", .title = "Run make", .decision = "allow_once", .by = "ana",
                       .choice = "Allow"}),
       {.text = "Run make", .detail = "allow_once by ana", .turn = kTurn,
        .data = data(R"({"by":"ana","callId":"c1","choice":"Allow","decision":"allow_once"})")}},
      {"permission, cancelled",
       content(Permission{.turn_id = kTurn, .call_id = "c1", .title = "Run make", .by = "agent"}),
       {.text = "Run make", .detail = "cancelled by agent", .turn = kTurn,
        .data = data(R"({"by":"agent","callId":"c1","choice":null,"decision":"cancelled"})")}},
      {"file change, renamed",
       content(FileChange{.turn_id = kTurn, .path = "b.rs", .old_path = "a.rs", .op = "rename", .source = "agent"}),
       {.text = "rename a.rs \u2192 b.rs", .detail = "agent", .turn = kTurn}},
      {"file change, by the author", content(FileChange{.path = "a.rs", .op = "M", .source = "human"}),
       {.text = "M a.rs", .detail = "human"}},
      {"redact", content(Redact{.payload_hash = std::string(64, 'a'), .reason = "a secret", .turn_id = kTurn}),
       {.text = "Withheld from the team: a secret"}},
      {"context summary", content(ContextSummary{.text = "so far", .model = "m1"}),
       {.text = "Context compressed", .detail = "so far", .data = data(R"({"model":"m1"})")}},
      {"agent request", content(AgentRequest{.request_id = "r1", .op = "ask", .intent = "question", .text = "why?"}),
       {.text = "why?", .detail = "question", .data = data(R"({"intent":"question","op":"ask","requestId":"r1"})")}},
      {"agent question, posted",
       content(AgentQuestion{.op = "posted", .turn_id = kTurn,
                          .questions = {{.id = "q1", .text = "Which?", .choices = {"a", "b"}, .context = "c"},
                                        {.id = "q2", .text = "Sure?"}}}),
       {.text = "Which?\nSure?", .turn = kTurn,
        .data = data(R"({"answers":[],"op":"posted","questions":[
                         {"choices":["a","b"],"context":"c","id":"q1","text":"Which?"},
                         {"choices":[],"context":null,"id":"q2","text":"Sure?"}]})")}},
      {"agent question, answered",
       content(AgentQuestion{.op = "answered", .turn_id = kTurn,
                          .questions = {{.id = "q1", .text = "Which?"}},
                          .answers = {{.id = "q1", .question = "Which?", .answer = "a"},
                                      {.id = "q2", .question = "Sure?", .answer = "yes"}}}),
       {.text = "Which?: a\nSure?: yes", .turn = kTurn,
        .data = data(R"({"answers":[{"answer":"a","id":"q1","question":"Which?"},
                         {"answer":"yes","id":"q2","question":"Sure?"}],"op":"answered",
                         "questions":[{"choices":[],"context":null,"id":"q1","text":"Which?"}]})")}},
      {"agent question, answered without answers", content(AgentQuestion{.op = "answered", .turn_id = kTurn}),
       {.text = "", .turn = kTurn, .data = data(R"({"answers":[],"op":"answered","questions":[]})")}},
      {"stream origin", content(StreamOrigin{.from_stream = "s0", .from_title = "Old", .summary = "sum"}),
       {.text = "Old", .detail = "sum", .data = data(R"({"fromStream":"s0","model":null})")}},
      {"annotation", content(Annotation{.target = "why:x", .text = "because", .model = "m"}),
       {.text = "because", .detail = "why:x", .data = data(R"({"model":"m","target":"why:x"})")}},
      {"human edit", content(HumanEdit{.snapshot_before = "s0", .snapshot_after = "s1"}),
       {.text = "Edited outside the agent", .detail = "s1"}},
      {"turn end, failed",
       content(TurnEnd{.turn_id = kTurn, .stop_reason = "end_turn", .error = "boom", .skipped = {"big.bin"},
                    .usage = TurnUsage{.total_tokens = 1234}}),
       {.text = "boom", .detail = "1234 tokens", .turn = kTurn,
        .data = data(R"({"error":"boom","skipped":["big.bin"],"stopReason":"end_turn"})")}},
      {"turn end, usage without a total",
       content(TurnEnd{.turn_id = kTurn, .stop_reason = "end_turn", .usage = TurnUsage{.input_tokens = 5}}),
       {.text = "end_turn", .turn = kTurn, .data = data(R"({"error":null,"skipped":[],"stopReason":"end_turn"})")}},
      {"turn end, interrupted", content(TurnEnd{.turn_id = kTurn}),
       {.turn = kTurn, .data = data(R"({"error":null,"skipped":[],"stopReason":null})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log for each case keeps earlier rows from affecting the event, so rows can be added or
    // moved freely.
    LogBuilder log;
    Event event = log.record(c.content);
    EventView shown = view(log.log(), event);
    expect_rendered(shown, c.expected);
    // Every payload in this table is held, so even the rows that expect no text, such as the
    // interrupted turn end, must not count as dropped.
    EXPECT_FALSE(shown.dropped);
  }
}

// The detail of a turn start is a list of optional parts joined by a middle dot, in the order
// session, version, choices. With no part left the detail is absent, not an empty string.
TEST(EventView, TurnStartDetail) {
  struct Case {
    const char* name;
    TurnStart start;
    std::optional<std::string> detail;
  };
  // The three choices cover the three ways a setting is shown. A value of "true" shows the name,
  // "fast"; a value of "false" shows nothing; another value shows its label, "Opus" rather than
  // "opus" or "Model".
  const std::vector<ConfigChoice> choices = {
      {.id = "fast", .name = "fast", .value = "true", .label = "on"},
      {.id = "plan", .name = "plan", .value = "false", .label = "off"},
      {.id = "model", .name = "Model", .value = "opus", .label = "Opus"},
  };
  // With everything set, the session gives "new session", then come the version "1.2", "fast" and
  // "Opus", while the plan choice drops out without leaving an extra separator. The resumed flag
  // counts only together with a session, so the last row expects no detail.
  const std::vector<Case> cases = {
      {"nothing to tell", {.agent = "a"}, std::nullopt},
      {"everything",
       {.agent = "a", .agent_version = "1.2", .config = choices, .session = "s"},
       "new session \u00b7 1.2 \u00b7 fast \u00b7 Opus"},
      {"only choices that are off", {.agent = "a", .config = {choices[1]}}, std::nullopt},
      {"a version only", {.agent = "a", .agent_version = "0.9"}, "0.9"},
      {"resumed without a session says nothing", {.agent = "a", .resumed = true}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder log;
    EXPECT_EQ(view(log.log(), log.record(c.start)).detail, c.detail);
  }
}

// A prompt can carry several marks at once, but its data tells only one main case, chosen by
// precedence. Rows that set two marks fix which one wins.
TEST(EventView, PromptData) {
  struct Case {
    const char* name;
    Prompt prompt;
    // An absent value means that the prompt has no data at all, which is different from data that
    // holds a JSON null.
    std::optional<json> expected;
  };
  // The rows show a teammate's request winning over a check, a check over via, via over steered,
  // and steered over woken. A nudged prompt is written as steered too, even though its own steered
  // flag is false. redoOf stands outside this choice: it is added to whichever case won, as in
  // check "lint" with redoOf "d1", or forms the object alone.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"a teammate's request wins over a check",
       {.requested_by = "bo", .check = "lint"},
       data(R"({"request":null,"requestedBy":"bo"})")},
      {"request with its id", {.request = "r1", .requested_by = "bo"}, data(R"({"request":"r1","requestedBy":"bo"})")},
      {"check", {.check = "lint", .via = "vim"}, data(R"({"check":"lint"})")},
      {"via", {.via = "vim", .steered = true}, data(R"({"via":"vim"})")},
      {"nudged", {.steered = false, .nudged = true}, data(R"({"nudged":true,"steered":true})")},
      {"steered", {.steered = true, .woken_by = "make"}, data(R"({"steered":true})")},
      {"woken", {.woken_by = "make\nnpm test"}, data(R"({"wokenBy":"make\nnpm test","wokenFrom":null})")},
      {"woken from", {.woken_by = "make", .woken_from = "t1"}, data(R"({"wokenBy":"make","wokenFrom":"t1"})")},
      {"redo alone", {.redo_of = "d1"}, data(R"({"redoOf":"d1"})")},
      {"redo joins the case", {.check = "lint", .redo_of = "d1"}, data(R"({"check":"lint","redoOf":"d1"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // prompt_data reads only the record, so no event has to be recorded here, and the result is
    // compared before view puts it into an EventView.
    EXPECT_EQ(prompt_data(c.prompt), c.expected);
  }
}

// The detail of an attachment is its mime type, or "file" when there is none, followed by the
// size. The rows sit on both sides of each change of unit.
TEST(EventView, AttachmentSizes) {
  struct Case {
    std::size_t bytes;
    std::optional<std::string> mime;
    std::string detail;
  };
  // The unit is chosen from the byte count before rounding. 1023 stays in bytes and 1024 becomes
  // 1.0 KB; 1048575 is still below one MB, so it is divided by 1024 and rounds to 1024.0 KB, and
  // one byte more gives 1.0 MB. The ties are real ones, because 1.25 and 1.75 have exact binary
  // forms; 1300 / 1024 is about 1.27 and rounds up to 1.3 as usual.
  const std::vector<Case> cases = {
      {0, "text/plain", "text/plain \u00b7 0 B"},
      {12, std::nullopt, "file \u00b7 12 B"},
      {1023, std::nullopt, "file \u00b7 1023 B"},
      {1024, std::nullopt, "file \u00b7 1.0 KB"},
      {1280, std::nullopt, "file \u00b7 1.2 KB"},  // 1.25: a tie goes to the even digit
      {1300, std::nullopt, "file \u00b7 1.3 KB"},
      {1536, std::nullopt, "file \u00b7 1.5 KB"},
      {1792, std::nullopt, "file \u00b7 1.8 KB"},  // 1.75: a tie goes to the even digit
      {1048575, std::nullopt, "file \u00b7 1024.0 KB"},
      {1048576, std::nullopt, "file \u00b7 1.0 MB"},
      {1310720, std::nullopt, "file \u00b7 1.2 MB"},  // 1.25 MB
      {2621440, std::nullopt, "file \u00b7 2.5 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    LogBuilder log;
    // Only the length of the data enters the expected detail; the fill value plays no part.
    Event event = log.record(Attachment{.turn_id = kTurn, .name = "f", .mime = c.mime, .data = Bytes(c.bytes, 7)});
    EXPECT_EQ(view(log.log(), event).detail, c.detail);
  }
}

// parse_json accepts text that may or may not be JSON, such as a tool's input. Text that does not
// parse comes back whole as a JSON string, so a shell command is a normal input here and not an
// error.
TEST(EventView, ParseJson) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    // The expected values are JSON too: nullptr stands for a JSON null and a plain literal for a
    // JSON string. The input "quoted" with its quotation marks therefore parses to the bare word.
    json expected;
  };
  // Parsing is all or nothing: an object followed by a second one is kept as the full text instead
  // of yielding the first object. Absent and empty input differ as well, the first giving null and
  // the second an empty string.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, nullptr},
      {"an object", R"({"b":1,"a":[true,null]})", data(R"({"a":[true,null],"b":1})")},
      {"a number", "42", 42},
      {"a JSON string", R"("quoted")", "quoted"},
      {"a shell command", "git status --short", "git status --short"},
      {"a value and more", R"({"a":1} {"b":2})", R"({"a":1} {"b":2})"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_json(c.text), c.expected);
  }
}

// Covers events whose payload is not held. The kind decides what the reader is told, since the
// record itself cannot be read.
TEST(EventView, MissingPayload) {
  struct Case {
    const char* name;
    Content content;
    std::optional<std::string> text;
    // True where the view must still name a turn although the payload, which normally supplies the
    // turn id, is not there.
    bool has_turn;
    bool dropped;
  };
  // The payload must not be empty: the last two rows use the same kinds with an empty payload and
  // expect neither a text nor the dropped flag.
  const Payload some{Bytes(300, 1)};
  // Thoughts, tool calls, tool results and permissions count as dropped and keep their turn, but
  // only the thought gets a sentence in place of its content. The other kinds, including an open
  // one, say that their author withheld the content, and are not marked as dropped.
  const std::vector<Case> cases = {
      {"thought", {KnownKind::thought, some}, "(this thinking was not kept)", true, true},
      {"tool call", {KnownKind::tool_call, some}, std::nullopt, true, true},
      {"tool result", {KnownKind::tool_result, some}, std::nullopt, true, true},
      {"permission", {KnownKind::permission, some}, std::nullopt, true, true},
      {"agent message", {KnownKind::agent_message, some}, "(content withheld by its author)", false, false},
      {"chat", {KnownKind::chat, some}, "(content withheld by its author)", false, false},
      {"comment", {KnownKind::comment, some}, "(content withheld by its author)", false, false},
      {"open kind", {Kind::from_name("custom"), some}, "(content withheld by its author)", false, false},
      {"empty thought", {KnownKind::thought, Payload{}}, std::nullopt, false, false},
      {"empty chat", {KnownKind::chat, Payload{}}, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder log;
    // The last argument records the event without keeping its payload, which is the condition
    // under test; the other tests leave it at its default.
    Event event = log.record(c.content, kNow, /*held=*/false);
    EventView shown = view(log.log(), event);
    Rendered expected{.text = c.text};
    // With no payload to read, the turn is expected to equal the transaction id of the log, not
    // kTurn.
    if (c.has_turn) expected.turn = log.txn.to_string();
    expect_rendered(shown, expected);
    EXPECT_EQ(shown.dropped, c.dropped);
  }
}

TEST(EventView, NoRenderingForKindsWithoutRenderer) {
  // The payload is a valid chat record, so an empty rendering cannot be put down to unreadable
  // bytes; it has to follow from the kind.
  const Payload held = *to_payload(Chat{.body = "x"});
  // Known kinds without a rendering and one open kind are treated alike. Giving one of these kinds
  // a rendering means taking it out of this list.
  for (Kind kind : {Kind(KnownKind::session_forked), Kind(KnownKind::comment), Kind(KnownKind::merge),
                    Kind(KnownKind::countersign), Kind(KnownKind::branch_rewritten), Kind(KnownKind::lock),
                    Kind::from_name("custom")}) {
    SCOPED_TRACE(kind.as_str());
    LogBuilder log;
    EventView shown = view(log.log(), log.record({kind, held}));
    // The header is still filled in, so such an event stays visible under its own kind name, even
    // with no text.
    EXPECT_EQ(shown.kind, kind.as_str());
    expect_rendered(shown, {});
    EXPECT_FALSE(shown.dropped);
  }
}

TEST(EventView, NoRenderingForPayloadsThatAreNotTheKindsRecord) {
  // Every named kind, with a payload that is no record at all and with a record of another kind.
  const Payload not_a_map{Bytes{0x01}};
  // This one is a well-formed record, but it belongs to a review. It checks that a kind does not
  // render a record merely because it can be decoded.
  const Payload unrelated = *to_payload(Review{.review_id = "r", .verdict = "approve"});
  // The cast relies on the known kinds being numbered from zero without gaps up to the count, so
  // that a newly added kind is covered without a change here.
  for (int i = 0; i < qv_model::kind::kKnownKindCount; ++i) {
    Kind kind(static_cast<KnownKind>(i));
    // For a review the second payload would be its own record and not an unrelated one.
    if (kind.is(KnownKind::review)) continue;
    SCOPED_TRACE(kind.as_str());
    for (const Payload& payload : {not_a_map, unrelated}) {
      LogBuilder log;
      EventView shown = view(log.log(), log.record({kind, payload}));
      expect_rendered(shown, {});
      // An unreadable payload is still a held one, so the event must not be reported as dropped.
      EXPECT_FALSE(shown.dropped);
    }
  }
}

// The dumped strings are compared whole, so a key that is moved, renamed, added or left out fails
// the test.
TEST(EventView, JsonFormWritesFifteenKeysInOrder) {
  LogBuilder log;
  // The input has its keys out of order on purpose: inside data, objects are written with sorted
  // keys, so z before a comes out as a before z, while the outer fifteen keys keep their fixed
  // order.
  Event rendered = log.record(ToolCall{.turn_id = kTurn, .call_id = "c1", .title = "Run", .input = R"({"z":1,"a":2})"});
  // A kind without a rendering shows the other extreme: text, detail, turn, block, context and
  // data are written as null rather than omitted. Being the second event in the same log, it has
  // seq 2.
  Event bare = log.record(Content{KnownKind::lock, Payload{Bytes{0xa0}}}, kNow + 1);

  // In the format string a doubled brace stands for one literal brace, and a single pair is filled
  // with an argument, in order of appearance.
  EXPECT_EQ(to_json(view(log.log(), rendered)).dump(),
            fmt::format(R"({{"id":"{}","kind":"tool_call","author":"ana","device":"{}","seq":1,"wallMs":{},)"
                        R"("text":"Run","detail":null,"turn":"{}","block":null,"context":null,)"
                        R"("reverted":false,"withheld":false,"dropped":false,)"
                        R"("data":{{"callId":"c1","input":{{"a":2,"z":1}},"kind":null,"parentCall":null,)"
                        R"("plan":null,"title":"Run","toolName":null}}}})",
                        rendered.id().to_hex(), log.device.to_string(), kNow, kTurn));
  EXPECT_EQ(to_json(view(log.log(), bare)).dump(),
            fmt::format(R"({{"id":"{}","kind":"lock","author":"ana","device":"{}","seq":2,"wallMs":{},)"
                        R"("text":null,"detail":null,"turn":null,"block":null,"context":null,)"
                        R"("reverted":false,"withheld":false,"dropped":false,"data":null}})",
                        bare.id().to_hex(), log.device.to_string(), kNow + 1));
}

TEST(EventView, JsonFormWritesBlockAndFlags) {
  LogBuilder log;
  EventView shown = view(log.log(), log.record(Thought{.turn_id = kTurn, .block = 4, .text = "t"}));
  // The flags are set on the view by hand, because this test is about writing them and not about
  // how view or a later step decides them. All three differ from the false that the previous test
  // expects.
  shown.reverted = true;
  shown.withheld = true;
  shown.dropped = true;
  nlohmann::ordered_json written = to_json(shown);
  // On a JSON value that can be changed, the index operator adds a null for a missing key, so a
  // key that was not written shows up as a failed comparison and not as an exception.
  EXPECT_EQ(written["block"], 4);
  EXPECT_EQ(written["reverted"], true);
  EXPECT_EQ(written["withheld"], true);
  EXPECT_EQ(written["dropped"], true);
}

}  // namespace
}  // namespace qv_client_core
