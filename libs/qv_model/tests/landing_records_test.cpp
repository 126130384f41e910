// LandIntent (written and read here), Queue and Landed (only read: the team
// server writes them), and the JSON form of a QueueConflict sent to the server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace {

using namespace qv_model;
using namespace qv_model::testing;
using qv_model::testing::uint;  // not the uint of <sys/types.h>

static_assert(LandIntent::KIND == KnownKind::land_intent);
static_assert(Queue::KIND == KnownKind::queue);
static_assert(Landed::KIND == KnownKind::landed);
// Nothing here may write the server's records.
static_assert(WritableBody<LandIntent>);
// Body is asserted as well, so that this describes a record that can be read but not written, and
// not a type that fits neither concept.
static_assert(!WritableBody<Queue> && Body<Queue>);
static_assert(!WritableBody<Landed> && Body<Landed>);

// ---------------------------------------------------------------------------
// LandIntent

// Both flags are always written, false included, and the two texts as null when none.
TEST(LandIntentRecord, WritesAllSixFields) {
  struct Case {
    const char* name;
    LandIntent intent;
    Item expected;
  };
  // The simple values are spelled as raw bytes, f4 for false, f5 for true and f6 for null, so
  // these rows don't depend on the builder's own helpers for them. Members left out of an
  // initialiser take the struct's defaults: "on" names neither text, and both must still appear as
  // f6.
  const Case cases[] = {
      {"on",
       {.state = "on", .target = "main", .queue = false, .switch_after = true},
       map({{"state", "on"}, {"target", "main"}, {"queue", raw("f4")}, {"switch_after", raw("f5")},
            {"reason", raw("f6")}, {"sha", raw("f6")}})},
      {"stuck",
       {.state = "stuck", .target = "main", .queue = true, .reason = "The team server is out of reach."},
       map({{"state", "stuck"}, {"target", "main"}, {"queue", raw("f5")}, {"switch_after", raw("f4")},
            {"reason", "The team server is out of reach."}, {"sha", raw("f6")}})},
      {"landed",
       {.state = "landed", .target = "release", .sha = kSha},
       map({{"state", "landed"}, {"target", "release"}, {"queue", raw("f4")}, {"switch_after", raw("f4")},
            {"reason", raw("f6")}, {"sha", kSha.c_str()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A map header is 0xa0 plus the number of pairs, so six fields give 0xa6. This checks the
    // expected item itself: a row that forgot a key fails here and isn't mistaken for a fault of
    // the writer.
    EXPECT_EQ(c.expected.bytes[0], 0xa6);
    auto payload = to_payload(c.intent);
    ASSERT_TRUE(payload);
    // Comparing whole encodings fixes the order of the keys as well as their values; hex keeps a
    // failure readable.
    EXPECT_EQ(to_hex(payload->bytes), to_hex(c.expected.bytes));
    // The reader gets the bytes built by hand, not those just written, so a mistake shared by
    // writer and reader can't cancel out.
    EXPECT_EQ(read_ok<LandIntent>(c.expected), c.intent);
  }
}

TEST(LandIntentRecord, ReadsDefaultsAndOtherForms) {
  struct Case {
    const char* name;
    Item input;
    LandIntent expected;
  };
  // A flag left out reads as false and a text left out as none. Null and undefined also mean none
  // for the two texts, but not for the flags, which the refusals below show. Tags are passed over,
  // a key may come as a byte string, and the chunks "ma" and "in" join into "main". An unknown key
  // is skipped with its whole value, here a map holding an array.
  const Case cases[] = {
      {"state and target only", map({{"state", "off"}, {"target", "main"}}), {.state = "off", .target = "main"}},
      {"null and undefined texts",
       map({{"target", "main"}, {"state", "resumed"}, {"sha", undefined()}, {"reason", null()}}),
       {.state = "resumed", .target = "main"}},
      {"tagged flags, byte-string key, unknown keys",
       indefinite_map({{"why", map({{"nested", array({uint(1)})}})},
                       {"state", "on"},
                       {bytes("switch_after"), tag(1, boolean(true))},
                       {"queue", tag(55799, boolean(true))},
                       {"target", chunked_text({"ma", "in"})}}),
       {.state = "on", .target = "main", .queue = true, .switch_after = true}},
      // Readers compare the state themselves; an unknown one still reads.
      {"unknown state", map({{"state", "On"}, {"target", "main"}}), {.state = "On", .target = "main"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<LandIntent>(c.input), c.expected);
  }
}

TEST(LandIntentRecord, RefusesBadPayloads) {
  // Both required fields are present, so only the value of queue can cause the refusal.
  auto with_queue = [](const Item& value) { return map({{"state", "on"}, {"target", "main"}, {"queue", value}}); };
  // With neither required field present, the error names state, so state is checked before target.
  // A flag may be absent, but when its key is there the value must be a real boolean: null,
  // undefined, 0, 1 and the text "true" all fail with the same message. A repeated key is refused
  // even when both values are equal. The array row holds six values in field order and still
  // fails, since a record must be a map.
  expect_errors<LandIntent>({
      {"no target", map({{"state", "on"}, {"queue", boolean(true)}}), exactly("missing field `target`")},
      {"no state", map({{"target", "main"}}), exactly("missing field `state`")},
      {"nothing", map({}), exactly("missing field `state`")},
      {"queue null", with_queue(null()), exactly("expected bool")},
      {"queue undefined", with_queue(undefined()), exactly("expected bool")},
      {"queue 1", with_queue(uint(1)), exactly("expected bool")},
      {"queue text", with_queue("true"), exactly("expected bool")},
      {"switch_after null", map({{"state", "on"}, {"target", "main"}, {"switch_after", null()}}),
       exactly("expected bool")},
      {"switch_after 0", map({{"state", "on"}, {"target", "main"}, {"switch_after", uint(0)}}),
       exactly("expected bool")},
      {"queue twice", map({{"state", "on"}, {"target", "main"}, {"queue", boolean(true)}, {"queue", boolean(true)}}),
       exactly("duplicate field `queue`")},
      {"state as integer", map({{"state", uint(1)}, {"target", "main"}}), any_wrong_type()},
      {"sha as bytes", map({{"state", "landed"}, {"target", "main"}, {"sha", bytes("abc")}}), any_wrong_type()},
      {"record as array", array({"on", "main", boolean(false), boolean(false), null(), null()}),
       any_wrong_type()},
  });
}

// ---------------------------------------------------------------------------
// Queue

TEST(QueueRecord, RequiredFieldsOnly) {
  // The head comes first here, so the reader can't depend on the order of the keys. The fields not
  // named must equal their defaults.
  EXPECT_EQ(read_ok<Queue>(map({{"head", kSha.c_str()}, {"action", "enqueued"}, {"target", "main"}})),
            (Queue{.action = "enqueued", .target = "main", .head = kSha}));
}

TEST(QueueRecord, ReadsEveryField) {
  // The last key is unknown to Queue and holds a map, so the reader has to step over a nested item
  // and still end in the right place. The ids inside are compared as plain text.
  Item input = map({{"action", "left"},
                    {"target", "main"},
                    {"head", "h"},
                    {"candidate", "c"},
                    {"base", "b"},
                    {"after", "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"},
                    {"branch", "queue/fix-login"},
                    {"reason", "Conflicts with the stream ahead."},
                    {"by", "server"},
                    {"conflict", map({{"files", array({"src/a.cpp", "src/b.cpp"})},
                                      {"target_was", "t"},
                                      {"with", "feature/y"},
                                      {"with_stream", "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2c"}})},
                    {"server_only", map({{"n", uint(3)}})}});
  Queue expected{.action = "left",
                 .target = "main",
                 .head = "h",
                 .candidate = "c",
                 .base = "b",
                 .after = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
                 .branch = "queue/fix-login",
                 .reason = "Conflicts with the stream ahead.",
                 .by = "server",
                 .conflict = QueueConflict{.files = {"src/a.cpp", "src/b.cpp"},
                                           .target_was = "t",
                                           .with = "feature/y",
                                           .with_stream = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2c"}};
  EXPECT_EQ(read_ok<Queue>(input), expected);
}

TEST(QueueRecord, ConflictForms) {
  struct Case {
    const char* name;
    Item conflict;
    std::optional<QueueConflict> expected;
  };
  // The rows keep two results apart: std::nullopt when there is no conflict, from null or
  // undefined, and an empty QueueConflict{} when there is one that lists no files. An empty byte
  // string also passes as an empty list of files. The last row wraps the conflict in a tag and
  // gives both the map and the list an indefinite length, with files after with_stream.
  const Case cases[] = {
      {"null", null(), std::nullopt},
      {"undefined", undefined(), std::nullopt},
      {"files only", map({{"files", array({"a"})}}), QueueConflict{.files = {"a"}}},
      {"no files conflicted", map({{"files", array({})}, {"with", null()}}), QueueConflict{}},
      {"files as empty byte string", map({{"files", bytes(Bytes{})}}), QueueConflict{}},
      {"indefinite and tagged", tag(1, indefinite_map({{"with_stream", "s"}, {"files", indefinite_array({"a"})}})),
       QueueConflict{.files = {"a"}, .with_stream = "s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue = read_ok<Queue>(map({{"action", "left"}, {"target", "main"}, {"head", "h"}, {"conflict", c.conflict}}));
    EXPECT_EQ(queue.conflict, c.expected);
  }
}

TEST(QueueRecord, RefusesBadPayloads) {
  // The three required fields of the queue record are valid, so an error can come only from the
  // conflict.
  auto with_conflict = [](const Item& conflict) {
    return map({{"action", "left"}, {"target", "main"}, {"head", "h"}, {"conflict", conflict}});
  };
  // An error inside the conflict has the same wording as one in the outer record, with no mention
  // of where it lies. files is the one field a conflict must have: leaving it out is a missing
  // field, while null is a wrong type, unlike the conflict's texts, where null means none. The
  // elements are checked too, so a list holding an integer fails.
  expect_errors<Queue>({
      {"no head", map({{"action", "green"}, {"target", "main"}}), exactly("missing field `head`")},
      {"no action", map({{"target", "main"}, {"head", "h"}}), exactly("missing field `action`")},
      {"no target", map({{"action", "green"}, {"head", "h"}}), exactly("missing field `target`")},
      {"action twice", map({{"action", "green"}, {"action", "left"}, {"target", "main"}, {"head", "h"}}),
       exactly("duplicate field `action`")},
      {"conflict without files", with_conflict(map({{"target_was", "t"}, {"with", "x"}})),
       exactly("missing field `files`")},
      {"conflict files null", with_conflict(map({{"files", null()}})), any_wrong_type()},
      {"conflict files as text", with_conflict(map({{"files", "a"}})), any_wrong_type()},
      {"conflict file as integer", with_conflict(map({{"files", array({uint(1)})}})), any_wrong_type()},
      {"conflict as text", with_conflict(text("a conflict")), any_wrong_type()},
      {"conflict field twice", with_conflict(map({{"files", array({})}, {"with", "x"}, {"with", "y"}})),
       exactly("duplicate field `with`")},
      {"reason as integer", map({{"action", "left"}, {"target", "main"}, {"head", "h"}, {"reason", uint(2)}}),
       any_wrong_type()},
  });
}

// ---------------------------------------------------------------------------
// Landed

TEST(LandedRecord, Reads) {
  // Three liberties in one input: sha stands before target, an unknown key is skipped, and
  // target's key is a byte string.
  EXPECT_EQ(read_ok<Landed>(map({{"sha", kSha.c_str()}, {"extra", array({})}, {bytes("target"), "main"}})),
            (Landed{.target = "main", .sha = kSha}));
}

TEST(LandedRecord, RefusesBadPayloads) {
  // When both fields are missing, target is the one named, and the unknown key isn't reported.
  // Null doesn't stand in for sha, because a required text has no empty form.
  expect_errors<Landed>({
      {"no sha", map({{"target", "main"}}), exactly("missing field `sha`")},
      {"neither key", map({{"other", "x"}}), exactly("missing field `target`")},
      {"sha null", map({{"target", "main"}, {"sha", null()}}), any_wrong_type()},
      {"target twice", map({{"target", "a"}, {"target", "b"}, {"sha", "s"}}),
       exactly("duplicate field `target`")},
  });
}

// ---------------------------------------------------------------------------
// QueueConflict as JSON

TEST(QueueConflictJson, FourMembersInOrderNoneAsNull) {
  struct Case {
    const char* name;
    QueueConflict conflict;
    const char* json;
  };
  // Each member is written even when nothing is known: an absent text becomes null, and an empty
  // list of files stays []. The expected strings are raw literals, so their backslashes belong to
  // the JSON: the line break in the path must come out as the two characters \n, while the two
  // bytes of é pass through unescaped.
  const Case cases[] = {
      {"two paths and a branch", {.files = {"a", "b"}, .with = "x"},
       R"({"files":["a","b"],"target_was":null,"with":"x","with_stream":null})"},
      {"nothing known", {}, R"({"files":[],"target_was":null,"with":null,"with_stream":null})"},
      {"everything known", {.files = {"src/a.cpp"}, .target_was = "t", .with = "feature/y", .with_stream = "s"},
       R"({"files":["src/a.cpp"],"target_was":"t","with":"feature/y","with_stream":"s"})"},
      {"escapes", {.files = {"dir/\"quoted\"\\name\n"}, .with = "caf\xc3\xa9"},
       R"({"files":["dir/\"quoted\"\\name\n"],"target_was":null,"with":"café","with_stream":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dumped text is compared as a string, so the order of the members and the lack of spaces
    // count too.
    EXPECT_EQ(to_json(c.conflict).dump(), c.json);
  }
}

}  // namespace
