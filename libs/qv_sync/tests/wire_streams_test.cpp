// The listing of remote streams and the change of access: a listing reads
// whole or not at all, with the defaults of the keys it may leave out, and
// the writers write every key in order with their nulls.

#include "qv_sync/wire_streams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_cases.hpp"

namespace {

using namespace qv_sync::wire;
using qv_sync::wire::testing::expect_replies;
using qv_sync::wire::testing::ReplyCase;

// A listing of one stream whose members are `inside` after the four required keys.
std::string stream_listing_of(const std::string& inside) {
  // `inside` follows directly on the 2 of updatedMs, so it must be empty or start with a comma. It
  // can add or repeat a key but not take a required one away; the cases that lack one write their
  // whole body.
  return R"({"streams":[{"id":"s","title":"t","head":1,"updatedMs":2)" + inside + "}]}";
}

TEST(WireStreams, AListingReadsWholeOrFailsWithTheFirstFault) {
  // Two kinds of optional key are told apart here. The owner, project, branch and other optional
  // texts may be null, while visibility, members and landed may be left out but fail when null.
  // Unknown keys may even repeat, though a second title is an error. With both id and head gone
  // the error names id, and one bad stream fails the listing although the one before it is good.
  const std::vector<ReplyCase> cases = {
      {"an empty listing", R"({"streams":[]})", ""},
      {"only the required keys", stream_listing_of(""), ""},
      {"owner null", stream_listing_of(R"(,"owner":null)"), ""},
      {"every optional text null",
       stream_listing_of(R"(,"project":null,"ownerHandle":null,"branch":null,"target":null,"review":null)"), ""},
      {"a newer server's keys, one of them twice", stream_listing_of(R"(,"new":{"a":1,"a":2},"new":[])"), ""},
      {"visibility null", stream_listing_of(R"(,"visibility":null)"), "invalid type: null, expected a string"},
      {"members null", stream_listing_of(R"(,"members":null)"), "invalid type: null, expected a sequence"},
      {"landed null", stream_listing_of(R"(,"landed":null)"), "invalid type: null, expected a boolean"},
      {"hidden as a text", stream_listing_of(R"(,"hidden":"yes")"), R"(invalid type: string "yes", expected a boolean)"},
      {"a member that is no text", stream_listing_of(R"(,"members":[1])"), "invalid type: integer `1`, expected a string"},
      {"title twice", stream_listing_of(R"(,"title":"u")"), "duplicate field `title`"},
      {"without head", R"({"streams":[{"id":"s","title":"t","updatedMs":2}]})", "missing field `head`"},
      {"without updatedMs", R"({"streams":[{"id":"s","title":"t","head":1}]})", "missing field `updatedMs`"},
      {"without id and head, id named", R"({"streams":[{"title":"t","updatedMs":2}]})", "missing field `id`"},
      {"head below zero", R"({"streams":[{"id":"s","title":"t","head":-1,"updatedMs":2}]})",
       "invalid value: integer `-1`, expected u64"},
      {"updatedMs with a fraction", R"({"streams":[{"id":"s","title":"t","head":1,"updatedMs":2.5}]})",
       "invalid type: floating point `2.5`, expected u64"},
      {"one bad stream among good ones",
       R"({"streams":[{"id":"s","title":"t","head":1,"updatedMs":2},{"id":"u","title":"t","updatedMs":2}]})",
       "missing field `head`"},
      {"a stream as an array", R"({"streams":[["s","t",null,1,2]]})",
       "invalid type: sequence, expected struct RemoteStream"},
      {"no listing", R"([])", "invalid type: sequence, expected struct StreamListing"},
      {"without streams", R"({})", "missing field `streams`"},
      {"not JSON", "streams",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 's'"},
  };
  expect_replies<StreamListing>(cases);
}

TEST(WireStreams, AListedStreamKeepsWhatTheServerSentAndItsDefaults) {
  // The first stream starts with updatedMs, so the order of keys must not matter, and its id shows
  // that the form of an id is not checked. The second sets every key; its head is the largest
  // 64-bit unsigned number, 2^64 - 1, which a signed integer or a double on the way could not hold
  // exactly.
  auto read = StreamListing::from_body(
      R"({"streams":[{"updatedMs":2,"id":"not-a-uuid","title":"t","head":1},)"
      R"({"id":"b","title":"u","project":"p","head":18446744073709551615,"updatedMs":3,"owner":"o",)"
      R"("ownerHandle":"ada","visibility":"team","members":["m1","m2"],"branch":"feature","target":"main",)"
      R"("landed":true,"review":"needs_you","hidden":true}]})");
  ASSERT_TRUE(read) << read.error();
  // Members not named in the first entry keep the struct's own defaults, so comparing whole
  // records also checks what the reader fills in for absent keys. The second entry gives each
  // member a value other than that default, so a key that was dropped would show.
  const std::vector<RemoteStream> expected = {
      {.id = "not-a-uuid", .title = "t", .head = 1, .updated_ms = 2},
      {.id = "b",
       .title = "u",
       .project = "p",
       .head = 18446744073709551615u,
       .updated_ms = 3,
       .owner = "o",
       .owner_handle = "ada",
       .visibility = "team",
       .members = {"m1", "m2"},
       .branch = "feature",
       .target = "main",
       .landed = true,
       .review = "needs_you",
       .hidden = true},
  };
  // Comparing the vectors checks the number of streams and their order too: they stay as the
  // server sent them, not sorted by id.
  EXPECT_EQ(read->streams, expected);
}

TEST(WireStreams, WritersWriteEveryKeyInOrderWithTheirNulls) {
  struct Case {
    std::string name;
    // The ordered kind of JSON keeps keys as they were inserted; the library's plain one would
    // sort them by name, and the order could not be checked.
    nlohmann::ordered_json written;
    std::string text;
  };
  // Absent values are written in different ways: an optional text becomes null, but the stream's
  // visibility becomes "", its members [] and its flags false. In an access change the visibility
  // is null when unset, so one that only invites a1 and a2 still carries all three keys, with
  // uninvite as [].
  const std::vector<Case> cases = {
      {"a stream without its optional texts",
       RemoteStream{.id = "s", .title = "t", .head = 1, .updated_ms = 2}.to_json(),
       R"({"id":"s","title":"t","project":null,"head":1,"updatedMs":2,"owner":null,"ownerHandle":null,)"
       R"("visibility":"","members":[],"branch":null,"target":null,"landed":false,"review":null,"hidden":false})"},
      {"a stream with all of them",
       RemoteStream{.id = "s",
                    .title = "t",
                    .project = "p",
                    .head = 18446744073709551615u,
                    .updated_ms = 2,
                    .owner = "o",
                    .owner_handle = "ada",
                    .visibility = "team",
                    .members = {"m"},
                    .branch = "b",
                    .target = "main",
                    .landed = true,
                    .review = "approved",
                    .hidden = true}
           .to_json(),
       R"({"id":"s","title":"t","project":"p","head":18446744073709551615,"updatedMs":2,"owner":"o",)"
       R"("ownerHandle":"ada","visibility":"team","members":["m"],"branch":"b","target":"main","landed":true,)"
       R"("review":"approved","hidden":true})"},
      {"an access change that only invites", AccessChange{.invite = {"a1", "a2"}}.to_json(),
       R"({"visibility":null,"invite":["a1","a2"],"uninvite":[]})"},
      {"an access change to the team", AccessChange{.visibility = "team"}.to_json(),
       R"({"visibility":"team","invite":[],"uninvite":[]})"},
  };
  // `dump()` without an indent gives compact text, so the expected texts hold no spaces between
  // tokens. A mismatch names its case and the loop goes on to the rest.
  for (const Case& c : cases) EXPECT_EQ(c.written.dump(), c.text) << c.name;
}

}  // namespace
