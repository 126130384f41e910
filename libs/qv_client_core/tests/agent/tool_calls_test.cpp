/*
 * Checks how a tool call's scattered JSON facts become one bounded record. CallState gathers
 * title, kind, input and content through merge, and result then consumes the state, picks the
 * output, keeps the usable diffs and shortens long texts. The free functions cut, tool_output and
 * plan_of are tested on their own first, as tables of cases whose failure message names the case.
 * Expected JSON text has its keys in alphabetical order, because nlohmann::json keeps objects
 * sorted when it dumps them.
 */
#include "qv_client_core/agent/tool_calls.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv_client_core {
namespace {

using Json = nlohmann::json;

// Builds the one content shape that counts as text here: an outer item of type content wrapping an
// inner one of type text. Other shapes are skipped by tool_output, so both type members are
// needed.
Json text_item(const std::string& text) {
  return Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", text}}}};
}

// The limit counts bytes, not characters. With "ab\xC3\xA9" and limit 3, the cut would fall
// between the two bytes of the last character, so it moves back to 2 and keeps "ab"; limit 4 holds
// the whole text.
TEST(ToolCallCut, KeepsTheLongestBeginningThatEndsOnACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"ab\xC3\xA9", 3, "ab"},  // é would be split
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC" "b", 3, "a"},  // € would be split after two of its three bytes
      {"a\xF0\x9F\x98\x80", 4, "a"},  // a four-byte character loses all of it
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.text, c.limit), c.kept) << c.text << " at " << c.limit;
}

// A string is taken as it is, and an object gives its text members in the fixed order stdout,
// stderr, output, result, joined by newlines. Any other value is dumped as JSON. Content is read
// only when the raw output is absent or null, so {"exit":0} wins over a text item.
TEST(ToolCallOutput, ReadsRawOutputBeforeContent) {
  struct Case {
    const char* what;
    std::optional<Json> raw;
    std::vector<Json> content;
    std::optional<std::string> output;
  };
  const std::vector<Case> cases = {
      {"a string", Json("done"), {text_item("ignored")}, "done"},
      {"the text members in their order", Json{{"stderr", "b"}, {"exit", 1}, {"stdout", "a"}}, {}, "a\nb"},
      {"all four", Json{{"result", "r"}, {"output", "o"}, {"stderr", "e"}, {"stdout", "s"}}, {}, "s\ne\no\nr"},
      {"no text member", Json{{"exit", 0}}, {text_item("ignored")}, R"({"exit":0})"},
      {"a member of another type", Json{{"stdout", 3}, {"b", true}}, {}, R"({"b":true,"stdout":3})"},
      {"a number", Json(42), {}, "42"},
      {"an array", Json::array({1, "x"}), {}, R"([1,"x"])"},
      {"null falls back to content", Json(nullptr), {text_item("one"), text_item("two")}, "one\ntwo"},
      {"none falls back to content", std::nullopt, {text_item("one")}, "one"},
      {"content items of other shapes",
       std::nullopt,
       {Json{{"type", "diff"}, {"path", "a"}}, Json{{"type", "content"}, {"content", {{"type", "image"}}}},
        Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", 5}}}}, Json("loose"), text_item("kept")},
       "kept"},
      {"nothing at all", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_output(c.raw, c.content), c.output) << c.what;
}

// A text plan in the input counts for any kind and keeps its spaces and newlines. A blank one ends
// the search with no plan, even if the content has text, while a plan of another type, such as 3,
// is passed over and a switch_mode call falls back to its content.
TEST(ToolCallPlan, ComesFromTheInputOrASwitchModeCall) {
  struct Case {
    const char* what;
    std::optional<std::string> kind;
    std::optional<Json> input;
    std::vector<Json> content;
    std::optional<std::string> plan;
  };
  const std::vector<Case> cases = {
      {"the input's plan", "edit", Json{{"plan", "  step 1\n"}}, {}, "  step 1\n"},
      {"the input's plan before the content", "switch_mode", Json{{"plan", "mine"}}, {text_item("other")}, "mine"},
      {"a blank input plan is none", "switch_mode", Json{{"plan", " \n"}}, {text_item("other")}, std::nullopt},
      {"a plan that is not text", "switch_mode", Json{{"plan", 3}}, {text_item("from text")}, "from text"},
      {"switch_mode text", "switch_mode", std::nullopt, {text_item("a"), text_item("b")}, "a\nb"},
      {"switch_mode blank text", "switch_mode", std::nullopt, {text_item("  ")}, std::nullopt},
      {"another kind's text", "think", std::nullopt, {text_item("a")}, std::nullopt},
      {"no kind", std::nullopt, Json{{"other", "x"}}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.kind, c.input, c.content), c.plan) << c.what;

  // The first two-byte character starts at the last byte within the limit and ends one past it, so
  // it is dropped whole and the plan comes out one byte short of kPlanLimit.
  std::string long_plan(kPlanLimit - 1, 'p');
  long_plan += "\xC3\xA9\xC3\xA9";
  auto plan = plan_of(std::nullopt, Json{{"plan", long_plan}}, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), kPlanLimit - 1);
}

TEST(ToolCallMerge, NewerFactsReplaceOnlyWhatTheyCarry) {
  CallState state;
  state.merge("Read a.rs", "read", Json{{"path", "a.rs"}}, std::vector<Json>{text_item("x")});
  // Nothing here counts as news: an empty title, no kind, an empty object and an empty content
  // list all leave the values of the first merge in place.
  state.merge("", std::nullopt, Json::object(), std::vector<Json>{});
  EXPECT_EQ(state.title, "Read a.rs");
  EXPECT_EQ(state.kind, "read");
  EXPECT_EQ(state.input, (Json{{"path", "a.rs"}}));
  EXPECT_EQ(state.content, std::vector<Json>{text_item("x")});

  // The rules differ by field. An empty kind replaces "read" although an empty title would not
  // replace a title, and an empty array replaces the input although an empty object would not.
  state.merge(std::nullopt, "", Json::array(), std::nullopt);
  EXPECT_EQ(state.kind, "") << "an empty kind is still a kind";
  EXPECT_EQ(state.input, Json::array()) << "only an empty object keeps the input seen before";
  EXPECT_EQ(state.title, "Read a.rs");
}

TEST(ToolCallResult, FillsTheRecordFromTheState) {
  // Of the four diffs two survive: one without a path or with a null newText is left out, while a
  // null oldText only leaves old_text unset. The text item becomes the output, since no raw output
  // is given below.
  CallState state{.title = "Edit",
                  .content = {Json{{"type", "diff"}, {"path", "new.rs"}, {"oldText", nullptr}, {"newText", "fn a"}},
                              Json{{"type", "diff"}, {"path", "gone.rs"}, {"oldText", "x"}, {"newText", nullptr}},
                              Json{{"type", "diff"}, {"oldText", "x"}, {"newText", "y"}},
                              Json{{"type", "diff"}, {"path", "b.rs"}, {"oldText", "old"}, {"newText", "new"}},
                              text_item("edited")},
                  .kind = "edit",
                  .tool_name = "Edit",
                  .parent_call = "p1",
                  .input = Json{{"b", 1}, {"a", "x y"}}};
  // result is called on an rvalue and may move the texts out, so the state is not used again after
  // this.
  auto result = std::move(state).result("t1", "c1", "failed", std::nullopt);
  EXPECT_EQ(result, (qv_model::ToolResult{.turn_id = "t1",
                                          .call_id = "c1",
                                          .status = "failed",
                                          .output = "edited",
                                          .truncated = false,
                                          .title = "Edit",
                                          .tool_kind = "edit",
                                          .input = R"({"a":"x y","b":1})",
                                          .diffs = {{.path = "new.rs", .new_text = "fn a"},
                                                    {.path = "b.rs", .old_text = "old", .new_text = "new"}},
                                          .tool_name = "Edit",
                                          .parent_call = "p1"}));

  auto bare = CallState{}.result("t1", "c2", "completed", std::nullopt);
  EXPECT_EQ(bare, (qv_model::ToolResult{.turn_id = "t1", .call_id = "c2", .status = "completed"}));
}

TEST(ToolCallResult, CutsLongTexts) {
  // The three-byte character begins on the last byte within the limit, so the output is cut to
  // kToolTextLimit - 1 bytes. The filler then brings the text to 20000 bytes; the subtraction is
  // unsigned, so kToolTextLimit + 2 must not exceed 20000.
  std::string output(kToolTextLimit - 1, 'o');
  output += "\xE2\x82\xAC";  // a three-byte character across the limit
  output += std::string(20000 - output.size(), 'o');
  std::string diff_text(kToolTextLimit + 10, 'd');
  // The input is limited as dumped JSON, not by its value: the braces, the key and the quotes add
  // 11 bytes to a value that alone would just fit.
  CallState state{.content = {Json{{"type", "diff"}, {"path", "a"}, {"oldText", diff_text}, {"newText", diff_text}}},
                  .input = Json{{"long", std::string(kToolTextLimit, 'i')}}};
  auto result = std::move(state).result("t", "c", "completed", Json(output));
  ASSERT_TRUE(result.output);
  EXPECT_EQ(*result.output, std::string(kToolTextLimit - 1, 'o'));
  EXPECT_TRUE(result.truncated);
  ASSERT_TRUE(result.input);
  EXPECT_EQ(result.input->size(), kToolTextLimit);
  ASSERT_EQ(result.diffs.size(), 1u);
  EXPECT_EQ(result.diffs[0].new_text.size(), kToolTextLimit);
  EXPECT_EQ(result.diffs[0].old_text->size(), kToolTextLimit);

  // The limit is inclusive: a text of exactly kToolTextLimit bytes stays whole and is not marked
  // as truncated.
  auto exact = CallState{}.result("t", "c", "completed", Json(std::string(kToolTextLimit, 'o')));
  EXPECT_EQ(exact.output->size(), kToolTextLimit);
  EXPECT_FALSE(exact.truncated);
}

}  // namespace
}  // namespace qv_client_core
