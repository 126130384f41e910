// Recording and reading one event: payload encoding, sealing, reading back.
// Hashing the same bytes alone is the floor the whole path is measured against.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"

namespace {

// Grows for the whole process and is never reset, so a reader takes a value before and after a
// stretch of work and uses the difference.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counts allocations, to show what one event costs beyond its own strings.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough, since the counter is only a tally and no other data is published
  // through it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A request for zero bytes becomes one byte, because malloc(0) may return null and that would be
  // thrown as bad_alloc.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// Frees are not counted, so destroying objects leaves the tally as it was. Both forms call free
// because the memory came from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace qv_model;

// A tool result of a typical size: a title, a short input, a few KB of output and one edit.
ToolResult sample_result() {
  std::string output;
  // Starting at 100 keeps the number at three digits, so each line is 47 bytes and the output
  // 1,880 bytes.
  for (int i = 0; i < 40; ++i) output += "src/engine/recording.cpp:" + std::to_string(100 + i) + ": a line of output\n";
  return ToolResult{
      .turn_id = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6",
      .call_id = "toolu_01A2B3C4D5E6F7",
      .status = "completed",
      .output = output,
      .truncated = false,
      .title = "Run the tests",
      .tool_kind = "execute",
      .input = R"({"command":"ctest --output-on-failure"})",
      .diffs = {ToolDiff{.path = "src/a.cpp", .old_text = "int a = 1;\n", .new_text = "int a = 2;\n"}},
      .tool_name = "Bash",
  };
}

// Hash and length come from the same payload, as a later match against that payload needs. The
// previous-event hash is only filler of the right type, and the ids are new on each call.
Header sample_header(const Payload& payload) {
  return Header{
      .stream = StreamId::new_(),
      .device = DeviceId::new_(),
      .device_seq = 42,
      .prev = Hash32::of(payload.bytes),
      .hlc = {1700000000000, 1},
      .author = "ada",
      .kind = ToolResult::KIND,
      .txn = TxnId::new_(),
      .payload_hash = payload.hash(),
      .payload_len = payload.bytes.size(),
  };
}

void record_and_read(benchmark::State& state) {
  ToolResult result = sample_result();
  Header header = sample_header(*to_payload(result));
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    // Read inside the loop, so the setup above is left out of the tally.
    std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    auto payload = to_payload(result);
    // Both fields must be set before sealing, since the header read back is checked against this
    // payload.
    header.payload_hash = payload->hash();
    header.payload_len = payload->bytes.size();
    auto event = Event::seal(header);
    auto read = Event::from_bytes(event->bytes());
    bool matches = payload->matches(read->header());
    auto back = from_payload<ToolResult>(*payload);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(matches);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
  // A mean over the iterations: 3,000 allocations in 100 iterations show as 30.
  state.counters["allocs/event"] = benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}
BENCHMARK(record_and_read);

// The same hashing the path does: the payload hash, the check of it on reading,
// and the event id, on the same bytes.
void hashing_alone(benchmark::State& state) {
  ToolResult result = sample_result();
  auto payload = to_payload(result);
  Header header = sample_header(*payload);
  auto event = Event::seal(header);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Hash32::of(payload->bytes));
    benchmark::DoNotOptimize(Hash32::of(payload->bytes));
    benchmark::DoNotOptimize(Hash32::of(event->bytes()));
    benchmark::DoNotOptimize(Hash32::of(event->bytes()));
  }
  // The four hashes of one iteration count as one item, which makes this rate comparable with that
  // of the whole path.
  state.SetItemsProcessed(state.iterations());
  // The factor 2 is there because each buffer is hashed twice: 2,000 and 300 bytes would give
  // 4,600 per iteration.
  state.SetBytesProcessed(state.iterations() * 2 * (payload->bytes.size() + event->bytes().size()));
}
BENCHMARK(hashing_alone);

void encode_payload(benchmark::State& state) {
  ToolResult result = sample_result();
  for (auto _ : state) benchmark::DoNotOptimize(to_payload(result));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encode_payload);

// The payload is encoded once, before the loop, so only decoding is timed.
void decode_payload(benchmark::State& state) {
  auto payload = to_payload(sample_result());
  for (auto _ : state) benchmark::DoNotOptimize(from_payload<ToolResult>(*payload));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decode_payload);

void seal_header(benchmark::State& state) {
  Header header = sample_header(*to_payload(sample_result()));
  for (auto _ : state) benchmark::DoNotOptimize(Event::seal(header));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(seal_header);

// Parses the same sealed bytes each time, with no payload decoded or matched.
void read_header(benchmark::State& state) {
  auto event = Event::seal(sample_header(*to_payload(sample_result())));
  for (auto _ : state) benchmark::DoNotOptimize(Event::from_bytes(event->bytes()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(read_header);

// Prints the figures as usual, then the whole path's rate against hashing alone.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Present only for runs that called SetItemsProcessed. Repeated runs of one name overwrite
      // each other, so the last rate stays.
      auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto path = rates_.find("record_and_read");
    auto floor = rates_.find("hashing_alone");
    // A filter on the command line can leave either benchmark out, and then no ratio is printed.
    if (path == rates_.end() || floor == rates_.end()) return;
    std::printf("\nrecord and read: %.0f events/s; hashing alone: %.0f events/s; ratio %.2f (target at least 0.25)\n",
                path->second, floor->second, path->second / floor->second);
  }

 private:
  // Filled as runs are reported and read once at the end. The keys are the registered function
  // names, so renaming a benchmark means changing the lookups in Finalize too.
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, and must come before the run so that filters apply.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
