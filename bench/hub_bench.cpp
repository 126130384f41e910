// One agent turn through the hub on a large working tree, beside the two
// snapshots that frame it measured alone in the same run: the difference is
// what the hub adds on top of git (starting the turn, recording its events,
// its file changes and its end).
//
// The tree has 20,000 tracked files. The agent is a scripted stand-in that
// writes 10 of them through the agent protocol's file requests, says one line
// and ends its turn. Each figure is the median of several turns.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../libs/qv_client_core/tests/agent/quiet_sink.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_git/process.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_store/store.hpp"

namespace fs = std::filesystem;
using namespace qv_client_core;

namespace {

constexpr int kFiles = 20000;
constexpr int kEdited = 10;
constexpr int kRuns = 7;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
    std::exit(1);
  }
}

void git(const fs::path& root, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git"};
  command.args = {"-C", root.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto output = qv_git::process::run(command);
  must(output && output->status.success(), "git " + args.front());
}

fs::path file_path(const fs::path& root, int file) {
  return root / ("dir" + std::to_string(file / 100)) / ("file" + std::to_string(file) + ".txt");
}

using qv_client_core::testing::QuietSink;

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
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

  git(repo, {"init", "-q", "-b", "main"});
  for (int file = 0; file < kFiles; ++file) {
    fs::create_directories(file_path(repo, file).parent_path());
    std::ofstream(file_path(repo, file)) << "file " << file << " as committed\n";
  }
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "tree"});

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
  std::vector<double> turns, snapshots;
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
    hub->drop_slot(stream);
    must(hub->slot(stream, repo).has_value(), "agent start");

    auto start = std::chrono::steady_clock::now();
    auto outcome = hub->run_turn_as(stream, "edit ten files", {});
    double turn = ms_since(start);
    must(outcome.has_value() && outcome->changed_files == kEdited,
         outcome ? "changed files: " + std::to_string(outcome->changed_files) : outcome.error().text());

    // The same two snapshots alone, over the same tree.
    auto alone = std::chrono::steady_clock::now();
    auto first = opened.snapshot(hub->snapshot_options(), std::nullopt, "alone start");
    must(first.has_value(), "snapshot");
    auto second = opened.snapshot(hub->snapshot_options(), first->commit, "alone end");
    must(second.has_value(), "snapshot");
    double both = ms_since(alone);
    if (run > 0) {  // the first turn warms git's caches
      turns.push_back(turn);
      snapshots.push_back(both);
    }
  }
  // What one git process costs here, the floor under each of the hub's own git steps.
  std::vector<double> processes;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    must(opened.head().has_value(), "head");
    processes.push_back(ms_since(start));
  }
  double turn = median(turns), both = median(snapshots);
  std::printf("turn editing %d of %d files: %.1f ms; its two snapshots alone: %.1f ms; added by the hub: %.1f ms "
              "(target under 50 ms)\n",
              kEdited, kFiles, turn, both, turn - both);
  std::printf("one git process here: %.1f ms\n", median(processes));
  fs::remove_all(scratch);
  return 0;
}
