// Prompt, Attachment, HumanEdit and ContextSummary: their exact bytes, the two
// fields that are left out, defaults, what readers accept, and how reading fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

using ::testing::StartsWith;

// A prompt with every optional none, as the writer gives it: twelve pairs.
Fields bare_prompt() {
  // The pairs stand in the order the writer uses, because the bytes are compared with written
  // records and not just read. nudged is absent since a false one is not written. Each call
  // returns a new list, so set and without in one case do not affect another.
  return {{"turn_id", "t"},         {"text", "go"},         {"attachments", array({})}, {"context", null()},
          {"request", null()},      {"requested_by", null()}, {"check", null()},        {"via", null()},
          {"steered", boolean(false)}, {"woken_by", null()}, {"woken_from", null()},    {"redo_of", null()}};
}

// Reads as Attachment{.turn_id = "t", .name = "a.txt"}: the null media type is an absent one, and
// the data is present but empty, since a record without the data key is refused.
Fields bare_attachment() { return {{"turn_id", "t"}, {"name", "a.txt"}, {"mime", null()}, {"data", bytes(Bytes{})}}; }

Fields bare_summary() { return {{"text", "so far"}, {"through", array({})}, {"model", null()}}; }

// Gives all thirteen fields a value other than their default, so a field that is dropped or
// swapped in writing or reading shows up. A new Prompt field belongs here too, or the round trip
// would not notice its loss.
Prompt full_prompt() {
  return Prompt{.turn_id = "0190a3c4-0000-7000-8000-000000000001", .text = "fix the tests",
                .attachments = {"shot.png", "log.txt"}, .context = "the stream so far", .request = "r1",
                .requested_by = "ana@example.com", .check = "lint", .via = "another editor", .steered = true,
                .nudged = true, .woken_by = "make watch\nnpm run dev", .woken_from = "t0", .redo_of = "d1"};
}

// Field order is part of the format, so a reordered declaration that still reads back well fails
// here.
TEST(PromptRecordsWriting, WritesTheExactBytes) {
  struct Case {
    const char* name;
    Bytes written;
    Bytes expected;
  };
  // Some expected values are literal hex and others come from the item builders. The literal ones
  // do not depend on the builders, so a mistake shared by builder and writer would still be
  // caught. In the attachment row, f6 is the null media type and 42 89 50 a byte string of two
  // bytes; content that is empty is written as 40 and not left out. The cursor at 300 is 19 01 2c,
  // since 1 * 256 + 44 = 300.
  const Case cases[] = {
      {"a bare prompt: twelve pairs, no nudged", written(Prompt{.turn_id = "t", .text = "go"}),
       map_of(bare_prompt()).bytes},
      {"a steered prompt, not nudged", written(Prompt{.turn_id = "t", .text = "go", .steered = true}),
       map_of(set(bare_prompt(), "steered", boolean(true))).bytes},
      {"a full prompt: thirteen pairs, nudged tenth", written(full_prompt()),
       map({{"turn_id", "0190a3c4-0000-7000-8000-000000000001"},
            {"text", "fix the tests"},
            {"attachments", array({"shot.png", "log.txt"})},
            {"context", "the stream so far"},
            {"request", "r1"},
            {"requested_by", "ana@example.com"},
            {"check", "lint"},
            {"via", "another editor"},
            {"steered", raw("f5")},
            {"nudged", raw("f5")},
            {"woken_by", "make watch\nnpm run dev"},
            {"woken_from", "t0"},
            {"redo_of", "d1"}})
           .bytes},
      {"an attachment without a media type",
       written(Attachment{.turn_id = "t1", .name = "a.png", .data = {0x89, 0x50}}),
       hex("a4 67 74 75 72 6e 5f 69 64 62 74 31 64 6e 61 6d 65 65 61 2e 70 6e 67 64 6d 69 6d 65 f6"
           "64 64 61 74 61 42 89 50")},
      {"an attachment with a media type and no content",
       written(Attachment{.turn_id = "t1", .name = "a.png", .mime = "image/png"}),
       map({{"turn_id", "t1"}, {"name", "a.png"}, {"mime", "image/png"}, {"data", raw("40")}}).bytes},
      {"an edit found by comparing snapshots: two pairs",
       written(HumanEdit{.snapshot_before = "aaaa", .snapshot_after = "bbbb"}),
       hex("a2 6f 73 6e 61 70 73 68 6f 74 5f 62 65 66 6f 72 65 64 61 61 61 61"
           "6e 73 6e 61 70 73 68 6f 74 5f 61 66 74 65 72 64 62 62 62 62")},
      {"an edit saved in the editor: written last",
       written(HumanEdit{.snapshot_before = "aaaa", .snapshot_after = "bbbb", .written = {"a.txt", "src/b.rs"}}),
       map({{"snapshot_before", "aaaa"}, {"snapshot_after", "bbbb"}, {"written", array({"a.txt", "src/b.rs"})}})
           .bytes},
      {"a summary through nothing", written(ContextSummary{.text = "so far"}),
       hex("a3 64 74 65 78 74 66 73 6f 20 66 61 72 67 74 68 72 6f 75 67 68 80 65 6d 6f 64 65 6c f6")},
      {"a summary with entries and a model",
       written(ContextSummary{.text = "so far", .through = {{.device = kDevice, .seq = 4}, {.device = "b", .seq = 300}},
                              .model = "small"}),
       map({{"text", "so far"},
            {"through", array({map({{"device", text(kDevice)}, {"seq", uint(4)}}),
                               map({{"device", "b"}, {"seq", raw("19 01 2c")}})})},
            {"model", "small"}})
           .bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_hex(c.written), to_hex(c.expected));
  }
}

TEST(PromptRecordsWriting, RecordsReadBackEqual) {
  // The default records matter as much as the full ones: they carry empty text, empty lists and
  // absent optionals, which have to come back as such.
  expect_round_trip(full_prompt());
  expect_round_trip(Prompt{});
  expect_round_trip(Prompt{.turn_id = "t", .text = "go", .steered = true, .nudged = true});
  // 70000 bytes are more than the 65535 that a two-byte length can give, so the byte string needs
  // a four-byte length. A buffer below that size would not reach this form.
  Bytes content(70000);
  // The cast keeps the low eight bits, so the pattern wraps: index 37 gives 259, stored as 3. As 7
  // is odd, every run of 256 bytes holds each byte value once, including 0x00 and 0xff.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  expect_round_trip(
      Attachment{.turn_id = "t", .name = "big.bin", .mime = "application/octet-stream", .data = content});
  expect_round_trip(Attachment{});
  expect_round_trip(HumanEdit{.snapshot_before = "a", .snapshot_after = "b", .written = {"x"}});
  expect_round_trip(HumanEdit{});
  expect_round_trip(ContextSummary{.text = "s", .through = {{.device = "d", .seq = 1}}, .model = "m"});
  expect_round_trip(ContextSummary{});
}

// All these payloads must give the same Prompt. Only turn_id and text are required; an absent list
// is empty, an absent flag false and an absent optional none.
TEST(PromptRecordsReading, PromptFillsDefaultsAndNones) {
  const Prompt bare{.turn_id = "t", .text = "go"};
  struct Case {
    std::string name;
    Item payload;
  };
  // A vector, because the loop below adds two cases for each optional key. The names are
  // std::string for the same reason: they are put together in that loop and have to outlive it.
  std::vector<Case> cases = {
      {"only turn_id and text", map({{"turn_id", "t"}, {"text", "go"}})},
      {"the written form", map_of(bare_prompt())},
      {"nudged false written out", map_of(set(bare_prompt(), "nudged", boolean(false)))},
      {"keys in another order",
       map({{"steered", boolean(false)}, {"text", "go"}, {"context", null()}, {"turn_id", "t"}})},
      {"text under a byte-string key", map({{"turn_id", "t"}, {bytes(std::string_view("text")), "go"}})},
      {"an indefinite map and a chunked text", indefinite_map({{"text", chunked_text({"g", "o"})}, {"turn_id", "t"}})},
      {"attachments as an empty byte string", map_of(set(bare_prompt(), "attachments", bytes(Bytes{})))},
      {"an unknown key", map_of(set(bare_prompt(), "later", map({{"x", array({uint(1)})}})))},
  };
  // Null is already covered by the written form, where each of these keys is null. With absent and
  // undefined added, the three ways to say "none" are checked for every optional field of the
  // record.
  for (const char* key : {"context", "request", "requested_by", "check", "via", "woken_by", "woken_from", "redo_of"}) {
    cases.push_back({std::string(key) + " absent", map_of(without(bare_prompt(), {key}))});
    cases.push_back({std::string(key) + " undefined", map_of(set(bare_prompt(), key, undefined()))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<Prompt>(c.payload), bare);
  }
  // The expected record stands in parentheses because the commas between its braces would
  // otherwise split it into several macro arguments.
  EXPECT_EQ(read_ok<Prompt>(map_of(set(bare_prompt(), "nudged", boolean(true)))),
            (Prompt{.turn_id = "t", .text = "go", .nudged = true}))
      << "reading does not check that only steered prompts are nudged";
}

// Data is written as a byte string but read from more than that: a list of small integers counts
// as the same content, whether its length is given or open-ended.
TEST(PromptRecordsReading, AttachmentDataIsAByteBuffer) {
  struct Case {
    const char* name;
    Item data;
    Bytes expected;
  };
  // Chunks are joined in order and an empty one adds nothing, so "ab", "" and "c" make three
  // bytes. In an array each integer becomes one byte, so 255 is the largest possible item; the
  // refusals below try 256 and -1.
  const Case cases[] = {
      {"an empty byte string", bytes(Bytes{}), {}},
      {"a byte string", bytes(hex("00 ff 10")), hex("00 ff 10")},
      {"a chunked byte string", chunked_bytes({"ab", "", "c"}), Bytes{'a', 'b', 'c'}},
      {"an array of integers", array({uint(1), uint(2), uint(255)}), Bytes{1, 2, 255}},
      {"an indefinite array", indefinite_array({uint(0), uint(9)}), Bytes{0, 9}},
      {"an empty array", array({}), {}},
      {"tagged", tag(24, bytes(hex("01"))), Bytes{1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<Attachment>(map_of(set(bare_attachment(), "data", c.data))).data, c.expected);
  }
  for (const Item& mime : {null(), undefined()}) {
    Attachment read = read_ok<Attachment>(map_of(set(bare_attachment(), "mime", mime)));
    EXPECT_EQ(read.mime, std::nullopt);
    // Null and undefined both turn into "no media type" when read, and the difference is gone
    // afterwards. Writing the record again therefore gives the canonical null, whichever of the
    // two came in.
    EXPECT_EQ(to_hex(written(read)), to_hex(map_of(bare_attachment()).bytes)) << "mime is written back as null";
  }
  EXPECT_EQ(read_ok<Attachment>(map_of(without(bare_attachment(), {"mime"}))),
            (Attachment{.turn_id = "t", .name = "a.txt"}));
}

TEST(PromptRecordsReading, EditsAndSummariesTakeEmptyLists) {
  const HumanEdit edit{.snapshot_before = "a", .snapshot_after = "b"};
  // The written list is left out when it is empty, so its absence must read as an empty list. An
  // explicit empty array, as in the next check, means the same even though this writer does not
  // produce one.
  EXPECT_EQ(read_ok<HumanEdit>(map({{"snapshot_before", "a"}, {"snapshot_after", "b"}})), edit);
  EXPECT_EQ(read_ok<HumanEdit>(map({{"snapshot_after", "b"}, {"written", array({})}, {"snapshot_before", "a"}})), edit);
  EXPECT_EQ(read_ok<HumanEdit>(
                map({{"snapshot_before", "a"}, {"snapshot_after", "b"}, {"written", array({"x", "y"})}})),
            (HumanEdit{.snapshot_before = "a", .snapshot_after = "b", .written = {"x", "y"}}));

  const ContextSummary summary{.text = "so far"};
  EXPECT_EQ(read_ok<ContextSummary>(map_of(bare_summary())), summary);
  // Only the model may be missing from a summary. An empty "through" has to be present as an empty
  // array, and the refusals below include a summary without it.
  EXPECT_EQ(read_ok<ContextSummary>(map_of(without(bare_summary(), {"model"}))), summary);
  EXPECT_EQ(read_ok<ContextSummary>(map_of(set(bare_summary(), "model", undefined()))), summary);
  // Combines two liberties, an open-ended array and an entry with seq before device, to show that
  // the entry's fields are found by key and not by position.
  EXPECT_EQ(read_ok<ContextSummary>(map_of(set(bare_summary(), "through",
                                                indefinite_array({map({{"seq", uint(2)}, {"device", "d"}})})))),
            (ContextSummary{.text = "so far", .through = {{.device = "d", .seq = 2}}}));
}

TEST(PromptRecordsReading, RefusesMalformedRecords) {
  // Replaces one value in a record that reads well otherwise, so the error can come only from the
  // value under test. The data helper does the same for an attachment.
  auto prompt = [](std::string_view key, Item value) { return map_of(set(bare_prompt(), key, std::move(value))); };
  auto data = [](Item value) { return map_of(set(bare_attachment(), "data", std::move(value))); };
  // With several required fields absent, the error names the first in declaration order: turn_id
  // before text, and text before through. Keys are case sensitive, so "Text" is skipped as unknown
  // and text is reported missing. A list may be absent where the record allows it but never null,
  // as the attachments and written rows show. For data, 256 is a number that does not fit a byte
  // and -1 is refused for its sign, so their messages differ. An array is refused even when its
  // values stand in field order.
  check_failing({
      // Prompt
      {"prompt without turn_id and text", read_error<Prompt>, map_of(without(bare_prompt(), {"turn_id", "text"})),
       exactly("missing field `turn_id`")},
      {"prompt without text", read_error<Prompt>, map({{"turn_id", "t"}}), exactly("missing field `text`")},
      {"a key Text is no field", read_error<Prompt>, map({{"turn_id", "t"}, {"Text", "go"}}),
       exactly("missing field `text`")},
      {"steered null", read_error<Prompt>, prompt("steered", null()), exactly("expected bool")},
      {"nudged null", read_error<Prompt>, prompt("nudged", null()), exactly("expected bool")},
      {"steered as text", read_error<Prompt>, prompt("steered", "false"), exactly("expected bool")},
      {"attachments null", read_error<Prompt>, prompt("attachments", null()), any_wrong_type()},
      {"attachments as text", read_error<Prompt>, prompt("attachments", "a.txt"), any_wrong_type()},
      {"an attachment name as an integer", read_error<Prompt>, prompt("attachments", array({"a", uint(2)})),
       any_wrong_type()},
      {"context as bytes", read_error<Prompt>, prompt("context", bytes(std::string_view("c"))), any_wrong_type()},
      {"text twice", read_error<Prompt>, map({{"turn_id", "t"}, {"text", "a"}, {"text", "b"}}),
       exactly("duplicate field `text`")},
      {"a prompt as an array", read_error<Prompt>, array({"t", "go"}), any_wrong_type()},
      // Attachment
      {"attachment without anything", read_error<Attachment>, raw("a0"), exactly("missing field `turn_id`")},
      {"attachment without name", read_error<Attachment>, map_of(without(bare_attachment(), {"name"})),
       exactly("missing field `name`")},
      {"attachment without data", read_error<Attachment>, map_of(without(bare_attachment(), {"data"})),
       exactly("missing field `data`")},
      {"data holding 256", read_error<Attachment>, data(array({uint(1), uint(256)})),
       StartsWith("header decode failed: invalid value")},
      {"data holding -1", read_error<Attachment>, data(array({sint(-1)})), exactly("unexpected negative integer")},
      {"data holding text", read_error<Attachment>, data(array({"a"})), any_wrong_type()},
      {"data as text", read_error<Attachment>, data("abc"),
       wrong_type("byte buffer")},
      {"data null", read_error<Attachment>, data(null()), wrong_type("byte buffer")},
      {"data as a map", read_error<Attachment>, data(raw("a0")),
       wrong_type("byte buffer")},
      {"an attachment as an array", read_error<Attachment>, array({"t", "a.txt", null(), bytes(Bytes{})}),
       any_wrong_type()},
      // HumanEdit
      {"edit without snapshots", read_error<HumanEdit>, map({{"written", array({})}}),
       exactly("missing field `snapshot_before`")},
      {"edit without snapshot_after", read_error<HumanEdit>, map({{"snapshot_before", "a"}}),
       exactly("missing field `snapshot_after`")},
      {"written null", read_error<HumanEdit>,
       map({{"snapshot_before", "a"}, {"snapshot_after", "b"}, {"written", null()}}), any_wrong_type()},
      {"a written path as an integer", read_error<HumanEdit>,
       map({{"snapshot_before", "a"}, {"snapshot_after", "b"}, {"written", array({uint(1)})}}), any_wrong_type()},
      {"an edit as an array", read_error<HumanEdit>, array({"a", "b"}), any_wrong_type()},
      // ContextSummary
      {"summary without through", read_error<ContextSummary>, map_of(without(bare_summary(), {"through"})),
       exactly("missing field `through`")},
      {"summary without text and through", read_error<ContextSummary>, map({{"model", "m"}}),
       exactly("missing field `text`")},
      {"through null", read_error<ContextSummary>, map_of(set(bare_summary(), "through", null())), any_wrong_type()},
      {"a cursor without device", read_error<ContextSummary>,
       map_of(set(bare_summary(), "through", array({map({{"seq", uint(1)}})}))), exactly("missing field `device`")},
      {"a summary as an array", read_error<ContextSummary>, array({"so far", array({}), null()}), any_wrong_type()},
  });
}

}  // namespace
}  // namespace qv_model::testing
