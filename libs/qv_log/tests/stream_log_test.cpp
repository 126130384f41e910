/*
 * Checks the stream log from outside: how events are sealed, accepted, refused and ordered, and
 * how payloads are kept and read back. Peer plays a remote device with its own chain and hands out
 * sealed pairs, record makes local events through seal_next, and both kinds enter the log through
 * ingested. Later tests compare a log filled with reserved room against a plain one, and feed
 * packed or pre-sorted payloads through the calls that skip the payload check.
 */
#include "qv_log/stream_log.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "qv_model/payload.hpp"

namespace qv_log {
namespace {

using namespace qv_model;

const StreamId kStream = *StreamId::parse("00000000-0000-7000-8000-000000000001");
const StreamId kOther = *StreamId::parse("00000000-0000-7000-8000-000000000002");
// The two ids differ only in the last byte, aa before bb, so kLow goes first when clocks tie.
const DeviceId kLow = *DeviceId::parse("00000000-0000-7000-8000-0000000000aa");
const DeviceId kHigh = *DeviceId::parse("00000000-0000-7000-8000-0000000000bb");

// Equal bodies give equal bytes and so one hash, which the test of shared payloads relies on.
Payload chat(const std::string& body) { return *to_payload(Chat{.body = body}); }

// A device's chain written by hand, as a peer's events arrive.
struct Peer {
  DeviceId device;
  StreamId stream = kStream;
  std::vector<Event> sent;

  // Seals the next event at a time the test picks and adds it to sent whether or not a log takes
  // it, so a test can hold events back while the links between them stay right.
  std::pair<Event, Payload> next(Hlc hlc, const std::string& body = "x", Kind kind = KnownKind::chat) {
    Payload payload = chat(body);
    Header header{.stream = stream,
                  .device = device,
                  .device_seq = sent.size() + 1,
                  .prev = sent.empty() ? std::nullopt : std::optional<Hash32>(sent.back().id()),
                  .hlc = hlc,
                  .author = "peer",
                  .kind = kind,
                  .txn = TxnId::new_(),
                  .payload_hash = payload.hash(),
                  .payload_len = payload.bytes.size()};
    Event event = *Event::seal(header);
    sent.push_back(event);
    return {event, payload};
  }
};

// Copies the event before it is moved into the log, so that callers can compare ids afterwards.
// New or already held makes no difference here; a refusal fails the test.
Event ingested(StreamLog& log, std::pair<Event, Payload> sealed) {
  Event event = sealed.first;
  auto result = log.ingest(std::move(sealed.first), std::move(sealed.second));
  EXPECT_TRUE(result) << result.error().text();
  return event;
}

Event record(StreamLog& log, const DeviceId& device, std::uint64_t now_ms, Kind kind = KnownKind::chat) {
  auto sealed = log.seal_next(device, chat("local"), kind, "me", TxnId::new_(), now_ms);
  EXPECT_TRUE(sealed);
  return ingested(log, std::move(*sealed));
}

TEST(StreamLog, StartsEmpty) {
  StreamLog log(kStream);
  EXPECT_TRUE(log.ordered().empty());
  EXPECT_EQ(log.first(), nullptr);
  EXPECT_EQ(log.last(), nullptr);
  EXPECT_TRUE(log.version_vector().empty());
  EXPECT_EQ(log.count_of(KnownKind::chat), 0u);
  EXPECT_EQ(log.count_of(Kind::open("custom")), 0u);
  EXPECT_EQ(log.clock(), (Hlc{0, 0}));
}

TEST(StreamLog, SealsTheNextLocalEvent) {
  StreamLog log(kStream);
  auto first = log.seal_next(kLow, chat("a"), KnownKind::chat, "me", TxnId::new_(), 5000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.header().device_seq, 1u);
  EXPECT_FALSE(first->first.header().prev);
  EXPECT_EQ(first->first.header().hlc, (Hlc{5000, 0}));
  EXPECT_EQ(first->first.header().payload_len, first->second.bytes.size());
  EXPECT_TRUE(first->second.matches(first->first.header()));
  Event one = ingested(log, std::move(*first));

  // A peer's clock ran ahead: the local clock keeps its wall time and counts on.
  Peer peer{kHigh};
  ingested(log, peer.next({9000, 4}));
  // 6000 is behind the 9000 taken from the peer, so the wall time stays at 9000 and the count goes
  // from 4 to 5.
  Event two = record(log, kLow, 6000);
  EXPECT_EQ(two.header().hlc, (Hlc{9000, 5}));
  EXPECT_EQ(two.header().device_seq, 2u);
  // The link is to this device's own last event, not to the peer's event that came between.
  EXPECT_EQ(two.header().prev, one.id());
  // 9500 is past 9000, so the count starts again at 0.
  EXPECT_EQ(record(log, kLow, 9500).header().hlc, (Hlc{9500, 0}));
}

TEST(StreamLog, SealingTwiceWithoutIngestingForks) {
  StreamLog log(kStream);
  // Nothing is ingested between the two calls, so both events claim sequence 1 with no previous
  // event, while their payloads make them differ.
  auto a = log.seal_next(kLow, chat("a"), KnownKind::chat, "me", TxnId::new_(), 1);
  auto b = log.seal_next(kLow, chat("b"), KnownKind::chat, "me", TxnId::new_(), 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->first.header().device_seq, b->first.header().device_seq);
  Event held = a->first;
  ingested(log, std::move(*a));
  auto refused = log.ingest(b->first, b->second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IngestError::fork(kLow, 1));
  // The event that got the place is offered again: a repeat, not a fork, so the result is true.
  auto again = log.ingest(held, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

TEST(StreamLog, IngestRefusesWhatWouldBreakAChain) {
  Peer peer{kHigh};
  // The log in each case below holds only first and so expects sequence 2; second and third are
  // material for events that do not fit.
  auto first = peer.next({10, 0});
  auto second = peer.next({11, 0});
  auto third = peer.next({12, 0});
  Peer stranger{kHigh};
  stranger.stream = kOther;

  // Changes a header and seals it again, so the event is whole in itself and it is left to the
  // log's own checks to refuse it.
  auto with_header = [](const Event& event, auto change) {
    Header header = event.header();
    change(header);
    return *Event::seal(header);
  };
  Payload wrong = chat("something else");
  struct Case {
    std::string name;
    Event event;
    std::optional<Payload> payload;
    IngestError error;
    std::string text;
  };
  const std::string device = kHigh.to_string();
  std::vector<Case> cases = {
      {"another stream", stranger.next({1, 0}).first, std::nullopt, IngestError::wrong_stream(kOther),
       "event belongs to stream " + kOther.to_string()},
      {"a payload of another event", second.first, wrong, IngestError::payload_mismatch(),
       "payload does not match its header"},
      {"a mismatched payload on a held event", first.first, wrong, IngestError::payload_mismatch(),
       "payload does not match its header"},
      {"sequence 0", with_header(third.first, [](Header& h) { h.device_seq = 0; }), std::nullopt,
       IngestError::gap(kHigh, 2, 0), "device " + device + " expected seq 2, got 0"},
      {"a gap", third.first, std::nullopt, IngestError::gap(kHigh, 2, 3), "device " + device + " expected seq 2, got 3"},
      {"another event at a held place", with_header(first.first, [](Header& h) { h.author = "forger"; }), std::nullopt,
       IngestError::fork(kHigh, 1), "device " + device + " seq 1 already holds a different event"},
      {"no link to the previous event", with_header(second.first, [](Header& h) { h.prev.reset(); }), std::nullopt,
       IngestError::bad_prev(kHigh, 2), "device " + device + " seq 2 does not link to the previous event"},
      {"a link to some other event", with_header(second.first, [&](Header& h) { h.prev = Hash32::of(wrong.bytes); }),
       std::nullopt, IngestError::bad_prev(kHigh, 2), "device " + device + " seq 2 does not link to the previous event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamLog log(kStream);
    ingested(log, first);
    // Taken after the first event, to show that a refusal leaves both the event count and the
    // generation alone.
    std::uint64_t generation = log.generation();
    auto result = log.ingest(c.event, c.payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log.generation(), generation);
  }

  StreamLog log(kStream);
  // Sequence 1 fits an empty log, so the previous event it names is the one thing wrong.
  Event with_prev = with_header(first.first, [&](Header& h) { h.prev = second.first.id(); });
  auto linked_first = log.ingest(with_prev, std::nullopt);
  ASSERT_FALSE(linked_first);
  EXPECT_EQ(linked_first.error(), IngestError::bad_prev(kHigh, 1));
  EXPECT_EQ(IngestError::gap(kHigh, 2, 3).debug(), "Gap { device: DeviceId(" + device + "), expected: 2, got: 3 }");
}

TEST(StreamLog, IngestingAHeldEventChangesNothingButAMissingPayload) {
  StreamLog log(kStream);
  Peer peer{kHigh};
  auto first = peer.next({10, 0});
  ASSERT_TRUE(log.ingest(first.first, first.second));
  std::uint64_t generation = log.generation();
  auto again = log.ingest(first.first, first.second);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  // Event and payload were both held already, so a view has nothing new to show.
  EXPECT_EQ(log.generation(), generation);
  EXPECT_EQ(log.size(), 1u);

  // A header first, its payload later: the payload is checked and then kept.
  auto second = peer.next({11, 0}, "late");
  ASSERT_TRUE(log.ingest(second.first, std::nullopt));
  EXPECT_EQ(log.payload(second.first.header().payload_hash), nullptr);
  generation = log.generation();
  auto late = log.ingest(second.first, second.second);
  ASSERT_TRUE(late);
  // True because the event was held, even though this call stored its payload.
  EXPECT_TRUE(*late);
  ASSERT_NE(log.payload(second.first.header().payload_hash), nullptr);
  EXPECT_NE(log.generation(), generation) << "what a view shows of the event has changed";
  EXPECT_EQ(log.size(), 2u);
}

TEST(StreamLog, OrdersByClockThenDeviceThenSequence) {
  StreamLog log(kStream);
  Peer low{kLow}, high{kHigh};
  Event b1 = ingested(log, high.next({20, 0}));
  Event a1 = ingested(log, low.next({20, 0}));   // same clock: the lower device id first
  Event a2 = ingested(log, low.next({20, 0}));   // same clock and device: by sequence
  Event b2 = ingested(log, high.next({30, 0}, "x", KnownKind::prompt));
  Event a3 = ingested(log, low.next({5, 0}));    // older than everything: goes first
  // a3 is kLow's third event but carries the oldest clock, so it comes before a1 and a2: sequence
  // decides only between equal clocks of one device. At clock 20 a1 and a2 come before b1,
  // although b1 arrived first.
  std::vector<Hash32> expected = {a3.id(), a1.id(), a2.id(), b1.id(), b2.id()};
  std::vector<Hash32> got;
  for (const Event* event : log.ordered()) got.push_back(event->id());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(log.first()->id(), a3.id());
  EXPECT_EQ(log.last()->id(), b2.id());
  EXPECT_EQ(log.ordered_at(1)->id(), a1.id());
  EXPECT_EQ(log.ordered_at(5), nullptr);

  EXPECT_EQ(log.count_of(KnownKind::chat), 4u);
  EXPECT_EQ(log.ordered_of(KnownKind::chat).front()->id(), a3.id());
  // Chat alone runs a3, a1, a2, b1, so index 3 is b1 and index 4 is past the end.
  EXPECT_EQ(log.ordered_of_at(KnownKind::chat, 3)->id(), b1.id());
  EXPECT_EQ(log.ordered_of_at(KnownKind::chat, 4), nullptr);
  const Kind one_kind[] = {KnownKind::prompt};
  EXPECT_EQ(log.ordered_of_kinds(one_kind), log.ordered_of(KnownKind::prompt));
  // Prompt is named first but its event is the newest; the result must follow the log's order, not
  // that of the request.
  const Kind both[] = {KnownKind::prompt, KnownKind::chat};
  got.clear();
  for (const Event* event : log.ordered_of_kinds(both)) got.push_back(event->id());
  EXPECT_EQ(got, expected);
  // The late event at 5 does not turn the clock back from 30.
  EXPECT_EQ(log.clock(), (Hlc{30, 0}));
}

TEST(StreamLog, OpenKindsAreListedByName) {
  StreamLog log(kStream);
  // The two calls make separate Kind objects; the name alone brings their events together in one
  // list.
  record(log, kLow, 1, Kind::open("later_kind"));
  record(log, kLow, 2, Kind::open("later_kind"));
  EXPECT_EQ(log.count_of(Kind::open("later_kind")), 2u);
  EXPECT_EQ(log.count_of(Kind::open("chat")), 0u);
  EXPECT_EQ(log.count_of(KnownKind::chat), 0u);
}

TEST(StreamLog, VersionVectorAndMissingEvents) {
  StreamLog log(kStream);
  Peer high{kHigh};
  Event b1 = ingested(log, high.next({1, 0}));
  Event a1 = record(log, kLow, 2);
  Event a2 = record(log, kLow, 3);
  auto without_payload = high.next({4, 0}, "never sent");
  ASSERT_TRUE(log.ingest(without_payload.first, std::nullopt));

  // Two events each: the one without a payload counts as well.
  EXPECT_EQ(log.version_vector(), (VersionVector{{kLow, 2}, {kHigh, 2}}));
  // An empty vector stands for a peer that holds nothing, so all four events come back.
  auto all = log.missing_for({});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first.id(), a1.id());  // device byte order, then sequence
  EXPECT_EQ(all[1].first.id(), a2.id());
  EXPECT_EQ(all[2].first.id(), b1.id());
  EXPECT_TRUE(all[2].second.has_value());
  EXPECT_EQ(all[3].first.id(), without_payload.first.id());
  EXPECT_FALSE(all[3].second.has_value());

  // The peer has 1 of kLow's two events and names 9 for kHigh, which has two here, so a2 is
  // missing and nothing of kHigh is.
  auto some = log.missing_for({{kLow, 1}, {kHigh, 9}});
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].first.id(), a2.id());
  EXPECT_EQ(log.chain(kLow).size(), 2u);
  EXPECT_TRUE(log.chain(*DeviceId::parse("00000000-0000-7000-8000-0000000000cc")).empty());
}

TEST(StreamLog, GenerationsAreNeverHandedOutTwice) {
  StreamLog a(kStream);
  StreamLog b(kStream);
  // Both logs are empty and of one stream, yet a number remembered from one must not match the
  // other.
  EXPECT_NE(a.generation(), b.generation());
  std::uint64_t before = a.generation();
  record(a, kLow, 1);
  EXPECT_GT(a.generation(), before);
  EXPECT_NE(a.generation(), b.generation());
}

// A load makes room for a stream's chains before their events come, for a
// device the log holds already, one it does not, and one named twice; the log
// it fills is the one it would be without the room.
TEST(StreamLog, RoomMadeAheadChangesNothingItHolds) {
  Peer low{kLow};
  Peer high{kHigh};
  std::vector<std::pair<Event, Payload>> events;
  // kLow gets times 1, 3, 5 and kHigh 2, 4, 6: three events each, arriving in turn.
  for (std::uint64_t t = 1; t <= 6; ++t) events.push_back(t % 2 ? low.next({t, 0}) : high.next({t, 0}));
  StreamLog plain(kStream);
  StreamLog roomy(kStream);
  ingested(plain, events[0]);
  // Gives roomy a kLow event before the room is made, so that reserve meets a device that already
  // has a chain.
  ingested(roomy, events[0]);
  // kLow holds 1 and asks for 3 more. For kHigh the count of 4 is not added to the 1 before it,
  // and still covers its three events.
  const std::pair<DeviceId, std::size_t> room[] = {{kLow, 3}, {kHigh, 1}, {kHigh, 4}};
  roomy.reserve(6, room);
  // The room a load maps for events it has read is where they then go.
  auto high_room = roomy.chain_room(kHigh, 1, 3);
  EXPECT_EQ(high_room.size(), 3 * sizeof(Event));
  // Sequences start at 1, so a range from 0 has no place; neither has the device below, which was
  // never named to reserve.
  EXPECT_TRUE(roomy.chain_room(kHigh, 0, 3).empty());
  EXPECT_TRUE(roomy.chain_room(*DeviceId::parse("00000000-0000-7000-8000-0000000000cc"), 1, 3).empty());
  for (std::size_t i = 1; i < events.size(); ++i) {
    ingested(plain, events[i]);
    ingested(roomy, events[i]);
  }
  // kHigh's first event took the reserved chain over and its three events fit the room, so the
  // buffer has not moved.
  EXPECT_EQ(high_room.data(), reinterpret_cast<const std::byte*>(roomy.chain(kHigh).data()));
  auto ids = [](const std::vector<const Event*>& list) {
    std::vector<Hash32> out;
    for (const Event* event : list) out.push_back(event->id());
    return out;
  };
  EXPECT_EQ(ids(roomy.ordered()), ids(plain.ordered()));
  EXPECT_EQ(roomy.version_vector(), plain.version_vector());
  for (const DeviceId& device : {kLow, kHigh}) {
    ASSERT_EQ(roomy.chain(device).size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(roomy.chain(device)[i].id(), plain.chain(device)[i].id());
  }
}

TEST(StreamLog, PayloadsAreHeldOncePerHash) {
  StreamLog log(kStream);
  Peer peer{kHigh};
  auto one = peer.next({1, 0}, "same");
  auto two = peer.next({2, 0}, "same");
  ingested(log, one);
  // Brings the same bytes under the same hash, so this payload takes the place of the first and
  // reads the same.
  ingested(log, two);
  const Payload* held = log.payload(one.second.hash());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, one.second);
}

TEST(StreamLog, PackedPayloadsReadAsTheirBytesWhereverTheirFrameIs) {
  Peer peer{kHigh};
  auto sealed = peer.next({1, 0}, std::string(600, 'a'));
  const Bytes& bytes = sealed.second.bytes;
  Bytes frame(ZSTD_compressBound(bytes.size()));
  // Compressing needed room for the worst case; this cuts the buffer down to the frame itself.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3));
  struct Case {
    std::string name;
    std::function<StoredPayload()> stored;
  };
  const std::vector<Case> cases = {
      {"a frame of its own", [&] { return StoredPayload(Packed{frame, bytes.size()}); }},
      {"a frame among others in a shared block", [&] {
         // Other bytes before it, and the block's other holder gone before the payload is read.
         auto block = std::make_shared<Bytes>(Bytes(7, 0xee));
         block->insert(block->end(), frame.begin(), frame.end());
         std::shared_ptr<const std::uint8_t> at(block, block->data() + 7);
         return StoredPayload(SharedFrame{at, frame.size(), bytes.size()});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StreamLog> log(kStream);
    // ingest takes only a plain payload, which it compares with the header, so a packed one enters
    // here.
    ASSERT_TRUE(log->ingest_matched(sealed.first, c.stored()));
    // Copied while the payload is still packed, and the source is destroyed before the read, so
    // the copy must hold the frame by itself.
    StreamLog copy = *log;
    log.reset();
    const Payload* held = copy.payload(sealed.second.hash());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, sealed.second);
  }
}

TEST(StreamLog, PayloadsKeptAtOnceAndOneAtATimeAreFoundAlike) {
  // As a load keeps them: headers first, then every payload in one list in hash order.
  StreamLog log(kStream);
  Peer peer{kHigh};
  std::vector<std::pair<Event, Payload>> loaded;
  for (int i = 0; i < 5; ++i) loaded.push_back(peer.next({static_cast<std::uint64_t>(i + 1), 0}, "loaded " + std::to_string(i)));
  HeldPayloads::Entries entries;
  for (const auto& [event, payload] : loaded) {
    ASSERT_TRUE(log.ingest_matched(event, std::nullopt));
    entries.emplace_back(payload.hash(), payload);
  }
  // keep_payloads needs hash order for its binary search, and the peer made these in time order.
  std::ranges::sort(entries, {}, &HeldPayloads::Entry::first);
  log.keep_payloads(std::move(entries));
  // Then the stream goes on: a new event with its payload, and a late payload of an event held without one.
  auto recorded = peer.next({10, 0}, "recorded");
  // This payload and the late one go into the map beside the sorted list, so the checks below
  // reach both stores, in the log and in its copy.
  ingested(log, recorded);
  auto late = peer.next({11, 0}, "late");
  ASSERT_TRUE(log.ingest(late.first, std::nullopt));
  ASSERT_TRUE(log.ingest(late.first, late.second));

  StreamLog copy = log;
  for (const StreamLog* held : {&log, &copy}) {
    for (const auto& [event, payload] : loaded) {
      const Payload* found = held->payload(payload.hash());
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, payload);
    }
    for (const auto* sealed : {&recorded, &late}) {
      const Payload* found = held->payload(sealed->second.hash());
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, sealed->second);
    }
    EXPECT_EQ(held->payload(chat("never kept").hash()), nullptr);
  }
}

}  // namespace
}  // namespace qv_log
