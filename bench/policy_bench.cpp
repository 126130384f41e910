// Reading a project's policy text, which every review status recompute and
// every test for due checks does again: a typical policy beside the empty one
// (the floor), and the prompt of one check run.

#include <benchmark/benchmark.h>

#include <string>

#include "qv_client_core/review/check_run.hpp"
#include "qv_client_core/review/policy.hpp"

namespace {

using qv_client_core::review::CheckRule;
using qv_client_core::review::CheckRun;
using qv_client_core::review::Policy;

// Built once before main, so no loop pays for it. The parsing loops take whatever comes back
// without looking at it, so a text the parser turned down would still give a figure: keep it valid
// after an edit. The check "tests" refers to "lint" by name in its after key, so rename both
// together.
const std::string kPolicy = R"(
[review]
approvals = 2

[[check]]
name = "lint"
skill = "lint"

[[check]]
name = "tests"
instructions = "Run the whole test suite and report the failures."
after = "lint"
poll = "make check"

[[check]]
name = "security"
skill = "security-review"
run = "approved"
required = false

[[check]]
name = "shape"
architecture = ["cycle", "against-layers"]

[[check]]
name = "docs"
instructions = "Check that the user guide matches the change."
run = "manual"
fix = true

[architecture]
[[architecture.layers]]
name = "app"
modules = ["apps/*"]
[[architecture.layers]]
name = "services"
modules = ["libs/client/*", "libs/agent"]
[[architecture.layers]]
name = "core"
modules = ["libs/model", "libs/git", "libs/log"]

[crap]
reports = ["build/coverage/lcov.info"]
command = "make coverage"
threshold = 10
)";

void BM_ParseEmpty(benchmark::State& state) {
  // DoNotOptimize uses the result, since the compiler might otherwise drop a call whose value
  // nothing reads.
  for (auto _ : state) benchmark::DoNotOptimize(Policy::parse(""));
}
BENCHMARK(BM_ParseEmpty);

void BM_ParseTypical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Policy::parse(kPolicy));
}
BENCHMARK(BM_ParseTypical);

// Takes the same text as BM_ParseTypical, so the two figures can be set side by side.
void BM_Report(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Policy::report(kPolicy));
}
BENCHMARK(BM_Report);

void BM_Prompt(benchmark::State& state) {
  // Made outside the loop, so only prompt_with is timed. The rule carries a skill and instructions
  // together, which no check in kPolicy does.
  const CheckRun run{.rule = CheckRule{.name = "lint", .skill = "lint", .instructions = "Be strict."},
                     .head = "0123456789abcdef0123456789abcdef01234567",
                     .branch = "feature/x",
                     .target = "main"};
  for (auto _ : state) benchmark::DoNotOptimize(run.prompt_with(std::nullopt));
}
BENCHMARK(BM_Prompt);

}  // namespace

BENCHMARK_MAIN();
