/*
 * Runs snapshots against real git repositories: a test builds a checkout, takes a snapshot through
 * Repo, and asks the git command line what the resulting tree, commit or refs hold. One fixture
 * carries most of this, with helpers that seed a commit, compare the user's index and refs before
 * and after, and read a tree back as a map of paths to contents. The larger tables apply one
 * change per row and hold the result against a second snapshot or against git's own answer, so no
 * object ids are stored here. The tests that follow the fixture's cover ref names, copying an
 * index, turning a folder into a repository, commits with several parents, and refs that record
 * heads. Those that need two different commits of otherwise equal content sleep past a second,
 * since git dates commits in whole seconds.
 */
#include "qv_git/snapshot.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "git_fixture.hpp"
#include "qv_testing/file_modes.hpp"

namespace qv_git {
namespace {

using namespace testing;
using snapshot::SkipReason;
using snapshot::SnapshotOptions;

constexpr std::string_view kStream = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6";

// The helpers work on root_ at the moment they are called, so once new_case has pointed root_ at
// another repository, git_dir, user_state, tree_files and settle follow it there. An Untouched
// taken before such a switch must not be compared after it.
class SnapshotTest : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    // Gives the tests a tracked file at the top, one in a folder, and a rule that ignores build/.
    // A file later written under build/ is therefore ignored unless it is added with -f.
    commit_files({{"README.md", "hello\n"}, {"src/main.cpp", "int main() {}\n"}, {".gitignore", "build/\n"}});
  }

  // Git is asked for the folder instead of ".git" being appended, and the answer is absolute, so
  // the result does not depend on the directory the test process runs in.
  fs::path git_dir() { return fs::path(git(root_, {"rev-parse", "--absolute-git-dir"})); }

  // Everything a snapshot must leave alone.
  struct Untouched {
    std::string staged, refs, index_bytes, status;
  };
  // Takes both the raw bytes of the index and what git derives from it. Equal bytes show that not
  // even the stat data was rewritten, while the diff and the status give a readable difference
  // when something did change. New objects are not looked at, because a snapshot has to write
  // some.
  Untouched user_state() {
    return {git(root_, {"diff", "--cached", "--binary"}), git(root_, {"for-each-ref"}),
            read_file(git_dir() / "index"), git(root_, {"status", "--porcelain=v2", "--branch"})};
  }
  void expect_untouched(const Untouched& before) {
    Untouched after = user_state();
    EXPECT_EQ(after.staged, before.staged);
    EXPECT_EQ(after.refs, before.refs);
    EXPECT_EQ(after.index_bytes, before.index_bytes);
    EXPECT_EQ(after.status, before.status);
    // Looks at the top level of the git folder for temporary indexes left behind. The lasting
    // cache, quorvell-snapshot-index, does not start with this prefix and so may stay.
    for (const auto& entry : fs::directory_iterator(git_dir())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("quorvell-index-")) << entry.path();
    }
  }

  // The paths a snapshot tree holds, with their blob contents.
  std::map<std::string, std::string> tree_files(const Oid& tree) {
    std::map<std::string, std::string> files;
    // With -z git ends names with a NUL and does not quote them, so names with spaces, backslashes
    // or bytes outside UTF-8 come back as they are on disk.
    std::string listing = git(root_, {"ls-tree", "-r", "--name-only", "-z", tree.text()});
    std::size_t start = 0;
    while (start < listing.size()) {
      std::size_t end = listing.find('\0', start);
      // A last name without its NUL still counts. For "a\0b\0" the loop takes 0 to 1, then 2 to 3,
      // and stops at start 4, the size of the listing; without the final NUL, end becomes 3 and
      // start again 4.
      if (end == std::string::npos) end = listing.size();
      std::string path = listing.substr(start, end - start);
      // The git helper's result lacks the final newline, which is why a file written as "done\n"
      // is expected as "done" throughout. For a symbolic link the blob is the text of its target.
      files[path] = git(root_, {"cat-file", "blob", tree.text() + ":" + path});
      start = end + 1;
    }
    return files;
  }

  // A repository of its own for a case of a table: the fixture's commit and two untracked files.
  void new_case(int number) {
    // Cases of one test share dir_, and nothing is deleted between them, so a number must not be
    // used twice in a test: the second use would find the files, commits and cache of the first.
    root_ = dir_.path() / fmt::format("case{}", number);
    fs::create_directories(root_);
    git(root_, {"init", "-q", "-b", "main"});
    commit_files({{"README.md", "hello\n"}, {"src/main.cpp", "int main() {}\n"}, {".gitignore", "build/\n"}});
    // Written after the commit, so both stay untracked. They are what the snapshot's cache holds
    // beyond the user's own index when a row begins.
    write_file(root_ / "scratch/one.txt", "1");
    write_file(root_ / "scratch/two.txt", "2");
  }

  // A checkout at rest: its files changed well before git last wrote the index,
  // so that the index's stat data, not only the files' contents, tells what changed.
  void settle() {
    // Git does not trust the stat data of a file whose time is not older than the index, and
    // hashes its content again. Moving the files two hours back takes them out of that window.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        // Git's own files keep their times; only what lies in the checkout is moved back.
        it.disable_recursion_pending();
      } else if (!it->is_symlink() && it->is_regular_file()) {
        // Links are passed over above because setting the time by path would follow the link and
        // change its target instead.
        fs::last_write_time(it->path(), earlier);
      }
    }
    // Must come after the times are set. The refresh records the new times in the index; done the
    // other way round, the index would still hold the old ones and each tracked file would look
    // changed.
    git(root_, {"update-index", "-q", "--refresh"});
  }

  snapshot::Snapshot take(const SnapshotOptions& options = {}, std::optional<Oid> parent = std::nullopt,
                          std::string_view message = "turn 1 start") {
    auto taken = open().snapshot(options, parent, message);
    // The function returns a value, so gtest's ASSERT macros cannot be used in it. Throwing ends
    // the test with the error's text instead of letting it go on with no snapshot.
    if (!taken) throw std::runtime_error(taken.error().text());
    return *taken;
  }
};

TEST_F(SnapshotTest, CleanTreeGivesTheTreeOfHead) {
  auto taken = take();
  // A tree id is a hash over names, modes and object ids, so equal ids mean that paths, modes and
  // contents all agree. No file needs to be compared on its own.
  EXPECT_EQ(taken.tree.text(), git(root_, {"rev-parse", "HEAD^{tree}"}));
  EXPECT_TRUE(taken.skipped.empty());
}

// A checkout at rest whose snapshot found nothing untracked is most likely the
// same at the next; a file made meanwhile still goes in, and each commit holds
// the snapshot's own tree.
TEST_F(SnapshotTest, AtRestAFileMadeSinceTheLastSnapshotGoesIn) {
  settle();
  // The first of three snapshots finds nothing untracked. The second must notice made.txt in spite
  // of that, and the third must drop it again and arrive at the first tree, so neither a result
  // with the file nor one without it may be carried over wrongly.
  auto clean = take();
  EXPECT_EQ(clean.tree.text(), git(root_, {"rev-parse", "HEAD^{tree}"}));
  // The commit is peeled to its tree by git, which shows that the commit was made from the tree
  // reported beside it and not from one of an earlier snapshot.
  EXPECT_EQ(git(root_, {"rev-parse", clean.commit.text() + "^{tree}"}), clean.tree.text());
  write_file(root_ / "made.txt", "made since");
  auto made = take();
  EXPECT_EQ(tree_files(made.tree).at("made.txt"), "made since");
  EXPECT_EQ(git(root_, {"rev-parse", made.commit.text() + "^{tree}"}), made.tree.text());
  fs::remove(root_ / "made.txt");
  auto again = take();
  EXPECT_EQ(again.tree.text(), clean.tree.text());
  EXPECT_EQ(git(root_, {"rev-parse", again.commit.text() + "^{tree}"}), again.tree.text());
}

TEST_F(SnapshotTest, RecordsTheWorkTreeAndLeavesTheUserStateAlone) {
  // Something staged, something changed after staging, a deletion, untracked files.
  write_file(root_ / "README.md", "staged\n");
  git(root_, {"add", "README.md"});
  // README.md now has three contents: "hello" in HEAD, "staged" in the index and this one on disk.
  // The snapshot has to record the one on disk while the index keeps the staged one.
  write_file(root_ / "README.md", "staged, then changed\n");
  fs::remove(root_ / "src/main.cpp");
  write_file(root_ / "notes/todo.txt", "untracked\n");
  write_file(root_ / "build/out.o", "ignored\n");
  write_file(root_ / ".env", "SECRET=1\n");
  write_file(root_ / "deep/er/.env", "SECRET=2\n");
  write_file(root_ / "big.bin", std::string(101, 'x'));
  write_file(root_ / "edge.bin", std::string(100, 'y'));
  // Taken once all preparations are done and before the first snapshot, so that the comparison at
  // the end covers both snapshots and both moves of the ref.
  Untouched before = user_state();

  Repo repo = open();
  SnapshotOptions options;
  options.max_file_bytes = 100;
  auto start = repo.snapshot(options, std::nullopt, "turn 1 start");
  ASSERT_TRUE(start) << start.error().text();
  // The last argument is the value the ref is expected to hold now. There is none at the start of
  // a stream; the later move names the start commit instead.
  ASSERT_TRUE(repo.update_ref(snapshot::stream_ref(kStream), start->commit, std::nullopt));

  auto files = tree_files(start->tree);
  // Indexing the map with a missing path inserts an empty string, so a file the tree lacks shows
  // up as a failed comparison and not as an exception.
  EXPECT_EQ(files["README.md"], "staged, then changed");
  EXPECT_FALSE(files.contains("src/main.cpp"));
  EXPECT_EQ(files["notes/todo.txt"], "untracked");
  EXPECT_EQ(files["edge.bin"], std::string(100, 'y'));  // exactly the limit goes in
  for (const char* left_out : {"build/out.o", ".env", "deep/er/.env", "big.bin"}) {
    EXPECT_FALSE(files.contains(left_out)) << left_out;
  }
  // The vectors are compared in order, so the skipped files must come sorted by path. build/out.o
  // is not among them: what git's rules ignore is left out without being reported, and a size is
  // given just for the file over the limit.
  std::vector<snapshot::Skipped> expected = {
      {".env", {.kind = SkipReason::Kind::Excluded}},
      {"big.bin", {.kind = SkipReason::Kind::TooLarge, .size = 101}},
      {"deep/er/.env", {.kind = SkipReason::Kind::Excluded}},
  };
  EXPECT_EQ(start->skipped, expected);

  // The commit carries the fixed identity and the message, with no parent.
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%an <%ae> %cn <%ce>|%s|%P", start->commit.text()}),
            "Quorvell <quorvell@localhost> Quorvell <quorvell@localhost>|turn 1 start|");

  // The turn's end chains onto its start, and the ref moves only from the expected value.
  write_file(root_ / "notes/todo.txt", "done\n");
  auto end = repo.snapshot(options, start->commit, "turn 1 end");
  ASSERT_TRUE(end) << end.error().text();
  ASSERT_TRUE(repo.update_ref(snapshot::stream_ref(kStream), end->commit, start->commit));
  EXPECT_EQ(git(root_, {"rev-parse", snapshot::stream_ref(kStream)}), end->commit.text());
  EXPECT_EQ(git(root_, {"rev-parse", end->commit.text() + "^"}), start->commit.text());
  EXPECT_EQ(tree_files(end->tree)["notes/todo.txt"], "done");

  // Only the stream's own ref is new.
  EXPECT_EQ(git(root_, {"for-each-ref", "--format=%(refname)", "refs/quorvell/"}), snapshot::stream_ref(kStream));
  // The snapshots were meant to add this ref, yet expect_untouched compares the full list of refs.
  // It has to go first, or the comparison would fail on it.
  git(root_, {"update-ref", "-d", snapshot::stream_ref(kStream)});
  expect_untouched(before);
}

TEST_F(SnapshotTest, TrackedFilesStayInWhateverTheyMatch) {
  // Committed first, so the file is tracked although its name matches the default exclusions.
  // Exclusions apply to untracked files; the new content must go in, and the file must not be
  // reported as skipped.
  commit_files({{"config/.env", "TRACKED=1\n"}});
  write_file(root_ / "config/.env", "TRACKED=2\n");
  auto taken = take();
  EXPECT_EQ(tree_files(taken.tree)["config/.env"], "TRACKED=2");
  EXPECT_TRUE(taken.skipped.empty());
}

TEST_F(SnapshotTest, IgnoreFileAddsGlobs) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> ignore_files;
    bool scratch_left_out;
  };
  // The rows fix how a line is read: spaces around a glob and a carriage return at its end are
  // dropped, and a line starting with # has no effect. The last two rows fix which file is read:
  // the older name counts when the newer one does not exist, and not otherwise.
  const std::vector<Case> cases = {
      {"a glob between spaces", {{".quorvellignore", "  *.scratch  \n"}}, true},
      {"a comment", {{".quorvellignore", "# *.scratch\n\n"}}, false},
      {"the older name alone", {{".driftlaneignore", "*.scratch\r\n"}}, true},
      {"the older name is not read beside the new one",
       {{".quorvellignore", "*.other\n"}, {".driftlaneignore", "*.scratch\n"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one repository, so both files are removed before a row writes its own;
    // otherwise the previous row's globs would still apply. Removing a file that does not exist is
    // not an error for fs::remove.
    for (const char* name : {".quorvellignore", ".driftlaneignore"}) fs::remove(root_ / name);
    for (const auto& [name, content] : c.ignore_files) write_file(root_ / name, content);
    write_file(root_ / "a.scratch", "x");
    auto taken = take();
    bool left_out = !tree_files(taken.tree).contains("a.scratch");
    EXPECT_EQ(left_out, c.scratch_left_out);
  }
}

// Which untracked files a glob leaves out is what git's glob pathspec matches.
TEST_F(SnapshotTest, GlobsLeaveOutWhatGitMatches) {
  for (const char* path : {".env", "a/.env", "a/b/.env.local", "key.pem", "a/b/c/key.pem", "a/b/c.txt", "a/c.txt",
                           "a/cc", "x.txt", "xay", "xy", "node_modules/m.js", "a/node_modules/n/m.js",
                           "__pycache__/x.pyc", "a/__pycache__", "dir with space/f", "id_rsa.pub", "a/id_ed25519",
                           ".venv/bin/python", "b/b/b.txt", "**/.env", "*.pem", "a.tar.gz", "deep/er/still/a.txt"}) {
    write_file(root_ / path, "x");
  }
  // The default exclusions go through the same comparison as the made-up globs below, so changing
  // a default also tests how it is matched.
  std::vector<std::string> globs = SnapshotOptions{}.exclude;
  for (const char* glob : {"*", "**", "*.txt", "a/*", "a/**", "**/b/**", "a/**/c.txt", "**/*.txt", ".env", "a", "a/c",
                           "dir with space/*", "x*y", "*.tar.gz", "*/*", "*/c.txt", "**/a", "deep/**/a.txt",
                           "deep/**/**/a.txt", "**/still/**", "*.pem", "a/[bc]/*", "?.txt", "./a/*", "a//c.txt",
                           "a/", "a/*/", "x\\*y", "a/**x", "deep/er/.."}) {
    globs.emplace_back(glob);
  }
  auto by_git = [&](const std::string& glob) {
    std::set<std::string> paths;
    // With the glob magic a single star stops at a slash and two stars cross folders. The listing
    // also applies the standard ignore rules, as a snapshot does, so both sides start from the
    // same untracked files.
    std::string listing = git(root_, {"ls-files", "--others", "--exclude-standard", "-z", "--", ":(glob)" + glob});
    for (std::size_t start = 0; start < listing.size();) {
      // When no NUL is left, find gives npos, the largest value, and the minimum with the size
      // makes the rest of the listing the last name.
      std::size_t end = std::min(listing.find('\0', start), listing.size());
      paths.insert(listing.substr(start, end - start));
      start = end + 1;
    }
    return paths;
  };
  // With a repository inside the work tree, which git lists as a folder, and without.
  for (bool nested : {false, true}) {
    // The nested repository is made in the second round and stays, so the round without it has to
    // come first.
    if (nested) git(root_, {"init", "-q", (root_ / "nested").string()});
    for (const std::string& glob : globs) {
      SCOPED_TRACE(glob + (nested ? " beside a nested repository" : ""));
      SnapshotOptions options;
      // Replaces the defaults instead of adding to them, so what the scan reports as left out is
      // due to this one glob and can be compared with git's answer for it.
      options.exclude = {glob};
      auto scan = open().untracked(options);
      ASSERT_TRUE(scan) << scan.error().text();
      std::set<std::string> left_out;
      for (const auto& entry : scan->first) left_out.insert(entry.path);
      EXPECT_EQ(left_out, by_git(glob));
    }
  }
}

TEST_F(SnapshotTest, SpecialCharactersInPathsAreLiteral) {
  write_file(root_ / "a*b.env", "star");
  write_file(root_ / "a*b.txt", "star");
  write_file(root_ / "axb.txt", "plain");
  write_file(root_ / ":colon.txt", "colon");
  // The file receives a\*b.env, in which the backslash makes the star an ordinary character. It
  // leaves out the file really named a*b.env, while the same stem with .txt goes in.
  write_file(root_ / ".quorvellignore", "a\\*b.env\n");
  auto taken = take();
  auto files = tree_files(taken.tree);
  EXPECT_FALSE(files.contains("a*b.env"));
  EXPECT_TRUE(files.contains("a*b.txt"));
  EXPECT_TRUE(files.contains("axb.txt"));
  // A leading colon starts pathspec magic in git, and a bare star is a wildcard there. These paths
  // reach the tree under their own names only if they are handed to git as literal text.
  EXPECT_TRUE(files.contains(":colon.txt"));
}

TEST_F(SnapshotTest, StartingFromTheCacheGivesTheSameTree) {
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;  // always try the cache
  write_file(root_ / "scratch/one.txt", "1");
  write_file(root_ / "scratch/two.txt", "2");
  take(from_cache);  // fills the cache with both untracked files
  ASSERT_TRUE(fs::exists(git_dir() / "quorvell-snapshot-index"));

  // Since then: one untracked file gone, one newly ignored, a tracked file ignored by a new rule.
  fs::remove(root_ / "scratch/one.txt");
  // The new rules name one file the cache already holds, scratch/two.txt, and a folder with a
  // tracked file, src/. The first must leave the tree; the second must stay, since ignore rules do
  // not affect tracked files.
  write_file(root_ / ".gitignore", "build/\nscratch/two.txt\nsrc/\n");
  write_file(root_ / "src/main.cpp", "int main() { return 1; }\n");
  write_file(root_ / "fresh.txt", "new");
  auto cached = take(from_cache);
  auto plain = take();
  EXPECT_EQ(cached.tree, plain.tree);
  auto files = tree_files(cached.tree);
  EXPECT_FALSE(files.contains("scratch/one.txt"));
  EXPECT_FALSE(files.contains("scratch/two.txt"));
  EXPECT_EQ(files["src/main.cpp"], "int main() { return 1; }");
  EXPECT_TRUE(files.contains("fresh.txt"));
}

// Whatever changed since the cache was made, starting from it gives the snapshot
// that the copy of the user's index gives.
TEST_F(SnapshotTest, AStaleCacheGivesTheSameSnapshot) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> before;  // before the snapshot that fills the cache
    std::function<void(const fs::path&)> since;
    // Paths that must or must not be in the tree. Comparing two snapshots with each other would
    // miss a mistake common to both, and these lists catch it.
    std::vector<std::string> present, absent;
  };
  auto ignore_more = [](const fs::path& root) { write_file(root / ".gitignore", "build/\nscratch/two.txt\n"); };
  auto track_ignored = [](const fs::path& root) {
    write_file(root / "build/keep.o", "kept");
    // The -f is needed because .gitignore names build/. The result is a file that the rules ignore
    // and the user's index tracks all the same, so it belongs in the snapshot.
    git(root, {"add", "-f", "build/keep.o"});
  };
  auto nothing = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"an untracked file newly ignored", nothing, ignore_more, {"scratch/one.txt"}, {"scratch/two.txt"}},
      {"a folder whose own ignore file ignores everything in it",
       nothing,
       [](const fs::path& root) { write_file(root / "scratch/.gitignore", "*\n"); },
       {"README.md"},
       {"scratch/one.txt", "scratch/two.txt", "scratch/.gitignore"}},
      {"a rule in the repository's exclude file",
       nothing,
       [](const fs::path& root) { write_file(root / ".git/info/exclude", "one.txt\n"); },
       {"scratch/two.txt"},
       {"scratch/one.txt"}},
      {"an ignore file named in the configuration",
       nothing,
       [](const fs::path& root) {
         // Lies beside the checkout and not in it, so the ignore file is no untracked file of the
         // snapshot itself. The setting goes into this repository's own configuration and does not
         // reach the other rows.
         write_file(root / "../global-ignore", "two.txt\n");
         git(root, {"config", "core.excludesFile", (root / "../global-ignore").string()});
       },
       {"scratch/one.txt"},
       {"scratch/two.txt"}},
      {"a file the rules ignore staged by the user", nothing, track_ignored, {"build/keep.o"}, {}},
      {"a file the rules ignore no longer tracked by the user",
       track_ignored,
       [](const fs::path& root) { git(root, {"rm", "-q", "--cached", "build/keep.o"}); },
       {},
       {"build/keep.o"}},
      {"a tracked file the rules ignore, missing then and back now",
       [&](const fs::path& root) {
         // Leaves an entry in the user's index whose file is absent while the cache is made. The
         // cache then has no such path, yet the file must be found again once it is back, because
         // the index still tracks it.
         track_ignored(root);
         fs::remove(root / "build/keep.o");
       },
       [](const fs::path& root) { write_file(root / "build/keep.o", "back"); },
       {"build/keep.o"},
       {}},
      {"a file no longer tracked by the user",
       nothing,
       [](const fs::path& root) { git(root, {"rm", "-q", "--cached", "README.md"}); },
       {"README.md"},
       {}},
      {"files removed, changed and made",
       nothing,
       [](const fs::path& root) {
         fs::remove(root / "scratch/one.txt");
         fs::remove(root / "src/main.cpp");
         write_file(root / "README.md", "changed\n");
         write_file(root / "fresh.txt", "new");
       },
       {"fresh.txt", "scratch/two.txt"},
       {"scratch/one.txt", "src/main.cpp"}},
      {"a file replaced by a folder",
       nothing,
       [](const fs::path& root) {
         fs::remove(root / "scratch/one.txt");
         // An index cannot hold scratch/one.txt as a file and as a folder at once, so the cached
         // entry for the file has to give way to the new path below it.
         write_file(root / "scratch/one.txt/inner.txt", "inner");
       },
       {"scratch/one.txt/inner.txt"},
       {"scratch/one.txt"}},
      {"a file grown too large", nothing,
       [](const fs::path& root) { write_file(root / "scratch/two.txt", std::string(101, 'x')); },
       {"scratch/one.txt"}, {"scratch/two.txt"}},
      {"a file left out by the snapshot ignore file",
       nothing,
       [](const fs::path& root) { write_file(root / ".quorvellignore", "scratch/one.txt\n"); },
       {"scratch/two.txt"},
       {"scratch/one.txt"}},
      {"an entry marked assume-unchanged",
       nothing,
       [](const fs::path& root) {
         // Git no longer compares a file with this flag to its entry, so the change below goes
         // unseen. What matters is that the snapshot from the cache treats the entry as the one
         // from the user's index does.
         git(root, {"update-index", "--assume-unchanged", "README.md"});
         write_file(root / "README.md", "changed where git does not look\n");
       },
       {"README.md"},
       {}},
      {"an entry marked skip-worktree",
       nothing,
       [](const fs::path& root) {
         // An entry with this flag counts as present although its file is gone, which is why
         // src/main.cpp is listed among the paths that must be in the tree.
         git(root, {"update-index", "--skip-worktree", "src/main.cpp"});
         fs::remove(root / "src/main.cpp");
       },
       {"src/main.cpp"},
       {}},
      {"a sparse checkout",
       nothing,
       [](const fs::path& root) {
         git(root, {"config", "core.sparseCheckout", "true"});
         write_file(root / ".git/info/sparse-checkout", "/*\n!/scratch/\n");
         fs::remove_all(root / "scratch");  // git keeps cached entries outside the sparse rules
       },
       {"README.md"},
       {"scratch/one.txt"}},
      {"an index of version 4",
       [](const fs::path& root) { git(root, {"update-index", "--index-version", "4"}); },
       ignore_more,
       {"scratch/one.txt"},
       {"scratch/two.txt"}},
      {"a split index",
       [](const fs::path& root) {
         git(root, {"config", "core.splitIndex", "true"});
         // Git then keeps entries in a separate shared index file that the index refers to, so the
         // index file on its own does not hold them all.
         git(root, {"update-index", "--split-index"});
       },
       ignore_more,
       {"scratch/one.txt"},
       {"scratch/two.txt"}},
  };
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;  // always try the cache
  from_cache.max_file_bytes = 100;
  SnapshotOptions plain = from_cache;
  // The threshold at its highest value keeps the cache out, so these snapshots start from the copy
  // of the user's index and serve as the reference. The size limit is shared with from_cache, so
  // that both skip the same files.
  plain.seed_min_bytes = UINT64_MAX;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository per row, so the cache that is used was made by this row's own first
    // snapshot.
    new_case(made++);
    c.before(root_);
    take(from_cache);
    // Without this check a cache that was never written would go unnoticed, and the row would
    // compare two snapshots made the same way.
    ASSERT_TRUE(fs::exists(git_dir() / "quorvell-snapshot-index"));
    c.since(root_);
    // Taken directly after the change and before the reference snapshot, so it starts from the
    // cache made before the change.
    auto cached = take(from_cache);
    auto expected = take(plain);
    auto files = tree_files(cached.tree);
    EXPECT_EQ(files, tree_files(expected.tree));
    EXPECT_EQ(cached.skipped, expected.skipped);
    for (const std::string& path : c.present) EXPECT_TRUE(files.contains(path)) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(files.contains(path)) << path;
  }
}

// Whatever the work tree holds, a snapshot's tree is the one git's own add of
// everything gives on a copy of the user's index, from the cache or not.
TEST_F(SnapshotTest, TheTreeIsWhatGitAddsOfEverything) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  auto link = [](const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    // The target is stored as written and not checked, so a link may point at nothing. A relative
    // target is resolved from the link's own folder: "../README.md" in scratch/ means the
    // README.md at the top.
    fs::create_symlink(target, at);
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const fs::path&) {}},
      {"nothing untracked left", [](const fs::path& root) { fs::remove_all(root / "scratch"); }},
      {"files made, changed and removed in new and old folders",
       [](const fs::path& root) {
         write_file(root / "deep/er/new.txt", "new");
         write_file(root / "scratch/one.txt", "changed since");
         fs::remove(root / "scratch/two.txt");
         fs::remove(root / "README.md");
       }},
      {"a tracked file replaced by a folder",
       [](const fs::path& root) {
         fs::remove(root / "src/main.cpp");
         write_file(root / "src/main.cpp/inner.txt", "inner");
       }},
      {"a folder replaced by a file",
       [](const fs::path& root) {
         fs::remove_all(root / "src");
         write_file(root / "src", "a file now");
         fs::remove_all(root / "scratch");
         write_file(root / "scratch", "a file too");
       }},
      {"links, tracked and untracked",
       [&](const fs::path& root) {
         fs::remove(root / "README.md");
         link("src/main.cpp", root / "README.md");
         link("../README.md", root / "scratch/link");
         link("missing", root / "dangling");
       }},
      {"executable bits",
       [](const fs::path& root) {
         // The execute bit is part of a tree entry's mode, not of the blob. Comparing tree ids
         // catches a lost bit, where a comparison of contents would not.
         fs::permissions(root / "src/main.cpp", fs::perms::owner_exec, fs::perm_options::add);
         fs::permissions(root / "scratch/one.txt", fs::perms::owner_exec, fs::perm_options::add);
       }},
      {"names that pathspecs and options read specially",
       [](const fs::path& root) {
         for (const char* name : {"a*b.txt", ":colon.txt", "-dash", "sp ace/x", "back\\slash"}) write_file(root / name, name);
       }},
      {"a name that is not UTF-8", [](const fs::path& root) { write_file(root / "bad\xff.txt", "bytes"); }},
      {"a repository inside the work tree",
       [](const fs::path& root) {
         git(root, {"init", "-q", (root / "nested").string()});
         write_file(root / "nested/f.txt", "f");
         git(root / "nested", {"add", "f.txt"});
         // The commit is needed because git add refuses an embedded repository that has none. The
         // outer tree then records the inner commit's id at nested, not the files below it.
         git(root / "nested", {"-c", "user.name=N", "-c", "user.email=n@x", "commit", "-q", "-m", "n"});
       }},
      {"a tracked file behind a link to a folder",
       [&](const fs::path& root) {
         fs::remove_all(root / "src");
         write_file(root / "elsewhere/main.cpp", "moved");
         // src/main.cpp can still be opened through the link, but git does not track files behind
         // one. The tree must hold src as a link and the file under elsewhere/.
         link("elsewhere", root / "src");
       }},
      {"a file added with intent to add, then changed",
       [](const fs::path& root) {
         write_file(root / "planned.txt", "first");
         // Records the path in the index without its content. Such an entry does not go into a
         // written tree until the file is really added, so it has to be read from disk like a new
         // one.
         git(root, {"add", "-N", "planned.txt"});
         write_file(root / "planned.txt", "then");
       }},
      {"a new file staged and a tracked one changed keeping its size",
       [](const fs::path& root) {
         write_file(root / "staged.txt", "staged");
         git(root, {"add", "staged.txt"});
         // "HELLO\n" is six bytes like "hello\n", so the size tells nothing. The change shows only
         // in the file's time or its content.
         write_file(root / "README.md", "HELLO\n");
       }},
      {"a tracked file touched, its content the same",
       [](const fs::path& root) {
         // One hour back differs both from a file just written and from the two hours settle uses,
         // so the recorded time no longer fits and the content has to decide that nothing changed.
         fs::last_write_time(root / "README.md", fs::file_time_type::clock::now() - std::chrono::hours(1));
       }},
      {"entries marked assume-unchanged and skip-worktree, their files changed and gone",
       [](const fs::path& root) {
         git(root, {"update-index", "--assume-unchanged", "README.md"});
         git(root, {"update-index", "--skip-worktree", "src/main.cpp"});
         write_file(root / "README.md", "changed unseen");
         fs::remove(root / "src/main.cpp");
       }},
      {"a file in conflict",
       [](const fs::path& root) {
         git(root, {"checkout", "-q", "-b", "theirs"});
         write_file(root / "README.md", "theirs\n");
         git(root, {"commit", "-q", "-am", "theirs"});
         git(root, {"checkout", "-q", "main"});
         write_file(root / "README.md", "ours\n");
         git(root, {"commit", "-q", "-am", "ours"});
         // Run directly because the merge has to fail. Both branches changed the same line of
         // README.md, so the index is left with unmerged entries, from which git cannot write a
         // tree until the file is added again.
         process::Command merge{.program = "git", .args = {"-C", root.string(), "merge", "-q", "theirs"}};
         auto merged = process::run(merge);  // stops at the conflict
         ASSERT_TRUE(merged && !merged->status.success());
       }},
      {"a tracked file the rules ignore, changed",
       [](const fs::path& root) {
         write_file(root / "build/keep.o", "kept");
         git(root, {"add", "-f", "build/keep.o"});
         write_file(root / "build/keep.o", "changed since");
         write_file(root / "build/other.o", "ignored");
       }},
  };
  // git on a copy of the user's index, leaving out what the snapshot left out.
  auto by_git = [&](const std::vector<snapshot::Skipped>& skipped) {
    // Lies in the git folder, where git add does not pick it up as a file of the checkout. A
    // leftover is removed first because copy_file throws when its target exists.
    fs::path scratch = git_dir() / "test-index";
    fs::remove(scratch);
    // The copy keeps the index's time: git takes an entry noted in the second
    // the index was written for one it must hash again, and a fresh time would
    // make it trust a file changed since in that second.
    if (fs::exists(git_dir() / "index")) {
      fs::copy_file(git_dir() / "index", scratch);
      fs::last_write_time(scratch, fs::last_write_time(git_dir() / "index"));
    }
    process::Command add{.program = "git", .args = {"-C", root_.string(), "add", "-A", "--", "."}};
    // Marked literal so that a skipped path with a star or a leading colon excludes itself and
    // nothing else.
    for (const auto& entry : skipped) add.args.push_back(":(exclude,literal)" + entry.path);
    process::Command write{.program = "git", .args = {"-C", root_.string(), "write-tree"}};
    std::string tree;
    for (process::Command* command : {&add, &write}) {
      // Both commands work on the copy, so the index the next snapshot reads is not changed by
      // this check.
      command->set_env("GIT_INDEX_FILE", scratch.string());
      auto run = process::run(*command);
      EXPECT_TRUE(run && run->status.success());
      // Overwritten by the second command, so what remains is the output of write-tree: the id and
      // a newline, which is cut off below.
      if (run) tree.assign(run->out.begin(), run->out.end());
    }
    fs::remove(scratch);
    return tree.substr(0, tree.find('\n'));
  };
  SnapshotOptions plain;
  plain.seed_min_bytes = UINT64_MAX;
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;  // always try the cache
  int made = 0;
  for (const Case& c : cases) {
    for (const SnapshotOptions* options : {&plain, &from_cache}) {
      // A row runs four times, with and without the cache and with fresh or settled files, each
      // time in its own repository. At rest, git may rely on recorded times; right after a write,
      // it has to hash the content again.
      for (bool at_rest : {false, true}) {
        SCOPED_TRACE(c.name + (options == &plain ? "" : ", from the cache") + (at_rest ? ", at rest" : ""));
        new_case(made++);
        if (at_rest) settle();
        // Gives the next snapshot something to start from: it leaves a cache that predates the
        // change.
        take(*options);
        c.change(root_);
        auto taken = take(*options);
        EXPECT_EQ(taken.tree.text(), by_git(taken.skipped));
      }
    }
  }
}

// Starting from the cache, the content of a file the snapshot leaves out now is
// never hashed, whatever the cache held of it.
TEST_F(SnapshotTest, WhatIsLeftOutSinceTheCacheIsNeverHashed) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> leave_out;
    // Different in each row because the rows share one object store: had an earlier row written
    // the same content, its blob would already exist and the check below would prove nothing.
    std::string content;  // the file's since
  };
  auto nothing = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"by the snapshot ignore file",
       [](const fs::path& root) { write_file(root / ".quorvellignore", "scratch/one.txt\n"); }, "excluded since"},
      {"by git's ignore rules",
       [](const fs::path& root) { write_file(root / ".gitignore", "build/\nscratch/one.txt\n"); }, "ignored since"},
      {"as too large", nothing, std::string(101, 'x')},
  };
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;
  from_cache.max_file_bytes = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root_ / "scratch/one.txt", "went in once");
    // Also removes the tracked .gitignore, so that no rule of the previous row keeps
    // scratch/one.txt out of the cache before this row's own change.
    for (const char* name : {".quorvellignore", ".gitignore"}) fs::remove(root_ / name);
    take(from_cache);
    c.leave_out(root_);
    write_file(root_ / "scratch/one.txt", c.content);
    auto taken = take(from_cache);
    EXPECT_FALSE(tree_files(taken.tree).contains("scratch/one.txt"));
    // Without -w, hash-object works out the id and stores nothing, so asking for it does not
    // create the blob that is looked for next.
    std::string blob = git(root_, {"hash-object", "scratch/one.txt"});
    // cat-file -e succeeds exactly when the object exists. A failing status is the wanted result
    // here, so the command is run directly.
    auto look = process::run({.program = "git", .args = {"-C", root_.string(), "cat-file", "-e", blob}});
    ASSERT_TRUE(look);
    EXPECT_FALSE(look->status.success()) << "the left-out content was written as " << blob;
  }
}

TEST_F(SnapshotTest, EachWorkTreeSnapshotsThroughItsOwnIndex) {
  fs::path linked = dir_.path() / "linked";
  git(root_, {"worktree", "add", "-q", "-b", "side", linked.string()});
  for (const fs::path& root : {root_, linked}) write_file(root / "build/keep.o", "ignored");
  // A linked work tree has its own index, so the same ignored path is tracked there and untracked
  // in the main checkout. A snapshot that read the wrong index would give itself away by this
  // file.
  git(linked, {"add", "-f", "build/keep.o"});  // tracked in the linked work tree only
  // The second round runs with what the first left in both git folders, so a mix-up of the two
  // caches would show then.
  for (int again = 0; again < 2; ++again) {
    auto repo = Repo::open(linked);
    ASSERT_TRUE(repo);
    auto in_linked = repo->snapshot({}, std::nullopt, "linked");
    ASSERT_TRUE(in_linked) << in_linked.error().text();
    EXPECT_TRUE(tree_files(in_linked->tree).contains("build/keep.o"));
    EXPECT_FALSE(tree_files(take().tree).contains("build/keep.o"));
  }
  // The cache lies in the linked work tree's own folder below the main git folder, so the two
  // checkouts do not overwrite each other's.
  EXPECT_TRUE(fs::exists(git_dir() / "worktrees/linked/quorvell-snapshot-index"));
}

TEST_F(SnapshotTest, ABrokenCacheDoesNotFailTheSnapshot) {
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;
  write_file(git_dir() / "quorvell-snapshot-index", "not an index");
  write_file(root_ / "new.txt", "n");
  auto taken = take(from_cache);
  EXPECT_EQ(taken.tree, take().tree);
}

TEST_F(SnapshotTest, ACacheNamingObjectsPrunedSinceDoesNotFailTheSnapshot) {
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;
  write_file(root_ / "scratch/one.txt", "only ever hashed by a snapshot");
  // Old enough that git trusts the cached entry instead of hashing the file again.
  fs::last_write_time(root_ / "scratch/one.txt", fs::file_time_type::clock::now() - std::chrono::minutes(1));
  // take sets no ref, so the commit, its trees and the new blob are unreachable from the start,
  // while the cache goes on naming them. That lets the prune below remove them.
  take(from_cache);
  // What no ref holds goes, as a prune removes it: the file's blob and every tree naming it.
  git(root_, {"prune", "--expire=now"});
  auto taken = take(from_cache);
  // Reading the content proves that the blob was written again. An equal tree id alone would not
  // show that the objects behind it exist.
  EXPECT_EQ(tree_files(taken.tree)["scratch/one.txt"], "only ever hashed by a snapshot");
  EXPECT_EQ(taken.tree, take().tree);
}

TEST_F(SnapshotTest, FlaggedEntriesKeepTheCacheOut) {
  SnapshotOptions from_cache;
  from_cache.seed_min_bytes = 0;
  write_file(git_dir() / "quorvell-snapshot-index", "not an index");
  git(root_, {"update-index", "--assume-unchanged", "README.md"});
  auto taken = take(from_cache);
  // The flagged file still has its committed content and nothing is untracked, so HEAD's tree is
  // the right result, whatever state the cache file is in.
  EXPECT_EQ(taken.tree.text(), git(root_, {"rev-parse", "HEAD^{tree}"}));
}

TEST_F(SnapshotTest, RepositoryWithNothingStagedCanBeSnapshotted) {
  TempDir fresh;
  git(fresh.path(), {"init", "-q"});
  write_file(fresh.path() / "only.txt", "o");
  auto repo = Repo::open(fresh.path());
  ASSERT_TRUE(repo);
  auto taken = repo->snapshot({}, std::nullopt, "turn 1 start");
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(git(fresh.path(), {"ls-tree", "--name-only", taken->tree.text()}), "only.txt");
  // git init writes no index, and a snapshot must not leave one behind: its appearance would be a
  // change to the user's state.
  EXPECT_FALSE(fs::exists(fresh.path() / ".git/index"));
}

TEST_F(SnapshotTest, SameTreeAtAnotherSecondIsAnotherCommit) {
  auto first = take();
  // A commit id covers the tree, parents, identities, message and a time in whole seconds. All but
  // the time are equal here, and 1100 ms is long enough to reach another second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto second = take();
  EXPECT_EQ(first.tree, second.tree);
  EXPECT_NE(first.commit, second.commit);
}

TEST_F(SnapshotTest, FailedSnapshotLeavesNoTemporaryIndex) {
  // The id of a real object of the wrong kind. It parses as an id, so it is git that refuses it,
  // and the error is of the kind that reports a failed command.
  auto blob = Oid::parse(git(root_, {"rev-parse", "HEAD:README.md"}));
  ASSERT_TRUE(blob);
  Untouched before = user_state();
  auto taken = open().snapshot({}, *blob, "turn 1 end");  // a blob cannot be a parent
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), GitError::Kind::Failed);
  expect_untouched(before);
}

// An index names every file of the checkout, the untracked ones too: under
// the usual umask a temporary one is still its user's alone.
TEST_F(SnapshotTest, ATemporaryIndexIsItsUsersAlone) {
  // Declared ahead of the index so that it is in force when the file is made; 0600 must then come
  // from how the file is created.
  qv_testing::Umask usual;
  auto index = snapshot::TempIndex::create(open());
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ(qv_testing::mode_of(index->path()), 0600u);
}

// A file renamed while the snapshot reads the work tree: git listed it, and
// it was gone when git went to read it. A stand-in git brings that moment
// about in every step that reads files into the snapshot's index, through
// the first readings of the work tree (each begins with its listing of the
// untracked files).
TEST_F(SnapshotTest, AFileGoneBetweenItsListingAndItsReadingIsTakenAgainOnceAndThenSaidInTheProgramsWords) {
  struct Case {
    std::string name;
    int failing;       // how many readings fail
    std::string said;  // what git says when one does
    int readings;      // how many the snapshot makes
    std::string error; // its error's text, or git's own words in it; none when it is taken
  };
  const std::string gone = "fatal: unable to stat 'moved.txt': No such file or directory";
  const std::vector<Case> cases = {
      {"gone once", 1, gone, 2, ""},
      {"gone at the second reading too", 2, gone, 2,
       "the files changed while they were read: moved.txt went away between their listing and its reading, twice; "
       "try again once they stand still"},
      {"any other failure is git's own", 2, "fatal: bad object", 1, "fatal: bad object"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_case(++number);
    write_file(root_ / "moved.txt", "moving\n");
    const fs::path readings = dir_.path() / fmt::format("readings{}", number);
    const Untouched before = user_state();
    // A listing of untracked files appends an empty line to the readings file, so its line count
    // is the number of the current reading. An add or update-index on a separate index fails while
    // that count is at most the row's limit. With a limit of 1, the first reading fails at count 1
    // and the second passes at count 2. The move is tried only while moved.txt exists, and other
    // commands go on to git.
    StandInGit stand_in(dir_.path() / fmt::format("stand-in{}", number),
                        fmt::format("case \" $* \" in\n"
                                    "  *\" ls-files --others \"*) echo >> '{0}' ;;\n"
                                    "  *\" add \"*|*\" update-index \"*)\n"
                                    "    if [ -n \"$GIT_INDEX_FILE\" ] && [ $(wc -l < '{0}') -le {3} ]; then\n"
                                    "      [ -e '{1}/moved.txt' ] && mv '{1}/moved.txt' '{1}/moved-on.txt'\n"
                                    "      echo \"{2}\" >&2\n"
                                    "      exit 128\n"
                                    "    fi ;;\n"
                                    "esac\n"
                                    "exec \"$git\" \"$@\"\n",
                                    readings.string(), root_.string(), c.said, c.failing));
    auto taken = open().snapshot({}, std::nullopt, "turn 1 start");
    if (c.error.empty()) {
      ASSERT_TRUE(taken) << taken.error().text();
      const auto files = tree_files(taken->tree);
      EXPECT_FALSE(files.contains("moved.txt"));
      EXPECT_EQ(files.contains("moved-on.txt") ? files.at("moved-on.txt") : "", "moving")
          << "the work tree as it is after the move";
    } else {
      ASSERT_FALSE(taken);
      // An error from a failed command is compared by what git printed. The row with the program's
      // own wording is of another kind and is compared by its full text.
      EXPECT_EQ(taken.error().kind() == GitError::Kind::Failed ? taken.error().stderr_text() : taken.error().text(),
                c.error);
    }
    // One newline per reading, so this shows that the snapshot reads again after a vanished file,
    // stops at two attempts, and does not repeat after another failure.
    EXPECT_EQ(read_file(readings), std::string(c.readings, '\n'));
    // Moved back, the work tree is as it was, and so is all else of the user's.
    fs::rename(root_ / "moved-on.txt", root_ / "moved.txt");
    expect_untouched(before);
  }
}

TEST_F(SnapshotTest, FilesLeftByGoneProcessesAreRemovedAndThoseOfRunningQuorvellsKept) {
  Sleeper other = sleeping("sleep");
  Sleeper relay = sleeping(sleep_named(dir_.path() / "bin", "quorvell-acp"));
  Sleeper like_us = sleeping(sleep_named(dir_.path() / "bin", our_name()));
  const pid_t gone = gone_pid();

  struct Case {
    std::string name;
    bool kept;
  };
  auto index = [](pid_t pid) { return fmt::format("quorvell-index-{}-3", pid); };
  // The number after the prefix is a process id. A file goes when that process is gone or runs
  // under an unrelated name, as after an id was reused; it stays for this process, for one with
  // our own name and for quorvell-acp. Names without the second number, or with more after it, are
  // kept even if the process is gone.
  const Case cases[] = {
      {index(gone), false},
      {fmt::format("quorvell-snapshot-index-{}-3", gone), false},
      {index(other.child.pid()), false},
      {index(relay.child.pid()), true},
      {index(like_us.child.pid()), true},
      {fmt::format("quorvell-index-{}-4000000000", ::getpid()), true},
      {fmt::format("quorvell-index-{}", gone), true},  // not a name a snapshot makes
      {fmt::format("quorvell-index-{}-3-old", gone), true},
  };
  for (const Case& c : cases) write_file(git_dir() / c.name, "left over");
  // The clean-up is part of taking a snapshot, so one call has to deal with all the files written
  // above.
  take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(git_dir() / c.name), c.kept);
  }
}

// What a kill left in the repository and in a linked work tree's folder goes at
// start-up, before any snapshot of either checkout.
TEST_F(SnapshotTest, LeftoversOfEveryLinkedWorkTreeAreRemovedOnRequest) {
  Sleeper like_us = sleeping(sleep_named(dir_.path() / "bin", our_name()));
  const pid_t gone = gone_pid();
  const fs::path linked = dir_.path() / "linked";
  git(root_, {"worktree", "add", "-q", "-b", "side", linked.string()});
  const fs::path linked_git = git_dir() / "worktrees" / "linked";
  ASSERT_TRUE(fs::is_directory(linked_git));

  const fs::path left[] = {git_dir() / fmt::format("quorvell-index-{}-1", gone),
                           linked_git / fmt::format("quorvell-snapshot-index-{}-2", gone)};
  const fs::path kept[] = {git_dir() / fmt::format("quorvell-index-{}-3", like_us.child.pid()),
                           linked_git / fmt::format("quorvell-index-{}-4", like_us.child.pid())};
  for (const auto& path : left) write_file(path, "left over");
  for (const auto& path : kept) write_file(path, "in use");
  auto repo = Repo::open(linked);  // any checkout of the repository reaches all of them
  ASSERT_TRUE(repo);
  // Called on its own, without a snapshot. Opened at the linked checkout, it must also reach the
  // main git folder, and both kinds of name are placed so that each folder has one to remove and
  // one to keep.
  ASSERT_TRUE(snapshot::remove_leftover_indexes(*repo));
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(SnapshotNames, RefNames) {
  EXPECT_EQ(snapshot::stream_ref(kStream), "refs/quorvell/streams/" + std::string(kStream));
  EXPECT_EQ(snapshot::heads_ref(kStream), "refs/quorvell/heads/" + std::string(kStream));
  EXPECT_EQ(snapshot::branch_ref(kStream), "refs/quorvell/branches/" + std::string(kStream));
}

TEST(CopyIndex, KeepsTheModificationTime) {
  TempDir dir;
  write_file(dir.path() / "from", "index bytes");
  // Sets the modification time and leaves the access time alone. The nanoseconds are not zero, so
  // a copy that kept whole seconds only would fail.
  timespec old_time[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "from").c_str(), old_time, 0), 0);
  // The result converts to true when there is an error, so false means that the copy was made. The
  // last check expects the opposite for a source that does not exist.
  ASSERT_FALSE(snapshot::copy_index(dir.path() / "from", dir.path() / "to"));
  struct stat copied;
  ASSERT_EQ(::stat((dir.path() / "to").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(read_file(dir.path() / "to"), "index bytes");
  EXPECT_TRUE(snapshot::copy_index(dir.path() / "missing", dir.path() / "to"));
}

TEST(InitFolder, TheFirstCommitHoldsTheFolderLessWhatASnapshotLeavesOut) {
  TempDir dir;
  fs::path folder = dir.path() / "new" / "project";
  write_file(folder / "main.py", "print(1)\n");
  write_file(folder / ".env", "TOKEN=1\n");
  write_file(folder / "data.bin", std::string(101, 'x'));
  // Ignored by the folder's own .gitignore, so it is neither committed nor reported, in contrast
  // to .env and data.bin, which git would take and the snapshot rules leave out.
  write_file(folder / "ignored.log", "noise\n");
  write_file(folder / ".gitignore", "*.log\n");
  SnapshotOptions options;
  options.max_file_bytes = 100;
  auto made = Repo::init_folder(folder, "project as it was", "Ann Lee", options);
  ASSERT_TRUE(made) << made.error().text();
  auto& [repo, skipped] = *made;
  // Both sides are resolved first, because the temporary folder may be reached through a link and
  // the two spellings could then differ.
  EXPECT_EQ(fs::canonical(repo.root()), fs::canonical(folder));
  std::vector<snapshot::Skipped> expected = {
      {".env", {.kind = SkipReason::Kind::Excluded}},
      {"data.bin", {.kind = SkipReason::Kind::TooLarge, .size = 101}},
  };
  EXPECT_EQ(skipped, expected);
  EXPECT_EQ(git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nmain.py");
  // The name passed to init_folder does not appear: it is a fallback, and git has an identity of
  // its own here.
  EXPECT_EQ(git(folder, {"log", "--format=%an <%ae>|%s"}), "Test Author <author@example.test>|project as it was");
  EXPECT_EQ(git(folder, {"branch", "--show-current"}), "main");
  // Besides showing that the files still exist, this shows that the new index agrees with the
  // commit, since nothing is listed as staged, changed or deleted.
  EXPECT_EQ(git(folder, {"status", "--porcelain"}), "?? .env\n?? data.bin") << "what was left out stays on disk";
}

TEST(InitFolder, AnEmptyFolderGetsAnEmptyCommitInTheAuthorsNameWhenGitKnowsNoOne) {
  TempDir dir;
  fs::path folder = dir.path() / "fresh";
  // Must be in place before init_folder runs. With no identity to be had from git, the given name
  // serves as author and committer, and its space becomes a dot in the address.
  NoGitIdentity nobody;
  auto made = Repo::init_folder(folder, "Start fresh", "Ann Lee", SnapshotOptions{});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(made->second.empty());
  EXPECT_EQ(git(folder, {"log", "--format=%an <%ae> %cn <%ce>|%s"}),
            "Ann Lee <Ann.Lee@localhost> Ann Lee <Ann.Lee@localhost>|Start fresh");
  EXPECT_EQ(git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}), "");
}

TEST(InitFolder, AFolderThatCannotBeMadeIsAnIoError) {
  TempDir dir;
  // A plain file where a parent folder is needed, so the folder cannot be created and the call
  // fails before git has anything to work on.
  write_file(dir.path() / "file", "x");
  auto made = Repo::init_folder(dir.path() / "file" / "below", "Start", "me", SnapshotOptions{});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), GitError::Kind::Io);
}

class CommitTreeTest : public RepoFixture {};

TEST_F(CommitTreeTest, MakesUnsignedCommitsWithParentsInOrder) {
  commit_files({{"a", "1"}});
  // Set after commit_files, whose ordinary commit would otherwise try to sign as well.
  git(root_, {"config", "commit.gpgsign", "true"});  // would fail here, as no key exists
  git(root_, {"config", "user.signingkey", "none-such"});
  Repo repo = open();
  auto tree = repo.tree_of("HEAD");
  ASSERT_TRUE(tree);
  auto root_commit = repo.commit_tree(*tree, {}, "root");
  ASSERT_TRUE(root_commit) << root_commit.error().text();
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%P", root_commit->text()}), "");
  auto head = Oid::parse(git(root_, {"rev-parse", "HEAD"}));
  auto merge = repo.commit_tree(*tree, {*root_commit, *head}, "two parents");
  ASSERT_TRUE(merge) << merge.error().text();
  // %P prints the parents in the order stored in the commit, separated by spaces, so this fixes
  // their order and not just which ones there are.
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%P", merge->text()}), root_commit->text() + " " + head->text());
}

class ReviewRefsTest : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    commit_files({{"a.txt", "base\n"}}, "base");
    base_ = *Oid::parse(git(root_, {"rev-parse", "HEAD"}));
    commit_files({{"a.txt", "head\n"}}, "head");
    head_ = *Oid::parse(git(root_, {"rev-parse", "HEAD"}));
  }
  // Starting values only, replaced by SetUp before a test body runs. head_ is initialised from
  // base_, so base_ has to be declared first.
  Oid base_ = *Oid::parse(std::string(40, '0'));
  Oid head_ = base_;
};

TEST_F(ReviewRefsTest, HeadRecordsChainOntoTheirBases) {
  Repo repo = open();
  std::string ref = snapshot::heads_ref(kStream);
  auto first = repo.record_head(ref, head_, base_);
  ASSERT_TRUE(first) << first.error().text();
  auto parents = git(root_, {"log", "-1", "--format=%P", first->text()});
  ASSERT_EQ(parents.find(' '), std::string::npos) << "the first record has its base as its only parent";
  // That parent is not base_ itself but a commit made to stand for it: it has the base's tree, and
  // its message names the base's id.
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%B", parents}), "base " + base_.text());
  EXPECT_EQ(git(root_, {"rev-parse", parents + "^{tree}"}), git(root_, {"rev-parse", base_.text() + "^{tree}"}));
  // In a raw commit the headers end at the first empty line, so the message starts two characters
  // after the place where "\n\n" is found.
  EXPECT_EQ(git(root_, {"cat-file", "commit", first->text()}).substr(
                git(root_, {"cat-file", "commit", first->text()}).find("\n\n") + 2),
            "head " + head_.text() + "\nbase " + base_.text());
  EXPECT_EQ(git(root_, {"diff", "--name-only", parents, first->text()}), "a.txt");

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto second = repo.record_head(ref, head_, base_);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  auto second_parents = git(root_, {"log", "-1", "--format=%P", second->text()});
  // The previous record comes first among the parents. With a single parent there is no space,
  // find gives npos, and substr takes the whole id.
  EXPECT_EQ(second_parents.substr(0, second_parents.find(' ')), first->text());
  EXPECT_EQ(git(root_, {"rev-parse", ref}), second->text());
}

TEST_F(ReviewRefsTest, AHeadsRefMovedMeanwhileIsNotOverwritten) {
  Repo repo = open();
  std::string ref = snapshot::heads_ref(kStream);
  ASSERT_TRUE(repo.record_head(ref, head_, base_));
  // Someone else moves the ref between our read and our update: emulate by a stale expectation.
  auto stale = repo.update_ref(ref, head_, base_);
  // The ref holds the record commit made above, not base_, so the expected value does not match
  // and the update must be refused.
  EXPECT_FALSE(stale);
  EXPECT_NE(git(root_, {"rev-parse", ref}), head_.text());
}

TEST_F(ReviewRefsTest, AdoptsTheTreeOfAReportedCommit) {
  // The trailing newline is accepted, as it would come with a command's output. The result is a
  // new commit with the given message and Quorvell as its author; only the tree is taken from the
  // reported commit.
  auto adopted = open().adopt_snapshot(head_.text() + "\n", std::nullopt, "turn 2 end");
  ASSERT_TRUE(adopted) << adopted.error().text();
  EXPECT_EQ(adopted->tree.text(), git(root_, {"rev-parse", "HEAD^{tree}"}));
  EXPECT_TRUE(adopted->skipped.empty());
  EXPECT_EQ(git(root_, {"log", "-1", "--format=%s|%P|%an", adopted->commit.text()}), "turn 2 end||Quorvell");
  auto bad = open().adopt_snapshot("nonsense", std::nullopt, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "nonsense is not a git object id");
}

TEST_F(ReviewRefsTest, MovesRefsFromTheOlderPrefix) {
  Repo repo = open();
  auto none = repo.migrate_refs();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);

  git(root_, {"update-ref", "refs/driftlane/streams/s1", head_.text()});
  git(root_, {"update-ref", "refs/driftlane/heads/s2", head_.text()});
  git(root_, {"update-ref", "refs/quorvell/heads/s2", base_.text()});  // already moved once
  auto moved = repo.migrate_refs();
  ASSERT_TRUE(moved) << moved.error().text();
  // Both older refs count, s2 included although its new name was already taken. There the existing
  // value, base_, wins over head_, and the older ref is still removed, so a repeated move does not
  // undo a later one.
  EXPECT_EQ(*moved, 2u);
  EXPECT_EQ(git(root_, {"rev-parse", "refs/quorvell/streams/s1"}), head_.text());
  EXPECT_EQ(git(root_, {"rev-parse", "refs/quorvell/heads/s2"}), base_.text());
  EXPECT_EQ(git(root_, {"for-each-ref", "refs/driftlane/"}), "");
}

}  // namespace
}  // namespace qv_git
