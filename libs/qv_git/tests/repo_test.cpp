/*
 * Checks how a repository is opened, how git's version is judged, and how the ways git can end
 * become results or error texts. Repositories are real ones made through the fixture, while the
 * version tests use fixed strings or a probe program that runs in a process of its own. Table rows
 * run under SCOPED_TRACE, so a failing row names itself. An ASSERT stands before a result is read,
 * because the value and the error of a result exist only one at a time.
 */
#include "qv_git/repo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "git_fixture.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_git {
namespace {

using namespace testing;

// An accepted line comes back whole, not cut down to its number. The major number decides first:
// 1.99.0 is too old although 99 is above 38, and 3.0 passes although 0 is below it. 2.37.5 falls
// on its second number.
TEST(GitVersion, JudgesWhatGitPrinted) {
  struct Case {
    std::string printed;
    std::string error;  // empty: accepted
  };
  // Both numbers must be there, so `2` and `2.` are unreadable rather than taken as 2.0.
  // 99999999999 does not fit in 32 bits, and its row is refused as unreadable instead of passing
  // as a very new git.
  const Case cases[] = {
      {"git version 2.38.0", ""},
      {"git version 2.39.5", ""},
      {"git version 3.0", ""},
      {"git version 2.45.1.windows.1", ""},
      {"git version git version 2.40.0", ""},  // every leading repetition goes
      {"git version 02.038", ""},              // leading zeros are numbers still
      {"git version 2.37.5", "git 2.37.5 is older than the required 2.38"},
      {"git version 1.99.0", "git 1.99.0 is older than the required 2.38"},
      {"git version 2", "unexpected git output from git --version"},
      {"git version 2.", "unexpected git output from git --version"},
      {"git version x.y", "unexpected git output from git --version"},
      {"no digits here", "unexpected git output from git --version"},
      {"git version 99999999999.1", "unexpected git output from git --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    auto judged = repo::judge_version(c.printed);
    if (c.error.empty()) {
      ASSERT_TRUE(judged) << judged.error().text();
      EXPECT_EQ(*judged, c.printed);
    } else {
      ASSERT_FALSE(judged);
      EXPECT_EQ(judged.error().text(), c.error);
    }
  }
  EXPECT_EQ(repo::min_git(), "2.38");
}

// The version answer is kept for the life of a process, so each check needs a fresh one; inside
// this test program the first answer would decide all later ones.
class GitVersionTest : public RepoFixture {
 protected:
  // The probe's two lines, run with PATH set to `path` (and to `later_path` between its opens).
  std::string probe(const fs::path& path, const std::string& later_path = "") {
    // The probe opens the repository twice in a process of its own.
    process::Command command{.program = qv_testing::build::git_version_probe, .args = {root_.string()}};
    if (!later_path.empty()) command.args.push_back(later_path);
    command.set_env("PATH", path.string());
    auto run = process::run(command);
    // This text equals none of the expected ones, so a probe that cannot run fails the comparison
    // visibly.
    if (!run) return "probe did not run";
    std::string out(run->out.begin(), run->out.end());
    std::string lines;
    // Only the labelled lines are kept, whatever else the probe prints. A label that is not found
    // adds nothing. When no line end follows, `find` gives npos and the huge count makes `substr`
    // run to the end of the output.
    for (const char* label : {"first: ", "second: "}) {
      auto at = out.find(label);
      if (at != std::string::npos) lines += out.substr(at, out.find('\n', at) - at) + "\n";
    }
    return lines;
  }

  // The folder returned becomes the whole PATH of the probe. The script still runs there because
  // /bin/sh is named by its full path and `echo` and `exit` are built into the shell. The execute
  // bit is needed for the system to start it.
  fs::path fake_git(const std::string& script_body) {
    fs::path bin = dir_.path() / "fake-bin";
    write_file(bin / "git", "#!/bin/sh\n" + script_body + "\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    return bin;
  }
};

TEST_F(GitVersionTest, IsAskedOncePerProcess) {
  std::string real_path = ::getenv("PATH");
  // No folder `empty` is made, so looking for git along this PATH finds nothing. Both lines must
  // agree, which shows that a failure is kept as well as a success.
  EXPECT_EQ(probe(dir_.path() / "empty"),
            "first: cannot run git: No such file or directory (os error 2)\n"
            "second: cannot run git: No such file or directory (os error 2)\n");
  // Installing git later changes nothing for a process that found none.
  EXPECT_EQ(probe(dir_.path() / "empty", real_path),
            "first: cannot run git: No such file or directory (os error 2)\n"
            "second: cannot run git: No such file or directory (os error 2)\n");
  EXPECT_EQ(probe(fake_git("echo 'git version 2.37.5'")),
            "first: git 2.37.5 is older than the required 2.38\nsecond: git 2.37.5 is older than the required 2.38\n");
  // The script ends with code 3, yet the error speaks of the output: what was printed is judged,
  // not the exit code.
  EXPECT_EQ(probe(fake_git("echo 'git version two'; exit 3")),
            "first: unexpected git output from git --version\nsecond: unexpected git output from git --version\n");
}

class OpenTest : public RepoFixture {};

TEST_F(OpenTest, FindsTheTopOfTheWorkTree) {
  commit_files({{"sub/dir/file.txt", "x"}});
  auto from_inside = Repo::open(root_ / "sub" / "dir");
  ASSERT_TRUE(from_inside) << from_inside.error().text();
  // The root is compared in resolved form, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(from_inside->root(), fs::canonical(root_));
}

TEST_F(OpenTest, BareRepositoryKeepsTheFolderAsGiven) {
  fs::path bare = dir_.path() / "bare.git";
  git(dir_.path(), {"init", "-q", "--bare", bare.string()});
  // The `.` and the empty last part make this path differ from its normalised form. Paths compare
  // part by part, so any tidying by `open` would show.
  fs::path as_given = dir_.path() / "." / "bare.git" / "";
  auto opened = Repo::open(as_given);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->root(), as_given);
}

TEST_F(OpenTest, OutsideAnyRepositoryFailsWithTheLastStep) {
  // Only `plain` is created. A folder without a repository and a folder that does not exist must
  // give the same kind, arguments and exit code; git's own words after the colon are left open.
  for (const fs::path& folder : {dir_.path() / "plain", dir_.path() / "missing"}) {
    SCOPED_TRACE(folder);
    if (folder.filename() == "plain") fs::create_directories(folder);
    auto opened = Repo::open(folder);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), GitError::Kind::Failed);
    EXPECT_EQ(opened.error().args(), "rev-parse --show-toplevel");
    EXPECT_TRUE(opened.error().text().starts_with("git rev-parse --show-toplevel failed (Some(128)): "))
        << opened.error().text();
  }
}

TEST_F(OpenTest, InheritedGitVariablesDoNotReachGit) {
  commit_files({{"a", "1"}});
  TempDir other;
  // The other repository has no commit, so `rev-parse HEAD` would fail there if GIT_DIR got
  // through. It is made before the variables are set.
  git(other.path(), {"init", "-q"});
  ::setenv("GIT_DIR", (other.path() / ".git").c_str(), 1);
  ::setenv("GIT_INDEX_FILE", (other.path() / "elsewhere").c_str(), 1);
  auto repo = Repo::open(root_);
  // A failed `open` is carried on as an error instead of being asserted here. An ASSERT would
  // leave the function at once, with the variables still set for the tests that follow in this
  // process.
  auto head = repo ? repo->text({"rev-parse", "HEAD"}) : Result<std::string>(std::unexpected(repo.error()));
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_INDEX_FILE");
  ASSERT_TRUE(head) << head.error().text();
  EXPECT_EQ(*head, git(root_, {"rev-parse", "HEAD"}));
}

TEST_F(OpenTest, OutputAndErrorTexts) {
  commit_files({{"a", "1"}});
  Repo repo = open();
  // `%n` adds a line end beside the one git log writes itself. Both are taken off the end, while
  // the leading spaces stay.
  auto spaced = repo.text({"log", "-1", "--format=  two spaces first%n"});
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, "  two spaces first");

  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      // An alias lets the test pick how git ends; with nothing on standard error the text ends in "): ".
      {{"-c", "alias.quiet=!exit 3", "quiet"}, "git -c alias.quiet=!exit 3 quiet failed (Some(3)): "},
      {{"rev-parse", "--verify", "no-such-thing"},
       "git rev-parse --verify no-such-thing failed (Some(128)): fatal: Needed a single revision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = repo.output(repo.command(c.args));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.text);
  }
}

TEST_F(OpenTest, ASignalEndIsShownWithoutACode) {
  commit_files({{"a", "1"}});
  // Opening comes before the kill, so only the aliased command meets the signal.
  Repo repo = open();
  // git itself is killed: the alias runs through a shell that git waits for, so make git the target.
  auto command = repo.command({"-c", "alias.selfkill=!kill -9 $PPID; sleep 5", "selfkill"});
  auto out = repo.output(command);
  ASSERT_FALSE(out);
  // A process ended by a signal has no exit code, which is why the text says None where others say
  // Some(3).
  EXPECT_EQ(out.error().code(), std::nullopt);
  EXPECT_EQ(out.error().text(), "git -c alias.selfkill=!kill -9 $PPID; sleep 5 selfkill failed (None): ");
}

TEST(Oid, ParsesFullIdsOnly) {
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  const std::string sha256 = sha1 + "0123456789abcdef01234567";
  struct Case {
    std::string text;
    std::string parsed;  // empty: refused
  };
  // A full id has 40 or 64 lower-case hex digits, here 40 and 40 + 24. One digit less (39) or more
  // (41) is refused, and so are upper-case digits. White space around the id is dropped first.
  const Case cases[] = {
      {"  " + sha1 + "\n", sha1},
      {sha256, sha256},
      {"0123456789ABCDEF0123456789abcdef01234567", ""},
      {sha1.substr(1), ""},
      {sha1 + "8", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto oid = Oid::parse(c.text);
    if (c.parsed.empty()) {
      ASSERT_FALSE(oid);
      EXPECT_EQ(oid.error().kind(), GitError::Kind::BadOid);
      // The error quotes the trimmed text, so a refused row may carry white space. For the empty
      // row the message starts with the space before `is`.
      std::string trimmed = std::string(qv_model::utf8::trim(c.text));
      EXPECT_EQ(oid.error().text(), trimmed + " is not a git object id");
    } else {
      ASSERT_TRUE(oid);
      EXPECT_EQ(oid->text(), c.parsed);
    }
  }
}

TEST(GitErrorText, EveryVariantsWords) {
  EXPECT_EQ(GitError::spawn("No such file or directory (os error 2)").text(),
            "cannot run git: No such file or directory (os error 2)");
  // With nothing on standard error the text still ends in a colon and a space.
  EXPECT_EQ(GitError::failed("status -z", std::nullopt, "").text(), "git status -z failed (None): ");
  EXPECT_EQ(GitError::too_old("2.1.0").text(), "git 2.1.0 is older than the required 2.38");
  EXPECT_EQ(GitError::unexpected("git --version").text(), "unexpected git output from git --version");
  EXPECT_EQ(GitError::bad_oid("xyz").text(), "xyz is not a git object id");
  EXPECT_EQ(GitError::message("there is no commit to amend yet").text(), "there is no commit to amend yet");
  EXPECT_EQ(GitError::io(std::error_code(EPIPE, std::system_category())).text(), "io: Broken pipe (os error 32)");
}

class StdinRunnerTest : public RepoFixture {};

TEST_F(StdinRunnerTest, FeedsAndDrainsTogether) {
  commit_files({{"a", "1"}});
  Repo repo = open();
  // Several megabytes in and out: hash-object echoes one id per path read.
  std::string paths;
  // 100000 lines of two bytes go in and 4,100,000 bytes come out, far more than a pipe holds.
  // Writing all the input before reading would leave git stuck on its full output and the writer
  // stuck on git.
  for (int i = 0; i < 100000; ++i) paths += "a\n";
  auto ids = repo.run_with_input({"hash-object", "--stdin-paths"},
                                  ByteView(reinterpret_cast<const std::uint8_t*>(paths.data()), paths.size()));
  ASSERT_TRUE(ids) << ids.error().text();
  // Each id takes 40 hex digits and a line end, hence 41.
  EXPECT_EQ(ids->size(), 100000u * 41);

  // Even with no input, git's standard input has to be closed, or `hash-object` would wait for its
  // end forever. The id is git's well-known one for an empty blob.
  auto empty = repo.run_with_input({"hash-object", "--stdin"}, {});
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(repo::lossy(*empty), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST_F(StdinRunnerTest, EndsAreReportedAsGitErrors) {
  commit_files({{"a", "1"}});
  Repo repo = open();
  // 4 MiB cannot fit in the pipe, so the write is still under way when a git that reads nothing
  // leaves, and it breaks.
  Bytes big(4 << 20, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ByteView input;
    std::string text_start;
  };
  // The rows hold views, so `small` and `big` must outlive the table.
  const Bytes small = {'x'};
  const Case cases[] = {
      {"a failure shows its code", {"-c", "alias.fail=!echo '  oops  ' >&2; exit 1", "fail"}, small,
       "git -c alias.fail=!echo '  oops  ' >&2; exit 1 fail failed (Some(1)): oops"},
      // git fails without reading: its failure is told, not the write it broke.
      {"a failure before reading", {"-c", "alias.leave=!echo gone >&2; exit 2", "leave"}, big,
       "git -c alias.leave=!echo gone >&2; exit 2 leave failed (Some(2)): gone"},
      // git leaves without reading but says it did well: the input did not get through.
      {"a success before reading", {"-c", "alias.skip=!exit 0", "skip"}, big, "io: Broken pipe (os error 32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = repo.run_with_input(c.args, c.input);
    ASSERT_FALSE(out);
    // The whole text is compared. `  oops  ` shows that standard error is trimmed at both ends.
    EXPECT_EQ(out.error().text(), c.text_start);
  }
}

}  // namespace
}  // namespace qv_git
