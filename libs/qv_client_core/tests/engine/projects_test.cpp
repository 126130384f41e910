// Starting a project from any folder.

#include <gtest/gtest.h>

#include "engine/checkout_fixture.hpp"

namespace qv_client_core::testing {
namespace {

class ProjectsTest : public CheckoutFixture {
 protected:
  // Lists the commit subjects, so comparing with a single subject also proves that there is only
  // one commit.
  std::string log_of(const fs::path& folder) { return git(folder, {"log", "--format=%s"}); }
  // Lists what is committed in HEAD, not what lies in the folder; an empty commit gives an empty
  // text.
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
  // Covers a folder with files, an existing empty folder, a missing one whose parent is missing
  // too, and a missing one with `create` set. Only the first has something to commit: `main.py`
  // goes in, and `.env` is kept out and reported.
  const std::vector<Case> cases = {
      {plain, false, "plain as it was before its first stream", "main.py", {".env"}},
      {empty, true, "Start empty", "", {}},
      {world_.home.path() / "new" / "fresh", false, "Start fresh", "", {}},
      {world_.home.path() / "made", true, "Start made", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The slash at the end must not change the name taken from the path: the message still says
    // "plain", not an empty name.
    auto started = engine().start_project(c.path.string() + "/", c.create, 2000);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(log_of(c.path), c.message);
    EXPECT_EQ(files_of(c.path), c.files);
    EXPECT_EQ(started->left_out, c.left_out);
    // The repository has just one commit here, so HEAD is also its root.
    EXPECT_EQ(started->project.id, "git:" + git(c.path, {"rev-parse", "HEAD"}));
    ASSERT_EQ(started->project.workspaces.size(), 1u);
    // The stored path is the resolved one, which differs from the given path if the temporary home
    // is reached through a link.
    EXPECT_EQ(started->project.workspaces[0].path, fs::canonical(c.path).string());
  }
}

// Starting in a subfolder opens the repository around it and commits nothing: the log still holds
// only "first", and git still lists `src/` as untracked. So `.env` is not reported as left out
// either.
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

TEST_F(ProjectsTest, AProjectIsNamedAfterTheFolderOfTheCheckoutOpenedLast) {
  // Resolved first, because the remote's path is compared as text below.
  const fs::path home = fs::canonical(world_.home.path());
  // Both clones come from one bare repository, so they share their history and their remote and
  // differ only in the folder.
  git(home, {"clone", "-q", "--bare", repo_.string(), (home / "origin.git").string()});
  git(home, {"clone", "-q", (home / "origin.git").string(), (home / "notes app").string()});
  git(home, {"clone", "-q", (home / "origin.git").string(), (home / "review copy").string()});
  std::uint64_t now = 2000;
  for (const char* folder : {"notes app", "review copy"}) {
    // Each opening is 1000 ms later than the one before, at 3000 and 4000, so the second checkout
    // is clearly the last one opened.
    auto opened = engine().open_workspace((home / folder).string(), now += 1000);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->name, folder);
    EXPECT_EQ(opened->remote, (home / "origin.git").string());
  }
}

TEST_F(ProjectsTest, WhatCannotBecomeAProjectIsRefused) {
  fs::path file = world_.home.path() / "notes.txt";
  write_file(file, "x");
  struct Case {
    std::string path;
    bool create;
    std::string error;
  };
  // The space before the path in the second case is missing from the expected error, so paths are
  // trimmed before they are looked at. With `create` set, a file and a filled folder get the same
  // refusal.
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

TEST_F(ProjectsTest, StoredStreamsThatNameAFolderButNoProjectAreLinkedToIt) {
  fs::create_directories(repo_ / "src");
  auto unlinked = [&](const std::string& folder) {
    auto made = engine().new_stream("old", folder, std::nullopt, std::nullopt, 1000);
    // A gtest `ASSERT` returns without a value and cannot be used in a lambda that returns the id,
    // so a failure is thrown instead.
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  };
  std::string in_sub = unlinked((repo_ / "src").string());
  std::string gone = unlinked((world_.home.path() / "gone").string());
  std::string loose = new_stream();
  // Starts the engine again, so that the linking works on streams read from the store.
  start();

  ASSERT_TRUE(engine().link_streams_to_projects(4000));
  EXPECT_EQ(engine().meta(in_sub)->project, key());
  EXPECT_EQ(engine().meta(in_sub)->repo, (repo_ / "src").string()) << "the folder stays as it was";
  EXPECT_EQ(engine().meta(gone)->project, std::nullopt);
  // One event is the stream's creation: nothing was added for a folder that is gone or for a
  // stream that names none.
  EXPECT_EQ((*engine().log(gone))->size(), 1u);
  EXPECT_EQ((*engine().log(loose))->size(), 1u);
  auto listed = engine().projects();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The workspace is the root of the checkout, although the stream names its `src` folder.
  EXPECT_EQ((*listed)[0].workspaces[0].path, repo_.string());
  EXPECT_EQ((*listed)[0].streams, 1u);

  ASSERT_TRUE(engine().link_streams_to_projects(5000));
  // Creation and link make two events; the second run must not add a third.
  EXPECT_EQ((*engine().log(in_sub))->size(), 2u) << "a linked stream is left alone";
}

}  // namespace
}  // namespace qv_client_core::testing
