// One pass of the branch watcher over 20 checkouts of 10 streams each, every
// stream a branch with commits ahead of origin/main: the quiet pass, where
// nothing moved, and the busy pass, after one new commit on every branch. The
// yardstick is a plain shell loop running, checkout by checkout, the same git
// commands the pass ran, as git's own trace of the pass lists them. Both sides
// count their git processes from that trace. The variants take turns over
// several rounds; each figure is the median of the rounds. The trace keeps no
// standard input, so the loop's commands read none (patch-id, commit-tree):
// where the pass feeds git, the loop does less work than the pass.
//
// The engine lock keeps no record of how long it is held, so a probe thread
// takes it over and over during a pass of its own, apart from the timed ones:
// its longest wait for the lock is the longest hold it ran into.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "git_trace.hpp"
#include "measure.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/watch.hpp"
#include "quiet_sink.hpp"

namespace {

namespace fs = std::filesystem;
using qv_bench::git;
using qv_bench::must;
using qv_bench::run_loop;
using qv_bench::Trace;
using qv_bench::traced;

constexpr int kWorkspaces = 20;
constexpr int kStreams = 10;
constexpr int kRounds = 7;
constexpr std::uint64_t kNow = 1'700'000'000'000;


// A commit of one small file on top of `parent` for fast-import.
std::string commit_text(const std::string& ref, const std::string& parent, const std::string& path,
                        const std::string& message, std::uint64_t at) {
  std::string content = message + "\n";
  std::string out = "commit " + ref + "\n";
  out += "author Bench <bench@localhost> " + std::to_string(at) + " +0000\n";
  out += "committer Bench <bench@localhost> " + std::to_string(at) + " +0000\n";
  out += "data " + std::to_string(message.size()) + "\n" + message + "\n";
  if (!parent.empty()) out += "from " + parent + "\n";
  out += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  return out;
}

struct World {
  fs::path folder;
  std::vector<fs::path> workspaces;
  std::shared_ptr<qv_model::Locked<qv_client_core::Engine>> engine;
  std::uint64_t stamp = 1'700'000'000;

  // One new commit on every branch of every checkout, as commits made elsewhere.
  void commit_everywhere() {
    ++stamp;
    for (const fs::path& workspace : workspaces) {
      std::string stream;
      for (int j = 0; j < kStreams; ++j) {
        std::string ref = "refs/heads/stream-" + std::to_string(j);
        stream += commit_text(ref, ref + "^0", "work/" + std::to_string(j) + "/next.txt",
                              "Next step " + std::to_string(stamp) + " of stream " + std::to_string(j), stamp);
      }
      git(workspace, {"fast-import", "--quiet"}, {}, stream);
    }
  }
};

World make_world() {
  World world;
  world.folder = qv_bench::temp_folder();
  fs::path home = world.folder / "home";
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::unsetenv("GIT_TRACE2_EVENT");

  qv_client_core::Engine engine = qv_bench::open_engine(world.folder / "quorvell.sqlite3");
  for (int i = 0; i < kWorkspaces; ++i) {
    // A project of its own: a root commit naming it, then a history of 200 commits.
    fs::path origin = world.folder / ("origin-" + std::to_string(i) + ".git");
    git(world.folder, {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(origin, {"config", "gc.auto", "0"});
    std::string stream = commit_text("refs/heads/main", "", "PROJECT", "Project " + std::to_string(i), 1'500'000'000);
    git(origin, {"fast-import", "--quiet"}, {}, stream + qv_bench::commit_history(200));
    git(origin, {"repack", "-adq"});
    git(origin, {"pack-refs", "--all"});

    fs::path workspace = world.folder / ("checkout " + std::to_string(i));
    git(world.folder, {"clone", "-q", origin.string(), workspace.string()});
    git(workspace, {"config", "user.name", "Bench"});
    git(workspace, {"config", "user.email", "bench@localhost"});
    git(workspace, {"config", "gc.auto", "0"});
    git(workspace, {"config", "maintenance.auto", "false"});
    std::string base = git(workspace, {"rev-parse", "origin/main"});
    std::string branches;
    for (int j = 0; j < kStreams; ++j) {
      std::string ref = "refs/heads/stream-" + std::to_string(j);
      for (int k = 0; k < 3; ++k) {
        branches += commit_text(ref, k == 0 ? base : "", "work/" + std::to_string(j) + "/file" + std::to_string(k),
                                "Stream " + std::to_string(j) + " step " + std::to_string(k),
                                1'600'100'000 + j * 100 + k);
      }
    }
    git(workspace, {"fast-import", "--quiet"}, {}, branches);
    git(workspace, {"repack", "-adq"});
    git(workspace, {"pack-refs", "--all"});
    world.workspaces.push_back(workspace);

    auto opened = engine.open_workspace(workspace.string(), kNow);
    must(opened.has_value(), "open workspace");
    for (int j = 0; j < kStreams; ++j) {
      auto made = engine.create_stream("Stream " + std::to_string(j), workspace.string(), kNow);
      must(made.has_value(), "create stream");
      auto bound = qv_client_core::track::bind_branch(engine, made->id, "stream-" + std::to_string(j), "origin/main", kNow);
      must(bound.has_value(), "bind branch");
    }
  }
  world.engine = qv_bench::shared(std::move(engine));
  return world;
}

// The longest time a probe waited for the engine lock while `run` ran.
double longest_wait_ms(qv_model::Locked<qv_client_core::Engine>& engine, const std::function<void()>& run) {
  std::atomic<bool> done = false;
  double longest = 0;
  std::thread probe([&] {
    while (!done.load()) {
      auto start = std::chrono::steady_clock::now();
      { auto locked = engine.lock(); }
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  run();
  done = true;
  probe.join();
  return longest;
}

struct Rounds {
  std::vector<double> ours, loop, ratios;
};

// Rounds of the pass and the loop in turn, `prepare` untimed before each pass.
Rounds rounds(const std::function<void()>& prepare, const std::function<void()>& pass, const fs::path& loop) {
  Rounds out;
  for (int round = 0; round < kRounds; ++round) {
    prepare();
    double mine = qv_bench::time_ms(pass);
    double theirs = qv_bench::time_ms([&] { run_loop(loop); });
    out.ours.push_back(mine);
    out.loop.push_back(theirs);
    out.ratios.push_back(mine / theirs);
  }
  return out;
}

void report(const char* what, const Rounds& times, double target, const Trace& pass, const Trace& yardstick,
            double hold_ms) {
  std::printf("%s\n", what);
  std::printf("  %-34s %8.1f ms\n", "watcher pass:", qv_bench::median(times.ours));
  if (pass.processes == 0) {
    // An empty loop measures only the shell's start: there is nothing to compare.
    std::printf("  %-34s %8.1f ms  no git process in the pass, so no ratio\n", "shell loop of the same commands:",
                qv_bench::median(times.loop));
  } else {
    std::printf("  %-34s %8.1f ms  ratio %.2f (target at most %.1f)\n", "shell loop of the same commands:",
                qv_bench::median(times.loop), qv_bench::median(times.ratios), target);
  }
  std::printf("  git processes: pass %zu (%.1f per workspace, %.2f per stream), loop %zu\n", pass.processes,
              double(pass.processes) / kWorkspaces, double(pass.processes) / (kWorkspaces * kStreams),
              yardstick.processes);
  std::printf("  commands of the pass per workspace:");
  for (const auto& [name, count] : pass.by_name) std::printf(" %s %.1f", name.c_str(), double(count) / kWorkspaces);
  std::printf("\n  longest engine-lock hold in a pass (probe's longest wait): %.2f ms\n", hold_ms);
}

}  // namespace

int main() {
  World world = make_world();
  auto sink = std::make_shared<qv_bench::QuietSink>();
  qv_client_core::track::Watcher watcher{world.engine, sink, {}, {}};
  auto pass = [&] { watcher.pass(); };

  // The first passes record every branch's head and commits; after them nothing moved.
  pass();
  pass();
  std::printf("%d workspaces of %d streams; the first passes told of %zu stream changes\n", kWorkspaces, kStreams,
              sink->changed);

  // Quiet.
  Trace quiet = traced(world.folder / "quiet.trace", pass);
  fs::path quiet_loop = qv_bench::write_loop(world.folder / "quiet.sh", quiet.commands);
  Trace quiet_yard = traced(world.folder / "quiet-loop.trace", [&] { run_loop(quiet_loop); });
  double quiet_hold = longest_wait_ms(*world.engine, pass);
  Rounds quiet_rounds = rounds([] {}, pass, quiet_loop);
  report("quiet pass (nothing moved)", quiet_rounds, 1.2, quiet, quiet_yard, quiet_hold);

  // Busy: before each pass, one new commit on every branch.
  std::size_t before = sink->changed;
  world.commit_everywhere();
  Trace busy = traced(world.folder / "busy.trace", pass);
  std::printf("\nthe traced busy pass told of %zu stream changes\n", sink->changed - before);
  fs::path busy_loop = qv_bench::write_loop(world.folder / "busy.sh", busy.commands);
  Trace busy_yard = traced(world.folder / "busy-loop.trace", [&] { run_loop(busy_loop); });
  world.commit_everywhere();
  double busy_hold = longest_wait_ms(*world.engine, pass);
  Rounds busy_rounds = rounds([&] { world.commit_everywhere(); }, pass, busy_loop);
  report("busy pass (one new commit on every branch)", busy_rounds, 1.0, busy, busy_yard, busy_hold);
  std::printf("  peak memory: this process %ld KiB\n", qv_bench::peak_kib(RUSAGE_SELF));

  world.engine.reset();
  std::error_code ignored;
  fs::remove_all(world.folder, ignored);
}
