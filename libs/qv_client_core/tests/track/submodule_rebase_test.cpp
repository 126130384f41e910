// A branch rebased together with its submodules, on real checkouts with local
// bare origins for the checkout and each submodule.

#include "qv_client_core/track/submodule_rebase.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "submodule_world.hpp"

namespace qv_client_core::track::submodules {
namespace {

using namespace qv_client_core::testing;
using qv_testing::git;

// Each case lets the teammate push to origin first, prepares the branch "topic", notes the heads,
// and calls rebase_with_submodules once. It ends in an error text, in a successful result that
// lists conflicting files, or in a finished rebase. After the first two, the top level, ext and a
// checked-out lib must be where they were; after the last, they must agree with the new head.
TEST(RebaseWithSubmodules, RebasesTheBranchAndTheSubmodulesItMoves) {
  struct Case {
    std::string name;
    std::function<void(SubmoduleWorld&)> prepare;  // on "topic", after the teammate's top-level commit
    std::vector<std::string> conflicts;
    std::string failure;  // empty: succeeds; "%" stands for the first ten characters of origin/main's lib pointer
    // Afterwards: the top level sits on origin/main, and lib is rebased onto its new recorded commit.
    bool rebased = false;
    // Read only when rebased is set: lib's own commit must then have been replayed, not just left
    // at a recorded commit.
    bool lib_rebased = false;
  };
  auto mate_lib = [](SubmoduleWorld& w, const std::string& content) {
    return mate_moves_sub(w, w.lib_, "lib", "m.txt", content);
  };
  // The teammate moves ext and lib, and records both on the top origin's main.
  auto mate_both = [](SubmoduleWorld& w, const std::string& lib_file, const std::string& lib_content) {
    // The cases commit x.txt in ext, so y.txt cannot clash and ext rebases without conflict; what
    // happens to lib decides the outcome.
    std::string ext = w.mate_moves(w.ext_, "y.txt", "y\n");
    std::string lib = w.mate_moves(w.lib_, lib_file, lib_content);
    w.mate_records(w.top_, {{"ext", ext}, {"lib", lib}});
    git(w.work(), {"fetch", "-q", "origin"});
  };
  const std::vector<Case> cases = {
      {"no pointer moved: the submodules in step follow",
       [](SubmoduleWorld& w) {
         // This commit touches no submodule, so only the target moves a pointer, and ext has to
         // follow it.
         SubmoduleWorld::commit_in(w.work(), "t.txt", "t\n", "topic");
         mate_moves_sub(w, w.ext_, "ext", "x.txt", "x\n");
       },
       {}, "", true, false},
      {"nothing to rebase: the submodule holds what the target records",
       [](SubmoduleWorld& w) { work_in(w, "lib", "l.txt", "l\n"); }, {}, "", true, false},
      {"a submodule new on the branch",
       [](SubmoduleWorld& w) {
         fs::path fresh = w.origin_of("fresh", {{"f.txt", "f\n"}});
         // The add stages both the pointer and .gitmodules, so the commit below needs no add.
         // origin/main records nothing at "fresh", so there is no target pointer to rebase onto.
         git(w.work(), with_file_protocol({"submodule", "add", "-q", fresh.string(), "fresh"}));
         git(w.work(), {"commit", "-q", "-m", "fresh"});
       },
       {}, "", true, false},
      {"the submodule's work goes onto what the target records",
       [&](SubmoduleWorld& w) {
         work_in(w, "lib", "l.txt", "l\n");
         // l.txt and m.txt are added by sibling commits in lib, so replaying one on the other
         // cannot conflict.
         mate_lib(w, "m\n");
       },
       {}, "", true, true},
      {"merge commits",
       [&](SubmoduleWorld& w) {
         work_in(w, "lib", "l.txt", "l\n");
         // Starts side before the commit that moved lib, so both branches hold a commit the other
         // lacks and the merge is a real one.
         git(w.work(), {"switch", "-q", "-c", "side", "HEAD~1"});
         SubmoduleWorld::commit_in(w.work(), "s.txt", "s\n", "side");
         git(w.work(), {"switch", "-q", "topic"});
         git(w.work(), {"merge", "-q", "--no-ff", "-m", "merge side", "side"});
         mate_lib(w, "m\n");
       },
       {}, "the branch has merge commits; rebase it by hand, then bring its submodules in step"},
      {"the second submodule conflicts: the first is put back",
       [&](SubmoduleWorld& w) {
         work_in(w, "ext", "x.txt", "x\n");
         // Both sides change the middle line of a.txt from "two", so lib cannot be replayed. The
         // expected path carries the submodule's folder in front: lib/a.txt.
         work_in(w, "lib", "a.txt", "one\nmine\nthree\n");
         mate_both(w, "a.txt", "one\ntheirs\nthree\n");
       },
       {"lib/a.txt"}, ""},
      {"a moved submodule that is not checked out",
       [&](SubmoduleWorld& w) {
         work_in(w, "lib", "l.txt", "l\n");
         mate_lib(w, "m\n");
         // Comes last because work_in needs the checkout. It empties lib, so lib_before stays
         // empty below and the checks of lib's head are skipped.
         git(w.work(), {"submodule", "deinit", "-q", "-f", "lib"});
       },
       {}, "lib is not checked out here, so its commits cannot be moved"},
      {"a target pointer off the submodule's target",
       [&](SubmoduleWorld& w) {
         work_in(w, "lib", "l.txt", "l\n");
         fs::path mate = w.clone_of(w.lib_, "mate-lib");
         git(mate, {"switch", "-q", "-c", "side"});
         std::string side = SubmoduleWorld::commit_in(mate, "s.txt", "s\n", "side");
         git(mate, {"push", "-q", "origin", "side"});
         // mate_moves reuses this same "mate-lib" clone and commits on whatever branch it is on,
         // so it must be back on main. Otherwise m.txt would land on side.
         git(mate, {"switch", "-q", "main"});
         w.mate_moves(w.lib_, "m.txt", "m\n");
         w.mate_records(w.top_, {{"lib", side}});
         git(w.work(), {"fetch", "-q", "origin"});
       },
       {}, "lib: origin/main records %, which is not on the submodule's target"},
      {"a submodule away from the commit the branch records: the one rebased before it is put back",
       [&](SubmoduleWorld& w) {
         work_in(w, "ext", "x.txt", "x\n");
         work_in(w, "lib", "l.txt", "l\n");
         mate_both(w, "m.txt", "m\n");
         // Steps lib back to the commit before l.txt while topic still records the one with it.
         // This detached place is what lib_before holds, so the refusal must leave it there.
         git(w.work() / "lib", {"switch", "-q", "--detach", "HEAD~1"});
       },
       {}, "lib is not checked out at the commit the branch records; update it first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmoduleWorld w;
    git(w.work(), {"switch", "-q", "-c", "topic"});
    // mate_records looks for a clone named "mate-" plus the origin's stem, so for top.git it
    // reuses this folder and builds on the commit pushed here. topic already exists by then, so
    // origin/main is ahead of it in every case.
    fs::path mate = w.clone_of(w.top_, "mate-top");
    SubmoduleWorld::commit_in(mate, "m.txt", "m\n", "mate");
    git(mate, {"push", "-q", "origin", "main"});
    git(w.work(), {"fetch", "-q", "origin"});
    c.prepare(w);
    // Taken after prepare, so "before" means the state the call finds, not the state of a new
    // world.
    const std::string top_before = w.head_of(w.work());
    const std::string lib_before = fs::exists(w.work() / "lib" / ".git") ? w.head_of(w.work() / "lib") : "";
    const std::string ext_before = w.head_of(w.work() / "ext");

    auto rebased = rebase_with_submodules(w.open(w.work()), "origin/main");
    if (!c.failure.empty()) {
      std::string want = c.failure;
      if (auto at = want.find('%'); at != std::string::npos) {
        // Reads the pointer from the fetched origin/main, the same ref the call was given, since
        // commit ids differ from run to run.
        want.replace(at, 1, git(w.work(), {"rev-parse", "origin/main:lib"}).substr(0, 10));
      }
      EXPECT_EQ(failure_of(rebased), want);
    } else {
      // A failed ASSERT leaves the whole test, so later cases do not run; going on would read a
      // value that is not there.
      ASSERT_TRUE(rebased) << rebased.error().text();
      EXPECT_EQ(*rebased, c.conflicts);
    }
    if (!c.rebased) {
      EXPECT_EQ(w.head_of(w.work()), top_before);
      if (!lib_before.empty()) EXPECT_EQ(w.head_of(w.work() / "lib"), lib_before);
      EXPECT_EQ(w.head_of(w.work() / "ext"), ext_before);
      continue;
    }
    // The merge base equals origin/main exactly when origin/main is an ancestor of HEAD.
    EXPECT_EQ(git(w.work(), {"merge-base", "HEAD", "origin/main"}), git(w.work(), {"rev-parse", "origin/main"}));
    EXPECT_EQ(git(w.work(), {"branch", "--show-current"}), "topic");
    // Every submodule sits at what the new head records.
    for (const char* sub : {"lib", "ext"}) EXPECT_EQ(w.head_of(w.work() / sub), w.recorded(w.work(), sub)) << sub;
    if (c.lib_rebased) {
      // work_in made one commit in lib, so its replayed copy must have the target's pointer as its
      // parent. A lib merely moved to the target would fail here.
      EXPECT_EQ(git(w.work() / "lib", {"rev-parse", "HEAD~1"}), git(w.work(), {"rev-parse", "origin/main:lib"}));
    } else if (!lib_before.empty()) {
      EXPECT_EQ(w.head_of(w.work() / "lib"), w.recorded(w.work(), "lib"));
    }
    // A submodule with another commit checked out than the index records would show up here as
    // modified.
    EXPECT_EQ(git(w.work(), {"status", "--porcelain", "--untracked-files=no"}), "");
  }
}

// With two old and two new commits they pair by position, so "a" gives "a2". With two old and one
// new nothing says which was dropped, so rewritten stays empty and "a" gives the new head "b2", as
// any unknown commit does.
TEST(PlanOf, PairsCommitsOnlyWhenTheRebaseKeptTheirNumber) {
  auto same = plan_of({"a", "b"}, {"a2", "b2"}, "b2");
  EXPECT_EQ(same.for_commit("a"), "a2");
  EXPECT_EQ(same.for_commit("b"), "b2");
  EXPECT_EQ(same.for_commit("other"), "b2");
  auto dropped = plan_of({"a", "b"}, {"b2"}, "b2");
  EXPECT_EQ(dropped.for_commit("a"), "b2");
  EXPECT_TRUE(dropped.rewritten.empty());
}

}  // namespace
}  // namespace qv_client_core::track::submodules
