/*
 * Checks how a Workspace maps an agent's absolute path to a real file under its root, and what
 * reads and writes do once it has. Each test gets a fresh folder tree with links that stay inside,
 * lead outside or dangle, and the cases name paths by the short forms that at() expands. Refusals
 * are checked twice over: by the error handed back, and by looking at the disk for anything made
 * or changed. The git tests build real repositories on top of the same tree.
 */
#include "qv_agent/workspace.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "qv_git/process.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_agent::workspace {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte order mark, three bytes at the very start of a file.
constexpr std::string_view kMark = "\xEF\xBB\xBF";

// R is "root" in a temporary folder, with neighbours outside it to escape to.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, because the temporary folder may itself sit behind a link, and resolved paths are
    // compared with root() as text.
    base_ = fs::canonical(temp_.path());
    fs::create_directories(root() / "a");
    fs::create_directories(root() / "sub");
    fs::create_directories(base_ / "outside");
    // Shares the leading text "root" with the workspace, so a check by string prefix alone would
    // wrongly let it in.
    fs::create_directories(base_ / "root-sibling");
    fs::create_symlink(base_ / "outside", root() / "out");
    fs::create_symlink(root() / "sub", root() / "in");
    fs::create_symlink(base_ / "nowhere", root() / "dangling");
  }

  fs::path root() const { return base_ / "root"; }
  Workspace workspace() const { return Workspace{root()}; }
  // "R" in a case stands for the root.
  std::string at(std::string_view path) const {
    // Only the first letter is replaced, so a whole error text such as "R/a: Is a directory" can
    // be expanded too. Text that starts with neither letter, such as "x.txt", comes back
    // unchanged. An expanded root begins with a slash, so the second test cannot hit it.
    std::string text(path);
    if (text.starts_with("R")) text.replace(0, 1, root().string());
    if (text.starts_with("B")) text.replace(0, 1, base_.string());
    return text;
  }
  void put(const fs::path& path, std::string_view bytes) const {
    fs::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before a test goes on to read it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list. Hidden
    // names are listed too, which lets a forgotten temporary file show up.
    std::sort(names.begin(), names.end());
    return names;
  }

  qv_testing::TempDir temp_;
  fs::path base_;
};

TEST_F(WorkspaceTest, ResolvesPathsInsideAndRefusesTheRest) {
  struct Case {
    std::string asked;
    std::optional<std::string> resolved;  // else the error's text
    std::string error = {};
  };
  // Missing names are fine at the end of a path, as in R/new/deeper/file.txt, but a ".." after a
  // missing folder is an error, since there is nothing to climb out of. Links are followed before
  // the inside check: R/in/f.txt becomes R/sub/f.txt, while R/out/f.txt is refused. A dangling
  // link is an error and does not count as a missing name.
  const Case cases[] = {
      {"x.txt", {}, "x.txt is not an absolute path"},
      {"a/../x.txt", {}, "a/../x.txt is not an absolute path"},
      {"R/../x.txt", {}, "R/../x.txt is outside the workspace"},
      {"R/a/../b.txt", "R/b.txt"},
      {"R/missing/../b.txt", {}, "R/missing/../b.txt: No such file or directory (os error 2)"},
      {"R/out/f.txt", {}, "R/out/f.txt is outside the workspace"},
      {"R/out", {}, "R/out is outside the workspace"},
      {"R/in/f.txt", "R/sub/f.txt"},
      {"R/new/deeper/file.txt", "R/new/deeper/file.txt"},
      {"R/./a//f.txt", "R/a/f.txt"},
      {"R", "R"},
      {"B/root-sibling/f.txt", {}, "B/root-sibling/f.txt is outside the workspace"},
      {"/etc/passwd", {}, "/etc/passwd is outside the workspace"},
      {"R/dangling", {}, "R/dangling: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto got = workspace().resolve(at(c.asked));
    if (c.resolved) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->string(), at(*c.resolved));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), at(c.error));
    }
  }
}

TEST_F(WorkspaceTest, ErrorsKeepTheAskedPathAndTheirKind) {
  auto relative = workspace().read("x.txt");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind(), WorkspaceError::Kind::NotAbsolute);
  EXPECT_EQ(relative.error().path(), "x.txt");

  // "in" leads to R/sub, so the first ".." gives R and the second the folder above it.
  auto climbing = workspace().write(at("R/in/../../x.txt"), "x");
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().kind(), WorkspaceError::Kind::Outside);

  // A missing last name still resolves, so this error comes from opening the file and has the kind
  // Io.
  auto missing = workspace().read(at("R/none.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), WorkspaceError::Kind::Io);
  EXPECT_EQ(missing.error().text(), at("R/none.txt: No such file or directory (os error 2)"));

  auto folder = workspace().read(at("R/a"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), at("R/a: Is a directory (os error 21)"));
}

TEST_F(WorkspaceTest, ReadsLineRanges) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> line, limit;
    std::string expected;
  };
  const std::string five = "one\ntwo\nthree\nfour\nfive";
  const Case cases[] = {
      {five, 3, 2, "three\nfour\n"}, {five, 5, {}, "five"},   {five, 9, {}, ""},
      {five, 0, {}, five},           {five, 1, {}, five},     {five, {}, 0, ""},
      {five, {}, {}, five},          {five, {}, 2, "one\ntwo\n"},
      {"a\r\nb\r\nc", 2, 1, "b\r\n"},
  };
  for (const auto& c : cases) {
    // A line or limit that is not set prints as 4294967295, because -1 is converted to the
    // unsigned value type.
    SCOPED_TRACE(::testing::Message() << c.line.value_or(-1) << "/" << c.limit.value_or(-1));
    put(root() / "f.txt", c.text);
    auto got = workspace().read(at("R/f.txt"), c.line, c.limit);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(WorkspaceTest, WritesKeepTheOldLineEndsAndByteOrderMark) {
  struct Case {
    std::optional<std::string> old;  // none: no file yet
    std::string content;
    std::string expected;
  };
  const std::string mark(kMark);
  // The more common line end of the old file wins: two "\r\n" against one "\n" turns "x\ny\n" into
  // "x\r\ny\r\n", while one of each falls to "\n". An empty old file also gives "\n", but with no
  // old file the content stays as sent. An old mark is put back once, never doubled, and a mark in
  // the new content is kept even if the old file had none.
  const Case cases[] = {
      {"a\r\nb\r\nc\n", "x\ny\n", "x\r\ny\r\n"},
      {"a\r\nb\nc\n", "x\ny\n", "x\ny\n"},
      {"a\nb\n", "x\r\ny\r\n", "x\ny\n"},
      {{}, "x\r\ny\r\n", "x\r\ny\r\n"},
      {"", "x\r\ny\r\n", "x\ny\n"},
      {"a\r\n", "x\r\ny\n", "x\r\ny\r\n"},
      {mark + "a\n", "x\n", mark + "x\n"},
      {mark + "a\n", mark + "x\n", mark + "x\n"},
      {"a\n", mark + "x\n", mark + "x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.old) + " <- " + ::testing::PrintToString(c.content));
    // Clears the file of the case before, which would otherwise count as the old one; removing a
    // missing file is no error.
    fs::remove(root() / "f.txt");
    if (c.old) put(root() / "f.txt", *c.old);
    auto written = workspace().write(at("R/f.txt"), c.content);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(written->path, root() / "f.txt");
    // The result carries the text as it went to disk, after line ends and mark were adjusted,
    // while previous keeps the old text unadjusted.
    EXPECT_EQ(written->content, c.expected);
    EXPECT_EQ(written->previous, c.old);
    EXPECT_EQ(get(root() / "f.txt"), c.expected);
  }
}

TEST_F(WorkspaceTest, WriteCreatesMissingFoldersThroughLinksInside) {
  auto written = workspace().write(at("R/in/new/deeper/file.txt"), "hello");
  ASSERT_TRUE(written) << written.error().text();
  // The path reported is the real one under "sub", not the asked one through the link.
  EXPECT_EQ(written->path, root() / "sub/new/deeper/file.txt");
  EXPECT_EQ(written->previous, std::nullopt);
  EXPECT_EQ(get(root() / "sub/new/deeper/file.txt"), "hello");
}

TEST_F(WorkspaceTest, InvalidUtf8IsRefusedForReadingButReplacedInPrevious) {
  // The literal is split because "\xFFb" would be read as one hex escape. The byte FF never occurs
  // in UTF-8, so the strict read fails, while previous gets U+FFFD in its place, the bytes EF BF
  // BD.
  put(root() / "bad.txt", "a\xFF" "b");
  auto read = workspace().read(at("R/bad.txt"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), at("R/bad.txt: stream did not contain valid UTF-8"));

  auto written = workspace().write(at("R/bad.txt"), "fixed");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->previous, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(get(root() / "bad.txt"), "fixed");
}

TEST_F(WorkspaceTest, NothingIsWrittenThroughEscapesOrDanglingLinks) {
  const char* const escapes[] = {"R/out/f.txt", "R/../f.txt", "R/in/../../outside/f.txt", "R/dangling",
                                 "B/outside/f.txt"};
  for (const char* path : escapes) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(workspace().write(at(path), "x"));
    EXPECT_FALSE(workspace().read(at(path)));
  }
  EXPECT_TRUE(names_in(base_ / "outside").empty());
  EXPECT_FALSE(fs::exists(base_ / "nowhere"));
  EXPECT_FALSE(fs::exists(base_ / "f.txt"));
  // The same names that SetUp made, so a refused write left no folder or temporary file behind.
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"a", "dangling", "in", "out", "sub"}));
}

TEST_F(WorkspaceTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  put(root() / "a/f.txt", "inside");
  put(base_ / "outside/f.txt", "secret");
  // Must come before the swap: the path is approved while "a" is still a real folder, and the link
  // takes its place only afterwards.
  auto resolved = workspace().resolve(at("R/a/deeper/f.txt"));
  ASSERT_TRUE(resolved);

  fs::rename(root() / "a", root() / "a-moved");
  fs::create_symlink(base_ / "outside", root() / "a");
  // With create on, following the link would make "deeper" in the outside folder, which the last
  // check would show. With create off, following it would fail too, but with a "no such file"
  // error, so the error code tells the two apart.
  for (bool create : {false, true}) {
    auto folder = open_parent(root(), *resolved, create);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::errc::too_many_symbolic_link_levels);
  }
  EXPECT_EQ(names_in(base_ / "outside"), std::vector<std::string>{"f.txt"});
}

TEST_F(WorkspaceTest, ReplacedFilesKeepTheirModeAndLeaveNoTemporaryFile) {
  put(root() / "a/kept.txt", "old");
  // Differs from the 0644 that the new file below gets, so the mode must come from the replaced
  // file.
  fs::permissions(root() / "a/kept.txt", fs::perms(0640));
  ASSERT_TRUE(workspace().write(at("R/a/kept.txt"), "new"));
  EXPECT_EQ(fs::status(root() / "a/kept.txt").permissions(), fs::perms(0640));

  // Fixes the mode of a new file at 0666 without 022, which is 0644. The mask belongs to the whole
  // process, so it is put back before an assertion can leave the test.
  mode_t mask = ::umask(022);
  auto fresh = workspace().write(at("R/a/fresh.txt"), "new");
  ::umask(mask);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fs::status(root() / "a/fresh.txt").permissions(), fs::perms(0644));
  EXPECT_EQ(names_in(root() / "a"), (std::vector<std::string>{"fresh.txt", "kept.txt"}));
}

TEST_F(WorkspaceTest, AWriteLeftToSyncHandsBackTheNewFileInPlace) {
  struct Case {
    bool synced;
    bool existing;
  };
  for (const Case& c : {Case{true, true}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << (c.synced ? "synced" : "left to sync") << (c.existing ? ", replacing" : ", new"));
    fs::path path = root() / "a" / (c.existing ? "old.txt" : "new.txt");
    fs::remove(path);
    if (c.existing) put(path, "old\n");
    auto written = workspace().write(path.string(), "new\n", c.synced);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(get(path), "new\n") << "in place before any sync";
    if (c.synced) {
      // A synced write has nothing left for the caller to do, so both descriptors are empty, even
      // though a file was replaced.
      EXPECT_LT(written->file.get(), 0);
      EXPECT_LT(written->replaced.get(), 0);
      continue;
    }
    struct stat open{}, named{};
    ASSERT_EQ(::fstat(written->file.get(), &open), 0);
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(open.st_ino, named.st_ino) << "the file handed back is the one now at the path";
    EXPECT_EQ(::fsync(written->file.get()), 0);
    if (!c.existing) {
      EXPECT_LT(written->replaced.get(), 0);
      continue;
    }
    struct stat replaced{};
    ASSERT_EQ(::fstat(written->replaced.get(), &replaced), 0);
    // With its last name gone, the old file lives on only through this descriptor, and its content
    // can still be read below.
    EXPECT_EQ(replaced.st_nlink, 0U) << "the file handed back as replaced is the old one, no longer named";
    // Reading goes on from the descriptor's current offset, so it is set to the start first.
    ASSERT_EQ(::lseek(written->replaced.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(written->replaced.get()).value_or(""), "old\n");
  }
  EXPECT_EQ(names_in(root() / "a"), (std::vector<std::string>{"new.txt", "old.txt"}));
}

TEST_F(WorkspaceTest, AFailedWriteLeavesTheOldFileWhole) {
  put(root() / "a/f.txt", "old content\n");
  // A file-size limit makes the write itself fail part way, as a full disk would.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process; ignored, it lets the write fail with error 27
  // instead.
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, as an unprivileged process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // 8192 bytes against a limit of 1024, so the failure comes after some bytes can already have
  // been written. The old content must survive that, and the unfinished file must be gone.
  auto written = workspace().write(at("R/a/f.txt"), std::string(8192, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), at("R/a/f.txt: File too large (os error 27)"));
  EXPECT_EQ(get(root() / "a/f.txt"), "old content\n");
  EXPECT_EQ(names_in(root() / "a"), std::vector<std::string>{"f.txt"});
}

// The workspace as a real checkout: R/.git, the submodule R/lib (whose .git
// file names R/.git/modules/lib), the repository R/apart whose .git file names
// R/apart/meta, and R/hand, whose hand-written .git file names R/hand/store.
class WorkspaceGitTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    // Goes first, as base_ and the folders under the root come from it.
    WorkspaceTest::SetUp();
    fs::path library = base_ / "library";
    git({"init", "-q", library.string()});
    put(library / "lib.txt", "lib\n");
    git({"-C", library.string(), "add", "-A"});
    // The submodule is checked out from a commit, so the library needs one before it can be added.
    git({"-C", library.string(), "commit", "-q", "-m", "library"});
    git({"init", "-q", root().string()});
    git({"-C", root().string(), "submodule", "add", "-q", library.string(), "lib"});
    git({"init", "-q", "--separate-git-dir", at("R/apart/meta"), at("R/apart")});
    // A relative name, taken from the folder that holds the .git file.
    put(root() / "hand/.git", "gitdir: store\n");
    put(root() / "hand/store/config", "[core]\n");
    fs::create_symlink(root() / ".git", root() / "git-link");
  }

  // git with nothing of the machine's configuration.
  void git(std::vector<std::string> args) const {
    qv_git::process::Command command{.program = "git"};
    // These options stand before the subcommand, where git expects them. The identity lets commit
    // work without a configuration, and the protocol setting allows a submodule from a local path,
    // which git may refuse by default.
    command.args = {"-c", "user.name=Test", "-c", "user.email=test@example.test", "-c", "protocol.file.allow=always"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("HOME", base_.string());
    auto ran = qv_git::process::run(command);
    EXPECT_TRUE(ran && ran->status.success()) << "git " << args.front() << " failed";
  }
};

TEST_F(WorkspaceGitTest, GitFoldersAreNeitherReadNorWritten) {
  // Covers the git folder itself, paths into it through ".." or a link, the .git files, and the
  // folders those files name. Other spellings such as .GIT are refused as well, even where no such
  // folder exists on disk.
  const char* const refused[] = {
      "R/.git",
      "R/.git/config",
      "R/.git/hooks/pre-commit",
      "R/.git/modules/lib/config",
      "R/a/../.git/config",
      "R/git-link/config",
      "R/lib/.git",
      "R/lib/.git/config",
      "R/apart/meta/config",
      "R/apart/./meta/../meta/HEAD",
      "R/hand/.git",
      "R/hand/store/config",
      "R/hand/store/new/file",
      "R/.GIT/config",
      "R/.Git/new/file",
      "R/lib/.gIT",
  };
  // The state before the attempts. The iterator does not descend through folder links, so files
  // behind git-link are not taken twice.
  std::vector<std::pair<fs::path, std::string>> before;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (entry.is_regular_file()) before.emplace_back(entry.path(), get(entry.path()));
  }
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    auto written = workspace().write(at(path), "[core]\n\tbare = true\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), WorkspaceError::Kind::GitFolder);
    // The text quotes the path as asked, so R/git-link/config is named by its link and not by the
    // folder behind it.
    EXPECT_EQ(written.error().text(), at(path) + " is inside the git folder; agents may not read or write there");
    auto read = workspace().read(at(path));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), WorkspaceError::Kind::GitFolder);
  }
  // The count catches a file that was added, the comparison after it one that was changed or
  // removed.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, before.size()) << "a file was made";
  for (const auto& [path, content] : before) EXPECT_EQ(get(path), content) << path;
}

TEST_F(WorkspaceGitTest, TheWorkTreesAroundThemStayOpen) {
  // Near misses that must stay open: names that merely begin with ".git", and R/apart/metadata and
  // R/hand/store.txt, which begin like the git folders "meta" and "store". Paths therefore have to
  // be compared by whole names, not by leading text.
  const char* const open[] = {
      "R/.gitignore",     "R/.gitmodules",         "R/.github/workflow.yml", "R/lib/lib.txt",     "R/lib/new.txt",
      "R/apart/file.txt", "R/apart/metadata/x.txt", "R/hand/store.txt",       "R/hand/other/file", "R/in/file.txt",
  };
  for (const char* path : open) {
    SCOPED_TRACE(path);
    auto written = workspace().write(at(path), "text\n");
    ASSERT_TRUE(written) << written.error().text();
    auto read = workspace().read(at(path));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, "text\n");
  }
}

}  // namespace
}  // namespace qv_agent::workspace
