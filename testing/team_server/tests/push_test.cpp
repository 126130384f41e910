// Pushing and pulling events: each pushed event judged against the chain
// its device has in the stream, headers sealed here with the event model.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "qv_testing/team_server.hpp"
#include "sealing.hpp"

namespace {

using nlohmann::json;
using qv_model::Bytes;
using qv_model::DeviceId;
using qv_model::Event;
using qv_model::Header;
using qv_model::StreamId;
using qv_testing::TeamServer;

using sealing::base64;
using sealing::Sealed;

// `prev` is the event this one links to, empty for a device's first. `change` alters the header,
// which lets a test break one rule in an event that is otherwise well formed.
Sealed chat(const StreamId& stream, const DeviceId& device, std::uint64_t seq, const std::optional<Sealed>& prev,
            const std::string& author, const std::string& text = "hello",
            const std::function<void(Header&)>& change = {}) {
  return sealing::seal(stream, device, seq, prev, author, qv_model::Chat{text, std::nullopt}, change);
}

struct TeamServerPush : ::testing::Test {
  TeamServer server;
  StreamId stream = StreamId::new_();
  DeviceId device = DeviceId::new_();
  std::string token;

  void SetUp() override {
    // bo exists so that the author "bo" is a real account's handle, a different case from a name
    // nobody declared.
    ASSERT_EQ(server.sign_up({"bo@example.test", "bo", "Bo", "bo-password"}, "join-the-team").status, 200);
    // The token is bound to `device`, so events sealed for any other device are refused under it.
    // "ada-local" is a second author name that this sign-in declares for ada.
    token = server.sign_in("ada", "ada-password-1", device.to_string(), "ada-local")["token"];
  }
  std::string events_path() const { return "/v1/streams/" + stream.to_string() + "/events"; }
  // `events` must be the whole list, even for a single event. Item faults come back inside a 200
  // answer, so callers look at "accepted", "duplicates" and "rejected" and not only at the status.
  TeamServer::Answer push(const json& events, const std::string& with = "") {
    return server.request("POST", events_path(), json({{"events", events}}).dump(2),
                          {{"Authorization", "Bearer " + (with.empty() ? token : with)}});
  }
  TeamServer::Answer get(const std::string& target) {
    return server.request("GET", target, "", {{"Authorization", "Bearer " + token}});
  }
};

// Several cases break two or more rules at once, and the expected code shows which check comes
// first: stream, then device, author, server-only kind, payload, and last the place in the chain.
// For example, an event with a foreign device and a foreign author is reported as wrong_device.
TEST_F(TeamServerPush, EachEventMeetsTheFirstCheckItFails) {
  Sealed one = chat(stream, device, 1, std::nullopt, "ada");
  Sealed two = chat(stream, device, 2, one, "ada");
  // These two stay held for the whole test. The device's next valid event is therefore number 3
  // with `two` as its prev, and the cases below are variations on that.
  ASSERT_EQ(push({one.wire(), two.wire()}).json()["accepted"].size(), 2u);
  std::string d = device.to_string(), s = stream.to_string();
  StreamId other_stream = StreamId::new_();
  DeviceId other_device = DeviceId::new_();
  auto landed = [](Header& h) { h.kind = qv_model::KnownKind::landed; };
  auto elsewhere = [&](Header& h) { h.stream = other_stream; };
  struct Case {
    const char* what;
    json element;
    // `message` is compared as a prefix, so a case may leave off the decoder's own words at the
    // end.
    std::string code, message;  // "" code: a duplicate
  } cases[] = {
      {"header not base64", {{"header", "abc"}, {"payload", nullptr}}, "malformed", "header is not base64"},
      {"header with a line break",
       {{"header", base64(two.event.bytes()).insert(4, "\n")}, {"payload", nullptr}}, "malformed",
       "header is not base64"},
      {"a set bit left over", {{"header", "AB=="}, {"payload", nullptr}}, "malformed", "header is not base64"},
      {"no header at all", {{"header", base64(Bytes{1, 2, 3})}, {"payload", nullptr}}, "malformed",
       "undecodable header: header decode failed: "},
      {"header of version 2",
       chat(stream, device, 3, two, "ada", "v2", [](Header& h) { h.v = 2; }).wire(), "malformed",
       "undecodable header: unsupported header version 2"},
      {"another stream, device and author",
       chat(other_stream, other_device, 3, two, "bo", "x", elsewhere).wire(), "wrong_stream",
       "event of stream " + other_stream.to_string() + " pushed to " + s},
      {"another device and author", chat(stream, other_device, 1, std::nullopt, "bo").wire(), "wrong_device",
       "this token belongs to device " + d},
      {"another account's handle, server's kind", chat(stream, device, 3, two, "bo", "x", landed).wire(),
       "wrong_author", "author bo is not this account"},
      {"a name never declared", chat(stream, device, 3, two, "someone").wire(), "wrong_author",
       "author someone is not this account"},
      {"the server's kind, payload not its own",
       [&] {
         // The payload is swapped after sealing, so the header still describes the old one. Both
         // faults are present, and the kind is reported.
         auto e = chat(stream, device, 3, two, "ada", "x", landed).wire();
         e["payload"] = base64(Bytes{9});
         return e;
       }(),
       "server_only", "landed events are written by the server"},
      {"payload not its own, out of order",
       [&] {
         // Number 7 would be a gap after 2, but the payload is checked before the chain.
         auto e = chat(stream, device, 7, two, "ada").wire();
         e["payload"] = base64(Bytes{9});
         return e;
       }(),
       "payload_mismatch", "payload does not match its header"},
      {"payload not base64",
       [&] {
         // Number, prev and author are all right here, which leaves the payload's encoding as the
         // only fault.
         auto e = chat(stream, device, 3, two, "ada").wire();
         e["payload"] = "a";
         return e;
       }(),
       "malformed", "payload is not base64"},
      {"held already", two.wire(), "", ""},
      {"a second event 2", chat(stream, device, 2, one, "ada", "other").wire(), "fork",
       "device " + d + " already has event 2"},
      {"event 5 after 2", chat(stream, device, 5, two, "ada").wire(), "gap",
       "device " + d + " has events up to 2; this is 5"},
      {"3 after 1", chat(stream, device, 3, one, "ada").wire(), "bad_prev",
       "prev does not name event 2 of device " + d},
      {"3 without prev", chat(stream, device, 3, std::nullopt, "ada").wire(), "bad_prev",
       "prev does not name event 2 of device " + d},
      {"number 0", chat(stream, device, 0, std::nullopt, "ada").wire(), "malformed",
       "device sequence numbers start at 1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // json::array keeps a lone element a list; plain braces around one json value can be read as a
    // copy of that value.
    auto answer = push(json::array({c.element}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto reply = answer.json();
    EXPECT_EQ(reply["accepted"], json::array());
    // The event held already is not an error: it comes back by id under "duplicates", with nothing
    // rejected.
    if (c.code.empty()) {
      EXPECT_EQ(reply["duplicates"], json::array({two.id()}));
      EXPECT_EQ(reply["rejected"], json::array());
      continue;
    }
    EXPECT_EQ(reply["duplicates"], json::array());
    ASSERT_EQ(reply["rejected"].size(), 1u);
    EXPECT_EQ(reply["rejected"][0]["code"], c.code);
    EXPECT_TRUE(reply["rejected"][0]["message"].get<std::string>().starts_with(c.message))
        << reply["rejected"][0]["message"];
    // No header bytes came out of the text, so there is nothing to name the event by and the reply
    // gives an empty id.
    if (c.message == "header is not base64") {
      EXPECT_EQ(reply["rejected"][0]["id"], "");
    }
  }
  // No case moved the chain: the head and the device's count are still 2. This is also why the
  // cases do not depend on one another.
  EXPECT_EQ(get("/v1/streams/" + s + "/state").json(), json({{"head", 2}, {"devices", {{d, 2}}}}));
}

TEST_F(TeamServerPush, EventsOfOnePushAreJudgedInTurnAndKeepTheirPayloads) {
  Sealed one = chat(stream, device, 1, std::nullopt, "ada");
  Sealed two = chat(stream, device, 2, one, "ada-local");  // the name declared at the sign-in
  Sealed three = chat(stream, device, 3, two, "ada");
  // A chat with empty text still has a payload of some bytes. To get an event whose payload is
  // truly zero bytes long, the header is given the hash and length of nothing, and the payload is
  // sent as "" below.
  Sealed empty = chat(stream, device, 4, three, "ada", "", [](Header& h) {
    h.payload_hash = qv_model::Hash32::of({});
    h.payload_len = 0;
  });
  // null means that the payload is held back: the header is accepted alone, with nothing to
  // compare its hash with. It is not the same as "", which is a payload of zero bytes and is
  // checked.
  json withheld = three.wire();
  withheld["payload"] = nullptr;
  json zero = empty.wire();
  zero["payload"] = "";
  // The header is that of `two`, but the single byte sent with it does not match, so this copy is
  // refused and the real one can still be pushed later.
  json broken = two.wire();
  broken["payload"] = base64(Bytes{1});
  // A rejected event leaves its device's later events to meet a gap.
  auto first = push({one.wire(), broken, withheld}).json();
  // Only `one` is accepted. `broken` fails on its payload, so the device is still at 1 when event
  // 3 is judged, and that becomes a gap.
  EXPECT_EQ(first["accepted"], json::array({{{"id", one.id()}, {"serverSeq", 1}}}));
  EXPECT_EQ(first["rejected"].size(), 2u);
  EXPECT_EQ(first["rejected"][1]["code"], "gap");
  // The refused events used up no server numbers: `two` now gets 2, and the rest follow in the
  // order of the list. `one`, sent again at the end, is a duplicate and gets no new number.
  auto second = push({two.wire(), withheld, zero, one.wire()}).json();
  EXPECT_EQ(second, json({{"accepted",
                           {{{"id", two.id()}, {"serverSeq", 2}},
                            {{"id", three.id()}, {"serverSeq", 3}},
                            {{"id", empty.id()}, {"serverSeq", 4}}}},
                          {"duplicates", {one.id()}},
                          {"rejected", json::array()}}));
  std::string s = stream.to_string();
  // This reply is kept as the reference: after each restart below the same request must give an
  // equal one.
  auto pulled = get(events_path() + "?since=0&limit=2000").json();
  ASSERT_EQ(pulled["events"].size(), 4u);
  EXPECT_EQ(pulled["head"], 4);
  EXPECT_EQ(pulled["events"][0], json({{"serverSeq", 1}, {"header", base64(one.event.bytes())},
                                       {"payload", base64(one.payload)}}));
  EXPECT_EQ(pulled["events"][2]["payload"], nullptr);  // withheld
  EXPECT_EQ(pulled["events"][3]["payload"], "");      // zero bytes
  // Kept byte for byte over a restart.
  server.stop();
  server.start();
  EXPECT_EQ(get(events_path() + "?since=0&limit=2000").json(), pulled);
  // A record cut off when a server was killed while writing it is dropped, and the rest kept.
  server.stop();
  // The server is stopped, so nothing else writes to the file, and the temporary stream closes at
  // the end of the statement, before the restart. The explicit length 3 matters: without it the
  // string would end at the first zero byte and only one byte would be appended.
  std::ofstream(server.data() / "streams" / (s + ".events"), std::ios::binary | std::ios::app) << std::string("\x05\0\0", 3);
  server.start();
  EXPECT_EQ(get(events_path() + "?since=0&limit=2000").json(), pulled);
  // After the cut record is dropped the server must still know its events by id. `three` is held
  // without its payload and is sent with it here, yet it counts as a duplicate.
  auto again = push(json::array({three.wire()}));
  EXPECT_EQ(again.json()["duplicates"], json::array({three.id()})) << again.status << again.body;
}

TEST_F(TeamServerPush, APullPagesThroughTheServersOrder) {
  std::vector<Sealed> chain;
  json events = json::array();
  for (std::uint64_t seq = 1; seq <= 5; ++seq) {
    // Each event links to the one before it, and the first has none to link to. The argument
    // copies chain.back() before push_back can move the vector's elements.
    chain.push_back(chat(stream, device, seq, seq > 1 ? std::optional(chain.back()) : std::nullopt, "ada"));
    events.push_back(chain.back().wire());
  }
  ASSERT_EQ(push(events).json()["accepted"].size(), 5u);
  std::string s = stream.to_string();
  struct Case {
    std::string query;
    int status;
    // `since` is exclusive: since=2 with limit=2 gives 3 and 4. A `since` at or past the head
    // gives an empty list and no error, and without a limit all five events' remainder comes, so
    // since=3 gives 4 and 5. The last limit is 2^64, one more than an unsigned 64-bit number can
    // hold.
    std::vector<std::uint64_t> seqs;
    std::string error;
  } cases[] = {
      {"?since=0&limit=2", 200, {1, 2}, ""},
      {"?since=2&limit=2", 200, {3, 4}, ""},
      {"?since=4&limit=2000", 200, {5}, ""},
      {"?since=5&limit=2000", 200, {}, ""},
      {"?since=99&limit=2000", 200, {}, ""},
      {"?since=3", 200, {4, 5}, ""},
      {"?since=0&limit=0", 200, {}, ""},
      {"?since=-1&limit=2", 400, {}, "since must be a whole number"},
      {"?since=1.0&limit=2", 400, {}, "since must be a whole number"},
      {"?since=0&limit=18446744073709551616", 400, {}, "limit must be a whole number"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = get(events_path() + c.query);
    EXPECT_EQ(answer.status, c.status);
    auto reply = answer.json();
    if (!c.error.empty()) {
      EXPECT_EQ(reply, json({{"error", c.error}}));
      continue;
    }
    // The head is that of the whole stream and not of the page, so a client can tell whether more
    // is left: after since=0 and limit=2 it has 2 of 5.
    EXPECT_EQ(reply["head"], 5);
    std::vector<std::uint64_t> seqs;
    for (auto& event : reply["events"]) seqs.push_back(event["serverSeq"]);
    EXPECT_EQ(seqs, c.seqs);
  }
  // The two routes differ for a stream nobody has pushed to: pulling its events is an error, while
  // its state is simply head 0 with no devices.
  std::string unknown = StreamId::new_().to_string();
  EXPECT_EQ(get("/v1/streams/" + unknown + "/events?since=0&limit=1").json(),
            json({{"error", "unknown stream " + unknown}}));
  EXPECT_EQ(get("/v1/streams/" + unknown + "/state").json(), json({{"head", 0}, {"devices", json::object()}}));
  EXPECT_EQ(get("/v1/streams/nope/state").json(), json({{"error", "not a stream id: nope"}}));
  EXPECT_EQ(get("/v1/streams/" + s + "/state").json(), json({{"head", 5}, {"devices", {{device.to_string(), 5}}}}));
}

// A fault in the body's shape refuses the request as a whole with 400, unlike a fault in one
// event's content, which is reported under "rejected" in a 200 answer.
TEST_F(TeamServerPush, ABodyThatIsNoPushIsRefusedWhole) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"[]", "malformed request: invalid type: sequence, expected an object"},
      {"{}", "malformed request: missing field `events`"},
      {R"({"events":{}})", "malformed request: `events` is not a list"},
      {R"({"events":[5]})", "malformed request: an event is not an object"},
      {R"({"events":[{"payload":null}]})", "malformed request: missing field `header`"},
      {R"({"events":[{"header":"","payload":5}]})",
       "malformed request: invalid type: integer `5` for `payload`, expected a string"},
      {R"({"events":[],"events":[]})", "malformed request: duplicate field `events`"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The text is sent as it stands rather than through push(), which would wrap it in a
    // well-formed body; a json value could not hold the repeated field either.
    auto answer = server.request("POST", events_path(), c.body, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
}

}  // namespace

namespace {

// Where a secret that reached the stand-in can be found again: raw in the
// events it keeps, and in base64, at any of the three alignments, in the
// bodies it got.
TEST_F(TeamServerPush, APushedSecretIsFoundWhereverItLies) {
  const std::string secret = "sk-live-4f3c2b1a0f9e8d7c";
  struct Case {
    const char* what;
    // Base64 turns three bytes into four characters, so the same secret is written differently
    // depending on its offset modulo 3. With nothing, "a" or "ab" in front of it, the three
    // refused cases cover each of the alignments.
    std::string text;  // the chat's text
    bool withheld;
    bool rejected;     // so only the body holds it
    bool found;
  } cases[] = {
      {"kept with its payload", "here: " + secret, false, false, true},
      {"withheld", "here: " + secret, true, false, false},
      {"refused, at offset 0", secret, false, true, true},
      {"refused, at offset 1", "a" + secret, false, true, true},
      {"refused, at offset 2", "ab" + secret, false, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a server of its own, since a body kept from an earlier case would make the
    // secret found in a later one.
    TeamServer fresh;
    std::string with = fresh.sign_in("ada", "ada-password-1", device.to_string())["token"];
    // The secret must be absent before the push, or finding it afterwards would prove nothing.
    EXPECT_FALSE(fresh.data_holds(secret));
    // A case to be refused seals its event for another stream but posts it to this one's path. The
    // event is turned away as belonging elsewhere, so the request body is the only place the
    // secret can be found.
    StreamId target = c.rejected ? StreamId::new_() : stream;
    json event = chat(target, device, 1, std::nullopt, "ada", c.text).wire();
    // Without the payload only the header travels, and the chat's text is not in it, so the search
    // must come up empty.
    if (c.withheld) event["payload"] = nullptr;
    auto reply = fresh.request("POST", events_path(), json({{"events", json::array({event})}}).dump(),
                               {{"Authorization", "Bearer " + with}});
    EXPECT_EQ(reply.json()["rejected"].size(), c.rejected ? 1u : 0u);
    EXPECT_EQ(fresh.data_holds(secret), c.found);
  }
}

TEST_F(TeamServerPush, ATestWaitsForTheRequestItExpects) {
  // The mark is taken before the thread starts, so the request is found even if it arrives before
  // the wait begins.
  std::uint64_t mark = server.log_mark();
  std::thread later([&] { get("/v1/streams/" + stream.to_string() + "/state"); });
  auto seen = server.wait_for_request(
      mark, [](const TeamServer::Logged& l) { return l.path.ends_with("/state"); }, std::chrono::seconds(10));
  later.join();
  EXPECT_EQ(seen.method, "GET");
  // The request itself names no device; the log has the one that the token was issued for.
  EXPECT_EQ(seen.device, device.to_string());
  // The wait looks from the same mark, where there is a GET but no DELETE, so it runs its full 100
  // ms and then throws instead of returning another request.
  EXPECT_THROW(server.wait_for_request(
                   mark, [](const TeamServer::Logged& l) { return l.method == "DELETE"; },
                   std::chrono::milliseconds(100)),
               std::runtime_error);
}

}  // namespace
