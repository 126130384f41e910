// Session updates: which kinds are told apart, how mistyped values fall back,
// and how tool call records read and fail.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_agent/acp_updates.hpp"

namespace qv_agent::acp {
namespace {

using Update = SessionUpdate;

// Every row must read without an error. What differs is how far a mistyped part falls back: to the
// whole update kept as `Other`, or to defaults inside the recognised kind. The comparison is on
// whole values, so both the variant and its fields count.
TEST(AcpUpdatesReading, KindsAreToldApartAndFallBack) {
  struct Case {
    const char* name;
    const char* update;
    std::optional<Update> expected;  // none: passed on as `Other` with `other_kind` and the whole update
    // Stays empty when the kind is absent or not a string, as for {"sessionUpdate":3}. A kind that
    // is text but not recognised is kept letter for letter, so "Agent_Message_Chunk" does not turn
    // into the lower case kind.
    const char* other_kind = "";
  };
  // A chunk needs content of type "text" with a string in it, else it becomes `Other` under its
  // own kind. Usage and config updates keep their kind and default the bad field: used -5 and size
  // 2.5 both read as 0, and an option list holding one good record and {} yields one option. A
  // cost without a text currency is dropped whole, while the counts next to it (1 and 2) stay. The
  // rate limit sits under the single key "_claude/rateLimit", so the slash is part of the name and
  // not a path into a nested object.
  const Case cases[] = {
      {"no kind", R"({"content":{"type":"text","text":"hi"}})", std::nullopt, ""},
      {"numeric kind", R"({"sessionUpdate":3})", std::nullopt, ""},
      {"kind in other letter case", R"({"sessionUpdate":"Agent_Message_Chunk","content":{"type":"text","text":"hi"}})",
       std::nullopt, "Agent_Message_Chunk"},
      {"a kind not told apart", R"({"sessionUpdate":"available_commands_update","availableCommands":[]})", std::nullopt,
       "available_commands_update"},
      {"message chunk with a message id",
       R"({"sessionUpdate":"agent_message_chunk","messageId":"m1","content":{"type":"text","text":"hi"}})",
       Update{Update::AgentMessageChunk{"hi", "m1"}}},
      {"message chunk with a numeric message id",
       R"({"sessionUpdate":"agent_message_chunk","messageId":7,"content":{"type":"text","text":"hi"}})",
       Update{Update::AgentMessageChunk{"hi", std::nullopt}}},
      {"message chunk of an image",
       R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"AA==","mimeType":"image/png"}})",
       std::nullopt, "agent_message_chunk"},
      {"chunk text without a type", R"({"sessionUpdate":"agent_message_chunk","content":{"text":"hi"}})", std::nullopt,
       "agent_message_chunk"},
      {"chunk with a numeric text", R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":1}})",
       std::nullopt, "user_message_chunk"},
      {"chunk without content", R"({"sessionUpdate":"agent_thought_chunk"})", std::nullopt, "agent_thought_chunk"},
      {"thought chunk ignores a message id",
       R"({"sessionUpdate":"agent_thought_chunk","messageId":"m1","content":{"type":"text","text":"hm"}})",
       Update{Update::AgentThoughtChunk{"hm"}}},
      {"user chunk", R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":""}})",
       Update{Update::UserMessageChunk{""}}},
      {"plan", R"({"sessionUpdate":"plan","entries":[{"content":"step","status":"pending"}]})",
       Update{Update::Plan{Json::parse(R"({"sessionUpdate":"plan","entries":[{"content":"step","status":"pending"}]})")}}},
      {"config update without options", R"({"sessionUpdate":"config_option_update"})",
       Update{Update::ConfigOptionUpdate{}}},
      {"config update with an object", R"({"sessionUpdate":"config_option_update","configOptions":{}})",
       Update{Update::ConfigOptionUpdate{}}},
      {"config update with an option",
       R"({"sessionUpdate":"config_option_update","configOptions":[{"type":"boolean","id":"f","name":"F","currentValue":true},{}]})",
       Update{Update::ConfigOptionUpdate{{{"f", "F", std::nullopt, std::nullopt, {ConfigKind::Boolean{true}}}}}}},
      {"usage counts", R"({"sessionUpdate":"usage_update","used":1200,"size":200000})",
       Update{Update::UsageUpdate{1200, 200000, std::nullopt, std::nullopt}}},
      {"usage with a negative used and a fractional size", R"({"sessionUpdate":"usage_update","used":-5,"size":2.5})",
       Update{Update::UsageUpdate{}}},
      {"usage with text counts", R"({"sessionUpdate":"usage_update","used":"5"})", Update{Update::UsageUpdate{}}},
      {"cost without currency", R"({"sessionUpdate":"usage_update","used":1,"size":2,"cost":{"amount":0.5}})",
       Update{Update::UsageUpdate{1, 2, std::nullopt, std::nullopt}}},
      {"cost with a numeric currency", R"({"sessionUpdate":"usage_update","cost":{"amount":0.5,"currency":1}})",
       Update{Update::UsageUpdate{}}},
      {"cost with a fractional amount", R"({"sessionUpdate":"usage_update","cost":{"amount":0.25,"currency":"USD"}})",
       Update{Update::UsageUpdate{0, 0, Update::Cost{0.25, "USD"}, std::nullopt}}},
      {"cost with an integer amount", R"({"sessionUpdate":"usage_update","cost":{"amount":3,"currency":"EUR"}})",
       Update{Update::UsageUpdate{0, 0, Update::Cost{3.0, "EUR"}, std::nullopt}}},
      {"rate limit under its slashed key",
       R"({"sessionUpdate":"usage_update","_meta":{"_claude/rateLimit":{"left":3}}})",
       Update{Update::UsageUpdate{0, 0, std::nullopt, Json::parse(R"({"left":3})")}}},
      {"rate limit nested is not the key", R"({"sessionUpdate":"usage_update","_meta":{"_claude":{"rateLimit":3}}})",
       Update{Update::UsageUpdate{}}},
      {"subagent spawned", R"({"sessionUpdate":"subagent_spawned","subagentSessionId":"s2","name":"n","task":"t","prompt":"p"})",
       Update{Update::SubagentSpawned{"s2", "n", "t", "p"}}},
      {"subagent spawned without task or prompt", R"({"sessionUpdate":"subagent_spawned","subagentSessionId":"s2","name":"n"})",
       Update{Update::SubagentSpawned{"s2", "n", "", std::nullopt}}},
      {"subagent spawned with a numeric prompt", R"({"sessionUpdate":"subagent_spawned","name":1,"prompt":2})",
       Update{Update::SubagentSpawned{"", "", "", std::nullopt}}},
      {"subagent state", R"({"sessionUpdate":"subagent_state_update","subagentSessionId":"s2","state":"done"})",
       Update{Update::SubagentStateUpdate{"s2", "done"}}},
      {"subagent state without state", R"({"sessionUpdate":"subagent_state_update","subagentSessionId":"s2"})",
       Update{Update::SubagentStateUpdate{"s2", ""}}},
  };
  for (const Case& c : cases) {
    // Rows share the same assertion lines, so without the trace a failure would not say which row
    // it came from.
    SCOPED_TRACE(c.name);
    auto read = Update::from_value(Json::parse(c.update));
    // Stops the test here on an error, because the lines below dereference the result.
    ASSERT_TRUE(read) << read.error();
    // The fallback value is built from the row's own text, which proves that `Other` carries the
    // complete update, "sessionUpdate" key included, and not just its content.
    Update expected = c.expected ? *c.expected : Update{Update::Other{c.other_kind, Json::parse(c.update)}};
    // The printed index tells a wrong kind apart from a right kind with a wrong field.
    EXPECT_TRUE(*read == expected) << "read variant " << read->value.index();
  }
}

// Tool calls are stricter than the other kinds: a record that does not read makes the whole update
// an error with a message, where other kinds would fall back to defaults or to `Other`.
TEST(AcpUpdatesReading, ToolCallsReadAsTheirRecords) {
  // Filled by position, so the values follow the declared field order: id, title, kind, status,
  // content, locations, raw input, raw output, meta. A raw output of false is a real value here
  // and must not be mistaken for an absent one.
  ToolCall full{"c1",
                "Read a.c",
                "read",
                "pending",
                {Json::parse(R"({"type":"content"})")},
                {Json::parse(R"({"path":"/w/a.c"})")},
                Json::parse(R"({"path":"a.c"})"),
                Json::parse("false"),
                Json::parse(R"({"k":1})")};
  using Read = std::expected<Update, std::string>;
  // std::unexpect builds the error side in place. Success rows need no helper, since an Update
  // converts to the value side by itself.
  auto fails = [](const char* error) { return Read(std::unexpect, error); };
  struct Case {
    const char* name;
    const char* update;
    Read expected;
  };
  // Null is treated differently by field and by record. In a tool_call, a null kind, status, raw
  // input or meta counts as absent, while a null title or content is an error. In a
  // tool_call_update, a null title, content or locations also counts as absent. An empty content
  // list there stays a present, empty vector, so "make it empty" remains distinct from "not
  // mentioned".
  const Case cases[] = {
      {"only an id", R"({"sessionUpdate":"tool_call","toolCallId":"c1"})", Update{ToolCall{.tool_call_id = "c1"}}},
      {"every field",
       R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"Read a.c","kind":"read","status":"pending",
           "content":[{"type":"content"}],"locations":[{"path":"/w/a.c"}],"rawInput":{"path":"a.c"},
           "rawOutput":false,"_meta":{"k":1}})",
       Update{full}},
      {"null kind, status and raw values",
       R"({"sessionUpdate":"tool_call","toolCallId":"c1","kind":null,"status":null,"rawInput":null,"_meta":null})",
       Update{ToolCall{.tool_call_id = "c1"}}},
      {"no id", R"({"sessionUpdate":"tool_call","title":"x"})", fails("missing field `toolCallId`")},
      {"null title", R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":null})",
       fails("invalid type: null, expected a string")},
      {"numeric title", R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":7})",
       fails("invalid type: integer `7`, expected a string")},
      {"null content", R"({"sessionUpdate":"tool_call","toolCallId":"c1","content":null})",
       fails("invalid type: null, expected a sequence")},
      {"locations an object", R"({"sessionUpdate":"tool_call","toolCallId":"c1","locations":{}})",
       fails("invalid type: map, expected a sequence")},
      {"numeric kind", R"({"sessionUpdate":"tool_call","toolCallId":"c1","kind":1})",
       fails("invalid type: integer `1`, expected a string")},
      {"update with only an id", R"({"sessionUpdate":"tool_call_update","toolCallId":"c1"})",
       Update{ToolCallUpdate{.tool_call_id = "c1"}}},
      {"update emptying its content", R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","content":[]})",
       Update{ToolCallUpdate{.tool_call_id = "c1", .content = std::vector<Json>{}}}},
      {"update with null fields",
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","title":null,"content":null,"locations":null})",
       Update{ToolCallUpdate{.tool_call_id = "c1"}}},
      {"update with a status", R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed"})",
       Update{ToolCallUpdate{.tool_call_id = "c1", .status = "completed"}}},
      {"update without id", R"({"sessionUpdate":"tool_call_update","status":"completed"})",
       fails("missing field `toolCallId`")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = Update::from_value(Json::parse(c.update));
    // Tests which side the expected result holds, not whether some value is true.
    if (c.expected) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(*read == *c.expected) << "read variant " << read->value.index();
    } else {
      // Has to come before error() is read, since reading the error of a result that holds a value
      // is undefined.
      ASSERT_FALSE(read);
      // The message is compared in full, so a change of wording in the reader shows up here.
      EXPECT_EQ(read.error(), c.expected.error());
    }
  }
}

// Both records also read from a JSON array, with values taken by position and missing ones at the
// end left at their defaults.
TEST(AcpUpdatesReading, ToolCallRecordsReadFromArrays) {
  struct Case {
    const char* name;
    const char* value;
    // The empty string can stand for success because every failing row expects a message with text
    // in it.
    std::string call_error;    // of ToolCall; empty: it reads
    // Kept apart from the other message because some errors name the struct that was being read.
    std::string update_error;  // of ToolCallUpdate
  };
  // The bounds are one to nine values. ["c1"] reads because the eight fields after the id have
  // defaults; [] fails for want of the id, and a tenth value is refused even though the first nine
  // are fine.
  const Case cases[] = {
      {"the id alone", R"(["c1"])", "", ""},
      {"all nine", R"(["c1","T","read",null,[],[],null,null,{}])", "", ""},
      {"empty", "[]", "invalid length 0, expected struct ToolCall with 9 elements",
       "invalid length 0, expected struct ToolCallUpdate with 9 elements"},
      {"ten values", R"(["c1","T",null,null,[],[],null,null,null,1])",
       "invalid length 10, expected fewer elements in array", "invalid length 10, expected fewer elements in array"},
      {"a mistyped value in place", R"(["c1",5])", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {"a text", R"("c1")", R"(invalid type: string "c1", expected struct ToolCall)",
       R"(invalid type: string "c1", expected struct ToolCallUpdate)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = ToolCall::from_value(Json::parse(c.value));
    auto update = ToolCallUpdate::from_value(Json::parse(c.value));
    // The error is touched only when the read failed; a successful read compares as the empty
    // string.
    EXPECT_EQ(call ? "" : call.error(), c.call_error);
    EXPECT_EQ(update ? "" : update.error(), c.update_error);
  }
  // The loop above checks errors alone, so this checks where values land: the third one must
  // become the kind.
  auto call = ToolCall::from_value(Json::parse(R"(["c1","T","read"])"));
  ASSERT_TRUE(call);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*call, (ToolCall{.tool_call_id = "c1", .title = "T", .kind = "read"}));
}

// Both record types must answer alike for the same meta. The two texts are looked up
// independently: a tool name of 3 gives no tool name but leaves the parent call "c0" readable.
TEST(AcpUpdatesReading, MetaAccessorsReadTheClaudeCodeExtension) {
  struct Case {
    const char* name;
    // This is the JSON text null and not a null pointer, since every row's text is parsed.
    const char* meta;  // null: no "_meta"
    std::optional<std::string> tool_name;
    std::optional<std::string> parent_call;
  };
  const Case cases[] = {
      {"both texts", R"({"claudeCode":{"toolName":"Bash","parentToolUseId":"c0"}})", "Bash", "c0"},
      {"a numeric tool name", R"({"claudeCode":{"toolName":3,"parentToolUseId":"c0"}})", std::nullopt, "c0"},
      {"an object tool name", R"({"claudeCode":{"toolName":{"n":"Bash"}}})", std::nullopt, std::nullopt},
      {"no claudeCode", R"({"toolName":"Bash"})", std::nullopt, std::nullopt},
      {"claudeCode not an object", R"({"claudeCode":"Bash"})", std::nullopt, std::nullopt},
      {"no meta", "null", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json meta = Json::parse(c.meta);
    // A parsed null becomes an empty optional, so the records really have no meta instead of
    // holding a JSON null. The type is spelled out because std::nullopt and a Json have no common
    // type for the conditional.
    std::optional<Json> kept = meta.is_null() ? std::nullopt : std::optional<Json>(meta);
    ToolCall call{.tool_call_id = "c1", .meta = kept};
    ToolCallUpdate update{.tool_call_id = "c1", .meta = kept};
    EXPECT_EQ(call.tool_name(), c.tool_name);
    EXPECT_EQ(call.parent_call(), c.parent_call);
    EXPECT_EQ(update.tool_name(), c.tool_name);
    EXPECT_EQ(update.parent_call(), c.parent_call);
  }
}

// A notification survives a missing or mistyped session id but not a missing or unreadable update.
// The tool_call row lacks its id, which makes the update an error and drops the notification with
// it.
TEST(AcpUpdatesReading, NotificationsCarryTheSessionOrAreDropped) {
  struct Case {
    const char* name;
    const char* params;
    // Three outcomes share this field: none means dropped, an empty string means kept although no
    // usable id was given, and other text is the id itself.
    std::optional<std::string> session_id;  // none: dropped
  };
  const Case cases[] = {
      {"session and update", R"({"sessionId":"s1","update":{"sessionUpdate":"plan"}})", "s1"},
      {"no session id", R"({"update":{"sessionUpdate":"plan"}})", ""},
      {"numeric session id", R"({"sessionId":4,"update":{"sessionUpdate":"plan"}})", ""},
      {"no update", R"({"sessionId":"s1"})", std::nullopt},
      {"an update that does not read", R"({"sessionId":"s1","update":{"sessionUpdate":"tool_call"}})", std::nullopt},
      {"params not an object", "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto notification = SessionNotification::from_params(Json::parse(c.params));
    // Comparing presence first, and stopping on a difference, is what makes it valid to
    // dereference the row's id below: when the notification exists, so does the expected id.
    ASSERT_EQ(notification.has_value(), c.session_id.has_value());
    if (notification) {
      EXPECT_EQ(notification->session_id, *c.session_id);
    }
  }
}

}  // namespace
}  // namespace qv_agent::acp
