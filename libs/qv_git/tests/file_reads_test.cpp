/*
 * Checks the reads of content and history against small repositories made for each test: a file's
 * text at a revision, word counts per file, and blame by line or by range. The tests commit a
 * known history first, open the Repo after it and compare whole results. The last test does the
 * same for failures, first with git at hand and then without it, and compares the error texts in
 * one go.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_fixture.hpp"

namespace qv_git::testing {
namespace {

class FileReadsTest : public RepoFixture {
 protected:
  // Asks git itself, so an expected id does not rest on the code under test.
  std::string id(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
};

TEST_F(FileReadsTest, FileAtARevision) {
  // The literal is split before "d" because a hex escape takes in every hex digit that follows it.
  commit_files({{"a.txt", "first\n"}, {"dir/bad.txt", "b\xff\xfe" "d\n"}});
  commit_files({{"a.txt", "second\n"}});
  Repo repo = open();
  struct Case {
    const char* name;
    std::string revision, path;
    // Empty for a revision or path that does not exist: that is an answer, not a failure, so `ok`
    // still applies.
    std::optional<std::string> text;
  };
  // In the third case neither ff nor fe can occur in UTF-8, so each becomes its own ef bf bd.
  const Case cases[] = {
      {"the file at HEAD", "HEAD", "a.txt", "second\n"},
      {"the file at an older commit", "HEAD~1", "a.txt", "first\n"},
      {"bytes that are not UTF-8 become replacement characters", "HEAD", "dir/bad.txt",
       "b\xef\xbf\xbd\xef\xbf\xbd" "d\n"},
      {"a path the revision does not have", "HEAD", "missing.txt", std::nullopt},
      {"a revision that names nothing", "no-such", "a.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.file_at(c.revision, c.path)), c.text);
  }
}

TEST_F(FileReadsTest, WordCountsPerFileIncludeSubmodulesAndLeaveOutBinaryFiles) {
  fs::path origin = dir_.path() / "origin";
  repo_with(origin, {{"inner.txt", "use foo\nfoo(foo)\n"}});
  // In a.txt "foo bar" and "the foo" count and "food" does not, which gives 2. The size 8 keeps
  // the bytes after the NUL, which makes b.bin binary.
  commit_files({{"a.txt", "foo bar\nfood\nthe foo\n"}, {"b.bin", std::string("foo\0foo\n", 8)}, {"c.txt", "none\n"}});
  git(root_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "sub"});
  git(root_, {"commit", "-q", "-m", "sub"});
  Repo repo = open();
  struct Case {
    const char* name;
    std::string word;
    std::vector<std::pair<std::string, std::uint64_t>> counts;
  };
  // Lines count, not occurrences: inner.txt has "foo" three times on two lines and gives 2. As a
  // pattern "fo." would match "foo".
  const Case cases[] = {
      {"whole words, per line, in git's order", "foo", {{"a.txt", 2}, {"sub/inner.txt", 2}}},
      {"a word that occurs nowhere", "nowhere", {}},
      {"a word is a fixed string, never a pattern", "fo.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.grep_counts(c.word)), c.counts);
  }
}

TEST_F(FileReadsTest, BlameOfOneLineAndOfARangeInTheWorkTree) {
  commit_files({{"f.txt", "one\ntwo\nthree\n"}}, "first");
  commit_files({{"f.txt", "one\nTWO\nthree\n"}}, "second");
  const std::string first = id("HEAD~1"), second = id("HEAD");
  Repo repo = open();
  EXPECT_EQ(ok(repo.blame_line("HEAD", "f.txt", 2)), second);
  EXPECT_EQ(ok(repo.blame_line("HEAD", "f.txt", 3)), first);
  EXPECT_EQ(ok(repo.blame_line("HEAD~1", "f.txt", 2)), first);

  using Lines = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(ok(repo.blame_range("f.txt", 1, 3)), (Lines{{1, first}, {2, second}, {3, first}}));
  // A line added above the others moves their numbers in the file, not in the commits.
  write_file(root_ / "f.txt", "zero\none\nTWO\nthree\n");
  EXPECT_EQ(ok(repo.blame_range("f.txt", 1, 3)), (Lines{{1, std::string(40, '0')}, {2, first}, {3, second}}));
}

TEST_F(FileReadsTest, FailuresOfEveryRead) {
  commit_files({{"f.txt", "one\n"}, {"dir/g.txt", "g\n"}});
  Repo repo = open();
  git(dir_.path(), {"init", "-q", "--bare", "bare.git"});
  Repo bare = ok(Repo::open(dir_.path() / "bare.git"));
  const std::string no_git = "cannot run git: No such file or directory (os error 2)";
  // The reads run while this list is built, so these have to stand outside the block that hides
  // git.
  std::vector<FailureCase> cases = {
      {"a folder is no file", failure(repo.file_at("HEAD", "dir")),
       "git cat-file blob HEAD:dir failed (Some(128)): fatal: git cat-file HEAD:dir: bad file"},
      {"grep outside a work tree", failure(bare.grep_counts("foo")),
       "git grep -w foo failed (Some(128)): fatal: this operation must be run in a work tree"},
      {"blaming past the file's end", failure(repo.blame_line("HEAD", "f.txt", 2)),
       "git blame --porcelain -L 2,2 HEAD -- f.txt failed (Some(128)): fatal: file f.txt has only 1 line"},
      {"a revision that would pass for an option", failure(repo.blame_line("--contents=f.txt", "f.txt", 1)),
       "the revision \"--contents=f.txt\" begins with \"-\""},
      {"blaming a file that is not there", failure(repo.blame_range("missing.txt", 1, 1)),
       "git blame --porcelain -L 1,1 -- missing.txt failed (Some(128)): fatal: no such path 'missing.txt' in HEAD"},
  };
  {
    NoGitOnPath without;
    std::vector<FailureCase> more = {
        {"a file without git", failure(repo.file_at("HEAD", "f.txt")), no_git},
        {"a word without git", failure(repo.grep_counts("one")), no_git},
        {"a line without git", failure(repo.blame_line("HEAD", "f.txt", 1)), no_git},
        {"a range without git", failure(repo.blame_range("f.txt", 1, 1)), no_git},
    };
    // `more` ends with the block, so its outcomes are copied out for the one comparison below.
    cases.insert(cases.end(), more.begin(), more.end());
  }
  expect_failures(cases);
}

}  // namespace
}  // namespace qv_git::testing
