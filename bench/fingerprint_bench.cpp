// The fingerprint of a change set of 500 edited files between two commits,
// beside `git diff A B | git patch-id --stable`, which names a change by its
// content the way git does, in interleaved rounds on the same packed
// repository. The fingerprint that runs one `git diff` per file is printed too.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../libs/qv_git/src/fingerprint_diffs.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_git/fingerprint.hpp"
#include "qv_git/repo.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace qv_git;
using qv_bench::compare;
using qv_bench::git;
using qv_bench::must;

namespace {

constexpr int kFiles = 3000;
constexpr int kChanged = 500;

pid_t start(std::vector<std::string> args, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  must(::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) == 0, "spawn git");
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  must(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "git in the pipe");
}

// `git diff A B | git patch-id --stable`, the ids to /dev/null.
void patch_id(const fs::path& root, const std::string& from, const std::string& to) {
  int pipe_ends[2];
  must(::pipe2(pipe_ends, O_CLOEXEC) == 0, "pipe");
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t diff = start({"git", "-C", root.string(), "diff", from, to}, null_in, pipe_ends[1]);
  pid_t ids = start({"git", "-C", root.string(), "patch-id", "--stable"}, pipe_ends[0], null_out);
  for (int fd : {pipe_ends[0], pipe_ends[1], null_in, null_out}) ::close(fd);
  wait_for(diff);
  wait_for(ids);
}

}  // namespace

int main() {
  fs::path root = qv_bench::temp_folder();
  qv_bench::edited_repo(root, kFiles, kChanged);

  auto repo = Repo::open(root);
  must(repo.has_value(), "open");
  const Oid before = *Oid::parse(git(root, {"rev-parse", "HEAD~1"}));
  const Oid after = *Oid::parse(git(root, {"rev-parse", "HEAD"}));
  std::printf("repository: %d files, %d edited between two commits, packed\n", kFiles, kChanged);

  std::string ours, one_per_file;
  auto per_file = [&] {
    auto found = fingerprint::detail::fingerprint(*repo, before, after, fingerprint::detail::Diffs::one_per_file);
    must(found.has_value(), "fingerprint file by file");
    one_per_file = found->to_hex();
  };
  compare(
      "fingerprint of 500 edited files",
      [&] {
        auto found = repo->fingerprint(before, after);
        must(found.has_value(), "fingerprint");
        ours = found->to_hex();
      },
      {{"git diff | git patch-id --stable", [&] { patch_id(root, before.text(), after.text()); }},
       {"fingerprint, one git diff per file", per_file}},
      1.5);
  must(ours == one_per_file, "both ways give the same fingerprint");

  std::error_code ignored;
  fs::remove_all(root, ignored);
}
