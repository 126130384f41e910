// Getting a teammate's project: folder names and free folders, where a
// stream's project comes from, cloning it from a local bare origin with its
// submodules, and adopting a folder that is already here.

#include "qv_client_core/track/checkout.hpp"
#include "qv_client_core/track/checkouts.hpp"

#include <gtest/gtest.h>

#include "engine/checkout_fixture.hpp"
#include "qv_testing/scoped_env.hpp"

namespace qv_client_core::testing {
namespace {

using qv_testing::read_file;
using qv_testing::ScopedEnv;

// Local submodule URLs are refused by git unless the set-up allows them; the product never does.
std::string git_allowing_files(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git(folder, std::move(args));
}

TEST(CheckoutNames, TheLastPieceOfAnAddressNamesTheFolderUnlessItWouldLeaveIt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"host:team/app.git/", "app"},
      {"/srv/repos/app/", "app"},
      {"x.git.git", "x"},
      {"https://ada:secret@example.test/team/tide-tables.git", "tide-tables"},
      {"/", std::nullopt},
      {".git", std::nullopt},
      {"", std::nullopt},
      {"host:..", std::nullopt},
      {"https://example.test/team/..", std::nullopt},
      {"https://example.test/team/.", std::nullopt},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(track::checkout::name_of(address), name) << address;
}

class CheckoutTest : public CheckoutFixture {
 protected:
  void SetUp() override {
    CheckoutFixture::SetUp();
    projects_ = fs::canonical(world_.home.path()) / "code";
    ASSERT_TRUE(track::set_projects_dir(engine(), projects_.string()));
  }
  // A bare origin of the repository, with a branch "feature" and, when asked, a submodule.
  fs::path make_origin(bool with_submodule) {
    if (with_submodule) {
      fs::path lib = folder("lib");
      git(lib, {"init", "-q", "-b", "main"});
      write_file(lib / "lib.txt", "lib\n");
      git(lib, {"add", "-A"});
      git(lib, {"commit", "-q", "-m", "lib"});
      git_allowing_files(repo_, {"submodule", "add", "-q", lib.string(), "libs/lib"});
      git(repo_, {"commit", "-q", "-m", "submodule"});
    }
    git(repo_, {"branch", "feature"});
    fs::path origin = world_.home.path() / "origin.git";
    git(world_.home.path(), {"clone", "-q", "--bare", repo_.string(), origin.string()});
    return origin;
  }
  std::string teammate(std::optional<std::string> remote, std::optional<std::string> branch,
                       std::optional<std::string> project) {
    return teammate_stream({.title = "Ada's work", .branch = std::move(branch), .project = std::move(project),
                            .remote = std::move(remote)});
  }
  EngineResult<track::checkout::GotProject> get(const std::string& stream, const std::string& remote, const fs::path& dest,
                                         bool submodules = true, bool branch = true) {
    lines_.clear();
    qv_model::Locked<Engine> shared("engine lock", std::move(*engine_));
    auto got = track::checkout::get_project(shared, stream, remote, dest.string(), submodules, branch,
                                     [&](const std::string& line) { lines_.push_back(line); });
    engine_ = std::make_unique<Engine>(std::move(*shared.lock()));
    return got;
  }
  EngineResult<std::string> use(const std::string& stream, const fs::path& folder) {
    qv_model::Locked<Engine> shared("engine lock", std::move(*engine_));
    auto used = track::checkout::use_checkout(shared, stream, folder.string());
    engine_ = std::make_unique<Engine>(std::move(*shared.lock()));
    return used;
  }
  std::vector<std::string> workspaces_of(const std::string& project) {
    std::vector<std::string> paths;
    auto known = engine().projects();
    if (!known) throw std::runtime_error(known.error().text());
    for (const auto& view : *known) {
      if (view.id != project) continue;
      for (const auto& workspace : view.workspaces) paths.push_back(workspace.path);
    }
    return paths;
  }

  fs::path projects_;
  std::vector<std::string> lines_;
};

TEST_F(CheckoutTest, AFreeFolderSkipsTakenOnesAndANameThatLeavesItsFolderIsRefused) {
  folder("code/app", {{"a.txt", "a"}});
  write_file(projects_ / "app-2", "a file takes the name too");
  folder("code/app-3");
  EXPECT_EQ(*track::checkout::free_folder(projects_, "app"), projects_ / "app-3");
  EXPECT_EQ(*track::checkout::free_folder(projects_, "other"), projects_ / "other");
  for (std::string name : {"", ".", "..", "a/b", "/etc"}) {
    auto refused = track::checkout::free_folder(projects_, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text(), '"' + name + "\" is no folder name");
  }
}

TEST_F(CheckoutTest, AProjectSourceSaysWhereTheStreamsProjectComesFromAndWhetherItIsHere) {
  folder("code/tide-tables", {{"a.txt", "a"}});
  const std::string stream = teammate("host:team/tide-tables.git", "feature", key());
  auto source = track::checkout::project_source(engine(), stream);
  ASSERT_TRUE(source) << source.error().text();
  EXPECT_EQ(track::checkout::to_json(*source).dump(),
            nlohmann::ordered_json({{"name", "tide-tables"},
                                    {"remote", "host:team/tide-tables.git"},
                                    {"suggested", (projects_ / "tide-tables-2").string()},
                                    {"projectsDir", projects_.string()},
                                    {"branch", "feature"},
                                    {"hasCheckout", false}})
                .dump());

  fs::path gone = folder("gone");
  git(world_.home.path(), {"clone", "-q", repo_.string(), gone.string()});
  ASSERT_TRUE(engine().open_workspace(gone.string(), 1000));
  fs::remove_all(gone);
  EXPECT_FALSE(track::checkout::project_source(engine(), stream)->has_checkout) << "a folder that is gone is no checkout";
  ASSERT_TRUE(engine().open_workspace(repo_.string(), 2000));
  EXPECT_TRUE(track::checkout::project_source(engine(), stream)->has_checkout);

  for (std::optional<std::string> remote : {std::optional<std::string>(), std::optional<std::string>("host:..")}) {
    const std::string bare = teammate(remote, std::nullopt, std::nullopt);  // starts the engine again
    auto plain = track::checkout::project_source(engine(), bare);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(plain->name, "project");
    EXPECT_EQ(plain->suggested, (projects_ / "project").string());
    EXPECT_EQ(plain->branch, std::nullopt);
    EXPECT_FALSE(plain->has_checkout);
  }
  EXPECT_EQ(track::checkout::project_source(engine(), "not-a-stream").error().text(), "unknown stream not-a-stream");
}

TEST_F(CheckoutTest, ACheckoutPlaceIsNamedAfterTheRemoteElseTheProject) {
  ASSERT_TRUE(engine().open_workspace(repo_.string(), 1000));
  folder("code/work", {{"a.txt", "a"}});
  folder("code/work-2", {{"a.txt", "a"}});
  auto place = track::checkout::checkout_place(engine(), key());
  ASSERT_TRUE(place) << place.error().text();
  EXPECT_EQ(track::checkout::to_json(*place).dump(),
            nlohmann::ordered_json(
                {{"suggested", (projects_ / "work-3").string()}, {"projectsDir", projects_.string()}, {"remote", nullptr}})
                .dump());

  git(repo_, {"remote", "add", "origin", "https://example.test/team/app.git/"});
  ASSERT_TRUE(engine().open_workspace(repo_.string(), 2000));
  EXPECT_EQ(track::checkout::checkout_place(engine(), key())->suggested, (projects_ / "app").string());
  EXPECT_EQ(track::checkout::checkout_place(engine(), "git:0000").error().text(), "no project git:0000 on this machine");
}

TEST_F(CheckoutTest, GettingTheProjectClonesItWithSubmodulesOnTheStreamsBranch) {
  const fs::path origin = make_origin(true);
  ScopedEnv files;  // the test's local submodule; the product leaves the user's protocol settings alone
  files.set("GIT_CONFIG_COUNT", "1").set("GIT_CONFIG_KEY_0", "protocol.file.allow").set("GIT_CONFIG_VALUE_0", "always");
  const std::string stream = teammate(origin.string(), "feature", key());

  const fs::path dest = projects_ / "work";
  auto got = get(stream, " " + origin.string() + " ", dest);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(track::checkout::to_json(*got).dump(),
            nlohmann::ordered_json({{"root", dest.string()}, {"branch", "feature"}}).dump());
  EXPECT_EQ(git(dest, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
  EXPECT_EQ(git(dest, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
  EXPECT_EQ(read_file(dest / "libs/lib/lib.txt"), "lib\n");
  ASSERT_GE(lines_.size(), 4u);
  EXPECT_EQ(lines_.front(), "Cloning  " + origin.string() + " ") << "the address as it was given";
  EXPECT_EQ(lines_[1], "Cloning into '" + dest.string() + "'...");
  EXPECT_EQ(lines_[lines_.size() - 2], "Checking out feature");
  EXPECT_EQ(lines_.back(), "Fetching the stream's changes");
  EXPECT_EQ(workspaces_of(key()), std::vector<std::string>{dest.string()});
  EXPECT_EQ(engine().meta(stream)->repo, std::nullopt) << "the stream itself is left as it is";
  EXPECT_TRUE(track::checkout::project_source(engine(), stream)->has_checkout);
}

TEST_F(CheckoutTest, WithoutTheStreamsBranchTheCloneStaysOnTheDefaultBranch) {
  const fs::path origin = make_origin(false);
  struct Case {
    std::string name;
    std::optional<std::string> branch;
    bool checkout_branch;
  };
  const std::vector<Case> cases = {
      {"no-branch", std::nullopt, true}, {"not-asked", "feature", false}, {"missing", "gone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = folder(c.name);  // an empty folder takes the clone
    auto got = get(teammate(origin.string(), c.branch, std::nullopt), origin.string(), dest, false, c.checkout_branch);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->branch, std::nullopt);
    EXPECT_EQ(git(dest, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    for (const auto& line : lines_) EXPECT_FALSE(line.starts_with("Checking out")) << line;
  }
}

TEST_F(CheckoutTest, AProjectIsNotGotIntoATakenFolderOrFromAnAddressThatRunsAProgram) {
  const fs::path origin = make_origin(false);
  const std::string stream = teammate(origin.string(), "feature", key());
  const fs::path full = folder("full", {{"a.txt", "a"}});
  write_file(world_.home.path() / "plain.txt", "x");
  const fs::path ran = world_.home.path() / "ran";
  const fs::path fresh = projects_ / "fresh";
  struct Case {
    std::string stream, remote;
    fs::path dest;
    std::string error;
  };
  const std::vector<Case> cases = {
      {stream, origin.string(), full, full.string() + " is not empty; pick another folder"},
      {stream, origin.string(), world_.home.path() / "plain.txt",
       (world_.home.path() / "plain.txt").string() + " is not empty; pick another folder"},
      {stream, origin.string(), "code/app", "code/app is not a full path"},
      {stream, "ext::sh -c touch% " + ran.string(), fresh,
       "the clone did not work: an address starting with ext:: or fd:: would run a program"},
      {stream, " FD::3", fresh, "the clone did not work: an address starting with ext:: or fd:: would run a program"},
      {"not-a-stream", origin.string(), fresh, "unknown stream not-a-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    auto got = get(c.stream, c.remote, c.dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(fs::exists(fresh / ".git"));
  EXPECT_EQ(workspaces_of(key()), std::vector<std::string>{});
}

TEST_F(CheckoutTest, AFailedCloneShowsNoPasswordAndAFailureAfterItKeepsTheClone) {
  const std::string stream = teammate("https://ada:s3cret@127.0.0.1:1/team/app.git", std::nullopt, std::nullopt);
  auto failed = get(stream, "https://ada:s3cret@127.0.0.1:1/team/app.git", projects_ / "app");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("the clone did not work: ")) << failed.error().text();
  EXPECT_EQ(failed.error().text().find("s3cret"), std::string::npos) << failed.error().text();
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.front(), "Cloning https://127.0.0.1:1/team/app.git");
  for (const auto& line : lines_) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  const fs::path origin = make_origin(false);
  const std::string other = teammate(origin.string(), std::nullopt, "git:0000");
  const fs::path dest = projects_ / "other";
  auto refused = get(other, origin.string(), dest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), dest.string() + " is a checkout of a different project");
  EXPECT_TRUE(fs::exists(dest / "README.md")) << "the clone stays";
}

TEST_F(CheckoutTest, UsingACheckoutAdoptsAFolderOfTheStreamsProjectOnly) {
  const fs::path elsewhere = folder("elsewhere");
  git(elsewhere, {"init", "-q", "-b", "main"});
  write_file(elsewhere / "x.txt", "x");
  git(elsewhere, {"add", "-A"});
  git(elsewhere, {"commit", "-q", "-m", "x"});

  const std::string stream = teammate(std::nullopt, std::nullopt, key());
  auto refused = use(stream, elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), elsewhere.string() + " is a checkout of a different project");
  EXPECT_EQ(engine().projects()->size(), 0u) << "nothing recorded";

  fs::create_directories(repo_ / "src");
  EXPECT_EQ(use(stream, repo_ / "src"), repo_.string());
  EXPECT_EQ(workspaces_of(key()), std::vector<std::string>{repo_.string()});

  const std::string unbound = teammate(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(use(unbound, elsewhere), elsewhere.string()) << "a stream without a project takes any checkout";
  EXPECT_EQ(engine().meta(unbound)->project, std::nullopt);
  const fs::path plain = folder("plain");
  EXPECT_TRUE(use(unbound, plain).error().text().starts_with(plain.string() + " is not a git worktree: "));
}

}  // namespace
}  // namespace qv_client_core::testing
