// Getting a stream's project, against git cloning the same origin by itself:
// a repository of 5,000 commits with two submodules, behind a local bare
// origin, cloned with its submodules by `get_project` (which also adopts the
// clone and checks out the stream's branch) and by
// `git clone --recurse-submodules`, in interleaved rounds. Each figure is the
// median of the rounds and the ratio the median of the rounds' ratios, since
// other work on the machine moves both sides together.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/track/checkout.hpp"
#include "qv_model/locked.hpp"
#include "qv_store/store.hpp"

namespace fs = std::filesystem;
using qv_bench::git;
using qv_bench::median;
using qv_bench::must;

namespace {

constexpr int kCommits = 5000;
constexpr int kRounds = 7;

// 5,000 commits on "main", each changing one of 100 files, made in one fast-import.
void fill_history(const fs::path& root) {
  std::string script;
  for (int i = 1; i <= kCommits; ++i) {
    std::string message = "change " + std::to_string(i) + "\n";
    std::string content = "file content, version " + std::to_string(i) + "\n";
    script += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter Bench <bench@localhost> " +
              std::to_string(1700000000 + i) + " +0000\ndata " + std::to_string(message.size()) + "\n" + message;
    if (i > 1) script += "from :" + std::to_string(i - 1) + "\n";
    script += "M 100644 inline dir" + std::to_string(i % 10) + "/file" + std::to_string(i % 100) + ".txt\ndata " +
              std::to_string(content.size()) + "\n" + content + "\n";
  }
  git(root, {"fast-import", "--quiet"}, {}, script);
  git(root, {"reset", "-q", "--hard", "main"});
}

fs::path small_repo(const fs::path& root) {
  fs::create_directories(root);
  qv_bench::init_repo(root);
  for (int i = 0; i < 20; ++i) {
    std::FILE* file = std::fopen((root / "lib.txt").c_str(), "w");
    std::fprintf(file, "version %d\n", i);
    std::fclose(file);
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "lib " + std::to_string(i)});
  }
  return root;
}

double wall_ms(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fs::path base = qv_bench::temp_folder();
  // Local submodules need this for both sides alike; the product never sets it.
  ::setenv("GIT_CONFIG_COUNT", "1", 1);
  ::setenv("GIT_CONFIG_KEY_0", "protocol.file.allow", 1);
  ::setenv("GIT_CONFIG_VALUE_0", "always", 1);

  const fs::path work = base / "work";
  fs::create_directories(work);
  qv_bench::init_repo(work);
  fill_history(work);
  git(work, {"submodule", "add", "-q", small_repo(base / "lib-one").string(), "libs/one"});
  git(work, {"submodule", "add", "-q", small_repo(base / "lib-two").string(), "libs/two"});
  git(work, {"commit", "-q", "-m", "submodules"});
  git(work, {"branch", "feature"});
  const fs::path origin = base / "origin.git";
  git(base, {"clone", "-q", "--bare", work.string(), origin.string()});

  auto connection = qv_store::open_file(base / "quorvell.sqlite3");
  must(connection.has_value(), "store");
  auto store = qv_store::Store::init(std::move(*connection));
  must(store.has_value(), "store");
  qv_model::Locked<qv_client_core::Engine> engine(
      "engine lock", qv_client_core::Engine(std::move(*store), "me", std::nullopt, {}));
  std::string stream;
  {
    auto guard = engine.lock();
    auto made = guard->new_stream("bench", std::nullopt, std::nullopt, origin.string(), 1000);
    must(made.has_value(), "stream");
    auto meta = *guard->meta(made->id);
    meta.branch = "feature";
    must(guard->write_meta(made->id, meta, 1000).has_value(), "meta");
    stream = made->id;
  }

  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path mine = base / ("ours-" + std::to_string(round));
    const fs::path plain = base / ("theirs-" + std::to_string(round));
    double a = wall_ms([&] {
      auto got = qv_client_core::track::checkout::get_project(engine, stream, origin.string(), mine.string(), true, true,
                                                       [](const std::string&) {});
      must(got.has_value(), got ? "" : got.error().text());
    });
    double b = wall_ms([&] { git(base, {"clone", "-q", "--recurse-submodules", origin.string(), plain.string()}); });
    ours.push_back(a);
    theirs.push_back(b);
    ratios.push_back(a / b);
    fs::remove_all(mine);
    fs::remove_all(plain);
  }
  std::printf("get_project (5,000 commits, two submodules): %.1f ms\n", median(ours));
  std::printf("git clone --recurse-submodules:               %.1f ms\n", median(theirs));
  std::printf("ratio (median of %d rounds' ratios):          %.3f\n", kRounds, median(ratios));
  fs::remove_all(base);
  return 0;
}
