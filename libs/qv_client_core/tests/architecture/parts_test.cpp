/*
 * Checks how a project's tree is read as a list of parts, the project's own first and then one for
 * each submodule that could be opened, each with the prefix its paths have in the project. The
 * tests build real repositories with nested links and compare the files found, the paths that
 * differ between two trees, the build files picked from a part and the texts of blobs. A submodule
 * that cannot be followed is no error: it clears `complete`, or shows up as a single path among
 * the changes. Links are read from commits but opened in the checkout, so several tests damage
 * only the checkout.
 */
#include "qv_client_core/architecture/parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"
#include "submodule_repos.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::write_file;

using testing::add_submodule;
using testing::repository;

// Files carry paths relative to their own part; the prefix, which ends in a slash where it is not
// empty, makes them project paths, as "aa/bb/" and "b.txt" give "aa/bb/b.txt".
std::vector<std::string> project_paths(const Parts& parts) {
  std::vector<std::string> paths;
  for (const auto& part : parts.list) {
    for (const auto& file : part.files) paths.push_back(part.prefix + file.path);
  }
  return paths;
}

// For repositories the test has just made: the result is taken without a check, so the folder must
// hold one.
qv_git::Repo open(const std::filesystem::path& folder) { return *qv_git::Repo::open(folder); }

TEST(Parts, ATreeWithoutSubmodulesIsOneCompletePart) {
  qv_testing::GitWorld world;
  auto repo = open(world.repo);
  auto read = parts(repo, repo.tree_of("HEAD")->text());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(project_paths(*read), std::vector<std::string>{"README.md"});
}

TEST(Parts, SubmodulesAreFollowedThreeLevelsDeep) {
  qv_testing::GitWorld world;
  const auto base = world.home.path();
  // d is linked from c, c from b, b from a, a from the project: four levels.
  auto d = repository(base / "d", {"d.txt"});
  // Built from the inside out, because a link records the commit its target has at that moment.
  // Linking b into a before c was linked into b would leave c out of the chain.
  auto c = repository(base / "c", {"c.txt"});
  add_submodule(c, d, "dd");
  auto b = repository(base / "b", {"b.txt"});
  add_submodule(b, c, "cc");
  auto a = repository(base / "a", {"a.txt"});
  add_submodule(a, b, "bb");
  add_submodule(world.repo, a, "aa");
  // git refuses local paths as submodule sources unless told otherwise. The recursive update
  // checks out all four levels, so the missing fourth below is due to the depth limit and not to a
  // missing checkout.
  git(world.repo, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init", "--recursive"});

  auto repo = open(world.repo);
  auto read = parts(repo, repo.tree_of("HEAD")->text());
  ASSERT_TRUE(read);
  auto paths = project_paths(*read);
  for (const char* wanted : {"README.md", "aa/a.txt", "aa/bb/b.txt", "aa/bb/cc/c.txt"}) {
    EXPECT_NE(std::ranges::find(paths, wanted), paths.end()) << wanted;
  }
  EXPECT_EQ(std::ranges::find(paths, "aa/bb/cc/dd/d.txt"), paths.end());
  EXPECT_FALSE(read->complete);  // the third level links a fourth
  // The project itself and three levels of submodules, listed from the outside in.
  ASSERT_EQ(read->list.size(), 4u);
  EXPECT_EQ(read->list[3].prefix, "aa/bb/cc/");
}

// The commit still links the submodule in both cases; only the checkout is changed. The project's
// own part must survive, marked as incomplete.
TEST(Parts, ASubmoduleThatCannotBeOpenedLeavesThePartsIncomplete) {
  struct Case {
    const char* name;
    void (*spoil)(const std::filesystem::path& repo, const std::filesystem::path& outside);
  };
  const Case cases[] = {
      {"not checked out",
       [](const std::filesystem::path& repo, const std::filesystem::path&) {
         std::filesystem::remove_all(repo / "sub");
         std::filesystem::create_directory(repo / "sub");
       }},
      {"a link out of the checkout",
       [](const std::filesystem::path& repo, const std::filesystem::path& outside) {
         std::filesystem::remove_all(repo / "sub");
         // The link leads to the very repository that the submodule came from, so the linked
         // commit could be found there. Only its place outside the checkout speaks against it.
         std::filesystem::create_directory_symlink(outside, repo / "sub");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::GitWorld world;
    auto sub = repository(world.home.path() / "s", {"s.txt"});
    add_submodule(world.repo, sub, "sub");
    c.spoil(world.repo, sub);
    auto repo = open(world.repo);
    auto read = parts(repo, repo.tree_of("HEAD")->text());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->complete);
    EXPECT_EQ(read->list.size(), 1u);
  }
}

// `head` is a commit this repository does have, so a refusal has to come from the path. Paths that
// are merely spelled in an unusual way, such as "a//b" and "./x", are refused along with those
// that lead outside.
TEST(Parts, ALinkPathThatLeavesTheCheckoutIsNeverOpened) {
  qv_testing::GitWorld world;
  auto repo = open(world.repo);
  const auto head = repo.head()->value().text();
  for (const char* path : {"../work", "/tmp", "", "a//b", "./x", "sub/.."}) {
    EXPECT_FALSE(submodule(repo, path, head)) << path;
  }
}

// The id of HEAD's tree, not of the commit, since changed_paths compares trees.
std::string tree(const std::filesystem::path& repo) { return git(repo, {"rev-parse", "HEAD^{tree}"}); }

TEST(ChangedPaths, PlainChangesRenamesAndSubmodulesFileByFile) {
  qv_testing::GitWorld world;
  auto sub = repository(world.home.path() / "s", {"one.txt", "two.txt"});
  write_file(world.repo / "old.txt", "a text long enough that git sees the rename\n");
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "old"});
  const std::string before = tree(world.repo);

  git(world.repo, {"mv", "old.txt", "new.txt"});
  write_file(world.repo / "README.md", "changed\n");
  git(world.repo, {"commit", "-q", "-am", "rename"});
  add_submodule(world.repo, sub, "sub");
  const std::string added = tree(world.repo);

  write_file(world.repo / "sub/two.txt", "moved on\n");
  // The new commit exists in the submodule's checkout, and the project's next commit moves its
  // link there. Between `added` and `moved` nothing but this link differs.
  git(world.repo / "sub", {"commit", "-q", "-am", "move"});
  git(world.repo, {"commit", "-q", "-am", "move the submodule"});
  const std::string moved = tree(world.repo);

  auto repo = open(world.repo);
  // Only for comparing contents; the one order that matters, that of a rename's two paths, is
  // checked on the unsorted list.
  auto sorted = [](std::vector<std::string> paths) {
    std::ranges::sort(paths);
    return paths;
  };
  auto rename = changed_paths(repo, before, added);
  ASSERT_TRUE(rename) << rename.error().text();
  // The added submodule is compared with the empty tree: all of its files.
  EXPECT_EQ(sorted(*rename), (std::vector<std::string>{".gitmodules", "README.md", "new.txt", "old.txt", "sub/one.txt",
                                                       "sub/two.txt"}));
  // A rename gives both of its paths, the new one directly followed by the old one.
  auto at_new = std::ranges::find(*rename, "new.txt");
  ASSERT_NE(at_new, rename->end());
  ASSERT_NE(at_new + 1, rename->end());
  EXPECT_EQ(*(at_new + 1), "old.txt");

  auto moving = changed_paths(repo, added, moved);
  ASSERT_TRUE(moving) << moving.error().text();
  // The link's own path is replaced by the files that differ behind it, so "sub" is not in the
  // list.
  EXPECT_EQ(*moving, std::vector<std::string>{"sub/two.txt"});

  // Not checked out: the submodule is listed as its own path.
  std::filesystem::remove_all(world.repo / "sub");
  // An empty folder is what git leaves for a submodule that was not initialised.
  std::filesystem::create_directory(world.repo / "sub");
  auto unread = changed_paths(repo, added, moved);
  ASSERT_TRUE(unread);
  EXPECT_EQ(*unread, std::vector<std::string>{"sub"});

  EXPECT_FALSE(changed_paths(repo, "0000000000000000000000000000000000000000", moved));
}

TEST(BuildFiles, TheFilesSomeReaderWantsOutsideLeftOutFolders) {
  qv_testing::GitWorld world;
  for (const char* file : {"package.json", "src/index.js", "packages/a/package.json", "node_modules/x/package.json",
                           "pnpm-workspace.yaml", "vendor/y/package.json"}) {
    write_file(world.repo / file, "{}\n");
  }
  // Forced, so that ignore rules for folders such as node_modules cannot keep the files out of the
  // commit.
  git(world.repo, {"add", "-A", "-f"});
  git(world.repo, {"commit", "-q", "-m", "files"});
  auto repo = open(world.repo);
  auto read = parts(repo, tree(world.repo));
  ASSERT_TRUE(read);
  std::vector<std::string> paths;
  for (const auto& [path, blob] : build_files(read->list.front())) paths.push_back(path);
  // src/index.js is no build file, and the package files below node_modules and vendor are passed
  // over because of their folders.
  EXPECT_EQ(paths, (std::vector<std::string>{"package.json", "packages/a/package.json", "pnpm-workspace.yaml"}));

  Part inside = read->list.front();
  // The same files seen as a submodule's: the prefix goes in front of the returned paths.
  inside.prefix = "lib/";
  ASSERT_FALSE(build_files(inside).empty());
  EXPECT_EQ(build_files(inside).front().first, "lib/package.json");
}

TEST(Parts, TextsComeOnceEachAndLargeBlobsHaveNone) {
  qv_testing::GitWorld world;
  // One byte past the limit, the smallest size that must give no text.
  write_file(world.repo / "big.bin", std::string(kTextLimit + 1, 'x'));
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "big"});
  auto repo = open(world.repo);
  auto read = parts(repo, repo.tree_of("HEAD")->text());
  ASSERT_TRUE(read);
  std::vector<qv_git::Oid> ids;
  for (const auto& file : read->list[0].files) ids.push_back(file.blob);
  // One id is listed twice, yet the result has a single entry, since it is keyed by blob.
  ids.push_back(ids.front());
  for (int pass = 0; pass < 2; ++pass) {  // the second pass is served from the cache
    auto got = texts(repo, ids);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->begin()->second, "hello\n");
  }
  // Asking for nothing succeeds with an empty result.
  EXPECT_TRUE(texts(repo, {})->empty());
}

}  // namespace
}  // namespace qv_client_core::architecture
