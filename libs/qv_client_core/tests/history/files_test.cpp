// One file's versions as the diff viewer reads them: whole texts, byte
// ranges, changed stretches and windows of hunks.

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_client_core/history/files.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::diff {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

class FileVersions : public ::testing::Test {
 protected:
  // Stores `content` as a blob of `repo`; its id.
  std::string blob(const std::string& content, const fs::path& repo) {
    fs::path file = world_.home.path() / "blob-input";
    write_file(file, content);
    return git(repo, {"hash-object", "-w", file.string()});
  }
  std::string blob(const std::string& content) { return blob(content, world_.repo); }

  qv_testing::GitWorld world_;
};

TEST_F(FileVersions, AWholeTextIsRefusedWhenTooLargeBinaryOrMissing) {
  struct Case {
    std::string name;
    std::string blob;
    std::string expected;  // the text, or the error's
    bool fails;
  };
  const std::string limit(kWholeTextLimit, 'x');
  const std::vector<Case> cases = {
      {"exactly 2 MiB", blob(limit), limit, false},
      {"one byte more", blob(limit + "x"), "the file is too large to show whole (2048 KB)", true},
      {"a NUL byte", blob(std::string("text\0more", 9)), "it is a binary file", true},
      {"invalid UTF-8", blob("caf\xe9\n"), "caf\xef\xbf\xbd\n", false},
      {"not in the checkout", std::string(40, 'b'), std::string(kVersionMissing), true},
      {"not an id", "HEAD", "HEAD is not a git object id", true},
  };
  for (const Case& c : cases) {
    auto text = blob_text(world_.repo, std::nullopt, c.blob);
    ASSERT_EQ(text.has_value(), !c.fails) << c.name;
    EXPECT_EQ(c.fails ? text.error().text() : *text, c.expected) << c.name;
  }
}

TEST_F(FileVersions, ASubmodulePathNeverLeavesTheWorkspace) {
  fs::path other = world_.home.path() / "other";
  fs::create_directories(other);
  git(other, {"init", "-q"});
  const std::string outside = blob("outside\n", other);
  const std::string inside = blob("inside\n");
  for (const std::string& submodule : {std::string("../other"), other.string(), std::string("/"),
                                       std::string("sub/../../other"), std::string("not-a-folder")}) {
    auto found = blob_text(world_.repo, submodule, outside);
    ASSERT_FALSE(found) << submodule;
    EXPECT_EQ(found.error().text(), kVersionMissing) << submodule;
    EXPECT_EQ(blob_text(world_.repo, submodule, inside), "inside\n") << "the top repository is still asked";
  }
}

TEST_F(FileVersions, ABlobInsideASubmoduleIsFoundThere) {
  fs::path lib = world_.home.path() / "lib";
  fs::create_directories(lib);
  git(lib, {"init", "-q", "-b", "main"});
  write_file(lib / "lib.txt", "lib\n");
  git(lib, {"add", "-A"});
  git(lib, {"commit", "-q", "-m", "lib"});
  git(world_.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/lib"});
  const std::string id = git(world_.repo / "libs/lib", {"rev-parse", "HEAD:lib.txt"});
  for (const std::string& submodule : {std::string("libs/lib"), std::string("/libs/lib/")}) {
    EXPECT_EQ(blob_text(world_.repo, submodule, id), "lib\n") << submodule;
  }
  EXPECT_FALSE(blob_text(world_.repo, std::nullopt, id));
}

TEST_F(FileVersions, BytesAndChangedStretches) {
  const std::string ten = blob("0123456789");
  const std::string twelve = blob("0123456789ab");
  auto at_end = blob_part(world_.repo, std::nullopt, ten, 10, 5, std::nullopt);
  ASSERT_TRUE(at_end) << at_end.error().text();
  EXPECT_EQ(at_end->first, 10u);
  EXPECT_TRUE(at_end->second.empty());
  auto middle = blob_part(world_.repo, std::nullopt, twelve, 8, 100, std::nullopt);
  ASSERT_TRUE(middle);
  EXPECT_EQ(std::string(middle->second.begin(), middle->second.end()), "89ab");

  EXPECT_EQ(blob_change(world_.repo, std::nullopt, ten, twelve, 0, std::nullopt).value(),
            (std::pair<std::uint64_t, std::uint64_t>{10, 12}));
  EXPECT_EQ(blob_change(world_.repo, std::nullopt, ten, ten, 0, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(blob_change(world_.repo, std::nullopt, ten, twelve, 12, std::nullopt).value(), std::nullopt);
  auto missing = blob_change(world_.repo, std::nullopt, ten, std::string(40, 'c'), 0, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kVersionMissing);
}

TEST_F(FileVersions, HunksAreServedInWindowsOfWholeLines) {
  std::string old_text;
  std::string new_text;
  for (int n = 0; n < 300; ++n) {
    old_text += "line " + std::to_string(n) + "\n";
    new_text += (n % 3 == 0 ? "changed " : "line ") + std::to_string(n) + "\n";
  }
  const std::string old_id = blob(old_text);
  const std::string new_id = blob(new_text);
  auto whole = hunks_part(world_.repo, std::nullopt, old_id, new_id, 0, kHunksWindowLimit);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_TRUE(whole->reached_end);
  EXPECT_TRUE(whole->text.starts_with("@@ ")) << "the file header lines are not part of the hunks";

  // Window after window gives the whole text back, also when read again from the start.
  for (int pass = 0; pass < 2; ++pass) {
    std::string joined;
    std::uint64_t line = 0;
    for (bool done = false; !done;) {
      auto window = hunks_part(world_.repo, std::nullopt, old_id, new_id, line, 500);
      ASSERT_TRUE(window);
      EXPECT_LE(window->text.size(), 500u);
      EXPECT_TRUE(window->text.empty() || window->text.back() == '\n');
      line += static_cast<std::uint64_t>(std::ranges::count(window->text, '\n'));
      joined += window->text;
      done = window->reached_end;
    }
    EXPECT_EQ(joined, whole->text) << "pass " << pass;
  }

  auto one = hunks_part(world_.repo, std::nullopt, old_id, new_id, 1, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::ranges::count(one->text, '\n'), 1) << "a budget of 0 still gives one line";
  auto past = hunks_part(world_.repo, std::nullopt, old_id, new_id, 100000, 500);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, (HunksWindow{"", true}));

  auto added = hunks_part(world_.repo, std::nullopt, std::nullopt, new_id, 1, kHunksWindowLimit);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(std::ranges::count(added->text, '+'), 300) << "every line of a new file is added";
}

}  // namespace
}  // namespace qv_client_core::diff
