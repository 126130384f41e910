// The history page reading 20,000 commits for a search that finds none (one
// call's whole pass), beside git writing the same log in the same format to
// /dev/null: at most 1.5 times git's time. Then a search over 100,000 recorded
// events, through the full-text index and by a scan of the logs, both printed.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/history/find.hpp"
#include "qv_client_core/history/page.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_git/log.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"

namespace fs = std::filesystem;
using namespace qv_client_core;
using qv_bench::must;

namespace {

// Used three times, as the size of the repository, the limit given to git and the number of
// commits the page must report as read, so both sides cover the same log.
constexpr int kCommits = 20000;
// One transaction is written per stream, so 100 streams of 1,000 events make 100,000 events in 100
// commits.
constexpr int kStreams = 100;
constexpr int kEventsPerStream = 1000;

void history_page() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::history_repo(root, kCommits);
  fs::path data = qv_bench::temp_folder();
  // Opened before the comparison, so creating the store is not part of the page's time.
  auto engine = qv_bench::shared(qv_bench::open_engine(data / "quorvell.sqlite3"));

  auto plain_git = qv_bench::git_command(
      root, {"log", "--no-color", std::string(qv_git::ops::kLogFormat), "-n" + std::to_string(kCommits), "HEAD", "--"});
  // Git still walks and formats each commit, but no time goes into a reader taking its output.
  plain_git.stdout_ = qv_git::process::Stdio::null;
  qv_bench::compare(
      "history page: a search that no commit of 20,000 matches",
      [&] {
        // The text must not occur in the repository's commits: a match would leave the list
        // non-empty and fail the check below, which also wants all 20,000 read, so that a pass
        // that stopped early cannot pass for a fast one.
        auto page = history::history(engine, root, {.text = "nowhere"}, qv_client_core::sync::json_exchange);
        must(page && page->read == kCommits && page->commits.empty(), "history page");
      },
      {{"git log --format=... > /dev/null", [&] {
          auto run = qv_git::process::run(plain_git);
          must(run && run->status.success(), "git log");
        }}},
      1.5);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::remove_all(data, ignored);
}

// Messages over a vocabulary, so that a word is in about one event of a hundred.
std::string message_text(int stream, int i) {
  // The text depends on i alone apart from the stream's number. For i = 142 the words are "cache"
  // (142 % 10 = 2) and "stream" (14 % 10 = 4), with token42. A token is in one event of a hundred,
  // a vocabulary word in 19.
  static const std::vector<std::string> vocabulary = {"parser", "lexer", "cache", "window", "stream", "branch",
                                                      "commit", "review", "landing", "queue"};
  return "In stream " + std::to_string(stream) + " the agent looked at the " + vocabulary[i % 10] + " and the " +
         vocabulary[(i / 10) % 10] + " again; token" + std::to_string(i % 100) + " matters here.";
}

void search() {
  fs::path data = qv_bench::temp_folder();
  fs::path file = data / "quorvell.sqlite3";
  {
    // Saved as an earlier run left them: never offered to the index.
    Engine writer = qv_bench::open_engine(file);
    // Raised before each use and not reset between streams, so no two events get the same value.
    std::uint64_t now = 1'700'000'000'000;
    for (int s = 0; s < kStreams; ++s) {
      StreamLog log(qv_model::StreamId::new_());
      auto transaction = writer.store().begin();
      must(transaction.has_value(), "begin");
      for (int i = 0; i < kEventsPerStream; ++i) {
        auto payload = qv_model::to_payload(qv_model::AgentMessage{.turn_id = "t", .text = message_text(s, i)});
        must(payload.has_value(), "payload");
        auto sealed = log.seal_next(writer.store().device(), std::move(*payload), qv_model::KnownKind::agent_message,
                                    "me", qv_model::TxnId::new_(), ++now);
        must(sealed.has_value(), "seal");
        must(qv_store::insert(*transaction, sealed->first, &sealed->second).has_value(), "insert");
        must(log.ingest_matched(sealed->first, sealed->second).has_value(), "ingest");
      }
      must(transaction->commit().has_value(), "commit");
    }
  }
  // The writer went out of scope with the block above, after its last commit.
  Engine indexed = qv_bench::open_engine(file);
  int batches = 0;
  double indexing = qv_bench::time_ms([&] {
    while (true) {
      // Counted before the call, so the one that reports nothing left is in the printed number
      // too.
      ++batches;
      auto left = history::find::index_history(indexed, history::find::kHistoryBatch);
      must(left.has_value(), "index history");
      if (*left == 0) break;
    }
  });
  Engine scanned = qv_bench::open_engine(file);  // its backlog is never built, so it scans
  // Each round overwrites these, so the check after the loop sees the last round's counts.
  std::size_t by_index = 0, by_scan = 0;
  auto find_in = [](Engine& engine, std::size_t& hits) {
    // Every event with token42 has i % 10 = 2 and so also "cache": i = 42, 142, up to 942, ten in
    // each stream.
    auto found = history::find::find(engine, "token42 cache", std::nullopt, 100);
    must(found.has_value(), "find");
    hits = found->size();
  };
  std::vector<double> index_ms, scan_ms, ratios;
  // The two ways alternate, so a slow spell of the machine tends to fall on both.
  for (int round = 0; round < 9; ++round) {
    double i = qv_bench::time_ms([&] { find_in(indexed, by_index); });
    double s = qv_bench::time_ms([&] { find_in(scanned, by_scan); });
    index_ms.push_back(i);
    scan_ms.push_back(s);
    // The printed factor is the median of these per-round ratios, which can differ from the ratio
    // of the two printed medians.
    ratios.push_back(s / i);
  }
  // Equal counts alone would also hold if both found nothing, hence the first condition.
  must(by_index > 0 && by_scan == by_index, "both ways find the same number");
  std::printf("search over %d recorded events (%zu hits)\n", kStreams * kEventsPerStream, by_index);
  std::printf("  %-38s %8.1f ms (%d batches of %zu, 30 ms pauses not counted)\n", "indexing the backlog:", indexing,
              batches, history::find::kHistoryBatch);
  std::printf("  %-38s %8.2f ms\n", "by the index:", qv_bench::median(index_ms));
  std::printf("  %-38s %8.2f ms  (%.0fx the index)\n", "by a scan of the logs:", qv_bench::median(scan_ms),
              qv_bench::median(ratios));
  std::error_code ignored;
  fs::remove_all(data, ignored);
}

}  // namespace

int main() {
  history_page();
  search();
}
