// Comment (with its CommentAnchor), Review, GateResult and Annotation: their exact
// bytes, what readers accept from other writers, and how reading fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

// Exercises four record types in both directions through the shared table checkers, with
// hand-built CBOR as the other side of the comparison. Write tables fix key order, integer widths
// and the form of unset fields; read tables show which looser encodings come to the same record;
// the failure table fixes the error texts. Two further tests join the directions: they decode a
// foreign encoding, encode the result and expect this library's own form. The Fields constants are
// the inputs that cases extend or cut down, so a change to one of them reaches several tables.
constexpr const char* kCommentId = "0190f3a2-7c4e-7b1a-9d2e-3f4a5b6c7d8e";
// Serves as the parent of the agent's answer, and differs from kCommentId so that mixing up the
// two fields would show in the bytes.
constexpr const char* kThreadId = "0190f3a1-0000-7000-8000-000000000001";

// The four keys an anchor reads from, without turn and the two snapshots, which are optional.
// Anchor failure cases replace or remove a key in this map.
const Fields kAnchor = {{"path", "src/main.cpp"}, {"side", "new"}, {"line", uint(12)}, {"line_text", "  return 0;"}};
// Enough for a comment to read, whatever the op: body, anchor, parent and asked_by come out
// without a value and agent as false.
const Fields kComment = {{"comment_id", kCommentId}, {"op", "delete"}};
const Fields kReview = {{"review_id", kCommentId}, {"verdict", "approve"}, {"fingerprint", "f00d"}, {"head", "abc1"}};
// The optional url, recheck_ms and turn_id are absent here, and so is needs_author, which a reader
// takes as false.
const Fields kGate = {{"gate", "build"}, {"head", "abc1"}, {"verdict", "pending"}, {"summary", "running"}};
const Fields kAnnotation = {{"target", "changes:t1"}, {"text", "Renamed the parser."}};

// The decoded counterpart of kAnchor. The two must change together, or the cases that read kAnchor
// into this value fail.
const CommentAnchor kReadAnchor{.path = "src/main.cpp", .side = "new", .line = 12, .line_text = "  return 0;"};

TEST(ReviewRecordsWrite, Comment) {
  check_written<Comment>({
      {"delete: seven pairs, everything else null or false",
       {.comment_id = kCommentId, .op = "delete"},
       map({{"comment_id", kCommentId},
            {"op", "delete"},
            {"body", null()},
            {"anchor", null()},
            {"parent", null()},
            {"agent", raw("f4")},
            {"asked_by", null()}})},
      {"add: a nested anchor of seven pairs, line in the shortest form",
       {.comment_id = kCommentId,
        .op = "add",
        .body = "Why is this zero?",
        .anchor = CommentAnchor{.path = "src/main.cpp", .side = "old", .line = 300, .line_text = "x"}},
       map({{"comment_id", kCommentId},
            {"op", "add"},
            {"body", "Why is this zero?"},
            {"anchor", map({{"path", "src/main.cpp"},
                            {"side", "old"},
                            {"line", raw("19 01 2c")},
                            {"line_text", "x"},
                            {"turn", null()},
                            {"from_snapshot", null()},
                            {"to_snapshot", null()}})},
            {"parent", null()},
            {"agent", raw("f4")},
            {"asked_by", null()}})},
      {"the agent's answer in a thread",
       {.comment_id = kCommentId,
        .op = "add",
        .body = "It is the exit status.",
        .anchor = CommentAnchor{.path = "a.cpp",
                                .side = "new",
                                .line = 1,
                                .line_text = "int main() {",
                                .turn = kTurnId,
                                .from_snapshot = "aaaa",
                                .to_snapshot = "bbbb"},
        .parent = kThreadId,
        .agent = true,
        .asked_by = "ana"},
       map({{"comment_id", kCommentId},
            {"op", "add"},
            {"body", "It is the exit status."},
            {"anchor", map({{"path", "a.cpp"},
                            {"side", "new"},
                            {"line", uint(1)},
                            {"line_text", "int main() {"},
                            {"turn", kTurnId},
                            {"from_snapshot", "aaaa"},
                            {"to_snapshot", "bbbb"}})},
            {"parent", kThreadId},
            {"agent", raw("f5")},
            {"asked_by", "ana"}})},
  });
}

TEST(ReviewRecordsWrite, ReviewGateAnnotation) {
  // An absent note keeps its key with a null, so both reviews have five pairs.
  check_written<Review>({
      {"no note: null",
       {.review_id = kCommentId, .verdict = "approve", .fingerprint = "f00d", .head = "abc1"},
       map({{"review_id", kCommentId},
            {"verdict", "approve"},
            {"fingerprint", "f00d"},
            {"head", "abc1"},
            {"note", null()}})},
      {"with a note",
       {.review_id = kCommentId,
        .verdict = "request_changes",
        .fingerprint = "f00d",
        .head = "abc1",
        .note = "Add tests."},
       map({{"review_id", kCommentId},
            {"verdict", "request_changes"},
            {"fingerprint", "f00d"},
            {"head", "abc1"},
            {"note", "Add tests."}})},
  });
  // Unlike agent in a comment, needs_author is left out when false. The pair count in the map's
  // head must follow: a7 for seven pairs, a8 for eight. A writer that fixed the count at eight
  // would announce a pair that never comes. The value 1700000600000 is 0x018bcfee8fc0 and does not
  // fit 32 bits, so it takes the head 1b and eight bytes, padded with two zero bytes in front. The
  // last case fills those eight bytes completely.
  check_written<GateResult>({
      {"needs_author false: seven pairs, no needs_author key",
       {.gate = "build", .head = "abc1", .verdict = "pass", .summary = "green"},
       map({{"gate", "build"},
            {"head", "abc1"},
            {"verdict", "pass"},
            {"summary", "green"},
            {"url", null()},
            {"recheck_ms", null()},
            {"turn_id", null()}})},
      {"needs_author true: eight pairs, needs_author last",
       {.gate = "review",
        .head = "abc1",
        .verdict = "pending",
        .summary = "waiting for the author",
        .url = "https://ci.example/1",
        .recheck_ms = 1700000600000,
        .turn_id = kTurnId,
        .needs_author = true},
       map({{"gate", "review"},
            {"head", "abc1"},
            {"verdict", "pending"},
            {"summary", "waiting for the author"},
            {"url", "https://ci.example/1"},
            {"recheck_ms", raw("1b 00 00 01 8b cf ee 8f c0")},
            {"turn_id", kTurnId},
            {"needs_author", raw("f5")}})},
      {"recheck_ms at the 64-bit limit",
       {.gate = "g",
        .head = "h",
        .verdict = "pending",
        .summary = "s",
        .recheck_ms = std::numeric_limits<std::uint64_t>::max()},
       map({{"gate", "g"},
            {"head", "h"},
            {"verdict", "pending"},
            {"summary", "s"},
            {"url", null()},
            {"recheck_ms", raw("1b ff ff ff ff ff ff ff ff")},
            {"turn_id", null()}})},
  });
  // The model follows the common rule for optionals, a null under its key, so an annotation has
  // three pairs with or without it.
  check_written<Annotation>({
      {"no model: null",
       {.target = "changes:t1", .text = "Renamed the parser."},
       map({{"target", "changes:t1"}, {"text", "Renamed the parser."}, {"model", null()}})},
      {"with a model",
       {.target = "why:src/a.cpp:3", .text = "To keep the old API.", .model = "small-1"},
       map({{"target", "why:src/a.cpp:3"}, {"text", "To keep the old API."}, {"model", "small-1"}})},
  });
}

TEST(ReviewRecordsRead, Comment) {
  // Expected wherever the input says nothing beyond the two keys, or says it only with null,
  // undefined or an explicit false.
  const Comment bare{.comment_id = kCommentId, .op = "delete"};
  // Three different encodings of the anchor must all arrive at this value.
  const Comment anchored{.comment_id = kCommentId, .op = "add", .anchor = kReadAnchor};
  check_read<Comment>({
      {"only comment_id and op", map_of(kComment), bare},
      {"optionals null or undefined, agent false",
       map_of(set(set(set(set(kComment, "body", null()), "anchor", undefined()), "parent", null()), "agent",
                  boolean(false))),
       bare},
      {"agent true behind a tag",
       map_of(set(kComment, "agent", tag(1, boolean(true)))),
       {.comment_id = kCommentId, .op = "delete", .agent = true}},
      {"op given as a byte-string key", map({{"comment_id", kCommentId}, {bytes("op"), "delete"}}), bare},
      {"any op text, an empty body kept as it is",
       map_of(set(set(kComment, "op", "pin"), "body", "")),
       {.comment_id = kCommentId, .op = "pin", .body = ""}},
      {"anchor without turn and snapshots", map_of(set(set(kComment, "op", "add"), "anchor", map_of(kAnchor))),
       anchored},
      {"anchor as an indefinite map with an unknown key",
       map_of(set(set(kComment, "op", "add"), "anchor",
                  indefinite_map({{"line_text", "  return 0;"},
                                  {"hunk", map({{"a", array({})}})},
                                  {"line", uint(12)},
                                  {"side", "new"},
                                  {"path", "src/main.cpp"},
                                  {"turn", null()}}))),
       anchored},
      {"line as a bignum",
       map_of(set(set(kComment, "op", "add"), "anchor", map_of(set(kAnchor, "line", tag(2, bytes(Bytes{0, 12})))))),
       anchored},
      {"line at the 32-bit limit",
       map_of(set(set(kComment, "op", "add"), "anchor", map_of(set(kAnchor, "line", uint(4294967295))))),
       {.comment_id = kCommentId,
        .op = "add",
        .anchor =
            CommentAnchor{.path = "src/main.cpp", .side = "new", .line = 4294967295u, .line_text = "  return 0;"}}},
  });
}

// The defaults a reader fills in are all written back.
TEST(ReviewRecordsRead, CommentReadFromTwoKeysIsWrittenWhole) {
  // The input has two pairs and the output seven, so reading and writing back does not preserve
  // another writer's bytes. Code that compares or hashes payloads has to expect this.
  auto read = from_payload<Comment>(Payload{map_of(kComment).bytes});
  // Stops the test here on a failed read, as the next step dereferences the result.
  ASSERT_TRUE(read) << read.error().text();
  auto written = to_payload(*read);
  ASSERT_TRUE(written);
  EXPECT_EQ(to_hex(written->bytes), to_hex(map({{"comment_id", kCommentId},
                                                {"op", "delete"},
                                                {"body", null()},
                                                {"anchor", null()},
                                                {"parent", null()},
                                                {"agent", boolean(false)},
                                                {"asked_by", null()}})
                                               .bytes));
}

TEST(ReviewRecordsRead, ReviewGateAnnotation) {
  // The verdict is kept as free text, so a reader passes on words it doesn't know and leaves
  // judging them to its caller. A note of "" remains distinct from no note, which the second and
  // third cases show side by side.
  check_read<Review>({
      {"a verdict the review code never writes",
       map_of(set(kReview, "verdict", "maybe")),
       {.review_id = kCommentId, .verdict = "maybe", .fingerprint = "f00d", .head = "abc1"}},
      {"no note",
       map_of(kReview),
       {.review_id = kCommentId, .verdict = "approve", .fingerprint = "f00d", .head = "abc1"}},
      {"an empty note stays empty",
       map_of(set(kReview, "note", "")),
       {.review_id = kCommentId, .verdict = "approve", .fingerprint = "f00d", .head = "abc1", .note = ""}},
  });
  // Absent and explicitly false needs_author both give this record, and so does a null recheck_ms.
  // After reading, the forms can't be told apart.
  const GateResult pending{.gate = "build", .head = "abc1", .verdict = "pending", .summary = "running"};
  // The bignum case spells 1700000600000 as seven bytes with a zero in front, which the reader
  // must fold into the same 64-bit number as the plain integer form. The value
  // 18446744073709551615 is 2^64 - 1, the last one accepted.
  check_read<GateResult>({
      {"needs_author absent", map_of(kGate), pending},
      {"needs_author false", map_of(set(kGate, "needs_author", boolean(false))), pending},
      {"recheck_ms null", map_of(set(kGate, "recheck_ms", null())), pending},
      {"recheck_ms at the 64-bit limit",
       map_of(set(kGate, "recheck_ms", uint(18446744073709551615u))),
       {.gate = "build",
        .head = "abc1",
        .verdict = "pending",
        .summary = "running",
        .recheck_ms = 18446744073709551615u}},
      {"recheck_ms as a bignum",
       map_of(set(kGate, "recheck_ms", tag(2, bytes(Bytes{0, 1, 0x8b, 0xcf, 0xee, 0x8f, 0xc0})))),
       {.gate = "build", .head = "abc1", .verdict = "pending", .summary = "running", .recheck_ms = 1700000600000}},
  });
  // The unknown keys stand before target, so skipping has to end exactly after their values or
  // target would be lost. They hold a bignum and an indefinite array with a map, null, undefined
  // and a negative number inside, none of which may cause a type error under a key nobody reads.
  check_read<Annotation>({
      {"only target and text", map_of(kAnnotation), {.target = "changes:t1", .text = "Renamed the parser."}},
      {"unknown keys skipped whatever they hold",
       map({{"text", "Renamed the parser."},
            {"score", tag(2, bytes(Bytes{1, 0}))},
            {"sources", indefinite_array({map({{"path", "a"}}), array({null(), undefined(), sint(-3)})})},
            {"target", "changes:t1"},
            {"model", undefined()}}),
       {.target = "changes:t1", .text = "Renamed the parser."}},
  });
}

// Another writer's explicit false is written back the way this system writes it: no key.
TEST(ReviewRecordsRead, GateResultReadWithFalseFlagIsWrittenWithoutIt) {
  auto read = from_payload<GateResult>(Payload{map_of(set(kGate, "needs_author", boolean(false))).bytes});
  ASSERT_TRUE(read) << read.error().text();
  auto written = to_payload(*read);
  ASSERT_TRUE(written);
  // The expected map adds url, recheck_ms and turn_id as nulls to kGate, in the order the writer
  // puts them, and has no needs_author. The input had five pairs and the output has seven, with
  // the false flag gone.
  EXPECT_EQ(to_hex(written->bytes),
            to_hex(map_of(set(set(set(kGate, "url", null()), "recheck_ms", null()), "turn_id", null())).bytes));
}

TEST(ReviewRecordsRead, Failures) {
  // Base for the cases that carry an anchor, so that what fails in them is the anchor's own
  // content.
  const Fields add = set(kComment, "op", "add");
  check_failing({
      {"comment without op", read_error<Comment>, map_of(without(kComment, {"op"})), exactly("missing field `op`")},
      {"comment without comment_id and op", read_error<Comment>, map_of(without(kComment, {"comment_id", "op"})),
       exactly("missing field `comment_id`")},
      {"comment given twice", read_error<Comment>, map({{"comment_id", "a"}, {"op", "add"}, {"comment_id", "b"}}),
       exactly("duplicate field `comment_id`")},
      {"agent null", read_error<Comment>, map_of(set(kComment, "agent", null())), exactly("expected bool")},
      {"agent as 1", read_error<Comment>, map_of(set(kComment, "agent", uint(1))), exactly("expected bool")},
      {"anchor as an array", read_error<Comment>, map_of(set(add, "anchor", array({"src/main.cpp", "new"}))),
       exactly("invalid type: sequence, expected map")},
      {"anchor without line_text", read_error<Comment>,
       map_of(set(add, "anchor", map_of(without(kAnchor, {"line_text"})))), exactly("missing field `line_text`")},
      {"anchor without side and line", read_error<Comment>,
       map_of(set(add, "anchor", map_of(without(kAnchor, {"side", "line"})))), exactly("missing field `side`")},
      {"line beyond 32 bits", read_error<Comment>,
       map_of(set(add, "anchor", map_of(set(kAnchor, "line", uint(4294967296))))),
       exactly("invalid value: integer `4294967296`, expected u32")},
      {"line negative", read_error<Comment>, map_of(set(add, "anchor", map_of(set(kAnchor, "line", sint(-1))))),
       exactly("unexpected negative integer")},
      {"body as a byte string", read_error<Comment>, map_of(set(kComment, "body", bytes("hi"))),
       exactly("invalid type: bytes, expected a string")},
      {"review without fingerprint and head", read_error<Review>, map_of(without(kReview, {"fingerprint", "head"})),
       exactly("missing field `fingerprint`")},
      {"gate without summary", read_error<GateResult>, map_of(without(kGate, {"summary"})),
       exactly("missing field `summary`")},
      {"needs_author null", read_error<GateResult>, map_of(set(kGate, "needs_author", null())),
       exactly("expected bool")},
      {"needs_author as 0", read_error<GateResult>, map_of(set(kGate, "needs_author", uint(0))),
       exactly("expected bool")},
      {"recheck_ms negative", read_error<GateResult>, map_of(set(kGate, "recheck_ms", sint(-1))),
       exactly("unexpected negative integer")},
      {"recheck_ms beyond 64 bits", read_error<GateResult>,
       map_of(set(kGate, "recheck_ms", tag(2, bytes(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0})))), exactly("integer too large")},
      {"annotation without text", read_error<Annotation>, map_of(without(kAnnotation, {"text"})),
       exactly("missing field `text`")},
  });
}

}  // namespace
}  // namespace qv_model::testing
