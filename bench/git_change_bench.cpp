// The Git page's commands that change a checkout, each beside plain git doing
// the same job:
//
// - one commit of a changed file in the top repository and in each of three
//   submodules, two of them nested (a, a/x and a/x/y), made and recorded on a
//   stream; beside the same `git add` and `git commit` of every repository,
//   deepest first, in a plain shell loop;
// - the fold of the commit 20 below the head of a 50-commit branch into the
//   one before it, the rewrite recorded on the streams that made them; beside
//   `git rebase -i` with a scripted todo in a scratch clone;
// - the rebase of a branch that moves one submodule's pointer onto a target
//   whose submodule has moved on; beside a plain `git rebase` of the top
//   repository and one in the submodule.
//
// Every repository is packed and never repacked by git while measured; every
// run starts from the same state, put back before it and outside the time; the
// variants take turns, and each figure is the median of the rounds.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_setup.hpp"
#include "git_setup.hpp"
#include "git_trace.hpp"
#include "measure.hpp"
#include "qv_client_core/track/git_actions.hpp"
#include "qv_client_core/track/git_changes.hpp"
#include "qv_client_core/track/git_commits.hpp"

namespace {

namespace fs = std::filesystem;
namespace workspace = qv_client_core::track::workspace;
namespace track_git = qv_client_core::track::git;
using qv_bench::commit_text;
using qv_bench::content;
using qv_bench::git;
using qv_bench::must;
using qv_bench::pack;
using qv_bench::print_trace;
using qv_bench::shell_quote;
using qv_bench::small_origin;
using qv_bench::Trace;
using qv_bench::traced;
using qv_bench::with_file;
using qv_bench::write;
using Engine = std::shared_ptr<qv_model::Locked<qv_client_core::Engine>>;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr int kBranch = 50;
constexpr int kFoldDepth = 20;
constexpr int kStreams = 5;
constexpr int kRebaseCommits = 10;
// Runs of a few tens of milliseconds move a lot with the machine's other work: more rounds steady the medians.
constexpr int kRounds = 15;

track_git::Run bench_run() {
  return track_git::Run{.now = [] { return kNow; }};
}

void system_must(const std::string& command, const std::string& what) {
  must(std::system(command.c_str()) == 0, what);
}

std::string git_at(const fs::path& repo) { return "git -C " + shell_quote(repo.string()) + " "; }

// An engine knowing `root` as a checkout of its project, with `streams` streams on it.
Engine engine_on(const fs::path& store, const fs::path& root, int streams, std::vector<std::string>& ids) {
  qv_client_core::Engine engine = qv_bench::open_engine(store);
  must(engine.open_workspace(root.string(), kNow).has_value(), "open workspace");
  for (int s = 0; s < streams; ++s) {
    auto made = engine.create_stream("Stream " + std::to_string(s), root.string(), kNow);
    must(made.has_value(), "create stream");
    ids.push_back(made->id);
  }
  return qv_bench::shared(std::move(engine));
}

// A checkout whose submodule "a" holds "a/x", which holds "a/x/y"; every
// submodule on its branch "main", as after a switch to it.
fs::path nested_world(const fs::path& folder) {
  fs::path y = small_origin(folder, "cy");
  fs::path x = small_origin(folder, "cx");
  fs::path a = small_origin(folder, "ca");
  fs::path top = small_origin(folder, "ctop");
  for (auto [outer, inner, name] : {std::tuple{x, y, "y"}, std::tuple{a, x, "x"}}) {
    fs::path work = folder / ("work-" + outer.stem().string());
    git(folder, {"clone", "-q", outer.string(), work.string()});
    git(work, with_file({"submodule", "add", "-q", inner.string(), name}));
    git(work, {"commit", "-q", "-m", std::string("holds ") + name});
    git(work, {"push", "-q", "origin", "main"});
  }
  fs::path root = folder / "commit-checkout";
  git(folder, {"clone", "-q", top.string(), root.string()});
  git(root, with_file({"submodule", "add", "-q", a.string(), "a"}));
  git(root, with_file({"submodule", "update", "-q", "--init", "--recursive"}));
  git(root, {"commit", "-q", "-m", "holds a"});
  git(root, {"push", "-q", "origin", "main"});
  for (const char* sub : {"a", "a/x", "a/x/y"}) git(root / sub, {"switch", "-q", "main"});
  for (const char* repo : {"", "a", "a/x", "a/x/y"}) pack(root / repo);
  return root;
}

// A checkout whose "topic" is 50 commits past "main", each made by one of 5
// streams and recorded on it.
struct FoldWorld {
  fs::path root, scratch;
  std::string tip, folded;
  Engine engine;
};

FoldWorld fold_world(const fs::path& folder) {
  FoldWorld world;
  world.root = folder / "fold-checkout";
  fs::create_directories(world.root);
  qv_bench::history_repo(world.root, 300);
  std::string topic;
  for (int i = 0; i < kBranch; ++i) {
    commit_text(topic, "refs/heads/topic", i == 0 ? "refs/heads/main" : "", "topic/file" + std::to_string(i) + ".txt",
                "Topic step " + std::to_string(i), 1'650'000'000 + i * 60);
  }
  git(world.root, {"fast-import", "--quiet"}, {}, topic);
  git(world.root, {"switch", "-q", "topic"});
  pack(world.root);
  world.tip = git(world.root, {"rev-parse", "HEAD"});
  world.folded = git(world.root, {"rev-parse", "HEAD~" + std::to_string(kFoldDepth)});
  world.scratch = folder / "fold-scratch";
  git(folder, {"clone", "-q", "--branch", "topic", world.root.string(), world.scratch.string()});
  pack(world.scratch);

  std::vector<std::string> streams;
  world.engine = engine_on(folder / "fold.sqlite3", world.root, kStreams, streams);
  qv_bench::record_made(*world.engine->lock(), world.root, "main..topic", streams, kNow);
  return world;
}

// A checkout with submodules "lib" and "ext", whose "topic" is 10 commits past
// origin/main, one of them moving lib's pointer to three commits of lib's own;
// while origin/main gained a commit and lib's origin/main one more.
struct RebaseWorld {
  fs::path root;
  std::string tip, lib_tip, ext_at;
};

RebaseWorld rebase_world(const fs::path& folder) {
  RebaseWorld world;
  fs::path lib = small_origin(folder, "rlib");
  fs::path ext = small_origin(folder, "rext");
  fs::path top = small_origin(folder, "rtop");
  world.root = folder / "rebase-checkout";
  git(folder, {"clone", "-q", top.string(), world.root.string()});
  git(world.root, with_file({"submodule", "add", "-q", lib.string(), "lib"}));
  git(world.root, with_file({"submodule", "add", "-q", ext.string(), "ext"}));
  git(world.root, {"commit", "-q", "-m", "holds lib and ext"});
  git(world.root, {"push", "-q", "origin", "main"});
  for (auto [origin, name] : {std::pair{lib, "mate-lib"}, std::pair{top, "mate-top"}}) {
    fs::path mate = folder / name;
    git(folder, {"clone", "-q", origin.string(), mate.string()});
    write(mate / "mate.txt", "the teammate's line\n");
    git(mate, {"add", "mate.txt"});
    git(mate, {"commit", "-q", "-m", "teammate"});
    git(mate, {"push", "-q", "origin", "main"});
  }
  fs::path in_lib = world.root / "lib";
  git(world.root, {"switch", "-q", "-c", "topic"});
  git(in_lib, {"switch", "-q", "-c", "work"});
  for (int i = 0; i < 3; ++i) {
    write(in_lib / ("lib" + std::to_string(i) + ".txt"), content(i, 3));
    git(in_lib, {"add", "-A"});
    git(in_lib, {"commit", "-q", "-m", "lib step " + std::to_string(i)});
  }
  for (int i = 0; i < kRebaseCommits; ++i) {
    write(world.root / ("top" + std::to_string(i) + ".txt"), content(i, 4));
    git(world.root, {"add", "-A"});
    git(world.root, {"commit", "-q", "-m", "top step " + std::to_string(i)});
  }
  git(world.root, {"fetch", "-q", "origin"});
  git(in_lib, {"fetch", "-q", "origin"});
  for (const char* repo : {"", "lib", "ext"}) pack(world.root / repo);
  world.tip = git(world.root, {"rev-parse", "HEAD"});
  world.lib_tip = git(in_lib, {"rev-parse", "HEAD"});
  world.ext_at = git(world.root / "ext", {"rev-parse", "HEAD"});
  return world;
}

}  // namespace

int main() {
  fs::path folder = qv_bench::bench_folder();

  // A commit across the top repository and three submodules.
  fs::path root = nested_world(folder);
  std::vector<std::string> commit_streams;
  Engine committing = engine_on(folder / "commit.sqlite3", root, 1, commit_streams);
  const std::vector<std::string> deepest_first = {"a/x/y", "a/x", "a", ""};
  std::vector<std::string> bases;
  for (const std::string& repo : deepest_first) bases.push_back(git(root / repo, {"rev-parse", "HEAD"}));
  int edition = 0;
  auto edit = [&] {
    ++edition;
    for (std::size_t i = 0; i < deepest_first.size(); ++i) {
      fs::path repo = root / deepest_first[i];
      git(repo, {"reset", "-q", "--hard", bases[i]});
      write(repo / "f1.txt", content(1, 100 + edition));
    }
  };
  const std::string message = "Change the first file everywhere";
  std::vector<track_git::RepoPaths> selections;
  for (const std::string& repo : deepest_first) selections.push_back({.submodule = repo, .paths = {"f1.txt"}});
  auto commit = [&] {
    track_git::Run run = bench_run();
    auto made = track_git::commit_repos(*committing, root.string(), message, std::nullopt, selections,
                                        commit_streams.front(), run);
    must(made.has_value(), "commit: " + (made ? std::string() : made.error().text()));
    must(made->size() == 4, "four commits");
  };
  std::string loop;
  for (std::size_t i = 0; i < deepest_first.size(); ++i) {
    std::string inner = i == 0 ? "" : " " + shell_quote(fs::path(deepest_first[i - 1]).filename().string());
    std::string at = git_at(root / deepest_first[i]);
    loop += (i == 0 ? "" : " && ") + at + "add -- f1.txt" + inner + " && " + at + "commit -q -m " +
            shell_quote(message);
  }
  edit();
  Trace commits = traced(folder / "commit.trace", commit);
  qv_bench::compare("git_commit_repos, the top and three submodules (two nested)", commit,
                    {{"git add and commit in a shell loop:", [&] { system_must(loop, "commit loop"); }}}, 1.3, kRounds,
                    edit);
  print_trace("ours", commits);

  // The fold of a commit into the one before it.
  FoldWorld fold = fold_world(folder);
  auto back_to_tip = [&] {
    git(fold.root, {"reset", "-q", "--hard", fold.tip});
    git(fold.scratch, {"reset", "-q", "--hard", fold.tip});
  };
  auto folding = [&] {
    track_git::Run run = bench_run();
    workspace::GitChange change{.kind = workspace::change::Fold{.commit = fold.folded}};
    auto done = workspace::git_change(*fold.engine, fold.root.string(), change, run);
    must(done.has_value(), "fold: " + (done ? std::string() : done.error().text()));
  };
  const std::string subject = "Topic step " + std::to_string(kBranch - 1 - kFoldDepth);
  fs::path todo = folder / "fold-todo.sh";
  write(todo, "#!/bin/sh\nexec sed -i 's/^pick \\([0-9a-f]*\\) " + subject + "$/fixup \\1 " + subject + "/' \"$1\"\n");
  const std::string rebase_i = "GIT_SEQUENCE_EDITOR=" + shell_quote("sh " + todo.string()) + " " +
                               git_at(fold.scratch) + "rebase -q -i HEAD~" + std::to_string(kFoldDepth + 2) +
                               " >/dev/null";
  back_to_tip();
  Trace folds = traced(folder / "fold.trace", folding);
  must(git(fold.root, {"rev-list", "--count", "main..HEAD"}) == std::to_string(kBranch - 1), "one commit folded");
  back_to_tip();
  system_must(rebase_i, "rebase -i");
  must(git(fold.scratch, {"rev-list", "--count", "origin/main..HEAD"}) == std::to_string(kBranch - 1),
       "the same fold");
  std::printf("\n");
  qv_bench::compare("fold of the commit 20 below the head of 50", folding,
                    {{"git rebase -i with a scripted todo:", [&] { system_must(rebase_i, "rebase -i"); }}}, 1.0,
                    kRounds, back_to_tip);
  print_trace("ours", folds);

  // The rebase of a branch that moves a submodule's pointer.
  RebaseWorld rebase = rebase_world(folder);
  std::vector<std::string> none;
  Engine rebasing = engine_on(folder / "rebase.sqlite3", rebase.root, 0, none);
  auto put_back = [&] {
    git(rebase.root, {"reset", "-q", "--hard", rebase.tip});
    git(rebase.root / "lib", {"checkout", "-q", "-f", "-B", "work", rebase.lib_tip});
    git(rebase.root / "ext", {"checkout", "-q", "-f", "--detach", rebase.ext_at});
  };
  auto rebased = [&] {
    auto held = track_git::hold_checkout(*rebasing, rebase.root.string());
    must(held.has_value(), "hold the checkout");
    auto conflicts = track_git::rebase(held->repo, "origin/main");
    must(conflicts && conflicts->empty(),
         "rebase: " + (conflicts ? std::string("conflicts") : conflicts.error().text()));
  };
  const std::string plain = git_at(rebase.root / "lib") + "rebase -q origin/main && " + git_at(rebase.root) +
                            "rebase -q origin/main";
  put_back();
  Trace rebases = traced(folder / "rebase.trace", rebased);
  must(git(rebase.root / "lib", {"rev-parse", "HEAD~3"}) == git(rebase.root / "lib", {"rev-parse", "origin/main"}),
       "lib rebased");
  std::printf("\n");
  qv_bench::compare("git_rebase moving one submodule's pointer", rebased,
                    {{"git rebase of the top and of the submodule:", [&] { system_must(plain, "plain rebase"); }}},
                    1.5, kRounds, put_back);
  print_trace("ours", rebases);

  committing.reset();
  fold.engine.reset();
  rebasing.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
