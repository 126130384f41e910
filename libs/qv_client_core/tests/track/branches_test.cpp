// Streams on a checkout's branches: started on a new branch, on the one
// checked out, or waiting for the next; and which stream follows a branch.

#include <gtest/gtest.h>

#include <variant>

#include "engine/checkout_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using track::StreamStart;

class BranchesTest : public CheckoutFixture {};

TEST_F(BranchesTest, EachStartGivesTheStreamItsBranchOrARefusal) {
  struct Case {
    std::vector<std::string> setup;  // git arguments run first, when any
    StreamStart start;
    std::optional<std::string> branch;  // of the new stream
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{}, {StreamStart::NewBranch{" feature ", "main"}}, "feature", std::nullopt},
      {{"switch", "-q", "-c", "topic"}, {StreamStart::CurrentBranch{}}, "topic", std::nullopt},
      {{}, {StreamStart::CurrentBranch{}}, std::nullopt, "topic already has a stream; start on a new branch"},
      {{"switch", "-q", "main"}, {StreamStart::CurrentBranch{}}, std::nullopt,
       "git: main is where work lands; start on a new branch"},
      {{"switch", "-q", "--detach"}, {StreamStart::CurrentBranch{}}, std::nullopt, "git: HEAD is detached"},
      {{}, {StreamStart::Later{}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or(c.branch.value_or("later")));
    if (!c.setup.empty()) git(repo_, c.setup);
    std::size_t before = stream_count();
    auto made = engine().create_stream_on(repo_.string(), " Work ", c.start, 5000);
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text(), *c.error);
      EXPECT_EQ(stream_count(), before);
      continue;
    }
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->title, "Work");
    EXPECT_EQ(made->repo, repo_.string());
    EXPECT_EQ(made->project, key());
    EXPECT_EQ(made->branch, c.branch);
    EXPECT_EQ(made->target, c.branch ? std::optional<std::string>("main") : std::nullopt);
  }
}

TEST_F(BranchesTest, AStreamStartedLaterWaitsForTheNextBranchOfItsCheckout) {
  fs::create_directories(repo_ / "src");
  auto first = engine().create_stream_on((repo_ / "src").string(), "", {StreamStart::Later{}}, 5000);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(setting("workspace.pending:" + repo_.string()), first->id);
  EXPECT_EQ(setting("workspace.pending-from:" + repo_.string()), "main");

  git(repo_, {"switch", "-q", "--detach"});
  auto second = engine().create_stream_on(repo_.string(), "", {StreamStart::Later{}}, 6000);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(setting("workspace.pending:" + repo_.string()), second->id) << "the later wait takes the place";
  EXPECT_EQ(setting("workspace.pending-from:" + repo_.string()), std::nullopt);
}

TEST_F(BranchesTest, ANewBranchThatCannotBeMadeIsAGitError) {
  git(repo_, {"branch", "feature"});
  const std::vector<StreamStart::NewBranch> refused = {{"feature", "main"}, {"other", "no-such-start"}};
  for (const StreamStart::NewBranch& start : refused) {
    auto made = engine().create_stream_on(repo_.string(), "", {start}, 5000);
    ASSERT_FALSE(made) << start.branch;
    EXPECT_TRUE(made.error().text().starts_with("git: git switch")) << made.error().text();
  }
  EXPECT_EQ(stream_count(), 0u);
  EXPECT_EQ(git(repo_, {"branch", "--show-current"}), "main");
}

TEST_F(BranchesTest, TheStreamOfABranchIsTheOneHereThenTheOneUpdatedLast) {
  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  auto on = [&](const fs::path& folder, const std::string& branch, std::uint64_t at) {
    auto made = engine().create_stream(branch, folder.string(), 1000);
    if (!made) throw std::runtime_error(made.error().text());
    if (!engine().bind_branch(made->id, branch, std::nullopt, at)) throw std::runtime_error("bind");
    return made->id;
  };
  std::string elsewhere = on(clone, "feature", 9000);
  on(repo_, "feature", 3000);
  std::string here = on(repo_, "feature", 4000);
  on(repo_, "other", 9500);
  struct Case {
    std::string project, root, branch;
    std::optional<std::string> stream;
  };
  const std::vector<Case> cases = {
      {key(), repo_.string(), "feature", here},
      {key(), clone.string(), "feature", elsewhere},
      {key(), "/no/such/checkout", "feature", elsewhere},
      {key(), repo_.string(), "missing", std::nullopt},
      {"git:0000", repo_.string(), "feature", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine().stream_of_branch(c.project, c.root, c.branch), c.stream) << c.root << " " << c.branch;
  }
}

}  // namespace
}  // namespace qv_client_core::testing
