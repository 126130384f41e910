/*
 * Checks search over streams in its two ways: scanning the logs while events still wait to be
 * indexed, and asking the store's index once index_history has worked through them. A backlog is
 * staged by sealing events in a separate StreamLog and saving them straight to the store, after
 * which start() brings up the engine that has to find them. Calling index_everything then moves
 * the same engine from the scan to the index, so a test can put one query to both.
 */
#include "qv_client_core/history/find.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../engine/engine_fixture.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using testing::EngineFixture;

class FindTest : public EngineFixture {
 protected:
  // Events saved as an earlier run left them: in the store, never offered to the index.
  template <class R>
  void save_unindexed(StreamLog& log, const R& body, std::uint64_t now_ms) {
    // Goes around the engine's record and uses its store alone. The log must take in each event as
    // well, because the next seal_next continues from it. Call start() afterwards, so that an
    // engine meets these events as history.
    auto sealed = log.seal_next(teammate_, *to_payload(body), R::KIND, "ada", TxnId::new_(), now_ms);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(engine().store().save(sealed->first, &sealed->second));
    ASSERT_TRUE(log.ingest(sealed->first, sealed->second));
  }

  // Keeps the order in which find returns the hits, so callers check the ranking too.
  std::vector<std::string> found_streams(std::string_view query,
                                         const std::optional<std::vector<std::string>>& streams) {
    auto found = history::find::find(engine(), query, streams, 100);
    EXPECT_TRUE(found) << found.error().text();
    std::vector<std::string> out;
    for (const auto& hit : *found) out.push_back(hit.stream + " " + hit.kind);
    return out;
  }

  // Makes a single call, so it suits backlogs of one batch at most; a larger one leaves a rest and
  // fails the second check.
  void index_everything() {
    auto left = history::find::index_history(engine(), history::find::kHistoryBatch);
    ASSERT_TRUE(left) << left.error().text();
    ASSERT_EQ(*left, 0u);
  }
};

TEST_F(FindTest, AfterARestartTheBacklogIsIndexedAndAnOldTurnIsFound) {
  StreamLog old(StreamId::new_());
  save_unindexed(old, StreamMeta{.title = "old work"}, 1000);
  save_unindexed(old, Prompt{.turn_id = "t1", .text = "why does the flamingo parser crash"}, 2000);
  start();
  std::string id = old.stream().to_string();

  // Before the backlog is worked through, the logs are scanned.
  EXPECT_EQ(found_streams("flamingo", std::nullopt), std::vector<std::string>{id + " prompt"});
  // The index is still empty, which shows that the hit above came from the scan.
  EXPECT_EQ(engine().store().search({"flamingo"}, std::nullopt, 10)->size(), 0u);

  index_everything();
  auto hits = engine().store().search({"flamingo"}, std::nullopt, 10);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().stream, id);
  // Upper case matches lower case, and "pars" matches as the beginning of "parser".
  auto found = history::find::find(engine(), "FLAMINGO pars", std::nullopt, 10);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].kind, "prompt");
  EXPECT_EQ((*found)[0].at, 2000);
  EXPECT_NE((*found)[0].snippet.find("flamingo"), std::string::npos);

  // The next start finds nothing left to index.
  start();
  auto left = history::find::index_history(engine(), history::find::kHistoryBatch);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 0u);
  // Still one hit: the restart did not index the event a second time.
  EXPECT_EQ(engine().store().search({"flamingo"}, std::nullopt, 10)->size(), 1u);
}

TEST_F(FindTest, TheBacklogIsWorkedThroughInBatches) {
  StreamLog old(StreamId::new_());
  for (std::uint64_t i = 0; i < 1000; ++i) save_unindexed(old, Chat{.body = "note " + std::to_string(i)}, 1000 + i);
  start();
  std::vector<std::size_t> left;
  for (int call = 0; call < 3; ++call) left.push_back(*history::find::index_history(engine(), history::find::kHistoryBatch));
  // A call takes 400 events and returns how many still wait: 1000 - 400 = 600, then 200, and the
  // last call takes the remaining 200.
  EXPECT_EQ(left, (std::vector<std::size_t>{600, 200, 0}));
  EXPECT_EQ(engine().store().search_seen()->size(), 1000u);
}

TEST_F(FindTest, TheIndexingThreadWorksUntilNothingWaits) {
  StreamLog old(StreamId::new_());
  // 900 events are two batches of 400 and a rest of 100, so a single batch would not be enough.
  for (std::uint64_t i = 0; i < 900; ++i) save_unindexed(old, Chat{.body = "note " + std::to_string(i)}, 1000 + i);
  start();
  // Moves the engine out of the fixture; from here on it must be reached through the lock and not
  // through engine().
  qv_model::Locked<Engine> shared("engine lock", std::move(*engine_));
  history::find::index_backlog(shared);
  auto engine = shared.lock();
  EXPECT_EQ(engine->store().search_seen()->size(), 900u);
  EXPECT_EQ(engine->store().search({"note"}, std::nullopt, 1000)->size(), 900u);
}

TEST_F(FindTest, IndexAndScanAgreeOnWhichStreamsAreSearched) {
  std::string one = new_stream("one");
  std::string two = new_stream("two");
  ASSERT_TRUE(engine().post_chat(one, "the heron bug", 2000));
  ASSERT_TRUE(engine().post_chat(two, "another heron", 3000));
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> streams;
    std::vector<std::string> expected;
  };
  // A missing list and an empty one are opposites: the first searches all streams, the second
  // none. The chat of "two" is later, 3000 against 2000, and so comes first.
  std::vector<Case> cases = {
      {"no list: every stream", std::nullopt, {two + " chat", one + " chat"}},
      {"an empty list: none", std::vector<std::string>{}, {}},
      {"one named", std::vector<std::string>{one}, {one + " chat"}},
      {"an unknown id", std::vector<std::string>{"not a stream"}, {}},
  };
  // The scan has to come first, since indexing cannot be undone within the test.
  for (const char* way : {"scan", "index"}) {
    if (std::string(way) == "index") index_everything();
    for (const auto& c : cases) EXPECT_EQ(found_streams("heron", c.streams), c.expected) << way << ": " << c.name;
  }
}

TEST_F(FindTest, ANudgedPromptIsNeverFound) {
  std::string id = new_stream();
  // One nudged prompt is recorded by the running engine and another is saved unindexed below, so
  // both ways into the store are covered. The prompt typed by hand has the same word and shows
  // that the query does match.
  ASSERT_TRUE(engine().record(id, Prompt{.turn_id = "t1", .text = "keep going on the pelican", .nudged = true},
                              TxnId::new_(), 2000));
  StreamLog old(StreamId::new_());
  save_unindexed(old, Prompt{.turn_id = "t1", .text = "keep going on the pelican", .nudged = true}, 2000);
  save_unindexed(old, Prompt{.turn_id = "t2", .text = "the pelican, by hand"}, 3000);
  start();
  std::string by_hand = old.stream().to_string() + " prompt";
  EXPECT_EQ(found_streams("pelican", std::nullopt), std::vector<std::string>{by_hand});
  index_everything();
  EXPECT_EQ(found_streams("pelican", std::nullopt), std::vector<std::string>{by_hand});
}

TEST_F(FindTest, TheScanMatchesInsideWordsTheIndexOnlyAtTheirStart) {
  std::string id = new_stream();
  ASSERT_TRUE(engine().post_chat(id, "rebuild the cache", 2000));
  EXPECT_EQ(found_streams("build", std::nullopt).size(), 1u);
  // A query without a letter or digit finds nothing, rather than everything.
  EXPECT_EQ(found_streams("...", std::nullopt).size(), 0u);
  index_everything();
  EXPECT_EQ(found_streams("build", std::nullopt).size(), 0u);
  EXPECT_EQ(found_streams("rebu", std::nullopt).size(), 1u);
}

}  // namespace
}  // namespace qv_client_core
