#include "qv_client_core/context/withhold.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/engine/redact.hpp"
#include "qv_model/cbor.hpp"

namespace qv_client_core::context::withhold {
namespace {

using namespace qv_model::payload;
using qv_model::Bytes;
using qv_model::KnownKind;
using qv_model::TxnId;
using qv_model::cbor::Writer;
using namespace qv_client_core::testing;

constexpr std::uint64_t kNow = 5000;
const std::string kToken = "ghp_" + std::string(36, 'T');

Bytes written(const std::function<void(Writer&)>& write) {
  Bytes out;
  Writer writer(out);
  write(writer);
  return out;
}

TEST(PayloadStrings, TakesTextsAndBytesDepthFirstButNoKeys) {
  struct Case {
    const char* what;
    Bytes payload;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"nested map values, not keys",
       written([](Writer& w) {
         w.map(2);
         w.text("ghp_key_only");
         w.text("outer");
         w.text("inner");
         w.map(1);
         w.text("k");
         w.array(2);
         w.text("a");
         w.uint(7);
       }),
       {"outer", "a"}},
      {"a byte string, lossy",
       written([](Writer& w) {
         w.array(1);
         const std::uint8_t raw[] = {'o', 'k', 0xff};
         w.bytes(raw);
       }),
       {"ok\xEF\xBF\xBD"}},
      {"numbers, booleans and null give nothing",
       written([](Writer& w) {
         w.array(3);
         w.sint(-4);
         w.boolean(true);
         w.null();
       }),
       {}},
      {"a tagged text", Bytes{0xc0, 0x61, 'x'}, {"x"}},
      {"unreadable bytes are the text", Bytes{'p', 'w', 0xff}, {"pw\xEF\xBF\xBD"}},
      {"trailing bytes make it unreadable", Bytes{0x61, 'x', 'y'}, {"axy"}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(c.payload), c.texts) << c.what;
}

TEST(PayloadPlacement, ReadsTheFirstTopLevelKeysOfTheirType) {
  struct Case {
    const char* what;
    Bytes payload;
    Placement placement;
  };
  auto map_of = [](std::function<void(Writer&)> entries, std::uint64_t pairs) {
    return written([&](Writer& w) {
      w.map(pairs);
      entries(w);
    });
  };
  const std::vector<Case> cases = {
      {"all three",
       map_of([](Writer& w) { w.text("turn_id"); w.text("t"); w.text("call_id"); w.text("c"); w.text("block"); w.uint(70000); }, 3),
       {.turn_id = "t", .call_id = "c", .block = 70000}},
      {"the largest block", map_of([](Writer& w) { w.text("block"); w.uint(4294967295u); }, 1), {.block = 4294967295u}},
      {"a block too large", map_of([](Writer& w) { w.text("block"); w.uint(4294967296u); }, 1), {}},
      {"a negative block", map_of([](Writer& w) { w.text("block"); w.sint(-1); }, 1), {}},
      {"the first of two keys decides",
       map_of([](Writer& w) { w.text("turn_id"); w.uint(1); w.text("turn_id"); w.text("later"); }, 2), {}},
      {"a nested turn id is not the payload's",
       map_of([](Writer& w) { w.text("inner"); w.map(1); w.text("turn_id"); w.text("t"); }, 1), {}},
      {"not a map", written([](Writer& w) { w.text("turn_id"); }), {}},
      {"unreadable", Bytes{0xa1, 0x65}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(placement(c.payload), c.placement) << c.what;
}

class WithholdTest : public EngineFixture {
 protected:
  qv_model::Event recorded(const std::string& stream, const auto& body) {
    auto view = engine().record(stream, body, TxnId::new_(), kNow);
    if (!view) throw std::runtime_error(view.error().text());
    const qv_model::Event* last = nullptr;
    for (const qv_model::Event& event : (*engine().log(stream))->chain(engine().device())) last = &event;
    return *last;
  }
  std::vector<Finding> preview(const std::string& stream) {
    auto found = share_preview(engine(), stream);
    if (!found) throw std::runtime_error(found.error().text());
    return *found;
  }
};

TEST_F(WithholdTest, AStreamWithoutSecretsHasNothingToWithhold) {
  std::string stream = new_stream();
  recorded(stream, AgentMessage{.turn_id = "t", .block = 0, .text = "all clear: the password field is empty"});
  EXPECT_EQ(preview(stream), std::vector<Finding>{});
  EXPECT_EQ(withhold_secrets(engine(), stream, kNow), 0u);
  EXPECT_EQ((*engine().log(stream))->count_of(KnownKind::redact), 0u);
}

TEST_F(WithholdTest, OneRedactPerPayloadWithItsFirstFindingAndPlacement) {
  std::string stream = new_stream();
  qv_model::Event result = recorded(stream, ToolResult{.turn_id = "turn-1",
                                                       .call_id = "call-9",
                                                       .status = "completed",
                                                       .output = "pushed with " + kToken,
                                                       .input = R"({"command":"export PASSWORD=hunter22"})"});
  std::vector<Finding> expected = {
      {result.id().to_hex(), "tool_result", "GitHub token", "ghp_…(40 characters)"},
      {result.id().to_hex(), "tool_result", "password or secret assignment", "PASS…(17 characters)"},
  };
  EXPECT_EQ(preview(stream), expected);
  EXPECT_EQ(preview(stream), expected) << "a preview leaves the findings for the next one";

  EXPECT_EQ(withhold_secrets(engine(), stream, kNow), 1u);
  EXPECT_EQ(engine().withheld(stream), std::set<std::string>{result.header().payload_hash.to_hex()});
  auto redactions = engine::redact::collect_redactions(**engine().log(stream),
                                                       (*engine().log(stream))->ordered_of(KnownKind::redact));
  EXPECT_EQ(redactions, (std::map<std::string, Redact>{{result.header().payload_hash.to_hex(),
                                                         {.payload_hash = result.header().payload_hash.to_hex(),
                                                          .reason = "GitHub token",
                                                          .turn_id = "turn-1",
                                                          .call_id = "call-9",
                                                          .block = std::nullopt}}}));
  EXPECT_EQ(preview(stream), std::vector<Finding>{});
  EXPECT_EQ(withhold_secrets(engine(), stream, kNow), 0u);
}

TEST_F(WithholdTest, TwoEventsOfOnePayloadTakeOneRedact) {
  std::string stream = new_stream();
  AgentMessage leaked{.turn_id = "t", .block = 2, .text = "your key is " + kToken};
  recorded(stream, leaked);
  recorded(stream, Chat{.body = "nothing here"});
  recorded(stream, leaked);
  EXPECT_EQ(preview(stream).size(), 2u);
  EXPECT_EQ(withhold_secrets(engine(), stream, kNow), 1u);
  EXPECT_EQ(preview(stream), std::vector<Finding>{});
}

TEST_F(WithholdTest, EventsAfterAWithheldOneAreStillExamined) {
  std::string stream = new_stream();
  recorded(stream, Chat{.body = "first " + kToken});
  ASSERT_EQ(withhold_secrets(engine(), stream, kNow), 1u);
  recorded(stream, Chat{.body = "clean"});
  qv_model::Event later = recorded(stream, Chat{.body = "AKIAIOSFODNN7EXAMPLE"});
  EXPECT_EQ(preview(stream), (std::vector<Finding>{{later.id().to_hex(), "chat", "AWS access key", "AKIA…(20 characters)"}}));
}

TEST_F(WithholdTest, TeammatesEventsAndRedactsAreNeverExamined) {
  std::string stream = new_stream();
  teammate_event(stream, Chat{.body = "their " + kToken});
  // A `Redact` of this computer names its reason, which may read like a secret's kind.
  recorded(stream, Redact{.payload_hash = std::string(64, 'a'), .reason = "password: notasecret"});
  EXPECT_EQ(preview(stream), std::vector<Finding>{});
  EXPECT_EQ(withhold_secrets(engine(), stream, kNow), 0u);
}

TEST_F(WithholdTest, AnUnknownStreamIsNamed) {
  for (std::string stream : {"nope", "0190f3a4-5b6c-7d8e-9f01-23456789abcd"}) {
    EXPECT_EQ(share_preview(engine(), stream).error().text(), "unknown stream " + stream);
    EXPECT_EQ(withhold_secrets(engine(), stream, kNow).error().text(), "unknown stream " + stream);
  }
}

}  // namespace
}  // namespace qv_client_core::context::withhold
