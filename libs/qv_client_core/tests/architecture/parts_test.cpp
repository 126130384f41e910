#include "qv_client_core/architecture/parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::write_file;

// Commits `files` into a new repository beside the world's.
std::filesystem::path repository(const std::filesystem::path& folder, const std::vector<std::string>& files) {
  std::filesystem::create_directories(folder);
  git(folder, {"init", "-q", "-b", "main"});
  for (const auto& file : files) write_file(folder / file, file + "\n");
  git(folder, {"add", "-A"});
  git(folder, {"commit", "-q", "-m", "files"});
  return folder;
}

void add_submodule(const std::filesystem::path& repo, const std::filesystem::path& from, const std::string& at) {
  git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", from.string(), at});
  git(repo, {"commit", "-q", "-m", "add " + at});
}

std::vector<std::string> project_paths(const Parts& parts) {
  std::vector<std::string> paths;
  for (const auto& part : parts.list) {
    for (const auto& file : part.files) paths.push_back(part.prefix + file.path);
  }
  return paths;
}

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
  auto c = repository(base / "c", {"c.txt"});
  add_submodule(c, d, "dd");
  auto b = repository(base / "b", {"b.txt"});
  add_submodule(b, c, "cc");
  auto a = repository(base / "a", {"a.txt"});
  add_submodule(a, b, "bb");
  add_submodule(world.repo, a, "aa");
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
  ASSERT_EQ(read->list.size(), 4u);
  EXPECT_EQ(read->list[3].prefix, "aa/bb/cc/");
}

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

TEST(Parts, ALinkPathThatLeavesTheCheckoutIsNeverOpened) {
  qv_testing::GitWorld world;
  auto repo = open(world.repo);
  const auto head = repo.head()->value().text();
  for (const char* path : {"../work", "/tmp", "", "a//b", "./x", "sub/.."}) {
    EXPECT_FALSE(submodule(repo, path, head)) << path;
  }
}

TEST(Parts, TextsComeOnceEachAndLargeBlobsHaveNone) {
  qv_testing::GitWorld world;
  write_file(world.repo / "big.bin", std::string(kTextLimit + 1, 'x'));
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "big"});
  auto repo = open(world.repo);
  auto read = parts(repo, repo.tree_of("HEAD")->text());
  ASSERT_TRUE(read);
  std::vector<qv_git::Oid> ids;
  for (const auto& file : read->list[0].files) ids.push_back(file.blob);
  ids.push_back(ids.front());
  for (int pass = 0; pass < 2; ++pass) {  // the second pass is served from the cache
    auto got = texts(repo, ids);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->begin()->second, "hello\n");
  }
  EXPECT_TRUE(texts(repo, {})->empty());
}

}  // namespace
}  // namespace qv_client_core::architecture
