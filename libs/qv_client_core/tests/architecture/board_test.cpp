/*
 * Checks the store that drops old entries once a budget is passed, and the board that records how
 * far a reading has come. The board tests open a watch, report steps through free functions and
 * read the record back, so the record is shared state outside the guard. It lasts while a guard is
 * alive, which is why each test leaves none behind for the next.
 */
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/kept.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

namespace qv_client_core::architecture {
namespace {

TEST(Kept, TheOldestLeaveFirstAndTheNewestStays) {
  Kept<std::shared_ptr<int>> kept(10);
  kept.insert("a", std::make_shared<int>(1), 4);
  kept.insert("b", std::make_shared<int>(2), 4);
  kept.insert("c", std::make_shared<int>(3), 4);  // 12 > 10: a leaves
  EXPECT_FALSE(kept.get("a"));
  EXPECT_EQ(kept.total(), 8u);

  // The total goes from 8 to 9, still within 10, so replacing b pushes nothing out.
  kept.insert("b", std::make_shared<int>(20), 5);  // replaced, keeps its place
  // The first star opens what get returned, the second the shared pointer inside it.
  EXPECT_EQ(**kept.get("b"), 20);
  kept.insert("d", std::make_shared<int>(4), 2);  // 11 > 10: b is still the oldest
  EXPECT_FALSE(kept.get("b"));
  EXPECT_TRUE(kept.get("c") && kept.get("d"));

  // The entries c and d, 6 together, both leave. The newest entry is never dropped, even when it
  // exceeds the budget by itself.
  kept.insert("huge", std::make_shared<int>(5), 100);  // alone over the budget, and kept
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(**kept.get("huge"), 5);
}

TEST(Board, SharesTheOverallFractionByKindEndAndStep) {
  struct Case {
    const char* name;
    ReadKind kind;
    bool two_ends;
    const char* end;
    const char* step;
    std::uint64_t done, total;
    double overall;
  };
  // With two trees the "after" end is read first and "before" second. For modules each end fills
  // half of the bar: half of the second end is 0.5 + 0.5 * 0.5 = 0.75.
  const Case cases[] = {
      {"code, after end, half the sources", ReadKind::Code, true, "after", "sources", 5, 10, 0.27},
      {"code, before end, all the sources", ReadKind::Code, true, "before", "sources", 3, 3, 0.80},
      {"code of one end, names", ReadKind::Code, false, "", "names", 1, 2, 0.82},
      {"modules of two trees, before end", ReadKind::Modules, true, "before", "build files", 1, 2, 0.75},
      {"modules of one tree", ReadKind::Modules, false, "", "build files", 1, 4, 0.25},
      {"nothing to do counts as done", ReadKind::Plain, false, "", "sources", 0, 0, 0.70},
      {"more done than total counts as done", ReadKind::Plain, false, "", "findings", 9, 1, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard dies at the end of each turn, so every row starts a fresh record. In a record kept
    // alive, 0.75 could not follow 0.82, as the fraction never falls.
    auto watch = start_watching(c.kind, c.two_ends);
    if (*c.end) watch.at(c.end);
    report(c.step, c.done, c.total, "");
    auto progress = reading_progress();
    ASSERT_TRUE(progress);
    EXPECT_NEAR(progress->overall, c.overall, 1e-9);
    EXPECT_EQ(progress->done, c.done);  // as reported, not clamped
  }
  EXPECT_FALSE(reading_progress());
}

TEST(Board, OverallNeverGoesBackAndPlacesStayWithinAStep) {
  auto watch = start_watching(ReadKind::Code, true);
  watch.at("after");
  report("sources", 8, 10, "src/a");
  report("sources", 9, 10, "");
  // An empty place within the same step keeps the last one that was named.
  EXPECT_EQ(reading_progress()->place, "src/a");
  watch.at("before");
  report("sources", 1, 10, "lib");
  const double before = reading_progress()->overall;
  report("build files", 0, 10, "");  // a lower window leaves the fraction where it was
  // Exact equality is meant: the old value is held, not computed again.
  EXPECT_EQ(reading_progress()->overall, before);
  EXPECT_EQ(reading_progress()->place, "");  // a new step with no place clears it
  EXPECT_EQ(reading_progress()->end, "before");
}

TEST(Board, APlainWatchLeavesACodeReadingAlone) {
  auto code = start_watching(ReadKind::Code, true);
  code.at("after");
  {
    auto plain = start_watching(ReadKind::Plain, false);
    report("sources", 5, 10, "");
    // 0.27 is the share of a code reading at its after end, so the report was measured by the
    // outer watch and not by the plain one opened last.
    EXPECT_NEAR(reading_progress()->overall, 0.27, 1e-9);
  }
  EXPECT_TRUE(reading_progress());  // one guard is still alive
}

TEST(Board, AnswersTheWindowInRecordOrder) {
  // Without a record the window gets the JSON word null, not an empty text.
  EXPECT_EQ(progress_json(std::nullopt), "null");
  ReadProgress p{.step = "sources",
                 .end = "after",
                 .done = 3,
                 .total = 7,
                 .overall = 0.5,
                 .place = "a\"b",
                 .skipped = {"x.py: binary"},
                 .skipped_total = 2};
  // The whole text is compared, so the order of the keys is part of the contract. The quote in the
  // place must come out escaped.
  EXPECT_EQ(progress_json(p), R"({"step":"sources","end":"after","done":3,"total":7,"overall":0.5,"place":"a\"b",)"
                              R"("skipped":["x.py: binary"],"skipped_total":2})");
  // JSON has no form for NaN; written as a number it would make the whole record unreadable.
  p.overall = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(progress_json(p).find(R"("overall":null)"), std::string::npos);
}

// A hostile checkout may hold millions of such files; the window polls the record.
TEST(Board, NamesTheFirstSkippedFilesAndCountsThemAll) {
  auto watch = start_watching(ReadKind::Code, false);
  // Five more than the list holds: the names stop at the limit while the count goes on.
  for (std::size_t at = 0; at < kShownSkipped + 5; ++at) skip("f" + std::to_string(at) + ".py", "binary");
  report("sources", 1, 2, "");
  const auto progress = reading_progress();
  ASSERT_TRUE(progress);
  ASSERT_EQ(progress->skipped.size(), kShownSkipped);
  EXPECT_EQ(progress->skipped.front(), "f0.py: binary");
  EXPECT_EQ(progress->skipped_total, kShownSkipped + 5);
}

TEST(Board, ThePlaceIsTheFirstThreeFolders) {
  // The file name is dropped before folders are counted, so "main.rs" has no place, and of the
  // four folders in the first path only a/b/c remain.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c/d/e.rs", "a/b/c"}, {"src/main.rs", "src"}, {"main.rs", ""}, {"a/b/c/e.rs", "a/b/c"}};
  for (auto [path, place] : cases) EXPECT_EQ(place_of(path), place) << path;
}

}  // namespace
}  // namespace qv_client_core::architecture
