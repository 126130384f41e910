// Messages of the live channel: written compact with "type" first, and read
// only when the whole text is one such message.

#include "qv_sync/wire_live.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qv_sync::wire::LiveMessage;

// Reads live messages from text into one of two variants, checks the words of the refusals, and
// writes messages back out. This table gives just the fact of a refusal, for many malformed texts;
// the next test fixes the error text for a few of them. The last test covers writing, including
// the largest head, and needs no reader.
TEST(WireLive, ReadsOnlyAWholeMessageOfAKnownType) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<LiveMessage> message;  // none when refused
  };
  // The type may stand anywhere in the object, so the reader cannot rely on meeting it before the
  // other keys. A "head" in a subscribe message counts as an unknown key and is passed over, while
  // a repeated "head" in a changed message is refused.
  const std::vector<Case> cases = {
      {"changed", R"({"type":"changed","stream":"s","head":4})", LiveMessage{LiveMessage::Changed{"s", 4}}},
      {"the tag last, unknown keys passed over", R"( {"head":4,"x":[{}],"stream":"s","type":"changed"} )",
       LiveMessage{LiveMessage::Changed{"s", 4}}},
      {"subscribe from the server", R"({"type":"subscribe","streams":["a","b"]})",
       LiveMessage{LiveMessage::Subscribe{{"a", "b"}}}},
      {"the other variant's keys passed over", R"({"type":"subscribe","streams":[],"head":1})",
       LiveMessage{LiveMessage::Subscribe{}}},
      {"not an object", R"(["changed"])", std::nullopt},
      {"a bare text", R"("changed")", std::nullopt},
      {"no type", R"({"stream":"s","head":4})", std::nullopt},
      {"type twice", R"({"type":"changed","type":"changed","stream":"s","head":4})", std::nullopt},
      {"type no text", R"({"type":1,"stream":"s","head":4})", std::nullopt},
      {"an unknown type", R"({"type":"ping"})", std::nullopt},
      {"changed without head", R"({"type":"changed","stream":"s"})", std::nullopt},
      {"head below zero", R"({"type":"changed","stream":"s","head":-1})", std::nullopt},
      {"head with a fraction", R"({"type":"changed","stream":"s","head":1.5})", std::nullopt},
      {"head twice", R"({"type":"changed","stream":"s","head":1,"head":2})", std::nullopt},
      {"streams not all texts", R"({"type":"subscribe","streams":["a",1]})", std::nullopt},
      {"trailing junk", R"({"type":"changed","stream":"s","head":4}x)", std::nullopt},
      {"invalid UTF-8", "{\"type\":\"changed\",\"stream\":\"\xff\",\"head\":4}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = LiveMessage::from_text(c.text);
    // No message in the case means that a refusal is expected; the error text is not looked at
    // here.
    if (!c.message) {
      EXPECT_FALSE(read) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    EXPECT_EQ(*read, *c.message) << c.name;
  }
}

TEST(WireLive, NamesTheFaultAsTheReaderDoes) {
  struct Case {
    std::string text;
    std::string error;
  };
  // In the second text both the type and the head are missing, and the type is the one named. The
  // repeated type is reported as a duplicate before its unknown value "x" matters.
  const std::vector<Case> cases = {
      {R"([1])", "invalid type: sequence, expected internally tagged enum LiveMessage"},
      {R"({"stream":"s"})", "missing field `type`"},
      {R"({"type":"changed","type":"x"})", "duplicate field `type`"},
      {R"({"type":"ping"})", "unknown variant `ping`, expected `subscribe` or `changed`"},
      {R"({"type":"changed","stream":"s"})", "missing field `head`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiveMessage::from_text(c.text), std::unexpected(c.error)) << c.text;
  }
}

TEST(WireLive, WritesCompactWithTheTypeFirst) {
  // The extra parentheses are needed because the macro would split its arguments at the comma
  // inside the braces.
  EXPECT_EQ((LiveMessage{LiveMessage::Subscribe{{"a", "b"}}}.to_text()), R"({"type":"subscribe","streams":["a","b"]})");
  EXPECT_EQ(LiveMessage{LiveMessage::Subscribe{}}.to_text(), R"({"type":"subscribe","streams":[]})");
  // The largest u64 must be written with all its digits as an unsigned integer, neither rounded
  // nor negative.
  EXPECT_EQ((LiveMessage{LiveMessage::Changed{"s", 18446744073709551615u}}.to_text()),
            R"({"type":"changed","stream":"s","head":18446744073709551615})");
}

}  // namespace
