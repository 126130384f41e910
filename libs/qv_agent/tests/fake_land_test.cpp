// The scripted agent landing a branch from the program's landing text, with
// real git: a checkout of a bare origin whose submodule has a bare origin too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_fixture.hpp"
#include "scoped_env.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"
#include "../src/fake_land.hpp"

namespace qv_agent {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

// "origin.git" with main holding README.md and the submodule "lib" from
// "lib.git"; its clone "checkout" on the branch feature, one commit ahead of
// main, which moves the submodule to its own new commit when asked.
struct Landing {
  // Members are destroyed in reverse order, so env goes before the folder that HOME points into;
  // keep the folder declared first.
  qv_testing::TempDir folder;
  testing::ScopedEnv env;
  fs::path root, checkout, origin, lib_origin;
  // Full commit ids: base and lib_base are read from the fresh clone, head and lib_head once the
  // feature commits are made. When the submodule does not move, lib_head equals lib_base.
  std::string base, head, lib_base, lib_head;

  explicit Landing(bool moves_lib) {
    root = fs::canonical(folder.path());
    // This file and HOME have to be in place before the first git call: commits take their author
    // from it, and init names the first branch main, the name that the later pushes and checks
    // rely on.
    write_file(root / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.test\n[init]\n\tdefaultBranch = main\n");
    env.set("HOME", root.string()).set("GIT_CONFIG_NOSYSTEM", "1");
    // Submodules on this disk are cloned only where the file protocol is allowed.
    env.set("GIT_CONFIG_COUNT", "1").set("GIT_CONFIG_KEY_0", "protocol.file.allow").set("GIT_CONFIG_VALUE_0", "always");
    checkout = root / "checkout";
    origin = root / "origin.git";
    lib_origin = root / "lib.git";
    fs::create_directories(root / "lib-seed");
    write_file(root / "lib-seed" / "lib.txt", "one\n");
    git(root / "lib-seed", {"init", "-q"});
    git(root / "lib-seed", {"add", "-A"});
    git(root / "lib-seed", {"commit", "-q", "-m", "lib"});
    // By default git refuses a push to a branch that is checked out. A bare repository has no
    // working tree, so its main can be pushed to.
    git(root, {"clone", "-q", "--bare", "lib-seed", "lib.git"});
    fs::create_directories(root / "seed");
    write_file(root / "seed" / "README.md", "# Demo\n");
    git(root / "seed", {"init", "-q"});
    // The submodule is recorded under the absolute path of lib.git, so in the clone made below its
    // own origin is that bare repository, whose main the test inspects.
    git(root / "seed", {"submodule", "add", "-q", lib_origin.string(), "lib"});
    git(root / "seed", {"add", "-A"});
    git(root / "seed", {"commit", "-q", "-m", "first"});
    git(root, {"clone", "-q", "--bare", "seed", "origin.git"});
    // Recursing fills lib at the commit the seed recorded and leaves it on a detached HEAD, so a
    // submodule that moves has to be given a branch of its own first.
    git(root, {"clone", "-q", "--recurse-submodules", origin.string(), "checkout"});
    base = git(checkout, {"rev-parse", "HEAD"});
    lib_base = git(checkout / "lib", {"rev-parse", "HEAD"});
    git(checkout, {"switch", "-q", "-c", "feature"});
    if (moves_lib) {
      git(checkout / "lib", {"switch", "-q", "-c", "feature"});
      write_file(checkout / "lib" / "lib.txt", "two\n");
      git(checkout / "lib", {"commit", "-q", "-am", "lib two"});
    }
    lib_head = git(checkout / "lib", {"rev-parse", "HEAD"});
    write_file(checkout / "feature.txt", "feature\n");
    // This stages feature.txt and, when lib has a new commit, the submodule's new id too. The
    // commit inside lib therefore has to come before this one.
    git(checkout, {"add", "-A"});
    git(checkout, {"commit", "-q", "-m", "feature"});
    head = git(checkout, {"rev-parse", "HEAD"});
  }

  // Someone else's commit on the main of `bare`, pushed from a clone of their own.
  std::string pushed_elsewhere(const fs::path& bare, const std::string& name) {
    // Nothing here fetches into the checkout, so its origin/main stays at the old commit and a
    // plain push of its feature no longer fast-forwards. The name becomes a folder under root and
    // must be unused, since clone refuses a folder with content.
    git(root, {"clone", "-q", bare.string(), name});
    write_file(root / name / "other.txt", "other\n");
    git(root / name, {"add", "other.txt"});
    git(root / name, {"commit", "-q", "-m", "other"});
    git(root / name, {"push", "-q", "origin", "main"});
    return git(root / name, {"rev-parse", "HEAD"});
  }
  // A commit on the checkout's own main that the branch lacks.
  std::string committed_on_local_main() {
    // Afterwards main and feature each have one commit on top of base, so neither contains the
    // other and main cannot fast-forward. The checkout is put back on feature before returning,
    // which is where the agent is expected to start.
    git(checkout, {"switch", "-q", "main"});
    write_file(checkout / "other.txt", "other\n");
    git(checkout, {"add", "other.txt"});
    git(checkout, {"commit", "-q", "-m", "other"});
    std::string id = git(checkout, {"rev-parse", "HEAD"});
    git(checkout, {"switch", "-q", "feature"});
    return id;
  }

  // The landing run's prompt as the program builds it, its landing text
  // naming the submodule's line when one is given.
  std::string prompt(const std::string& target, const std::string& lib_line) const {
    // The parser test below reads this same sentence shape: a count, the branch, the target and a
    // closing full stop. The count is fixed at 1 because feature is one commit ahead.
    std::string text = "1 commits land from feature onto " + target + ".";
    if (!lib_line.empty()) {
      text += " The branch records commits in 1 submodules, which land with it, each on its own target: " + lib_line + ".";
    }
    return "Land the branch feature (head " + head + ") on " + target + ": every review gate in Quorvell passes. " + text +
           " Follow the ship skill, which says how this project lands. fake lands Every look reads the pull requests "
           "as they are now. Report with the report_check tool of the quorvell MCP server, check \"landing\": pass "
           "once it has landed (" + target + " has the branch's commits).";
  }
  std::string lib_line(const std::string& path, const std::string& target) const {
    // Here the id is cut to its first ten characters, while the prompt gives the branch's head in
    // full. The target stands between "onto " and the closing bracket.
    return path + " (commit " + lib_head.substr(0, 10) + ", on branch feature, 1 commits onto " + target + ")";
  }
};

// Each case builds its own repositories, moves a target if asked, lets the agent run on the
// prompt, then compares the verdict, the summary and where three main branches ended: the
// origin's, the checkout's and the submodule origin's.
TEST(FakeLand, TheAgentLandsTheBranchOnlyForwardSubmodulesFirst) {
  enum class Moved { nothing, origin, local_main, lib_origin };
  // With outside the submodule still gets its new commit, but the landing text calls it ../lib, a
  // path that leaves the checkout.
  enum class Lib { none, origin_main, outside };
  struct Case {
    std::string name;
    std::string target;
    Lib lib;
    Moved moved;             // before the landing, by someone else
    // This selects between two ways for a local target to move: as a mere branch name, or together
    // with the files in the working tree. The refusals differ accordingly in the table.
    bool on_target = false;  // the checkout has the local target checked out
    std::string verdict;
    std::vector<std::string> said;  // each within the summary
    // Where the targets end: "head", "base", or "moved" for what moved them before.
    std::string origin_main, local_main, lib_main;
  };
  // In "a submodule whose target moved" the push of lib is rejected and the origin's main stays at
  // base: had the outer branch landed first, its main would record a submodule commit that lib's
  // main lacks. In the last row lib's own target is fine, yet lib_main also stays at base, so the
  // names are checked before the first push.
  const Case cases[] = {
      {"a remote target", "origin/main", Lib::none, Moved::nothing, false, "pass", {"landed feature on origin/main"},
       "head", "base", "base"},
      {"a local target", "main", Lib::none, Moved::nothing, false, "pass", {"landed feature on main"}, "base", "head", "base"},
      {"a local target checked out", "main", Lib::none, Moved::nothing, true, "pass", {"landed feature on main"}, "base",
       "head", "base"},
      {"a remote target that moved", "origin/main", Lib::none, Moved::origin, false, "fail", {"[rejected]"}, "moved",
       "base", "base"},
      {"a local target that moved", "main", Lib::none, Moved::local_main, false, "fail",
       {"main moved since the branch left it; rebase onto it first"}, "base", "moved", "base"},
      {"a local checked-out target that moved", "main", Lib::none, Moved::local_main, true, "fail",
       {"Not possible to fast-forward"}, "base", "moved", "base"},
      {"a submodule", "origin/main", Lib::origin_main, Moved::nothing, false, "pass", {"landed feature on origin/main"},
       "head", "base", "head"},
      {"a submodule whose target moved", "origin/main", Lib::origin_main, Moved::lib_origin, false, "fail",
       {"lib: ", "[rejected]"}, "base", "base", "moved"},
      {"a submodule outside the checkout", "origin/main", Lib::outside, Moved::nothing, false, "fail",
       {"../lib: not a path inside the checkout"}, "base", "base", "base"},
      // Nothing moves when any name would not do, the submodule listed before it included.
      {"an option-like target", "-f", Lib::origin_main, Moved::nothing, false, "fail",
       {"A branch name cannot start with “-”."}, "base", "base", "base"},
  };
  for (const Case& c : cases) {
    Landing world(c.lib != Lib::none);
    std::string moved;
    if (c.moved == Moved::origin) moved = world.pushed_elsewhere(world.origin, "other");
    if (c.moved == Moved::lib_origin) moved = world.pushed_elsewhere(world.lib_origin, "other-lib");
    if (c.moved == Moved::local_main) moved = world.committed_on_local_main();
    // This comes after committed_on_local_main, which ends on feature and would undo the switch.
    if (c.on_target) git(world.checkout, {"switch", "-q", "main"});
    std::string line = c.lib == Lib::origin_main ? world.lib_line("lib", "origin/main")
                       : c.lib == Lib::outside   ? world.lib_line("../lib", "origin/main")
                                                 : "";
    auto [verdict, summary] = testing::reported(world.checkout, world.prompt(c.target, line), "landing");
    EXPECT_EQ(verdict, c.verdict) << c.name << ": " << summary;
    for (const std::string& part : c.said) EXPECT_TRUE(summary.contains(part)) << c.name << ": " << summary;
    // Turns a word from the table into a commit id. For "a remote target", "head" for the origin
    // gives world.head and "base" for the local main gives world.base. A word other than "head" or
    // "moved" means base. The two ids are parameters so that the same words serve the submodule,
    // with lib_base and lib_head.
    auto id = [&](const std::string& end, const std::string& base, const std::string& head) {
      return end == "head" ? head : end == "moved" ? moved : base;
    };
    // Asks the bare repository itself, since the checkout's origin/main is only its last known
    // copy.
    EXPECT_EQ(git(world.origin, {"rev-parse", "main"}), id(c.origin_main, world.base, world.head)) << c.name;
    EXPECT_EQ(git(world.checkout, {"rev-parse", "main"}), id(c.local_main, world.base, world.head)) << c.name;
    EXPECT_EQ(git(world.lib_origin, {"rev-parse", "main"}), id(c.lib_main, world.lib_base, world.lib_head)) << c.name;
    // The switch to main had removed feature.txt from the working tree. Its return shows that the
    // files followed the branch; moving the branch name alone would leave them behind.
    if (c.on_target && c.verdict == "pass") {
      EXPECT_EQ(qv_testing::read_file(world.checkout / "feature.txt"), "feature\n") << c.name;
    }
  }
}

TEST(FakeLand, TheLandingTextIsReadWithItsSubmodulesLines) {
  using fake::LandingText;
  using fake::SubmoduleToLand;
  struct Case {
    std::string prompt;
    std::optional<LandingText> text;
  };
  // The names are chosen to trip a simple search: "release/1.2" holds a full stop, "vendor/my lib"
  // a space and "origin/ma)in" a bracket, and each must come back whole. A submodule with no
  // target branch is still listed, with an empty target. In the last case the submodule's bracket
  // never closes, and the whole text is refused instead of being returned without its submodule.
  const Case cases[] = {
      {"Land it. 2 commits land from feature/x onto release/1.2. Follow the skill.",
       LandingText{.branch = "feature/x", .target = "release/1.2"}},
      {"3 commits land from b onto origin/main. The branch records commits in 2 submodules, which land with it, each "
       "on its own target: vendor/my lib (commit 0123456789, on branch b, 1 commits onto origin/ma)in); "
       "tools (commit abcdef0123, on no branch, no target branch). Then report.",
       LandingText{.branch = "b",
                   .target = "origin/main",
                   .submodules = {{.path = "vendor/my lib", .commit = "0123456789", .target = "origin/ma)in"},
                                  {.path = "tools", .commit = "abcdef0123", .target = std::nullopt}}}},
      {"Land the branch b on main.", std::nullopt},
      {"1 commits land from b onto main", std::nullopt},
      {"1 commits land from b onto main. The branch records commits in 1 submodules, which land with it, each on its "
       "own target: lib (commit 0123456789, on branch b, 1 commits onto main",
       std::nullopt},
  };
  // An empty optional equals only another empty one, so a partly read text fails the cases that
  // expect none.
  for (const Case& c : cases) EXPECT_EQ(fake::landing_text(c.prompt), c.text) << c.prompt;
}

}  // namespace
}  // namespace qv_agent
