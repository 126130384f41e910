/*
 * Brings merges, cherry-picks, rebases and reverts to a stop on conflicts, then resolves them by
 * taking a side or by finishing files edited by hand. The fixture's branches main and side clash
 * in a.txt and kOther. A stop on conflicts counts as success and carries the conflicted paths,
 * while an error means the operation was refused or had nothing to bring in. Tests that stop
 * several operations in a row abort each and switch back to main, so the next starts from a known
 * state.
 */
#include <gtest/gtest.h>

#include "qv_git/rework.hpp"
#include "rework/rework_fixture.hpp"

namespace qv_git::testing {
namespace {

constexpr const char* kBlock = "<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\n";

class StoppingTest : public StoppedFixture {};

TEST_F(StoppingTest, ConflictBlocksAreCountedInTextFilesOnly) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::uint32_t> expected;
  };
  // A block is counted by a line that starts with seven less-than signs and a space. Zero means
  // readable text with no block left, and nullopt that no count can be given. The NUL at offset
  // 8000 lies past the part that is probed, so that file still counts as text. The size limit is
  // inclusive: 8 MiB is read, one byte more is not.
  const std::vector<Case> cases = {
      {"two blocks", [](const fs::path& p) { write_file(p, std::string(kBlock) + "between\n" + kBlock); }, 2},
      {"none left", [](const fs::path& p) { write_file(p, "resolved\n"); }, 0},
      {"seven without the space", [](const fs::path& p) { write_file(p, "<<<<<<<\n<<<<<<<x\n"); }, 0},
      {"a marker on the last line", [](const fs::path& p) { write_file(p, "a\n<<<<<<< end"); }, 1},
      {"not UTF-8 but text", [](const fs::path& p) { write_file(p, "\xff\n<<<<<<< x\n"); }, 1},
      {"a NUL byte early", [](const fs::path& p) { write_file(p, std::string("a\0b\n<<<<<<< x\n", 14)); },
       std::nullopt},
      {"a NUL byte after the probe",
       [](const fs::path& p) { write_file(p, std::string(8000, 'a') + std::string(1, '\0') + "\n<<<<<<< x\n"); }, 1},
      {"over 8 MiB", [](const fs::path& p) { write_file(p, std::string(8 * 1024 * 1024 + 1, 'a')); }, std::nullopt},
      {"exactly 8 MiB", [](const fs::path& p) { write_file(p, std::string(8 * 1024 * 1024, 'a')); }, 0},
      {"missing", [](const fs::path&) {}, std::nullopt},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, std::nullopt},
      {"a link to a file is not followed",
       [](const fs::path& p) {
         write_file(p.parent_path() / "target.txt", kBlock);
         fs::create_symlink("target.txt", p);
       },
       std::nullopt},
      {"a file behind a linked folder out of the work tree",
       [](const fs::path& p) {
         // From cases/file.txt three steps up lead to the folder that holds root_, so the target
         // is outside the work tree. The file itself is no link here, only the folder above it is.
         const fs::path outside = p.parent_path().parent_path().parent_path() / "outside-cases";
         write_file(outside / "file.txt", kBlock);
         fs::remove_all(p.parent_path());
         fs::create_directory_symlink(outside, p.parent_path());
       },
       std::nullopt},
  };
  Repo repo = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = root_ / "cases" / "file.txt";
    fs::remove_all(root_ / "cases");
    fs::create_directories(root_ / "cases");
    c.make(path);
    EXPECT_EQ(rework::conflict_blocks(repo, "cases/file.txt"), c.expected);
  }
}

TEST_F(StoppingTest, TakingASideFollowsWhoseSideIsMine) {
  struct Case {
    std::string operation;
    bool mine;
    std::string expected;
  };
  // During a rebase the author's work is git's "theirs".
  const std::vector<Case> cases = {
      {"merge", true, "main\n"},
      {"merge", false, "side\n"},
      {"rebase", true, "side\n"},
      {"rebase", false, "main\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + (c.mine ? " mine" : " theirs"));
    // In the rebase rows it is side's commit that is being replayed, which is why mine gives
    // side's text there and main's in a merge.
    stop_in(c.operation);
    Repo repo = open();
    ok(rework::take_side(repo, "a.txt", c.mine));
    EXPECT_EQ(read_file(root_ / "a.txt"), c.expected);
    auto left = ok(repo.conflicts());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, kOther) << "only the path taken is resolved";
    EXPECT_EQ(failure_text(rework::take_side(repo, "a.txt", c.mine)), "a.txt is not in conflict");
    git_may_fail(root_, {c.operation, "--abort"});
    git(root_, {"switch", "-q", "-f", "main"});
  }
}

TEST_F(StoppingTest, ADeletedSideIsTakenByRemovingTheFile) {
  git(root_, {"switch", "-q", "side"});
  git(root_, {"rm", "-q", "a.txt"});
  git(root_, {"commit", "-q", "-m", "delete a"});
  git(root_, {"switch", "-q", "main"});
  git_may_fail(root_, {"merge", "side"});
  Repo repo = open();
  auto files = ok(repo.conflicts());
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].state, "UD");
  // git leaves main's a.txt in the work tree without markers, so counting blocks alone would take
  // it for resolved. The state UD, changed here and deleted on side, has to keep it in the list.
  EXPECT_EQ(failure_text(rework::finish_conflicts(repo)),
            std::string("conflicts are left in a.txt, ") + kOther) << "a deleted side is never resolved by editing";
  ok(rework::take_side(repo, "a.txt", false));
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_EQ(git(root_, {"ls-files", "--stage", "--", "a.txt"}), "");
}

TEST_F(StoppingTest, FinishingStagesNothingUntilEveryFileIsClean) {
  stop_in("merge");
  Repo repo = open();
  write_file(root_ / "a.txt", "resolved\n");
  // a.txt is free of blocks by now, but kOther is not, so neither path is cleared and both
  // conflicts remain.
  EXPECT_EQ(failure_text(rework::finish_conflicts(repo)), std::string("conflicts are left in ") + kOther);
  EXPECT_EQ(ok(repo.conflicts()).size(), 2u);
  write_file(root_ / kOther, "resolved too\n");
  ok(rework::finish_conflicts(repo));
  EXPECT_TRUE(ok(repo.conflicts()).empty());
  // The resolutions stay in the work tree, not staged.
  EXPECT_EQ(git(root_, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(read_file(root_ / "a.txt"), "resolved\n");
  // The resolution shows as an ordinary unstaged edit. The call after this one finds no conflict
  // left and still succeeds.
  EXPECT_EQ(git(root_, {"diff", "--name-only", "--", "a.txt"}), "a.txt");
  ok(rework::finish_conflicts(repo));
}

TEST_F(StoppingTest, OperationsThatStopGiveTheirConflicts) {
  const std::string conflicted = std::string("a.txt\n") + kOther;
  struct Case {
    const char* name;
    std::function<Result<std::vector<std::string>>(const Repo&)> run;
    std::string expected;  // the paths joined by line feeds, or the error
  };
  // An empty text means the operation went through or had nothing to do: main~1 is an ancestor of
  // main, so merging it changes nothing. A name that starts with a dash is refused before git
  // could read it as an option, so that error is not git's.
  const std::vector<Case> cases = {
      {"a merge", [](const Repo& r) { return rework::merge_branch(r, "side"); }, conflicted},
      {"a cherry-pick", [&](const Repo& r) { return rework::cherry_pick(r, {side_}); }, conflicted},
      {"a rebase", [](const Repo& r) { return rework::rebase_stopping(r, "side"); }, conflicted},
      {"a revert", [&](const Repo& r) { return rework::revert(r, main_ + "~1"); }, conflicted},
      {"an empty cherry-pick", [](const Repo& r) { return rework::cherry_pick(r, {}); }, ""},
      {"a clean merge", [](const Repo& r) { return rework::merge_branch(r, "main~1"); }, ""},
      {"a merge git refuses", [](const Repo& r) { return rework::merge_branch(r, "nosuch"); },
       "git merge --no-edit nosuch failed (Some(1)): merge: nosuch - not something we can merge"},
      {"an option for a branch", [](const Repo& r) { return rework::merge_branch(r, "--abort"); },
       "the ref name \"--abort\" begins with \"-\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = c.run(open());
    std::string text = ran ? [&] {
      std::string joined;
      for (const auto& path : *ran) joined += (joined.empty() ? "" : "\n") + path;
      return joined;
    }()
                           : ran.error().text();
    EXPECT_EQ(text, c.expected);
    // At most one of these is in progress, so the other aborts fail, which git_may_fail allows.
    for (const char* operation : {"merge", "rebase", "cherry-pick", "revert"}) git_may_fail(root_, {operation, "--abort"});
    git(root_, {"switch", "-q", "-f", "main"});
    git(root_, {"reset", "-q", "--hard", main_});
  }
}

TEST_F(StoppingTest, RevertingRefusesMergesAndTakesFirstCommits) {
  // The ours strategy keeps main's tree, so the merge commit is made without stopping on the
  // clash.
  git(root_, {"merge", "-q", "-s", "ours", "--no-edit", "side"});
  Repo repo = open();
  EXPECT_EQ(failure_text(rework::revert(repo, "HEAD")), "a merge commit cannot be reverted here");
  EXPECT_EQ(ok(repo.operation()), std::nullopt) << "git never ran";
  // A root commit has no parent to compare with, unlike the usual revert, and must be accepted all
  // the same.
  auto first = rework::revert(repo, git(root_, {"rev-list", "--max-parents=0", "HEAD"}));
  ASSERT_TRUE(first) << first.error().text();
}

TEST_F(StoppingTest, ACherryPickStoppedOnAnEmptyCommitSkipsItOnce) {
  // The first commit's change is here already; the second conflicts.
  git(root_, {"switch", "-q", "-c", "picks", main_ + "~1"});
  commit_files({{"c.txt", "same\n"}}, "already there");
  const std::string same = git(root_, {"rev-parse", "HEAD"});
  commit_files({{"a.txt", "picks\n"}}, "conflicting");
  const std::string clash = git(root_, {"rev-parse", "HEAD"});
  git(root_, {"switch", "-q", "main"});
  commit_files({{"c.txt", "same\n"}}, "same change here");
  // Picking `same` changes nothing on main, and git stops on such an empty pick. Only when that
  // one is skipped does the run reach `clash`, whose edit of a.txt gives the conflict expected
  // here.
  auto found = rework::cherry_pick(open(), {same, clash});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, std::vector<std::string>{"a.txt"});
}

TEST_F(StoppingTest, ACherryPickOfWhatTheBranchHoldsAlreadyIsAnErrorAndChangesNothing) {
  git(root_, {"switch", "-q", "-c", "picks", main_ + "~1"});
  commit_files({{"c.txt", "same\n"}}, "already there");
  const std::string same = git(root_, {"rev-parse", "HEAD"});
  git(root_, {"switch", "-q", "main"});
  commit_files({{"c.txt", "same\n"}}, "same change here");
  const std::string head = git(root_, {"rev-parse", "HEAD"});
  const std::string held = git(root_, {"rev-parse", "HEAD~1"});
  // `same` is another commit with a change main already has, so its pick comes out empty. `held`
  // is an ancestor of main's head and is named by its id. It is reported although it comes second,
  // and HEAD stays put in both cases.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{same}, "the branch has these changes already"},
      {{same, held}, "the branch has " + held + " already"},
  };
  for (const auto& [commits, error] : cases) {
    auto picked = rework::cherry_pick(open(), commits);
    ASSERT_FALSE(picked) << error;
    EXPECT_EQ(picked.error().text(), error);
    EXPECT_EQ(git(root_, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
  }
}

}  // namespace
}  // namespace qv_git::testing
