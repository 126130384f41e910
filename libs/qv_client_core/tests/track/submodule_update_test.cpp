// Submodule checkouts moved to a commit and brought in step with what their
// parent records, on real checkouts with local bare origins for the checkout
// and each submodule.

#include "qv_client_core/track/submodules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "submodule_world.hpp"

namespace qv_client_core::track::submodules {
namespace {

using namespace qv_client_core::testing;
using qv_testing::git;

// Each case prepares a commit and leaves lib on main, away from it; move_to must then put lib's
// HEAD on that commit. The branch name afterwards shows the choice made: a local branch already at
// the commit, with the preferred name winning, else main fast-forwarded when its upstream holds
// the commit, else a detached HEAD.
TEST(MoveTo, KeepsTheCheckoutOnABranchWhereItCan) {
  struct Case {
    std::string name;
    std::function<std::string(SubmoduleWorld&)> prepare;  // the commit to move to
    std::optional<std::string> prefer;
    std::string branch;  // afterwards; empty: detached
  };
  const std::vector<Case> cases = {
      {"two branches there, one named like the top level's",
       [](SubmoduleWorld& w) {
         fs::path lib = w.work() / "lib";
         git(lib, {"switch", "-q", "-c", "first"});
         std::string made = SubmoduleWorld::commit_in(lib, "n.txt", "n\n", "new");
         // "first" and "topic" now both point at the new commit, so only the preferred name can
         // decide between them.
         git(lib, {"branch", "topic"});
         git(lib, {"switch", "-q", "main"});
         return made;
       },
       "topic", "topic"},
      {"a commit of the upstream ahead of HEAD is a fast-forward",
       [](SubmoduleWorld& w) {
         std::string made = w.mate_moves(w.lib_, "c.txt", "c\n");
         // Brings the commit into lib beforehand. The next case leaves this out, so there move_to
         // has to get the commit from origin itself; both end on main.
         git(w.work() / "lib", {"fetch", "-q"});
         return made;
       },
       std::nullopt, "main"},
      {"a commit the teammate has not fetched yet", [](SubmoduleWorld& w) { return w.mate_moves(w.lib_, "c.txt", "c\n"); },
       std::nullopt, "main"},
      {"a commit off the upstream is checked out detached",
       [](SubmoduleWorld& w) {
         fs::path lib = w.work() / "lib";
         git(lib, {"switch", "-q", "-c", "off"});
         std::string made = SubmoduleWorld::commit_in(lib, "o.txt", "o\n", "off");
         git(lib, {"switch", "-q", "main"});
         // Needs -D, as the commit is merged nowhere. After this no branch and no upstream holds
         // it, though the object is still in the repository and can be checked out.
         git(lib, {"branch", "-q", "-D", "off"});
         return made;
       },
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmoduleWorld w;
    const std::string commit = c.prepare(w);
    auto moved = move_to(w.open(w.work() / "lib"), commit, c.prefer);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(w.head_of(w.work() / "lib"), commit);
    // git prints nothing here for a detached HEAD, which is why an empty branch in the table means
    // detached.
    EXPECT_EQ(git(w.work() / "lib", {"branch", "--show-current"}), c.branch);
  }
}

// Each case prepares a world, reads lib's head and the commit the checkout records for it, then
// calls update_submodules. lib must end at the recorded commit, on top of it with its local commit
// replayed, or, when refused or left out, exactly where it was.
TEST(UpdateSubmodules, BringsEachNamedSubmoduleInStep) {
  struct Case {
    std::string name;
    std::function<void(SubmoduleWorld&)> prepare;
    std::vector<std::string> paths;
    std::string text;     // the report, "%" standing for the first ten characters of lib's recorded commit
    std::string failure;  // or the refusal
    bool lib_moves = false;
  };
  // The merge advances the checkout's main and with it the recorded pointer, but leaves lib's own
  // HEAD behind.
  auto recorded_moves = [](SubmoduleWorld& w) {
    mate_moves_sub(w, w.lib_, "lib", "c.txt", "c\n");
    git(w.work(), {"merge", "-q", "--ff-only", "origin/main"});
  };
  auto diverged = [&](SubmoduleWorld& w) {
    // The local commit stays unrecorded by the checkout. It and the teammate's c.txt commit share
    // a parent, so lib has diverged, yet the two files differ and the rebase goes through.
    SubmoduleWorld::commit_in(w.work() / "lib", "l.txt", "l\n", "local");
    recorded_moves(w);
    git(w.work() / "lib", {"fetch", "-q"});
  };
  auto clashing = [](SubmoduleWorld& w) {
    // Both commits rewrite the middle line of a.txt, so unlike in diverged the replay must
    // conflict.
    SubmoduleWorld::commit_in(w.work() / "lib", "a.txt", "one\nmine\nthree\n", "local");
    mate_moves_sub(w, w.lib_, "lib", "a.txt", "one\ntheirs\nthree\n");
    git(w.work(), {"merge", "-q", "--ff-only", "origin/main"});
  };
  // In the second case lib is behind but the list of paths is empty: nothing moves and the report
  // is empty, so no paths does not mean all of them.
  const std::vector<Case> cases = {
      {"in step", {}, {"lib", "ext"}, "", "", false},
      {"no paths", recorded_moves, {}, "", "", false},
      {"missing and fetched", recorded_moves, {"lib"}, "lib: updated to %", "", true},
      {"behind and moved",
       [&](SubmoduleWorld& w) {
         recorded_moves(w);
         git(w.work() / "lib", {"fetch", "-q"});
       },
       {"lib"}, "lib: updated to %", "", true},
      {"diverged and rebased", diverged, {"lib"}, "lib: rebased onto %", "", true},
      {"diverged with changes",
       [&](SubmoduleWorld& w) {
         diverged(w);
         // Edits a tracked file without committing it; the same history without this edit is
         // rebased in the case above.
         write_file(w.work() / "lib" / "a.txt", "changed\n");
       },
       {"lib"}, "", "lib has uncommitted changes; commit them first", false},
      {"conflicts", clashing, {"lib"}, "", "rebasing lib conflicts in lib/a.txt; nothing changed", false},
      {"no history in common",
       [](SubmoduleWorld& w) {
         fs::path mate = w.clone_of(w.lib_, "mate-lib");
         // An orphan branch starts without a parent, so the commit made on it shares no ancestor
         // with lib's main.
         git(mate, {"switch", "-q", "--orphan", "alone"});
         std::string alone = SubmoduleWorld::commit_in(mate, "z.txt", "z\n", "alone");
         // Must be pushed, or the fetch in lib below could not bring in the commit that the
         // checkout is about to record.
         git(mate, {"push", "-q", "origin", "alone"});
         w.mate_records(w.top_, {{"lib", alone}});
         git(w.work(), {"pull", "-q", "--ff-only"});
         git(w.work() / "lib", {"fetch", "-q"});
       },
       {"lib"}, "", "lib has no history in common with the branch", false},
      {"a submodule folder that is a link out of the checkout",
       [](SubmoduleWorld& w) {
         fs::rename(w.work() / "ext", w.home() / "ext-away");
         // The checkout still records "ext" and the path still opens as a folder, so a check of
         // the name alone would accept it; the folder it leads to lies outside.
         fs::create_directory_symlink(w.home() / "ext-away", w.work() / "ext");
       },
       {"ext"}, "", "ext is not a submodule of this checkout", false},
      {"a path out of the checkout", recorded_moves, {"../lib"}, "", "../lib is not a submodule of this checkout", false},
      {"an absolute path", recorded_moves, {"/lib"}, "", "/lib is not a submodule of this checkout", false},
      {"a later path that is no submodule stops the first too", recorded_moves, {"lib", "README.md"}, "",
       "README.md is not a submodule of this checkout", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmoduleWorld w;
    // The in-step case has no prepare, and calling an empty std::function throws.
    if (c.prepare) c.prepare(w);
    const std::string before = w.head_of(w.work() / "lib");
    // Read after prepare, as that may have moved the pointer; it fills the "%" and is the commit
    // lib is checked against.
    const std::string recorded = w.recorded(w.work(), "lib");
    auto updated = update_submodules(w.work().string(), c.paths);
    if (c.failure.empty()) {
      ASSERT_TRUE(updated) << updated.error().text();
      std::string want = c.text;
      if (auto at = want.find('%'); at != std::string::npos) want.replace(at, 1, recorded.substr(0, 10));
      EXPECT_EQ(*updated, want);
    } else {
      EXPECT_EQ(failure_of(updated), c.failure);
    }
    const std::string after = w.head_of(w.work() / "lib");
    // Covers the refusals as well. With the paths lib and README.md, lib is behind and could be
    // updated, so an unchanged head shows that the bad second path is found before the first is
    // moved.
    if (!c.lib_moves) {
      EXPECT_EQ(after, before);
    } else if (c.text.find("rebased") != std::string::npos) {
      // There is one local commit, so after the replay its parent is the recorded commit, and main
      // has moved along with it.
      EXPECT_EQ(git(w.work() / "lib", {"rev-parse", "HEAD~1"}), recorded);
      EXPECT_EQ(git(w.work() / "lib", {"branch", "--show-current"}), "main");
    } else {
      EXPECT_EQ(after, recorded);
    }
    // git keeps REBASE_HEAD while a rebase is stopped at a commit. Checked for each case, it shows
    // that the conflicting one leaves no half-done rebase in lib.
    EXPECT_NE(git_status(w.work() / "lib", {"rev-parse", "-q", "--verify", "REBASE_HEAD"}), 0);
  }
}

}  // namespace
}  // namespace qv_client_core::track::submodules
