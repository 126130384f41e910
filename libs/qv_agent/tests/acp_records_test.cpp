// The protocol's methods and records: the exact JSON the program writes, the
// records it reads from agents, and how those readings fail.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_agent/acp.hpp"

namespace qv_agent::acp {
namespace {

// Compares the JSON built for an agent with fixed texts, character by character, and feeds the
// readers JSON texts from case tables. The readers differ in how they fail. An unknown stop reason
// is kept as text, and unreadable usage vanishes from an otherwise good prompt answer, although
// the usage reader itself reports an error. An agent's request that does not read becomes a
// `RequestError` to answer with. The tests share no state and can run in any order.
TEST(AcpRecordsWriting, PromptBlocksWriteTheirExactJson) {
  struct Case {
    const char* name;
    PromptBlock block;
    const char* expected;
  };
  // Both resource blocks have the type "resource" and differ by the key `text` or `blob` inside.
  // An absent mime type is written as null, so the key is present in either case. In the escaping
  // case the block holds a bare quote and newline, and the backslashes appear only when the JSON
  // is dumped.
  const Case cases[] = {
      {"text", {PromptBlock::Text{"hi"}}, R"({"text":"hi","type":"text"})"},
      {"text is copied, the writer escapes", {PromptBlock::Text{"a \"b\"\n"}}, R"({"text":"a \"b\"\n","type":"text"})"},
      {"image: type, mime type and data only",
       {PromptBlock::Image{"image/png", "iVBORw0="}},
       R"({"data":"iVBORw0=","mimeType":"image/png","type":"image"})"},
      {"text resource",
       {PromptBlock::TextResource{"file:///w/a.c", "text/x-c", "int x;"}},
       R"({"resource":{"mimeType":"text/x-c","text":"int x;","uri":"file:///w/a.c"},"type":"resource"})"},
      {"text resource without a mime type",
       {PromptBlock::TextResource{"file:///w/a", std::nullopt, ""}},
       R"({"resource":{"mimeType":null,"text":"","uri":"file:///w/a"},"type":"resource"})"},
      {"blob resource without a mime type",
       {PromptBlock::BlobResource{"file:///w/b", std::nullopt, "AQI="}},
       R"({"resource":{"blob":"AQI=","mimeType":null,"uri":"file:///w/b"},"type":"resource"})"},
      {"blob resource",
       {PromptBlock::BlobResource{"file:///w/b.pdf", "application/pdf", "JVBE"}},
       R"({"resource":{"blob":"JVBE","mimeType":"application/pdf","uri":"file:///w/b.pdf"},"type":"resource"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PromptBlock::to_value(c.block).dump(), c.expected);
  }
}

TEST(AcpRecordsWriting, MethodParamsWriteTheirExactJson) {
  // As the wire carries them: keys sorted.
  const Json servers = Json::parse(R"([{"name":"hub","type":"http","url":"http://127.0.0.1:9/mcp"}])");
  // Two blocks of different kinds, so that a changed order would show in the prompt text.
  const std::vector<PromptBlock> blocks{{PromptBlock::Text{"go"}}, {PromptBlock::Image{"image/png", "AA=="}}};
  struct Case {
    const char* name;
    // Filled while the table is built: each row calls its function there, and the loop below only
    // dumps and compares.
    Json params;
    const char* expected;
  };
  // Without metadata the `_meta` key is left out altogether, not written as null, while
  // `mcpServers` is written even when empty. The fork carries its message id inside `_meta`, at
  // the depth shown, beside the usual session keys. Setting an option adds `type` for a boolean
  // value only; a select choice sends just its text. Steering adds its own `_meta` to what is
  // otherwise a prompt.
  const Case cases[] = {
      {"initialize", initialize_params(),
       R"({"clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},"subagents":{},"terminal":false},)"
       R"("clientInfo":{"name":"quorvell","version":"0.1.0"},"protocolVersion":1})"},
      {"new session without metadata", session_new_params("/w", Json::array(), std::nullopt),
       R"({"cwd":"/w","mcpServers":[]})"},
      {"new session with metadata and a server", session_new_params("/w", servers, Json::parse(R"({"stream":"s1"})")),
       R"({"_meta":{"stream":"s1"},"cwd":"/w","mcpServers":[{"name":"hub","type":"http","url":"http://127.0.0.1:9/mcp"}]})"},
      {"authenticate", authenticate_params("api-key"), R"({"methodId":"api-key"})"},
      {"resume without metadata", session_resume_params("s1", "/w", Json::array(), std::nullopt),
       R"({"cwd":"/w","mcpServers":[],"sessionId":"s1"})"},
      {"resume with metadata", session_resume_params("s1", "/w", Json::array(), Json::parse("{\"k\":1}")),
       R"({"_meta":{"k":1},"cwd":"/w","mcpServers":[],"sessionId":"s1"})"},
      {"fork", session_fork_params("s1", "/w", "m7"),
       R"({"_meta":{"vodevirur":{"air":{"fork":{"messageId":"m7","version":1}}}},"cwd":"/w","mcpServers":[],"sessionId":"s1"})"},
      {"boolean option carries its type", set_config_option_params("s1", "fast", ConfigValue{true}),
       R"({"configId":"fast","sessionId":"s1","type":"boolean","value":true})"},
      {"select choice has no type", set_config_option_params("s1", "model", ConfigValue{std::string("opus")}),
       R"({"configId":"model","sessionId":"s1","value":"opus"})"},
      {"prompt keeps the blocks' order", prompt_params("s1", blocks),
       R"({"prompt":[{"text":"go","type":"text"},{"data":"AA==","mimeType":"image/png","type":"image"}],"sessionId":"s1"})"},
      {"prompt without blocks", prompt_params("s1", {}), R"({"prompt":[],"sessionId":"s1"})"},
      {"steering", steering_params("s1", {{PromptBlock::Text{"also"}}}),
       R"({"_meta":{"steering":{"idleBehavior":"promptRequired"}},"prompt":[{"text":"also","type":"text"}],"sessionId":"s1"})"},
      {"cancel", cancel_params("s1"), R"({"sessionId":"s1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.params.dump(), c.expected);
  }
}

TEST(AcpRecordsWriting, PermissionOutcomesWriteTheWholeResult) {
  // The outer `outcome` is the result's field and the inner one names the decision, so the word
  // appears at two levels.
  EXPECT_EQ(PermissionOutcome::to_value({PermissionOutcome::Selected{"allow-once"}}).dump(),
            R"({"outcome":{"optionId":"allow-once","outcome":"selected"}})");
  // A cancelled outcome has no `optionId` key at all, not a null one.
  EXPECT_EQ(PermissionOutcome::to_value({PermissionOutcome::Cancelled{}}).dump(),
            R"({"outcome":{"outcome":"cancelled"}})");
}

// Parsing cannot fail: text that matches no known name exactly becomes `Other` and keeps its
// spelling. "End_Turn" and "end_turn " show that neither letter case nor a trailing blank is
// forgiven.
TEST(AcpRecordsReading, StopReasonsMatchWholeNamesOnly) {
  using Kind = StopReason::Kind;
  struct Case {
    const char* text;
    StopReason expected;
  };
  const Case cases[] = {
      {"end_turn", {Kind::EndTurn, ""}},
      {"max_tokens", {Kind::MaxTokens, ""}},
      {"max_turn_requests", {Kind::MaxTurnRequests, ""}},
      {"refusal", {Kind::Refusal, ""}},
      {"cancelled", {Kind::Cancelled, ""}},
      {"End_Turn", {Kind::Other, "End_Turn"}},
      {"end_turn ", {Kind::Other, "end_turn "}},
      {"", {Kind::Other, ""}},
      {"paused", {Kind::Other, "paused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StopReason::parse(c.text), c.expected);
    // For a known name the expected value holds only the kind, so `text()` has to derive
    // "end_turn" from `EndTurn`; for `Other` it returns the text that was kept.
    EXPECT_EQ(c.expected.text(), c.text);  // written back as it came
  }
}

// The stop reason decides whether the answer reads; usage never does. Good usage without a stop
// reason therefore still fails, and bad usage beside a good stop reason gives a result without
// usage.
TEST(AcpRecordsReading, PromptAnswersGiveStopReasonAndReadableUsage) {
  const StopReason end{StopReason::Kind::EndTurn, ""};
  struct Case {
    const char* name;
    const char* answer;
    std::optional<PromptResult> expected;  // none: the prompt fails
  };
  // Usage is taken whole or not at all: without `outputTokens` the two counts that were sent are
  // lost as well. A null `thoughtTokens` is merely absent and keeps the rest. 18446744073709551615
  // is the largest 64-bit unsigned value and must arrive exactly, which a signed integer or a
  // double could not manage.
  const Case cases[] = {
      {"no usage", R"({"stopReason":"end_turn"})", PromptResult{end, std::nullopt}},
      {"full usage",
       R"({"stopReason":"end_turn","usage":{"totalTokens":30,"inputTokens":10,"outputTokens":20,)"
       R"("thoughtTokens":4,"cachedReadTokens":5,"cachedWriteTokens":18446744073709551615}})",
       PromptResult{end, TokenUsage{30, 10, 20, 4, 5, 18446744073709551615ull}}},
      {"thought tokens null", R"({"stopReason":"end_turn","usage":{"totalTokens":3,"inputTokens":1,"outputTokens":2,"thoughtTokens":null}})",
       PromptResult{end, TokenUsage{3, 1, 2, std::nullopt, std::nullopt, std::nullopt}}},
      {"usage without outputTokens", R"({"stopReason":"refusal","usage":{"totalTokens":3,"inputTokens":1}})",
       PromptResult{{StopReason::Kind::Refusal, ""}, std::nullopt}},
      {"negative count", R"({"stopReason":"end_turn","usage":{"totalTokens":-3,"inputTokens":1,"outputTokens":2}})",
       PromptResult{end, std::nullopt}},
      {"fractional count", R"({"stopReason":"end_turn","usage":{"totalTokens":3.5,"inputTokens":1,"outputTokens":2}})",
       PromptResult{end, std::nullopt}},
      {"usage null", R"({"stopReason":"end_turn","usage":null})", PromptResult{end, std::nullopt}},
      {"usage a text", R"({"stopReason":"end_turn","usage":"lots"})", PromptResult{end, std::nullopt}},
      {"other stop reason", R"({"stopReason":"paused"})", PromptResult{{StopReason::Kind::Other, "paused"}, std::nullopt}},
      {"no stopReason", R"({"usage":{"totalTokens":3,"inputTokens":1,"outputTokens":2}})", std::nullopt},
      {"numeric stopReason", R"({"stopReason":1})", std::nullopt},
      {"null answer", "null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = PromptResult::from_answer(Json::parse(c.answer));
    if (c.expected) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result);
      // A missing stop reason, a numeric one and a null answer all end in the same kind and the
      // same detail, so callers cannot tell them apart.
      EXPECT_EQ(result.error().kind(), AgentError::Kind::Protocol);
      EXPECT_EQ(result.error().detail(), "session/prompt returned no stopReason");
    }
  }
}

// Reads usage directly, because a prompt answer drops these messages and shows only that the usage
// is gone.
TEST(AcpRecordsReading, TokenUsageFailsWithTheReadersMessage) {
  struct Case {
    const char* name;
    const char* value;
    const char* error;  // empty: it reads
  };
  // An array is read by position, the three required counts first: [3,1,2] is enough, and the
  // optional ones may be null or missing at the end. [3,1] fails with the length found, 2, and the
  // full number of fields, 6. For numbers the written form counts, so 2.0 is refused though it is
  // whole. A mistyped optional count fails the read, unlike a null one.
  const Case cases[] = {
      {"array of the required values", "[3,1,2]", ""},
      {"array with a null optional", "[3,1,2,null]", ""},
      {"no outputTokens", R"({"totalTokens":3,"inputTokens":1})", "missing field `outputTokens`"},
      {"negative", R"({"totalTokens":-1,"inputTokens":1,"outputTokens":2})", "invalid value: integer `-1`, expected u64"},
      {"fractional", R"({"totalTokens":1.5,"inputTokens":1,"outputTokens":2})",
       "invalid type: floating point `1.5`, expected u64"},
      {"whole float", R"({"totalTokens":2.0,"inputTokens":1,"outputTokens":2})",
       "invalid type: floating point `2.0`, expected u64"},
      {"text count", R"({"totalTokens":"5","inputTokens":1,"outputTokens":2})",
       R"(invalid type: string "5", expected u64)"},
      {"optional mistyped", R"({"totalTokens":3,"inputTokens":1,"outputTokens":2,"cachedReadTokens":true})",
       "invalid type: boolean `true`, expected u64"},
      {"array short of a required value", "[3,1]", "invalid length 2, expected struct TokenUsage with 6 elements"},
      {"array too long", "[3,1,2,null,null,null,0]", "invalid length 7, expected fewer elements in array"},
      {"not an object", R"("3")", R"(invalid type: string "3", expected struct TokenUsage)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto usage = TokenUsage::from_value(Json::parse(c.value));
    // `error` is a C string, so the first character is tested; comparing with "" would compare
    // pointers.
    if (*c.error == '\0') {
      EXPECT_TRUE(usage) << usage.error();
    } else {
      ASSERT_FALSE(usage);
      EXPECT_EQ(usage.error(), c.error);
    }
  }
}

TEST(AcpRecordsReading, AgentRequestsReadOrAreAnsweredWithAnError) {
  // Only the id is set and the other fields keep their defaults, so the expected call also says
  // that nothing else was read from `{"toolCallId":"c1"}`.
  const ToolCallUpdate call{.tool_call_id = "c1"};
  const PermissionOption allow{"allow", "Allow", "allow_once"};
  using Read = std::expected<AgentRequest, RequestError>;
  // Builds the failed result in place from the code and the message, so the rows that expect bad
  // parameters need to give only the text.
  auto invalid = [](const char* message) { return Read(std::unexpect, RequestError::invalid_params, message); };
  struct Case {
    const char* name;
    const char* method;
    const char* params;
    // Either the request or the error, in the same type that the reader returns; the loop branches
    // on which of the two it holds.
    Read expected;
  };
  // Line and limit are 32-bit unsigned: 4294967295 reads, while 4294967296 and -1 are refused with
  // the number in the message. As an array, ["s1","/w/a",7] fills session, path and line and
  // leaves the limit absent, but ["s1"] is too short because the path is required. An empty
  // options list is a valid permission request; a missing one is not. An unknown method gets its
  // own code, and its name goes into the message.
  const Case cases[] = {
      {"permission", "session/request_permission",
       R"({"sessionId":"s1","toolCall":{"toolCallId":"c1"},"options":[{"optionId":"allow","name":"Allow","kind":"allow_once"}]})",
       PermissionRequest{"s1", call, {allow}}},
      {"permission with no options", "session/request_permission",
       R"({"sessionId":"s1","toolCall":{"toolCallId":"c1"},"options":[]})", PermissionRequest{"s1", call, {}}},
      {"permission without options", "session/request_permission",
       R"({"sessionId":"s1","toolCall":{"toolCallId":"c1"}})", invalid("missing field `options`")},
      {"permission option without kind", "session/request_permission",
       R"({"sessionId":"s1","toolCall":{"toolCallId":"c1"},"options":[{"optionId":"allow","name":"Allow"}]})",
       invalid("missing field `kind`")},
      {"permission for a call without id", "session/request_permission",
       R"({"sessionId":"s1","toolCall":{"title":"x"},"options":[]})", invalid("missing field `toolCallId`")},
      {"read", "fs/read_text_file", R"({"sessionId":"s1","path":"/w/a","line":3,"limit":4294967295})",
       ReadTextFile{"s1", "/w/a", 3, 4294967295u}},
      {"read with line null", "fs/read_text_file", R"({"sessionId":"s1","path":"/w/a","line":null})",
       ReadTextFile{"s1", "/w/a", std::nullopt, std::nullopt}},
      {"read as an array", "fs/read_text_file", R"(["s1","/w/a",7])", ReadTextFile{"s1", "/w/a", 7, std::nullopt}},
      {"read with a negative limit", "fs/read_text_file", R"({"sessionId":"s1","path":"/w/a","limit":-1})",
       invalid("invalid value: integer `-1`, expected u32")},
      {"read beyond 32 bits", "fs/read_text_file", R"({"sessionId":"s1","path":"/w/a","line":4294967296})",
       invalid("invalid value: integer `4294967296`, expected u32")},
      {"read without path", "fs/read_text_file", R"({"sessionId":"s1"})", invalid("missing field `path`")},
      {"read as a short array", "fs/read_text_file", R"(["s1"])",
       invalid("invalid length 1, expected struct ReadTextFile with 4 elements")},
      {"write", "fs/write_text_file", R"({"sessionId":"s1","path":"/w/a","content":"x\n","extra":1})",
       WriteTextFile{"s1", "/w/a", "x\n"}},
      {"write without content", "fs/write_text_file", R"({"sessionId":"s1","path":"/w/a"})",
       invalid("missing field `content`")},
      {"write with numeric content", "fs/write_text_file", R"({"sessionId":"s1","path":"/w/a","content":5})",
       invalid("invalid type: integer `5`, expected a string")},
      {"write with null params", "fs/write_text_file", "null",
       invalid("invalid type: null, expected struct WriteTextFile")},
      {"another method", "terminal/create", R"({"sessionId":"s1"})",
       Read(std::unexpect, RequestError::method_not_found, "Quorvell does not implement terminal/create")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_request(c.method, Json::parse(c.params));
    if (c.expected) {
      ASSERT_TRUE(read) << read.error().message;
      // Reports only that the two differ, without printing them, so the traced case name is what
      // identifies the failure.
      EXPECT_TRUE(*read == *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.expected.error()) << read.error().message;
    }
  }
}

TEST(AcpRecordsStored, PromptCapabilitiesWriteAndReadBack) {
  // Here `image` comes before `embeddedContext`, so the keys follow a fixed order and are not
  // sorted as in the method parameters above.
  EXPECT_EQ(PromptCapabilities::to_value({true, false}).dump(), R"({"image":true,"embeddedContext":false})");
  // The two values have opposite flags, so a reader or writer that swapped the fields could not
  // pass unnoticed on the line above and here.
  for (PromptCapabilities capabilities : {PromptCapabilities{true, false}, PromptCapabilities{false, true}}) {
    EXPECT_EQ(PromptCapabilities::from_value(PromptCapabilities::to_value(capabilities)), capabilities);
  }
  // Both flags are required, with no default of false for a missing one, and the number 1 does not
  // count as true.
  EXPECT_EQ(PromptCapabilities::from_value(Json::parse(R"({"image":true})")).error(), "missing field `embeddedContext`");
  EXPECT_EQ(PromptCapabilities::from_value(Json::parse(R"({"image":1,"embeddedContext":true})")).error(),
            "invalid type: integer `1`, expected a boolean");
}

TEST(AcpRecordsReading, SteeringIsInjectedOnlyForThatText) {
  struct Case {
    const char* answer;
    bool injected;
  };
  // Anything but the exact string "injected" means no, including other letter case and the boolean
  // true. An empty object and null also give a plain false, so the caller has no error to handle.
  const Case cases[] = {
      {R"({"outcome":"injected"})", true},
      {R"({"outcome":"queued"})", false},
      {R"({"outcome":"Injected"})", false},
      {R"({"outcome":true})", false},
      {"{}", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(steering_injected(Json::parse(c.answer)), c.injected);
  }
}

}  // namespace
}  // namespace qv_agent::acp
