// The rules every payload record shares: kinds, the one canonical written form,
// the fields that are left out, what readers accept from other writers, how
// reading fails, and the nested CursorEntry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// Splices encoded pieces end to end in the order given, so an expected record can be built from
// literal hex around one varying value. An empty piece adds nothing, and nothing is inserted
// between pieces: a map or array header among them must already carry the right count.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Nested arrays, `depth` deep, around an integer.
Item nested_arrays(int depth) {
  // 0x81 is the CBOR header of an array with one item, so each byte opens one more level.
  // nested_arrays(2) gives 81 81 00. The depth must not be negative, since the cast would turn it
  // into an enormous length.
  Bytes out(static_cast<std::size_t>(depth), 0x81);
  // The integer 0 is the single item of the innermost array; without it the last header would
  // promise an item that never comes, and the input would fail for being cut short, not for its
  // depth.
  out.push_back(0x00);
  return Item(out);
}

// The names are spelled out as literals and not derived from the records, so a changed spelling or
// two swapped KIND constants fail here. Each constant goes through Kind, which checks the mapping
// from KnownKind to text as well as the constant itself.
TEST(PayloadRulesKinds, EachRecordIsStoredUnderItsKind) {
  struct Case {
    KnownKind kind;
    std::string_view name;
  };
  const Case cases[] = {
      {StreamMeta::KIND, "stream_meta"},       {TurnStart::KIND, "turn_start"},
      {TurnEnd::KIND, "turn_end"},             {TurnReverted::KIND, "turn_reverted"},
      {Detour::KIND, "detour"},                {SessionForked::KIND, "session_forked"},
      {Prompt::KIND, "prompt"},                {Attachment::KIND, "attachment"},
      {AgentMessage::KIND, "agent_message"},   {Thought::KIND, "thought"},
      {ToolCall::KIND, "tool_call"},           {ToolResult::KIND, "tool_result"},
      {Permission::KIND, "permission"},        {FileChange::KIND, "file_change"},
      {HumanEdit::KIND, "human_edit"},         {HeadMoved::KIND, "head_moved"},
      {Comment::KIND, "comment"},              {Chat::KIND, "chat"},
      {Review::KIND, "review"},                {GateResult::KIND, "gate_result"},
      {CommitObserved::KIND, "commit_observed"}, {Rewrite::KIND, "rewrite"},
      {Queue::KIND, "queue"},                  {Landed::KIND, "landed"},
      {Redact::KIND, "redact"},                {Annotation::KIND, "annotation"},
      {ContextSummary::KIND, "context_summary"}, {StreamOrigin::KIND, "stream_origin"},
      {AgentRequest::KIND, "agent_request"},   {BranchHead::KIND, "branch_head"},
      {LandIntent::KIND, "land_intent"},       {AgentQuestion::KIND, "agent_question"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Kind(c.kind).as_str(), c.name);
  }
}

// Every writable record, even with every field at its default, survives the trip.
template <class R>
class PayloadRulesEveryRecord : public ::testing::Test {};
using WritableRecords =
    ::testing::Types<StreamMeta, TurnStart, TurnEnd, TurnReverted, Detour, SessionForked, Prompt, Attachment,
                     AgentMessage, Thought, ToolCall, ToolResult, Permission, FileChange, HumanEdit, HeadMoved,
                     Comment, Chat, Review, GateResult, CommitObserved, Rewrite, Redact, Annotation,
                     ContextSummary, StreamOrigin, AgentRequest, BranchHead, LandIntent, AgentQuestion>;
// A new record type is covered by the test below only once it is in this list. Queue and Landed
// have a row in the table of kinds above but are not in the list, so the default-record check does
// not run for them.
TYPED_TEST_SUITE(PayloadRulesEveryRecord, WritableRecords);

TYPED_TEST(PayloadRulesEveryRecord, DefaultRecordWritesADefiniteMapAndReadsBack) {
  Bytes bytes = written(TypeParam{});
  ASSERT_FALSE(bytes.empty());
  // The top three bits of the first byte are the CBOR major type, and 5 means map: 0xa2 >> 5 is 5.
  // An indefinite map opens with 0xbf, which also shifts to 5, so the next check is needed to rule
  // it out. The emptiness check has to come first because both read bytes[0].
  EXPECT_EQ(bytes[0] >> 5, 5) << "not a map: " << to_hex(bytes);
  EXPECT_NE(bytes[0], 0xbf) << "indefinite map";
}

// Compares the whole record and not just the integer, so the key order, the definite counts and
// the null model are fixed along with it. Only the bytes of seq differ from case to case; the
// pieces before and after it stay the same.
TEST(PayloadRulesCursorEntry, WritesDeviceThenSeqInTheShortestIntegerForm) {
  // A summary with no text and no model carries the one entry in its "through" array.
  const Bytes before = hex("a3 64 74 65 78 74 60 67 74 68 72 6f 75 67 68 81");
  const Bytes after = hex("65 6d 6f 64 65 6c f6");
  // a2 opens a map of two pairs, and 66 and 63 are the headers of the six-letter and three-letter
  // keys. The device text is 36 bytes long, more than the 23 that fit in a header byte, so its
  // header is 78 followed by the length 24 in hex. This piece has to spell the same text as
  // kDevice.
  const Bytes entry_head = hex(
      "a2 66 64 65 76 69 63 65 78 24"
      "30 31 39 30 61 33 63 34 2d 35 65 36 66 2d 37 61 38 62 2d 39 63 30 64 2d 31 65 32 66 33 61 34 62 35 63 36 64"
      "63 73 65 71");
  struct Case {
    std::uint64_t seq;
    const char* value;
  };
  // The values sit on both sides of each width change. 23 still fits in the initial byte (17),
  // while 24 needs one extra byte (18 18); 255 and 256 part one byte from two, 65535 and 65536 two
  // from four, and 4294967295 and 4294967296 four from eight. An off-by-one in choosing the width
  // shows up in one of these pairs.
  const Case cases[] = {
      {0, "00"},
      {7, "07"},
      {23, "17"},
      {24, "18 18"},
      {255, "18 ff"},
      {256, "19 01 00"},
      {300, "19 01 2c"},
      {65535, "19 ff ff"},
      {65536, "1a 00 01 00 00"},
      {4294967295, "1a ff ff ff ff"},
      {4294967296, "1b 00 00 00 01 00 00 00 00"},
      {std::numeric_limits<std::uint64_t>::max(), "1b ff ff ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    ContextSummary summary{.text = "", .through = {{.device = kDevice, .seq = c.seq}}};
    EXPECT_EQ(to_hex(written(summary)), to_hex(join({before, entry_head, hex(c.value), after})));
  }
}

// An entry is read inside the "through" list of a ContextSummary, so these cases show that the
// reader's tolerance and its error texts hold one level down and not just for the outer record.
TEST(PayloadRulesCursorEntry, ReadsByTheSharedRules) {
  const CursorEntry expected{.device = kDevice, .seq = 7};
  // The model key is left out on purpose: it is optional, so its absence does not disturb the
  // reading, and an error can come only from the entry under test.
  auto summary = [](const Item& entry) { return map({{"text", ""}, {"through", array({entry})}}); };
  struct Accepted {
    const char* name;
    Item entry;
  };
  // Each form has to give the same entry as the written one. Key order, an unknown key with a
  // nested value, keys sent as byte strings, an indefinite map, a tag around the entry and an
  // eight-byte integer holding 7 are all differences of encoding, not of content.
  const Accepted accepted[] = {
      {"keys in written order", map({{"device", text(kDevice)}, {"seq", uint(7)}})},
      {"keys reversed", map({{"seq", uint(7)}, {"device", text(kDevice)}})},
      {"an unknown key", map({{"device", text(kDevice)}, {"later", map({{"x", uint(1)}})}, {"seq", uint(7)}})},
      {"byte-string keys",
       map({{bytes(std::string_view("device")), text(kDevice)}, {bytes(std::string_view("seq")), uint(7)}})},
      {"an indefinite map", indefinite_map({{"device", text(kDevice)}, {"seq", uint(7)}})},
      {"a tagged map and a wide seq",
       tag(55799, map({{"device", text(kDevice)}, {"seq", raw("1b 00 00 00 00 00 00 00 07")}}))},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.name);
    auto read = read_ok<ContextSummary>(summary(c.entry));
    // Fatal on purpose: with an empty list the next line would index past the end.
    ASSERT_EQ(read.through.size(), 1u);
    EXPECT_EQ(read.through[0], expected);
  }

  struct Refused {
    const char* name;
    Item entry;
    Matcher<std::string> error;
  };
  // The messages name the field but not the path to it, so a missing seq reads the same as it
  // would in a record of its own. With both fields absent, device is named because it is declared
  // first. The bignum 01 followed by eight zero bytes is 2^64, one more than the largest seq, so
  // it is too large and must not wrap to 0.
  const Refused refused[] = {
      {"no seq", map({{"device", text(kDevice)}}), exactly("missing field `seq`")},
      {"no device", map({{"seq", uint(7)}}), exactly("missing field `device`")},
      {"nothing: the first field is named", raw("a0"), exactly("missing field `device`")},
      {"device as 16 bytes", map({{"device", bytes(Bytes(16, 0x01))}, {"seq", uint(7)}}), any_wrong_type()},
      {"seq as text", map({{"device", text(kDevice)}, {"seq", "7"}}), any_wrong_type()},
      {"seq negative", map({{"device", text(kDevice)}, {"seq", sint(-1)}}), exactly("unexpected negative integer")},
      {"seq beyond 64 bits",
       map({{"device", text(kDevice)}, {"seq", tag(2, bytes(hex("01 00 00 00 00 00 00 00 00")))}}),
       exactly("integer too large")},
      {"seq twice", map({{"device", text(kDevice)}, {"seq", uint(7)}, {"seq", uint(8)}}),
       exactly("duplicate field `seq`")},
      {"an array of the values", array({text(kDevice), uint(7)}), any_wrong_type()},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(read_error<ContextSummary>(summary(c.entry)), c.error);
  }
}

// Each case writes the same record twice, once with the field in its empty state and once with it
// set, and looks for the key in the bytes. Checking both halves matters: the absence alone would
// also hold for a field that is never written or a key misspelt in the table.
TEST(PayloadRulesWriting, MarkedFieldsAreLeftOutOnlyInTheirEmptyState) {
  struct Case {
    const char* name;
    const char* key;
    Bytes plain;   // the field in its empty state
    Bytes filled;  // the field set
  };
  const ToolCall call{.turn_id = "t", .call_id = "c", .title = "Run"};
  const Permission permission{.turn_id = "t", .call_id = "c", .title = "Run", .by = "me"};
  const StreamMeta meta{.title = "Work"};
  const Prompt prompt{.turn_id = "t", .text = "go", .steered = true};
  const GateResult gate{.gate = "ci", .head = "abc", .verdict = "pass", .summary = "ok"};
  const BranchHead branch{.branch = "b", .target = "main", .head = "h", .base = "base", .head_tree = "ht",
                          .base_tree = "bt", .fingerprint = "f"};
  const HumanEdit edit{.snapshot_before = "s1", .snapshot_after = "s2"};
  // Takes the record by value, so the change falls on a copy and the base records stay as they are
  // for the other cases. That keeps each pair different in exactly one field.
  auto with = [](auto record, auto change) {
    change(record);
    return record;
  };
  // What counts as empty depends on the type: no value for an optional, false for a flag, no items
  // for a list. took_branch_ms is set to 0 to show that a zero that is present is still written; a
  // test for a nonzero value in the writer would lose it.
  const Case cases[] = {
      {"ToolCall plan", "plan", written(call), written(with(call, [](ToolCall& r) { r.plan = "step"; }))},
      {"Permission choice", "choice", written(permission),
       written(with(permission, [](Permission& r) { r.choice = "Allow"; }))},
      {"StreamMeta continues", "continues", written(meta),
       written(with(meta, [](StreamMeta& r) { r.continues = "s"; }))},
      {"StreamMeta took_branch_ms", "took_branch_ms", written(meta),
       written(with(meta, [](StreamMeta& r) { r.took_branch_ms = 0; }))},
      {"StreamMeta review_asked_ms", "review_asked_ms", written(meta),
       written(with(meta, [](StreamMeta& r) { r.review_asked_ms = 5; }))},
      {"Prompt nudged", "nudged", written(prompt), written(with(prompt, [](Prompt& r) { r.nudged = true; }))},
      {"GateResult needs_author", "needs_author", written(gate),
       written(with(gate, [](GateResult& r) { r.needs_author = true; }))},
      {"BranchHead personal_policy", "personal_policy", written(branch),
       written(with(branch, [](BranchHead& r) { r.personal_policy = true; }))},
      {"HumanEdit written", "written", written(edit),
       written(with(edit, [](HumanEdit& r) { r.written = {"a.txt"}; }))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.plain.empty());
    ASSERT_FALSE(c.filled.empty());
    // The search uses the encoded key with its length header, not the bare word: "plan" becomes 64
    // 70 6c 61 6e. This ties the match to a text item of exactly that length, so a longer word
    // that contains the key does not count.
    const std::string key = to_hex(text(c.key).bytes);
    EXPECT_THAT(to_hex(c.plain), Not(HasSubstr(key)));
    EXPECT_THAT(to_hex(c.filled), HasSubstr(key));
    // A small map keeps its pair count in the low bits of its first byte, so one more pair raises
    // that byte by one. HumanEdit goes from a2 to a3 when its list is filled. A writer that
    // dropped the pair but still counted it would give two equal bytes here.
    EXPECT_EQ(c.filled[0], c.plain[0] + 1) << "the pair count counts only the pairs written";
  }
}

// The counterpart of the test above: leaving a field out is the exception. Omitting these empty
// values would change the canonical bytes, even though a reader could fill some of them in again.
TEST(PayloadRulesWriting, UnmarkedEmptyFieldsAreStillWritten) {
  // An unmarked optional is null, an unmarked empty list an empty array, a false flag false.
  const Bytes chat = written(Chat{.body = "hi"});
  EXPECT_EQ(to_hex(chat), to_hex(hex("a2 64 62 6f 64 79 62 68 69 68 72 65 70 6c 79 5f 74 6f f6")));
  const Bytes reverted = written(TurnReverted{.turn_id = "t"});
  EXPECT_EQ(to_hex(reverted),
            to_hex(hex("a3 67 74 75 72 6e 5f 69 64 61 74 68 72 65 73 74 6f 72 65 64 80 64 6b 65 70 74 80")));
  const Bytes prompt = written(Prompt{.turn_id = "t", .text = "go"});
  // The key and f4, the encoding of false, are joined before the search, so the match proves that
  // the false belongs to this key and not to some other flag in the record.
  EXPECT_THAT(to_hex(prompt), HasSubstr(to_hex(join({text("steered").bytes, hex("f4")}))));
}

// CBOR stores a negative value v as the unsigned number -1 - v under major type 1, so the width
// changes lie one step away from those of positive numbers.
TEST(PayloadRulesWriting, SignedIntegersUseTheNegativeMajorTypeBelowZero) {
  // CommitIdentity's author time is the one signed field.
  struct Case {
    std::int64_t value;
    const char* encoded;
  };
  // -24 is stored as 23 and fits in the initial byte (20 + 17 = 37 in hex), while -25 is stored as
  // 24 and needs another byte (38 18). -256 becomes 255, and -257 becomes 256 and takes two bytes.
  // The smallest 64-bit value becomes 2^63 - 1, so it can be encoded without ever negating it,
  // which would overflow.
  const Case cases[] = {
      {0, "00"},
      {1700000000, "1a 65 53 f1 00"},
      {-1, "20"},
      {-24, "37"},
      {-25, "38 18"},
      {-256, "38 ff"},
      {-257, "39 01 00"},
      {std::numeric_limits<std::int64_t>::min(), "3b 7f ff ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CommitObserved commit{.sha = "abc", .subject = "s", .relation = "created",
                          .identity = CommitIdentity{.author = "a@b", .authored = c.value, .message = "m"}};
    // The match is anchored at the key, and the initial byte of an integer fixes its length, so
    // the bytes of the next field cannot turn a wrong value into a match.
    EXPECT_THAT(to_hex(written(commit)), HasSubstr(to_hex(join({text("authored").bytes, hex(c.encoded)}))));
  }
}

// Every payload here must read as the same Chat, with no reply. The cases differ from the written
// form in ways that CBOR allows or that carry extra data, which is how a reader stays able to take
// records with keys it does not know.
TEST(PayloadRulesReading, AcceptsWhatOtherWritersMayProduce) {
  const Chat hi{.body = "hi"};
  const Fields plain = {{"body", "hi"}, {"reply_to", null()}};
  struct Case {
    const char* name;
    Item payload;
  };
  // Some rows sit on a limit. 200 nested arrays plus the record's own map make 201 levels, under
  // the limit of 256, and a key of 4096 bytes is the longest taken. The 20-byte bignum fits no
  // 64-bit integer, so skipping must not try to convert it. The trailing ff 00 63 is not well
  // formed, so the last row passes only if reading stops where the map ends.
  const Case cases[] = {
      {"the written form", map_of(plain)},
      {"a tagged record", tag(55799, map_of(plain))},
      {"an indefinite map", indefinite_map({{"body", "hi"}, {"reply_to", null()}})},
      {"keys reversed", map({{"reply_to", null()}, {"body", "hi"}})},
      {"a byte-string key", map({{bytes(std::string_view("body")), "hi"}})},
      {"reply_to absent", map({{"body", "hi"}})},
      {"reply_to undefined", map({{"body", "hi"}, {"reply_to", undefined()}})},
      {"reply_to tagged null", map({{"body", "hi"}, {"reply_to", tag(9, null())}})},
      {"body chunked", map({{"body", chunked_text({"h", "", "i"})}})},
      {"body tagged", map({{"body", tag(42, "hi")}})},
      {"unknown key, nested map", map({{"body", "hi"}, {"later", map({{"a", map({{"b", array({})}})}})}})},
      {"unknown key, array", map({{"later", array({uint(1), "x", null()})}, {"body", "hi"}})},
      {"unknown key, tagged value", map({{"later", tag(1, float64(1.5))}, {"body", "hi"}})},
      {"unknown key, indefinite containers",
       map({{"later", indefinite_array({indefinite_map({{"k", chunked_text({"a", "b"})}})})}, {"body", "hi"}})},
      {"unknown key, bytes and negative and simple values",
       map({{"a", bytes(std::string_view("xy"))}, {"b", sint(-5)}, {"c", boolean(true)}, {"d", boolean(false)},
            {"e", null()}, {"f", undefined()}, {"body", "hi"}})},
      {"unknown key, a bignum", map({{"later", tag(2, bytes(Bytes(20, 0xff)))}, {"body", "hi"}})},
      {"unknown key, 200 levels deep", map({{"later", nested_arrays(200)}, {"body", "hi"}})},
      {"unknown key of 4096 bytes", map({{text(std::string(4096, 'k')), uint(1)}, {"body", "hi"}})},
      {"bytes after the record", Item(join({map_of(plain).bytes, hex("ff 00 63")}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<Chat>(c.payload), hi);
  }
}

// The block field is 32 bits wide, but the width of the encoding is not what decides: the value is
// worked out first and then has to fit.
TEST(PayloadRulesReading, ReadsUnsignedIntegersOfAnyWidthAndBignums) {
  struct Case {
    const char* name;
    Item block;
    std::uint32_t expected;
  };
  // A bignum is tag 2 around big-endian bytes: 01 00 is 1 * 256 + 0 = 256. Leading zeros add
  // nothing, so sixteen bytes ending in ff ff ff ff still fit in 32 bits, and no bytes at all mean
  // 0. A check on the byte count in place of the value would refuse the sixteen-byte row.
  const Case cases[] = {
      {"one byte", uint(7), 7},
      {"wider than needed", raw("1b 00 00 00 00 00 00 00 07"), 7},
      {"tagged", tag(5, uint(7)), 7},
      {"a bignum", tag(2, bytes(hex("01 00"))), 256},
      {"a bignum of 16 bytes, leading zeros", tag(2, bytes(hex("00 00 00 00 00 00 00 00 00 00 00 00 ff ff ff ff"))),
       4294967295},
      {"an empty bignum", tag(2, bytes(Bytes{})), 0},
      {"the widest 32-bit value", uint(4294967295), 4294967295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_ok<AgentMessage>(map({{"turn_id", "t"}, {"block", c.block}, {"text", ""}}));
    EXPECT_EQ(read.block, c.expected);
  }
}

// Only an empty byte string stands in for a list. The refusals further down include a byte string
// holding "ab" for the same field, so the reader must look at the length before it accepts bytes
// here.
TEST(PayloadRulesReading, ReadsListsFromArraysAndEmptyByteStrings) {
  struct Case {
    const char* name;
    Item attachments;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"an array", array({"a", "b"}), {"a", "b"}},
      {"an indefinite array", indefinite_array({"a", "b"}), {"a", "b"}},
      {"a tagged array", tag(3, array({"a"})), {"a"}},
      {"an empty byte string", bytes(Bytes{}), {}},
      {"an empty array", array({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_ok<Prompt>(map({{"turn_id", "t"}, {"text", "go"}, {"attachments", c.attachments}}));
    EXPECT_EQ(read.attachments, c.expected);
  }
}

// `count` tags around the item.
Item tagged(int count, Item inner) {
  // Wraps from the inside out, so the last tag added is the outermost. A count of 2 gives tag(42,
  // tag(42, inner)), and a count of 0 gives the item back unchanged.
  for (int i = 0; i < count; ++i) inner = tag(42, inner);
  return inner;
}

// "read", or the failure's text.
template <class R>
std::string outcome(const Item& item) {
  // Folds success and failure into one string, so that a table can hold readers of different
  // records: outcome<Chat> and outcome<Prompt> have the same signature and fit the same function
  // pointer. A failed read is a result here, not a test failure, because half of the cases expect
  // one.
  auto record = from_payload<R>(Payload{item.bytes});
  return record ? "read" : record.error().text();
}

// Known values are read into fields and unknown ones are skipped. Both ways have to count levels
// alike, or a record could be readable for a program that does not know a key and unreadable for
// one that does.
TEST(PayloadRulesReading, TagsCountAsNestingUnderKnownAndUnknownKeysAlike) {
  // The record's map is the first of the 256 levels; a tag takes one more, as
  // does an array.
  const std::string too_deep = std::string(kDecodeFailed) + "nesting limit of 256 levels exceeded";
  // 98 20 opens an array whose count, 32, stands in the byte after the header, since it is above
  // 23. Each 07 is a whole integer in one byte. The array takes one level and the integers take
  // none, so its limits match those of the one-item array in the table.
  const Item hash_as_integers(join({hex("98 20"), Bytes(32, 0x07)}));  // an array of 32 small integers
  const Fields chat = {{"body", "hi"}};
  const Fields prompt = {{"turn_id", "t"}, {"text", "go"}};
  const Fields message = {{"turn_id", "t"}, {"block", uint(0)}, {"text", ""}};
  struct Case {
    const char* name;
    std::string (*read)(const Item&);
    const Fields& record;
    std::string_view key;  // set to `value` in the record
    Item value;
    bool within;  // else too deep
  };
  // Text and integers take no level of their own: the map and 255 tags make 1 + 255 = 256, which
  // is still within the limit, and one more tag makes 257. An array takes a level itself, so 1 +
  // 254 + 1 = 256 is the most it allows, and the failing rows start at 255 tags.
  const Case cases[] = {
      {"text, known", outcome<Chat>, chat, "body", tagged(255, "hi"), true},
      {"text, known, one tag more", outcome<Chat>, chat, "body", tagged(256, "hi"), false},
      {"text, unknown", outcome<Chat>, chat, "later", tagged(255, "hi"), true},
      {"text, unknown, one tag more", outcome<Chat>, chat, "later", tagged(256, "hi"), false},
      {"integer, known", outcome<AgentMessage>, message, "block", tagged(255, uint(1)), true},
      {"integer, known, one tag more", outcome<AgentMessage>, message, "block", tagged(256, uint(1)), false},
      {"integer, unknown", outcome<AgentMessage>, message, "later", tagged(255, uint(1)), true},
      {"integer, unknown, one tag more", outcome<AgentMessage>, message, "later", tagged(256, uint(1)), false},
      {"array, known", outcome<Prompt>, prompt, "attachments", tagged(254, array({"a"})), true},
      {"array, known, one tag more", outcome<Prompt>, prompt, "attachments", tagged(255, array({"a"})), false},
      {"array, unknown", outcome<Prompt>, prompt, "later", tagged(254, array({"a"})), true},
      {"array, unknown, one tag more", outcome<Prompt>, prompt, "later", tagged(255, array({"a"})), false},
      {"hash as an array, known", outcome<Chat>, chat, "reply_to", tagged(254, hash_as_integers), true},
      {"hash as an array, known, one tag more", outcome<Chat>, chat, "reply_to", tagged(255, hash_as_integers), false},
      {"hash as an array, unknown", outcome<Chat>, chat, "later", tagged(254, hash_as_integers), true},
      {"hash as an array, unknown, one tag more", outcome<Chat>, chat, "later", tagged(255, hash_as_integers), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The full message is compared, prefix included, so a read that fails for some other reason,
    // such as a wrong type under the tags, does not pass as too deep.
    EXPECT_EQ(c.read(map(set(c.record, c.key, c.value))), c.within ? "read" : too_deep);
  }
}

// The matchers differ in strictness. Where the text of the message is part of the rule, such as a
// missing or duplicate field, it is compared exactly; where only the kind of failure or the
// refusal itself matters, any_wrong_type or any_failure leaves the wording open.
TEST(PayloadRulesReading, RefusesWhatNoRecordCanBe) {
  // Its last three bytes are the final two letters of the key reply_to and the null after it. The
  // case that drops them therefore ends in the middle of a key, after a complete body.
  const Item chat = map({{"body", "hi"}, {"reply_to", null()}});
  // This helper and the two after it put a single value into an otherwise valid record, so the
  // refusal can be put down to that value and not to a missing required field.
  auto block = [](Item value) { return map({{"turn_id", "t"}, {"block", std::move(value)}, {"text", "x"}}); };
  auto steered = [](Item value) { return map({{"turn_id", "t"}, {"text", "go"}, {"steered", std::move(value)}}); };
  auto attachments = [](Item value) {
    return map({{"turn_id", "t"}, {"text", "go"}, {"attachments", std::move(value)}});
  };
  // Several rows mark the far side of a limit: a key of 4097 bytes where 4096 is accepted, 300
  // arrays where 256 levels are allowed, and 4294967296 where block holds at most 4294967295. That
  // last one fits in 64 bits and so gets another message than 2^64, which is "integer too large".
  // In the bytes 62 c3 28, c3 announces a continuation byte that 28 is not. A flag takes neither
  // null nor undefined, unlike an optional field.
  check_failing({
      // The record itself
      {"an array of the values", read_error<Chat>, array({"hi", null()}), any_wrong_type()},
      {"a text item", read_error<Chat>, text("hi"), any_wrong_type()},
      {"nothing at all", read_error<Chat>, Item(Bytes{}), any_failure()},
      {"a map cut short", read_error<Chat>, Item(Bytes(chat.bytes.begin(), chat.bytes.end() - 3)),
       any_failure()},
      {"a pair count beyond the pairs", read_error<Chat>, Item(join({hex("a3"), text("body").bytes, text("hi").bytes})),
       any_failure()},
      // Keys
      {"an integer key", read_error<Chat>, map({{uint(1), "x"}, {"body", "hi"}}), wrong_type("str or bytes")},
      {"a chunked key", read_error<Chat>, map({{chunked_text({"bo", "dy"}), "hi"}}), wrong_type("str or bytes")},
      {"a key of 4097 bytes", read_error<Chat>, map({{text(std::string(4097, 'k')), uint(1)}, {"body", "hi"}}),
       wrong_type("str or bytes")},
      {"a key given twice", read_error<Chat>, map({{"body", "hi"}, {"body", "ho"}}), exactly("duplicate field `body`")},
      {"a key given twice, once as bytes", read_error<Chat>,
       map({{"body", "hi"}, {bytes(std::string_view("body")), "ho"}}), exactly("duplicate field `body`")},
      {"an optional key given twice", read_error<Chat>,
       map({{"body", "hi"}, {"reply_to", null()}, {"reply_to", null()}}),
       exactly("duplicate field `reply_to`")},
      {"a key whose case differs", read_error<Chat>, map({{"Body", "hi"}}), exactly("missing field `body`")},
      // Required fields: the first absent one in declaration order is named
      {"no fields", read_error<AgentMessage>, raw("a0"), exactly("missing field `turn_id`")},
      {"only the last field", read_error<AgentMessage>, map({{"text", "x"}}), exactly("missing field `turn_id`")},
      {"no block", read_error<AgentMessage>, map({{"text", "x"}, {"turn_id", "t"}}), exactly("missing field `block`")},
      // Values under unknown keys are skipped but must be well formed
      {"an unknown simple value", read_error<Chat>, map({{"later", raw("e0")}, {"body", "hi"}}),
       wrong_type("known simple value")},
      {"an unknown two-byte simple value", read_error<Chat>, map({{"body", "hi"}, {"later", raw("f8 20")}}),
       wrong_type("known simple value")},
      {"a lone break", read_error<Chat>, map({{"later", raw("ff")}, {"body", "hi"}}), any_failure()},
      {"a reserved initial byte", read_error<Chat>, map({{"later", raw("1c")}, {"body", "hi"}}), any_failure()},
      {"nesting beyond the limit", read_error<Chat>, map({{"later", nested_arrays(300)}, {"body", "hi"}}),
       any_failure()},
      // Text
      {"text as a byte string", read_error<Chat>, map({{"body", bytes(std::string_view("hi"))}}), any_wrong_type()},
      {"text as an integer", read_error<Chat>, map({{"body", uint(3)}}), any_wrong_type()},
      {"text that is not UTF-8", read_error<Chat>, map({{"body", raw("62 c3 28")}}), any_failure()},
      {"required text as null", read_error<Chat>, map({{"body", null()}}), any_wrong_type()},
      // Unsigned integers
      {"a negative integer", read_error<AgentMessage>, block(sint(-1)), exactly("unexpected negative integer")},
      {"a negative bignum", read_error<AgentMessage>, block(tag(3, bytes(hex("01")))),
       exactly("unexpected negative integer")},
      {"beyond 64 bits", read_error<AgentMessage>, block(tag(2, bytes(hex("01 00 00 00 00 00 00 00 00")))),
       exactly("integer too large")},
      {"beyond 32 bits", read_error<AgentMessage>, block(uint(4294967296)),
       StartsWith("header decode failed: invalid value")},
      {"an integer as text", read_error<AgentMessage>, block("1"), any_wrong_type()},
      {"an integer as a float", read_error<AgentMessage>, block(float64(1.0)), any_wrong_type()},
      {"an integer as null", read_error<AgentMessage>, block(null()), any_wrong_type()},
      // Bools
      {"bool as null", read_error<Prompt>, steered(null()), exactly("expected bool")},
      {"bool as undefined", read_error<Prompt>, steered(undefined()), exactly("expected bool")},
      {"bool as 1", read_error<Prompt>, steered(uint(1)), exactly("expected bool")},
      {"bool as text", read_error<Prompt>, steered("true"), exactly("expected bool")},
      // Lists
      {"a list as null", read_error<Prompt>, attachments(null()), any_wrong_type()},
      {"a list as text", read_error<Prompt>, attachments("a"), any_wrong_type()},
      {"a list as a map", read_error<Prompt>, attachments(raw("a0")), any_wrong_type()},
      {"a list of text as non-empty bytes", read_error<Prompt>, attachments(bytes(std::string_view("ab"))),
       any_wrong_type()},
      {"a list with a wrong item", read_error<Prompt>, attachments(array({"a", uint(1)})), any_wrong_type()},
  });
}

}  // namespace
}  // namespace qv_model::testing
