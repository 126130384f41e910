// A page of the team streams view: read whole or not at all, "found" empty
// when left out, and written back for the window as the server sent it.

#include "qv_sync/wire_browse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_cases.hpp"

namespace {

using namespace qv_sync::wire;
using qv_sync::wire::testing::expect_replies;
using qv_sync::wire::testing::ReplyCase;

// Reads pages of streams and found entries from JSON, comparing the error text of each refused
// body, and then writes pages back and compares the whole JSON. The first test passes its table to
// expect_replies, which checks success or the error but not the values read. The values are
// covered by the second test, where a body goes through from_body and to_json.
TEST(WireBrowse, APageReadsWholeOrFailsWithTheFirstFault) {
  // These four keys are enough for a stream to read. The bad stream in the table is the same
  // record without updatedMs.
  const std::string stream = R"({"id":"s","title":"t","head":1,"updatedMs":2})";
  // "found" may be left out, but null for it is refused. A fault in a nested stream or found entry
  // fails the whole page and is reported in the entry's own words.
  const std::vector<ReplyCase> cases = {
      {"an empty page", R"({"streams":[],"total":0,"more":false})", ""},
      {"with found",
       R"({"streams":[)" + stream + R"(],"total":1,"more":true,"found":[{"stream":"x","kind":"chat","snippet":"s"}]})",
       ""},
      {"without more", R"({"streams":[],"total":0})", "missing field `more`"},
      {"without total", R"({"streams":[],"more":false})", "missing field `total`"},
      {"more as a number", R"({"streams":[],"total":0,"more":0})", "invalid type: integer `0`, expected a boolean"},
      {"found null", R"({"streams":[],"total":0,"more":false,"found":null})",
       "invalid type: null, expected a sequence"},
      {"a found entry without snippet",
       R"({"streams":[],"total":0,"more":false,"found":[{"stream":"s","kind":"chat"}]})", "missing field `snippet`"},
      {"a found entry that is no record", R"({"streams":[],"total":0,"more":false,"found":["s"]})",
       R"(invalid type: string "s", expected struct BrowseFound)"},
      {"a bad stream", R"({"streams":[{"id":"s","title":"t","head":1}],"total":1,"more":false})",
       "missing field `updatedMs`"},
      {"no object", R"(7)", "invalid type: integer `7`, expected struct BrowsePage"},
  };
  expect_replies<BrowsePage>(cases);
}

TEST(WireBrowse, APageGoesToTheWindowAsTheServerSentIt) {
  struct Case {
    std::string name;
    std::string body;
    std::string written;
  };
  // The bodies give their keys out of order, so the expected text proves the writer's own order.
  // Stream keys that were absent are written too: project as null, visibility as an empty text,
  // members as an empty list and landed as false.
  const std::vector<Case> cases = {
      {"without found, written empty", R"({"more":false,"total":0,"streams":[]})",
       R"({"streams":[],"total":0,"more":false,"found":[]})"},
      {"the server's hidden kept, its absence false",
       R"({"streams":[{"id":"a","title":"t","head":1,"updatedMs":2,"hidden":true},{"id":"b","title":"u","head":3,"updatedMs":4}],)"
       R"("total":9,"more":true,"found":[{"kind":"title","stream":"a","snippet":"t"}]})",
       R"({"streams":[{"id":"a","title":"t","project":null,"head":1,"updatedMs":2,"owner":null,"ownerHandle":null,)"
       R"("visibility":"","members":[],"branch":null,"target":null,"landed":false,"review":null,"hidden":true},)"
       R"({"id":"b","title":"u","project":null,"head":3,"updatedMs":4,"owner":null,"ownerHandle":null,)"
       R"("visibility":"","members":[],"branch":null,"target":null,"landed":false,"review":null,"hidden":false}],)"
       R"("total":9,"more":true,"found":[{"stream":"a","kind":"title","snippet":"t"}]})"},
  };
  for (const Case& c : cases) {
    auto read = BrowsePage::from_body(c.body);
    // An ASSERT leaves the test at the first body that does not read, because the next line
    // dereferences the result.
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(read->to_json().dump(), c.written) << c.name;
  }
}

}  // namespace
