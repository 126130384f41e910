// One agent turn through the hub on a large working tree, and what the hub
// adds to it on top of its two snapshots (starting the turn, recording its
// events, its file changes and its end).
//
// The tree has 20,000 tracked files, packed as a clone's would be. The agent is
// a scripted stand-in that writes 10 of them through the agent protocol's file
// requests, says one line and ends its turn. The bench watches every git
// process the hub starts, so it knows when the turn's two snapshots began and
// ended; the rest of the turn's time is the hub's own, summed directly. The
// same two snapshots are also taken alone before the first turn and after each
// one, for comparison. Each figure is the median over the turns.

#include <dlfcn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../libs/qv_client_core/tests/agent/quiet_sink.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_git/process.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_store/store.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace fs = std::filesystem;
using namespace qv_client_core;
using qv_bench::git;
using qv_bench::median;
using qv_bench::must;

namespace {

constexpr int kFiles = 20000;
constexpr int kEdited = 10;
constexpr int kRuns = 9;

fs::path file_path(const fs::path& root, int file) {
  return root / ("dir" + std::to_string(file / 100)) / ("file" + std::to_string(file) + ".txt");
}

using qv_client_core::testing::QuietSink;

double clock_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One git process as the program that started it sees it: its arguments after
// "-C <root>", from the call that starts it to the wait that reaps it.
struct GitRun {
  pid_t pid = 0;
  std::vector<std::string> args;
  double begin = 0, end = 0;
};

std::mutex g_runs_lock;
std::vector<GitRun> g_runs;

// Every run started since the last call, once all of them are reaped.
std::vector<GitRun> take_runs() {
  std::lock_guard lock(g_runs_lock);
  std::vector<GitRun> runs;
  for (GitRun& run : g_runs) {
    if (run.end > 0) runs.push_back(std::move(run));
  }
  g_runs.clear();
  std::sort(runs.begin(), runs.end(), [](const GitRun& a, const GitRun& b) { return a.begin < b.begin; });
  return runs;
}

// The hub's own git steps of a turn; every other git process belongs to one of its snapshots.
bool hub_own(const GitRun& run) {
  const std::string& verb = run.args.front();
  if (verb == "update-ref" || verb == "diff-tree" || verb == "symbolic-ref" || verb == "log") return true;
  return verb == "rev-parse" && std::find(run.args.begin(), run.args.end(), "--git-path") == run.args.end();
}

// A turn's time apart from its two snapshots, each from the start of its first
// git process to the end of its commit.
struct TurnParts {
  double snapshots = 0;
  std::size_t processes = 0, own_processes = 0;
};

TurnParts parts_of(const std::vector<GitRun>& runs) {
  std::vector<double> commits;
  for (const GitRun& run : runs) {
    if (run.args.front() == "commit-tree") commits.push_back(run.end);
  }
  std::sort(commits.begin(), commits.end());
  must(commits.size() == 2, "a turn made " + std::to_string(commits.size()) + " snapshot commits");
  TurnParts parts{.processes = runs.size()};
  double first_begin = commits[0], second_begin = commits[1];
  for (const GitRun& run : runs) {
    if (hub_own(run)) {
      ++parts.own_processes;
    } else if (run.end <= commits[0]) {
      first_begin = std::min(first_begin, run.begin);
    } else if (run.begin >= commits[0]) {
      second_begin = std::min(second_begin, run.begin);
    }
  }
  parts.snapshots = (commits[0] - first_begin) + (commits[1] - second_begin);
  return parts;
}

}  // namespace

// The program tells the bench of each child it starts, and the bench stands in
// for the C library's call that reaps it, noting each git run: how long the
// hub's snapshots took inside a turn is then seen from the hub's side, as it is
// when they are taken alone.
namespace {
void note_start(pid_t pid, const qv_git::process::Command& command, std::chrono::steady_clock::time_point began) {
  if (fs::path(command.program).filename() != "git") return;
  GitRun run{.pid = pid, .begin = std::chrono::duration<double, std::milli>(began.time_since_epoch()).count()};
  // The verb follows git's own options: "-C <root>", "-c <setting>" and the like.
  std::size_t at = 0;
  while (at < command.args.size() && command.args[at].starts_with('-')) at += command.args[at] == "-C" || command.args[at] == "-c" ? 2 : 1;
  for (; at < command.args.size(); ++at) run.args.push_back(command.args[at]);
  if (run.args.empty()) return;
  std::lock_guard lock(g_runs_lock);
  g_runs.push_back(std::move(run));
}
}  // namespace

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  using Wait = pid_t (*)(pid_t, int*, int);
  static const auto real = reinterpret_cast<Wait>(::dlsym(RTLD_NEXT, "waitpid"));
  pid_t done = real(pid, status, options);
  if (done > 0) {
    double end = clock_ms();
    std::lock_guard lock(g_runs_lock);
    for (GitRun& run : g_runs) {
      if (run.pid == done && run.end == 0) run.end = end;
    }
  }
  return done;
}

int main() {
  qv_git::process::watch_starts(&note_start);
  fs::path scratch = fs::temp_directory_path() / ("quorvell-hub-bench-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::path home = scratch / "home", repo = scratch / "work", data = scratch / "data";
  fs::create_directories(home);
  fs::create_directories(repo);
  fs::create_directories(data);
  std::ofstream(home / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.test\n[commit]\n\tgpgsign = false\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);

  // No repacking in the background while turns are measured; packed like a clone.
  qv_bench::init_repo(repo);
  for (int file = 0; file < kFiles; ++file) {
    fs::create_directories(file_path(repo, file).parent_path());
    std::ofstream(file_path(repo, file)) << "file " << file << " as committed\n";
  }
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "tree"});
  git(repo, {"gc", "-q", "--prune=now"});

  auto connection = qv_store::open_file(data / "quorvell.sqlite3");
  must(connection.has_value(), "store");
  auto store = qv_store::Store::init(std::move(*connection));
  must(store.has_value(), "store");
  auto engine = std::make_shared<qv_model::Locked<Engine>>("engine lock", Engine(std::move(*store), "bench", std::nullopt, {}));
  auto made = engine->lock()->create_stream("bench", repo.string(), 1000);
  must(made.has_value(), "stream");
  const std::string stream = made->id;

  auto added = qv_agent::AgentCatalog{data}.add_own({.name = "Scripted", .program = QV_STUB_AGENT});
  must(added.has_value(), "catalog");
  must(engine->lock()->store().set_setting("agent.stream:" + stream, added->id).has_value(), "agent choice");

  auto hub = AgentHub::new_(engine, std::make_shared<QuietSink>(), false);
  hub->set_catalog(data);

  qv_git::Repo opened = *qv_git::Repo::open(repo);
  auto alone_pair = [&] {
    double start = clock_ms();
    auto first = opened.snapshot(hub->core().snapshot_options, std::nullopt, "alone start");
    must(first.has_value(), "snapshot");
    auto second = opened.snapshot(hub->core().snapshot_options, first->commit, "alone end");
    must(second.has_value(), "snapshot");
    return clock_ms() - start;
  };

  std::vector<double> turns, in_turn, own, alone, differences, processes, own_processes;
  double alone_before = 0;
  for (int run = 0; run <= kRuns; ++run) {
    nlohmann::json steps = nlohmann::json::array();
    for (int edit = 0; edit < kEdited; ++edit) {
      steps.push_back({{"request",
                        {{"method", "fs/write_text_file"},
                         {"params", {{"path", file_path(repo, edit * 997).string()}, {"content", "turn " + std::to_string(run) + "\n"}}}}}});
    }
    steps.push_back({{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "edited"}}}}}});
    ::setenv("STUB_PROMPT", steps.dump().c_str(), 1);
    // The stand-in reads its script when it starts; starting it is no part of a turn's cost.
    hub->slots().drop_slot(stream);
    must(hub->slots().slot(stream, repo).has_value(), "agent start");

    take_runs();
    double start = clock_ms();
    auto outcome = hub->turns().run_turn_as(stream, "edit ten files", {});
    double turn = clock_ms() - start;
    must(outcome.has_value() && outcome->changed_files == kEdited,
         outcome ? "changed files: " + std::to_string(outcome->changed_files) : outcome.error().text());
    TurnParts parts = parts_of(take_runs());

    double alone_after = alone_pair();
    if (run > 0) {  // the first turn warms git's caches and the hub's
      turns.push_back(turn);
      in_turn.push_back(parts.snapshots);
      own.push_back(turn - parts.snapshots);
      alone.push_back(alone_after);
      differences.push_back(turn - (alone_before + alone_after) / 2);
      processes.push_back(static_cast<double>(parts.processes));
      own_processes.push_back(static_cast<double>(parts.own_processes));
    }
    alone_before = alone_after;
  }

  // What one git process costs here, the floor under each of the hub's own git steps.
  std::vector<double> one_process;
  for (int run = 0; run < kRuns; ++run) {
    double start = clock_ms();
    must(opened.head().has_value(), "head");
    one_process.push_back(clock_ms() - start);
  }
  std::printf("turn editing %d of %d files: %.1f ms, of which its two snapshots: %.1f ms\n", kEdited, kFiles,
              median(turns), median(in_turn));
  std::printf("the hub's own cost per turn beyond its two snapshots: %.1f ms (target under 30 ms)\n", median(own));
  std::printf("the two snapshots alone: %.1f ms; the turn less them: %.1f ms\n", median(alone), median(differences));
  std::printf("git processes per turn: %.0f, the hub's own: %.0f; one git process here: %.1f ms\n", median(processes),
              median(own_processes), median(one_process));
  fs::remove_all(scratch);
  return 0;
}
