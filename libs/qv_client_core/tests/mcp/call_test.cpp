// What every tool shares: the stream an argument names, and the JSON text of answers.

#include <gtest/gtest.h>

#include "qv_client_core/mcp/call.hpp"

namespace qv_client_core::mcp {
namespace {

using nlohmann::json;

// Runs two helpers of the tool calls through tables of cases: the lookup of the stream an argument
// names, and the two JSON writers. The lookup needs no engine, since each case fills a Call by
// hand with a caller, its summary and the whole list. Arguments that are not an object, or a
// stream that is not text, fall back to the caller's own stream, while a text that names no
// reachable stream is an error.
TEST(StreamArg, NamesAStreamOfTheCallersProjectOnly) {
  const std::vector<StreamSummary> summaries = {
      {.id = "s-loose"}, {.id = "s-mine", .project = "git:aaa"}, {.id = "s-peer", .project = "git:aaa"},
      {.id = "s-other", .project = "git:bbb"}, {.id = "s-loose2"},
  };
  struct Case {
    std::string caller;
    json args;
    std::string expected;  // empty: "no such stream"
  };
  // Streams without a project form a group of their own: s-loose reaches s-loose2 but not s-mine,
  // and s-mine does not reach s-loose.
  const Case cases[] = {
      {"s-mine", json::object(), "s-mine"},
      {"s-mine", {{"stream", "s-peer"}}, "s-peer"},
      {"s-mine", {{"stream", "s-other"}}, ""},
      {"s-mine", {{"stream", "s-loose"}}, ""},
      {"s-loose", {{"stream", "s-loose2"}}, "s-loose2"},
      {"s-loose", {{"stream", "s-mine"}}, ""},
      {"s-mine", {{"stream", "nobody"}}, ""},
      {"s-mine", {{"stream", 7}}, "s-mine"},
      {"s-mine", json::array({"s-peer"}), "s-mine"},
  };
  for (const Case& c : cases) {
    // The iterator is dereferenced below without a check, so a caller in the table must be an id
    // from summaries.
    auto own = std::ranges::find(summaries, c.caller, &StreamSummary::id);
    Call call{.stream = c.caller, .summary = *own, .summaries = summaries, .args = c.args};
    auto found = call.stream_arg();
    if (c.expected.empty()) {
      ASSERT_FALSE(found) << c.args.dump();
      EXPECT_EQ(found.error(), "no such stream");
    } else {
      ASSERT_TRUE(found) << c.args.dump();
      EXPECT_EQ(*found, c.expected);
    }
  }
}

TEST(JsonText, SortsKeysAndIndentsTwoSpacesOrNone) {
  struct Case {
    json value;
    std::string compact;
    std::string pretty;
  };
  // Keys come out sorted whatever order they were given in. The byte FF is not valid UTF-8, and
  // both writers put U+FFFD (EF BF BD) in its place where a strict dump would throw.
  const Case cases[] = {
      {json::object(), "{}", "{}"},
      {json::array(), "[]", "[]"},
      {{{"this_stream", 1}, {"queue", json::array()}, {"note", "n"}}, R"({"note":"n","queue":[],"this_stream":1})",
       "{\n  \"note\": \"n\",\n  \"queue\": [],\n  \"this_stream\": 1\n}"},
      {{{"b", {{"y", true}, {"x", nullptr}}}}, R"({"b":{"x":null,"y":true}})",
       "{\n  \"b\": {\n    \"x\": null,\n    \"y\": true\n  }\n}"},
      {json("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(c.value), c.compact);
    EXPECT_EQ(pretty(c.value), c.pretty);
  }
}

}  // namespace
}  // namespace qv_client_core::mcp
