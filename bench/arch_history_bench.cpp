// A commit's history for the architecture's hot spots and changes together:
// history_at of a commit of a 20,000-commit history, which reads the log of its
// latest 2,000 commits and counts churn and joint changes, beside git writing
// the same log: at most 1.3 times git's time. Each round asks for another
// commit, so that every one reads git instead of memory.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/architecture/histories.hpp"

namespace fs = std::filesystem;
using qv_bench::must;

namespace {

constexpr int kCommits = 20000;
constexpr double kTarget = 1.3;
// The warm-up and the rounds of `compare`, each with a commit of its own.
constexpr int kAsked = 10;

void history_at() {
  const fs::path root = qv_bench::temp_folder();
  qv_bench::history_repo(root, kCommits);
  auto repo = qv_git::Repo::open(root);
  must(repo.has_value(), "open");
  std::vector<std::string> commits;
  for (int back = 0; back < kAsked; ++back)
    commits.push_back(qv_bench::git(root, {"rev-parse", "HEAD~" + std::to_string(back)}));

  auto plain_git = qv_bench::git_command(
      root, {"log", "--no-merges", "--no-renames", "--name-only", "--format=%x1e",
             "-n" + std::to_string(qv_client_core::architecture::kHistoryCommits), commits.front(), "--"});
  // As the service runs it: without a flush after every commit into the pipe.
  plain_git.set_env("GIT_FLUSH", "0");
  std::size_t asked = 0;
  std::size_t files = 0;
  qv_bench::compare(
      "history_at of a 20,000-commit history (its latest 2,000 read)",
      [&] {
        auto history = qv_client_core::architecture::history_at(*repo, commits.at(asked++));
        must(history != nullptr && history->commits == 2000, "a history of 2,000 commits");
        files = history->files.size();
      },
      {{"git log --name-only -n2000",
        [&] {
          auto ran = qv_git::process::run(plain_git);
          must(ran && ran->status.success(), "git log");
        }}},
      kTarget);
  must(files > 0, "files changed");
  fs::remove_all(root);
}

}  // namespace

int main() { history_at(); }
