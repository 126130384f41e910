// Turns of 0, 2,000 and 5,000 message chunks from another editor: how soon the
// ACP SDK's client has the prompt's answer through quorvell-acp, beside the same
// client driving the same agent alone, with the desktop program recording the
// relayed turns; first on the machine as it is, then with every core kept busy
// by a process of the bench's own. Also what the relay adds to every turn,
// whatever it streams, and how soon the window shows a relayed turn's end.
// Then one answer of 100,000 and of 200,000 chunks of 12 bytes, beside the
// same text sent as one chunk: how soon the window shows the turn recorded,
// the page's longest stall meanwhile, and the longest a command of the window
// took to answer.
//
// QV_RELAY_BESIDE names another quorvell-acp, such as the build before a change,
// to time in the same rounds beside this build's.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "measure.hpp"
#include "window_setup.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv_bench::window;

constexpr int kSizes[] = {0, 2000, 5000};
constexpr int kRounds = 9;
constexpr double kTarget = 1.2;
constexpr double kFixedTarget = 10;  // ms
constexpr int kFloods[] = {100000, 200000};
constexpr std::size_t kPieceBytes = 12;

// An agent's steps that send `text` `times` times over, in as many chunks or, `joined`, in one.
json chunks_of(std::string_view text, int times, bool joined = false) {
  return json::array({{{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}},
                       {joined ? "text_times" : "times", times}}});
}

// The milliseconds from the editor's prompt to its answer, as the editor timed
// them, for a turn of the agent's `steps`, whose answer is `length` bytes long.
double answered_ms(const fs::path& checkout, const std::vector<std::string>& agent, const json& steps, std::size_t length) {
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
    if (seen["text"].get<std::string>().size() != length) fail("the answer lacks chunks");
    return seen["ms"].get<double>();
  }
  fail("the editor got no answer");
}

// The same for a turn of `chunks` chunks of one byte.
double answered_ms(const fs::path& checkout, const std::vector<std::string>& agent, int chunks) {
  return answered_ms(checkout, agent, chunks_of("x", chunks), static_cast<std::size_t>(chunks));
}

json script_value(int port, const std::string& base, const std::string& script) {
  auto answer = quorvell::testing::http(port, "POST", base + "/execute/sync", json{{"script", script}, {"args", json::array()}});
  if (!answer || answer->status != 200) return nullptr;
  return answer->body["value"];
}

// One spinning process per core, for as long as it lives.
class BusyCores {
 public:
  BusyCores() {
    unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < (cores ? cores : 1); ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        // Gone with the bench however it ends, and holding none of its output open.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == 1) ::_exit(0);
        int nothing = ::open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) ::dup2(nothing, fd);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

struct Figures {
  std::vector<double> through, beside, alone, ratios, beside_ratios, shown;
};

class Bench {
 public:
  Bench(fs::path checkout, int port, std::string base, std::optional<std::string> beside)
      : checkout_(std::move(checkout)), port_(port), base_(std::move(base)) {
    if (beside) beside_ = std::vector<std::string>{*beside, "--", QV_STUB_AGENT};
  }

  // The first turn makes the stream; the window shows it from then on.
  void open_stream() {
    answered_ms(checkout_, relayed_, 0);
    for (auto until = std::chrono::steady_clock::now() + 60s; last_end().empty(); std::this_thread::sleep_for(50ms)) {
      if (std::chrono::steady_clock::now() >= until) fail("the window never showed the relayed stream's turn");
      script_value(port_, base_, "document.querySelector('button.stream-item')?.click(); return 0;");
    }
    answered_ms(checkout_, alone_, 0);
  }

  // Rounds of every size, one turn of each side in each, so that what else the
  // machine does moves both sides alike.
  std::vector<Figures> run() {
    std::vector<Figures> figures(std::size(kSizes));
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t size = 0; size < std::size(kSizes); ++size) {
        Figures& into = figures[size];
        const int chunks = kSizes[size];
        const auto start = std::chrono::steady_clock::now();
        into.through.push_back(recorded(relayed_, chunks));
        const auto shown = std::chrono::steady_clock::now() - start;
        into.shown.push_back(std::chrono::duration<double, std::milli>(shown).count());
        if (beside_) into.beside.push_back(recorded(*beside_, chunks));
        into.alone.push_back(answered_ms(checkout_, alone_, chunks));
        into.ratios.push_back(into.through.back() / into.alone.back());
        if (beside_) into.beside_ratios.push_back(into.beside.back() / into.alone.back());
      }
    }
    return figures;
  }

  bool beside() const { return beside_.has_value(); }

  // One answer of `chunks` pieces, or the same text in one chunk: from the
  // editor's prompt to the window showing the turn's end, while the page
  // times its own stalls and a command of the window every 100 ms.
  struct Flood {
    double answered = 0, shown = 0, stall = 0, command = 0;
  };
  Flood flood(int chunks, bool joined) {
    static constexpr const char* kWatch = R"js(
      const watch = window.__floodWatch = {stall: 0, command: 0, on: true};
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        watch.stall = Math.max(watch.stall, now - last);
        last = now;
        if (watch.on) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      (async () => {
        while (watch.on) {
          const start = performance.now();
          await window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command: "list_streams", args: {}}));
          watch.command = Math.max(watch.command, performance.now() - start);
          await new Promise((next) => setTimeout(next, 100));
        }
      })();
      return 0;
    )js";
    const std::string ended = last_end();
    script_value(port_, base_, kWatch);
    const auto start = std::chrono::steady_clock::now();
    // A text of its own for each: one the page rendered before would come from its cache.
    const std::string piece = (joined ? "one " : "run ") + std::to_string(chunks) + ", ";
    if (piece.size() != kPieceBytes) fail("a piece is not " + std::to_string(kPieceBytes) + " bytes");
    Flood figures;
    figures.answered = answered_ms(checkout_, relayed_, chunks_of(piece, chunks, joined), piece.size() * chunks);
    while (last_end() == ended) {
      if (std::chrono::steady_clock::now() - start >= 600s) fail("the window never showed the flooded turn's end");
      std::this_thread::sleep_for(20ms);
    }
    figures.shown = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    json watched = script_value(port_, base_, "window.__floodWatch.on = false; return window.__floodWatch;");
    if (!watched.is_object()) fail("the page's watch was lost");
    figures.stall = watched["stall"].get<double>();
    figures.command = watched["command"].get<double>();
    return figures;
  }

 private:
  // The events of the last turn end the window shows; the transcript shows only
  // its latest rows, so a count of the ends would stop growing.
  std::string last_end() {
    json events = script_value(port_, base_,
                               "const ends = document.querySelectorAll('.entry.turn-end');"
                               "return ends.length ? ends[ends.length - 1].getAttribute('data-events') ?? '' : '';");
    return events.is_string() ? events.get<std::string>() : std::string();
  }

  // A relayed turn's answer, once the window shows the turn's end, so that the
  // desktop program's recording of it is not still under way at the next turn.
  double recorded(const std::vector<std::string>& relay, int chunks) {
    const std::string ended = last_end();
    const auto start = std::chrono::steady_clock::now();
    double answered = answered_ms(checkout_, relay, chunks);
    while (last_end() == ended) {
      if (std::chrono::steady_clock::now() - start >= 120s) fail("the window never showed the turn's end");
      std::this_thread::sleep_for(5ms);
    }
    return answered;
  }

  fs::path checkout_;
  int port_;
  std::string base_;
  const std::vector<std::string> alone_ = {QV_STUB_AGENT};
  const std::vector<std::string> relayed_ = {QUORVELL_RELAY, "--", QV_STUB_AGENT};
  std::optional<std::vector<std::string>> beside_;
};

// The fixed cost of a turn: through the relay less alone, for a turn of no chunks.
double fixed_ms(const std::vector<double>& through, const std::vector<double>& alone) {
  std::vector<double> added;
  for (std::size_t i = 0; i < through.size(); ++i) added.push_back(through[i] - alone[i]);
  return qv_bench::median(added);
}

void report(const char* machine, const std::vector<Figures>& figures, bool beside) {
  std::printf("  %s:\n", machine);
  for (std::size_t size = 0; size < std::size(kSizes); ++size) {
    const Figures& of = figures[size];
    std::printf("    %5d chunks: %8.1f ms through quorvell-acp, %8.1f ms alone, ratio %.3g; "
                "the window shows the end %.0f ms after the editor's start\n",
                kSizes[size], qv_bench::median(of.through), qv_bench::median(of.alone), qv_bench::median(of.ratios),
                qv_bench::median(of.shown));
    if (beside) {
      std::printf("    %5s         %8.1f ms through the relay beside it, ratio %.3g\n", "", qv_bench::median(of.beside),
                  qv_bench::median(of.beside_ratios));
    }
  }
  std::printf("    the fixed cost of a turn: %.1f ms (target at most %g ms on a quiet machine)",
              fixed_ms(figures[0].through, figures[0].alone), kFixedTarget);
  if (beside) std::printf(", %.1f ms through the relay beside it", fixed_ms(figures[0].beside, figures[0].alone));
  std::printf("\n");
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path home = private_home("quorvell-relay-bench");
  const fs::path checkout = fs::canonical(home) / "project";
  make_checkout(checkout, home / "project.git");
  terminal_git(checkout, "checkout -q -b relayed-work");
  // A checkout at rest: its files last changed a while before git last wrote its
  // index, rather than in that same second, where only their contents tell git
  // whether they changed since.
  const std::string aged = "find '" + checkout.string() + "' -path '" + (checkout / ".git").string() +
                           "' -prune -o -type f -exec touch -d '1 minute ago' {} +";
  if (std::system(aged.c_str()) != 0) fail("the checkout's files could not be aged");
  terminal_git(checkout, "update-index -q --refresh");

  Driver driver;
  const std::string base = driver.open(QUORVELL_PROGRAM);
  const int port = driver.port();
  value_of(port, "POST", base + "/timeouts", json{{"script", 180000}});

  std::optional<std::string> beside;
  if (const char* other = std::getenv("QV_RELAY_BESIDE"); other && *other) beside = other;
  Bench bench(checkout, port, base, beside);
  bench.open_stream();
  std::vector<Figures> quiet = bench.run();
  std::vector<Figures> loaded;
  std::size_t busy = 0;
  {
    BusyCores cores;
    busy = cores.count();
    loaded = bench.run();
  }
  std::printf("relay: a turn's answer in the ACP SDK's client through quorvell-acp beside the agent alone, with the "
              "desktop program recording (target: ratio at most %g)\n",
              kTarget);
  report("the machine as it is", quiet, bench.beside());
  const std::string loaded_name = "every core busy (" + std::to_string(busy) + " spinning processes)";
  report(loaded_name.c_str(), loaded, bench.beside());

  // Last, as their long texts stay in the stream the window shows.
  std::printf("one answer in many chunks of %zu bytes, beside the same text in one chunk, on the machine as it is "
              "(target: twice the chunks about twice the time, and the page's stalls and the command's answer within "
              "those of one chunk):\n",
              kPieceBytes);
  for (int chunks : kFloods) {
    for (bool joined : {false, true}) {
      const Bench::Flood flood = bench.flood(chunks, joined);
      std::printf("  %6d chunks %s (%.1f MB): answered in %.0f ms, the window shows the turn's end after %.0f ms; "
                  "the page's longest stall %.0f ms, a command's longest answer %.0f ms\n",
                  chunks, joined ? "as one chunk" : "            ", static_cast<double>(kPieceBytes * chunks) / 1e6, flood.answered,
                  flood.shown, flood.stall, flood.command);
    }
  }
  return 0;
}
