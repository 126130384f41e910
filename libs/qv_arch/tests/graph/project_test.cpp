/*
 * Checks the lookups on a project's set of file paths: whether a folder has files, which paths lie
 * below it, and whether a path is listed or its text known. Folders are not stored, they follow
 * from the paths.
 */
#include "qv_arch/graph/project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::project {
namespace {

// Fills the paths and leaves `texts` empty, so a listed file has no text until a test gives it
// one.
Project with_files(std::vector<std::string> paths) {
  Project project;
  project.files.insert(paths.begin(), paths.end());
  return project;
}

TEST(Project, HasFolderLooksBelowTheFolderOnly) {
  struct Case {
    std::vector<std::string> files;
    const char* folder;
    bool has;
  };
  const Case cases[] = {
      {{"src/x"}, "src", true},
      {{"srcs/x"}, "src", false},
      {{"src"}, "src", false},  // a file of that name is no folder
      {{"src-x/a", "src/b"}, "src", true},
      {{"a/b"}, "", false},
      {{"/a", "b"}, "", true},  // the empty folder holds only paths starting with "/"
  };
  for (const auto& c : cases) EXPECT_EQ(with_files(c.files).has_folder(c.folder), c.has) << c.folder;
}

TEST(Project, UnderGivesThePathsBelowInOrder) {
  // "a-b/x" sorts just before "a/" and "a0" just after it, so these neighbours catch a range cut
  // one path too wide. "b/a/x" has an "a" that is not at the start.
  auto project = with_files({"a", "a-b/x", "a/b", "a/c/d", "a0", "ab/x", "b/a/x"});
  std::vector<std::string> under_a(project.under("a").begin(), project.under("a").end());
  EXPECT_EQ(under_a, (std::vector<std::string>{"a/b", "a/c/d"}));
  EXPECT_TRUE(project.under("z").empty());
  // "a/b" is a file, with nothing below it.
  EXPECT_TRUE(project.under("a/b").empty());
}

TEST(Project, HasAndTextAreExact) {
  auto project = with_files({"Cargo.toml", "src/main.rs"});
  project.texts["Cargo.toml"] = "[package]";
  EXPECT_TRUE(project.has("src/main.rs"));
  EXPECT_FALSE(project.has("src"));
  EXPECT_EQ(project.text("Cargo.toml"), "[package]");
  EXPECT_EQ(project.text("src/main.rs"), std::nullopt);  // listed, never read
}

}  // namespace
}  // namespace qv_arch::project
