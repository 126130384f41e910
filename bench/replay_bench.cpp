// Replaying a stream's 50 commits onto a target that moved on, beside git's own
// rebase of the same commits in a scratch clone, and predicting the clashes of
// those 50 commits (each picked onto the target, several at a time, as the git
// page asks) beside the same replay. Rounds are interleaved; figures are medians.

#include <filesystem>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_git/parallel.hpp"
#include "qv_git/replay.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/rework.hpp"

namespace fs = std::filesystem;
using namespace qv_git;
using qv_bench::compare;
using qv_bench::git;
using qv_bench::must;

namespace {

constexpr int kHistory = 2000;
constexpr int kStream = 50;

// `count` commits on `branch` from `from`, the i-th editing a file of its own.
std::string commits_on(const std::string& branch, const std::string& from, int count, const std::string& prefix) {
  // The text is a git fast-import stream. Commit times rise by 60 seconds per commit, so the same
  // arguments give the same commits.
  std::string stream;
  for (int i = 0; i < count; ++i) {
    std::string message = prefix + " change " + std::to_string(i) + "\n\nWhy it was made.\n";
    std::string content = prefix + " content " + std::to_string(i) + "\n";
    stream += "commit refs/heads/" + branch + "\n";
    stream += "author Stream Author <stream@example.test> " + std::to_string(1700000000 + i * 60) + " +0100\n";
    stream += "committer Committer <committer@example.test> " + std::to_string(1700000000 + i * 60) + " +0000\n";
    // fast-import reads exactly this many bytes as the message, so the count has to be the
    // string's size in bytes.
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    // Only the first commit names a parent; the later ones follow on from the tip that fast-import
    // holds for the branch.
    if (i == 0) stream += "from " + from + "\n";
    // With a folder per prefix, commits under "stream" and "target" never touch the same path.
    stream += "M 100644 inline " + prefix + "/file" + std::to_string(i) + ".txt\n";
    stream += "data " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  return stream;
}

}  // namespace

int main() {
  fs::path root = qv_bench::temp_folder();
  fs::path work = root / "work";
  fs::create_directories(work);
  qv_bench::history_repo(work, kHistory);
  const std::string base = git(work, {"rev-parse", "main"});
  git(work, {"fast-import", "--quiet"}, {}, commits_on("stream", base, kStream, "stream"));
  // The ^0 is needed because fast-import refuses to start a branch from itself.
  git(work, {"fast-import", "--quiet"}, {}, commits_on("main", "main^0", 3, "target"));
  // fast-import moves refs but leaves the index and the work tree behind, so this brings both to
  // the commit HEAD now names.
  git(work, {"reset", "-q", "--hard"});
  const std::string head = git(work, {"rev-parse", "stream"});
  std::printf("repository: %d commits of history, a stream of %d commits, the target 3 commits on\n", kHistory,
              kStream);

  fs::path clone = root / "clone";
  git(root, {"clone", "-q", work.string(), clone.string()});
  qv_bench::init_repo(clone);
  git(clone, {"fetch", "-q", "origin", "stream:stream"});

  auto repo = Repo::open(work);
  must(repo.has_value(), "open");
  std::size_t replayed = 0;
  auto replay_all = [&] {
    auto done = replay::replay_commits(*repo, base, head, "main");
    must(done && std::holds_alternative<replay::Done>(*done), "replay");
    replayed = std::get<replay::Done>(*done).commits.size();
  };
  // The rebase names its end by commit id, so it runs on a detached HEAD and moves no branch: each
  // round finds the same commits to rebase.
  compare("replaying 50 commits onto a moved target", replay_all,
          {{"git rebase of the same commits, in a clone",
            [&] { git(clone, {"rebase", "-q", "--onto", "origin/main", base, head}); }}},
          1.5);
  // A replay that dropped commits would look fast for the wrong reason.
  must(replayed == kStream, "every commit replayed");

  std::vector<std::string> commits;
  // Newest first, from head~0 to head~49; head~50 would be the base itself.
  for (int i = 0; i < kStream; ++i) commits.push_back(git(work, {"rev-parse", head + "~" + std::to_string(i)}));
  std::size_t clean = 0;
  compare(
      "clash prediction of 50 commits onto the target",
      [&] {
        auto clashes = parallel::par_map_on(8, commits, [&](const std::string& commit) {
          return rework::pick_clashes(*repo, commit, "main");
        });
        // Set back on each run, or the rounds would add up and the check below would fail.
        clean = 0;
        // A commit with no clashing paths adds 1.
        for (const auto& paths : clashes) clean += paths.empty();
      },
      {{"the same commits replayed in one run", replay_all}}, 0);
  must(clean == commits.size(), "no commit clashes");

  // With an error code, a folder that can't be removed doesn't throw after the figures are out.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
