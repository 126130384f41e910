// What this device owes the team server of a stream, and the teammates'
// events it takes in from there.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "../engine/engine_fixture.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core {
namespace {

using testing::EngineFixture;

// Checks both directions of the exchange between this device's engine and a server-side log of the
// same stream. The tests seal events in the fixture's `Remote`, hand them to
// `sync::ingest_remote`, and read back what the engine now holds; for the way out they compare the
// result of `sync::outgoing` with device numbers written by hand. The two logs must start from the
// same events, so `mirrored` comes after the engine's first posts and before any sealing. This
// string is joined from two literals at run time, so the source holds no single literal with the
// whole of it.
const std::string kSecret = "AKIA" + std::string("IOSFODNN7EXAMPLE");

class EngineSync : public EngineFixture {
 protected:
  // The server's copy of a stream: events of any device, sealed in order.
  struct Remote {
    explicit Remote(qv_model::StreamId id) : log(id) {}
    qv_log::StreamLog log;

    // Sealing and ingesting go together: the log must hold an event before the next one of that
    // device can be sealed after it. A caller may drop a returned pair to leave a gap in what the
    // engine is offered, while this log stays whole.
    sync::EventPair seal(const qv_model::DeviceId& device, const std::string& body, std::uint64_t now_ms = 9000) {
      auto payload = qv_model::to_payload(qv_model::Chat{.body = body});
      auto sealed = log.seal_next(device, *payload, qv_model::KnownKind::chat, "ada", qv_model::TxnId::new_(), now_ms);
      EXPECT_TRUE(sealed);
      EXPECT_TRUE(log.ingest(sealed->first, sealed->second));
      return {sealed->first, sealed->second};
    }
  };

  // The stream as this engine holds it, with the server holding the same.
  Remote mirrored(const std::string& stream) {
    // The parsed id is dereferenced unchecked, so `stream` must be the text of a valid id, as
    // `new_stream` returns.
    Remote remote(*qv_model::StreamId::parse(stream));
    // An empty vector claims nothing is held, so the log hands over everything it has.
    for (auto& [event, payload] : (*engine().log(stream))->missing_for({})) {
      EXPECT_TRUE(remote.log.ingest(event, payload));
    }
    return remote;
  }

  std::vector<std::string> chats(const std::string& stream) {
    std::vector<std::string> bodies;
    const auto& log = **engine().log(stream);
    for (const qv_model::Event* event : log.ordered_of(qv_model::KnownKind::chat)) {
      auto chat = qv_log::decoded<qv_model::Chat>(log, *event);
      // A chat without its payload stays in the list under a marker, so a test sees both that the
      // event was taken and where it stands in the order.
      bodies.push_back(chat ? chat->body : "(no payload)");
    }
    return bodies;
  }

  std::string device_text() { return engine().device().to_string(); }
};

TEST_F(EngineSync, OutgoingIsThisDevicesEventsBeyondTheServersVector) {
  std::string stream = new_stream();
  // The stream's start already took number 1 of this device, so the three chats are 2, 3 and 4.
  for (const char* body : {"one", "two", "three"}) ASSERT_TRUE(engine().post_chat(stream, body, 2000));
  const qv_model::DeviceId other = qv_model::DeviceId::new_();
  Remote remote = mirrored(stream);
  // With a teammate's event in the engine's log as well, the cases below show that `outgoing`
  // leaves it out even when the server's vector does not name that device.
  ASSERT_TRUE(sync::ingest_remote(engine(), stream, {remote.seal(other, "theirs")}));

  struct Case {
    const char* what;
    std::map<std::string, std::uint64_t> devices;
    std::vector<std::uint64_t> sent;
  };
  // A device's number in the map is the last one the server holds: with 2 there, 3 and 4 are still
  // owed. A device absent from the map counts as 0.
  const std::vector<Case> cases = {
      {"the server holds nothing", {}, {1, 2, 3, 4}},
      {"it holds the first two", {{device_text(), 2}}, {3, 4}},
      {"a key that is no device id counts for nothing", {{"not-a-device", 9}, {device_text(), 3}}, {4}},
      {"it holds everything", {{device_text(), 4}, {other.to_string(), 1}}, {}},
  };
  for (const Case& c : cases) {
    auto pairs = sync::outgoing(engine(), stream, c.devices);
    ASSERT_TRUE(pairs) << c.what;
    std::vector<std::uint64_t> sent;
    for (const auto& [event, payload] : *pairs) {
      EXPECT_EQ(event.header().device, engine().device()) << c.what << ": only this device's own events go";
      EXPECT_TRUE(payload) << c.what;
      sent.push_back(event.header().device_seq);
    }
    EXPECT_EQ(sent, c.sent) << c.what;
  }
  EXPECT_EQ(sync::outgoing(engine(), "nope", {}).error().text(), "unknown stream nope");
}

TEST_F(EngineSync, ASecretIsWithheldBeforeItGoesAndTravelsWithoutItsPayload) {
  std::string stream = new_stream();
  // Posting succeeds with the secret in the text; the withholding shows only once `outgoing` is
  // asked for the events.
  ASSERT_TRUE(engine().post_chat(stream, "the key is " + kSecret, 2000));
  auto pairs = sync::outgoing(engine(), stream, {});
  ASSERT_TRUE(pairs) << pairs.error().text();
  ASSERT_EQ(pairs->size(), 3u) << "the stream's start, the chat and the redaction sealed for it";
  EXPECT_TRUE((*pairs)[0].second);
  EXPECT_FALSE((*pairs)[1].second) << "the chat goes with its header alone";
  EXPECT_EQ((*pairs)[2].first.header().kind, qv_model::KnownKind::redact);
  EXPECT_TRUE((*pairs)[2].second);
  // The first call changed the stream by sealing a redaction, so a repeat that did so again would
  // return 4.
  EXPECT_EQ(sync::outgoing(engine(), stream, {})->size(), 3u) << "a second look seals no second redaction";
}

TEST_F(EngineSync, IngestTakesTeammatesEventsDeviceByDeviceAndSkipsWhatItMustNot) {
  std::string stream = new_stream();
  ASSERT_TRUE(engine().post_chat(stream, "mine", 2000));
  const qv_model::DeviceId ada = qv_model::DeviceId::new_(), bo = qv_model::DeviceId::new_();
  Remote remote = mirrored(stream);
  std::vector<sync::EventPair> page;
  // Three rounds for two devices make the six events counted below, numbered 1 to 3 for each
  // device.
  for (int i = 0; i < 3; ++i) {
    page.push_back(remote.seal(ada, "ada " + std::to_string(i)));
    page.push_back(remote.seal(bo, "bo " + std::to_string(i)));
  }
  // A fixed seed gives the same shuffled page on each run, so a failure can be repeated.
  std::ranges::shuffle(page, std::mt19937(7));
  auto taken = sync::ingest_remote(engine(), stream, page);
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(*taken, 6u) << "each device's events offered in sequence order, whatever the page's order";
  EXPECT_EQ(*sync::ingest_remote(engine(), stream, page), 0u) << "events held already count for nothing";

  // This device's own event, that it does not hold, would take its next number.
  sync::EventPair forged = remote.seal(engine().device(), "not mine");
  // The payload is dropped only from the pair handed over; the event is ada's number 4 and follows
  // directly on the 3 already taken.
  sync::EventPair without = remote.seal(ada, "no payload");
  without.second.reset();
  Remote stray(qv_model::StreamId::new_());
  sync::EventPair elsewhere = stray.seal(ada, "another stream's");
  (void)remote.seal(bo, "skipped over");
  // The engine holds bo's events up to 3 and is not given 4, so this number 5 has nothing to link
  // to.
  sync::EventPair after_gap = remote.seal(bo, "after a gap");
  auto mixed = sync::ingest_remote(engine(), stream, {forged, without, elsewhere, after_gap});
  ASSERT_TRUE(mixed) << mixed.error().text();
  EXPECT_EQ(*mixed, 1u) << "only the event without its payload links";
  // The stream's start and "mine" are numbers 1 and 2 of this device, and the forged event carries
  // 3. Had it been taken, 3 would no longer be free for this post.
  ASSERT_TRUE(engine().post_chat(stream, "mine again", 3000)) << "this device still records";

  start();  // everything taken is in the store, and nothing else
  EXPECT_EQ(chats(stream), (std::vector<std::string>{"mine", "ada 0", "bo 0", "ada 1", "bo 1", "ada 2", "bo 2",
                                                     "(no payload)", "mine again"}));
}

TEST_F(EngineSync, IngestIntoAStreamNotHeldStartsItsLog) {
  const qv_model::StreamId id = qv_model::StreamId::new_();
  Remote remote(id);
  auto meta = qv_model::to_payload(qv_model::StreamMeta{.title = "theirs"});
  // `Remote::seal` makes chats only, so the opening metadata event is sealed on the log directly.
  // It is the device's first event, which lets it start an empty log.
  auto first = remote.log.seal_next(qv_model::DeviceId::new_(), *meta, qv_model::KnownKind::stream_meta, "ada",
                                    qv_model::TxnId::new_(), 1000);
  ASSERT_TRUE(first);
  EXPECT_EQ(*sync::ingest_remote(engine(), id.to_string(), {{first->first, first->second}}), 1u);
  EXPECT_EQ(engine().summary(**engine().log(id.to_string())).title, "theirs");
  EXPECT_EQ(sync::ingest_remote(engine(), "nope", {}).error().text(), "unknown stream nope");
}

TEST_F(EngineSync, FollowMakesAnEmptySharedLogAndForgetsTheRemovedMark) {
  const std::string id = qv_model::StreamId::new_().to_string();
  // The mark is set beforehand, so the check of `is_removed` further down proves that `follow`
  // cleared it.
  ASSERT_TRUE(engine().store().set_setting("removed:" + id, "1"));
  ASSERT_TRUE(sync::follow(engine(), id));
  EXPECT_EQ((*engine().log(id))->size(), 0u);
  EXPECT_FALSE(*engine().is_removed(id));
  auto shared = engine().store().shared_streams();
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ(shared->front().stream.to_string(), id);
  // Following brings in no events by itself: the log is empty and the pull position stands at the
  // beginning.
  EXPECT_EQ(shared->front().pulled_through, 0);
  EXPECT_EQ(sync::follow(engine(), "nope").error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core
