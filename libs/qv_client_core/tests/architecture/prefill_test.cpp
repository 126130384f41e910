// The read-ahead's requests: only the newest waits, streams not driven here
// and unknown ids read nothing, and the thread ends when nothing waits.

#include "qv_client_core/architecture/prefill.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "history/diff_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using architecture::ReadAhead;

// Replaces the actual reading with a recorder, so the tests can see which streams were read and
// can hold the first reading open while more requests come in.
class Prefill : public DiffFixture {
 protected:
  // The streams read, in order; the first reading waits until `release`.
  struct Reads {
    // Guards all the fields once a request has been made, as the reading thread and the test both
    // use them. `hold_first` is set before the first request.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> streams;
    bool held = true;
    bool hold_first = false;
  };

  ReadAhead read_ahead() {
    // The callback holds its own share of the record, so the record lives as long as either side
    // needs it.
    return ReadAhead([reads = reads_](const std::string& stream, const qv_client_core::history::diff::DiffRange& range) {
      EXPECT_FALSE(range.to.empty());
      std::unique_lock lock(reads->lock);
      // Recorded before the wait below, so wait_for_reads(1) returns while the first reading is
      // still under way.
      reads->streams.push_back(stream);
      reads->changed.notify_all();
      if (reads->hold_first && reads->streams.size() == 1) {
        // Waiting gives up the lock, without which neither `release` nor `read` could get in.
        reads->changed.wait(lock, [&] { return !reads->held; });
      }
    });
  }
  void wait_for_reads(std::size_t count) {
    std::unique_lock lock(reads_->lock);
    reads_->changed.wait(lock, [&] { return reads_->streams.size() >= count; });
  }
  void release() {
    std::lock_guard lock(reads_->lock);
    reads_->held = false;
    reads_->changed.notify_all();
  }
  std::vector<std::string> read() {
    std::lock_guard lock(reads_->lock);
    return reads_->streams;
  }
  // The first call moves the fixture's engine into the shared one. Streams have to be made before
  // it, as the tests do, and later calls return the same engine.
  SharedEngine shared() {
    if (!shared_) shared_ = std::make_shared<qv_model::Locked<Engine>>("engine lock", std::move(*engine_));
    return shared_;
  }

  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
  SharedEngine shared_;
};

TEST_F(Prefill, RequestsMadeWhileOneIsReadLeaveOnlyTheNewest) {
  const auto a = work_stream(), b = work_stream(1100), c = work_stream(1200);
  reads_->hold_first = true;
  auto ahead = read_ahead();
  ahead.ask(shared(), a);
  // Makes sure that a is being read and no longer waiting; otherwise b could take its place.
  wait_for_reads(1);
  ahead.ask(shared(), b);
  ahead.ask(shared(), c);
  EXPECT_TRUE(ahead.running());
  release();
  ahead.wait_until_idle();
  EXPECT_EQ(read(), (std::vector<std::string>{a, c}));
}

TEST_F(Prefill, StreamsNotDrivenHereAndUnknownIdsReadNothing) {
  const auto theirs = teammate_stream(qv_model::StreamMeta{.title = "theirs"});
  auto ahead = read_ahead();
  ahead.ask(shared(), theirs);
  ahead.wait_until_idle();
  ahead.ask(shared(), "no-such-stream");
  ahead.wait_until_idle();
  EXPECT_TRUE(read().empty());
}

TEST_F(Prefill, TheThreadEndsAfterTheLastRequestAndTheNextStartsANewOne) {
  const auto a = work_stream();
  auto ahead = read_ahead();
  for (int round = 1; round <= 2; ++round) {
    // Each round waits for the thread's end, so the second request finds none running and must
    // start its own.
    ahead.ask(shared(), a);
    ahead.wait_until_idle();
    EXPECT_FALSE(ahead.running());
    EXPECT_EQ(read().size(), static_cast<std::size_t>(round));
  }
}

TEST_F(Prefill, ABurstOfRequestsRunsOneThreadAndReadsTheLast) {
  std::vector<std::string> streams;
  for (int n = 0; n < 5; ++n) streams.push_back(work_stream(1000 + n));
  reads_->hold_first = true;
  auto ahead = read_ahead();
  ahead.ask(shared(), streams[0]);
  wait_for_reads(1);
  // The last request is n = 99, and 1 + 99 % 4 is 4, so streams[4] is the one still waiting at
  // release.
  for (int n = 0; n < 100; ++n) ahead.ask(shared(), streams[1 + n % 4]);
  release();
  ahead.wait_until_idle();
  EXPECT_EQ(read(), (std::vector<std::string>{streams[0], streams[4]}));
}

}  // namespace
}  // namespace qv_client_core::testing
