// A turn of 5,000 message chunks from another editor: how soon the ACP SDK's
// client has the prompt's answer through quorvell-acp, beside the same client
// driving the same agent alone, and how soon the desktop program's window
// shows that turn's end.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "window_setup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv_bench::window;

constexpr int kChunks = 5000;
constexpr int kRounds = 9;

// The milliseconds from the editor's prompt to its answer, as the editor timed
// them, for a turn of `chunks` message chunks.
double answered_ms(const fs::path& checkout, const std::vector<std::string>& agent, int chunks = kChunks) {
  json steps = json::array({{{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "x"}}}}},
                             {"times", chunks}}});
  qv_git::process::Command editor{.program = QV_NODE};
  editor.set_env("STUB_PROMPT", steps.dump());
  editor.args = {QV_ACP_EDITOR, "--cwd", checkout.string(), "--quiet", "--prompt", "Stream the chunks", "--"};
  editor.args.insert(editor.args.end(), agent.begin(), agent.end());
  auto ran = qv_git::process::run(editor);
  if (!ran || !ran->status.success()) fail("the editor did not run");
  std::istringstream lines(std::string(ran->out.begin(), ran->out.end()));
  for (std::string line; std::getline(lines, line);) {
    json seen = json::parse(line);
    if (seen.value("event", "") != "answer") continue;
    if (!seen.contains("result")) fail("the prompt failed: " + line);
    if (seen["text"].get<std::string>().size() != static_cast<std::size_t>(chunks)) fail("the answer lacks chunks");
    return seen["ms"].get<double>();
  }
  fail("the editor got no answer");
}

int script_int(int port, const std::string& base, const std::string& script) {
  auto answer = quorvell::testing::http(port, "POST", base + "/execute/sync", json{{"script", script}, {"args", json::array()}});
  if (!answer || answer->status != 200 || !answer->body["value"].is_number()) return -1;
  return answer->body["value"].get<int>();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path home = private_home("quorvell-relay-bench");
  const fs::path checkout = fs::canonical(home) / "project";
  make_checkout(checkout, home / "project.git");
  terminal_git(checkout, "checkout -q -b relayed-work");

  Driver driver;
  const std::string base = driver.open(QUORVELL_PROGRAM);
  const int port = driver.port();
  value_of(port, "POST", base + "/timeouts", json{{"script", 180000}});

  const std::vector<std::string> alone = {QV_STUB_AGENT};
  const std::vector<std::string> relayed = {QUORVELL_RELAY, "--", QV_STUB_AGENT};
  const std::string turn_ends = "return document.querySelectorAll('.entry.turn-end').length;";

  // The first turn makes the stream; the window shows it from then on.
  answered_ms(checkout, relayed);
  for (auto until = std::chrono::steady_clock::now() + 60s; script_int(port, base, turn_ends) < 1;
       std::this_thread::sleep_for(50ms)) {
    if (std::chrono::steady_clock::now() >= until) fail("the window never showed the relayed stream's turn");
    script_int(port, base, "document.querySelector('button.stream-item')?.click(); return 0;");
  }
  answered_ms(checkout, alone);

  std::vector<double> through, direct, ratios, shown, bare_through, bare_direct;
  for (int round = 0; round < kRounds; ++round) {
    const int ended = script_int(port, base, turn_ends);
    const auto start = std::chrono::steady_clock::now();
    through.push_back(answered_ms(checkout, relayed));
    while (script_int(port, base, turn_ends) <= ended) {
      if (std::chrono::steady_clock::now() - start >= 120s) fail("the window never showed the turn's end");
      std::this_thread::sleep_for(5ms);
    }
    shown.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    direct.push_back(answered_ms(checkout, alone));
    ratios.push_back(through.back() / direct.back());
    // A turn of no chunks: what the relay adds to every turn, whatever it streams.
    const int before_bare = script_int(port, base, turn_ends);
    bare_through.push_back(answered_ms(checkout, relayed, 0));
    while (script_int(port, base, turn_ends) <= before_bare) {
      if (std::chrono::steady_clock::now() - start >= 240s) fail("the window never showed the turn's end");
      std::this_thread::sleep_for(5ms);
    }
    bare_direct.push_back(answered_ms(checkout, alone, 0));
  }
  std::printf("relay: the answer of a turn of %d message chunks in the ACP SDK's client\n", kChunks);
  std::printf("  %-38s %8.1f ms\n", "through quorvell-acp:", qv_bench::median(through));
  std::printf("  %-38s %8.1f ms  ratio %.3g (target at most 1.3)\n", "the agent alone:", qv_bench::median(direct),
              qv_bench::median(ratios));
  std::printf("  %-38s %8.1f ms (from the editor's start)\n", "the window shows the turn's end:", qv_bench::median(shown));
  std::printf("  %-38s %8.1f ms through quorvell-acp, %.1f ms alone\n", "a turn of no chunks:",
              qv_bench::median(bare_through), qv_bench::median(bare_direct));
  return 0;
}
