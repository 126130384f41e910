// Stable patch ids computed in the process are git's `patch-id --stable`,
// byte for byte, over diffs of every shape and every kind of repository.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../../src/driver/diff_reader.hpp"
#include "../../src/fingerprint_diffs.hpp"
#include "driver/git_starts.hpp"
#include "driver/object_fixture.hpp"
#include "git_fixture.hpp"
#include "qv_git/ops.hpp"
#include "qv_testing/git_kinds.hpp"
#include "qv_testing/scoped_env.hpp"

namespace qv_git::testing {
namespace {

// `add -A` stages additions, edits and deletions alike, so a step only has to change the work
// tree. `--allow-empty` is needed by the step that changes nothing: without it git refuses that
// commit and exits with an error.
void commit_all(const fs::path& at, const std::string& message) {
  git(at, {"add", "-A"});
  git(at, {"commit", "-q", "--allow-empty", "-m", message});
}

// Adds or removes the three execute bits and leaves the others as they are. Git records only
// whether a file is executable, so this moves an entry between 100644 and 100755 with no change of
// content.
void chmod_x(const fs::path& file, bool on) {
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  on ? fs::perm_options::add : fs::perm_options::remove);
}

// Both ends are included: lines_of(1, 3) is "1\n2\n3\n". A `first` above `last` gives an empty
// text.
std::string lines_of(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += std::to_string(i) + "\n";
  return text;
}

// A commit of each shape a patch can take, on top of the checked-out commit.
void add_patches(const fs::path& at) {
  // `name` becomes the commit's message; `change` edits the work tree, or the index too where it
  // runs `git mv`.
  struct Step {
    std::string name;
    std::function<void()> change;
  };
  // The order matters, as each step works on what the earlier ones left: `long` becomes `longer`,
  // then `longest`, which the symbolic link is later pointed at. A step put in or moved must keep
  // those names in place.
  const std::vector<Step> steps = {
      {"files of every kind",
       [&] {
         write_file(at / "text", lines_of(1, 20));
         write_file(at / "no newline", "x");
         write_file(at / "mode", "m\n");
         // The length is given because the text starts with a NUL, at which a plain literal would
         // end. That NUL is also what makes git treat the file as binary.
         write_file(at / "binary", std::string("\0b", 2));
         write_file(at / "long", lines_of(1, 50));
       }},
      {"a mode change", [&] { chmod_x(at / "mode", true); }},
      {"a mode change then a text change",
       [&] {
         // `mode` sorts before `text`, so the patch has an entry with a mode change and no hunk,
         // followed directly by one with a hunk.
         chmod_x(at / "mode", false);
         write_file(at / "text", lines_of(1, 21));
       }},
      {"a rename", [&] { git(at, {"mv", "long", "longer"}); }},
      {"a rename with an edit",
       [&] {
         git(at, {"mv", "longer", "longest"});
         // One line more than the fifty already there, so the two files stay alike enough for git
         // to pair them as a rename with a hunk.
         write_file(at / "longest", lines_of(1, 51));
       }},
      {"no newline at the end", [&] { write_file(at / "no newline", "y"); }},
      {"a newline added at the end", [&] { write_file(at / "no newline", "y\n"); }},
      {"a file of one line", [&] { write_file(at / "single", "one\n"); }},
      {"a deletion", [&] { fs::remove(at / "single"); }},
      {"nothing", [] {}},
      {"a binary change then a text change",
       [&] {
         write_file(at / "binary", std::string("\0c", 2));
         write_file(at / "text", lines_of(0, 21));
       }},
      {"several files, white space in lines and names",
       [&] {
         write_file(at / "text", "top\n" + lines_of(1, 4) + lines_of(6, 21));
         // Leading and trailing blanks, a tab and a carriage return sit in the line, and a space
         // in the name, since patch ids leave white space out of what they hash.
         write_file(at / "with space", "  spaced \t out  \r\n");
       }},
      {"a symbolic link", [&] { fs::create_symlink("text", at / "pointer"); }},
      {"a symbolic link moved", [&] {
         // The old link has to go first, as create_symlink fails on a path that exists.
         fs::remove(at / "pointer");
         fs::create_symlink("longest", at / "pointer");
       }},
      {"a link that becomes a file", [&] {
         // Removed first, because opening a link for writing follows it, and the text would land
         // in `longest`. Git shows such a change of type as a deletion and a creation of the same
         // path.
         fs::remove(at / "pointer");
         write_file(at / "pointer", "not a link\n");
       }},
  };
  for (const Step& step : steps) {
    step.change();
    commit_all(at, step.name);
  }
  // A merge that only joins, and one that changes what it merges.
  const std::string branch = git(at, {"rev-parse", "--abbrev-ref", "HEAD"});
  // Starting two commits back gives the side branch a history of its own. It adds one new file, so
  // the merge joins without conflict and its result needs no change.
  git(at, {"checkout", "-q", "-b", "side-a", "HEAD~2"});
  write_file(at / "side", "side\n");
  commit_all(at, "side");
  git(at, {"checkout", "-q", branch});
  git(at, {"merge", "-q", "--no-ff", "-m", "join", "side-a"});
  // HEAD is now the first merge, and HEAD~1 follows its first parent, so this branch starts from
  // the main line as it was before the join.
  git(at, {"checkout", "-q", "-b", "side-b", "HEAD~1"});
  write_file(at / "evil", "e\n");
  commit_all(at, "e");
  git(at, {"checkout", "-q", branch});
  // `--no-commit` leaves the merge open, so that `text` can be overwritten before commit_all
  // closes it. The merge commit then holds a `text` found in neither parent, which is what git's
  // combined diff of a merge shows.
  git(at, {"merge", "-q", "--no-ff", "--no-commit", "side-b"});
  write_file(at / "text", "evil\n");
  commit_all(at, "evil merge");
}

// What `git show` piped into `git patch-id --stable` says, in its order.
std::vector<std::pair<std::string, std::string>> gits(const fs::path& at, const std::vector<std::string>& commits) {
  // The format writes a `commit <sha>` line before each patch, from which patch-id learns whose
  // patch follows. A commit without a patch gets no line from patch-id, so the result can be
  // shorter than `commits`.
  process::Command show{.program = "git", .args = {"-C", at.string(), "show", "--format=commit %H", "--patch"}};
  show.args.insert(show.args.end(), commits.begin(), commits.end());
  auto shown = process::run(show);
  EXPECT_TRUE(shown && shown->status.success());
  process::Command patch_id{.program = "git", .args = {"-C", at.string(), "patch-id", "--stable"}};
  patch_id.stdin_ = process::Stdio::pipe;
  auto ids = process::run(patch_id, shown->out);
  EXPECT_TRUE(ids && ids->status.success());
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(std::string(ids->out.begin(), ids->out.end()));
  // patch-id prints the patch id first and the commit second; the pair is turned round to match
  // what Repo::patch_ids returns.
  for (std::string patch, commit; lines >> patch >> commit;) pairs.emplace_back(commit, patch);
  return pairs;
}

// Leaves out commits without a patch and keeps the order of the rest, as patch-id's own output
// does, so the two lists can be compared whole.
std::vector<std::pair<std::string, std::string>> patches_of(const std::vector<ops::CommitWithPatch>& read) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& each : read) {
    if (each.patch) pairs.emplace_back(each.commit.sha, *each.patch);
  }
  return pairs;
}

class PatchIdKindsTest : public ::testing::TestWithParam<qv_testing::GitKind> {};

TEST_P(PatchIdKindsTest, AreGitsStablePatchIdsWithoutStartingIt) {
  TempDir dir;
  const fs::path at = GetParam().make(dir.path() / "kind");
  add_patches(at);
  const std::string listed = git(at, {"rev-list", "--reverse", "HEAD"});
  std::vector<std::string> commits;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) commits.push_back(line);
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo) << repo.error().text();

  // Both results start as empty lists because they are assigned inside the block that sets the
  // environment and looked at after it.
  Result<std::vector<std::pair<std::string, std::string>>> ids = std::vector<std::pair<std::string, std::string>>();
  Result<std::vector<ops::CommitWithPatch>> with_records = std::vector<ops::CommitWithPatch>();
  {
    // The trace is on for these two calls alone. The reference answer from gits() runs `show` and
    // `patch-id` itself, and inside this block it would spoil the zero counts below.
    qv_testing::ScopedEnv env;
    env.set("GIT_TRACE2_EVENT", (dir.path() / "trace").string());
    ids = repo->patch_ids(commits);
    with_records = repo->commits_with_patch_ids(commits);
  }
  ASSERT_TRUE(ids) << ids.error().text();
  ASSERT_TRUE(with_records) << with_records.error().text();
  const auto expected = gits(at, commits);
  // Two empty lists would compare equal, so a floor on the count keeps the comparisons below from
  // passing on nothing.
  EXPECT_GE(expected.size(), 15u) << "the table's commits have patches";
  EXPECT_EQ(*ids, expected);
  EXPECT_EQ(patches_of(*with_records), expected);
  EXPECT_EQ(started_with(dir.path() / "trace", "patch-id"), 0u);
  EXPECT_EQ(started_with(dir.path() / "trace", "show"), 0u) << "the records come from the long-lived diff-tree";
  EXPECT_LE(started_with(dir.path() / "trace", "diff-tree"), 2u) << "one long-lived diff-tree for each";
}

// The fingerprint's diff of the modified files, read by the long-lived
// diff-tree, gives what each file's own git diff gives.
TEST_P(PatchIdKindsTest, FingerprintsReadTheirDiffWithoutStartingIt) {
  TempDir dir;
  const fs::path at = GetParam().make(dir.path() / "kind");
  // Taken before the patches are added, so it can serve as the fixed far end of the wider
  // comparisons.
  const std::string start = git(at, {"rev-parse", "HEAD"});
  add_patches(at);
  std::vector<std::string> commits = {start};
  // `--first-parent` keeps to the main line, so each commit listed is a child of the one before
  // it. The range leaves out `start`, which is why the list begins with it.
  std::istringstream lines(git(at, {"rev-list", "--reverse", "--first-parent", start + "..HEAD"}));
  for (std::string line; std::getline(lines, line);) commits.push_back(line);
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo) << repo.error().text();
  using fingerprint::detail::Diffs;
  for (std::size_t i = 1; i < commits.size(); ++i) {
    // Each commit is compared with its predecessor, for a small diff, and with the start, for one
    // that grows. For i = 1 both are the same pair.
    for (const std::string& from : {commits[i - 1], start}) {
      SCOPED_TRACE(from + ".." + commits[i]);
      const Oid a = *Oid::parse(from), b = *Oid::parse(commits[i]);
      Result<fingerprint::Fingerprint> together = fingerprint::Fingerprint();
      {
        qv_testing::ScopedEnv env;
        env.set("GIT_TRACE2_EVENT", (dir.path() / "trace").string());
        together = fingerprint::detail::fingerprint(*repo, a, b, Diffs::together);
      }
      // Run after the trace is off again, because this way of reading may start a git diff for
      // each file, and those must not be counted.
      auto alone = fingerprint::detail::fingerprint(*repo, a, b, Diffs::one_per_file);
      ASSERT_TRUE(together) << together.error().text();
      ASSERT_TRUE(alone) << alone.error().text();
      EXPECT_EQ(together->to_hex(), alone->to_hex());
    }
  }
  EXPECT_EQ(started_with(dir.path() / "trace", std::vector<std::string>{"diff", "--diff-filter=M"}), 0u) << "a git diff of its own";
  // The bound holds over all the pairs together, so the diff-tree has to be kept from one
  // fingerprint to the next.
  EXPECT_LE(started_with(dir.path() / "trace", std::vector<std::string>{"diff-tree", "--diff-filter=M"}), 1u) << "one long-lived diff-tree";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PatchIdKindsTest, ::testing::ValuesIn(qv_testing::git_kinds()),
                         qv_testing::git_kind_name);

class PatchIdTest : public ::testing::Test {
 protected:
  // Always builds at the same path, so a test that calls it twice must first remove the earlier
  // repository.
  fs::path made() {
    const fs::path at = dir_.path() / "work";
    fs::create_directories(at);
    git(at, {"init", "-q", "-b", "main"});
    write_file(at / "start", "start\n");
    commit_all(at, "start");
    add_patches(at);
    return at;
  }
  // Oldest first, with the merged side branches among them, as they can be reached from HEAD. The
  // last entry is HEAD itself.
  std::vector<std::string> all_commits(const fs::path& at) {
    std::vector<std::string> commits;
    std::istringstream lines(git(at, {"rev-list", "--reverse", "HEAD"}));
    for (std::string line; std::getline(lines, line);) commits.push_back(line);
    return commits;
  }
  TempDir dir_;
};

// A reader stopped and then killed while it is asked gives the read to git.
TEST_F(PatchIdTest, ADiffReaderKilledMidReadGivesGitsAnswer) {
  const fs::path at = made();
  const auto commits = all_commits(at);
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo);
  // One small read starts the reader, so that there is a process to stop.
  ASSERT_TRUE(repo->patch_ids({commits.back()}));
  auto pids = driver::diff_reader_pids(*repo);
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids.front(), SIGSTOP);
  // Empty until the thread assigns it. It is read only after the join, which orders the write
  // before the checks.
  std::optional<Result<std::vector<std::pair<std::string, std::string>>>> ids;
  std::jthread reading([&] { ids = repo->patch_ids(commits); });
  // The read is under way once its request fills the stopped reader's pipe or waits on its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(pids.front(), SIGKILL);
  reading.join();
  ASSERT_TRUE(*ids) << (*ids).error().text();
  EXPECT_EQ(**ids, gits(at, commits));
  // Holds whether the pool is left with no reader or with a new one; only the killed process must
  // not be listed still.
  EXPECT_NE(driver::diff_reader_pids(*repo), pids);
}

// A patch id names the change whatever the user's diff settings, read by the
// long-lived diff-tree or beside the log's records alike.
TEST_F(PatchIdTest, AreTheSameWhateverTheDiffSettings) {
  const fs::path at = made();
  const auto commits = all_commits(at);
  // Taken before the settings are written, so these are the ids under git's defaults.
  const auto expected = gits(at, commits);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"diff.noprefix", "true"}, {"diff.suppressBlankEmpty", "true"}, {"diff.algorithm", "patience"},
           {"diff.renames", "false"}, {"diff.context", "5"}, {"diff.interHunkContext", "4"}}) {
    // The settings add up: none is undone, and the repository is opened with all of them in force.
    git(at, {"config", key, value});
  }
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo);
  auto ids = repo->patch_ids(commits);
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, expected);
  auto with_records = repo->commits_with_patch_ids(commits);
  ASSERT_TRUE(with_records) << with_records.error().text();
  EXPECT_EQ(patches_of(*with_records), expected);
}

// A repository moved away under its reader, or whose git folder became a
// file, is git's error, and its reader is ended, never asked on.
TEST_F(PatchIdTest, ARepositoryGoneUnderItsReaderIsGitsError) {
  for (const bool as_file : {false, true}) {
    SCOPED_TRACE(as_file ? "git folder replaced by a file" : "repository moved away");
    const fs::path at = made();
    const auto commits = all_commits(at);
    auto repo = Repo::open(at);
    ASSERT_TRUE(repo);
    // This read must succeed first, so that a live reader is held when the repository goes.
    ASSERT_TRUE(repo->patch_ids(commits));
    ASSERT_EQ(driver::diff_reader_pids(*repo).size(), 1u);
    const fs::path away = dir_.path() / "away";
    if (as_file) {
      fs::rename(at / ".git", away);
      // A `.git` file is valid only when it points to a git folder, so git takes this text for no
      // repository.
      write_file(at / ".git", "not a repository\n");
    } else {
      fs::rename(at, away);
    }
    auto ids = repo->patch_ids(commits);
    EXPECT_FALSE(ids) << "an answer from a repository no longer there";
    if (!ids) EXPECT_NE(ids.error().text(), "");
    EXPECT_TRUE(driver::diff_reader_pids(*repo).empty());
    // Both paths must be free before the next round, which builds at `at` and renames to `away`
    // again.
    fs::remove_all(away);
    fs::remove_all(at);
  }
}

// Records read beside the patches are the log's: a Latin-1 message under an
// `encoding` header, a `gpgsig` header, a submodule link, in every kind.
class PatchIdRecordsTest : public ObjectFixture, public ::testing::WithParamInterface<qv_testing::GitKind> {};

TEST_P(PatchIdRecordsTest, AreTheLogsRecords) {
  const fs::path at = make_kind(GetParam());
  std::vector<std::string> commits;
  std::istringstream lines(git(at, {"rev-list", "--reverse", "--all"}));
  for (std::string line; std::getline(lines, line);) commits.push_back(line);
  Repo repo = open(at);
  auto read = repo.commits_with_patch_ids(commits);
  ASSERT_TRUE(read) << read.error().text();
  // A commit without a patch still has a record, so the sizes must agree before the lists are
  // walked by one index.
  ASSERT_EQ(read->size(), commits.size());
  for (std::size_t i = 0; i < commits.size(); ++i) {
    SCOPED_TRACE(commits[i]);
    auto logged = repo.log(commits[i], 1);
    ASSERT_TRUE(logged && logged->size() == 1u);
    EXPECT_EQ((*read)[i].commit, logged->front());
  }
  EXPECT_EQ(patches_of(*read), gits(at, commits));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PatchIdRecordsTest, ::testing::ValuesIn(qv_testing::git_kinds()),
                         qv_testing::git_kind_name);

// Work in the repository leaves its readers to go on: its objects are still there.
TEST_F(PatchIdTest, ACommitInTheRepositoryKeepsItsReader) {
  const fs::path at = made();
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo);
  ASSERT_TRUE(repo->patch_ids(all_commits(at)));
  const auto pids = driver::diff_reader_pids(*repo);
  ASSERT_EQ(pids.size(), 1u);
  write_file(at / "later", "later\n");
  commit_all(at, "later");
  // Listed again to take in the new commit, which was made by another process after the reader had
  // started.
  const auto commits = all_commits(at);
  auto ids = repo->patch_ids(commits);
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, gits(at, commits));
  // The same process id shows that the reader was kept, not replaced by another that would answer
  // just as well.
  EXPECT_EQ(driver::diff_reader_pids(*repo), pids);
}

// A commit the repository lacks is git's error, never a commit without a patch.
TEST_F(PatchIdTest, AMissingCommitIsGitsError) {
  const fs::path at = made();
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo);
  // Well formed as a SHA-1 id but naming no object here. It is asked for beside a commit that
  // exists, so a good answer for one must not hide the failure of the other.
  const std::string missing(40, 'e');
  auto ids = repo->patch_ids({all_commits(at).back(), missing});
  ASSERT_FALSE(ids);
  EXPECT_NE(ids.error().text().find(missing), std::string::npos) << ids.error().text();
}

}  // namespace
}  // namespace qv_git::testing
