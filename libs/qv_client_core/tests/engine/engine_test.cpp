/*
 * Checks how the engine records events, whom it lets drive a stream, how its stamp counts and how
 * the wake channel paces a loop. Events go through the engine into a store file and are read back
 * from the log in memory, in places after a restart that rebuilds the engine from that file. Some
 * tests reach past the engine, with a second database connection or with logs sealed for another
 * device, to set up states its own calls would not give. References into a log last only until the
 * next restart.
 */
#include "qv_client_core/engine/engine.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/engine/wake.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using testing::EngineFixture;

// Runs one statement on a second connection to the store file, as another program could.
void on_the_side(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // On failure this leaves the helper only, and the calling test goes on.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // Freeing a null message is allowed, so success needs no separate branch.
  sqlite3_free(error);
  sqlite3_close(db);
}

// The reference points into the engine, so it must be fetched again after start(), which destroys
// that engine.
const StreamLog& log_of(Engine& engine, const std::string& id) { return **engine.log(id); }

class RecordTest : public EngineFixture {};

TEST_F(RecordTest, UnknownStreamsAreNamedAsPassed) {
  // Text that is no id, a well-formed id nobody holds, and the same id with a leading space. The
  // message repeats the input unchanged, space included.
  for (std::string id : {"not-a-uuid", "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6", " 0190f3a2-7b4c-7d5e-8f60-718293a4b5c6"}) {
    SCOPED_TRACE(id);
    auto recorded = engine().record(id, Chat{.body = "x"}, TxnId::new_(), 1);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().text(), "unknown stream " + id);
    EXPECT_EQ(engine().log(id).error().text(), "unknown stream " + id);
  }
}

TEST_F(RecordTest, SealsStoresAndRendersEveryEvent) {
  std::string id = new_stream();
  // The two records differ in type but have equal fields, so they encode to the same payload. The
  // payload hashes below are therefore equal, and only the header's kind tells the events apart.
  AgentMessage message{.turn_id = "t", .block = 0, .text = "same words"};
  Thought thought{.turn_id = "t", .block = 0, .text = "same words"};
  auto said = engine().record(id, message, TxnId::new_(), 2000);
  auto thought_view = engine().record(id, thought, TxnId::new_(), 2000);
  ASSERT_TRUE(said && thought_view);
  const StreamLog& log = log_of(engine(), id);
  // Position 0 holds the stream's first meta, so the recorded events begin at 1.
  const Event& a = *log.ordered_at(1);
  const Event& b = *log.ordered_at(2);
  EXPECT_EQ(a.header().kind, KnownKind::agent_message);
  EXPECT_EQ(b.header().kind, KnownKind::thought);
  EXPECT_EQ(a.header().payload_hash, b.header().payload_hash);
  EXPECT_EQ(said->id, a.id().to_hex());

  // The clock: the same now counts on, a later now starts afresh, an earlier one never goes back.
  struct Case {
    std::uint64_t now;
    Hlc stamp;
  };
  // The two records above took 2000 with counters 0 and 1, so a third at 2000 gets {2000, 2}. At
  // 2500 the counter restarts at 0. At 100 the clock keeps 2500 and counts on to {2500, 1}, so
  // stamps keep rising even when the machine's time falls back.
  const Case cases[] = {{2000, {2000, 2}}, {2500, {2500, 0}}, {100, {2500, 1}}};
  for (const Case& c : cases) {
    ASSERT_TRUE(engine().record(id, Chat{.body = "tick"}, TxnId::new_(), c.now));
    const Event& last = *log.last();
    EXPECT_EQ(last.header().hlc, c.stamp);
    // Sequence numbers start at 1 and all events here come from one device, so the last number
    // equals the log's size.
    EXPECT_EQ(last.header().device_seq, log.size());
    EXPECT_EQ(last.header().author, "me");
    EXPECT_EQ(last.header().device, engine().device());
  }

  // Everything recorded is there after a restart, in the same order.
  std::vector<Hash32> before;
  // Ids are copied out because the restart below frees the events and the log they belong to.
  for (const Event* event : log.ordered()) before.push_back(event->id());
  start();
  std::vector<Hash32> after;
  for (const Event* event : log_of(engine(), id).ordered()) after.push_back(event->id());
  EXPECT_EQ(after, before);
  EXPECT_NE(log_of(engine(), id).payload(log_of(engine(), id).last()->header().payload_hash), nullptr);
}

TEST_F(RecordTest, ARefusedSaveLeavesTheLogAsItWas) {
  std::string id = new_stream();
  std::size_t size = log_of(engine(), id).size();
  // The trigger aborts each insert into the events table, so the save fails inside the database
  // while the engine itself is in order.
  on_the_side(file(), "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto refused = engine().record(id, Chat{.body = "hello"}, TxnId::new_(), 5000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::Store);
  EXPECT_EQ(log_of(engine(), id).size(), size);
  on_the_side(file(), "DROP TRIGGER refuse;");
  auto retried = engine().record(id, Chat{.body = "hello"}, TxnId::new_(), 5000);
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(log_of(engine(), id).size(), size + 1);
  // The refused attempt used up no sequence number; otherwise the retry would leave a gap in this
  // device's count.
  EXPECT_EQ(log_of(engine(), id).last()->header().device_seq, size + 1);
}

TEST_F(RecordTest, WhoDrivesAStream) {
  std::string mine = new_stream();
  EXPECT_TRUE(*engine().is_own(mine));
  // A stream of one's own without a checkout is no error: the call succeeds with an empty repo.
  EXPECT_EQ(*engine().driver_repo(mine), std::nullopt);

  // A stream that came from another device: ours only when its latest meta names our account.
  StreamLog theirs(StreamId::new_());
  DeviceId elsewhere = DeviceId::new_();
  // Seals a meta as the other device and feeds it to this separate log, which the engine never
  // holds. Sealing alone doesn't add the event; ingest does.
  auto meta = [&](std::optional<std::string> owner, std::uint64_t now) {
    auto sealed = theirs.seal_next(elsewhere, *to_payload(StreamMeta{.title = "t", .repo = "/w", .owner = owner}),
                                   KnownKind::stream_meta, "ada", TxnId::new_(), now);
    ASSERT_TRUE(theirs.ingest(sealed->first, sealed->second));
  };
  meta(std::nullopt, 1);
  // No owner named and no account signed in must not count as a match.
  EXPECT_FALSE(owned(theirs, engine().device(), std::nullopt));
  EXPECT_FALSE(owned(theirs, engine().device(), "acct-1"));
  meta("acct-1", 2);
  EXPECT_TRUE(owned(theirs, engine().device(), "acct-1"));
  EXPECT_FALSE(owned(theirs, engine().device(), "acct-2"));

  // A meta whose payload did not come along is passed over, in either direction.
  auto sealed = theirs.seal_next(elsewhere, *to_payload(StreamMeta{.title = "withheld"}), KnownKind::stream_meta, "ada",
                                 TxnId::new_(), 3);
  // The event joins the log without its payload. Looking for the latest meta skips it and finds
  // "acct-1"; looking for the first finds the one that named no owner.
  ASSERT_TRUE(theirs.ingest(sealed->first, std::nullopt));
  EXPECT_EQ(meta_event(theirs, true)->owner, "acct-1");
  EXPECT_EQ(meta_event(theirs, false)->owner, std::nullopt);
  StreamLog empty(StreamId::new_());
  EXPECT_FALSE(meta_event(empty, true));
}

TEST_F(RecordTest, StreamsDrivenElsewhereAreRefusedTheirCheckout) {
  StreamLog theirs(StreamId::new_());
  auto sealed = theirs.seal_next(DeviceId::new_(), *to_payload(StreamMeta{.title = "t", .repo = "/w"}),
                                 KnownKind::stream_meta, "ada", TxnId::new_(), 1);
  ASSERT_TRUE(engine().store().save(sealed->first, &sealed->second));
  // The event was written straight to the store, so the engine sees it only after loading again.
  start();
  std::string id = theirs.stream().to_string();
  // The checkout's path can still be read; only asking for it as the driver is refused.
  EXPECT_EQ(*engine().stream_repo(id), "/w");
  EXPECT_EQ(engine().driver_repo(id).error().text(),
            "this stream is driven from its author's machine; follow along, comment and chat here");
}

TEST_F(RecordTest, StampMovesWithStreamsAndEvents) {
  auto before = engine().stamp();
  std::string id = new_stream();
  auto with_stream = engine().stamp();
  // The pair counts streams and events. A new stream raises both by one, because its first meta is
  // an event too; a chat raises only the second.
  EXPECT_EQ(with_stream, std::pair(before.first + 1, before.second + 1));
  ASSERT_TRUE(engine().post_chat(id, "hi", 2));
  EXPECT_EQ(engine().stamp(), std::pair(with_stream.first, with_stream.second + 1));
}

TEST(NextPass, PacesServiceLoops) {
  using namespace std::chrono_literals;
  auto [first, receiver] = engine::wake::channel();
  // Held in an optional so the test can drop the waker at a chosen moment.
  std::optional<engine::wake::Waker> waker(std::move(first));
  // Five wakes during a pass make one more pass, not five.
  for (int i = 0; i < 5; ++i) waker->wake();
  auto started = std::chrono::steady_clock::now();
  // A wake is already pending, so the 10 s wait isn't used up; the 50 ms minimum since the start
  // is what holds the pass back.
  EXPECT_TRUE(engine::wake::next_pass(receiver, 10s, started, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  // The five wakes were taken together, so nothing is left to wait for.
  EXPECT_EQ(receiver.wait_for(0ms), engine::wake::WakeReceiver::Wait::timed_out);

  // Once every waker is gone the loop ends.
  std::optional<engine::wake::Waker> last(*waker);
  // The copy in last keeps the channel open, so the loop ends only when the thread drops that one
  // too.
  waker.reset();
  // Declared after last, so the thread is joined before last is destroyed.
  std::jthread dropper([&] {
    std::this_thread::sleep_for(20ms);
    last.reset();
  });
  EXPECT_FALSE(engine::wake::next_pass(receiver, 10s, std::chrono::steady_clock::now(), 0ms));
}

}  // namespace
}  // namespace qv_client_core
