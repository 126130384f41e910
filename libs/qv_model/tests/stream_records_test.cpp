// StreamMeta, StreamOrigin, BranchHead and HeadMoved: their exact bytes, the
// fields left out of the map, and how lenient and strict their readers are.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace {

using namespace qv_model;
using namespace qv_model::testing;
using qv_model::testing::uint;  // not the uint of <sys/types.h>

// Checked while compiling, so a record tied to the wrong kind stops the build before a test can
// run.
static_assert(StreamMeta::KIND == KnownKind::stream_meta);
static_assert(StreamOrigin::KIND == KnownKind::stream_origin);
static_assert(BranchHead::KIND == KnownKind::branch_head);
static_assert(HeadMoved::KIND == KnownKind::head_moved);


// ---------------------------------------------------------------------------
// StreamMeta

// Title "t" and the seven nullable fields as null, then `late` pairs.
std::vector<Pair> meta_pairs(std::initializer_list<Pair> late = {}) {
  // The pairs stand in the order the writer emits them, because the maps built from them are
  // compared byte for byte. Moving one here breaks the tests even though a reader would accept the
  // new order.
  return with({{"title", "t"},
               {"repo", null()},
               {"branch", null()},
               {"target", null()},
               {"base_sha", null()},
               {"project", null()},
               {"owner", null()},
               {"remote", null()}},
              late);
}

TEST(StreamMetaRecord, TitleOnlyGolden) {
  // a8 opens a map of eight pairs. Each key is a text whose head byte carries its length (65 for
  // the five letters of "title"), and each unset nullable field is an explicit f6.
  Bytes golden = hex(
      "a8 65 74 69 74 6c 65 61 74 64 72 65 70 6f f6 66 62 72 61 6e 63 68 f6 66 74 61 72 67 65 74 f6 68 62 61 73 65 "
      "5f 73 68 61 f6 67 70 72 6f 6a 65 63 74 f6 65 6f 77 6e 65 72 f6 66 72 65 6d 6f 74 65 f6");
  // Guards the hand-typed hex before it is used: 1 byte of map head, 8 for the title pair and 56
  // for the seven null pairs make 65.
  ASSERT_EQ(golden.size(), 65u);
  expect_written_as(StreamMeta{.title = "t"}, golden);
}

TEST(StreamMetaRecord, TookBranchGolden) {
  // One late field turns the head into a9. Its time is 1 << 40, which does not fit in 32 bits, so
  // it takes the head 1b and eight big-endian bytes.
  Bytes golden = hex(
      "a9 65 74 69 74 6c 65 61 74 64 72 65 70 6f f6 66 62 72 61 6e 63 68 f6 66 74 61 72 67 65 74 f6 68 62 61 73 65 "
      "5f 73 68 61 f6 67 70 72 6f 6a 65 63 74 f6 65 6f 77 6e 65 72 f6 66 72 65 6d 6f 74 65 f6 "
      "6e 74 6f 6f 6b 5f 62 72 61 6e 63 68 5f 6d 73 1b 00 00 01 00 00 00 00 00");
  // The 65 bytes of the title-only record plus 24 more: 15 for the key took_branch_ms with its
  // head, 9 for the value.
  ASSERT_EQ(golden.size(), 89u);
  // The one is widened before the shift, since shifting a 32-bit int by 40 is undefined.
  expect_written_as(StreamMeta{.title = "t", .took_branch_ms = std::uint64_t{1} << 40}, golden);
}

// The three late fields appear only when set, always in this order, after "remote".
TEST(StreamMetaRecord, LateFieldsWrittenOnlyWhenSet) {
  struct Case {
    const char* name;
    StreamMeta record;
    Item expected;
  };
  // Being set is what decides, not the value: a time of 0 is written as a pair, while an unset
  // time adds none. The order of the cases matters too, as the checks after the loop pick the
  // first two by index.
  const Case cases[] = {
      {"all three", {.title = "t", .continues = "s", .took_branch_ms = 1, .review_asked_ms = 2},
       map_of(meta_pairs({{"continues", "s"}, {"took_branch_ms", uint(1)}, {"review_asked_ms", uint(2)}}))},
      {"review only", {.title = "t", .review_asked_ms = 1700000000000},
       map_of(meta_pairs({{"review_asked_ms", uint(1700000000000)}}))},
      {"continues only", {.title = "t", .continues = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"},
       map_of(meta_pairs({{"continues", "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"}}))},
      {"zero times are still written", {.title = "t", .took_branch_ms = 0, .review_asked_ms = 0},
       map_of(meta_pairs({{"took_branch_ms", uint(0)}, {"review_asked_ms", uint(0)}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_written_as(c.record, c.expected.bytes);
  }
  // The expected bytes come from the test's own builders, so their heads are checked apart from
  // the writer: a0 plus the pair count, 8 + 3 = 11 giving ab and 8 + 1 = 9 giving a9.
  EXPECT_EQ(cases[0].expected.bytes[0], 0xab);
  EXPECT_EQ(cases[1].expected.bytes[0], 0xa9);
}

TEST(StreamMetaRecord, EveryFieldRoundTrips) {
  // All the fields are set and no two share a value, so a reader that put one into another's place
  // would fail the comparison. The two times differ by 500 for the same reason.
  StreamMeta meta{.title = "Fix the login form",
                  .repo = "/home/ann/src/app",
                  .branch = "fix-login",
                  .target = "main",
                  .base_sha = "3f786850e387550fdab836ed7e6dc881de23001b",
                  .project = "github.com/acme/app",
                  .owner = "ann",
                  .remote = "git@github.com:acme/app.git",
                  .continues = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
                  .took_branch_ms = 1700000000000,
                  .review_asked_ms = 1700000000500};
  auto payload = to_payload(meta);
  ASSERT_TRUE(payload);
  // ab is a map of eleven pairs: the eight that are written even when unset and the three late
  // ones.
  EXPECT_EQ(payload->bytes[0], 0xab);
  EXPECT_EQ(read_ok<StreamMeta>(Item(payload->bytes)), meta);
}

TEST(StreamMetaRecord, TitleOnlyPayloadReadsAsEmptyMetadata) {
  // The seven nullable fields are absent here, not null. Title is the one field a reader insists
  // on.
  StreamMeta meta = read_ok<StreamMeta>(map({{"title", "t"}}));
  EXPECT_EQ(meta, StreamMeta{.title = "t"});
  // Written back, the seven nullable fields come back as nulls and the late ones stay out.
  auto payload = to_payload(meta);
  ASSERT_TRUE(payload);
  // Reading and writing again therefore need not give the input bytes: a map of one pair went in
  // and a map of eight comes out.
  EXPECT_EQ(to_hex(payload->bytes), to_hex(map_of(meta_pairs()).bytes));
}

// A field left out when none and the same field written as null must read alike.
TEST(StreamMetaRecord, NullAndUndefinedReadAsNone) {
  struct Case {
    const char* name;
    Item input;
  };
  // The writer leaves unset late fields out and does not use undefined for any unset field, but a
  // reader must take both null and undefined as none. The flag of BranchHead is stricter and
  // refuses both.
  const Case cases[] = {
      {"late fields null", map_of(meta_pairs({{"continues", null()}, {"took_branch_ms", null()},
                                             {"review_asked_ms", null()}}))},
      {"late fields undefined", map_of(meta_pairs({{"continues", undefined()}, {"took_branch_ms", undefined()},
                                                  {"review_asked_ms", undefined()}}))},
      {"nullable fields undefined", map({{"title", "t"}, {"repo", undefined()}, {"branch", undefined()},
                                         {"target", undefined()}, {"base_sha", undefined()},
                                         {"project", undefined()}, {"owner", undefined()},
                                         {"remote", undefined()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<StreamMeta>(c.input), StreamMeta{.title = "t"});
  }
}

TEST(StreamMetaRecord, TimesAcceptTagsAndBignums) {
  struct Case {
    const char* name;
    Item value;
    std::uint64_t expected;
  };
  // A time may be a plain integer of any width or a bignum, which is tag 2 around big-endian
  // bytes: 01 00 00 00 00 is 1 << 32. The last case is ten bytes long yet fits, because its two
  // leading zeros do not count; the limit is on the value and not on the length.
  const Case cases[] = {
      {"tagged integer", tag(1, uint(1700000000000)), 1700000000000},
      {"widest integer", uint(UINT64_MAX), UINT64_MAX},
      {"non-shortest integer", raw("1b 00 00 00 00 00 00 00 05"), 5},
      {"bignum", tag(2, bytes(hex("01 00 00 00 00"))), 1ull << 32},
      {"bignum with leading zeros", tag(2, bytes(hex("00 00 ff ff ff ff ff ff ff ff"))), UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamMeta meta = read_ok<StreamMeta>(map({{"title", "t"}, {"took_branch_ms", c.value}}));
    // A field that read as none would not equal the number, so this also proves that the time was
    // set.
    EXPECT_EQ(meta.took_branch_ms, c.expected);
  }
}

TEST(StreamMetaRecord, RefusesBadPayloads) {
  expect_errors<StreamMeta>({
      {"no title", map({{"repo", "/r"}}), exactly("missing field `title`")},
      {"empty map", map({}), exactly("missing field `title`")},
      {"title twice", map({{"title", "a"}, {"title", "b"}}), exactly("duplicate field `title`")},
      {"late field twice", map({{"title", "t"}, {"review_asked_ms", uint(1)}, {"review_asked_ms", uint(2)}}),
       exactly("duplicate field `review_asked_ms`")},
      {"negative time", map({{"title", "t"}, {"took_branch_ms", sint(-1)}}),
       exactly("unexpected negative integer")},
      {"negative review time", map({{"title", "t"}, {"review_asked_ms", sint(-1700000000000)}}),
       exactly("unexpected negative integer")},
      {"time beyond 64 bits", map({{"title", "t"}, {"took_branch_ms", tag(2, bytes(hex("01 00 00 00 00 00 00 00 00")))}}),
       exactly("integer too large")},
      {"time as text", map({{"title", "t"}, {"took_branch_ms", "1"}}), any_wrong_type()},
      {"time as float", map({{"title", "t"}, {"took_branch_ms", float64(1.5)}}), any_wrong_type()},
      {"title as bytes", map({{"title", bytes("t")}}), any_wrong_type()},
      {"title null", map({{"title", null()}}), any_wrong_type()},
      {"repo as integer", map({{"title", "t"}, {"repo", uint(3)}}), any_wrong_type()},
      {"record as array", array({"t", null(), null(), null(), null(), null(), null(), null()}),
       any_wrong_type()},
  });
}

// ---------------------------------------------------------------------------
// StreamOrigin

TEST(StreamOriginRecord, WritesAllFourFields) {
  // An unset model is written as null, so the map has four pairs either way. This differs from the
  // late fields of StreamMeta, which vanish when unset.
  const Bytes without_model = map({{"from_stream", "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"},
                                   {"from_title", "Old work"},
                                   {"summary", "Did a thing."},
                                   {"model", null()}})
                                  .bytes;
  EXPECT_EQ(without_model[0], 0xa4);
  expect_written_as(StreamOrigin{.from_stream = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
                                 .from_title = "Old work",
                                 .summary = "Did a thing."},
                    without_model);
  // Empty texts are values of their own: they are written as empty texts, not as null, and are not
  // left out.
  expect_written_as(StreamOrigin{.from_stream = "s", .from_title = "", .summary = "", .model = "sonnet"},
                    map({{"from_stream", "s"}, {"from_title", ""}, {"summary", ""}, {"model", "sonnet"}}).bytes);
}

TEST(StreamOriginRecord, NullModelReadsAsNone) {
  // The keys come in another order than the writer's, which a reader must accept.
  StreamOrigin origin =
      read_ok<StreamOrigin>(map({{"summary", "s"}, {"model", null()}, {"from_title", "t"}, {"from_stream", "f"}}));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(origin, (StreamOrigin{.from_stream = "f", .from_title = "t", .summary = "s"}));
  // A model that is absent reads the same as one given as null.
  EXPECT_EQ(read_ok<StreamOrigin>(map({{"from_stream", "f"}, {"from_title", "t"}, {"summary", "s"}})), origin);
}

TEST(StreamOriginRecord, RefusesBadPayloads) {
  const std::vector<Pair> full = {{"from_stream", "f"}, {"from_title", "t"}, {"summary", "s"}, {"model", "m"}};
  // When several fields are missing the error names the first in the order they are written: with
  // model alone, that is from_stream. A repeat is judged by the key and not by the value, so a
  // null model after "m" is still a duplicate.
  expect_errors<StreamOrigin>({
      {"no summary", map_of(without(full, {"summary"})), exactly("missing field `summary`")},
      {"no from_stream", map_of(without(full, {"from_stream"})), exactly("missing field `from_stream`")},
      {"no from_title", map_of(without(full, {"from_title"})), exactly("missing field `from_title`")},
      {"nothing", map({{"model", "m"}}), exactly("missing field `from_stream`")},
      {"model twice", map_of(with(full, {{"model", null()}})), exactly("duplicate field `model`")},
      {"summary as integer", map({{"from_stream", "f"}, {"from_title", "t"}, {"summary", uint(1)}}),
       any_wrong_type()},
  });
}

// ---------------------------------------------------------------------------
// BranchHead

const std::string kBranchHeadTexts =
    "66 62 72 61 6e 63 68 61 78 "              // "branch": "x"
    "66 74 61 72 67 65 74 61 78 "              // "target": "x"
    "64 68 65 61 64 61 78 "                    // "head": "x"
    "64 62 61 73 65 61 78 "                    // "base": "x"
    "69 68 65 61 64 5f 74 72 65 65 61 78 "     // "head_tree": "x"
    "69 62 61 73 65 5f 74 72 65 65 61 78 "     // "base_tree": "x"
    "6b 66 69 6e 67 65 72 70 72 69 6e 74 61 78 ";  // "fingerprint": "x"

// Policy stays unset, so these records carry a null policy. With personal false the result equals
// what kBranchHeadPairs reads as.
BranchHead all_x(bool personal) {
  return {.branch = "x", .target = "x", .head = "x", .base = "x", .head_tree = "x", .base_tree = "x",
          .fingerprint = "x", .personal_policy = personal};
}

TEST(BranchHeadRecord, PersonalPolicyGolden) {
  // a9 counts the seven texts, the null policy and the flag. The flag comes last, as f5 for true.
  expect_written_as(all_x(true),
                    hex("a9 " + kBranchHeadTexts +
                        "66 70 6f 6c 69 63 79 f6 6f 70 65 72 73 6f 6e 61 6c 5f 70 6f 6c 69 63 79 f5"));
}

TEST(BranchHeadRecord, FalseFlagIsLeftOut) {
  // A false flag adds no pair, so the count falls to a8, while the unset policy keeps its place as
  // f6. The two fields follow different rules: null for an unset policy, absence for a false flag.
  expect_written_as(all_x(false), hex("a8 " + kBranchHeadTexts + "66 70 6f 6c 69 63 79 f6"));
}

TEST(BranchHeadRecord, EveryFieldRoundTrips) {
  // The flag is true on purpose: false is also what an absent flag reads as, so a round trip with
  // false could not show that the flag was carried.
  BranchHead head{.branch = "feature/x",
                  .target = "main",
                  .head = "1111111111111111111111111111111111111111",
                  .base = "2222222222222222222222222222222222222222",
                  .head_tree = "3333333333333333333333333333333333333333",
                  .base_tree = "4444444444444444444444444444444444444444",
                  .fingerprint = "abcdef0123456789",
                  .policy = "Two approvals.\n",
                  .personal_policy = true};
  auto payload = to_payload(head);
  ASSERT_TRUE(payload);
  EXPECT_EQ(read_ok<BranchHead>(Item(payload->bytes)), head);
}

// The pair form of all_x(false), without the flag. Tests add the flag or take a key away, so an
// error they see comes from that one change.
const std::vector<Pair> kBranchHeadPairs = {
    {"branch", "x"},    {"target", "x"},    {"head", "x"},        {"base", "x"},
    {"head_tree", "x"}, {"base_tree", "x"}, {"fingerprint", "x"}, {"policy", null()},
};

TEST(BranchHeadRecord, PersonalPolicyReading) {
  struct Case {
    const char* name;
    std::vector<Pair> extra;
    bool expected;
  };
  // Absent and false give the same record, which is what lets the writer leave a false flag out. A
  // tag around the value is looked through.
  const Case cases[] = {
      {"absent", {}, false},
      {"true", {{"personal_policy", boolean(true)}}, true},
      {"false", {{"personal_policy", boolean(false)}}, false},
      {"tagged true", {{"personal_policy", tag(55799, boolean(true))}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied for each case, since the shared list is constant and one case's flag must not reach
    // the next.
    std::vector<Pair> pairs = kBranchHeadPairs;
    pairs.insert(pairs.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(read_ok<BranchHead>(map_of(pairs)), all_x(c.expected));
  }
}

TEST(BranchHeadRecord, EachTextIsRequired) {
  // Policy is not in this list because it may be absent: it then reads as none.
  for (const char* key : {"branch", "target", "head", "base", "head_tree", "base_tree", "fingerprint"}) {
    SCOPED_TRACE(key);
    // One key is removed at a time and the message must name that very key.
    EXPECT_THAT(read_error<BranchHead>(map_of(without(kBranchHeadPairs, {key}))),
                exactly(std::string("missing field `") + key + "`"));
  }
}

TEST(BranchHeadRecord, RefusesBadPayloads) {
  // Adds the flag to pairs that are otherwise complete, so the flag alone can cause the error.
  auto with_flag = [](const Item& value) { return map_of(with(kBranchHeadPairs, {{"personal_policy", value}})); };
  // The flag is a plain bool with no none state, so null and undefined fail here though nullable
  // fields accept them, and neither 1 nor the text "true" is converted. Two equal flags are still
  // a duplicate. With head and fingerprint both missing, head is named because it comes first in
  // the record.
  expect_errors<BranchHead>({
      {"head and fingerprint missing", map_of(without(without(kBranchHeadPairs, {"fingerprint"}), {"head"})),
       exactly("missing field `head`")},
      {"flag null", with_flag(null()), exactly("expected bool")},
      {"flag undefined", with_flag(undefined()), exactly("expected bool")},
      {"flag 1", with_flag(uint(1)), exactly("expected bool")},
      {"flag text", with_flag("true"), exactly("expected bool")},
      {"flag twice", map_of(with(kBranchHeadPairs, {{"personal_policy", boolean(true)},
                                                    {"personal_policy", boolean(true)}})),
       exactly("duplicate field `personal_policy`")},
      {"policy as bytes", map_of(with(without(kBranchHeadPairs, {"policy"}), {{"policy", bytes("p")}})),
       any_wrong_type()},
  });
}

// ---------------------------------------------------------------------------
// HeadMoved

TEST(HeadMovedRecord, Golden) {
  // Unset from and branch are written as f6, and an empty commit list as 80, an array of no items.
  // No field of this record is left out.
  Bytes golden = hex("a4 64 66 72 6f 6d f6 62 74 6f 61 62 66 62 72 61 6e 63 68 f6 67 63 6f 6d 6d 69 74 73 80");
  // 1 byte of head, then 6 for from, 5 for to, 8 for branch and 9 for commits.
  ASSERT_EQ(golden.size(), 29u);
  expect_written_as(HeadMoved{.to = "b"}, golden);
}

TEST(HeadMovedRecord, CommitsKeepTheirOrder) {
  // Sorting the commits by text would put a1b2c3d first, so these bytes also show that the writer
  // keeps the order it is given.
  expect_written_as(HeadMoved{.from = "a1", .to = "b2", .branch = "main", .commits = {"b2c3d4e Newer", "a1b2c3d Older"}},
                    map({{"from", "a1"},
                         {"to", "b2"},
                         {"branch", "main"},
                         {"commits", array({"b2c3d4e Newer", "a1b2c3d Older"})}})
                        .bytes);
}

TEST(HeadMovedRecord, ReadsEmptyAndOtherListForms) {
  struct Case {
    const char* name;
    Item commits;
    std::vector<std::string> expected;
  };
  // An empty byte string counts as an empty list, but one with content is refused further down. In
  // the indefinite array the second text arrives in two chunks, which must be joined into "c2 two"
  // and not read as two commits.
  const Case cases[] = {
      {"empty array", array({}), {}},
      {"empty byte string", bytes(Bytes{}), {}},
      {"indefinite array", indefinite_array({"c1 one", chunked_text({"c2 ", "two"})}), {"c1 one", "c2 two"}},
      {"tagged array", tag(258, array({"c1 one"})), {"c1 one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "from", "to" and "branch" are absent: they read as none.
    EXPECT_EQ(read_ok<HeadMoved>(map({{"commits", c.commits}})), HeadMoved{.commits = c.expected});
  }
}

TEST(HeadMovedRecord, AbsentHeadsAreWrittenBackAsNulls) {
  HeadMoved moved = read_ok<HeadMoved>(map({{"commits", array({})}}));
  auto payload = to_payload(moved);
  ASSERT_TRUE(payload);
  // All four keys are written again although commits was the only one read.
  EXPECT_EQ(to_hex(payload->bytes),
            to_hex(map({{"from", null()}, {"to", null()}, {"branch", null()}, {"commits", array({})}}).bytes));
}

TEST(HeadMovedRecord, RefusesBadPayloads) {
  // Commits is the one required field, and null or undefined does not stand for an empty list. One
  // item that is not text fails the whole record.
  expect_errors<HeadMoved>({
      {"no commits", map({{"from", "a"}, {"to", "b"}, {"branch", "main"}}),
       exactly("missing field `commits`")},
      {"commits null", map({{"commits", null()}}), any_wrong_type()},
      {"commits undefined", map({{"commits", undefined()}}), any_wrong_type()},
      {"commits as text", map({{"commits", "c1 one"}}), any_wrong_type()},
      {"commit as integer", map({{"commits", array({"c1 one", uint(7)})}}), any_wrong_type()},
      {"non-empty byte string", map({{"commits", bytes("a")}}), any_wrong_type()},
      {"commits twice", map({{"commits", array({})}, {"commits", array({})}}),
       exactly("duplicate field `commits`")},
  });
}

// ---------------------------------------------------------------------------
// Lenient reading, the same for all four records.

// Unknown keys carry every kind of value; known keys come in another order,
// one as a byte string; the map itself is indefinite and tagged.
TEST(StreamRecordsReading, SkipsUnknownKeysAndAcceptsOtherForms) {
  // The nested values matter most: to skip an unknown key the reader must pass over its whole
  // value, however deep, or it would take an inner item for the next key.
  const Pair noise[] = {
      {"extra_map", map({{"a", array({uint(1), map({{"b", null()}})})}})},
      {"extra_array", indefinite_array({sint(-4), float64(0.5), bytes("z")})},
      {"extra_tag", tag(1, uint(1700000000))},
      {raw("40"), boolean(true)},  // an empty byte-string key
  };
  // Unknown pairs go on both sides of the known ones, so the reader has to find its place again
  // after skipping and also skip to the end of the map once it has its fields.
  auto noisy = [&](std::initializer_list<Pair> pairs) {
    std::vector<Pair> all{noise[0], noise[1]};
    all.insert(all.end(), pairs.begin(), pairs.end());
    all.insert(all.end(), {noise[2], noise[3]});
    return map_of(all);
  };

  // The key title is a byte string and its value comes in chunks: "ti" and "tle" join to "title".
  EXPECT_EQ(read_ok<StreamMeta>(noisy({{"review_asked_ms", uint(9)}, {bytes("title"), chunked_text({"ti", "tle"})}})),
            (StreamMeta{.title = "title", .review_asked_ms = 9}));
  EXPECT_EQ(read_ok<StreamMeta>(tag(55799, indefinite_map({{"owner", "ann"}, {"title", "t"}}))),
            (StreamMeta{.title = "t", .owner = "ann"}));
  EXPECT_EQ(read_ok<StreamOrigin>(noisy({{"summary", "s"}, {bytes("from_stream"), "f"}, {"from_title", "t"}})),
            (StreamOrigin{.from_stream = "f", .from_title = "t", .summary = "s"}));
  // The known keys run in the reverse of the written order, and policy is left out, which reads as
  // none.
  EXPECT_EQ(read_ok<BranchHead>(noisy({{bytes("personal_policy"), boolean(true)}, {"fingerprint", "x"},
                                       {"base_tree", "x"}, {"head_tree", "x"}, {"base", "x"}, {"head", "x"},
                                       {"target", "x"}, {"branch", "x"}})),
            all_x(true));
  EXPECT_EQ(read_ok<HeadMoved>(noisy({{"commits", array({"c"})}, {bytes("to"), "b"}})),
            (HeadMoved{.to = "b", .commits = {"c"}}));
}

TEST(StreamRecordsReading, IntegerKeyFails) {
  // Skipping unknown keys covers text and byte-string keys. An integer key is an error even though
  // the title has already been read.
  EXPECT_THAT(read_error<StreamMeta>(map({{"title", "t"}, {uint(1), "x"}})),
              wrong_type("str or bytes"));
}

}  // namespace
