// Streams that wait for a checkout of their project, moving a stream into a
// checkout, which binds the branch there or makes the stream wait for one, and
// a stream started in any folder.

#include <gtest/gtest.h>

#include "engine/checkout_fixture.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkouts.hpp"

namespace qv_client_core::testing {
namespace {

class CheckoutsTest : public CheckoutFixture {
 protected:
  void SetUp() override {
    CheckoutFixture::SetUp();
    ASSERT_TRUE(engine().open_workspace(repo_.string(), 1000));
  }
};

TEST_F(CheckoutsTest, AStreamInACheckoutWaitsForAMissingOrEmptyFolder) {
  struct Case {
    fs::path path;
    std::optional<std::string> branch;
    std::string stored;  // the setting's JSON
  };
  fs::path empty = folder("empty");
  fs::path missing = world_.home.path() / "projects" / "app";
  const std::vector<Case> cases = {
      {missing, " feat ", R"({"path":")" + missing.string() + R"(","branch":"feat"})"},
      {empty, "  ", R"({"path":")" + empty.string() + R"(","branch":null})"},
      {empty, std::nullopt, R"({"path":")" + empty.string() + R"(","branch":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::optional<std::string_view> branch;
    if (c.branch) branch = *c.branch;
    auto made = track::start_stream_in_checkout(engine(), key(), " " + c.path.string() + " ", "App", branch, 2000);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->project, key());
    EXPECT_EQ(made->repo, c.path.string());
    EXPECT_EQ(made->checkout, c.stored);
    EXPECT_EQ(setting("checkout.pending:" + made->id), c.stored);
  }
  EXPECT_FALSE(fs::exists(missing)) << "the agent makes the checkout, not the engine";
}

TEST_F(CheckoutsTest, AFolderThatCannotTakeACheckoutOrAnUnknownProjectIsRefused) {
  fs::path full = folder("full", {{"a.txt", "a"}});
  write_file(world_.home.path() / "plain.txt", "x");
  struct Case {
    std::string project, path, error;
  };
  const std::vector<Case> cases = {
      {key(), "work/app", "work/app is not a full path"},
      {key(), full.string(), full.string() + " is not empty; pick another folder"},
      {key(), (world_.home.path() / "plain.txt").string(),
       (world_.home.path() / "plain.txt").string() + " is not empty; pick another folder"},
      {"git:0000", (world_.home.path() / "new").string(), "no project git:0000 on this machine"},
  };
  for (const Case& c : cases) {
    auto refused = track::start_stream_in_checkout(engine(), c.project, c.path, "App", std::nullopt, 2000);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().text(), c.error);
  }
  EXPECT_EQ(stream_count(), 0u);
}

TEST_F(CheckoutsTest, MovingInBindsAFreeBranchAndOtherwiseWaits) {
  struct Case {
    std::vector<std::string> setup;     // git arguments run in the checkout first
    std::optional<std::string> branch;  // the stream's branch afterwards
    bool waits;
    std::optional<std::string> waits_from;
  };
  const std::vector<Case> cases = {
      {{"switch", "-q", "-c", "feature"}, "feature", false, std::nullopt},
      {{}, std::nullopt, true, "feature"},  // followed already by the first stream
      {{"switch", "-q", "main"}, std::nullopt, true, "main"},
      {{"switch", "-q", "--detach"}, std::nullopt, true, std::nullopt},
  };
  fs::create_directories(repo_ / "src");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch.value_or(c.waits_from.value_or("detached")));
    if (!c.setup.empty()) git(repo_, c.setup);
    auto made = engine().new_stream("loose", std::nullopt, std::nullopt, std::nullopt, 1000);
    ASSERT_TRUE(made);
    auto moved = track::move_into(engine(), made->id, (repo_ / "src").string(), 2000);
    ASSERT_TRUE(moved) << moved.error().text();
    auto& [top, summary] = *moved;
    EXPECT_EQ(top, repo_.string());
    EXPECT_EQ(summary.repo, repo_.string());
    EXPECT_EQ(summary.project, key());
    EXPECT_EQ(summary.branch, c.branch);
    EXPECT_EQ(setting("workspace.pending:" + repo_.string()) == made->id, c.waits);
    if (c.waits) {
      EXPECT_EQ(setting("workspace.pending-from:" + repo_.string()), c.waits_from);
    }
  }
}

TEST_F(CheckoutsTest, ACheckoutClonedFromAnotherOnThisDiskTakesTheProjectsTargetNotThatCheckoutsBranch) {
  // The open checkout has no remote and is on another stream's branch, so the clone's own default is that branch.
  git(repo_, {"switch", "-q", "-c", "feature/math"});
  fs::path clone = fs::canonical(world_.home.path()) / "app-2";
  auto made = track::start_stream_in_checkout(engine(), key(), clone.string(), "UI", "feature/ui", 2000);
  ASSERT_TRUE(made) << made.error().text();
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  git(clone, {"switch", "-q", "-c", "feature/ui"});

  auto adopted = track::adopt_pending_checkout(engine(), made->id, 3000);
  ASSERT_TRUE(adopted) << adopted.error().text();
  EXPECT_EQ(*adopted, clone.string());
  auto listed = engine().streams();
  auto moved = std::ranges::find(listed, made->id, &StreamSummary::id);
  ASSERT_NE(moved, listed.end());
  EXPECT_EQ(moved->branch, "feature/ui");
  EXPECT_EQ(moved->target, "origin/main") << "main, read through the clone's remote";
  EXPECT_EQ(moved->checkout, std::nullopt);
}

TEST_F(CheckoutsTest, AStreamOfOneProjectDoesNotMoveIntoAnother) {
  auto made = engine().create_stream("mine", repo_.string(), 1000);
  ASSERT_TRUE(made);
  fs::path other = folder("other", {{"b.txt", "b\n"}});
  git(other, {"init", "-q", "-b", "main"});
  git(other, {"add", "-A"});
  git(other, {"commit", "-q", "-m", "other"});
  auto moved = track::move_into(engine(), made->id, other.string(), 2000);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), other.string() + " is a checkout of a different project");
  EXPECT_EQ(engine().meta(made->id)->repo, repo_.string());
}

TEST_F(CheckoutsTest, AStreamInAFolderStartsOnTheNamedBranchOrFollowsTheCheckout) {
  struct Case {
    fs::path path;
    std::vector<std::string> setup;  // git arguments run in the folder first, when it is a checkout
    std::optional<std::string> branch;
    std::optional<std::string> followed;  // the stream's branch
    std::vector<std::string> left_out;
  };
  fs::path plain = folder("plain", {{"main.py", "print(1)\n"}, {"id_rsa", "KEY\n"}});
  const std::vector<Case> cases = {
      {plain, {}, "   ", std::nullopt, {"id_rsa"}},  // on main, where work lands: the stream waits
      {repo_, {}, " topic ", "topic", {}},
      {repo_, {"switch", "-q", "-c", "side"}, std::nullopt, "side", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + c.branch.value_or("-"));
    if (!c.setup.empty()) git(c.path, c.setup);
    std::optional<std::string_view> branch;
    if (c.branch) branch = *c.branch;
    auto started = track::start_stream_in_folder(engine(), c.path.string(), " Try it ", branch, 2000);
    ASSERT_TRUE(started) << started.error().text();
    const StreamSummary& stream = started->stream;
    EXPECT_EQ(stream.title, "Try it");
    EXPECT_EQ(stream.repo, c.path.string());
    EXPECT_EQ(stream.project, "git:" + git(c.path, {"rev-list", "--max-parents=0", "HEAD"}));
    EXPECT_EQ(stream.branch, c.followed);
    EXPECT_EQ(started->left_out, c.left_out);
    if (c.followed) {
      EXPECT_EQ(git(c.path, {"branch", "--show-current"}), *c.followed);
    }
  }
  nlohmann::ordered_json json = engine::project::to_json(engine::project::StartedInFolder{.left_out = {"id_rsa"}});
  EXPECT_EQ(json.begin().key(), "stream");
  EXPECT_EQ(json["leftOut"], nlohmann::ordered_json::array({"id_rsa"}));
}

TEST_F(CheckoutsTest, AScratchFolderIsMadeOnlyOfAStreamIdsOwnForm) {
  engine().set_personal_root(folder_.path() / "data" / "projects");
  const std::string id = "0190A000-0000-7000-8000-00000000C0DE";
  auto scratch = track::scratch_dir(engine(), id);
  ASSERT_TRUE(scratch) << scratch.error().text();
  EXPECT_EQ(*scratch, folder_.path() / "data" / "scratch" / "0190a000-0000-7000-8000-00000000c0de");
  for (const std::string& text : {std::string("../../.ssh"), std::string("/etc"), std::string(""),
                                  id + "/../../x"}) {
    auto refused = track::scratch_dir(engine(), text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().text(), "unknown stream " + text);
  }
}

TEST_F(CheckoutsTest, TheProjectsFolderIsTheOneSetElseQuorvellAtHome) {
  EXPECT_EQ(*track::projects_dir(engine()), world_.home.path() / "Quorvell");
  ASSERT_TRUE(track::set_projects_dir(engine(), "  /srv/code  "));
  EXPECT_EQ(setting("checkout.projects_dir"), "/srv/code");
  EXPECT_EQ(*track::projects_dir(engine()), fs::path("/srv/code"));
  ASSERT_TRUE(track::set_projects_dir(engine(), ""));
  EXPECT_EQ(*track::projects_dir(engine()), fs::path()) << "an empty text is kept as it is";
}

using MoveStreamTest = CheckoutFixture;

TEST_F(MoveStreamTest, AStreamMovesToAnotherCheckoutOfItsProjectKeepingItsBranch) {
  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  fs::create_directories(clone / "src");
  auto made = engine().create_stream("Work", repo_.string(), 1000);
  ASSERT_TRUE(made);
  ASSERT_TRUE(track::bind_branch(engine(), made->id, "feature", "main", 2000));

  auto moved = track::move_stream(engine(), made->id, " " + (clone / "src").string() + " ", 3000);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->repo, clone.string());
  EXPECT_EQ(moved->project, key());
  EXPECT_EQ(moved->branch, "feature");
  EXPECT_EQ(moved->target, "main");
  EXPECT_EQ(engine().meta(made->id)->remote, std::nullopt) << "the remote stays as it was";
  auto listed = engine().projects();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_EQ((*listed)[0].workspaces.size(), 2u);
  EXPECT_EQ((*listed)[0].workspaces[0].path, clone.string()) << "used last";
  EXPECT_EQ(git(clone, {"branch", "--show-current"}), "main") << "neither checkout is touched";
}

TEST_F(MoveStreamTest, AStreamWithoutAFolderTakesTheBranchCheckedOutWhereItMoves) {
  git(repo_, {"switch", "-q", "-c", "topic"});
  std::string stream = new_stream();
  auto moved = track::move_stream(engine(), stream, repo_.string(), 3000);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->repo, repo_.string());
  EXPECT_EQ(moved->project, key());
  EXPECT_EQ(moved->branch, "topic");
}

TEST_F(MoveStreamTest, MovesThatAreRefused) {
  fs::path other = folder("other");
  git(other, {"init", "-q", "-b", "main"});
  git(other, {"commit", "-q", "--allow-empty", "-m", "other root"});
  fs::path plain = folder("plain");
  auto mine = engine().create_stream("Work", repo_.string(), 1000);
  ASSERT_TRUE(mine);
  std::string theirs = teammate_stream({.title = "theirs", .repo = repo_.string(), .project = key()});
  struct Case {
    std::string stream, folder, error;
  };
  const std::vector<Case> cases = {
      {theirs, repo_.string(), "this stream is driven from its author's machine; follow along, comment and chat here"},
      {mine->id, other.string() + "/", other.string() + "/ is a checkout of a different project"},
      {mine->id, plain.string(), plain.string() + " is not a git worktree: "},
      {"abc", repo_.string(), "unknown stream abc"},
  };
  for (const Case& c : cases) {
    auto moved = track::move_stream(engine(), c.stream, c.folder, 3000);
    ASSERT_FALSE(moved) << c.error;
    EXPECT_TRUE(moved.error().text().starts_with(c.error)) << moved.error().text();
  }
  EXPECT_EQ(engine().meta(mine->id)->repo, repo_.string());
}

}  // namespace
}  // namespace qv_client_core::testing
