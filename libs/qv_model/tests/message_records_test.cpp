// AgentMessage, Thought and Chat: their exact bytes, what readers accept, and
// how reading fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

using ::testing::StartsWith;

// Gives a hash whose bytes run from 00 to 1f. All 32 differ, so a byte that is lost, repeated or
// moved shows up in a comparison.
Hash32 counting_hash() {
  Hash32 hash;
  for (std::size_t i = 0; i < hash.bytes.size(); ++i) hash.bytes[i] = static_cast<std::uint8_t>(i);
  return hash;
}

TEST(MessageRecordsWriting, WritesTheExactBytes) {
  struct Case {
    const char* name;
    Payload written;
    const char* expected;
  };
  auto message = [](std::uint32_t block, std::string text) {
    return *to_payload(AgentMessage{.turn_id = "t1", .block = block, .text = std::move(text)});
  };
  // In the first row, a3 opens a map of three pairs, 67 announces the seven bytes of "turn_id", 62
  // the two of "t1", and 00 is the block itself. Integers take the shortest form: 0 fits in one
  // byte, 24 becomes 18 18 (a marker, then the value), and 4294967295 needs 1a and four bytes. A
  // chat always writes reply_to, as f6 when there is none; otherwise 58 20 announces 32 bytes.
  const Case cases[] = {
      {"a message", message(0, "hi"),
       "a3 67 74 75 72 6e 5f 69 64 62 74 31 65 62 6c 6f 63 6b 00 64 74 65 78 74 62 68 69"},
      {"block 24 takes a following byte", message(24, ""),
       "a3 67 74 75 72 6e 5f 69 64 62 74 31 65 62 6c 6f 63 6b 18 18 64 74 65 78 74 60"},
      {"the widest block", message(4294967295, ""),
       "a3 67 74 75 72 6e 5f 69 64 62 74 31 65 62 6c 6f 63 6b 1a ff ff ff ff 64 74 65 78 74 60"},
      {"a thought has the message's form", *to_payload(Thought{.turn_id = "t1", .block = 0, .text = "hi"}),
       "a3 67 74 75 72 6e 5f 69 64 62 74 31 65 62 6c 6f 63 6b 00 64 74 65 78 74 62 68 69"},
      {"a chat without a reply", *to_payload(Chat{.body = "hi"}),
       "a2 64 62 6f 64 79 62 68 69 68 72 65 70 6c 79 5f 74 6f f6"},
      {"a chat with a reply", *to_payload(Chat{.body = "hi", .reply_to = counting_hash()}),
       "a2 64 62 6f 64 79 62 68 69 68 72 65 70 6c 79 5f 74 6f 58 20"
       "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is parsed and printed again, so its spaces don't matter.
    EXPECT_EQ(to_hex(c.written.bytes), to_hex(hex(c.expected)));
  }
}

TEST(MessageRecordsWriting, RecordsReadBackEqual) {
  // 300 is 0x012c, so its text header takes two length bytes, 79 01 2c.
  const std::string long_text(300, 'x');  // beyond one-byte lengths
  const AgentMessage messages[] = {
      {.turn_id = "0190a3c4-5e6f-7a8b-9c0d-1e2f3a4b5c6d", .block = 3, .text = "naïve — 日本語 ✓"},
      {.turn_id = "", .block = 0, .text = ""},
      {.turn_id = "t", .block = 4294967295, .text = long_text},
      {.turn_id = "t", .block = 1, .text = "line one\nline two\t\"quoted\""},
  };
  for (const AgentMessage& message : messages) {
    // Shortened so that the long text doesn't flood the trace of a failure.
    SCOPED_TRACE(message.text.substr(0, 20));
    auto payload = to_payload(message);
    ASSERT_TRUE(payload);
    // Writing the same record twice must give the same bytes.
    EXPECT_EQ(to_payload(message)->bytes, payload->bytes);
    auto back = from_payload<AgentMessage>(*payload);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, message);
  }
  const Chat chats[] = {{.body = "hello"}, {.body = "hi", .reply_to = counting_hash()}, {.body = long_text}};
  for (const Chat& chat : chats) {
    SCOPED_TRACE(chat.body.substr(0, 20));
    auto payload = to_payload(chat);
    ASSERT_TRUE(payload);
    auto back = from_payload<Chat>(*payload);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, chat);
  }
}

TEST(MessageRecordsReading, MessagesAndThoughtsReadTheSameBytesAlike) {
  struct Case {
    const char* name;
    Item payload;
  };
  // All rows carry the same three values, so one expected record serves for each type. They vary
  // only in what a reader must overlook: the order of the keys, an unknown key with a nested
  // value, keys given as byte strings, and a text split into chunks.
  const Case cases[] = {
      {"the written form", map({{"turn_id", "t1"}, {"block", uint(2)}, {"text", "hi"}})},
      {"keys in another order", map({{"text", "hi"}, {"block", uint(2)}, {"turn_id", "t1"}})},
      {"a key added by a later version",
       map({{"turn_id", "t1"}, {"block", uint(2)}, {"format", map({{"markdown", boolean(true)}})}, {"text", "hi"}})},
      {"byte-string keys and a chunked text",
       map({{bytes(std::string_view("turn_id")), "t1"}, {"block", uint(2)}, {"text", chunked_text({"h", "i"})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_ok<AgentMessage>(c.payload);
    auto thought = read_ok<Thought>(c.payload);
    EXPECT_EQ(message, (AgentMessage{.turn_id = "t1", .block = 2, .text = "hi"}));
    EXPECT_EQ(thought, (Thought{.turn_id = "t1", .block = 2, .text = "hi"}));
  }
  // Both types have the same encoding, so nothing in the payload tells them apart; only the kind
  // does.
  EXPECT_EQ(AgentMessage::KIND, KnownKind::agent_message);
  EXPECT_EQ(Thought::KIND, KnownKind::thought);
}

TEST(MessageRecordsReading, AChatReplyIsNoneUnlessAHashIsGiven) {
  struct Case {
    const char* name;
    Item payload;
    std::optional<Hash32> reply_to;
  };
  const Hash32 reply = counting_hash();
  const Bytes hash(reply.bytes.begin(), reply.bytes.end());
  // Absent, null and undefined all read as no reply. Only the last row, with exactly 32 bytes,
  // gives a hash.
  const Case cases[] = {
      {"absent", map({{"body", "hi"}}), std::nullopt},
      {"null", map({{"body", "hi"}, {"reply_to", null()}}), std::nullopt},
      {"undefined", map({{"body", "hi"}, {"reply_to", undefined()}}), std::nullopt},
      {"32 bytes", map({{"body", "hi"}, {"reply_to", bytes(hash)}}), counting_hash()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ok<Chat>(c.payload), (Chat{.body = "hi", .reply_to = c.reply_to}));
  }
}

TEST(MessageRecordsReading, RefusesMalformedRecords) {
  // The other two fields are valid, so a refusal can come only from the block.
  auto block = [](Item value) { return map({{"turn_id", "t"}, {"block", std::move(value)}, {"text", "x"}}); };
  // Each row names its own reader, since three record types share the table. 4294967296 is one
  // more than the widest block written above. It fails as an invalid value, -1 has an error of its
  // own, and 1.0 is not turned into an integer. The reply lengths 31 and 33 lie on either side of
  // the required 32, and a text of 64 hex digits isn't decoded into a hash. A second null reply_to
  // is still a duplicate, so the reader tracks that a key was seen apart from the value it had.
  check_failing({
      {"no turn_id", read_error<AgentMessage>, map({{"block", uint(0)}, {"text", "x"}}),
       exactly("missing field `turn_id`")},
      {"no block", read_error<AgentMessage>, map({{"turn_id", "t"}, {"text", "x"}}), exactly("missing field `block`")},
      {"no text", read_error<Thought>, map({{"turn_id", "t"}, {"block", uint(0)}}), exactly("missing field `text`")},
      {"text twice", read_error<AgentMessage>,
       map({{"turn_id", "t"}, {"block", uint(0)}, {"text", "x"}, {"text", "y"}}),
       exactly("duplicate field `text`")},
      {"block beyond 32 bits", read_error<AgentMessage>, block(uint(4294967296)),
       StartsWith("header decode failed: invalid value")},
      {"block negative", read_error<AgentMessage>, block(sint(-1)), exactly("unexpected negative integer")},
      {"block as text", read_error<AgentMessage>, block("1"), any_wrong_type()},
      {"block as a float", read_error<AgentMessage>, block(float64(1.0)), any_wrong_type()},
      {"text as bytes", read_error<AgentMessage>,
       map({{"turn_id", "t"}, {"block", uint(0)}, {"text", bytes(std::string_view("x"))}}), any_wrong_type()},
      {"turn_id as bytes", read_error<Thought>,
       map({{"turn_id", bytes(std::string_view("t"))}, {"block", uint(0)}, {"text", "x"}}), any_wrong_type()},
      {"a message as an array", read_error<AgentMessage>, array({"t", uint(0), "x"}), any_wrong_type()},
      {"no body", read_error<Chat>, map({{"reply_to", null()}}), exactly("missing field `body`")},
      {"body as bytes", read_error<Chat>, map({{"body", bytes(std::string_view("hi"))}}), any_wrong_type()},
      {"reply_to of 31 bytes", read_error<Chat>, map({{"body", "hi"}, {"reply_to", bytes(Bytes(31, 1))}}),
       exactly("invalid length 31, expected 32 bytes")},
      {"reply_to of 33 bytes", read_error<Chat>, map({{"body", "hi"}, {"reply_to", bytes(Bytes(33, 1))}}),
       exactly("invalid length 33, expected 32 bytes")},
      {"reply_to as text", read_error<Chat>, map({{"body", "hi"}, {"reply_to", text(std::string(64, 'a'))}}),
       any_wrong_type()},
      {"reply_to twice", read_error<Chat>, map({{"body", "hi"}, {"reply_to", null()}, {"reply_to", null()}}),
       exactly("duplicate field `reply_to`")},
  });
}

}  // namespace
}  // namespace qv_model::testing
