// Diffs as the diff viewer asks for them, beside plain git doing the same job,
// in interleaved rounds on generated repositories:
// - the diff of a 200-file turn on a 20,000-file tree, against
//   `git diff -M50% --stat` followed by `git diff -M50%` of the same commits;
// - the hunks of a change to a 1 MiB file, against `git diff` of the two blobs;
// - the work-tree diff of a checkout with four submodules, each with work not
//   committed, against `git status --porcelain=v2` and `git diff` in each.
// Each figure is the median of the rounds and each ratio the median of the
// rounds' ratios.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/history/files.hpp"
#include "qv_git/process.hpp"

namespace fs = std::filesystem;
namespace diff = qv_client_core::history::diff;
using qv_bench::compare;
using qv_bench::git;
using qv_bench::git_command;
using qv_bench::must;

namespace {

void run_git(const fs::path& root, std::vector<std::string> args) {
  qv_git::process::Command command = git_command(root, std::move(args));
  command.stdout_ = qv_git::process::Stdio::pipe;
  auto ran = qv_git::process::run(command);
  must(ran && ran->status.success(), "git");
}

void turn_diff(const fs::path& folder) {
  fs::path root = folder / "turn";
  fs::create_directories(root);
  qv_bench::edited_repo(root, 20000, 200);
  const std::string before = git(root, {"rev-parse", "HEAD~1"});
  const std::string after = git(root, {"rev-parse", "HEAD"});
  std::size_t files = 0;
  compare(
      "diff of a 200-file turn on a 20,000-file tree",
      [&] {
        diff::forget_recent();
        auto view = diff::compute(diff::DiffRange::between(root.string(), before, after));
        must(view.has_value(), "compute");
        files = view->files.size();
      },
      {{"git diff -M50% --stat, then git diff", [&] {
          run_git(root, {"diff", "-M50%", "--stat", before, after});
          run_git(root, {"diff", "-M50%", before, after});
        }}},
      1.2);
  must(files == 200, "every changed file is in the diff");
}

void file_hunks(const fs::path& folder) {
  fs::path root = folder / "hunks";
  fs::create_directories(root);
  qv_bench::init_repo(root);
  std::string old_text;
  while (old_text.size() < 1024 * 1024) {
    old_text += "line " + std::to_string(old_text.size()) + " of a long file with some words on it\n";
  }
  auto store = [&](const std::string& text) { return git(root, {"hash-object", "-w", "--stdin"}, {}, text); };
  const std::string old_id = store(old_text);
  // A new version per round, so that every round computes its hunks afresh.
  std::vector<std::string> new_ids;
  for (int version = 0; version < 12; ++version) {
    std::string text = old_text;
    for (std::size_t at = 0; at + 200 < text.size(); at += 20000) text.replace(at, 4, "LINE");
    text += "version " + std::to_string(version) + "\n";
    new_ids.push_back(store(text));
  }
  std::size_t next = 0;
  std::size_t theirs = 0;
  compare(
      "hunks of a change to a 1 MiB file",
      [&] {
        auto window = diff::hunks_part(root, std::nullopt, old_id, new_ids[next++ % new_ids.size()], 0,
                                       diff::kHunksWindowLimit);
        must(window.has_value(), "hunks");
      },
      {{"git diff of the two blobs", [&] { run_git(root, {"diff", old_id, new_ids[theirs++ % new_ids.size()]}); }}},
      1.5);
}

void worktree(const fs::path& folder) {
  fs::path root = folder / "checkout";
  qv_bench::tree_repo(root, 4000, 0);
  std::vector<std::string> names = {"sub0", "sub1", "sub2", "sub3"};
  for (const std::string& name : names) {
    fs::path origin = folder / "origins" / name;
    qv_bench::tree_repo(origin, 1000, 0);
    git(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "libs/" + name});
  }
  git(root, {"commit", "-q", "-m", "submodules"});
  for (int file = 0; file < 4000; file += 200) qv_bench::write(qv_bench::file_path(root, file), "edited\n");
  for (const std::string& name : names) {
    fs::path sub = root / "libs" / name;
    for (int file = 0; file < 1000; file += 100) qv_bench::write(qv_bench::file_path(sub, file), "edited\n");
    qv_bench::write(sub / "new" / "made.txt", "new\n");
  }
  compare(
      "work-tree diff with four submodules",
      [&] {
        auto view = diff::worktree(root);
        must(view.has_value(), "worktree");
        must(view->submodules.size() == 4, "every submodule");
      },
      {{"git status --porcelain=v2 and git diff in each", [&] {
          for (const fs::path& repo : {root, root / "libs/sub0", root / "libs/sub1", root / "libs/sub2",
                                       root / "libs/sub3"}) {
            run_git(repo, {"status", "--porcelain=v2"});
            run_git(repo, {"diff"});
          }
        }}},
      1.5);
}

}  // namespace

// With an argument ("turn", "hunks" or "worktree") only that comparison runs.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  fs::path folder = qv_bench::temp_folder();
  if (only.empty() || only == "turn") turn_diff(folder);
  if (only.empty() || only == "hunks") file_hunks(folder);
  if (only.empty() || only == "worktree") worktree(folder);
  fs::remove_all(folder);
}
