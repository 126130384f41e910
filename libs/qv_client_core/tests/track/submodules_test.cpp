// Submodule checkouts following their parent: which ones move, where to, on
// which branch, and the nested ones after their parent.

#include "qv_client_core/track/submodules.hpp"

#include <gtest/gtest.h>

#include "qv_testing/git_world.hpp"

namespace qv_client_core::track::submodules {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

// Builds real repositories under the test world's home, runs the submodule calls on them and reads
// the outcome back with git itself. One test records old pointers, moves the parent on and checks
// which checkouts `follow` brings along; the other drives `move_to` alone through a table of
// starting points. `world_` is declared before `home_` and `top_` because both are initialised
// from it.
class Follow : public ::testing::Test {
 protected:
  // A repository at `folder` with one commit per text of `s.txt`; their ids.
  std::vector<std::string> history(const fs::path& folder, const std::vector<std::string>& texts) {
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    std::vector<std::string> ids;
    for (const auto& text : texts) {
      write_file(folder / "s.txt", text + "\n");
      git(folder, {"add", "-A"});
      git(folder, {"commit", "-q", "-m", text});
      ids.push_back(git(folder, {"rev-parse", "HEAD"}));
    }
    return ids;
  }
  void add(const fs::path& parent, const fs::path& origin, const std::string& path) {
    // Git refuses to clone a submodule over the file transport by default, and `-c` covers this
    // one command, so the later `submodule update` calls pass it again. The new submodule is
    // staged, not committed: the tests commit it afterwards.
    git(parent, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), path});
  }
  static std::string at(const fs::path& folder) { return git(folder, {"rev-parse", "HEAD"}); }
  static qv_git::Repo open(const fs::path& folder) { return *qv_git::Repo::open(folder); }

  qv_testing::GitWorld world_;
  fs::path home_ = fs::canonical(world_.home.path());
  fs::path top_ = world_.repo;
};

TEST_F(Follow, SubmodulesInStepMoveWithTheirParentNestedOnesAfterItAndTheRestStay) {
  const auto inner = history(home_ / "inner", {"i1", "i2"});
  const auto outer = history(home_ / "outer", {"o1"});
  add(home_ / "outer", home_ / "inner", "inner");
  git(home_ / "outer" / "inner", {"checkout", "-q", "--detach", inner[0]});
  git(home_ / "outer", {"commit", "-qam", "inner at i1"});
  const std::string outer_old = at(home_ / "outer");
  git(home_ / "outer" / "inner", {"checkout", "-q", "--detach", inner[1]});
  git(home_ / "outer", {"commit", "-qam", "inner at i2"});
  const std::string outer_new = at(home_ / "outer");
  const auto other = history(home_ / "other", {"x1", "x2"});

  add(top_, home_ / "outer", "outer");
  // `submodule add` checks out `outer` but not the submodule inside it; without this recursive
  // step `outer/inner` would be an empty folder.
  git(top_, {"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q", "--recursive"});
  add(top_, home_ / "other", "other");
  for (const auto& [path, commit] : {std::pair{"outer", outer_old}, std::pair{"other", other[0]}}) {
    git(top_ / path, {"checkout", "-q", "--detach", commit});
  }
  // Checking out `outer_old` moved `outer` alone, so its nested checkout is brought back to i1
  // here.
  git(top_ / "outer", {"-c", "protocol.file.allow=always", "submodule", "update", "-q"});
  git(top_, {"commit", "-qam", "old pointers"});
  const std::string old_top = at(top_);
  for (const auto& [path, commit] : {std::pair{"outer", outer_new}, std::pair{"other", other[1]}}) {
    git(top_ / path, {"checkout", "-q", "--detach", commit});
  }
  git(top_, {"commit", "-qam", "new pointers"});
  // Back to the old pointers with the checkouts where they were: "other" has been moved by hand.
  git(top_ / "outer", {"checkout", "-q", "--detach", outer_old});
  git(top_ / "outer", {"-c", "protocol.file.allow=always", "submodule", "update", "-q"});
  git(top_ / "other", {"checkout", "-q", "--detach", other[0]});
  write_file(top_ / "other" / "s.txt", "work\n");
  // A mixed reset moves the parent's HEAD and index and leaves the submodule checkouts alone, so
  // they now stand where its pointers say. `other` has an edited file yet counts as in step, since
  // its commit is still x1.
  git(top_, {"reset", "-q", old_top});
  const qv_git::Repo top = open(top_);
  const Pointers before = pointers(top);
  EXPECT_EQ(in_step(top), before);
  // `HEAD@{1}` is where HEAD stood before the reset above, the commit with the new pointers. The
  // checkouts are still at the old ones, which is the state `follow` starts from below.
  git(top_, {"reset", "-q", "HEAD@{1}"});

  EXPECT_EQ(follow(top, before, ""), (std::vector<std::string>{"outer", "outer/inner"}));
  EXPECT_EQ(at(top_ / "outer"), outer_new);
  EXPECT_EQ(at(top_ / "outer" / "inner"), inner[1]);
  EXPECT_EQ(at(top_ / "other"), other[0]) << "tracked changes keep it where it is";
  EXPECT_EQ(follow(top, before, ""), std::vector<std::string>{}) << "no longer at the old commits";
}

TEST_F(Follow, AMoveKeepsTheCheckoutOnABranchWhereItCan) {
  const auto ids = history(top_ / "sub", {"1", "2", "3"});
  const qv_git::Repo sub = open(top_ / "sub");
  // Both branches stand at the second commit, so the first two cases differ only in the
  // preference. No branch stands at the first commit, so the moves there end detached.
  git(top_ / "sub", {"branch", "-q", "other", ids[1]});
  git(top_ / "sub", {"branch", "-q", "preferred", ids[1]});
  struct Case {
    std::string start;  // a branch, or a commit to stand on detached
    std::string to;
    std::optional<std::string> prefer;
    std::string branch;  // where it stands after, "" when detached
  };
  const std::vector<Case> cases = {
      {"main", ids[1], "preferred", "preferred"},
      {"main", ids[1], std::nullopt, "other"},
      {"other", ids[1], std::nullopt, "other"},
      {ids[0], ids[0], std::nullopt, ""},
      {"main", ids[0], std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " to " + c.to);
    // Git will not force a branch that is checked out, so HEAD is detached before `main` is put at
    // the third commit again. Each case then starts from the same branches.
    git(top_ / "sub", {"checkout", "-q", "--detach", ids[2]});
    git(top_ / "sub", {"branch", "-q", "-f", "main", ids[2]});
    git(top_ / "sub", {"checkout", "-q", c.start});
    ASSERT_TRUE(move_to(sub, c.to, c.prefer));
    EXPECT_EQ(at(top_ / "sub"), c.to);
    EXPECT_EQ(git(top_ / "sub", {"branch", "--show-current"}), c.branch);
    EXPECT_EQ(git(top_ / "sub", {"rev-parse", "main"}), ids[2]) << "no branch is moved back";
  }
}

}  // namespace
}  // namespace qv_client_core::track::submodules
