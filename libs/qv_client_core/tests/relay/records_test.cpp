/*
 * Runs tables of JSON texts through the record readers and pins either the exact compact text a
 * record is written as or the exact error message. Tables go to check together with the reader
 * under test, and check picks the success or the failure path from the start of the expected
 * string. On the success path the written text is read a second time, so reading and writing are
 * held against each other. The rows are independent and share no state.
 */
#include "qv_client_core/relay/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_client_core::relay {
namespace {

using Json = nlohmann::ordered_json;

// A readable record's text and how it writes back; an unreadable one's error.
struct Case {
  // Printed with a failed expectation, as the only sign of which row of the table it came from.
  std::string name;
  std::string text;
  // One field holds both outcomes: a value that starts with a brace is the compact JSON, and
  // anything else, an empty string included, is taken as the error text.
  std::string written_or_error;
};

// Read is any callable that takes the text and gives a result with a bool test, a value behind *
// and an error(). A failed ASSERT leaves only this function, so the rest of that table is skipped
// while later check calls in the same test still run.
template <class Read>
void check(const std::vector<Case>& cases, Read read) {
  for (const Case& c : cases) {
    auto record = read(c.text);
    if (c.written_or_error.starts_with("{")) {
      ASSERT_TRUE(record) << c.name << ": " << record.error();
      // dump() without an argument writes no spaces or line breaks, and the comparison is on text,
      // so the order of the members counts as well as their values.
      EXPECT_EQ(to_json(*record).dump(), c.written_or_error) << c.name;
      // The second read gets the form indented by two spaces, which shows that layout does not
      // matter, and the comparison after it is on records instead of text.
      auto again = read(to_json(*record).dump(2));
      ASSERT_TRUE(again) << c.name;
      EXPECT_EQ(*again, *record) << c.name << ": the written form reads back as the same record";
    } else {
      ASSERT_FALSE(record) << c.name;
      EXPECT_EQ(record.error(), c.written_or_error) << c.name;
    }
  }
}

// The rows fix these rules: an optional member left out is written as null, but seq is written
// last and only when it was given. A member the record does not know is dropped, even when
// repeated, while a known one given twice is an error. The update member may be null but may not
// be missing.
TEST(Records, ObservationsReadStrictlyAndWriteEveryMemberInOrder) {
  // The row with text after the record shows how the column is counted: the object takes columns 1
  // to 28, the space is 29, and the x that breaks the parse is 30.
  check(
      {
          {"a hello with only its relay", R"({"kind": "hello", "relay": "r"})",
           R"({"kind":"hello","relay":"r","client":null,"agent":null,"agent_version":null})"},
          {"a full hello, members in any order", R"({"agent_version":"1","agent":"a","client":"Zed","relay":"r","kind":"hello"})",
           R"({"kind":"hello","relay":"r","client":"Zed","agent":"a","agent_version":"1"})"},
          {"a session", R"({"kind":"session","relay":"r","session":"s","cwd":"/w"})",
           R"({"kind":"session","relay":"r","session":"s","cwd":"/w"})"},
          {"a prompt without its snapshot", R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi"})",
           R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","snapshot":null,"checkout":null})"},
          {"a prompt whose snapshot is null",
           R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","snapshot":null})",
           R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","snapshot":null,"checkout":null})"},
          {"a prompt with where it ran, counted",
           R"({"seq":7,"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","checkout":{"head":"abc","branch":"edge-a"}})",
           R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","snapshot":null,"checkout":{"branch":"edge-a","head":"abc"},"seq":7})"},
          {"a prompt on a detached head", R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","checkout":{}})",
           R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","snapshot":null,"checkout":{"branch":null,"head":null}})"},
          {"a checkout that is no object", R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"hi","checkout":"main"})",
           "invalid type: string \"main\", expected struct Checkout"},
          {"a count that is no count", R"({"kind":"hello","relay":"r","seq":-1})",
           "invalid value: integer `-1`, expected u64"},
          {"a count given twice", R"({"kind":"hello","relay":"r","seq":1,"seq":2})", "duplicate field `seq`"},
          {"a prompt without its text", R"({"kind":"prompt","relay":"r","session":"s","turn":"t"})",
           "missing field `text`"},
          {"an update whose update is null", R"({"kind":"update","relay":"r","session":"s","update":null})",
           R"({"kind":"update","relay":"r","session":"s","update":null})"},
          {"an update carried as it came, a repeat inside keeping its last value",
           R"({"kind":"update","relay":"r","session":"s","update":{"content":{"b":1,"a":2},"sessionUpdate":"x","content":3}})",
           R"({"kind":"update","relay":"r","session":"s","update":{"content":3,"sessionUpdate":"x"}})"},
          {"an update without its update", R"({"kind":"update","relay":"r","session":"s"})", "missing field `update`"},
          {"a write", R"({"kind":"write","relay":"r","session":"s","path":"/w/a.txt"})",
           R"({"kind":"write","relay":"r","session":"s","path":"/w/a.txt"})"},
          {"an end", R"({"kind":"end","relay":"r","session":"s","turn":"t","stop_reason":"end_turn","snapshot":"abc"})",
           R"({"kind":"end","relay":"r","session":"s","turn":"t","stop_reason":"end_turn","error":null,"snapshot":"abc","usage":null})"},
          {"an end with the answer's usage", R"({"kind":"end","relay":"r","session":"s","turn":"t","usage":{"totalTokens":150}})",
           R"({"kind":"end","relay":"r","session":"s","turn":"t","stop_reason":null,"error":null,"snapshot":null,"usage":{"totalTokens":150}})"},
          {"an extra member", R"({"kind":"hello","relay":"r","x":1,"x":2})",
           R"({"kind":"hello","relay":"r","client":null,"agent":null,"agent_version":null})"},
          {"relay given twice", R"({"kind":"hello","relay":"r","relay":"q"})", "duplicate field `relay`"},
          {"kind given twice", R"({"kind":"hello","kind":"hello","relay":"r"})", "duplicate field `kind`"},
          {"a kind of none of the six", R"({"kind":"stop","relay":"r"})",
           "unknown variant `stop`, expected one of `hello`, `session`, `prompt`, `update`, `write`, `end`"},
          {"no kind", R"({"relay":"r"})", "missing field `kind`"},
          {"a kind that is no string", R"({"kind":1,"relay":"r"})",
           "invalid type: integer `1`, expected variant identifier"},
          {"a member of the wrong type", R"({"kind":"session","relay":"r","session":7,"cwd":"/w"})",
           "invalid type: integer `7`, expected a string"},
          {"a none member of the wrong type", R"({"kind":"hello","relay":"r","client":false})",
           "invalid type: boolean `false`, expected a string"},
          {"an array", R"(["hello","r"])", "invalid type: sequence, expected internally tagged enum Observation"},
          {"text after the record", R"({"kind":"hello","relay":"r"} x)",
           "parse error at line 1, column 30: syntax error while parsing value - invalid literal; last read: '\"r\"} x'; "
           "expected end of input"},
      },
      read_observation);
}

// The small records sent as questions and answers follow the same rules as observations, with one
// table for each reader. A flag such as claude has no default: leaving it out is an error, whereas
// a missing client or agent becomes null. An empty text is reported as a parse error at column 1.
TEST(Records, QuestionsAndAnswersReadStrictlyAndWriteEveryMemberInOrder) {
  check(
      {
          {"a session ask without client and agent", R"({"relay":"r","cwd":"/w","claude":true})",
           R"({"relay":"r","cwd":"/w","client":null,"agent":null,"claude":true})"},
          {"a session ask without claude", R"({"relay":"r","cwd":"/w","client":"Zed"})", "missing field `claude`"},
          {"a session ask that is not JSON", "",
           "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      },
      read_session_ask);
  // Both flags are given in the first row and come back as given, one true and one false, so
  // neither can be mixed up with the other or fall back to a fixed value.
  check(
      {
          {"a prompt ask without client", R"({"relay":"r","session":"s","cwd":"/w","first":true,"claude":false})",
           R"({"relay":"r","session":"s","cwd":"/w","client":null,"first":true,"claude":false})"},
          {"a prompt ask without first", R"({"relay":"r","session":"s","cwd":"/w","claude":false})", "missing field `first`"},
          {"a prompt ask without session", R"({"relay":"r","cwd":"/w","first":true,"claude":false})",
           "missing field `session`"},
      },
      read_prompt_ask);
  // The first row gives meta before mcp_servers and expects them the other way round, because the
  // written order belongs to the record and not to the input. An empty list and a null meta are
  // both kept, while an object in place of the list is refused.
  check(
      {
          {"session add-ons", R"({"meta":{"systemPrompt":{"append":"x"}},"mcp_servers":[{"type":"http"}]})",
           R"({"mcp_servers":[{"type":"http"}],"meta":{"systemPrompt":{"append":"x"}}})"},
          {"session add-ons with no meta", R"({"mcp_servers":[],"meta":null})", R"({"mcp_servers":[],"meta":null})"},
          {"session add-ons whose servers are no list", R"({"mcp_servers":{},"meta":null})",
           "invalid type: map, expected a sequence"},
      },
      read_session_addons);
  // One block of the wrong type refuses the whole record; it is neither skipped nor turned into
  // text.
  check(
      {
          {"prompt add-ons", R"({"blocks":["a","b"]})", R"({"blocks":["a","b"]})"},
          {"a block that is no text", R"({"blocks":[1]})", "invalid type: integer `1`, expected a string"},
      },
      read_prompt_addons);
}

}  // namespace
}  // namespace qv_client_core::relay
