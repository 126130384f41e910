// read_stream of the agents' tool server over a stream of 45,000 events (5,000
// turns of prompts, messages, tool calls and file changes): the held tool,
// which runs wholly under the engine lock, beside the part of the shared read
// that holds the lock (the stream list, the shown events and the detours taken
// out), after which the lines are built with the lock let go. The variants
// take turns over several rounds; each figure is the median of the rounds.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/mcp/call.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"
#include "qv_client_core/engine/shown.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_store/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv_model;
using qv_client_core::Engine;
using qv_client_core::StreamLog;
namespace mcp = qv_client_core::mcp;

// Writer adds 1000 before each use, so the first event is stamped 1'700'000'001'000 and no two
// events of the stream share a time.
constexpr std::uint64_t kStart = 1'700'000'000'000;
constexpr int kTurns = 5000;

// Exits at once without unwinding main, so after a failure the temporary folder stays on disk.
void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what);
    std::exit(1);
  }
}

// Holds references only: the log and the device must outlive it, as they do within make_stream.
struct Writer {
  StreamLog& log;
  const DeviceId& device;
  std::uint64_t at = kStart;
  template <WritableBody R>
  void add(const R& body) {
    auto payload = to_payload(body);
    must(payload.has_value(), "encode");
    // The time moves on as part of this call, and each event is ingested before the next one is
    // sealed.
    auto sealed = log.seal_next(device, std::move(*payload), R::KIND, "me", TxnId::new_(), at += 1000);
    must(sealed.has_value(), "seal");
    must(log.ingest(std::move(sealed->first), std::move(sealed->second)).has_value(), "ingest");
  }
};

StreamLog make_stream(const DeviceId& here) {
  StreamLog log(StreamId::new_());
  Writer writer{log, here};
  writer.add(StreamMeta{.title = "a long stream", .branch = "feature", .target = "main"});
  std::string words = "Looked at the module and changed what the tests asked for, keeping the interface.";
  // Each turn adds nine events: start, prompt, three messages, call, result, file change and end.
  // 5,000 turns give 45,000, and the stream's meta event makes 45,001.
  for (int turn = 0; turn < kTurns; ++turn) {
    std::string id = "turn-" + std::to_string(turn);
    writer.add(TurnStart{.turn_id = id, .agent = "agent"});
    writer.add(Prompt{.turn_id = id, .text = "Go on with step " + std::to_string(turn)});
    for (int message = 0; message < 3; ++message) writer.add(AgentMessage{.turn_id = id, .text = words});
    // The call and its result carry the same call_id, which is what pairs them.
    writer.add(ToolCall{.turn_id = id, .call_id = id + "-call", .title = "Edit src/a.cpp"});
    writer.add(ToolResult{.turn_id = id, .call_id = id + "-call", .status = "completed"});
    writer.add(FileChange{.turn_id = id, .path = "src/a.cpp", .op = "M", .source = "agent"});
    writer.add(TurnEnd{.turn_id = id, .stop_reason = "end_turn"});
  }
  return log;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("mcp_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  qv_store::Store store = qv_bench::open_store(folder / "quorvell.sqlite3");
  StreamLog log = make_stream(store.device());
  // The id and the size are read here because the log is moved away below.
  std::string stream = log.stream().to_string();
  std::size_t events = log.size();
  std::vector<StreamLog> logs;
  logs.push_back(std::move(log));
  // The events reach the engine only through this list of logs; make_stream took just the device
  // id from the store and wrote nothing to it.
  auto engine = qv_bench::shared(Engine(std::move(store), "me", std::nullopt, std::move(logs)));
  const nlohmann::json args = {{"limit", 400}};

  // The lock lives to the end of the lambda, so listing the streams, reading and building the
  // answer all count as lock time.
  auto held = [&] {
    auto locked = engine->lock();
    std::vector<qv_client_core::StreamSummary> summaries = locked->streams();
    mcp::Call call{.stream = stream, .summary = summaries.front(), .summaries = summaries, .args = args};
    must(mcp::read_stream(*locked, call).ok, "held read");
  };
  // The results are dropped while the lock is still held, so freeing them is part of the measured
  // time too.
  auto taken = [&] {
    auto locked = engine->lock();
    std::vector<qv_client_core::StreamSummary> summaries = locked->streams();
    must(locked->stream_events(stream).has_value() && qv_client_core::review::detour::detours(*locked, stream).has_value(), "take events");
  };
  // Receives the engine itself rather than a lock taken here, so the call decides how long to hold
  // it.
  auto shared = [&] { must(mcp::read_stream_shared(engine, stream, args).ok, "shared read"); };

  std::printf("read_stream of one stream of %zu events, 400 lines answered\n", events);
  std::vector<double> held_ms, taken_ms, shared_ms, ratios;
  // One untimed run of each tool keeps first-use costs out of the first round.
  held();
  shared();
  for (int round = 0; round < 9; ++round) {
    double h = qv_bench::timed(held).wall_ms;
    double t = qv_bench::timed(taken).wall_ms;
    double s = qv_bench::timed(shared).wall_ms;
    held_ms.push_back(h);
    taken_ms.push_back(t);
    shared_ms.push_back(s);
    // Paired within a round, so the median printed can differ from the ratio of the two medians:
    // takes of 1, 2 and 3 ms beside held times of 10, 4 and 5 ms give ratios 0.1, 0.5 and 0.6,
    // median 0.5, while the medians 2 and 5 would give 0.4.
    ratios.push_back(t / h);
  }
  std::printf("  %-56s %8.2f ms\n", "held tool, all of it under the engine lock:", qv_bench::median(held_ms));
  std::printf("  %-56s %8.2f ms\n", "shared read, in all:", qv_bench::median(shared_ms));
  std::printf("  %-56s %8.2f ms  (%.2f of the held tool's lock time)\n",
              "shared read, the part under the engine lock:", qv_bench::median(taken_ms), qv_bench::median(ratios));
  fs::remove_all(folder);
}
