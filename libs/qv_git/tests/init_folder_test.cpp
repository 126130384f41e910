/*
 * Checks what Repo::init_folder leaves behind when it makes a folder into a repository, by asking
 * git for the first commit's author, committer, files and branch. Each test works in its own
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/snapshot.hpp"

namespace qv_git::testing {
namespace {

TEST(InitFolderIdentity, WithoutAnAddressTheCommitIsTheNamesWithADotForEachWhiteSpaceCharacter) {
  struct Case {
    const char* name;
    std::string author;
    // Each white space character gets its own dot, so the two spaces in "Ann\tB  C" give
    // "Ann.B..C", while the no-break space, two bytes in UTF-8, gives one.
    std::string local;  // before "@localhost"
  };
  const Case cases[] = {
      {"two words", "Ann Lee", "Ann.Lee"},
      {"tabs and runs of spaces", "Ann\tB  C", "Ann.B..C"},
      {"a no-break space, and letters beyond ASCII", "Zo\xc3\xab\xc2\xa0Ng", "Zo\xc3\xab.Ng"},
  };
  NoGitIdentity nobody;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto made = Repo::init_folder(dir.path() / "p", "Start", c.author, SnapshotOptions{});
    ASSERT_TRUE(made) << made.error().text();
    const std::string person = c.author + " <" + c.local + "@localhost>";
    EXPECT_EQ(git(dir.path() / "p", {"log", "--format=%an <%ae>|%cn <%ce>|%s"}), person + "|" + person + "|Start");
  }
}

TEST(InitFolderDefaults, ASecretAndAFileOver10MiBStayOutOfTheFirstCommitAndInTheFolder) {
  TempDir dir;
  fs::path folder = dir.path() / "p";
  write_file(folder / ".env", "TOKEN=1\n");
  // One byte above 10 MiB is left out and exactly 10 MiB is committed, so the limit itself still
  // fits.
  write_file(folder / "big.bin", std::string(10 * 1024 * 1024 + 1, 'x'));
  write_file(folder / "fits.bin", std::string(10 * 1024 * 1024, 'x'));
  auto made = Repo::init_folder(folder, "Start", "Ann Lee", SnapshotOptions{});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}), "fits.bin");
  EXPECT_EQ(git(folder, {"rev-list", "--count", "HEAD"}), "1");
  EXPECT_EQ(git(folder, {"status", "--porcelain"}), "?? .env\n?? big.bin");
}

TEST(InitFolderPaths, ARelativeFolderThatBeginsWithADashIsNoOption) {
  TempDir dir;
  const fs::path was = fs::current_path();
  // The name begins with a dash only as a relative path, so the test has to move into the parent
  // folder. The current folder belongs to the whole process and is put back before the first
  // ASSERT, which may leave the test early.
  fs::current_path(dir.path());
  auto made = Repo::init_folder("-p", "Start", "Ann Lee", SnapshotOptions{});
  fs::current_path(was);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(fs::canonical(made->first.root()), fs::canonical(dir.path() / "-p"));
  EXPECT_EQ(git(dir.path() / "-p", {"branch", "--show-current"}), "main");
}

}  // namespace
}  // namespace qv_git::testing
