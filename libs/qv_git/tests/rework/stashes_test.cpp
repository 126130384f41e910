/*
 * Counts changed lines, discards and restores changes, and makes, lists, applies and drops
 * stashes, on a repository whose base commit holds three one-line files. A discard becomes a stash
 * commit that is then taken off the list, so the id it returns is what restore_discarded needs to
 * bring the files back. Listed stashes are also addressed by id, and stash_name turns an id into
 * its present position. Applying an entry is refused when a path it would write has changed since,
 * and conflicts come back as a list of paths.
 */
#include <gtest/gtest.h>

#include "qv_git/rework.hpp"
#include "rework/rework_fixture.hpp"

namespace qv_git::testing {
namespace {

using rework::Stash;

class StashesTest : public ReworkFixture {
 protected:
  void SetUp() override {
    ReworkFixture::SetUp();
    commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"old.txt", "old\n"}}, "base");
  }
  std::string stash_list() { return git(root_, {"stash", "list", "--format=%H %gs"}); }
};

TEST_F(StashesTest, LineCountsFromHeadToTheWorkTree) {
  // a.txt gains two lines, b.txt loses its only one, and the renamed file is counted under its new
  // path as {0, 0}. bin.dat is staged, so it is its binary content that keeps it out of the
  // counts, whereas untracked.txt is out because git does not track it.
  write_file(root_ / "a.txt", "a\nadded\nadded\n");
  write_file(root_ / "b.txt", "");
  write_file(root_ / "bin.dat", std::string("\0\1\2", 3));
  git(root_, {"add", "bin.dat"});
  git(root_, {"mv", "old.txt", "new.txt"});
  write_file(root_ / "untracked.txt", "u\n");
  using Counts = std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(ok(rework::change_counts(open())), (Counts{{"a.txt", {2, 0}}, {"b.txt", {0, 1}}, {"new.txt", {0, 0}}}));
  // Without a commit there is no head to compare with, and the answer is an empty map, not an
  // error.
  fresh();
  EXPECT_EQ(ok(rework::change_counts(open())), Counts{});
}

TEST_F(StashesTest, DiscardedChangesComeBackByTheirId) {
  write_file(root_ / "a.txt", "changed\n");
  write_file(root_ / "untracked.txt", "new\n");
  write_file(root_ / "b.txt", "kept\n");
  const std::string others = git(root_, {"stash", "list"});
  Repo repo = open();
  auto id = ok(rework::discard(repo, {"a.txt", "untracked.txt"}));
  ASSERT_TRUE(id);
  EXPECT_EQ(read_file(root_ / "a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(root_ / "untracked.txt"));
  EXPECT_EQ(read_file(root_ / "b.txt"), "kept\n") << "only the paths given are discarded";
  EXPECT_EQ(stash_list(), others) << "the discard is off the stash list";
  // The entry's commit can still be read by its id after leaving the list, and the restore relies
  // on that.
  EXPECT_EQ(git(root_, {"show", "-s", "--format=%s", *id}), "On main: Quorvell: discarded");
  ok(rework::restore_discarded(repo, *id));
  EXPECT_EQ(read_file(root_ / "a.txt"), "changed\n");
  EXPECT_EQ(read_file(root_ / "untracked.txt"), "new\n");
}

TEST_F(StashesTest, DiscardingNothingMakesNoEntry) {
  Repo repo = open();
  EXPECT_EQ(ok(rework::discard(repo, {})), std::nullopt);
  EXPECT_EQ(ok(rework::discard(repo, {"a.txt"})), std::nullopt);
  write_file(root_ / "c.txt", "c\n");
  // The author's own entry is now the newest on the list. A discard that finds nothing to do must
  // not take it for one it just made and drop it.
  ok(rework::stash(repo, std::nullopt));
  const std::string listed = stash_list();
  EXPECT_EQ(ok(rework::discard(repo, {"a.txt"})), std::nullopt);
  EXPECT_EQ(stash_list(), listed) << "the newest entry of the author's stays";
}

TEST_F(StashesTest, DiscardingTheNewPathOfARenameRestoresTheOldOne) {
  git(root_, {"mv", "old.txt", "new.txt"});
  // A rename is old.txt deleted and new.txt added. Undoing only the named half would leave the
  // deletion staged and old.txt missing.
  ok(rework::discard(open(), {"new.txt"}));
  EXPECT_EQ(read_file(root_ / "old.txt"), "old\n");
  EXPECT_FALSE(fs::exists(root_ / "new.txt"));
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
}

TEST_F(StashesTest, ARestoredDiscardGivesBackWhatWasStagedAndWhatWasNot) {
  git(root_, {"mv", "old.txt", "new.txt"});
  write_file(root_ / "a.txt", "a\nstaged\n");
  write_file(root_ / "added.txt", "added\n");
  write_file(root_ / "b.txt", "b\nstaged, not discarded\n");
  git(root_, {"add", "a.txt", "added.txt", "b.txt"});
  write_file(root_ / "new.txt", "old\nworking\n");
  write_file(root_ / "a.txt", "a\nstaged\nworking\n");
  write_file(root_ / "added.txt", "added\nworking\n");
  write_file(root_ / "untracked.txt", "u\n");
  auto state = [&] {
    // The two diffs tell staged changes from unstaged ones, so a restore that put everything into
    // the work tree alone would differ. They show no content of untracked files, so untracked.txt
    // is read separately at the end.
    return git(root_, {"status", "--porcelain"}) + "\n" + git(root_, {"diff", "--cached"}) + "\n" +
           git(root_, {"diff"});
  };
  const std::string before = state();
  Repo repo = open();
  auto id = ok(rework::discard(repo, {"new.txt", "a.txt", "added.txt", "untracked.txt"}));
  ASSERT_TRUE(id);
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "M  b.txt") << "what was not discarded stays staged";
  EXPECT_EQ(read_file(root_ / "old.txt"), "old\n");
  ok(rework::restore_discarded(repo, *id));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(read_file(root_ / "untracked.txt"), "u\n");
}

TEST_F(StashesTest, AStagedDeletionIsDiscardedAndComesBack) {
  git(root_, {"rm", "-q", "a.txt"});
  Repo repo = open();
  auto id = ok(rework::discard(repo, {"a.txt"}));
  ASSERT_TRUE(id);
  EXPECT_EQ(read_file(root_ / "a.txt"), "a\n");
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
  EXPECT_EQ(stash_list(), "");
  ok(rework::restore_discarded(repo, *id));
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
}

// A deletion comes back staged as it was, whether or not other changes are
// discarded beside it.
TEST_F(StashesTest, StagedDeletionsComeBackStaged) {
  struct Case {
    const char* name;
    std::vector<std::string> removed;
    bool with_edit;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"one deletion alone", {"a.txt"}, false, "D  a.txt"},
      {"two deletions alone", {"a.txt", "b.txt"}, false, "D  a.txt\nD  b.txt"},
      {"a deletion beside an edit", {"a.txt"}, true, "D  a.txt\n M old.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"old.txt", "old\n"}}, "base");
    std::vector<std::string> args = {"rm", "-q", "--"};
    args.insert(args.end(), c.removed.begin(), c.removed.end());
    git(root_, args);
    std::vector<std::string> discarded = c.removed;
    if (c.with_edit) {
      write_file(root_ / "old.txt", "edited\n");
      discarded.push_back("old.txt");
    }
    const std::string before = git(root_, {"status", "--porcelain"});
    // The first column is the index, the second the work tree. A D in the first must come back
    // there, while the edit of old.txt was not staged and belongs in the second.
    ASSERT_EQ(before, c.status);
    Repo repo = open();
    auto id = ok(rework::discard(repo, discarded));
    ASSERT_TRUE(id);
    EXPECT_EQ(git(root_, {"status", "--porcelain"}), "");
    for (const std::string& path : c.removed) EXPECT_TRUE(fs::exists(root_ / path)) << path;
    ok(rework::restore_discarded(repo, *id));
    EXPECT_EQ(git(root_, {"status", "--porcelain"}), before);
  }
}

TEST_F(StashesTest, ARestoreOverAPathStagedAgainSinceIsRefusedAndChangesNothing) {
  write_file(root_ / "a.txt", "staged\n");
  write_file(root_ / "untracked.txt", "u\n");
  git(root_, {"add", "a.txt"});
  Repo repo = open();
  auto id = ok(rework::discard(repo, {"a.txt", "untracked.txt"}));
  ASSERT_TRUE(id);
  write_file(root_ / "a.txt", "staged since\n");
  git(root_, {"add", "a.txt"});
  auto restored = rework::restore_discarded(repo, *id);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().text(), "a.txt changed here since: commit, stash or discard that first");
  // There is no line for untracked.txt: the restore was refused as a whole and did not write the
  // entry's other file, though nothing stood in that one's way.
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "M  a.txt");
  EXPECT_EQ(read_file(root_ / "a.txt"), "staged since\n");
}

// Once the files are discarded the id is all that brings them back, even when
// taking the entry off the list fails half way (git drops the entry from the
// list and then fails to delete the stash ref).
TEST_F(StashesTest, ADiscardWhoseDropFailsStillGivesItsId) {
  write_file(root_ / "a.txt", "precious\n");
  // Only deleting refs/stash is refused, since creating it has to work for the discard to make its
  // entry at all. That entry is the sole one, so dropping it means deleting the ref.
  refuse_ref_updates("refs/stash");
  Repo repo = open();
  auto id = rework::discard(repo, {"a.txt"});
  allow_ref_updates();
  ASSERT_TRUE(id) << id.error().text();
  ASSERT_TRUE(*id);
  EXPECT_EQ(read_file(root_ / "a.txt"), "a\n");
  ok(rework::restore_discarded(repo, **id));
  EXPECT_EQ(read_file(root_ / "a.txt"), "precious\n");
}

TEST_F(StashesTest, StashingSetsChangesAsideWhole) {
  Repo repo = open();
  // An empty list names no path and stashes nothing, while nullopt below stands for the whole work
  // tree.
  EXPECT_FALSE(ok(rework::stash(repo, std::vector<std::string>{})));
  EXPECT_EQ(stash_list(), "");
  write_file(root_ / "a.txt", "changed\n");
  write_file(root_ / "untracked.txt", "new\n");
  EXPECT_TRUE(ok(rework::stash(repo, std::nullopt)));
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "") << "untracked files go too";
  write_file(root_ / "a.txt", "again\n");
  write_file(root_ / "b.txt", "stays\n");
  EXPECT_TRUE(ok(rework::stash(repo, std::vector<std::string>{"a.txt"})));
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), " M b.txt");
  EXPECT_FALSE(ok(rework::stash(repo, std::vector<std::string>{"a.txt"})));
}

TEST(StashListTest, DescriptionsGiveBranchAndMessage) {
  struct Case {
    std::string line;
    std::optional<Stash> expected;
  };
  // The fields, separated by \x1f, are id, time in seconds and description. Times come out in
  // milliseconds, so 10 becomes 10000. The branch ends at the first colon; a description of
  // another shape becomes the message whole. A time that is no number or a missing field drops the
  // line. Literals are split after \x1f where the next character is a hex digit, which the escape
  // would swallow.
  const std::vector<Case> cases = {
      {"id1\x1f" "10\x1fWIP on main: abc1234 subject", Stash{"id1", "main", 10000, ""}},
      {"id2\x1f+7\x1fOn topic: my message: with colon", Stash{"id2", "topic", 7000, "my message: with colon"}},
      {"id3\x1f" "1\x1fOn (no branch): detached", Stash{"id3", std::nullopt, 1000, "detached"}},
      {"id4\x1f" "1\x1f" "autostash", Stash{"id4", std::nullopt, 1000, "autostash"}},
      {"id5\x1f" "1\x1fOn main without colon", Stash{"id5", std::nullopt, 1000, "On main without colon"}},
      {"id6\x1fsoon\x1fOn main: x", std::nullopt},
      {"id7\x1f" "1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = rework::read_stashes(c.line + "\r\n");
    if (c.expected) {
      ASSERT_EQ(found.size(), 1u) << c.line;
      EXPECT_EQ(found[0], *c.expected) << c.line;
    } else {
      EXPECT_TRUE(found.empty()) << c.line;
    }
  }
}

TEST_F(StashesTest, StashesAreNamedByPositionAndBroughtBack) {
  Repo repo = open();
  write_file(root_ / "a.txt", "first\n");
  ok(rework::stash(repo, std::nullopt));
  write_file(root_ / "b.txt", "second\n");
  ok(rework::stash(repo, std::nullopt));
  auto entries = ok(rework::stashes(repo));
  // Newest first: entries[0] holds only the b.txt change, because the first stash had already put
  // a.txt back.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].branch, "main");
  EXPECT_EQ(entries[0].message, "");
  EXPECT_EQ(ok(rework::stash_name(repo, entries[0].id)), "stash@{0}");
  EXPECT_EQ(ok(rework::stash_name(repo, entries[1].id)), "stash@{1}");
  EXPECT_EQ(failure_text(rework::stash_name(repo, "nosuch")), "that stash is gone");

  write_file(root_ / "a.txt", "changed here\n");
  auto before = untouched();
  EXPECT_EQ(failure_text(rework::unstash(repo, entries[1].id, true)),
            "a.txt changed here since: commit, stash or discard that first");
  EXPECT_EQ(untouched(), before);
  git(root_, {"checkout", "--", "a.txt"});

  // An empty list of paths means the entry went in without conflict. The last argument keeps the
  // entry on the list when true and takes it off when false.
  EXPECT_EQ(ok(rework::unstash(repo, entries[1].id, true)), std::vector<std::string>{});
  EXPECT_EQ(read_file(root_ / "a.txt"), "first\n");
  EXPECT_EQ(ok(rework::stashes(repo)).size(), 2u) << "kept on the list";
  git(root_, {"checkout", "--", "a.txt"});
  EXPECT_EQ(ok(rework::unstash(repo, entries[0].id, false)), std::vector<std::string>{});
  EXPECT_EQ(read_file(root_ / "b.txt"), "second\n");
  EXPECT_EQ(ok(rework::stashes(repo)).size(), 1u) << "popped";
  // The pop moved this entry from stash@{1} to stash@{0}. Its id still finds it, where a
  // remembered position would not.
  ok(rework::drop_stash(repo, entries[1].id));
  EXPECT_EQ(ok(rework::stashes(repo)), std::vector<Stash>{});
  EXPECT_EQ(failure_text(rework::drop_stash(repo, entries[1].id)), "that stash is gone");
  EXPECT_EQ(failure_text(rework::unstash(repo, entries[1].id, false)), "that stash is gone");
}

TEST_F(StashesTest, AnUntrackedFolderClashesWithTheEntrysFilesBelowIt) {
  write_file(root_ / "dir" / "inside.txt", "stashed\n");
  Repo repo = open();
  ok(rework::stash(repo, std::nullopt));
  // The two files do not share a path, and git status by default reports an untracked folder as
  // dir/ alone. The folder is enough for a clash, and the error names the entry's file below it.
  write_file(root_ / "dir" / "other.txt", "here\n");
  auto id = ok(rework::stashes(repo)).front().id;
  EXPECT_EQ(failure_text(rework::unstash(repo, id, true)),
            "dir/inside.txt changed here since: commit, stash or discard that first");
}

TEST_F(StashesTest, AStashThatConflictsGivesItsPaths) {
  write_file(root_ / "a.txt", "stashed\n");
  git(root_, {"add", "a.txt"});
  Repo repo = open();
  ok(rework::stash(repo, std::nullopt));
  commit_files({{"a.txt", "committed\n"}}, "later");
  auto id = ok(rework::stashes(repo)).front().id;
  // Stash and head both changed the same line of a.txt since the base, so applying ends in a
  // conflict. That is a success that gives the paths, not an error. The work tree was clean, so
  // nothing refused it beforehand.
  EXPECT_EQ(ok(rework::unstash(repo, id, true)), std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace qv_git::testing
