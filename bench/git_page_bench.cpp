// The Git page's three heavy reads, each beside plain git doing the same job:
//
// - the workspace status of a checkout of 20,000 files (18,000 tracked, 2,000
//   new) with 200 changed files and four submodules, two of them nested, each
//   changed inside; beside a shell loop of the reads the page needs: the status
//   and the line counts against HEAD of every repository, the stash list, the
//   branches and remote branches, the left-right count against the target and
//   the ignore check of the files being taken out of git;
// - the branch's 500 commits since its target, linked to the 10 streams that
//   made them; beside `git log` of the same range and the upstream's ancestry;
// - another branch's 100 commits with where each would clash; beside the same
//   clash checks, the git commands taken from git's own trace of our run, one
//   after another in a shell loop. The trace keeps no standard input, so where
//   we feed git, the loop does less work than we do.
//
// Every repository is packed and never repacked by git while measured; the
// variants take turns, and each figure is the median of the rounds.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "git_trace.hpp"
#include "measure.hpp"
#include "qv_client_core/track/checkout_status.hpp"
#include "qv_client_core/track/commit_views.hpp"

namespace {

namespace fs = std::filesystem;
namespace workspace = qv_client_core::track::workspace;
using qv_bench::content;
using qv_bench::file_path;
using qv_bench::git;
using qv_bench::commit_text;
using qv_bench::must;
using qv_bench::pack;
using qv_bench::print_trace;
using qv_bench::run_loop;
using qv_bench::shell_quote;
using qv_bench::small_origin;
using qv_bench::Trace;
using qv_bench::traced;
using qv_bench::write_loop;
using qv_bench::with_file;
using qv_bench::write;

constexpr int kTracked = 18000;
constexpr int kUntracked = 2000;
constexpr int kChanged = 200;
constexpr int kBranchCommits = 500;
constexpr int kStreams = 10;
constexpr int kOtherCommits = 100;
constexpr std::uint64_t kNow = 1'700'000'000'000;

// The checkout of the status read: the tree with its changes, "a" holding "a/x"
// and "b" holding "b/y", each changed inside.
fs::path status_world(const fs::path& folder) {
  fs::path x = small_origin(folder, "x");
  fs::path y = small_origin(folder, "y");
  fs::path a = small_origin(folder, "a");
  fs::path b = small_origin(folder, "b");
  for (auto [outer, inner, name] : {std::tuple{a, x, "x"}, std::tuple{b, y, "y"}}) {
    fs::path work = folder / ("work-" + outer.stem().string());
    git(folder, {"clone", "-q", outer.string(), work.string()});
    git(work, with_file({"submodule", "add", "-q", inner.string(), name}));
    git(work, {"-c", "user.name=Bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "inner"});
    git(work, {"push", "-q", "origin", "main"});
  }
  fs::path root = folder / "checkout";
  qv_bench::tree_repo(root, kTracked, 0);
  fs::path origin = folder / "top.git";
  git(folder, {"init", "-q", "--bare", "-b", "main", origin.string()});
  git(root, {"remote", "add", "origin", origin.string()});
  git(root, with_file({"submodule", "add", "-q", a.string(), "a"}));
  git(root, with_file({"submodule", "add", "-q", b.string(), "b"}));
  git(root, with_file({"submodule", "update", "-q", "--init", "--recursive"}));
  git(root, {"commit", "-q", "-m", "submodules"});
  git(root, {"push", "-q", "-u", "origin", "main"});
  for (const char* repo : {"", "a", "b", "a/x", "b/y"}) pack(root / repo);
  for (int file = kTracked; file < kTracked + kUntracked; ++file) write(file_path(root, file), content(file, 0));
  for (int file = 0; file < kTracked; file += kTracked / kChanged) write(file_path(root, file), content(file, 1));
  for (const char* sub : {"a", "b", "a/x", "b/y"}) {
    for (int file = 0; file < 5; ++file) write(root / sub / ("f" + std::to_string(file) + ".txt"), content(file, 2));
  }
  git(root, {"update-index", "-q", "--refresh"});
  return root;
}

// The reads the status needs, as plain git commands.
std::vector<std::vector<std::string>> status_reads(const fs::path& root) {
  std::vector<std::vector<std::string>> commands;
  for (const char* repo : {"", "a", "b", "a/x", "b/y"}) {
    std::string at = (root / repo).string();
    commands.push_back({"git", "-C", at, "status", "--porcelain=v2", "--branch", "-z"});
    commands.push_back({"git", "-C", at, "diff", "--numstat", "-z", "-M", "--ignore-submodules=all", "HEAD", "--"});
  }
  const std::string top = root.string();
  commands.push_back({"git", "-C", top, "stash", "list", "--format=%H%x1f%ct%x1f%gs"});
  commands.push_back({"git", "-C", top, "for-each-ref", "--format=%(refname)%00%(HEAD)%00%(upstream:short)",
                      "refs/heads", "refs/remotes"});
  commands.push_back({"git", "-C", top, "rev-list", "--left-right", "--count", "HEAD...origin/main"});
  commands.push_back({"git", "-C", top, "check-ignore", "--no-index", "-z", "--stdin"});
  return commands;
}

// A checkout whose "topic" is 500 commits past origin/main, the first 400 of
// them pushed to its upstream, each made by one of 10 streams; and "other",
// 100 commits off main, every tenth of them clashing with topic.
struct BranchWorld {
  fs::path root;
  std::shared_ptr<qv_model::Locked<qv_client_core::Engine>> engine;
};

BranchWorld branch_world(const fs::path& folder) {
  BranchWorld world;
  fs::path origin = folder / "branch-origin.git";
  git(folder, {"init", "-q", "--bare", "-b", "main", origin.string()});
  std::string stream = qv_bench::commit_history(300);
  git(origin, {"fast-import", "--quiet"}, {}, stream);
  pack(origin);
  world.root = folder / "branch-checkout";
  git(folder, {"clone", "-q", origin.string(), world.root.string()});
  git(world.root, {"config", "user.name", "Bench"});
  git(world.root, {"config", "user.email", "bench@localhost"});
  std::string topic;
  for (int i = 0; i < kBranchCommits; ++i) {
    commit_text(topic, "refs/heads/topic", i == 0 ? "refs/remotes/origin/main" : "",
                "topic/file" + std::to_string(i % 60) + ".txt", "Topic step " + std::to_string(i),
                1'650'000'000 + i * 60);
  }
  std::string other;
  for (int i = 0; i < kOtherCommits; ++i) {
    std::string path = i % 10 == 9 ? "topic/file" + std::to_string(i % 60) + ".txt" : "other/file" + std::to_string(i) + ".txt";
    commit_text(other, "refs/heads/other", i == 0 ? "refs/remotes/origin/main" : "", path,
                "Other step " + std::to_string(i), 1'650'100'000 + i * 60);
  }
  git(world.root, {"fast-import", "--quiet"}, {}, topic + other);
  git(world.root, {"push", "-q", "origin", "topic~100:refs/heads/topic"});
  git(world.root, {"switch", "-q", "topic"});
  git(world.root, {"branch", "-q", "--set-upstream-to=origin/topic"});
  git(world.root, {"fetch", "-q", "origin"});
  pack(world.root);

  qv_client_core::Engine engine = qv_bench::open_engine(folder / "quorvell.sqlite3");
  auto opened = engine.open_workspace(world.root.string(), kNow);
  must(opened.has_value(), "open workspace");
  std::vector<std::string> streams;
  for (int s = 0; s < kStreams; ++s) {
    auto made = engine.create_stream("Stream " + std::to_string(s), world.root.string(), kNow);
    must(made.has_value(), "create stream");
    streams.push_back(made->id);
  }
  qv_bench::record_made(engine, world.root, "origin/main..topic", streams, kNow);
  world.engine = qv_bench::shared(std::move(engine));
  return world;
}

}  // namespace

int main() {
  fs::path folder = qv_bench::bench_folder();

  // The workspace status.
  fs::path root = status_world(folder);
  auto empty = qv_bench::shared(qv_bench::open_engine(folder / "status.sqlite3"));
  std::size_t entries = 0;
  auto status = [&] {
    auto view = workspace::checkout_status(empty, root.string());
    must(view.has_value(), "status");
    entries = view->files.size();
  };
  status();
  fs::path reads = write_loop(folder / "status.sh", status_reads(root));
  std::printf("workspace status: %d files, %d changed, 4 submodules (2 nested) changed inside; %zu entries\n",
              kTracked + kUntracked, kChanged, entries);
  Trace ours = traced(folder / "status.trace", status);
  qv_bench::compare("workspace_status", status,
                    {{"the same reads in a shell loop:", [&] { run_loop(reads); }}}, 1.2);
  print_trace("ours", ours);

  // The branch's commits, and another branch's.
  BranchWorld world = branch_world(folder);
  std::size_t listed = 0;
  auto commits_against = [&](std::optional<std::string> target) {
    return [&, target] {
      auto view = workspace::branch_commits_of(world.engine, world.root, target);
      must(view.has_value(), "branch commits");
      listed = view->commits.size();
      must(view->on_remote.size() == kBranchCommits - 100, "pushed commits");
    };
  };
  auto commits = commits_against(std::nullopt);
  commits();
  const std::string range_log = "git -C " + shell_quote(world.root.string()) +
                                " log --no-color --format=%H%x1f%h%x1f%an%x1f%ae%x1f%at%x1f%ct%x1f%s -n500 "
                                "origin/main..HEAD -- >/dev/null && git -C " +
                                shell_quote(world.root.string()) + " rev-list origin/main..origin/topic >/dev/null";
  std::printf("\nbranch commits: %zu listed, linked to %d streams\n", listed, kStreams);
  Trace branch = traced(folder / "branch.trace", commits);
  qv_bench::compare("branch_commits", commits,
                    {{"git log of the range and the ancestry:", [&] { (void)std::system(range_log.c_str()); }}}, 1.3);
  print_trace("ours", branch);
  // The page names the target its status read found, which spares finding it again.
  auto given = commits_against("origin/main");
  Trace named = traced(folder / "branch-named.trace", given);
  qv_bench::compare("branch_commits, the target given", given,
                    {{"git log of the range and the ancestry:", [&] { (void)std::system(range_log.c_str()); }}}, 0);
  print_trace("ours", named);

  std::size_t picks = 0;
  std::size_t clashing = 0;
  auto other = [&](std::size_t workers) {
    return [&, workers] {
      auto view = workspace::other_branch_of(world.engine, world.root, "other", workers);
      must(view.has_value(), "other branch");
      picks = view->commits.size();
      clashing = 0;
      for (const auto& pick : view->commits) clashing += pick.conflicts.empty() ? 0 : 1;
    };
  };
  other(1)();
  std::printf("\nanother branch: %zu commits, %zu of them clash\n", picks, clashing);
  Trace one = traced(folder / "other.trace", other(1));
  fs::path clashes = write_loop(folder / "other.sh", one.commands);
  qv_bench::compare("git_other_branch, one worker", other(1),
                    {{"its git commands in a shell loop:", [&] { run_loop(clashes); }}}, 1.1);
  print_trace("ours", one);
  qv_bench::compare("git_other_branch, eight workers", other(8),
                    {{"its git commands in a shell loop:", [&] { run_loop(clashes); }}}, 0);

  world.engine.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
