/*
 * Checks the index reader against git itself: real repositories are changed with git commands, and
 * the paths, file stats, flags and submodule entries read from the index bytes must equal what git
 * ls-files reports. The fixture turns git's two listings into the shapes the reader returns, so
 * whole vectors can be compared. Further tests feed the reader cut and altered bytes, and hold
 * read_image to the exact content and modification time of files of very different sizes.
 */
#include "../src/index_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "git_fixture.hpp"

namespace qv_git {
namespace {

using namespace testing;

class IndexFileTest : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    // Git sorts the index by bytes and '.' comes before '/', so b.txt stands ahead of b/c.txt
    // there. The mix of names catches a reader that orders folder by folder.
    commit_files({{"a.txt", "a"}, {"b/c.txt", "c"}, {"b.txt", "b"}, {"b/d/e.txt", "e"}, {"z", "z"}});
  }
  std::string index_bytes() { return read_file(root_ / ".git/index"); }
  // The paths git lists, each once, in its order.
  std::vector<std::string> listed() {
    std::vector<std::string> paths;
    std::string out = git(root_, {"ls-files", "-z"});
    for (std::size_t start = 0; start < out.size();) {
      std::size_t end = out.find('\0', start);
      if (end == std::string::npos) end = out.size();
      std::string path = out.substr(start, end - start);
      // A path in conflict is listed once for each stage, one after the other, so looking at the
      // last path kept is enough to drop the repeats.
      if (paths.empty() || paths.back() != path) paths.push_back(path);
      start = end + 1;
    }
    return paths;
  }
  // What git noted of each path's first entry, as its debug listing shows it.
  std::vector<index_file::Stat> noted() {
    std::vector<index_file::Stat> stats;
    // Each entry takes six lines: mode, id, stage and path, then ctime, mtime, dev with ino, uid
    // with gid, and size. The loop header reads the first and the body the other five, so the
    // count of getline calls must stay in step with git's output.
    std::istringstream lines(git(root_, {"ls-files", "-s", "--debug"}));
    std::string path, previous;
    for (std::string line; std::getline(lines, line);) {
      index_file::Stat stat;
      std::sscanf(line.c_str(), "%o", &stat.mode);
      path = line.substr(line.find('\t') + 1);
      std::getline(lines, line);
      std::sscanf(line.c_str(), " ctime: %u:%u", &stat.ctime_seconds, &stat.ctime_nanoseconds);
      std::getline(lines, line);
      std::sscanf(line.c_str(), " mtime: %u:%u", &stat.mtime_seconds, &stat.mtime_nanoseconds);
      std::getline(lines, line);
      std::sscanf(line.c_str(), " dev: %u ino: %u", &stat.dev, &stat.ino);
      std::getline(lines, line);
      std::sscanf(line.c_str(), " uid: %u gid: %u", &stat.uid, &stat.gid);
      std::getline(lines, line);
      std::sscanf(line.c_str(), " size: %u", &stat.size);
      // Only the first stage of a conflicted path is kept, which gives one stat for each path
      // listed() returns.
      if (stats.empty() || path != previous) stats.push_back(stat);
      previous = path;
    }
    return stats;
  }
};

TEST_F(IndexFileTest, ReadsThePathsAndFlagsOfEveryIndexGitWrites) {
  // The changes build on one another in the same repository, so the order of the cases matters:
  // the submodule entry, for example, is still there when the last case rewrites the index as
  // version 4.
  struct Case {
    std::string name;
    std::function<void()> change;
    bool flagged;
    std::vector<std::string> gitlinks;
  };
  std::string blob = git(root_, {"rev-parse", "HEAD:a.txt"});
  const std::vector<Case> cases = {
      {"version 2", [&] {}, false},
      {"a path longer than its length field holds",
       [&] {
         // 35 parts of 119 bytes and the final "f" make 4166 bytes, more than the 4095 that the
         // entry's 12-bit length field can hold. Only the index gets this path; no such file is
         // created.
         std::string path;
         for (int part = 0; part < 35; ++part) path += std::string(118, 'd') + "/";
         git(root_, {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + path + "f"});
       },
       false},
      {"a conflict in three stages",
       [&] {
         process::Command command{.program = "git", .args = {"-C", root_.string(), "update-index", "--index-info"}};
         // The line with mode 0 removes the ordinary entry of b/c.txt before stages 1 to 3 are
         // added.
         std::string info = fmt::format("0 {0}\tb/c.txt\n100644 {1} 1\tb/c.txt\n100644 {1} 2\tb/c.txt\n"
                                        "100644 {1} 3\tb/c.txt\n",
                                        std::string(40, '0'), blob);
         auto run = process::run(command, process::ByteView(reinterpret_cast<const std::uint8_t*>(info.data()),
                                                             info.size()));
         ASSERT_TRUE(run && run->status.success());
       },
       false},
      {"version 3, with an entry added with intent",
       [&] {
         write_file(root_ / "n.txt", "n");
         git(root_, {"add", "-N", "n.txt"});
       },
       false},
      {"an entry marked assume-unchanged", [&] { git(root_, {"update-index", "--assume-unchanged", "z"}); }, true},
      {"an entry marked skip-worktree", [&] { git(root_, {"update-index", "--skip-worktree", "b.txt"}); }, true},
      {"a submodule entry",
       [&] { git(root_, {"update-index", "--add", "--cacheinfo", "160000," + git(root_, {"rev-parse", "HEAD"}) + ",lib"}); },
       false, {"lib"}},
      {"version 4, with all of the above", [&] { git(root_, {"update-index", "--index-version", "4"}); }, false, {"lib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto entries = index_file::read(index_bytes());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->paths, listed());
    EXPECT_EQ(entries->stats, noted());
    EXPECT_EQ(entries->flagged, c.flagged);
    EXPECT_EQ(entries->gitlinks, c.gitlinks);
    // The reading that keeps nothing sees the same entries.
    std::vector<std::string> paths, gitlinks;
    EXPECT_TRUE(index_file::each_entry(index_bytes(), [&](std::string_view path, bool gitlink) {
      if (paths.empty() || paths.back() != path) paths.emplace_back(path);
      if (gitlink) gitlinks.emplace_back(path);
    }));
    EXPECT_EQ(paths, entries->paths);
    EXPECT_EQ(gitlinks, entries->gitlinks);
    // Both marks are cleared after each case, so that flagged tells of the current change alone;
    // the last case expects false for this reason.
    git(root_, {"update-index", "--no-assume-unchanged", "z"});
    git(root_, {"update-index", "--no-skip-worktree", "b.txt"});
  }
}

TEST_F(IndexFileTest, RefusesWhatIsNotAWholeIndex) {
  git(root_, {"update-index", "--index-version", "4"});
  std::string v4 = index_bytes();
  git(root_, {"update-index", "--index-version", "2"});
  std::string v2 = index_bytes();
  ASSERT_TRUE(index_file::read(v2));
  ASSERT_TRUE(index_file::read(v4));
  for (const std::string* whole : {&v2, &v4}) {
    // Every cut and every changed byte reads as no index or as one, never past the end;
    // a cut into the entries or into the last extension reads as none.
    for (std::size_t length = 0; length < whole->size(); ++length) {
      auto read = index_file::read(whole->substr(0, length));
      // The header has 12 bytes and the first entry, a.txt, ends at byte 84 in version 2 and at
      // byte 81 in version 4, so a cut below 80 leaves not even one whole entry. For the lengths
      // between, the test only asks that both readings agree.
      if (length < 80 || length == whole->size() - 1) {
        EXPECT_FALSE(read) << length;
      }
      std::size_t taken = 0;
      bool each = index_file::each_entry(whole->substr(0, length), [&](std::string_view, bool) { ++taken; });
      EXPECT_EQ(each, read.has_value()) << length;
      // A refused index must not have reached the callback at all, so a caller never acts on part
      // of a list.
      if (!each) EXPECT_EQ(taken, 0u) << length;
    }
    for (std::size_t at = 0; at < whole->size(); ++at) {
      std::string changed = *whole;
      changed[at] = static_cast<char>(changed[at] ^ 0x5a);
      (void)index_file::read(changed);
    }
  }
  EXPECT_FALSE(index_file::read("not an index"));

  git(root_, {"update-index", "--split-index"});
  EXPECT_FALSE(index_file::read(index_bytes())) << "a split index keeps its entries in another file";
}

// The buffers images are read into are used again, so each must hold exactly its own file.
TEST_F(IndexFileTest, ImagesHoldTheirOwnFileWhateverWasReadBefore) {
  // Large files come before small ones and an empty one follows a middle one, so bytes left over
  // from an earlier read would show. The second round fills with 'b' instead of 'a', which tells
  // its content from the first round's.
  std::vector<std::pair<std::string, std::size_t>> files = {
      {"large", 3 << 20}, {"small", 70 << 10}, {"tiny", 10}, {"middle", 1 << 20}, {"empty", 0}, {"larger", 5 << 20}};
  for (std::size_t round = 0; round < 2; ++round) {
    for (const auto& [name, size] : files) {
      SCOPED_TRACE(name);
      std::string bytes(size, static_cast<char>('a' + round));
      for (std::size_t at = 0; at < size; at += 4099) bytes[at] = static_cast<char>('0' + name.size());
      write_file(root_ / name, bytes);
      auto image = index_file::read_image(root_ / name);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->bytes, bytes);
      struct stat info;
      ASSERT_EQ(::stat((root_ / name).c_str(), &info), 0);
      EXPECT_EQ(image->modified.tv_sec, info.st_mtim.tv_sec);
      EXPECT_EQ(image->modified.tv_nsec, info.st_mtim.tv_nsec);
    }
  }
  EXPECT_EQ(index_file::read_image(root_ / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qv_git
