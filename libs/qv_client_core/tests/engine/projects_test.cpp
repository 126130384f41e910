// Starting a project from any folder.

#include <gtest/gtest.h>

#include "engine/checkout_fixture.hpp"

namespace qv_client_core::testing {
namespace {

class ProjectsTest : public CheckoutFixture {
 protected:
  std::string log_of(const fs::path& folder) { return git(folder, {"log", "--format=%s"}); }
  std::string files_of(const fs::path& folder) { return git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}); }
};

TEST_F(ProjectsTest, AFolderBecomesARepositoryOfWhatItHoldsOrOfNothing) {
  struct Case {
    fs::path path;
    bool create;
    std::string message;                // of the first commit
    std::string files;                  // in it
    std::vector<std::string> left_out;
  };
  fs::path plain = folder("plain", {{"main.py", "print(1)\n"}, {".env", "TOKEN=1\n"}});
  fs::path empty = folder("empty");
  const std::vector<Case> cases = {
      {plain, false, "plain as it was before its first stream", "main.py", {".env"}},
      {empty, true, "Start empty", "", {}},
      {world_.home.path() / "new" / "fresh", false, "Start fresh", "", {}},
      {world_.home.path() / "made", true, "Start made", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto started = engine().start_project(c.path.string() + "/", c.create, 2000);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(log_of(c.path), c.message);
    EXPECT_EQ(files_of(c.path), c.files);
    EXPECT_EQ(started->left_out, c.left_out);
    EXPECT_EQ(started->project.id, "git:" + git(c.path, {"rev-parse", "HEAD"}));
    ASSERT_EQ(started->project.workspaces.size(), 1u);
    EXPECT_EQ(started->project.workspaces[0].path, fs::canonical(c.path).string());
  }
}

TEST_F(ProjectsTest, ACheckoutIsOpenedAsItIs) {
  fs::create_directories(repo_ / "src");
  write_file(repo_ / "src" / ".env", "TOKEN=1\n");
  auto started = engine().start_project((repo_ / "src").string(), false, 2000);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->project.id, key());
  EXPECT_TRUE(started->left_out.empty());
  EXPECT_EQ(log_of(repo_), "first");
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "?? src/");
}

TEST_F(ProjectsTest, WhatCannotBecomeAProjectIsRefused) {
  fs::path file = world_.home.path() / "notes.txt";
  write_file(file, "x");
  struct Case {
    std::string path;
    bool create;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"projects/app", false, "projects/app is not a full path"},
      {" " + file.string(), false, file.string() + " is not a folder"},
      {file.string(), true, file.string() + " is not empty; pick a new folder"},
      {repo_.string(), true, repo_.string() + " is not empty; pick a new folder"},
  };
  for (const Case& c : cases) {
    auto refused = engine().start_project(c.path, c.create, 2000);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(world_.home.path() / "projects"));
}

}  // namespace
}  // namespace qv_client_core::testing
