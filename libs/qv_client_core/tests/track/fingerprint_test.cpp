// The watcher stamps the git folders qv_git finds for a checkout, and the git
// folders of the submodules it follows, nested ones too.

#include "qv_client_core/track/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_testing/git_kinds.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::testing {
namespace {

namespace fs = std::filesystem;

// The folders found, made canonical, in their order: git, common, then the submodules'.
std::vector<std::string> found_in(const fs::path& checkout) {
  auto folders = track::git_folders(checkout);
  if (!folders) return {"none"};
  std::vector<std::string> found = {fs::canonical(folders->git).string(), fs::canonical(folders->common).string()};
  for (const auto& submodule : folders->submodules) found.push_back(fs::canonical(submodule).string());
  return found;
}

TEST(GitFoldersTest, TakeTheCheckoutsFoldersAndEverySubmodulesBelowThem) {
  qv_testing::GitWorld world;
  const fs::path top = qv_testing::git_kinds_detail::nested_submodules(world.home.path() / "nested");
  const std::string modules = fs::canonical(top / ".git" / "modules").string();
  const std::string git = fs::canonical(top / ".git").string();
  EXPECT_EQ(found_in(top), (std::vector<std::string>{git, git, modules + "/middle", modules + "/middle/modules/inner"}));
  EXPECT_EQ(found_in(top / "middle"), (std::vector<std::string>{modules + "/middle", modules + "/middle",
                                                                modules + "/middle/modules/inner"}));
  const fs::path linked = qv_testing::git_kinds_detail::linked_worktree(world.home.path() / "linked");
  const std::string main_git = fs::canonical(world.home.path() / "linked" / "main" / ".git").string();
  EXPECT_EQ(found_in(linked), (std::vector<std::string>{main_git + "/worktrees/linked", main_git}));
  const fs::path nowhere = world.home.path() / "nowhere";
  fs::create_directories(nowhere);
  qv_testing::write_file(nowhere / ".git", "gitdir: " + (world.home.path() / "gone").string() + "\n");
  EXPECT_EQ(found_in(nowhere), std::vector<std::string>{"none"});
}

}  // namespace
}  // namespace qv_client_core::testing
