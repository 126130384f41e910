/*
 * Tests sealing a header into bytes with an id, reading such bytes back, matching a payload to its
 * header, and the wording of codec errors. One sample header exists in three forms that must
 * agree: the struct, its bytes written by hand, and a list of key and value pairs. Sealing tests
 * start from the struct. Reading tests bend the bytes or the pairs by one step and hand them to
 * Event::from_bytes, which must yield a header or an exact error. An event that was read keeps the
 * bytes it came from, and its id is the hash of those bytes.
 */
#include "qv_model/event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "qv_testing/cbor_build.hpp"

namespace qv_model {
namespace {

using namespace testing;

// Counts up from the given byte, so run_from(0x10) is 10, 11 and so on to 1f. The cast wraps a
// start above 0xf0 past ff to 00.
std::array<std::uint8_t, 16> run_from(std::uint8_t first) {
  std::array<std::uint8_t, 16> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// The CBOR byte string for the same sixteen bytes that run_from gives. The local is not called
// `bytes`, as that name would hide the helper called on the next line.
Item id_item(std::uint8_t first) {
  auto raw_id = run_from(first);
  return bytes(Bytes(raw_id.begin(), raw_id.end()));
}

// A hash whose 32 bytes are all the same, which makes it easy to spell out in hand-written input.
Hash32 filled(std::uint8_t value) {
  Hash32 hash;
  hash.bytes.fill(value);
  return hash;
}

// The values here are repeated in kSampleBytes and sample_pairs, so a change to one of them must
// be made in all three. The three ids share no byte, so a mix-up of stream, device and txn shows
// in a comparison.
Header sample_header() {
  return Header{
      .v = 1,
      .stream = StreamId(run_from(0x00)),
      .device = DeviceId(run_from(0x10)),
      .device_seq = 1,
      .prev = std::nullopt,
      .hlc = {1700000000000, 3},
      .author = "me",
      .kind = KnownKind::chat,
      .txn = TxnId(run_from(0x20)),
      .payload_hash = filled(0xaa),
      .payload_len = 5,
  };
}

// The sample header's bytes, written out by hand from the header's layout.
const Bytes kSampleBytes = hex(
    "ab"
    "61 76 01"
    "66 73 74 72 65 61 6d 50 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
    "66 64 65 76 69 63 65 50 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f"
    "6a 64 65 76 69 63 65 5f 73 65 71 01"
    "64 70 72 65 76 f6"
    "63 68 6c 63 a2 67 77 61 6c 6c 5f 6d 73 1b 00 00 01 8b cf e5 68 00 67 63 6f 75 6e 74 65 72 03"
    "66 61 75 74 68 6f 72 62 6d 65"
    "64 6b 69 6e 64 64 63 68 61 74"
    "63 74 78 6e 50 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f"
    "6c 70 61 79 6c 6f 61 64 5f 68 61 73 68 58 20"
    "aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa aa"
    "6b 70 61 79 6c 6f 61 64 5f 6c 65 6e 05");

// The sample header as hand-made pairs, for variations the writer never makes.
std::vector<Pair> sample_pairs() {
  // The order counts: some tests reach entries by position, with 0 for `v`, 1 for `stream` and 6
  // for `author`. With eleven entries the map's head is a single byte, which other tests overwrite
  // in place.
  return {
      {"v", uint(1)},
      {"stream", id_item(0x00)},
      {"device", id_item(0x10)},
      {"device_seq", uint(1)},
      {"prev", null()},
      {"hlc", map({{"wall_ms", uint(1700000000000)}, {"counter", uint(3)}})},
      {"author", "me"},
      {"kind", "chat"},
      {"txn", id_item(0x20)},
      {"payload_hash", bytes(Bytes(32, 0xaa))},
      {"payload_len", uint(5)},
  };
}

// Swaps the value under one key in its own copy of the list, leaving the order alone. The key
// should occur at most once, because the value is moved into the match. A key that is not in the
// list changes nothing and raises no error, so a misspelt one hands back the plain sample.
std::vector<Pair> with(std::vector<Pair> pairs, std::string_view key, Item value) {
  for (auto& [k, v] : pairs) {
    // Keys are Items, so they are compared in encoded form: the wanted name is encoded as text
    // first.
    if (k.bytes == text(key).bytes) v = std::move(value);
  }
  return pairs;
}

// Drops the pairs whose encoded key matches. As in `with`, a key that is not found leaves the list
// as it was.
std::vector<Pair> without(std::vector<Pair> pairs, std::string_view key) {
  std::erase_if(pairs, [&](const Pair& pair) { return pair.first.bytes == text(key).bytes; });
  return pairs;
}

TEST(EventSeal, WritesTheExactHeaderBytesAndHashesThem) {
  auto event = Event::seal(sample_header());
  ASSERT_TRUE(event);
  // Compared as hex so that a failure prints readable digits.
  EXPECT_EQ(to_hex(event->bytes()), to_hex(kSampleBytes));
  EXPECT_EQ(event->id(), Hash32::of(kSampleBytes));
  EXPECT_EQ(event->header(), sample_header());
}

// Sealing the same header twice must give the same bytes and id, and a change to any one field
// must give another id.
TEST(EventSeal, EqualHeadersGiveEqualIdsAndEveryFieldCounts) {
  auto base = Event::seal(sample_header());
  auto again = Event::seal(sample_header());
  ASSERT_TRUE(base && again);
  EXPECT_EQ(base->bytes(), again->bytes());
  EXPECT_EQ(base->id(), again->id());

  // One entry for each header field, and two for `hlc`, which has two parts. A field added to the
  // header needs an entry here, or nothing shows that it reaches the id.
  std::vector<std::function<void(Header&)>> changes = {
      [](Header& h) { h.v = 0; },
      [](Header& h) { h.stream = StreamId(run_from(0x01)); },
      [](Header& h) { h.device = DeviceId(run_from(0x11)); },
      [](Header& h) { h.device_seq = 2; },
      [](Header& h) { h.prev = filled(0x01); },
      [](Header& h) { h.hlc.wall_ms += 1; },
      [](Header& h) { h.hlc.counter += 1; },
      [](Header& h) { h.author = "you"; },
      [](Header& h) { h.kind = KnownKind::prompt; },
      [](Header& h) { h.txn = TxnId(run_from(0x21)); },
      [](Header& h) { h.payload_hash = filled(0xab); },
      [](Header& h) { h.payload_len = 6; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    // Starts again from the sample each time, so that a differing id is due to this one change and
    // not to those before it.
    Header changed = sample_header();
    changes[i](changed);
    auto event = Event::seal(changed);
    ASSERT_TRUE(event);
    EXPECT_NE(event->id(), base->id());
  }
}

TEST(EventSeal, LaterEventsCarryThePreviousIdAsThirtyTwoBytes) {
  auto first = Event::seal(sample_header());
  ASSERT_TRUE(first);
  Header second = sample_header();
  second.device_seq = 2;
  second.prev = first->id();
  auto sealed = Event::seal(second);
  ASSERT_TRUE(sealed);
  // The head of the pair as it must stand in the sealed bytes: 64 and four letters for the key
  // `prev`, then 58 20 for a byte string of 32. The length takes a byte of its own because a CBOR
  // head holds only lengths up to 23.
  Bytes prev_pair = hex("64 70 72 65 76 58 20");
  prev_pair.insert(prev_pair.end(), first->id().bytes.begin(), first->id().bytes.end());
  // Looks for key, length and hash as one unbroken run, so a hash written as an array of integers
  // or as text would not be found.
  EXPECT_NE(std::search(sealed->bytes().begin(), sealed->bytes().end(), prev_pair.begin(), prev_pair.end()),
            sealed->bytes().end());
  auto read = Event::from_bytes(sealed->bytes());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header().prev, first->id());
}

TEST(EventRead, ReadsBackWhatWasSealed) {
  auto event = Event::from_bytes(kSampleBytes);
  ASSERT_TRUE(event) << event.error().text();
  EXPECT_EQ(event->header(), sample_header());
  EXPECT_EQ(event->bytes(), kSampleBytes);
  EXPECT_EQ(event->id(), Hash32::of(kSampleBytes));
}

// Seals each header and reads it back, expecting the same header, bytes and id. CBOR writes a
// number in the head up to 23, then in one, two, four or eight further bytes, and the cases sit on
// both sides of those steps.
TEST(EventRead, ReadsTheWritersOwnFormAtEveryWidth) {
  struct Case {
    std::string name;
    std::function<void(Header&)> change;
  };
  // The authors follow the same steps for lengths: 24 bytes is the first length that needs a byte
  // of its own, and 300 (298 letters and one character of two bytes) needs two.
  const std::vector<Case> cases = {
      {"numbers just below a wider head", [](Header& h) {
         // Each number is the largest for its width: 23 in the head, 255 in one byte, 65535 in two
         // and 4294967295 in four.
         h.device_seq = 23;
         h.hlc = {255, 65535};
         h.payload_len = 4294967295u;
       }},
      {"numbers at a wider head", [](Header& h) {
         // One more than each number above, so each moves up a width: 24 takes one byte, 256 two,
         // 65536 four and 4294967296 eight.
         h.device_seq = 24;
         h.hlc = {256, 65536};
         h.payload_len = 4294967296u;
       }},
      {"the largest numbers", [](Header& h) {
         h.device_seq = UINT64_MAX;
         h.hlc = {UINT64_MAX, UINT32_MAX};
         h.payload_len = UINT64_MAX;
       }},
      {"zeros and version 0", [](Header& h) {
         h.v = 0;
         h.device_seq = 0;
         h.hlc = {0, 0};
         h.payload_len = 0;
       }},
      {"a previous event", [](Header& h) { h.prev = filled(0x42); }},
      {"an empty author", [](Header& h) { h.author.clear(); }},
      {"an author of 24 bytes", [](Header& h) { h.author = std::string(24, 'a'); }},
      {"an author of 300 bytes, not all ASCII", [](Header& h) { h.author = std::string(298, 'a') + "\xc3\xa9"; }},
      {"an open kind", [](Header& h) { h.kind = Kind::open("merge_request"); }},
      {"an open kind that is empty", [](Header& h) { h.kind = Kind::open(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header header = sample_header();
    c.change(header);
    auto sealed = Event::seal(header);
    ASSERT_TRUE(sealed);
    auto read = Event::from_bytes(sealed->bytes());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->header(), header);
    // Checked apart from the header comparison, so the result does not hang on what equality of
    // kinds takes into account.
    EXPECT_EQ(read->header().kind.is_open(), header.kind.is_open());
    EXPECT_EQ(read->bytes(), sealed->bytes());
    EXPECT_EQ(read->id(), sealed->id());
  }
}

// Bytes one step from the writer's own form read as the same header, and keep
// their own bytes and id: were they taken for the writer's form, the event
// would stand for bytes other than those it was read from.
TEST(EventRead, KeepsTheBytesOfFormsOneStepFromTheWritersOwn) {
  // Cuts `length` bytes out at `at` and puts the given digits in their place, which may be longer.
  // replaced(0, 1, "b8 0b") turns the head ab into b8 0b, and both announce a map of eleven pairs.
  auto replaced = [](std::size_t at, std::size_t length, std::string_view digits) {
    Bytes b = kSampleBytes;
    Bytes in = hex(digits);
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), in.begin(), in.end());
    return b;
  };
  auto key_wide = [] {
    auto pairs = sample_pairs();
    // The key `v` with its length in a separate byte, 78 01 76, where the writer has 61 76.
    pairs[0].first = raw("78 01 76");
    return map(pairs).bytes;
  };
  struct Case {
    std::string name;
    Bytes bytes;
  };
  // Most of these spell a value with a longer head than it needs: 18 01 and 19 00 01 are both the
  // number 1, for which 01 is enough. An undefined `prev` is as long as a null one and differs
  // only in the byte itself.
  const std::vector<Case> cases = {
      {"a map head of two bytes", replaced(0, 1, "b8 0b")},
      {"a key whose length takes a byte of its own", key_wide()},
      {"a version in two bytes", map(with(sample_pairs(), "v", raw("18 01"))).bytes},
      {"a sequence number in three bytes", map(with(sample_pairs(), "device_seq", raw("19 00 01"))).bytes},
      {"a wall time in eight bytes where four hold it",
       map(with(sample_pairs(), "hlc", map({{"wall_ms", raw("1b 00 00 00 00 00 00 00 2a")}, {"counter", uint(3)}})))
           .bytes},
      {"a counter in five bytes", map(with(sample_pairs(), "hlc", map({{"wall_ms", uint(1700000000000)},
                                                                        {"counter", raw("1a 00 00 00 03")}})))
                                      .bytes},
      {"an author whose length takes a byte of its own", map(with(sample_pairs(), "author", raw("78 02 6d 65"))).bytes},
      {"a stream id with a long head", [] {
         // 58 10 puts the length 16 in a byte of its own, where the single byte 50 says the same.
         Bytes item = hex("58 10");
         auto id = run_from(0x00);
         item.insert(item.end(), id.begin(), id.end());
         return map(with(sample_pairs(), "stream", Item(item))).bytes;
       }()},
      {"a hash with a two-byte length", [] {
         // 59 00 20 gives the length 32 in two bytes, where 58 20 is enough.
         Bytes item = hex("59 00 20");
         item.insert(item.end(), 32, 0xaa);
         return map(with(sample_pairs(), "payload_hash", Item(item))).bytes;
       }()},
      {"prev undefined", map(with(sample_pairs(), "prev", undefined())).bytes},
      {"a payload length in two bytes", map(with(sample_pairs(), "payload_len", raw("18 05"))).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that came out equal to the sample would pass without testing anything, for example
    // after a misspelt key in `with`.
    ASSERT_NE(c.bytes, kSampleBytes);
    auto event = Event::from_bytes(c.bytes);
    ASSERT_TRUE(event) << event.error().text();
    Header expected = sample_header();
    // The sample's wall time is above 4294967295 and needs eight bytes anyway, so this case uses
    // 42 (2a) to have an overlong form at all. It is picked out by the start of its name, which
    // must stay in step with the list.
    if (c.name.starts_with("a wall time")) expected.hlc.wall_ms = 42;
    EXPECT_EQ(event->header(), expected);
    EXPECT_EQ(to_hex(event->bytes()), to_hex(c.bytes));
    EXPECT_EQ(event->id(), Hash32::of(c.bytes));
  }
}

// Forms further from the writer's own, each still read as a header. The expected header differs
// from case to case, so each case brings its own check, while the id and bytes are checked alike
// for all at the end.
TEST(EventRead, AcceptsWhatOtherWritersMayProduce) {
  auto reversed = sample_pairs();
  std::reverse(reversed.begin(), reversed.end());
  auto extra = sample_pairs();
  // The unknown key holds a map, an array and a tag inside each other, so the reader has to step
  // over the whole value to find the end of the map.
  extra.push_back({"later", map({{"nested", array({uint(1), tag(7, "x")})}})});
  auto kind_open = with(sample_pairs(), "kind", "merge_request");

  struct Case {
    std::string name;
    Bytes bytes;
    std::function<void(const Header&)> check;
  };
  std::vector<Case> cases = {
      {"keys in another order", map(reversed).bytes, [](const Header& h) { EXPECT_EQ(h, sample_header()); }},
      {"an unknown key with nested values", map(extra).bytes,
       [](const Header& h) { EXPECT_EQ(h, sample_header()); }},
      {"an indefinite map", [] {
         // Eleven pairs fit a one-byte head, so overwriting b[0] is enough to open a map of
         // unstated length. The ff at the end is then required to close it.
         Bytes b = map(sample_pairs()).bytes;
         b[0] = 0xbf;
         b.push_back(0xff);
         return b;
       }(),
       [](const Header& h) { EXPECT_EQ(h, sample_header()); }},
      {"no prev at all", map(without(sample_pairs(), "prev")).bytes,
       [](const Header& h) { EXPECT_FALSE(h.prev); }},
      {"prev undefined", map(with(sample_pairs(), "prev", undefined())).bytes,
       [](const Header& h) { EXPECT_FALSE(h.prev); }},
      {"version 0 reads like 1", map(with(sample_pairs(), "v", uint(0))).bytes,
       [](const Header& h) { EXPECT_EQ(h.v, 0); }},
      {"an unknown kind stays open", map(kind_open).bytes,
       [](const Header& h) {
         EXPECT_TRUE(h.kind.is_open());
         EXPECT_EQ(h.kind.as_str(), "merge_request");
       }},
      {"a sequence number of 0 is judged elsewhere", map(with(sample_pairs(), "device_seq", uint(0))).bytes,
       [](const Header& h) { EXPECT_EQ(h.device_seq, 0u); }},
      {"a tagged and chunked author", map(with(sample_pairs(), "author", tag(42, chunked_text({"m", "e"})))).bytes,
       [](const Header& h) { EXPECT_EQ(h.author, "me"); }},
      {"a byte-string key", [] {
         auto pairs = sample_pairs();
         // Entry 6 is `author`. Its key becomes a byte string of the same letters and must still
         // name the same field.
         pairs[6].first = bytes(std::string_view("author"));
         return map(pairs).bytes;
       }(),
       [](const Header& h) { EXPECT_EQ(h.author, "me"); }},
      {"ids as arrays of integers", [] {
         auto pairs = sample_pairs();
         Bytes ints;
         cbor::Writer w(ints);
         // Announces sixteen elements, so exactly sixteen numbers must follow for the item to be
         // whole.
         w.array(16);
         for (std::uint8_t b : run_from(0x00)) w.uint(b);
         pairs[1].second = Item(ints);
         return map(pairs).bytes;
       }(),
       [](const Header& h) { EXPECT_EQ(h.stream, StreamId(run_from(0x00))); }},
      {"a hash in chunks", map(with(sample_pairs(), "payload_hash",
                                     Item([] {
                                       // 5f opens a byte string in chunks, each 50 starts a chunk
                                       // of sixteen bytes, and ff closes it. The two chunks
                                       // together make the 32 bytes a hash needs.
                                       Bytes b{0x5f, 0x50};
                                       b.insert(b.end(), 16, 0xaa);
                                       b.push_back(0x50);
                                       b.insert(b.end(), 16, 0xaa);
                                       b.push_back(0xff);
                                       return b;
                                     }())))
                              .bytes,
       [](const Header& h) { EXPECT_EQ(h.payload_hash, filled(0xaa)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = Event::from_bytes(c.bytes);
    ASSERT_TRUE(event) << event.error().text();
    c.check(event->header());
    // The id stands for the bytes as given, never for a re-encoding.
    EXPECT_EQ(event->id(), Hash32::of(c.bytes));
    EXPECT_EQ(event->bytes(), c.bytes);
  }
}

// An event must carry its bytes and id along however it is handed on, whether they are in the
// writer's form or not.
TEST(EventRead, CopiesMovesAndAssignmentsKeepTheBytesOfEitherForm) {
  auto reversed = sample_pairs();
  std::reverse(reversed.begin(), reversed.end());
  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {{"the codec's own form", kSampleBytes}, {"another writer's form", map(reversed).bytes}};
  // Serves as the old value of the assignment targets. In the second case its bytes differ from
  // those assigned, so anything left over from it would show.
  auto other = Event::seal(sample_header());
  ASSERT_TRUE(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = Event::from_bytes(c.bytes);
    ASSERT_TRUE(read);
    Event copy = *read;
    Event assigned = *other;
    // The order matters: `copy` is assigned from before it is moved from, and `assigned` is moved
    // from last. Neither is looked at afterwards; the loop below checks only the source and the
    // two final holders.
    assigned = copy;
    Event moved = std::move(copy);
    Event move_assigned = *other;
    move_assigned = std::move(assigned);
    for (const Event* event : {&*read, &moved, &move_assigned}) {
      EXPECT_EQ(event->bytes(), c.bytes);
      EXPECT_EQ(event->id(), Hash32::of(c.bytes));
      EXPECT_EQ(*event, *read);
    }
  }
}

// Each input has to fail as a decode error with exactly the given text, so rewording a message
// means changing it here too.
TEST(EventRead, RefusesMalformedHeaders) {
  // Puts the deep value under an unknown key: the nesting limit holds even for values that the
  // header has no use for.
  auto deep = [] {
    Bytes nested(300, 0x81);  // 300 arrays of one, nested
    nested.push_back(0x00);
    auto pairs = sample_pairs();
    pairs.push_back({"deep", Item(nested)});
    return map(pairs).bytes;
  };
  // Loses the last byte, which is the value of `payload_len`. The input then ends where that
  // number should start, so the error names the cut length as its position.
  auto truncated = kSampleBytes;
  truncated.pop_back();
  auto trailing = kSampleBytes;
  trailing.push_back(0x00);
  struct Case {
    std::string name;
    Bytes bytes;
    std::string text;
  };
  const std::string decode = "header decode failed: ";
  // With both `stream` and `txn` absent, the error names only `stream`, the earlier of the two in
  // the header. 4294967296 is the first number too large for the 32-bit counter.
  std::vector<Case> cases = {
      {"no txn", map(without(sample_pairs(), "txn")).bytes, decode + "missing field `txn`"},
      {"no stream and no txn", map(without(without(sample_pairs(), "txn"), "stream")).bytes,
       decode + "missing field `stream`"},
      {"no hlc counter", map(with(sample_pairs(), "hlc", map({{"wall_ms", uint(1)}}))).bytes,
       decode + "missing field `counter`"},
      {"a counter beyond 32 bits", map(with(sample_pairs(), "hlc", map({{"wall_ms", uint(1)}, {"counter", uint(4294967296)}}))).bytes,
       decode + "invalid value: integer `4294967296`, expected u32"},
      {"a negative wall time", map(with(sample_pairs(), "hlc", map({{"wall_ms", sint(-1)}, {"counter", uint(0)}}))).bytes,
       decode + "unexpected negative integer"},
      {"a repeated key", [] {
         auto pairs = sample_pairs();
         // The second `author` is well formed in itself; it is refused because the key has already
         // been seen.
         pairs.push_back({"author", "again"});
         return map(pairs).bytes;
       }(),
       decode + "duplicate field `author`"},
      {"a hash of 33 bytes", map(with(sample_pairs(), "payload_hash", bytes(Bytes(33, 1)))).bytes,
       decode + "invalid length 33, expected 32 bytes"},
      {"a hash of 31 bytes", map(with(sample_pairs(), "prev", bytes(Bytes(31, 1)))).bytes,
       decode + "invalid length 31, expected 32 bytes"},
      {"a hash as text", map(with(sample_pairs(), "payload_hash", text(std::string(64, 'a')))).bytes,
       decode + "invalid type: string, expected 32 bytes"},
      {"a stream id of 15 bytes", map(with(sample_pairs(), "stream", bytes(Bytes(15, 1)))).bytes,
       decode + "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
      {"a stream id as text", map(with(sample_pairs(), "stream", "00010203-0405-0607-0809-0a0b0c0d0e0f")).bytes,
       decode + "invalid type: string, expected bytes"},
      {"a kind as bytes", map(with(sample_pairs(), "kind", bytes(std::string_view("chat")))).bytes,
       decode + "invalid type: bytes, expected a string"},
      {"a kind as an integer", map(with(sample_pairs(), "kind", uint(17))).bytes,
       decode + "invalid type: integer `17`, expected a string"},
      {"a kind as null", map(with(sample_pairs(), "kind", null())).bytes, decode + "invalid type: null, expected a string"},
      {"an integer key", [] {
         auto pairs = sample_pairs();
         // An unknown key is passed over when it is text, but a key that is an integer is refused.
         pairs.push_back({uint(5), uint(1)});
         return map(pairs).bytes;
       }(),
       decode + "invalid type: integer `5`, expected str or bytes"},
      {"a version beyond 16 bits", map(with(sample_pairs(), "v", uint(70000))).bytes,
       decode + "invalid value: integer `70000`, expected u16"},
      {"an array of the eleven values", [] {
         Bytes b = map(sample_pairs()).bytes;
         // 8b is the head of an array of eleven. Only the first byte changes, and the error is
         // about the type, not about the items that follow.
         b[0] = 0x8b;
         return b;
       }(),
       decode + "invalid type: sequence, expected map"},
      {"nesting beyond 256 levels", deep(), decode + "nesting limit of 256 levels exceeded"},
      {"cut short", truncated, decode + "unexpected end of input at byte " + std::to_string(truncated.size())},
      {"invalid UTF-8 in the author", map(with(sample_pairs(), "author", Item(hex("62 c3 28")))).bytes,
       decode + "invalid UTF-8 in a text string"},
      {"an unknown simple value", [] {
         auto pairs = sample_pairs();
         // f0 encodes simple value 16. It is refused although its key is unknown, so skipping a
         // value still involves checking it.
         pairs.push_back({"odd", raw("f0")});
         return map(pairs).bytes;
       }(),
       decode + "invalid type: simple value 16, expected known simple value"},
      // Bytes after the map would let one header stand under many ids.
      {"bytes after the map", trailing, decode + "1 bytes after the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = Event::from_bytes(c.bytes);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().variant(), CodecError::Variant::Decode);
    EXPECT_EQ(event.error().text(), c.text);
  }
}

// Version 2 is the first one refused and 65535 the largest that fits the field. They get a variant
// of their own, unlike 70000, which does not fit in 16 bits and counts as a decode error.
TEST(EventRead, RefusesLaterVersions) {
  for (std::uint64_t version : {2u, 3u, 65535u}) {
    SCOPED_TRACE(version);
    auto event = Event::from_bytes(map(with(sample_pairs(), "v", uint(version))).bytes);
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().variant(), CodecError::Variant::UnsupportedVersion);
    EXPECT_EQ(event.error().text(), "unsupported header version " + std::to_string(version));
  }
}

TEST(Payload, MatchesItsHeaderByLengthAndHash) {
  // A CBOR map with the one pair `body` and `x`, eight bytes long.
  Payload payload{hex("a1 64 62 6f 64 79 61 78")};
  Header header = sample_header();
  header.payload_len = payload.bytes.size();
  header.payload_hash = payload.hash();
  EXPECT_TRUE(payload.matches(header));

  Payload changed = payload;
  // Flips the lowest bit of the last byte, 78 to 79. The length stays at eight, so only the hash
  // can tell the two apart.
  changed.bytes.back() ^= 1;
  EXPECT_FALSE(changed.matches(header));

  Header wrong_length = header;
  // Here the hash still fits and only the length is off by one, so the length must be checked as
  // well.
  wrong_length.payload_len += 1;
  EXPECT_FALSE(payload.matches(wrong_length));
}

// Encode and decode errors put a fixed prefix before the given words, while the version error
// builds its whole text from the number.
TEST(CodecError, ShowsItsVariantsWords) {
  EXPECT_EQ(CodecError::encode("x").text(), "header encode failed: x");
  EXPECT_EQ(CodecError::decode("y").text(), "header decode failed: y");
  EXPECT_EQ(CodecError::unsupported_version(2).text(), "unsupported header version 2");
}

}  // namespace
}  // namespace qv_model
