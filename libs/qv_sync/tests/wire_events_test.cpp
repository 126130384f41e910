// The records with which events cross the wire: a wire event decodes to the
// very bytes that were sealed or fails with its own text, and each reply is
// read whole or refused whole, with the reader's words.

#include "qv_sync/wire_events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_model/payload.hpp"
#include "qv_sync/base64.hpp"
#include "wire_cases.hpp"

namespace {

using namespace qv_model;
using namespace qv_sync::wire;
using qv_sync::wire::testing::expect_replies;
using qv_sync::wire::testing::ReplyCase;

// Seals an event, carries it through base64 in a WireEvent and checks that the same bytes and id
// come back, then reads and writes the records that carry events. The helpers build one chat
// payload and a header that holds its hash and length. Push and pull replies and the stream state
// go through expect_replies for their error texts, followed by a separate read that checks the
// values. The fixed ids parse without a check, so they must stay well formed.
const StreamId kStream = *StreamId::parse("00000000-0000-7000-8000-0000000000aa");
const DeviceId kDevice = *DeviceId::parse("00000000-0000-7000-8000-0000000000bb");

// The tail of the unknown variant error. The text is compared exactly, so a new code or a change
// in their order must be repeated here.
const std::string kCodes =
    "expected one of `gap`, `fork`, `bad_prev`, `payload_mismatch`, `wrong_stream`, `wrong_device`, "
    "`wrong_author`, `server_only`, `malformed`";

Payload chat(const std::string& body) { return *to_payload(Chat{.body = body}); }

// The version can be set so that a header of version 2 can be sealed and then refused on decoding.
// The results are dereferenced unchecked, so sealing itself has to accept the version passed in.
Event sealed(std::uint16_t version = 1) {
  Payload payload = chat("hello");
  Header header{.v = version,
                .stream = kStream,
                .device = kDevice,
                .device_seq = 1,
                .hlc = Hlc{},
                .author = "ada",
                .kind = KnownKind::chat,
                .txn = TxnId::new_(),
                .payload_hash = payload.hash(),
                .payload_len = payload.bytes.size()};
  return *Event::seal(header);
}

std::string base64_of(std::string_view text) { return qv_sync::base64::encode(Bytes(text.begin(), text.end())); }

TEST(WireEvent, DecodesToTheSealedBytesOrFailsWithItsText) {
  const Event event = sealed();
  const std::string header = qv_sync::base64::encode(event.bytes());
  // The same text as in sealed(), so these are the bytes whose hash the header holds.
  const Payload payload = chat("hello");
  struct Case {
    std::string name;
    WireEvent wire;
    std::string error;                  // empty when it decodes
    // Nullopt expects no payload at all, while Bytes{} expects one of zero bytes.
    std::optional<Bytes> payload = {};  // what came with the event
  };
  // Base64 is read strictly. "QQ" lacks its two padding signs. In "QR==" Q is 010000 and R is
  // 010001: the first eight bits give 0x41 and the leftover 0001 is not zero, so it is refused
  // although "QQ==" gives the same byte. When both parts are bad, the header is the one named. The
  // empty payload decodes beside a header made for "hello", so decode does not compare the payload
  // with the header's hash or length.
  const std::vector<Case> cases = {
      {"payload and header", {header, qv_sync::base64::encode(payload.bytes)}, "", payload.bytes},
      {"an empty payload is zero bytes", {header, ""}, "", Bytes{}},
      {"no payload", {header, std::nullopt}, ""},
      {"header without padding", {"QQ", std::nullopt}, "invalid base64 in header"},
      {"header with a line break",
       {header.substr(0, 4) + "\n" + header.substr(4), std::nullopt},
       "invalid base64 in header"},
      {"header with a set bit left over", {"QR==", std::nullopt}, "invalid base64 in header"},
      {"good header, bad payload", {header, "QQ"}, "invalid base64 in payload"},
      {"bad header and bad payload", {"QQ", "QQ"}, "invalid base64 in header"},
      {"bytes that are no header",
       {base64_of("not a header"), std::nullopt},
       "undecodable event header: header decode failed: "},
      {"a header of version 2",
       {qv_sync::base64::encode(sealed(2).bytes()), std::nullopt},
       "undecodable event header: unsupported header version 2"},
  };
  for (const Case& c : cases) {
    auto decoded = c.wire.decode();
    if (!c.error.empty()) {
      // An ASSERT, because error() on the next line may only be called on a failed result.
      ASSERT_FALSE(decoded) << c.name;
      // Compares the beginning only, since the text for bytes that are no header goes on after the
      // colon with a detail this table does not spell out.
      EXPECT_TRUE(decoded.error().text().starts_with(c.error)) << c.name << ": " << decoded.error().text();
      continue;
    }
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().text();
    EXPECT_EQ(decoded->event.id(), event.id()) << c.name;
    EXPECT_EQ(decoded->event.bytes(), event.bytes()) << c.name;
    // Presence is compared by itself first. The guard below then skips the bytes when either side
    // has none, so a mismatch is reported without dereferencing an empty optional.
    EXPECT_EQ(decoded->payload.has_value(), c.payload.has_value()) << c.name;
    if (decoded->payload && c.payload) {
      EXPECT_EQ(decoded->payload->bytes, *c.payload) << c.name;
    }
  }
}

TEST(WireEvent, MadeFromAnEventDecodesBackToIt) {
  const Event event = sealed();
  // Runs once with a payload and once without, since a missing payload must come back as missing
  // and not as an empty one.
  for (const std::optional<Payload>& payload : {std::optional(chat("hello")), std::optional<Payload>()}) {
    auto decoded = WireEvent::new_(event, payload).decode();
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->event.bytes(), event.bytes());
    EXPECT_EQ(decoded->event.id(), event.id());
    EXPECT_EQ(decoded->payload, payload);
  }
}

TEST(WireRecords, PushRequestIsWrittenHeaderFirstWithItsNulls) {
  // The strings are placeholders that are written as they stand; nothing here decodes them or
  // takes them for real headers.
  PushRequest request{{{"QUJD", "QQ=="}, {"QUI=", std::nullopt}}};
  // The exact text fixes the key order and shows that a missing payload is written as null instead
  // of being left out.
  EXPECT_EQ(request.to_json().dump(2), R"({
  "events": [
    {
      "header": "QUJD",
      "payload": "QQ=="
    },
    {
      "header": "QUI=",
      "payload": null
    }
  ]
})");
  // A request without events still writes its key, with an empty array.
  EXPECT_EQ(PushRequest{}.to_json().dump(), R"({"events":[]})");
}

TEST(WireRecords, PushResponseReadsWholeOrNotAtAll) {
  // Known keys may appear once, at the top and inside an element, while unknown ones may repeat,
  // even within a nested object. With several fields missing the first in field order is named, so
  // {"x":1} reports accepted. Codes are matched by case: "Gap" is refused although it is the
  // display name of "gap".
  const std::vector<ReplyCase> cases = {
      {"three empty arrays", R"({"accepted":[],"duplicates":[],"rejected":[]})", ""},
      {"unknown keys, also repeated, passed over",
       R"({"x":{"a":1,"a":2},"accepted":[],"x":3,"duplicates":[],"rejected":[]})", ""},
      {"a key twice", R"({"accepted":[],"accepted":[],"duplicates":[],"rejected":[]})", "duplicate field `accepted`"},
      {"without duplicates", R"({"accepted":[],"rejected":[]})", "missing field `duplicates`"},
      {"the first missing in field order", R"({"x":1})", "missing field `accepted`"},
      {"an unknown code", R"({"accepted":[],"duplicates":[],"rejected":[{"id":"e","code":"nope","message":"m"}]})",
       "unknown variant `nope`, " + kCodes},
      {"a code of another case", R"({"accepted":[],"duplicates":[],"rejected":[{"id":"e","code":"Gap","message":""}]})",
       "unknown variant `Gap`, " + kCodes},
      {"an accepted without its sequence", R"({"accepted":[{"id":"e"}],"duplicates":[],"rejected":[]})",
       "missing field `serverSeq`"},
      {"an accepted as an array", R"({"accepted":[["e",1]],"duplicates":[],"rejected":[]})",
       "invalid type: sequence, expected struct Accepted"},
      {"a rejected as a text", R"({"accepted":[],"duplicates":[],"rejected":["e"]})",
       R"(invalid type: string "e", expected struct Rejected)"},
      {"no object", "[]", "invalid type: sequence, expected struct PushResponse"},
      {"a key twice inside an element",
       R"({"accepted":[{"id":"e","id":"f","serverSeq":1}],"duplicates":[],"rejected":[]})", "duplicate field `id`"},
  };
  expect_replies<PushResponse>(cases);
  // The table checks only success or the error text, so this body, with one entry in each list,
  // checks that the values reach the right members.
  auto read =
      PushResponse::from_body(R"({"accepted":[{"id":"a","serverSeq":7}],"duplicates":["d"],)"
                              R"("rejected":[{"id":"r","code":"server_only","message":"only the server writes it"}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->accepted, (std::vector<Accepted>{{"a", 7}}));
  EXPECT_EQ(read->duplicates, (std::vector<std::string>{"d"}));
  EXPECT_EQ(read->rejected, (std::vector<Rejected>{{"r", RejectCode::ServerOnly, "only the server writes it"}}));
}

TEST(WireRecords, EveryRejectCodeReadsByItsWireNameAndShowsItsDisplayName) {
  struct Case {
    RejectCode code;
    std::string wire;
    std::string display;
  };
  // The two names differ in form: bad_prev on the wire is shown as BadPrev. A code added to the
  // enum needs a row here, as the loop covers just the codes listed.
  const std::vector<Case> cases = {
      {RejectCode::Gap, "gap", "Gap"},
      {RejectCode::Fork, "fork", "Fork"},
      {RejectCode::BadPrev, "bad_prev", "BadPrev"},
      {RejectCode::PayloadMismatch, "payload_mismatch", "PayloadMismatch"},
      {RejectCode::WrongStream, "wrong_stream", "WrongStream"},
      {RejectCode::WrongDevice, "wrong_device", "WrongDevice"},
      {RejectCode::WrongAuthor, "wrong_author", "WrongAuthor"},
      {RejectCode::ServerOnly, "server_only", "ServerOnly"},
      {RejectCode::Malformed, "malformed", "Malformed"},
  };
  for (const Case& c : cases) {
    // The wire name is placed in an otherwise valid reply, so a failure to read points to the
    // code.
    auto read = PushResponse::from_body(R"({"accepted":[],"duplicates":[],"rejected":[{"id":"e","code":")" + c.wire +
                                        R"(","message":"m"}]})");
    // Stops before the next line, which takes the first rejected entry of the result.
    ASSERT_TRUE(read) << c.wire << ": " << read.error();
    EXPECT_EQ(read->rejected.at(0).code, c.code) << c.wire;
    EXPECT_EQ(wire_name(c.code), c.wire);
    EXPECT_EQ(display_name(c.code), c.display);
  }
}

TEST(WireRecords, PullResponseReadsItsEventsFlatBesideTheirSequence) {
  // The largest sequence is 18446744073709551615, or 2^64 - 1. One more no longer fits an unsigned
  // 64-bit integer, so the parser yields a floating point number and the error names that type.
  // For the same reason 1.0 and 1e2 are refused though their values are whole. A negative number
  // is an integer of the wrong range, hence "invalid value" and not "invalid type". Text after the
  // object is refused as well: in the last case the stray 1 stands at column 24.
  const std::vector<ReplyCase> cases = {
      {"no events", R"({"events":[],"head":0})", ""},
      {"without serverSeq and header", R"({"events":[{"payload":null}],"head":1})", "missing field `serverSeq`"},
      {"without header", R"({"events":[{"serverSeq":1}],"head":1})", "missing field `header`"},
      {"serverSeq twice", R"({"events":[{"serverSeq":1,"serverSeq":2,"header":"QQ=="}],"head":1})",
       "duplicate field `serverSeq`"},
      {"payload twice", R"({"events":[{"serverSeq":1,"header":"QQ==","payload":null,"payload":null}],"head":1})",
       "duplicate field `payload`"},
      {"serverSeq at the top", R"({"events":[{"serverSeq":18446744073709551615,"header":"QQ=="}],"head":1})", ""},
      {"serverSeq past the top", R"({"events":[{"serverSeq":18446744073709551616,"header":"QQ=="}],"head":1})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"serverSeq negative", R"({"events":[{"serverSeq":-1,"header":"QQ=="}],"head":1})",
       "invalid value: integer `-1`, expected u64"},
      {"serverSeq with a fraction", R"({"events":[{"serverSeq":1.0,"header":"QQ=="}],"head":1})",
       "invalid type: floating point `1.0`, expected u64"},
      {"serverSeq with an exponent", R"({"events":[{"serverSeq":1e2,"header":"QQ=="}],"head":1})",
       "invalid type: floating point `100.0`, expected u64"},
      {"serverSeq as a text", R"({"events":[{"serverSeq":"1","header":"QQ=="}],"head":1})",
       R"(invalid type: string "1", expected u64)"},
      {"a payload that is a number", R"({"events":[{"serverSeq":1,"header":"QQ==","payload":5}],"head":1})",
       "invalid type: integer `5`, expected a string"},
      {"an event that is no record", R"({"events":[5],"head":1})",
       "invalid type: integer `5`, expected struct ServerEvent"},
      {"head null", R"({"events":[],"head":null})", "invalid type: null, expected u64"},
      {"without head", R"({"events":[]})", "missing field `head`"},
      {"trailing text", R"({"events":[],"head":0} 1)",
       "parse error at line 1, column 24: syntax error while parsing value - unexpected number literal; expected end "
       "of input"},
  };
  expect_replies<PullResponse>(cases);

  // The events mix their key order and the first repeats an unknown key, which must not disturb
  // the known ones beside it.
  auto read = PullResponse::from_body(
      R"({"head":9,"events":[{"header":"QUJD","serverSeq":4,"extra":[1,{}],"extra":2},)"
      R"({"serverSeq":5,"header":"QUI=","payload":"QQ=="},{"serverSeq":6,"header":"QQ==","payload":""}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->head, 9u);
  // On the wire the header and payload lie beside serverSeq, but in memory they form a nested
  // record. The absent payload of event 4 stays nullopt and the empty one of event 6 stays an
  // empty text.
  EXPECT_EQ(read->events,
            (std::vector<ServerEvent>{{4, {"QUJD", std::nullopt}}, {5, {"QUI=", "QQ=="}}, {6, {"QQ==", ""}}}));
}

TEST(WireRecords, StreamStateKeepsEveryDeviceAsWrittenAndTheLastOfARepeat) {
  // The record's own keys may not repeat, in contrast to the keys within devices, which are data
  // and are tested below.
  const std::vector<ReplyCase> cases = {
      {"head twice", R"({"head":1,"head":2,"devices":{}})", "duplicate field `head`"},
      {"devices twice", R"({"head":1,"devices":{},"devices":{}})", "duplicate field `devices`"},
      {"without devices", R"({"head":1})", "missing field `devices`"},
      {"devices as a list", R"({"head":1,"devices":[]})", "invalid type: sequence, expected a map"},
      {"a sequence below zero", R"({"head":1,"devices":{"d":-1}})", "invalid value: integer `-1`, expected u64"},
  };
  expect_replies<StreamState>(cases);
  // One device appears with 3 and later with 5, and the 5 must remain. "not a uuid" must survive
  // as a key, so reading does not parse device ids.
  auto read = StreamState::from_body(
      R"({"devices":{"00000000-0000-7000-8000-0000000000bb":3,"not a uuid":1,"00000000-0000-7000-8000-0000000000bb":5},"head":12})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->head, 12u);
  EXPECT_EQ(read->devices,
            (std::map<std::string, std::uint64_t>{{"00000000-0000-7000-8000-0000000000bb", 5}, {"not a uuid", 1}}));
}

}  // namespace
