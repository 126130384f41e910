// Commits what is staged in a repository, as the desktop program's commit
// does, and says how it went: for tests that kill it while git's hooks run.

#include <cstdio>

#include "qv_git/repo.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto repo = qv_git::Repo::open(argv[1]);
  if (!repo) {
    std::printf("%s\n", repo.error().text().c_str());
    return 3;
  }
  auto made = repo->commit(argv[2], false);
  std::printf("%s\n", made ? made->text().c_str() : made.error().text().c_str());
  return made ? 0 : 1;
}
