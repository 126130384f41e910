/*
 * Runs the status, ignore, temporary-folder and branch-name operations against real git and
 * compares the outcome with tables of expected values. Most tests build a work tree through the
 * fixture, open a repository handle on it, walk their cases and check either the value or the kind
 * and text of the error. Parsing is also tested alone, on hand-written records. Some tests change
 * the environment, umask, resource limits or signal actions of this process, and these must be put
 * back before the next test runs.
 */
#include "qv_git/ops.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "git_fixture.hpp"
#include "qv_model/ids.hpp"

namespace qv_git::ops {
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of StatusFile.
// A rename then prints as {R. new <- old} in a failed comparison instead of as raw bytes.
void PrintTo(const StatusFile& file, std::ostream* out) {
  *out << "{" << file.x << file.y << " " << file.path;
  if (file.orig_path) *out << " <- " << *file.orig_path;
  // An empty list prints as sub[] and an absent one prints nothing, so a failure message tells the
  // two apart.
  if (file.submodule) {
    *out << " sub[";
    for (const auto& word : *file.submodule) *out << word << ";";
    *out << "]";
  }
  if (file.unmerged) *out << " unmerged";
  *out << "}";
}
}  // namespace qv_git::ops

namespace qv_git {
namespace {

using namespace std::string_literals;
using namespace testing;
using ops::Status;
using ops::StatusFile;
using Words = std::vector<std::string>;

// Leaving submodule out means the entry is no submodule, while an empty Words means a submodule
// without any listed change. The comparison treats the two as different.
StatusFile changed(std::string path, char x, char y, std::optional<Words> submodule = std::nullopt) {
  return {.path = std::move(path), .x = x, .y = y, .submodule = std::move(submodule)};
}
StatusFile untracked(std::string path) { return {.path = std::move(path), .x = '.', .y = '?'}; }
// The new path comes first and the old one second; both are strings, so the compiler would not
// notice a swap.
StatusFile renamed(std::string path, std::string from, char x, char y) {
  return {.path = std::move(path), .orig_path = std::move(from), .x = x, .y = y};
}
// The letters do not mark a conflict on their own, so the flag has to be set as well.
StatusFile conflict(std::string path, char x, char y) {
  return {.path = std::move(path), .x = x, .y = y, .unmerged = true};
}

// The view borrows the text, which must outlive its use. The length comes from the string_view, so
// NUL bytes inside count as data.
ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Compares field by field with EXPECT, so that one run reports every field that differs.
void expect_status(const Status& got, const Status& want) {
  EXPECT_EQ(got.branch, want.branch);
  EXPECT_EQ(got.head, want.head);
  EXPECT_EQ(got.upstream, want.upstream);
  EXPECT_EQ(got.ahead, want.ahead);
  EXPECT_EQ(got.behind, want.behind);
  EXPECT_EQ(got.files, want.files);
}

// git in `folder` when a non-zero exit is part of the set-up (a merge that conflicts).
void git_allow_failure(const fs::path& folder, std::vector<std::string> args) {
  process::Command command{.program = "git"};
  // -C is an option of git itself and has to stand before the subcommand.
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  (void)process::run(command);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so it must outlive the object; the tests here pass
  // string literals.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the memory getenv points to.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Looks only at names with this process's pid, so other programs cannot disturb a before-and-after
// comparison. The closing dash matters: for pid 42 the prefix "quorvell-42-" does not match a
// folder of pid 421.
std::set<std::string> our_temp_folders() {
  std::set<std::string> names;
  std::string prefix = "quorvell-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

// Sorted because directory_iterator promises no order. Names that begin with a dot are included,
// so a stray temporary file shows up in the comparison.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OpsFixture : public RepoFixture {
 protected:
  // Needs at least one commit: on an unborn branch git cannot resolve HEAD, which is why that case
  // below turns head_is_commit off.
  std::string head_id() { return git(root_, {"rev-parse", "HEAD"}); }

  // A repository with one commit, added as the submodule "sub" (staged, not committed).
  void add_submodule() {
    fs::path origin = dir_.path() / "origin";
    // Clears what an earlier call may have left; git commit would fail if the same content were
    // already committed.
    fs::remove_all(origin);
    fs::create_directories(origin);
    git(origin, {"init", "-q", "-b", "main"});
    write_file(origin / "a.txt", "a\n");
    git(origin, {"add", "-A"});
    git(origin, {"commit", "-q", "-m", "sub"});
    // Current git refuses to clone a submodule over the file transport by default, so the
    // permission is given for this one command.
    git(root_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "sub"});
  }
};

using StatusTest = OpsFixture;

// Each set-up runs real git after a call to fresh(), so no case may count on what another one
// made.
TEST_F(StatusTest, ReadsRealGitOutput) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    Status want;
    bool head_is_commit = true;  // `want.head` is then the commit HEAD names
  };
  const Case cases[] = {
      {"unborn branch: no head, untracked paths keep spaces, invalid UTF-8 is replaced",
       [&] {
         write_file(root_ / "a  b.txt", "x");
         // The byte FF never occurs in UTF-8, so the expected path holds the replacement character
         // U+FFFD, whose bytes are EF BF BD.
         write_file(root_ / "bad\xff.txt", "x");
       },
       {.branch = "main", .files = {untracked("a  b.txt"), untracked("bad\xEF\xBF\xBD.txt")}},
       false},
      {"ordinary changes keep spaces in their paths",
       [&] {
         commit_files({{"dir/two  spaces.txt", "1"}, {"plain.txt", "1"}});
         write_file(root_ / "dir/two  spaces.txt", "2");
         write_file(root_ / "plain.txt", "2");
         // Only this change is staged, so it lands in the first letter (M.) while the other file
         // keeps its change in the second (.M).
         git(root_, {"add", "plain.txt"});
       },
       {.branch = "main", .files = {changed("dir/two  spaces.txt", '.', 'M'), changed("plain.txt", 'M', '.')}}},
      {"a rename takes its old path from the next record, which is no entry of its own",
       [&] {
         // The old name reads as an untracked entry if it were parsed as a record.
         commit_files({{"? old name.txt", "same content\n"}, {"z-gone.txt", "z"}});
         git(root_, {"mv", "? old name.txt", "new name.txt"});
         // Entries after the rename show that parsing goes on at the right record once the old
         // path has been consumed.
         fs::remove(root_ / "z-gone.txt");
         write_file(root_ / "zz", "z");
       },
       {.branch = "main",
        .files = {renamed("new name.txt", "? old name.txt", 'R', '.'), changed("z-gone.txt", '.', 'D'),
                  untracked("zz")}}},
      {"detached HEAD: no branch, head is the commit",
       [&] {
         commit_files({{"a", "1"}});
         git(root_, {"checkout", "-q", "--detach"});
       },
       {}},
      {"upstream with commits on both sides",
       [&] {
         commit_files({{"a", "1"}});
         git(root_, {"branch", "base"});
         git(root_, {"checkout", "-q", "base"});
         commit_files({{"b", "1"}});
         git(root_, {"checkout", "-q", "main"});
         commit_files({{"c", "1"}});
         commit_files({{"d", "1"}});
         // This sets the upstream of main, which is checked out here. Since the shared first
         // commit, main has gained c and d and base has gained b, hence ahead 2 and behind 1.
         git(root_, {"branch", "-q", "-u", "base"});
       },
       {.branch = "main", .upstream = "base", .ahead = 2, .behind = 1}},
      {"an unmerged conflict",
       [&] {
         commit_files({{"a", "1"}});
         git(root_, {"checkout", "-q", "-b", "other"});
         commit_files({{"conf file", "other\n"}});
         git(root_, {"checkout", "-q", "main"});
         // Both branches add the file with different content and no common version, which git
         // reports as AA, added on both sides.
         commit_files({{"conf file", "main\n"}});
         git_allow_failure(root_, {"merge", "-q", "other"});
       },
       {.branch = "main", .files = {conflict("conf file", 'A', 'A')}}},
      {"a newly added submodule has an empty list",
       [&] {
         // Gives HEAD a commit to name, while the submodule itself stays staged only.
         commit_files({{"a", "1"}});
         add_submodule();
       },
       {.branch = "main", .files = {changed(".gitmodules", 'A', '.'), changed("sub", 'A', '.', Words{})}}},
      {"a submodule with modified content only",
       [&] {
         commit_files({{"a", "1"}});
         add_submodule();
         // Once the submodule is committed, the edit that follows shows only in the second letter.
         git(root_, {"commit", "-q", "-m", "sub"});
         write_file(root_ / "sub/a.txt", "changed\n");
       },
       {.branch = "main", .files = {changed("sub", '.', 'M', Words{"modified"})}}},
      {"a submodule with a new commit, modified and untracked content",
       [&] {
         commit_files({{"a", "1"}});
         add_submodule();
         git(root_, {"commit", "-q", "-m", "sub"});
         // The steps from here produce the three words in turn: a commit inside sub moves it off
         // the recorded id, the edit of a.txt makes it modified, and new.txt is untracked.
         write_file(root_ / "sub/b.txt", "b\n");
         git(root_ / "sub", {"add", "b.txt"});
         git(root_ / "sub", {"commit", "-q", "-m", "b"});
         write_file(root_ / "sub/a.txt", "changed\n");
         write_file(root_ / "sub/new.txt", "new\n");
       },
       {.branch = "main", .files = {changed("sub", '.', 'M', Words{"commit", "modified", "untracked"})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.setup();
    auto status = open().status();
    ASSERT_TRUE(status) << status.error().text();
    Status want = c.want;
    // A commit id depends on the time of the commit, so the table cannot hold it and it is read
    // after the set-up.
    if (c.head_is_commit) want.head = head_id();
    expect_status(*status, want);
  }
}

TEST_F(StatusTest, ParsesRecordsGitMayPrint) {
  struct Case {
    const char* name;
    // Filled from literals with the s suffix, which keep their NUL bytes; a plain char pointer
    // would end the text at the first one.
    std::string output;
    Status want;
  };
  // An octal escape takes at most three digits, so \0001 is a NUL followed by the digit 1. Written
  // as \01 it would be a single byte of value 1, and the record would lose its kind.
  const Case cases[] = {
      {"initial and detached leave head and branch none", "# branch.oid (initial)\0# branch.head (detached)\0"s, {}},
      {"a key seen twice keeps the later value", "# branch.head a\0# branch.head b\0# branch.upstream o/b\0"s,
       {.branch = "b", .upstream = "o/b"}},
      {"ahead and behind", "# branch.ab +3 -0\0"s, {.ahead = 3}},
      {"a single piece gives behind 0", "# branch.ab +3\0"s, {.ahead = 3}},
      {"repeated signs are dropped", "# branch.ab ++4 --5\0"s, {.ahead = 4, .behind = 5}},
      {"a count that is no number or too large gives 0", "# branch.ab +x -4294967296\0"s, {}},
      {"the largest count", "# branch.ab +4294967295 -1\0"s, {.ahead = 4294967295u, .behind = 1}},
      {"other headers are ignored", "# stash 3\0# branch.oid abc\0"s, {.head = "abc"}},
      {"a kind of two characters, an ignored entry and a lone '#' are skipped",
       "12 .M N... 1 2 3 4 5 p\0! ignored.txt\0#\0#x\0"s, {}},
      {"sub fields: S.M. gives modified, S... an empty list, N... none, SC.U commit and untracked",
       "1 .M S.M. 1 2 3 4 5 a\0001 .M S... 1 2 3 4 5 b\0001 .M N... 1 2 3 4 5 c\0001 .M SC.U 1 2 3 4 5 d\0"s,
       {.files = {changed("a", '.', 'M', Words{"modified"}), changed("b", '.', 'M', Words{}),
                  changed("c", '.', 'M'), changed("d", '.', 'M', Words{"commit", "untracked"})}}},
      {"missing fields give an empty path and '.' letters", "1 M\0u\0001 .M N... 1 2 3 4 5\0"s,
       {.files = {changed("", 'M', '.'), conflict("", '.', '.'), changed("", '.', 'M')}}},
      {"a rename skips empty records for its old path", "2 R. N... 1 2 3 4 5 R100 new\0\0\0old\0? u\0"s,
       {.files = {renamed("new", "old", 'R', '.'), untracked("u")}}},
      {"a rename at the end of the output has no old path", "2 C. N... 1 2 3 4 5 C75 copy\0"s,
       {.files = {changed("copy", 'C', '.')}}},
      {"the last field keeps every further space", "u UU N... 1 2 3 4 5 6 7  a  b \0"s,
       {.files = {conflict(" a  b ", 'U', 'U')}}},
  };
  // No case expects an error, so incomplete records have to show up as defaults: "1 M" gives an
  // entry with letters M and '.' and an empty path. The largest count that is kept is 4294967295,
  // the top of 32 unsigned bits; one more reads as 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_status(Status::parse(bytes_of(c.output)), c.want);
  }
}

// Recomputes the digest from its parts: the raw status output, then the commit id when there is
// one, hashed and cut to 16 hex digits.
TEST_F(StatusTest, DigestHashesTheFullStatusAndHead) {
  auto repo = open();
  auto expected = [&](bool with_head) {
    // The options decide the bytes that are hashed, so they have to agree with the ones
    // status_digest passes to git.
    std::string raw = git(root_, {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"});
    if (with_head) raw += head_id();
    return qv_model::Hash32::of(bytes_of(raw)).to_hex().substr(0, 16);
  };
  write_file(root_ / "new/a.txt", "a");
  auto unborn = repo.status_digest();
  ASSERT_TRUE(unborn) << unborn.error().text();
  EXPECT_TRUE(std::regex_match(*unborn, std::regex("[0-9a-f]{16}"))) << *unborn;
  // Without a commit there is no id to append, so the status output is hashed alone.
  EXPECT_EQ(*unborn, expected(false));

  // Every untracked file counts, not only its folder.
  write_file(root_ / "new/b.txt", "b");
  auto second_file = repo.status_digest();
  ASSERT_TRUE(second_file);
  EXPECT_NE(*second_file, *unborn);

  commit_files({{"c.txt", "c"}});
  auto committed = repo.status_digest();
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, expected(true));
  // Reading the status must not alter what the next reading sees, so an untouched repository gives
  // the same digest again.
  EXPECT_EQ(repo.status_digest().value_or(""), *committed);
}

using OpsIgnoredTest = OpsFixture;

// The paths asked about need not exist: build/x.o and a.log are never created, and the rules alone
// decide.
TEST_F(OpsIgnoredTest, AsksGitAboutEveryPath) {
  commit_files({{".gitignore", "*.log\nbuild/\n:odd\n"}, {"src/main.c", "int x;\n"}});
  write_file(root_ / "kept.log", "tracked anyway");
  // Plain git add refuses an ignored file, hence -f. The first case still expects kept.log in the
  // answer, so being tracked does not exempt a path.
  git(root_, {"add", "-f", "kept.log"});
  auto repo = open();
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"rules of the ignore file, tracked files included",
       {"a.log", "src/main.c", "build/x.o", "dir with space/b.log", "kept.log"},
       {"a.log", "build/x.o", "dir with space/b.log", "kept.log"}},
      {"paths that begin with ':' are paths, not pathspec magic", {":(bad", ":odd", "a.log"}, {":odd", "a.log"}},
      {"nothing ignored is no error", {"src/main.c", "README"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ignored = repo.ignored(c.paths);
    ASSERT_TRUE(ignored) << ignored.error().text();
    EXPECT_EQ(*ignored, c.want);
  }

  // More input and output than a pipe holds: the answer is read while the paths are written.
  std::vector<std::string> many;
  // Each path takes about 20 bytes, so some 600 KB go in and come back, against the 64 KB a Linux
  // pipe usually holds. If all input were written before any output was read, both processes would
  // wait on full pipes for ever.
  for (int i = 0; i < 30000; ++i) many.push_back("folder/file-" + std::to_string(i) + ".log");
  auto all = repo.ignored(many);
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->size(), many.size());

  // git stops at a path outside the repository; a partial answer is an error, not a result.
  auto outside = repo.ignored({"a.log", "../elsewhere.log"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), GitError::Kind::Failed);
  // 128 is the exit code git uses for fatal errors.
  EXPECT_EQ(outside.error().code(), 128);
}

// With PATH pointing at a missing folder, any attempt to start git fails, so a successful empty
// answer shows that none was made.
TEST_F(OpsIgnoredTest, EmptyListRunsNoGit) {
  // Opened while PATH is still intact, so that only the calls below run without git.
  auto repo = open();
  ScopedEnv no_git("PATH", (dir_.path() / "no-such-folder").string());
  auto none = repo.ignored({});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  // The counter-check: one path under the same PATH has to fail with Spawn, otherwise the empty
  // list above would have proved nothing.
  auto failed = repo.ignored({"a"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), GitError::Kind::Spawn);
  EXPECT_TRUE(failed.error().text().starts_with("cannot run git: No such file or directory")) << failed.error().text();
}

using OpsNewFilesTest = OpsFixture;

TEST_F(OpsNewFilesTest, ListsUntrackedFilesUnderAFolder) {
  commit_files({{".gitignore", "*.log\n"}, {"src/tracked.txt", "t"}});
  // The folders a and b are there to catch globbing: if [ab] were read as a pattern, a/f and b/f
  // would be listed with [ab]/f.
  for (const char* path : {"src/b.txt", "src/a.txt", "src/Z.txt", "src/\xC3\xA9.txt", "src/c.log", "src/deep/d.txt",
                           "other/x.txt", "[ab]/f", "a/f", "b/f", "*/g"}) {
    write_file(root_ / path, "x");
  }
  auto repo = open();
  struct Case {
    const char* folder;
    std::size_t limit;
    std::vector<std::string> want;
  };
  // Names come in byte order: Z is 5A, a is 61 and the first byte of é is C3, so Z.txt leads and
  // é.txt closes the list. With a limit of 2 the first two of that order remain. c.log is missing
  // because it is ignored, tracked.txt because it is tracked.
  const Case cases[] = {
      {"src", 10, {"src/Z.txt", "src/a.txt", "src/b.txt", "src/deep/d.txt", "src/\xC3\xA9.txt"}},
      {"src", 2, {"src/Z.txt", "src/a.txt"}},
      {"src", 0, {}},
      {"[ab]", 10, {"[ab]/f"}},
      {"*", 10, {"*/g"}},
      {"missing", 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " limit " + std::to_string(c.limit));
    auto files = repo.new_files_in(c.folder, c.limit);
    ASSERT_TRUE(files) << files.error().text();
    EXPECT_EQ(*files, c.want);
  }
}

using OpsRenameSourcesTest = OpsFixture;

TEST_F(OpsRenameSourcesTest, AddsTheOldPathsOfGivenRenames) {
  // The two files differ in content, so git's rename detection can pair each new path with one old
  // path only.
  commit_files({{"old.txt", "one\n"}, {"o2", "two\n"}, {"keep", "k"}});
  git(root_, {"mv", "old.txt", "new.txt"});
  git(root_, {"mv", "o2", "n2"});
  write_file(root_ / "keep", "changed");
  auto repo = open();
  struct Case {
    const char* name;
    std::vector<std::string> given, want;
  };
  // The given paths keep their order and the sources follow. For new.txt, n2 and keep the status
  // lists n2 before new.txt, so o2 is appended before old.txt.
  const Case cases[] = {
      {"a rename brings its source", {"new.txt"}, {"new.txt", "old.txt"}},
      {"a source already given is not repeated", {"old.txt", "new.txt"}, {"old.txt", "new.txt"}},
      {"sources follow the status order", {"new.txt", "n2", "keep"}, {"new.txt", "n2", "keep", "o2", "old.txt"}},
      {"paths that are no rename add nothing", {"keep", "other"}, {"keep", "other"}},
      {"an old path alone brings nothing", {"o2"}, {"o2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paths = repo.with_rename_sources(c.given);
    ASSERT_TRUE(paths) << paths.error().text();
    EXPECT_EQ(*paths, c.want);
  }
}

using OpsIgnorePreviewTest = OpsFixture;

TEST_F(OpsIgnorePreviewTest, CountsUntrackedAndTrackedMatchesPerPattern) {
  // The repository's own rules would hide the .log files; only the previewed pattern counts.
  commit_files({{".gitignore", "*.log\n"}, {"t.txt", "t"}});
  write_file(root_ / "a.log", "a");
  // Needs -f because the repository's own rule ignores the file. It becomes the one tracked match
  // of *.log.
  git(root_, {"add", "-f", "a.log"});
  for (const char* path : {"b.log", "c.log", "x.txt", "sub/f1", "sub/f2"}) write_file(root_ / path, "x");
  auto repo = open();
  // Taken before the first preview, so the comparison at the end shows whether a preview left a
  // folder behind.
  auto before = our_temp_folders();

  auto counts = repo.ignore_preview({"*.log", "*.txt", "nothing-*", "sub/", "*.log"});
  ASSERT_TRUE(counts) << counts.error().text();
  using Counts = std::vector<std::pair<std::size_t, std::size_t>>;
  // Each pair holds untracked matches, then tracked ones. *.log finds b.log and c.log untracked
  // and a.log tracked, so {2, 1}; sub/ finds f1 and f2, so {2, 0}. The repeated pattern gets a
  // pair of its own, which keeps results and patterns aligned by index.
  EXPECT_EQ(*counts, (Counts{{2, 1}, {1, 1}, {0, 0}, {2, 0}, {2, 1}}));

  auto none = repo.ignore_preview({});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(our_temp_folders(), before);
}

using OpsTempTest = OpsFixture;

TEST_F(OpsTempTest, FoldersArePrivateAndNumbered) {
  auto first = ops::tempfile_dir();
  auto second = ops::tempfile_dir();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  // The form is the pid, a running number and six random characters. Only the number is captured.
  std::regex form("quorvell-" + std::to_string(::getpid()) + "-([0-9]+)-[A-Za-z0-9]{6}");
  std::smatch a, b;
  std::string a_name = first->filename().string(), b_name = second->filename().string();
  ASSERT_TRUE(std::regex_match(a_name, a, form)) << a_name;
  ASSERT_TRUE(std::regex_match(b_name, b, form)) << b_name;
  // Compared as numbers, since as text "10" would sort before "9". The check holds only if nothing
  // else in this process makes a folder between the two calls.
  EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);
  for (const auto& folder : {*first, *second}) {
    EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
    struct stat info{};
    // lstat does not follow links, so a symbolic link to a folder would fail the next check.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so 0700 means access for the
    // owner and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fs::remove_all(folder);
  }
}

TEST_F(OpsTempTest, FoldersLeftByGoneProcessesAreRemovedAndThoseOfRunningQuorvellsKept) {
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  // Points the clean-up at a folder of this test's own, so it does not touch the system's
  // temporary folder.
  ScopedEnv in_tmp("TMPDIR", tmp.string());
  // Both children must still be running when the clean-up looks at their pids, so these objects
  // stay in scope until the end.
  Sleeper other = sleeping("sleep");
  Sleeper relay = sleeping(sleep_named(dir_.path() / "bin", "quorvell-acp"));
  const pid_t gone = gone_pid();
  // A child that ended and was not yet waited for: its pid still reads in /proc.
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  // _exit skips destructors and exit handlers, so the child does not flush its copy of the
  // parent's buffered output.
  if (zombie == 0) ::_exit(0);
  // Gives the state letter of a process, or '?' when the line is missing or too short. The loop
  // below waits for 'Z', because until then the child may still count as running.
  auto state_of = [](pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    std::getline(stat, line);
    // A line reads like "42 (name) Z 1". The name may itself hold spaces and parentheses, so the
    // last ')' marks its end and the letter stands two places further on.
    const auto named_until = line.rfind(')');
    return named_until == std::string::npos || named_until + 2 >= line.size() ? '?' : line[named_until + 2];
  };
  while (state_of(zombie) != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(5));

  enum class Made { folder, file, others_folder, folder_an_hour_ago };
  struct Case {
    std::string name;
    Made made;
    bool kept;
  };
  auto named = [](pid_t pid, int number) { return fmt::format("quorvell-{}-{}-a1B2c3", pid, number); };
  // A pid that is gone is not enough for removal. A plain file, a folder of another owner, a
  // suffix of five characters instead of six and a name of another form all stay. The zombie
  // counts as gone although its pid can still be looked up.
  const Case cases[] = {
      {named(gone, 0), Made::folder, false},
      // A live program keeps its folder whatever it runs, unless it started
      // after the folder was made: then the folder's maker is gone.
      {named(other.child.pid(), 1), Made::folder, true},
      {named(other.child.pid(), 8), Made::folder_an_hour_ago, false},
      {named(relay.child.pid(), 2), Made::folder, true},
      {named(::getpid(), 3), Made::folder, true},
      {named(zombie, 9), Made::folder, false},
      {named(gone, 4), Made::file, true},
      {named(gone, 5), Made::others_folder, true},
      {fmt::format("quorvell-{}-6-a1B2c", gone), Made::folder, true},  // not a name tempfile_dir makes
      {fmt::format("quorvell-index-{}-7", gone), Made::folder, true},
  };
  for (const Case& c : cases) {
    const fs::path path = tmp / c.name;
    if (c.made == Made::file) {
      write_file(path, "not a folder");
      continue;
    }
    write_file(path / "message", "left over");
    // Giving a folder to another user needs the privilege to do so, normally that of root; without
    // it the test stops here.
    if (c.made == Made::others_folder) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // Has to come after the message is written, since creating a file in a folder renews the
    // folder's modification time. An hour back puts it before the start of the child whose pid is
    // in the name.
    if (c.made == Made::folder_an_hour_ago) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // The zombie is waited for only after this call; doing so earlier would turn it into an ordinary
  // pid that is gone.
  ops::remove_leftover_tempfile_dirs();
  ::waitpid(zombie, nullptr, 0);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), c.kept) << c.name;
}

TEST_F(OpsTempTest, MissingTemporaryFolderIsAnIoError) {
  auto repo = open();
  ScopedEnv tmp("TMPDIR", (dir_.path() / "no-such-folder").string());
  auto folder = ops::tempfile_dir();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), GitError::Kind::Io);
  EXPECT_TRUE(folder.error().text().starts_with("io: ")) << folder.error().text();
  // The preview needs a temporary folder for its exclude file, so it has to pass on the same kind
  // of error.
  auto preview = repo.ignore_preview({"*"});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().kind(), GitError::Kind::Io);
}

using OpsAddIgnoresTest = OpsFixture;

TEST_F(OpsAddIgnoresTest, AppendsOnlyNewPatterns) {
  auto repo = open();
  fs::path file = root_ / ".gitignore";
  struct Case {
    const char* name;
    std::optional<std::string> old;  // none: no file
    std::vector<std::string> patterns;
    std::optional<std::string> want;  // none: still no file
  };
  // Patterns are trimmed and compared with the trimmed lines of the file, but existing text is
  // never rewritten: " *.log " keeps its spaces. In "a\nb" with c and a, only c is new, so the
  // result is "a\nb\nc\n".
  const Case cases[] = {
      {"trimmed, without empty ones and repeats", std::nullopt, {"  *.log ", "", "*.log", "build/", "\t"},
       "*.log\nbuild/\n"},
      {"nothing new creates no file", std::nullopt, {"", "  "}, std::nullopt},
      {"all present after trimming", " *.log \nbuild/", {"*.log", " build/ "}, " *.log \nbuild/"},
      {"a line feed goes before the first new pattern", "a\nb", {"c", "a"}, "a\nb\nc\n"},
      {"an empty file gets no leading line feed", "", {"a"}, "a\n"},
      {"lines ending in CR LF count as rules", "a\r\n", {"a", "b"}, "a\r\nb\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.old) write_file(file, *c.old);
    // Stays zero when there is no file. It is compared only in cases where one existed.
    struct stat before{};
    ::stat(file.c_str(), &before);
    auto path = repo.add_ignores(c.patterns, false);
    ASSERT_TRUE(path) << path.error().text();
    // The path is returned even when nothing had to be written.
    EXPECT_EQ(*path, file);
    ASSERT_EQ(fs::exists(file), c.want.has_value());
    if (!c.want) continue;
    EXPECT_EQ(read_file(file), *c.want);
    // Writing a new file and renaming it over the old one would give another inode, so an equal
    // number shows that the file was left alone.
    if (c.old == c.want) {
      struct stat after{};
      ::stat(file.c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file is not rewritten";
    }
  }
  // A temporary file left beside .gitignore by any of the cases would appear in this list.
  EXPECT_EQ(folder_names(root_), (std::vector<std::string>{".git", ".gitignore"}));
}

TEST_F(OpsAddIgnoresTest, LocalRulesGoWhereGitReadsThem) {
  commit_files({{"a", "1"}});
  // git init normally creates this folder, so it is removed to make the first case create it.
  fs::remove_all(root_ / ".git/info");
  fs::path linked = dir_.path() / "linked";
  // In a linked work tree .git is a file, not a folder, so joining the path by hand would fail
  // there; git has to be asked for the place.
  git(root_, {"worktree", "add", "-q", linked.string()});
  struct Case {
    const char* name;
    fs::path open_at;
    std::string pattern;
  };
  const Case cases[] = {
      {"the folder is created when missing", root_, "tmp/"},
      {"a linked work tree shares the main exclude file", linked, "cache/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto repo = Repo::open(c.open_at);
    ASSERT_TRUE(repo) << repo.error().text();
    auto path = repo->add_ignores({c.pattern}, true);
    ASSERT_TRUE(path) << path.error().text();
    // Compared in canonical form, because the same file may be reached by a differently spelled
    // path.
    EXPECT_EQ(fs::canonical(*path), fs::canonical(root_ / ".git/info/exclude"));
    EXPECT_TRUE(read_file(*path).ends_with(c.pattern + "\n"));
    // For "tmp/" this asks about tmp/x, a path inside the ignored folder, and so checks that git
    // really reads the rule.
    auto ignored = repo->ignored({c.pattern + "x"});
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->size(), 1u);
  }
  // Exactly these two lines, since the text git init put there went with the folder. The second
  // case appended to the file of the first.
  EXPECT_EQ(read_file(root_ / ".git/info/exclude"), "tmp/\ncache/\n");
}

TEST_F(OpsAddIgnoresTest, KeepsTheModeOfTheFile) {
  auto repo = open();
  fs::path file = root_ / ".gitignore";
  // The umask can be read only by setting it, so the second call puts it back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(repo.add_ignores({"a"}, false));
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // A new file gets the usual mode: with a mask of 022 this is 0644.
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);

  // An unusual mode, so that a file created anew with default rights would be noticed.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(repo.add_ignores({"b"}, false));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(file), "a\nb\n");
}

TEST_F(OpsAddIgnoresTest, NeverReplacesAFileItCannotRead) {
  auto repo = open();
  fs::path file = root_ / ".gitignore";
  fs::path outside = dir_.path() / "outside.txt";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string want_error;
  };
  const Case cases[] = {
      {"not UTF-8", [&] { write_file(file, "a\xff\n"); }, "io: " + file.string() + " is not UTF-8 text"},
      {"a folder", [&] { fs::create_directories(file / "inner"); }, "io: " + file.string() + " is not a regular file"},
      {"a link to a file elsewhere",
       [&] {
         write_file(outside, "private\n");
         fs::create_symlink(outside, file);
       },
       "io: " + file.string() + " is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a folder with its content, but of a symbolic link only the link itself, so
    // outside.txt survives.
    fs::remove_all(file);
    c.setup();
    // A folder has no text to read. For the link, read_file follows it, so the comparison covers
    // the file it points to.
    auto before = fs::is_directory(file) ? std::string() : read_file(file);
    auto added = repo.add_ignores({"new"}, false);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), GitError::Kind::Io);
    EXPECT_EQ(added.error().text(), c.want_error);
    EXPECT_EQ(fs::is_directory(file) ? std::string() : read_file(file), before);
    // A refusal must leave no half-made file beside .gitignore either.
    EXPECT_EQ(folder_names(root_), (std::vector<std::string>{".git", ".gitignore"}));
  }
  EXPECT_EQ(read_file(outside), "private\n");
}

TEST_F(OpsAddIgnoresTest, RefusesARuleThatWouldWriteSeveralAndWritesNothing) {
  auto repo = open();
  fs::path file = root_ / ".gitignore";
  write_file(file, "keep\n");
  // The first pattern would smuggle in a second rule, and one starting with '!' makes a file
  // visible again. The last needs an explicit length, or the string would end at its NUL.
  const std::string patterns[] = {"a\n!secret.env", "a\r\nb", std::string("a\0b", 3)};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    // The good pattern comes first, so this also shows that all of them are checked before any is
    // written.
    auto added = repo.add_ignores({"fine", pattern}, false);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "an ignore rule cannot hold a line break or a NUL byte");
    EXPECT_EQ(read_file(file), "keep\n");
  }
  EXPECT_EQ(folder_names(root_), (std::vector<std::string>{".git", ".gitignore"}));
  // Trimming comes before the check, so only line breaks inside a pattern are refused.
  ASSERT_TRUE(repo.add_ignores({"\n fine \n"}, false)) << "line breaks at the ends are trimmed away";
  EXPECT_EQ(read_file(file), "keep\nfine\n");
}

TEST_F(OpsAddIgnoresTest, FailedWriteLeavesTheOldFileWhole) {
  auto repo = open();
  fs::path file = root_ / ".gitignore";
  write_file(file, "keep\n");
  // A file size limit makes the write fail part-way, whoever runs the test.
  struct sigaction ignore{}, old_action{};
  // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with EFBIG, the error 27 expected below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again without privileges. Eight bytes hold
  // the old "keep\n" but not the new rule.
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Limit and signal action are restored before the first assertion, because a failed ASSERT
  // returns at once and would leave them in force for later tests.
  auto added = repo.add_ignores({"a-pattern-longer-than-the-limit"}, false);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), "io: File too large (os error 27)");
  EXPECT_EQ(read_file(file), "keep\n");
  // The partly written file has to be gone as well.
  EXPECT_EQ(folder_names(root_), (std::vector<std::string>{".git", ".gitignore"}));
}

using OpsErrorTest = OpsFixture;

TEST_F(OpsErrorTest, GitFailuresCarryTheCommand) {
  commit_files({{"a", "1"}});
  auto repo = open();
  // Removed only after the repository was opened, so each call below starts git and fails in git
  // itself.
  fs::remove_all(root_ / ".git");
  auto before = our_temp_folders();
  struct Case {
    const char* name;
    std::function<std::optional<GitError>()> run;
    std::string args_prefix;
  };
  // The operations return results with different value types; reducing each to an optional error
  // lets one table hold them all.
  auto error_of = [](const auto& result) -> std::optional<GitError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The arguments are joined with single spaces and not quoted, so the folder "a b" appears as it
  // is. The text is for messages, not for running again.
  const Case cases[] = {
      {"status", [&] { return error_of(repo.status()); }, "status --porcelain=v2 --branch -z"},
      {"digest", [&] { return error_of(repo.status_digest()); },
       "status --porcelain=v2 --branch -z --untracked-files=all"},
      {"new files", [&] { return error_of(repo.new_files_in("a b", 5)); },
       "ls-files --others --exclude-standard -z -- :(literal)a b"},
      {"rename sources", [&] { return error_of(repo.with_rename_sources({"a"})); }, "status --porcelain=v2"},
      {"preview", [&] { return error_of(repo.ignore_preview({"*"})); }, "ls-files --others --ignored --exclude-from="},
      {"local ignores", [&] { return error_of(repo.add_ignores({"x"}, true)); }, "rev-parse --git-path info/exclude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = c.run();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GitError::Kind::Failed);
    // Only the beginning is compared, because the preview's arguments go on with a temporary path
    // that differs from run to run.
    EXPECT_TRUE(error->args().starts_with(c.args_prefix)) << error->args();
    EXPECT_EQ(error->code(), 128);
    EXPECT_TRUE(error->text().find("failed (Some(128)): fatal: not a git repository") != std::string::npos)
        << error->text();
  }
  EXPECT_EQ(our_temp_folders(), before) << "the preview removes its folder after a failure";
}

TEST(OpsHelpers, RegexEscapeQuotesTheFourteenCharacters) {
  struct Case {
    std::string text, want;
  };
  // The third text holds all fourteen characters, each expected back with one backslash before it;
  // the C++ literals double every backslash. '<', '@', spaces and the bytes of a non-ASCII letter
  // pass unchanged.
  const Case cases[] = {
      {"plain name <a@b>", "plain name <a@b>"},
      {"a\\b", "a\\\\b"},
      {"\\.^$*+?()[]{}|", "\\\\\\.\\^\\$\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|"},
      {"Zo\xC3\xAB (dev) a+b@x.io", "Zo\xC3\xAB \\(dev\\) a\\+b@x\\.io"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ops::regex_escape(c.text), c.want);
  }
}

TEST_F(OpsNewFilesTest, LiteralPathspecsMatchNamesExactly) {
  // x.c is the bait: as a glob, *.c would add it too.
  for (const char* path : {"*.c", "x.c", "a b"}) write_file(root_ / path, "x");
  auto repo = open();
  // The pathspecs arrive on standard input separated by NUL bytes, so names with spaces need no
  // quoting.
  auto added = repo.run_with_input({"add", "--pathspec-from-file=-", "--pathspec-file-nul"}, ops::literal({"*.c", "a b"}));
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(git(root_, {"ls-files", "-z"}), "*.c\0a b\0"s);
}

// git decides; the sentence says which rule the name breaks.
TEST(BranchNameProblem, TakesWhatGitTakesAndSaysWhyNotOtherwise) {
  // No sentence means that git accepts the name. Where a rule holds for the whole name and for its
  // parts, the sentence depends on the place: topic.lock breaks it at the end, a.lock/b in a part
  // before a slash.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"feature/my-task", std::nullopt},
      {"fix-ü", std::nullopt},
      {"my branch", "A branch name cannot hold spaces."},
      {"a\tb", "A branch name cannot hold tabs or other control characters."},
      {"a..b", "A branch name cannot hold “..”."},
      {"a@{1}", "A branch name cannot hold “@{”."},
      {"a//b", "A branch name cannot hold “//”."},
      {"a\\b", "A branch name cannot hold “\\”."},
      {"fix~1", "A branch name cannot hold “~”."},
      {"what?", "A branch name cannot hold “?”."},
      {"a:b", "A branch name cannot hold “:”."},
      {"-x", "A branch name cannot start with “-”."},
      {"/a", "A branch name cannot start with “/”."},
      {"a/", "A branch name cannot end with “/”."},
      {"a.", "A branch name cannot end with “.”."},
      {"topic.lock", "A branch name cannot end with “.lock”."},
      {"a/.b", "No part of a branch name between “/” can start with “.”."},
      {"a.lock/b", "No part of a branch name between “/” can end with “.lock”."},
      {"HEAD", "“HEAD” is git's own name, not a branch's."},
      {"@{-1}", "A branch name cannot hold “@{”."},
  };
  for (const auto& [name, problem] : cases) {
    // The outer result fails when the question could not be put to git; the optional inside it
    // holds the judgement on the name.
    auto judged = ops::branch_name_problem(name);
    ASSERT_TRUE(judged) << judged.error().text();
    EXPECT_EQ(*judged, problem) << name;
  }
}

}  // namespace
}  // namespace qv_git
