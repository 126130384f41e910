// The review status of a stream of 10,000 events (1,000 turns with their
// prompts, messages, tool calls and file changes; reviews, check reports and
// comments among them), as the window, the agents' tool and the services ask
// for it: the kept status handed back, a recompute with the turn facts up to
// date (a time break passed), and a first computation that folds the turn
// facts from nothing. The variants take turns over several rounds; each figure
// is the median of the rounds, the ratio the median of the rounds' ratios.
// A recompute should stay under 20 ms on this machine.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_store/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_model;
using qv_client_core::Engine;
using qv_client_core::StreamLog;
namespace review = qv_client_core::review;

constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr int kTurns = 1000;
constexpr double kRecomputeGoalMs = 20;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    std::exit(1);
  }
}

const char* const kPolicy = R"(
[review]
approvals = 2

[[check]]
name = "lint"
skill = "lint"

[[check]]
name = "tests"
instructions = "Run the whole test suite and report the failures."
after = "lint"

[[check]]
name = "security"
skill = "security-review"
run = "approved"

[[check]]
name = "docs"
instructions = "Check that the user guide matches the change."
run = "manual"
)";

struct Writer {
  StreamLog& log;
  std::uint64_t at = kStart;
  template <WritableBody R>
  void add(const DeviceId& device, const std::string& author, const R& body) {
    auto payload = to_payload(body);
    must(payload.has_value(), "encode");
    auto sealed = log.seal_next(device, std::move(*payload), R::KIND, author, TxnId::new_(), at += 1000);
    must(sealed.has_value(), "seal");
    must(log.ingest(std::move(sealed->first), std::move(sealed->second)).has_value(), "ingest");
  }
};

// The author's stream on this device, with teammates' reviews from another.
StreamLog make_stream(const DeviceId& here, std::uint64_t& last_check_prompt) {
  StreamLog log(StreamId::new_());
  DeviceId there = DeviceId::new_();
  Writer writer{log};
  writer.add(here, "me", StreamMeta{.title = "a long stream", .branch = "feature", .target = "main",
                                    .review_asked_ms = kStart});
  std::string words = "Looked at the module and changed what the tests asked for, keeping the interface.";
  for (int turn = 0; turn < kTurns; ++turn) {
    std::string id = "turn-" + std::to_string(turn);
    bool check = turn % 10 == 9;
    writer.add(here, "me", TurnStart{.turn_id = id, .agent = "agent"});
    writer.add(here, "me", Prompt{.turn_id = id, .text = "Go on with step " + std::to_string(turn),
                                  .check = check ? std::optional<std::string>("tests") : std::nullopt});
    if (check) last_check_prompt = writer.at;
    for (int message = 0; message < 3; ++message) writer.add(here, "me", AgentMessage{.turn_id = id, .text = words});
    writer.add(here, "me", ToolCall{.turn_id = id, .call_id = id + "-call", .title = "Edit src/a.cpp"});
    writer.add(here, "me", ToolResult{.turn_id = id, .call_id = id + "-call", .status = "completed"});
    writer.add(here, "me", FileChange{.turn_id = id, .path = "src/a.cpp", .op = "M", .source = "agent"});
    writer.add(here, "me", TurnEnd{.turn_id = id, .stop_reason = "end_turn"});
    if (turn % 10 == 9) {
      writer.add(here, "me", GateResult{.gate = "tests", .head = "h" + std::to_string(turn), .verdict = "pass",
                                        .summary = "all pass", .turn_id = id});
    } else if (turn % 10 == 4) {
      writer.add(there, "bo", Comment{.comment_id = id, .op = "add", .body = "Why this?",
                                      .anchor = CommentAnchor{.path = "src/a.cpp", .side = "new", .line = 3,
                                                              .line_text = "int a;"}});
    } else if (turn % 10 == 7) {
      writer.add(there, turn % 20 == 7 ? "bo" : "cy",
                 Review{.review_id = id, .verdict = "approve", .fingerprint = "f" + std::to_string(turn),
                        .head = "h"});
    }
  }
  // Count what is left to the even 10,000 with the head the watcher saw last.
  while (log.size() < 9999) writer.add(here, "me", Chat{.body = "noted"});
  writer.add(here, "watcher", BranchHead{.branch = "feature", .target = "main", .head = "h999", .base = "b",
                                         .head_tree = "t1", .base_tree = "t0", .fingerprint = "f999",
                                         .policy = kPolicy});
  return log;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quorvell-review-bench-XXXXXX";
  must(::mkdtemp(pattern) != nullptr, "mkdtemp");
  fs::path folder = pattern;
  qv_store::Store store = qv_bench::open_store(folder / "quorvell.sqlite3");
  DeviceId here = store.device();
  std::uint64_t check_prompt = 0;
  std::vector<StreamLog> logs;
  logs.push_back(make_stream(here, check_prompt));
  const StreamLog& log = logs.front();
  std::string stream = log.stream().to_string();
  std::printf("review status of one stream of %zu events\n", log.size());
  Engine engine(std::move(store), "me", std::nullopt, std::move(logs));

  // The check turn's 30 minutes end here: a status on either side of it is computed again.
  const std::uint64_t before_break = check_prompt + review::kCheckRunsFor - 1;
  const std::uint64_t at_break = before_break + 1;
  auto ask = [&](std::uint64_t now) { must(qv_client_core::review::review_status(engine, stream, now).has_value(), "review status"); };
  ask(before_break);

  constexpr int kCalls = 20;
  constexpr int kRounds = 9;
  bool side = false;
  auto kept = [&] {
    for (int call = 0; call < kCalls; ++call) ask(at_break);
  };
  auto recompute = [&] {
    for (int call = 0; call < kCalls; ++call) ask((side = !side) ? at_break : before_break);
  };
  auto first = [&] {
    const StreamLog& held = **engine.log(stream);
    for (int call = 0; call < kCalls; ++call) {
      review::TurnFacts facts;
      facts.update(held);
      auto comments = qv_client_core::review::comments(engine, stream);
      must(comments.has_value(), "comments");
      must(!review::status_of(held, facts, comments->size(), here, 0, before_break, {}).first.gates.empty(), "status");
    }
  };
  std::vector<double> kept_ms, recompute_ms, first_ms, ratios;
  for (int round = 0; round < kRounds; ++round) {
    kept_ms.push_back(qv_bench::time_ms(kept) / kCalls);
    recompute_ms.push_back(qv_bench::time_ms(recompute) / kCalls);
    first_ms.push_back(qv_bench::time_ms(first) / kCalls);
    ratios.push_back(recompute_ms.back() / kept_ms.back());
  }
  double recomputed = qv_bench::median(recompute_ms);
  std::printf("  %-52s %8.3f ms\n", "the kept status handed back, per call:", qv_bench::median(kept_ms));
  std::printf("  %-52s %8.3f ms  ratio to the kept one %.1f (goal: under %.0f ms)%s\n",
              "a recompute (a time break passed), per call:", recomputed, qv_bench::median(ratios),
              kRecomputeGoalMs, recomputed < kRecomputeGoalMs ? "" : "  ABOVE THE GOAL");
  std::printf("  %-52s %8.3f ms\n", "a first computation (turn facts folded), per call:", qv_bench::median(first_ms));
  fs::remove_all(folder);
  return 0;
}
