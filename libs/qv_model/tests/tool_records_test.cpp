// ToolCall, ToolResult (with its ToolDiff items), Permission, FileChange and Redact:
// their exact bytes, what readers accept from other writers, and how reading fails.

#include <gtest/gtest.h>

#include <string>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

// 64 hex digits, so 32 bytes written as text. The field is read as a string: the failure case that
// sends 32 raw bytes is refused.
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The pairs of a valid record of each type, as another writer might send them.
const Fields kToolCall = {{"turn_id", "t1"}, {"call_id", "c1"}, {"title", "Read file"}};
// truncated belongs to the required keys although a record has false as its default: reading fails
// without it. diffs is the opposite case and may be absent, which gives an empty list.
const Fields kToolResult = {
    {"turn_id", "t1"}, {"call_id", "c1"}, {"status", "completed"}, {"truncated", boolean(false)}};
// decision and choice are left out because their absence reads as none.
const Fields kPermission = {{"turn_id", "t1"}, {"call_id", "c1"}, {"title", "Run"}, {"by", "me"}};
// There is no turn_id here, unlike in the three sets above: a change may belong to no turn, and
// then the writer gives the key as null.
const Fields kFileChange = {{"path", "src/a.cpp"}, {"op", "M"}, {"source", "agent"}};
const Fields kRedact = {{"payload_hash", text(kHash)}, {"reason", "AWS access key"}};
// old_text is left out and reads as none, which is also how the diff of a new file looks.
const Fields kToolDiff = {{"path", "a.txt"}, {"new_text", "new"}};

// plan is the one key that comes and goes with its value. The other four optionals are written as
// null when none, but a missing plan drops the whole pair, so the map holds seven pairs or eight.
// Writing plan as null instead would change the bytes of each call that has no plan.
TEST(ToolRecordsWrite, ToolCall) {
  // The pairs on the expected side stand in the order the writer must emit them. The result is a
  // byte sequence, so moving a field in the writer breaks these cases even though readers take
  // keys in any order.
  check_written<ToolCall>({
      {"without a plan: seven pairs, optionals as null, no plan key",
       {.turn_id = "t1", .call_id = "c1", .title = "Read file"},
       map({{"turn_id", "t1"},
            {"call_id", "c1"},
            {"title", "Read file"},
            {"tool_kind", null()},
            {"input", null()},
            {"tool_name", null()},
            {"parent_call", null()}})},
      {"with a plan: eight pairs, plan last",
       {.turn_id = "t1",
        .call_id = "c2",
        .title = "Switch mode",
        .tool_kind = "switch_mode",
        .input = R"({"mode":"code"})",
        .tool_name = "exit_plan",
        .parent_call = "c0",
        .plan = "1. read\n2. write"},
       map({{"turn_id", "t1"},
            {"call_id", "c2"},
            {"title", "Switch mode"},
            {"tool_kind", "switch_mode"},
            {"input", R"({"mode":"code"})"},
            {"tool_name", "exit_plan"},
            {"parent_call", "c0"},
            {"plan", "1. read\n2. write"}})},
  });
}

// The two optionals behave differently: decision is always a pair, null when there is no answer,
// while choice is left out when none. A cancelled request therefore has five pairs and an answered
// one six.
TEST(ToolRecordsWrite, Permission) {
  // The first case is spelled out byte by byte, so it holds the format in place even if the map
  // builder and the writer were changed together. Its head a5 is a CBOR map of five pairs, and the
  // lone f6 is the null decision.
  check_written<Permission>({
      {"cancelled request: the 49 stored bytes",
       {.turn_id = "t1", .call_id = "c1", .title = "Run", .by = "me"},
       raw("a5 67 74 75 72 6e 5f 69 64 62 74 31 67 63 61 6c 6c 5f 69 64 62 63 31 65 74 69 74 6c 65 63 52 75 6e "
           "68 64 65 63 69 73 69 6f 6e f6 62 62 79 62 6d 65")},
      {"answered: six pairs, choice last",
       {.turn_id = "t1", .call_id = "c1", .title = "Run", .decision = "allow_once", .by = "me", .choice = "Allow"},
       map({{"turn_id", "t1"},
            {"call_id", "c1"},
            {"title", "Run"},
            {"decision", "allow_once"},
            {"by", "me"},
            {"choice", "Allow"}})},
  });
}

// All eleven pairs are written whatever the values. The two fields that are not optional get a
// real value even at their defaults: truncated becomes f4 (false) and diffs becomes 80 (an array
// of no items). Null would not do for either, since the reader refuses it for both.
TEST(ToolRecordsWrite, ToolResult) {
  // The second case sets every field and gives two diffs, so a swapped field or a changed diff
  // order shows. A diff has three pairs in either form, with old_text between path and new_text
  // and null when there is none.
  check_written<ToolResult>({
      {"no diffs: eleven pairs, diffs an empty array",
       {.turn_id = "t1", .call_id = "c1", .status = "failed"},
       map({{"turn_id", "t1"},
            {"call_id", "c1"},
            {"status", "failed"},
            {"output", null()},
            {"truncated", raw("f4")},
            {"title", null()},
            {"tool_kind", null()},
            {"input", null()},
            {"diffs", raw("80")},
            {"tool_name", null()},
            {"parent_call", null()}})},
      {"diffs in order, a new file's old text as null",
       {.turn_id = "t1",
        .call_id = "c1",
        .status = "completed",
        .output = "ok",
        .truncated = true,
        .title = "Edit",
        .tool_kind = "edit",
        .input = "{}",
        .diffs = {{.path = "new.txt", .new_text = "hello\n"},
                  {.path = "old.txt", .old_text = "a\n", .new_text = "b\n"}},
        .tool_name = "write",
        .parent_call = "c0"},
       map({{"turn_id", "t1"},
            {"call_id", "c1"},
            {"status", "completed"},
            {"output", "ok"},
            {"truncated", raw("f5")},
            {"title", "Edit"},
            {"tool_kind", "edit"},
            {"input", "{}"},
            {"diffs", array({map({{"path", "new.txt"}, {"old_text", null()}, {"new_text", "hello\n"}}),
                             map({{"path", "old.txt"}, {"old_text", "a\n"}, {"new_text", "b\n"}})})},
            {"tool_name", "write"},
            {"parent_call", "c0"}})},
  });
}

// The seven pairs do not depend on op; what an operation lacks is null. An added file has no
// old_blob, a deleted one no new_blob, and only the rename fills old_path. Code that reads these
// records has to look at the values, not at which keys are there.
TEST(ToolRecordsWrite, FileChange) {
  // In the rename, path is the new name and old_path the former one. Both blobs are the same
  // there, so a rename is recorded even when the content did not change.
  check_written<FileChange>({
      {"the author's own change: turn_id null first",
       {.path = "notes.md", .op = "M", .old_blob = "aa11", .new_blob = "bb22", .source = "human"},
       map({{"turn_id", null()},
            {"path", "notes.md"},
            {"old_path", null()},
            {"op", "M"},
            {"old_blob", "aa11"},
            {"new_blob", "bb22"},
            {"source", "human"}})},
      {"a rename carries both paths",
       {.turn_id = "t1",
        .path = "b.txt",
        .old_path = "a.txt",
        .op = "R",
        .old_blob = "aa11",
        .new_blob = "aa11",
        .source = "agent"},
       map({{"turn_id", "t1"},
            {"path", "b.txt"},
            {"old_path", "a.txt"},
            {"op", "R"},
            {"old_blob", "aa11"},
            {"new_blob", "aa11"},
            {"source", "agent"}})},
      {"an added file has no old blob",
       {.turn_id = "t1", .path = "n.txt", .op = "A", .new_blob = "cc33", .source = "process"},
       map({{"turn_id", "t1"},
            {"path", "n.txt"},
            {"old_path", null()},
            {"op", "A"},
            {"old_blob", null()},
            {"new_blob", "cc33"},
            {"source", "process"}})},
      {"a deleted file has no new blob",
       {.turn_id = "t1", .path = "d.txt", .op = "D", .old_blob = "dd44", .source = "agent"},
       map({{"turn_id", "t1"},
            {"path", "d.txt"},
            {"old_path", null()},
            {"op", "D"},
            {"old_blob", "dd44"},
            {"new_blob", null()},
            {"source", "agent"}})},
  });
}

// Location fields that are none stay in the map as null, so there are five pairs with or without a
// location. Integers take the fewest bytes: 300 is 1 * 256 + 44, or 0x012c, too big for one byte,
// so it is written as 19 (two bytes follow) and 01 2c.
TEST(ToolRecordsWrite, Redact) {
  check_written<Redact>({
      {"hash as text, block in the shortest form",
       {.payload_hash = kHash, .reason = "AWS access key", .turn_id = "t1", .block = 300},
       map({{"payload_hash", text(kHash)},
            {"reason", "AWS access key"},
            {"turn_id", "t1"},
            {"call_id", null()},
            {"block", raw("19 01 2c")}})},
      {"no location: five pairs with nulls",
       {.payload_hash = kHash, .reason = "value of a secret environment variable"},
       map({{"payload_hash", text(kHash)},
            {"reason", "value of a secret environment variable"},
            {"turn_id", null()},
            {"call_id", null()},
            {"block", null()}})},
  });
}

// Reading is looser than writing: absent, null and undefined all give none, and the order of keys
// is free. Reading and writing again may therefore change the bytes. A call received with plan
// null, for example, is written back without the plan key, so a hash of the received bytes has to
// be taken from those bytes.
TEST(ToolRecordsRead, ToolCall) {
  const ToolCall bare{.turn_id = "t1", .call_id = "c1", .title = "Read file"};
  // An unknown value has to be skipped to its very end, through nested maps, tags and arrays of
  // indefinite length, or the next key would be read from the middle of it. Known values may vary
  // in form too: the chunks "t" and "1" join to "t1", and the tag around "c1" is ignored.
  check_read<ToolCall>({
      {"only the required keys: every optional none", map_of(kToolCall), bare},
      {"plan null reads as no plan", map_of(set(kToolCall, "plan", null())), bare},
      {"plan undefined reads as no plan", map_of(set(kToolCall, "plan", undefined())), bare},
      {"optionals null or undefined",
       map_of(set(set(set(kToolCall, "tool_kind", null()), "input", undefined()), "parent_call", null())), bare},
      {"keys in another order, unknown keys skipped whatever they hold",
       map({{"title", "Read file"},
            {"extra_map", map({{"deep", array({uint(1), map({{"x", null()}})})}})},
            {"plan", "step"},
            {"extra_tagged", tag(1, uint(1700000000))},
            {"call_id", "c1"},
            {"extra_array", indefinite_array({"a", boolean(true), float64(1.5)})},
            {"turn_id", "t1"}}),
       {.turn_id = "t1", .call_id = "c1", .title = "Read file", .plan = "step"}},
      {"indefinite map, chunked and tagged texts",
       indefinite_map(
           {{"turn_id", chunked_text({"t", "1"})}, {"call_id", tag(32, text("c1"))}, {"title", "Read file"}}),
       bare},
  });
}

// Covers the leniency around the two fields that are not optional. truncated must be present but
// may carry a tag, and diffs may be missing altogether.
TEST(ToolRecordsRead, ToolResult) {
  const ToolResult bare{.turn_id = "t1", .call_id = "c1", .status = "completed"};
  // Head 40 is a byte string of length zero. A byte string is taken as a list with one integer per
  // byte, so an empty one is a list of no diffs, while 41 05 fails below on its first item, the
  // integer 5.
  check_read<ToolResult>({
      {"diffs absent: empty list", map_of(kToolResult), bare},
      {"diffs an empty byte string: empty list", map_of(set(kToolResult, "diffs", raw("40"))), bare},
      {"truncated tagged true",
       map_of(set(kToolResult, "truncated", tag(7, boolean(true)))),
       {.turn_id = "t1", .call_id = "c1", .status = "completed", .truncated = true}},
      {"a key given as a byte string",
       map({{"turn_id", "t1"}, {"call_id", "c1"}, {bytes("status"), "completed"}, {"truncated", boolean(false)}}),
       bare},
      {"unknown keys inside a diff skipped, its old text absent",
       map_of(
           set(kToolResult, "diffs",
               indefinite_array({map({{"new_text", "x"}, {"hunks", array({uint(1), uint(2)})}, {"path", "a.txt"}})}))),
       {.turn_id = "t1", .call_id = "c1", .status = "completed", .diffs = {{.path = "a.txt", .new_text = "x"}}}},
  });
}

TEST(ToolRecordsRead, PermissionFileChangeRedact) {
  // by is set although decision is none, so a filled by does not mean that the request was
  // answered.
  const Permission cancelled{.turn_id = "t1", .call_id = "c1", .title = "Run", .by = "me"};
  // The writer always gives the decision key, yet the reader also accepts a map without it. Both
  // forms must lead to the same record, or a cancelled request would depend on who wrote it.
  check_read<Permission>({
      {"decision and choice absent", map_of(kPermission), cancelled},
      {"choice null", map_of(set(set(kPermission, "decision", null()), "choice", null())), cancelled},
      {"choice undefined", map_of(set(kPermission, "choice", undefined())), cancelled},
  });
  // turn_id, old_path and both blobs are all absent here and read as none, the same as the nulls
  // that the writer gives.
  check_read<FileChange>({
      {"only the required keys", map_of(kFileChange), {.path = "src/a.cpp", .op = "M", .source = "agent"}},
  });
  // block is an optional 32-bit number, and 4294967295 is 2^32 - 1, the largest that fits; one
  // more is refused below. The bignum bytes 01 2c give 1 * 256 + 44 = 300. Zero is a real block,
  // so code must ask whether block has a value and not whether it differs from zero.
  check_read<Redact>({
      {"block at the 32-bit limit",
       map_of(set(kRedact, "block", uint(4294967295))),
       {.payload_hash = kHash, .reason = "AWS access key", .block = 4294967295u}},
      {"block null", map_of(set(kRedact, "block", null())), {.payload_hash = kHash, .reason = "AWS access key"}},
      {"block as a bignum",
       map_of(set(kRedact, "block", tag(2, bytes(Bytes{0x01, 0x2c})))),
       {.payload_hash = kHash, .reason = "AWS access key", .block = 300u}},
      {"block zero is a block, not none",
       map_of(set(kRedact, "block", uint(0))),
       {.payload_hash = kHash, .reason = "AWS access key", .block = 0u}},
  });
}

// Where several required keys are missing, the error names the first in field order: without
// status and truncated it is status, without path and op it is path. Changing the order of the
// checks changes these messages.
TEST(ToolRecordsRead, Failures) {
  // Each case carries its own reader, read_error for one record type, so one table serves all of
  // them. No value is converted to fit: 0 and 1 are not booleans, and bytes are not text, although
  // a key may be given as bytes. A repeated key is an error rather than a choice between "c1" and
  // "c2", and a fault inside one diff fails the whole result.
  check_failing({
      {"tool call without title", read_error<ToolCall>, map_of(without(kToolCall, {"title"})),
       exactly("missing field `title`")},
      {"tool call as an array of its values", read_error<ToolCall>, array({"t1", "c1", "Read file"}),
       exactly("invalid type: sequence, expected map")},
      {"an integer key", read_error<ToolCall>,
       map({{"turn_id", "t1"}, {uint(1), "x"}, {"call_id", "c1"}, {"title", "t"}}),
       exactly("invalid type: integer `1`, expected str or bytes")},
      {"a text given as a byte string", read_error<ToolCall>, map_of(set(kToolCall, "title", bytes("Read file"))),
       exactly("invalid type: bytes, expected a string")},
      {"tool result without status and truncated", read_error<ToolResult>,
       map_of(without(kToolResult, {"status", "truncated"})), exactly("missing field `status`")},
      {"tool result without truncated", read_error<ToolResult>, map_of(without(kToolResult, {"truncated"})),
       exactly("missing field `truncated`")},
      {"truncated as 0", read_error<ToolResult>, map_of(set(kToolResult, "truncated", uint(0))),
       exactly("expected bool")},
      {"truncated as 1", read_error<ToolResult>, map_of(set(kToolResult, "truncated", uint(1))),
       exactly("expected bool")},
      {"truncated as null", read_error<ToolResult>, map_of(set(kToolResult, "truncated", null())),
       exactly("expected bool")},
      {"diffs null", read_error<ToolResult>, map_of(set(kToolResult, "diffs", null())),
       exactly("invalid type: null, expected array")},
      {"diffs a map", read_error<ToolResult>, map_of(set(kToolResult, "diffs", map_of(kToolDiff))),
       exactly("invalid type: map, expected array")},
      {"diffs a non-empty byte string", read_error<ToolResult>, map_of(set(kToolResult, "diffs", raw("41 05"))),
       exactly("invalid type: integer `5`, expected struct ToolDiff")},
      {"a diff that is not a map", read_error<ToolResult>, map_of(set(kToolResult, "diffs", array({"a.txt"}))),
       exactly("invalid type: string, expected map")},
      {"a diff without new_text", read_error<ToolResult>,
       map_of(set(kToolResult, "diffs", array({map_of(kToolDiff), map_of(without(kToolDiff, {"new_text"}))}))),
       exactly("missing field `new_text`")},
      {"call_id given twice", read_error<Permission>,
       map({{"turn_id", "t1"}, {"call_id", "c1"}, {"title", "Run"}, {"call_id", "c2"}, {"by", "me"}}),
       exactly("duplicate field `call_id`")},
      {"permission without by", read_error<Permission>, map_of(without(kPermission, {"by"})),
       exactly("missing field `by`")},
      {"file change without path and op", read_error<FileChange>, map_of(without(kFileChange, {"path", "op"})),
       exactly("missing field `path`")},
      {"file change without source", read_error<FileChange>, map_of(without(kFileChange, {"source"})),
       exactly("missing field `source`")},
      {"block beyond 32 bits", read_error<Redact>, map_of(set(kRedact, "block", uint(4294967296))),
       exactly("invalid value: integer `4294967296`, expected u32")},
      {"block negative", read_error<Redact>, map_of(set(kRedact, "block", sint(-1))),
       exactly("unexpected negative integer")},
      {"payload hash as 32 bytes", read_error<Redact>, map_of(set(kRedact, "payload_hash", bytes(Bytes(32, 0xab)))),
       exactly("invalid type: bytes, expected a string")},
      {"redact without reason", read_error<Redact>, map_of(without(kRedact, {"reason"})),
       exactly("missing field `reason`")},
  });
}

}  // namespace
}  // namespace qv_model::testing
