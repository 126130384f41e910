// The program in its real window while the scripted agent works in 3
// streams for 10 minutes, each in a checkout of its own, turn after turn
// editing files there, the three turns of a round at the same time: the git
// processes alive (the program's children named git) and the program's open
// file descriptors, at the start (after one round, once the agents run) and
// at the end, with the most seen between, and the descriptors once more
// after a rest. Bounded means at most one git reader per repository in use
// alive, and descriptors back to where they started after the rest.
//
// Then the rest of a hostile day: the code of a checkout made to exhaust the
// code readers read, a checkout of 20,001 folders opened, and 30 s of files
// renamed back and forth in a checkout while its uncommitted diff is asked
// again and again. After a rest longer than the architecture's caches are
// kept unused and than every git reader's idle time, the program's resident
// memory, threads, descriptors and git children, beside those of a fresh
// start on the same data at rest: at most 1.5 times the memory, and no git.
//
// An argument shortens the time of the turns, in seconds, for a quick try.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostile_checkout.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_git/tree.hpp"
#include "window_setup.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace qv_bench::window;

namespace {

constexpr int kStreams = 3;
// Descriptors that come and go with a turn's pipes and the page's requests, not a leak.
constexpr int kFdSlack = 8;
// Longer than a git reader stays open unused after the last read the turns cause.
constexpr auto kRest = 75s;

// One turn in each stream, all started before any is waited for; "ran" once
// every one has ended, else what failed.
const std::string kRound = std::string(quorvell::testing::kCallCommand) + R"(
  const [streams, round, done] = arguments;
  (async () => {
    await Promise.all(streams.map((stream, at) => call("prompt_agent", {stream, attachments: [],
      prompt: "write notes/round-" + (round % 20) + ".txt round " + round + " of stream " + at + "\\nits second line"})));
    for (const stream of streams) {
      while (await call("stream_busy", {stream})) await new Promise((wake) => setTimeout(wake, 50));
    }
    return "ran";
  })().then(done, (error) => done(String(error)));
)";

// The program's open descriptors by what they are: "pipe", "socket", "anon_inode:[eventfd]", a file's folder.
std::map<std::string, int> fd_kinds(pid_t program) {
  std::map<std::string, int> kinds;
  std::error_code error;
  for (fs::directory_iterator entry(fs::path("/proc") / std::to_string(program) / "fd", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string target = fs::read_symlink(entry->path(), error).string();
    if (error) continue;
    std::string kind = target.starts_with("/") ? fs::path(target).parent_path().string() : target.substr(0, target.find(':'));
    if (target.starts_with("anon_inode:")) kind = target;
    ++kinds[kind];
  }
  return kinds;
}

// How many turns of the stream have ended, from its own events.
int turns_ended(int port, const std::string& base, const json& stream) {
  int ended = 0;
  for (const json& event : call(port, base, "stream_events", {{"stream", stream}})) ended += event.value("kind", "") == "turn_end";
  return ended;
}

struct Readers {
  int objects = 0;  // cat-file --batch-command
  int diffs = 0;    // diff-tree --stdin
};

// The long-lived git readers among the program's children, told by their command lines.
Readers git_readers(pid_t program) {
  Readers count;
  for (const Process& process : all_processes()) {
    if (process.parent != program || process.name != "git") continue;
    // Read as one line, not through a stream iterator: the read of a git that
    // has ended since the listing fails, and an iterator throws that out of the looking thread.
    std::ifstream in(fs::path("/proc") / std::to_string(process.pid) / "cmdline");
    std::string line;
    std::getline(in, line);
    // An update-ref --stdin waits for its one update, and is no reader.
    count.objects += line.find("--batch-command") != std::string::npos;
    count.diffs += line.find("diff-tree") != std::string::npos && line.find("--stdin") != std::string::npos;
  }
  return count;
}

struct Sample {
  int git = 0;
  Readers readers;
  int fds = 0;
};

Sample sample(pid_t program) { return {git_children(program), git_readers(program), open_fds(program)}; }

// The program at rest, as /proc has it.
struct AtRest {
  long rss_kib = 0;
  long anon_kib = 0;  // of it, the heap's and the stacks' rather than mapped files'
  int threads = 0;
  int fds = 0;
  int git = 0;
};

AtRest at_rest(pid_t program) {
  const fs::path process = fs::path("/proc") / std::to_string(program);
  return {std::stol(status_field(process, "VmRSS")), std::stol(status_field(process, "RssAnon")),
          std::stoi(status_field(process, "Threads")), open_fds(program), git_children(program)};
}

// Until the program and every process below it used less than 1% of a core
// over 10 s, or a quarter of an hour: the work it had queued is done. Whether it came.
bool comes_to_rest(pid_t program) {
  const auto ticks = [&] {
    long long total = 0;
    for (const Process& process : tree_of(program)) total += process.ticks;
    return total;
  };
  const double per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (auto until = std::chrono::steady_clock::now() + 15min; std::chrono::steady_clock::now() < until;) {
    const long long before = ticks();
    std::this_thread::sleep_for(10s);
    if (static_cast<double>(ticks() - before) < 0.01 * 10 * per_second) return true;
  }
  return false;
}

// One of the program's commands asked from its page, its failure an answer
// too: {"ok": ...} or {"error": ...}.
json ask(int port, const std::string& base, const std::string& command, const json& args) {
  static constexpr const char* kAsk = R"(
    const [command, args, done] = arguments;
    window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command, args}))
      .then((reply) => done(JSON.parse(reply)), (error) => done({error: "the page's line failed: " + String(error)}));
  )";
  return value_of(port, "POST", base + "/execute/async", json{{"script", kAsk}, {"args", json::array({command, args})}});
}

// A repository in use has at most one diff reader of each kind (those behind
// its patch ids and commit records, those behind its change sets and the
// changes between two of its commits), and as many object readers as the
// program lets one repository keep, so that parallel reads never queue.
constexpr int kDiffReaderKinds = 3;

}  // namespace

int main(int argc, char** argv) {
  const int seconds = seconds_asked(argc, argv, 600);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, this taking minutes
  const fs::path home = private_home("quorvell-leak-bench");
  std::vector<fs::path> checkouts;
  for (int at = 0; at < kStreams; ++at) {
    checkouts.push_back(fs::canonical(home) / "projects" / ("project-" + std::to_string(at)));
    make_checkout(checkouts.back(), home / "origins" / ("project-" + std::to_string(at) + ".git"));
  }
  const fs::path hostile = fs::canonical(home) / "projects" / "hostile";
  qv_bench::hostile_repository(hostile, qv_bench::kQuarter);
  const fs::path wide = fs::canonical(home) / "projects" / "wide";
  make_checkout(wide, home / "origins" / "wide.git");
  for (int at = 0; at < 20'001; ++at) fs::create_directories(wide / "wide" / std::to_string(at));
  std::optional<Driver> driver;
  driver.emplace();
  const std::string base = driver->open(QUORVELL_PROGRAM);
  const int port = driver->port();
  const pid_t program = program_below(driver->pid(), "quorvell");

  json streams = json::array();
  for (int at = 0; at < kStreams; ++at) {
    call(port, base, "open_workspace", {{"path", checkouts[at].string()}});
    json made = call(port, base, "start_stream",
                     {{"workspace", checkouts[at].string()},
                      {"title", "Notes " + std::to_string(at)},
                      {"start", "new-branch"},
                      {"branch", "notes-" + std::to_string(at)},
                      {"from", "main"}});
    streams.push_back(made["id"]);
  }
  value_of(port, "POST", base + "/timeouts", json{{"script", 300000}});
  int rounds = 0;
  const auto round = [&] {
    json ran = value_of(port, "POST", base + "/execute/async", json{{"script", kRound}, {"args", json::array({streams, rounds})}});
    if (ran != json("ran")) fail("a round of turns: " + ran.dump());
    ++rounds;
  };

  round();
  const Sample first = sample(program);
  // The most between, looked at five times a second while the turns run.
  Sample most = first;
  std::atomic<bool> working = true;
  std::thread looker([&] {
    for (; working; std::this_thread::sleep_for(200ms)) {
      const Sample now = sample(program);
      most = {std::max(most.git, now.git),
              {std::max(most.readers.objects, now.readers.objects), std::max(most.readers.diffs, now.readers.diffs)},
              std::max(most.fds, now.fds)};
    }
  });
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) round();
  working = false;
  looker.join();
  const Sample last = sample(program);
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  // What lingers only for a while (a connection kept open for the next request) has gone after a rest.
  std::this_thread::sleep_for(kRest);
  const Sample rested = sample(program);

  // Readers for the three checkouts in use.
  const int objects_most = static_cast<int>(qv_git::tree::object_readers_per_repository());
  const bool git_bounded =
      most.readers.objects <= kStreams * objects_most && most.readers.diffs <= kStreams * kDiffReaderKinds;
  const bool fds_bounded = rested.fds <= first.fds + kFdSlack;
  int ended = 0;
  for (const json& stream : streams) ended += turns_ended(port, base, stream);
  std::printf("%.1f minutes of the scripted agent in %d streams, %d rounds of %d turns that write files, %d turns "
              "ended by the streams' own events\n",
              minutes, kStreams, rounds, kStreams, ended);
  std::printf("  git readers alive, objects + diffs: %d + %d at the start, %d + %d at the end, at most %d + %d between: "
              "%s (for each of the %d repositories in use, at most %d object readers and one diff reader of each of "
              "%d kinds); git processes alive in all: %d, %d, at most %d\n",
              first.readers.objects, first.readers.diffs, last.readers.objects, last.readers.diffs,
              most.readers.objects, most.readers.diffs, git_bounded ? "bounded" : "NOT BOUNDED", kStreams, objects_most,
              kDiffReaderKinds, first.git, last.git, most.git);
  std::printf("  open file descriptors of the program: %d at the start, %d at the end, at most %d between, %d after "
              "%lld s at rest, with %d + %d readers: %s\n",
              first.fds, last.fds, most.fds, rested.fds, static_cast<long long>(kRest.count()),
              rested.readers.objects, rested.readers.diffs, fds_bounded ? "not growing" : "GROWING");
  std::printf("   after the rest:");
  for (const auto& [kind, count] : fd_kinds(program)) std::printf(" %s %d", kind.c_str(), count);
  std::printf("\n");

  // The rest of the hostile day.
  for (const fs::path& checkout : {hostile, wide}) call(port, base, "open_workspace", {{"path", checkout.string()}});
  for (const char* reading : {"checkout_architecture", "checkout_architecture_code"}) {
    const json read = ask(port, base, reading, {{"workspace", hostile.string()}});
    if (!read.contains("ok")) std::printf("  %s of the hostile checkout: %s\n", reading, read.dump().substr(0, 200).c_str());
  }
  (void)ask(port, base, "workspace_status", {{"workspace", wide.string()}});
  const fs::path moving = checkouts[0] / "notes";
  fs::create_directories(moving);
  for (int at = 0; at < 200; ++at) std::ofstream(moving / ("note-" + std::to_string(at) + ".txt")) << "a note " << at << "\n";
  std::atomic<bool> renaming = true;
  std::thread renamer([&] {
    for (int turn = 0; renaming; ++turn) {
      for (int at = 0; at < 200 && renaming; ++at) {
        const fs::path from = moving / ((turn % 2 ? "moved-" : "note-") + std::to_string(at) + ".txt");
        std::error_code error;
        fs::rename(from, moving / ((turn % 2 ? "note-" : "moved-") + std::to_string(at) + ".txt"), error);
      }
    }
  });
  int diffs = 0, failed = 0;
  std::string first_failure;
  for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until; ++diffs) {
    const json diff = ask(port, base, "workspace_diff", {{"workspace", checkouts[0].string()}});
    if (diff.contains("ok")) continue;
    if (failed++ == 0) first_failure = diff.value("error", diff.dump());
  }
  renaming = false;
  renamer.join();
  std::printf("workspace_diff while files are renamed for 30 s: %d asked, %d failed%s%s\n", diffs, failed,
              failed > 0 ? ", the first with: " : "", first_failure.substr(0, 300).c_str());

  // Once its queued work is done, longer than the architecture's caches are kept unused and than every git reader.
  const bool day_settled = comes_to_rest(program);
  std::this_thread::sleep_for(qv_client_core::architecture::kKeptIdle + kRest);
  const AtRest day = at_rest(program);
  // A fresh start on the same data, which holds what the day recorded, at rest likewise.
  driver.reset();
  driver.emplace();
  (void)driver->open(QUORVELL_PROGRAM);
  const pid_t again = program_below(driver->pid(), "quorvell");
  const bool fresh_settled = comes_to_rest(again);
  std::this_thread::sleep_for(kRest);
  const AtRest fresh = at_rest(again);
  if (!day_settled || !fresh_settled) {
    std::printf("  THE PROGRAM NEVER CAME TO REST in a quarter of an hour %s; measured anyway\n",
                day_settled ? "after its fresh start" : "after the day");
  }
  const double ratio = static_cast<double>(day.rss_kib) / static_cast<double>(fresh.rss_kib);
  std::printf("at rest after the hostile day, beside a fresh start on its data at rest: resident %.0f MiB against %.0f MiB "
              "(%.2fx, within 1.5x: %s; of it not mapped from files %.0f MiB against %.0f MiB), threads %d against %d, "
              "descriptors %d against %d, git children %d against %d (none at rest: %s)\n",
              day.rss_kib / 1024.0, fresh.rss_kib / 1024.0, ratio, ratio <= 1.5 ? "yes" : "NO", day.anon_kib / 1024.0,
              fresh.anon_kib / 1024.0, day.threads,
              fresh.threads, day.fds, fresh.fds, day.git, fresh.git, day.git == 0 ? "yes" : "NO");

  driver.reset();
  fs::remove_all(home);
  return 0;
}
