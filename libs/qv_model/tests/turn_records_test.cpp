// TurnStart (with its ConfigChoice items), TurnEnd (with its TurnUsage),
// TurnReverted and SessionForked: their exact bytes, defaults, what readers
// accept, how reading fails, and the JSON form of a list of ConfigChoice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// device comes before seq because the writer puts them so and the byte comparisons depend on it.
// The reader takes either order.
Item cursor(std::uint64_t seq) { return map({{"device", text(kDevice)}, {"seq", uint(seq)}}); }
// The encoded form of kChoice below. Tests read this map and expect that record, so a change to
// one needs the same change in the other.
Item choice_map() { return map({{"id", "model"}, {"name", "Model"}, {"value", "opus"}, {"label", "Opus"}}); }
const ConfigChoice kChoice{.id = "model", .name = "Model", .value = "opus", .label = "Opus"};

// A TurnStart with every field none or empty, as the writer gives it.
Fields bare_turn_start() {
  // Ten pairs in written order. The lists are empty arrays and resumed is false, not null, because
  // the reader refuses null for these three. The tests change single keys of this set through
  // set() and without().
  return {{"turn_id", "t"},         {"agent", "agent"},    {"agent_version", null()},   {"snapshot_before", null()},
          {"config", array({})},    {"session", null()},   {"resumed", boolean(false)}, {"context_through", array({})},
          {"head", null()},         {"branch", null()}};
}

// A usage that is there but knows nothing. It reads as a TurnUsage with all fields none, which is
// not equal to a TurnEnd whose usage is itself none.
Fields usage_of_nulls() {
  return {{"input_tokens", null()}, {"output_tokens", null()}, {"total_tokens", null()},
          {"cached_read_tokens", null()}, {"context_used", null()}, {"context_size", null()},
          {"cost", null()}, {"currency", null()}};
}

// skipped is an empty array and must be present when read, whereas the lists of a TurnStart may be
// absent. The other five keys besides turn_id may be null.
Fields bare_turn_end() {
  return {{"turn_id", "t"}, {"snapshot_after", null()}, {"stop_reason", null()}, {"error", null()},
          {"skipped", array({})}, {"usage", null()}, {"last_message_id", null()}};
}

// Every field set, so that a mix-up between two fields shows.
TurnStart full_turn_start() {
  // The lists hold two different entries each, so lost or swapped entries show as well. The second
  // seq is 300, which no longer fits in one byte and makes the writer use its two-byte form.
  return TurnStart{.turn_id = "0190a3c4-0000-7000-8000-000000000001", .agent = "claude", .agent_version = "1.2.3",
                   .snapshot_before = "aaaa",
                   .config = {kChoice, {.id = "fast", .name = "Fast", .value = "true", .label = "on"}},
                   .session = "sess-1", .resumed = true,
                   .context_through = {{.device = kDevice, .seq = 3}, {.device = "other", .seq = 300}},
                   .head = "bbbb", .branch = "feature/x"};
}

TurnEnd full_turn_end() {
  // The counts 1 to 5 are all different, so two swapped fields cannot cancel out. context_size
  // needs the four-byte form: 200000 is 0x30d40, written as 1a 00 03 0d 40. The cost 0.1 has no
  // exact shorter float and takes all eight bytes.
  return TurnEnd{.turn_id = "t", .snapshot_after = "cccc", .stop_reason = "end_turn", .error = "boom",
                 .skipped = {"big.bin", "… and 3 more"},
                 .usage = TurnUsage{.input_tokens = 1, .output_tokens = 2, .total_tokens = 3, .cached_read_tokens = 4,
                                    .context_used = 5, .context_size = 200000, .cost = 0.1, .currency = "USD"},
                 .last_message_id = "m9"};
}

// Holds the stored form in place: order of keys, nulls, and the width of each number. Unlike a
// round trip, this also fails when the writer and the reader change in the same way.
TEST(TurnRecordsWriting, WritesTheExactBytes) {
  struct Case {
    const char* name;
    Bytes written;
    Bytes expected;
  };
  // No field is dropped for being empty. kept is not set in the first case and is still written as
  // 80, an array of no items, and a default SessionForked gives four empty texts and an empty
  // list, since its fields have no none to write as null.
  const Case cases[] = {
      {"a reverted turn", written(TurnReverted{.turn_id = "t1", .restored = {"a.txt"}}),
       hex("a3 67 74 75 72 6e 5f 69 64 62 74 31 68 72 65 73 74 6f 72 65 64 81 65 61 2e 74 78 74 64 6b 65 70 74 80")},
      {"a bare turn start: ten pairs, nones as null", written(TurnStart{.turn_id = "t", .agent = "agent"}),
       map_of(bare_turn_start()).bytes},
      {"a full turn start", written(full_turn_start()),
       map({{"turn_id", "0190a3c4-0000-7000-8000-000000000001"},
            {"agent", "claude"},
            {"agent_version", "1.2.3"},
            {"snapshot_before", "aaaa"},
            {"config",
             array({choice_map(), map({{"id", "fast"}, {"name", "Fast"}, {"value", "true"}, {"label", "on"}})})},
            {"session", "sess-1"},
            {"resumed", raw("f5")},
            {"context_through", array({cursor(3), map({{"device", "other"}, {"seq", raw("19 01 2c")}})})},
            {"head", "bbbb"},
            {"branch", "feature/x"}})
           .bytes},
      {"an interrupted turn's end",
       written(TurnEnd{.turn_id = "t", .error = "interrupted: Quorvell stopped during this turn"}),
       map_of(set(bare_turn_end(), "error", "interrupted: Quorvell stopped during this turn")).bytes},
      {"usage with nothing known: eight nulls", written(TurnEnd{.turn_id = "t", .usage = TurnUsage{}}),
       map_of(set(bare_turn_end(), "usage", map_of(usage_of_nulls()))).bytes},
      {"a full turn end", written(full_turn_end()),
       map({{"turn_id", "t"},
            {"snapshot_after", "cccc"},
            {"stop_reason", "end_turn"},
            {"error", "boom"},
            {"skipped", array({"big.bin", "… and 3 more"})},
            {"usage", map({{"input_tokens", uint(1)},
                           {"output_tokens", uint(2)},
                           {"total_tokens", uint(3)},
                           {"cached_read_tokens", uint(4)},
                           {"context_used", uint(5)},
                           {"context_size", raw("1a 00 03 0d 40")},
                           {"cost", raw("fb 3f b9 99 99 99 99 99 9a")},
                           {"currency", "USD"}})},
            {"last_message_id", "m9"}})
           .bytes},
      {"a forked session",
       written(SessionForked{.session = "s2", .from_session = "s1", .after_turn = "t1", .message_id = "m1",
                             .through = {{.device = kDevice, .seq = 7}}}),
       map({{"session", "s2"}, {"from_session", "s1"}, {"after_turn", "t1"}, {"message_id", "m1"},
            {"through", array({cursor(7)})}})
           .bytes},
      {"a forked session with no context", written(SessionForked{}),
       map({{"session", ""}, {"from_session", ""}, {"after_turn", ""}, {"message_id", ""}, {"through", array({})}})
           .bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as hex text, so a failure prints both byte sequences in the notation used by the
    // cases.
    EXPECT_EQ(to_hex(c.written), to_hex(c.expected));
  }
}

// The writer takes the narrowest of half (f9), single (fa) and double (fb) that holds the value
// exactly. Precision is never given up for size: 0.1 stays a double, and 65520 becomes a single
// although it is close to the largest half.
TEST(TurnRecordsWriting, CostTakesTheShortestExactFloat) {
  struct Case {
    double cost;
    const char* encoded;
  };
  // The cases sit at the edges of the formats. 65504 is the largest finite half; halves near it
  // are 32 apart, so 65520, only 16 higher, needs a single. For 1.5 the half has exponent field
  // 15, or 0x3c00, plus the top fraction bit 0x0200, which gives 3e 00. Subnormals must be tried
  // as well: 0x3p-24 is three times the smallest half and fits.
  const Case cases[] = {
      {0.5, "f9 38 00"},
      {0.0, "f9 00 00"},
      {1.5, "f9 3e 00"},
      {65504.0, "f9 7b ff"},
      {100000.0, "fa 47 c3 50 00"},
      {0.1, "fb 3f b9 99 99 99 99 99 9a"},
      {-2.0, "f9 c0 00"},
      {-0.0, "f9 80 00"},
      {0x1p-14, "f9 04 00"},      // the smallest normal half
      {0x3p-24, "f9 00 03"},      // a subnormal half
      {65520.0, "fa 47 7f f0 00"},  // one bit more than half precision holds
      {0x1p-149, "fa 00 00 00 01"},  // the smallest subnormal single
      {3.4028234663852886e38, "fa 7f 7f ff ff"},
      {1e300, "fb 7e 37 e4 3c 88 00 75 9c"},
      {std::numeric_limits<double>::infinity(), "f9 7c 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cost);
    TurnEnd end{.turn_id = "t", .usage = TurnUsage{.cost = c.cost}};
    const Bytes bytes = written(end);
    // The encoded key is part of the searched text, so the float has to follow cost directly and
    // cannot match bytes from another field.
    EXPECT_THAT(to_hex(bytes), HasSubstr(to_hex(text("cost").bytes) + " " + c.encoded));
    auto back = from_payload<TurnEnd>(Payload{bytes});
    // Has to stop the test on failure, since the next line reads through back, which then holds an
    // error and no record.
    ASSERT_TRUE(back) << back.error().text();
    // Negative zero compares equal to zero here, so its sign is checked only by the bytes f9 80 00
    // above.
    EXPECT_EQ(back->usage->cost, c.cost);
  }
}

// Covers what the byte tests leave out: default records and very large numbers.
TEST(TurnRecordsWriting, RecordsReadBackEqual) {
  expect_round_trip(full_turn_start());
  // turn_id and agent are empty texts here and still read back. Required means that the key is
  // present, not that its text has content.
  expect_round_trip(TurnStart{});
  expect_round_trip(full_turn_end());
  expect_round_trip(
      TurnEnd{.turn_id = "t", .usage = TurnUsage{.input_tokens = std::numeric_limits<std::uint64_t>::max()}});
  expect_round_trip(TurnReverted{.turn_id = "t", .restored = {"a", "b/c"}, .kept = {"d"}});
  // The second seq is 2^40, far above 32 bits, so a narrower integer anywhere on the way would
  // change it.
  expect_round_trip(SessionForked{.session = "s2", .from_session = "s1", .after_turn = "t", .message_id = "m",
                                  .through = {{.device = "a", .seq = 1}, {.device = "b", .seq = 1ull << 40}}});
}

// Different inputs that all mean the same bare record. Each is read, compared and written again,
// and the output must be the one written form whatever the input looked like.
TEST(TurnRecordsReading, TurnStartFillsDefaultsAndNones) {
  const TurnStart bare{.turn_id = "t", .agent = "agent"};
  const Bytes bare_bytes = map_of(bare_turn_start()).bytes;
  struct Case {
    std::string name;
    Item payload;
  };
  // Both lists may be absent or given as an empty byte string, which counts as a list of no items.
  // Null is not among the accepted forms and is refused further down.
  std::vector<Case> cases = {
      {"only turn_id and agent", map({{"turn_id", "t"}, {"agent", "agent"}})},
      {"the written form", map_of(bare_turn_start())},
      {"resumed tagged", map_of(set(bare_turn_start(), "resumed", tag(6, boolean(false))))},
      {"lists as empty byte strings",
       map_of(set(set(bare_turn_start(), "config", bytes(Bytes{})), "context_through", bytes(Bytes{})))},
  };
  // Adds absent, null and undefined for each of the five optional texts, 15 cases on top of the
  // four above. A new optional field of TurnStart belongs in this list.
  for (const char* key : {"agent_version", "snapshot_before", "session", "head", "branch"}) {
    cases.push_back({std::string(key) + " absent", map_of(without(bare_turn_start(), {key}))});
    cases.push_back({std::string(key) + " null", map_of(set(bare_turn_start(), key, null()))});
    cases.push_back({std::string(key) + " undefined", map_of(set(bare_turn_start(), key, undefined()))});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnStart read = read_ok<TurnStart>(c.payload);
    EXPECT_EQ(read, bare);
    // Equality of the records alone would not show how none is stored; the bytes prove that a key
    // missing from the input comes back as null.
    EXPECT_EQ(to_hex(written(read)), to_hex(bare_bytes)) << "written back, every none is null again";
  }
}

// Items inside a list follow the same rules as the outer record: free order of keys, unknown keys
// skipped, definite or indefinite length.
TEST(TurnRecordsReading, NestedRecordsReadByTheSameRules) {
  // Puts one choice into the config of an otherwise valid turn start, so the outcome depends on
  // that item alone.
  auto with_config = [](Item item) { return map_of(set(bare_turn_start(), "config", array({std::move(item)}))); };
  struct Case {
    const char* name;
    Item payload;
  };
  const Case cases[] = {
      {"keys reversed", with_config(map({{"label", "Opus"}, {"value", "opus"}, {"name", "Model"}, {"id", "model"}}))},
      {"an unknown key",
       with_config(map({{"id", "model"}, {"name", "Model"}, {"hint", map({{"x", uint(1)}})}, {"value", "opus"},
                        {"label", "Opus"}}))},
      {"an indefinite map",
       with_config(indefinite_map({{"id", "model"}, {"name", "Model"}, {"value", "opus"}, {"label", "Opus"}}))},
      {"an indefinite list", map_of(set(bare_turn_start(), "config", indefinite_array({choice_map()})))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<TurnStart>(c.payload).config, std::vector<ConfigChoice>{kChoice});
  }
  auto through = read_ok<SessionForked>(
      map({{"session", "s"}, {"from_session", "f"}, {"after_turn", "a"}, {"message_id", "m"},
           {"through", indefinite_array({map({{"seq", uint(9)}, {"device", "d"}}), cursor(2)})}}));
  // Entries stay in the order received, with seq 9 before seq 2, and are not sorted by device or
  // number. The first entry also gives seq before device.
  EXPECT_EQ(through.through, (std::vector<CursorEntry>{{.device = "d", .seq = 9}, {.device = kDevice, .seq = 2}}));
}

// Keeps two levels of none apart: the usage as a whole, and each field within a usage that exists.
TEST(TurnRecordsReading, TurnEndUsageReadsEachFieldAsNoneUnlessGiven) {
  struct Case {
    const char* name;
    Item usage;
    std::optional<TurnUsage> expected;
  };
  // Null and undefined mean no usage, but an empty map (a0) is a usage with nothing known. The
  // reader takes a cost of any float width, not only the shortest one that the writer would
  // choose. Counts may use all 64 bits or come as a bignum: the bytes 01 00 00 are 1 * 65536.
  const Case cases[] = {
      {"usage null", null(), std::nullopt},
      {"usage undefined", undefined(), std::nullopt},
      {"usage an empty map", raw("a0"), TurnUsage{}},
      {"usage of nulls", map_of(usage_of_nulls()), TurnUsage{}},
      {"cost as a half float", map({{"cost", raw("f9 38 00")}}), TurnUsage{.cost = 0.5}},
      {"cost as a single float", map({{"cost", raw("fa 3e 80 00 00")}}), TurnUsage{.cost = 0.25}},
      {"cost as a double", map({{"cost", raw("fb 3f b9 99 99 99 99 99 9a")}}), TurnUsage{.cost = 0.1}},
      {"the widest count", map({{"context_size", raw("1b ff ff ff ff ff ff ff ff")}}),
       TurnUsage{.context_size = std::numeric_limits<std::uint64_t>::max()}},
      {"a count as a bignum", map({{"output_tokens", tag(2, bytes(hex("01 00 00")))}}),
       TurnUsage{.output_tokens = 65536}},
      {"a currency only", map({{"currency", "EUR"}, {"later", map({{"x", array({})}})}}),
       TurnUsage{.currency = "EUR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnEnd read = read_ok<TurnEnd>(map_of(set(bare_turn_end(), "usage", c.usage)));
    EXPECT_EQ(read.usage, c.expected);
  }
  // An absent usage key gives the same result as null, so this record equals one with only turn_id
  // set.
  TurnEnd no_usage = read_ok<TurnEnd>(map_of(without(bare_turn_end(), {"usage"})));
  EXPECT_EQ(no_usage, TurnEnd{.turn_id = "t"});
  // turn_id and skipped are the only keys a turn end must have; the failure cases below leave out
  // one at a time.
  TurnEnd minimal = read_ok<TurnEnd>(map({{"turn_id", "t"}, {"skipped", array({})}}));
  EXPECT_EQ(minimal, TurnEnd{.turn_id = "t"});
}

TEST(TurnRecordsReading, UnknownKeysAreSkippedAndByteStringKeysCount) {
  // Nests a map, an array and a tagged text, so a reader that skips only one level would lose its
  // place. It stands first, in the middle or just before the last key, and the fields after it
  // must still be read correctly.
  const Item later = map({{"nested", map({{"deep", array({uint(1), tag(7, "x")})}})}});
  // A field name may arrive as a byte string instead of text. Were such a key taken for an unknown
  // one, these reads would fail on a missing required field.
  const Item turn_id_key = bytes(std::string_view("turn_id"));
  EXPECT_EQ(read_ok<TurnStart>(map({{turn_id_key, "t"}, {"later", later}, {"agent", "agent"}})),
            (TurnStart{.turn_id = "t", .agent = "agent"}));
  EXPECT_EQ(read_ok<TurnEnd>(map({{"later", later}, {turn_id_key, "t"}, {"skipped", array({"x"})}})),
            (TurnEnd{.turn_id = "t", .skipped = {"x"}}));
  EXPECT_EQ(read_ok<TurnReverted>(
                map({{turn_id_key, "t"}, {"restored", array({})}, {"later", later}, {"kept", array({"k"})}})),
            (TurnReverted{.turn_id = "t", .kept = {"k"}}));
  // Here the byte string key is session, the first field of its record, as turn_id is in the three
  // above.
  EXPECT_EQ(read_ok<SessionForked>(map({{bytes(std::string_view("session")), "s"}, {"from_session", "f"},
                                        {"after_turn", "a"}, {"later", later}, {"message_id", "m"},
                                        {"through", array({})}})),
            (SessionForked{.session = "s", .from_session = "f", .after_turn = "a", .message_id = "m"}));
}

// One fault at a time in records that are otherwise readable, so that each error can be traced to
// its cause. A fault in a nested item fails the whole record.
TEST(TurnRecordsReading, RefusesMalformedRecords) {
  // Replaces one key of a valid turn start, which leaves the new value as the only possible reason
  // for the error.
  auto start = [](std::string_view key, Item value) { return map_of(set(bare_turn_start(), key, std::move(value))); };
  // Takes the pairs as a list, so the same key can be given twice, as the duplicate count case
  // needs.
  auto usage = [](Fields fields) { return map_of(set(bare_turn_end(), "usage", map_of(fields))); };
  // A complete fork with an empty through. All its keys are needed: through has to be an array
  // even when there is nothing to list.
  const Fields forked = {{"session", "s"}, {"from_session", "f"}, {"after_turn", "a"}, {"message_id", "m"},
                         {"through", array({})}};
  // Some cases fix the exact message; those with any_wrong_type() do not spell it out here.
  // Missing fields are named in field order, not in the order of the input: with only skipped
  // given, the error is about turn_id. The bignum 01 followed by eight zero bytes is 2^64, one
  // more than a count can hold. Numbers are not converted either, so a cost of integer 2 and a
  // count of 3.0 are both refused.
  check_failing({
      // TurnStart
      {"turn start without agent", read_error<TurnStart>, map_of(without(bare_turn_start(), {"agent"})),
       exactly("missing field `agent`")},
      {"turn start without turn_id and agent", read_error<TurnStart>,
       map_of(without(bare_turn_start(), {"agent", "turn_id"})), exactly("missing field `turn_id`")},
      {"resumed null", read_error<TurnStart>, start("resumed", null()), exactly("expected bool")},
      {"resumed as 1", read_error<TurnStart>, start("resumed", uint(1)), exactly("expected bool")},
      {"config null", read_error<TurnStart>, start("config", null()), any_wrong_type()},
      {"context_through null", read_error<TurnStart>, start("context_through", null()), any_wrong_type()},
      {"a choice without label", read_error<TurnStart>,
       start("config", array({choice_map(), map({{"id", "a"}, {"name", "b"}, {"value", "c"}})})),
       exactly("missing field `label`")},
      {"a choice without any field", read_error<TurnStart>, start("config", array({raw("a0")})),
       exactly("missing field `id`")},
      {"a choice as an array of its values", read_error<TurnStart>,
       start("config", array({array({"model", "Model", "opus", "Opus"})})), any_wrong_type()},
      {"a choice value as an integer", read_error<TurnStart>,
       start("config", array({map({{"id", "a"}, {"name", "b"}, {"value", uint(1)}, {"label", "d"}})})),
       any_wrong_type()},
      {"a cursor without seq", read_error<TurnStart>, start("context_through", array({map({{"device", "d"}})})),
       exactly("missing field `seq`")},
      {"agent twice", read_error<TurnStart>, map({{"turn_id", "t"}, {"agent", "a"}, {"agent", "b"}}),
       exactly("duplicate field `agent`")},
      {"agent_version as bytes", read_error<TurnStart>, start("agent_version", bytes(std::string_view("1"))),
       any_wrong_type()},
      {"a turn start as an array", read_error<TurnStart>, array({"t", "agent"}), any_wrong_type()},
      // TurnEnd
      {"turn end without skipped", read_error<TurnEnd>, map_of(without(bare_turn_end(), {"skipped"})),
       exactly("missing field `skipped`")},
      {"turn end with only skipped", read_error<TurnEnd>, map({{"skipped", array({})}}),
       exactly("missing field `turn_id`")},
      {"skipped null", read_error<TurnEnd>, map_of(set(bare_turn_end(), "skipped", null())), any_wrong_type()},
      {"cost as the integer 2", read_error<TurnEnd>, usage({{"cost", uint(2)}}), any_wrong_type()},
      {"cost as text", read_error<TurnEnd>, usage({{"cost", "0.5"}}), any_wrong_type()},
      {"input_tokens -1", read_error<TurnEnd>, usage({{"input_tokens", sint(-1)}}),
       exactly("unexpected negative integer")},
      {"a count beyond 64 bits", read_error<TurnEnd>,
       usage({{"total_tokens", tag(2, bytes(hex("01 00 00 00 00 00 00 00 00")))}}), exactly("integer too large")},
      {"a count as a float", read_error<TurnEnd>, usage({{"context_used", float64(3.0)}}), any_wrong_type()},
      {"a count twice", read_error<TurnEnd>, usage({{"context_used", uint(1)}, {"context_used", uint(2)}}),
       exactly("duplicate field `context_used`")},
      {"usage as an array", read_error<TurnEnd>, map_of(set(bare_turn_end(), "usage", array({}))), any_wrong_type()},
      // TurnReverted
      {"reverted with only turn_id", read_error<TurnReverted>, map({{"turn_id", "t"}}),
       exactly("missing field `restored`")},
      {"reverted without kept", read_error<TurnReverted>, map({{"turn_id", "t"}, {"restored", array({})}}),
       exactly("missing field `kept`")},
      {"reverted without turn_id", read_error<TurnReverted>, map({{"kept", array({})}, {"restored", array({})}}),
       exactly("missing field `turn_id`")},
      {"restored null", read_error<TurnReverted>,
       map({{"turn_id", "t"}, {"restored", null()}, {"kept", array({})}}), any_wrong_type()},
      // SessionForked
      {"forked without through", read_error<SessionForked>, map_of(without(forked, {"through"})),
       exactly("missing field `through`")},
      {"forked without session and through", read_error<SessionForked>,
       map_of(without(forked, {"session", "through"})), exactly("missing field `session`")},
      {"forked without message_id", read_error<SessionForked>, map_of(without(forked, {"message_id"})),
       exactly("missing field `message_id`")},
      {"forked through null", read_error<SessionForked>, map_of(set(forked, "through", null())), any_wrong_type()},
      {"forked after_turn null", read_error<SessionForked>, map_of(set(forked, "after_turn", null())),
       any_wrong_type()},
  });
}

// The JSON form is compared as a whole string, so the order id, name, value, label and the absence
// of spaces are fixed. Each result is also read back, which shows that escaping and unescaping fit
// together.
TEST(TurnRecordsConfigJson, WritesCompactObjectsInFieldOrder) {
  struct Case {
    const char* name;
    std::vector<ConfigChoice> choices;
    const char* expected;
  };
  // The expected texts are raw literals: \" and \n in them are the two-character JSON escapes,
  // whereas the same signs in the choices are a single quote character and a line break. An empty
  // label is still written.
  const Case cases[] = {
      {"no choices", {}, "[]"},
      {"one choice", {kChoice}, R"([{"id":"model","name":"Model","value":"opus","label":"Opus"}])"},
      {"two choices",
       {kChoice, {.id = "fast", .name = "Fast", .value = "true", .label = "on"}},
       R"([{"id":"model","name":"Model","value":"opus","label":"Opus"},)"
       R"({"id":"fast","name":"Fast","value":"true","label":"on"}])"},
      {"quotes and line breaks escaped",
       {{.id = "a\"b", .name = "line\nbreak", .value = "back\\slash", .label = ""}},
       R"([{"id":"a\"b","name":"line\nbreak","value":"back\\slash","label":""}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = config_choices_to_json(c.choices);
    EXPECT_EQ(json, c.expected);
    auto back = config_choices_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.choices);
  }
  const std::vector<ConfigChoice> unicode = {
      {.id = "mode", .name = "Modus", .value = "schnell", .label = "Schnell ✓ — ja"}};
  auto back = config_choices_from_json(config_choices_to_json(unicode));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, unicode);
}

// The reader accepts more than the writer produces: objects with keys in any order, and arrays
// without names.
TEST(TurnRecordsConfigJson, ReadsObjectsInAnyOrderAndFourStringArrays) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<ConfigChoice> expected;
  };
  // In the array form position alone decides: id, name, value, label. Swapping two strings would
  // give a different choice without an error. Both forms may stand in one list, since each item is
  // read by its own shape.
  const Case cases[] = {
      {"keys in written order", R"([{"id":"model","name":"Model","value":"opus","label":"Opus"}])", {kChoice}},
      {"keys reversed", R"([{"label":"Opus","value":"opus","name":"Model","id":"model"}])", {kChoice}},
      {"an array of four strings", R"([["model","Model","opus","Opus"]])", {kChoice}},
      {"other keys ignored", R"([{"id":"model","extra":{"a":[1,2]},"name":"Model","value":"opus","label":"Opus"}])",
       {kChoice}},
      {"both forms mixed, with white space",
       " [ [\"model\",\"Model\",\"opus\",\"Opus\"] ,\n"
       " {\"id\":\"model\",\"name\":\"Model\",\"value\":\"opus\",\"label\":\"Opus\"} ] ",
       {kChoice, kChoice}},
      {"no choices", "[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = config_choices_from_json(c.json);
    // Stops at the first input that cannot be read, because *read below needs a value.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

// The outer value must be a list and every item a complete choice. One bad item refuses the whole
// text; nothing is skipped or filled in.
TEST(TurnRecordsConfigJson, RefusesAnythingButAListOfChoices) {
  // An array item needs exactly four strings, so three, five or a number among them fail. In an
  // object a missing, repeated, null or boolean value fails. Text after the closing bracket is an
  // error too, and so is the last case, a JSON string that contains brackets: it is not parsed a
  // second time.
  const char* cases[] = {
      R"({"id":"model","name":"Model","value":"opus","label":"Opus"})",
      R"([["model","Model","opus"]])",
      R"([["model","Model","opus","Opus","extra"]])",
      R"([["model","Model","opus",4]])",
      "not json",
      "",
      "[",
      R"([{"id":"model","name":"Model","value":"opus","label":"Opus"}] trailing)",
      R"([{"id":"model","name":"Model","value":"opus"}])",
      R"([{"id":"model","name":"Model","value":true,"label":"Opus"}])",
      R"([{"id":"model","name":"Model","value":"opus","label":null}])",
      R"([{"id":"model","id":"other","name":"Model","value":"opus","label":"Opus"}])",
      R"([5])",
      R"([null])",
      R"(["model"])",
      "null",
      R"("[]")",
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    auto read = config_choices_from_json(json);
    // The size is read only when the expectation fails, that is when there is a list to count. On
    // a refusal GoogleTest does not evaluate the streamed part, so the missing value is not
    // touched.
    EXPECT_FALSE(read) << "read " << read->size() << " choices";
  }
}

}  // namespace
}  // namespace qv_model::testing
