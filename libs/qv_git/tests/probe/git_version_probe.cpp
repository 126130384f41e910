// Opens a repository twice in one process and prints both outcomes: git's
// version is asked once per process, so each outcome needs a process of its own.

#include <cstdio>
#include <cstdlib>

#include "qv_git/repo.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto first = qv_git::Repo::open(argv[1]);
  std::printf("first: %s\n", first ? "opened" : first.error().text().c_str());
  if (argc > 2) ::setenv("PATH", argv[2], 1);  // git "installed" meanwhile
  auto second = qv_git::Repo::open(argv[1]);
  std::printf("second: %s\n", second ? "opened" : second.error().text().c_str());
}
