// The sidebar's projects and checkouts through the page's commands.

#include <gtest/gtest.h>

#include <map>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_client_core/track/seen_late.hpp"
#include "recording_emitter.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
using qv_testing::git;
using qv_testing::write_file;
namespace fs = std::filesystem;

// Drives the project, checkout and git commands against real repositories made under the test's
// home folder. Tests usually open a checkout first, because workspace commands refuse a path the
// program does not know, then change the repository with git or on disk and compare the replies.
// listed() cuts the project list down to ids and paths, while key() works out the expected id from
// the repository itself, so the grouping of clones and the order of folders can be checked in one
// comparison.
class CommandsProjects : public CommandsFixture {
 protected:
  // The projects as (id, [workspace paths]) for short comparisons.
  std::vector<std::pair<std::string, std::vector<std::string>>> listed() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const Json& project : answer("list_projects", Json::object())) {
      std::vector<std::string> paths;
      for (const Json& workspace : project["workspaces"]) paths.push_back(workspace["path"]);
      out.emplace_back(project["id"], std::move(paths));
    }
    return out;
  }
  // The id is `git:` followed by the hash of the commit that has no parent. A clone shares that
  // commit, which is why two clones come out as one project. This needs a history with a single
  // root: with two, git would print two lines and the key would match nothing.
  std::string key() { return "git:" + git(repo_, {"rev-list", "--max-parents=0", "HEAD"}); }
};

// Gives the keys in the order the reply holds them, so a comparison fails on a moved key as well
// as on a missing or extra one.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(CommandsProjects, OpeningASubfolderRegistersItsCheckout) {
  // The list starts empty, so the project found in it at the end can only come from the open call
  // below.
  EXPECT_EQ(answer("list_projects", Json::object()), Json::array());
  fs::create_directories(repo_ / "src" / "deep");
  // The path given lies two levels below the checkout, yet the one workspace registered is the
  // checkout's root.
  Json opened = answer("open_workspace", {{"path", (repo_ / "src" / "deep").string()}});
  EXPECT_EQ(keys_of(opened), (std::vector<std::string>{"id", "name", "remote", "workspaces", "streams"}));
  EXPECT_EQ(opened["id"], key());
  EXPECT_EQ(opened["name"], "work");
  EXPECT_EQ(opened["remote"], nullptr);
  EXPECT_EQ(opened["streams"], 0);
  ASSERT_EQ(opened["workspaces"].size(), 1u);
  const Json& workspace = opened["workspaces"][0];
  EXPECT_EQ(keys_of(workspace), (std::vector<std::string>{"path", "lastUsedMs", "exists"}));
  EXPECT_EQ(workspace["path"], repo_.string());
  EXPECT_GT(workspace["lastUsedMs"].get<std::int64_t>(), 0);
  EXPECT_EQ(workspace["exists"], true);
  EXPECT_EQ(answer("list_projects", Json::object()), Json::array({opened}));
}

TEST_F(CommandsProjects, AFolderThatIsNoCheckoutIsRefusedWithTheKindThePageLooksFor) {
  fs::path plain = world_.home.path() / "plain";
  fs::create_directories(plain);
  // The trailing space is kept as part of the path and repeated in the error, which is why the
  // expected text further down has two spaces before `is`.
  auto reply = call("open_workspace", {{"path", plain.string() + " "}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(CommandError::name(reply.error().kind()), "not_a_worktree");
  EXPECT_TRUE(reply.error().text().starts_with(plain.string() + "  is not a git worktree: ")) << reply.error().text();
  EXPECT_EQ(answer("list_projects", Json::object()), Json::array());
}

TEST_F(CommandsProjects, TwoClonesAreOneProjectAndItsStreamsAreCounted) {
  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  answer("open_workspace", {{"path", repo_.string()}});
  Json opened = answer("open_workspace", {{"path", clone.string()}});
  // git clone records its source folder as the new clone's origin, and that is where this remote
  // comes from; repo_ itself has none.
  EXPECT_EQ(opened["remote"], repo_.string());
  // By opening order alone the clone would lead the list. The streams are started in repo_, which
  // makes it the more recent of the two, so the paths below read repo_ and then the clone.
  new_stream();
  new_stream();
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                          {key(), {repo_.string(), clone.string()}}}))
      << "the folder a stream was started in was used last";
  Json project = answer("list_projects", Json::object())[0];
  EXPECT_EQ(project["streams"], 2);
  EXPECT_EQ(project["remote"], repo_.string()) << "a clone without an origin keeps the one stored";

  // A folder deleted from disk stays in the list and is only marked as missing. Index 1 is the
  // clone, the less recently used of the two.
  fs::remove_all(clone);
  EXPECT_EQ(answer("list_projects", Json::object())[0]["workspaces"][1]["exists"], false);
}

TEST_F(CommandsProjects, ForgottenFoldersAndProjectsLeaveTheListAndComeBackWhenOpened) {
  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  // The clone is opened first and repo_ second, so repo_ leads in the expected lists: the folder
  // used last comes first.
  answer("open_workspace", {{"path", clone.string()}});
  answer("open_workspace", {{"path", repo_.string()}});
  struct Case {
    std::string command;
    Json arguments;
    std::vector<std::pair<std::string, std::vector<std::string>>> left;
  };
  // The cases share one store and depend on their order. The first two name a folder and a project
  // that are not listed and must change nothing, the third takes out the clone, and the fourth
  // removes the project with the folder it has left.
  const std::vector<Case> cases = {
      {"forget_workspace", {{"path", "/no/such/folder"}}, {{key(), {repo_.string(), clone.string()}}}},
      {"forget_project", {{"project", "git:0000"}}, {{key(), {repo_.string(), clone.string()}}}},
      {"forget_workspace", {{"path", clone.string()}}, {{key(), {repo_.string()}}}},
      {"forget_project", {{"project", key()}}, {}},
  };
  for (const Case& c : cases) {
    // Forgetting something unknown answers null just as a real removal does, so only the list
    // shows whether anything went.
    EXPECT_EQ(call(c.command, c.arguments), Reply("null")) << c.arguments.dump();
    EXPECT_EQ(listed(), c.left) << c.arguments.dump();
  }
  // Starting a stream in repo_ is enough to bring the project back. It returns with that folder
  // alone: the clone forgotten earlier does not come back with it.
  std::string stream = new_stream();
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::vector<std::string>>>{{key(), {repo_.string()}}}));
  EXPECT_EQ(answer("list_streams", Json::object())[0]["hidden"], false);
}

TEST_F(CommandsProjects, WorkspaceStateTellsTheBranchAndTheStreamThatFollowsIt) {
  answer("open_workspace", {{"path", repo_.string()}});
  // The added `/.` spells the path differently from the registered one, while the reply must still
  // name the plain root.
  auto state = [&] { return answer("workspace_state", {{"workspace", (repo_ / ".").string()}}); };
  Json on_main = state();
  EXPECT_EQ(keys_of(on_main),
            (std::vector<std::string>{"workspace", "branch", "target", "stream", "branchTaken", "digest", "seenLate"}));
  EXPECT_EQ(on_main["seenLate"], nullptr) << "a checkout the watcher hears whole";
  EXPECT_EQ(on_main["workspace"], repo_.string());
  EXPECT_EQ(on_main["branch"], "main");
  EXPECT_EQ(on_main["target"], "main");
  EXPECT_EQ(on_main["stream"], nullptr);
  EXPECT_EQ(on_main["branchTaken"], true) << "work lands on main; no stream starts on it";
  // Only the digest's length is fixed here; further down it matters solely that it differs after
  // an edit.
  EXPECT_EQ(on_main["digest"].get<std::string>().size(), 16u);

  // A new branch that no stream follows is free, so `branchTaken` turns false although the commit
  // is the same as on main.
  git(repo_, {"switch", "-q", "-c", "feature"});
  Json free = state();
  EXPECT_EQ(free["branch"], "feature");
  EXPECT_EQ(free["stream"], nullptr);
  EXPECT_EQ(free["branchTaken"], false);

  // A stream started on the branch is its follower.
  Json started = answer("start_stream", {{"workspace", repo_.string()}, {"title", "Work"}, {"start", "current-branch"}});
  std::string stream = started["id"].get<std::string>();
  Json taken = state();
  EXPECT_EQ(taken["stream"], stream);
  EXPECT_EQ(taken["branchTaken"], true);

  // An edit to a tracked file is enough to change the digest, without staging or committing it.
  write_file(repo_ / "README.md", "changed\n");
  EXPECT_NE(state()["digest"], taken["digest"]);
  // With a detached HEAD there is no branch to follow, so the stream drops out of the reply and
  // nothing counts as taken, even though the stream itself still exists.
  git(repo_, {"switch", "-q", "--detach"});
  Json detached = state();
  EXPECT_EQ(detached["branch"], nullptr);
  EXPECT_EQ(detached["stream"], nullptr);
  EXPECT_EQ(detached["branchTaken"], false);

  fs::path plain = world_.home.path() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(call("workspace_state", {{"workspace", plain.string()}}),
            std::unexpected(plain.string() + " is not a checkout of a project this program knows; open it first"));
}

// A checkout whose changes the watcher sees late: the state says why, and
// each of the looks the user makes at it (from a folder inside it too) asks
// the watcher to read it.
TEST_F(CommandsProjects, ALookAtACheckoutWhoseChangesAreSeenLateAsksTheWatcherToReadIt) {
  answer("open_workspace", {{"path", repo_.string()}});
  // The mark is set directly in the record the commands consult, so the test needs no checkout of
  // that size. The reason is free text that workspace_state passes on word for word.
  qv_client_core::track::seen_late().set(repo_, "it has more than 20000 folders");
  fs::create_directories(repo_ / "src");
  for (const char* command : {"workspace_state", "workspace_status", "workspace_diff"}) {
    SCOPED_TRACE(command);
    // This must be false before the command, so that the true after it can only come from this
    // command. Taking a look also uses it up: the call at the end of one round is what lets the
    // next round start from false.
    EXPECT_FALSE(qv_client_core::track::seen_late().take_look(repo_));
    Json looked = answer(command, {{"workspace", (repo_ / "src").string()}});
    EXPECT_TRUE(qv_client_core::track::seen_late().take_look(repo_));
    if (std::string_view(command) == "workspace_state") EXPECT_EQ(looked["seenLate"], "it has more than 20000 folders");
  }
  qv_client_core::track::seen_late().set(repo_, std::nullopt);
  answer("workspace_status", {{"workspace", repo_.string()}});
  EXPECT_FALSE(qv_client_core::track::seen_late().take_look(repo_)) << "one it hears whole needs no look";
}

TEST_F(CommandsProjects, WorkspaceStatusGivesTheBranchItsUpstreamTheChangedFilesAndTheBranches) {
  answer("open_workspace", {{"path", repo_.string()}});
  fs::create_directories(repo_ / "src");
  Json clean = answer("workspace_status", {{"workspace", (repo_ / "src").string()}});
  EXPECT_EQ(keys_of(clean),
            (std::vector<std::string>{"workspace", "branch", "head", "upstream", "ahead", "behind", "files", "branches",
                                      "remote", "fetchedMs", "target", "targetAhead", "targetBehind", "operation",
                                      "operationInfo", "conflicts", "stashes", "rewrittenHere"}));
  EXPECT_EQ(clean["workspace"], repo_.string());
  EXPECT_EQ(clean["branch"], "main");
  EXPECT_EQ(clean["head"], git(repo_, {"rev-parse", "HEAD"}));
  // Without an upstream the name is null, but `ahead` is still the number 0.
  EXPECT_EQ(clean["upstream"], nullptr);
  EXPECT_EQ(clean["ahead"], 0);
  EXPECT_EQ(clean["files"], Json::array());

  fs::path clone = world_.home.path() / "clone";
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  // The order of these steps sets the numbers below. The edit is committed first, which puts the
  // clone one commit ahead of origin/main; the untracked file and the rename come after the commit
  // and so remain as the two changed files.
  write_file(clone / "README.md", "changed\n");
  git(clone, {"commit", "-q", "-am", "mine"});
  write_file(clone / "notes.txt", "new\n");
  git(clone, {"mv", "README.md", "READ.md"});
  answer("open_workspace", {{"path", clone.string()}});
  Json dirty = answer("workspace_status", {{"workspace", clone.string()}});
  EXPECT_EQ(dirty["upstream"], "origin/main");
  EXPECT_EQ(dirty["ahead"], 1);
  EXPECT_EQ(dirty["behind"], 0);
  // The rename is staged and leaves the content alone, hence `R` on the staged side, the old name
  // in `origPath` and 0 lines added and deleted. The file git does not track has `?` on the
  // unstaged side and null counts, not zeros.
  EXPECT_EQ(dirty["files"],
            Json::parse(R"([{"path":"READ.md","origPath":"README.md","staged":"R","unstaged":".","submodule":null,)"
                        R"("children":[],"branch":null,"sync":null,"untracking":false,"additions":0,"deletions":0},)"
                        R"({"path":"notes.txt","origPath":null,"staged":".","unstaged":"?","submodule":null,)"
                        R"("children":[],"branch":null,"sync":null,"untracking":false,"additions":null,"deletions":null}])"));
  EXPECT_EQ(dirty["remote"], Json::parse(R"({"name":"origin","url":")" + repo_.string() + R"("})"));
  // Here the target is the remote's branch, whereas workspace_state gives plain `main` for the
  // checkout that has no remote.
  EXPECT_EQ(dirty["target"], "origin/main");
  EXPECT_EQ(dirty["targetAhead"], 1);
  // The clone's own branches, then its remote's, whose HEAD is no branch.
  git(clone, {"branch", "-q", "topic"});
  EXPECT_EQ(answer("workspace_status", {{"workspace", clone.string()}})["branches"],
            Json::parse(R"([{"name":"main","current":true,"remote":false,"upstream":"origin/main"},)"
                        R"({"name":"topic","current":false,"remote":false,"upstream":null},)"
                        R"({"name":"origin/main","current":false,"remote":true,"upstream":null}])"));

  fs::path plain = world_.home.path() / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(call("workspace_status", {{"workspace", plain.string()}}),
            std::unexpected(plain.string() + " is not a checkout of a project this program knows; open it first"));
}

// Every file of a folder with its content, the repository's own folder included.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  // Keys are paths relative to the folder, such as `.git/HEAD`, so comparing two of these maps
  // shows a file that was added, removed or altered. Empty folders, file times and permissions do
  // not show.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = qv_testing::read_file(entry.path());
  }
  return files;
}

// A repository the program was never told of, beside the open checkout or
// inside it, is refused by every command that takes a workspace before git
// runs there: not a byte of it changes, its .git included, and no stream is
// made. So is an opened checkout that lost its repository, where git would
// find the repository around it.
TEST_F(CommandsProjects, EveryCommandThatTakesAWorkspaceRefusesARepositoryNoKnownProjectHas) {
  answer("open_workspace", {{"path", repo_.string()}});
  // This stream serves the calls that need a valid one, and it is the single stream counted at the
  // end.
  const std::string stream = new_stream();
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path beside = home / "stranger";
  // The clone has the same root commit as repo_ and so the same project key. Shared history must
  // not be enough: this folder was never opened, and it has to be refused.
  git(home, {"clone", "-q", repo_.string(), beside.string()});
  const fs::path inside = repo_ / "vendored";
  // This repository lies below an opened checkout, so a check that only compared the start of the
  // path would let it through.
  qv_testing::one_commit_repo(inside, {{"README.md", "vendored\n"}});
  const fs::path around = home / "around";
  qv_testing::one_commit_repo(around, {{"README.md", "around\n"}, {".gitignore", "lost/\n"}});
  qv_testing::one_commit_repo(around / "lost", {{"README.md", "lost\n"}});
  answer("open_workspace", {{"path", (around / "lost").string()}});
  // From here on, git run in this folder would walk up to `around`. The folder was opened a line
  // earlier, so having been registered must not be enough either.
  fs::remove_all(around / "lost" / ".git");
  // `stranger` is the repository watched for changes and `workspace` the path the commands are
  // given. They differ only in the last pair, where a command let through would reach the
  // repository around the folder.
  for (const auto& [stranger, workspace] : {std::pair{beside, beside.string()}, std::pair{inside, inside.string()},
                                            std::pair{around, (around / "lost").string()}}) {
    SCOPED_TRACE(workspace);
    // An uncommitted edit gives commands such as discard and commit something real to act on, so a
    // run that should not happen would show in the files.
    write_file(stranger / "README.md", "edited\n");
    // Both ids exist in this very repository, so a command that takes a commit or a blob cannot
    // fail merely because the object is not there.
    const std::string head = git(stranger, {"rev-parse", "HEAD"});
    const std::string blob = git(stranger, {"rev-parse", "HEAD:README.md"});
    // The snapshot is taken after the edit and the test's own git calls, so a later difference
    // comes from the commands under test.
    const auto before = contents_of(stranger);
    // The list is written by hand: a new command that takes a workspace is covered only once it is
    // added here, with its arguments.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"workspace_diff", {{"workspace", workspace}}},
        {"workspace_status", {{"workspace", workspace}}},
        {"workspace_state", {{"workspace", workspace}}},
        {"git_last_commit", {{"workspace", workspace}}},
        {"git_commit_view", {{"workspace", workspace}, {"commit", head}}},
        {"branch_commits", {{"workspace", workspace}, {"target", nullptr}}},
        {"git_other_branch", {{"workspace", workspace}, {"branch", "main"}}},
        {"stream_submodule_branches", {{"workspace", workspace}, {"stream", stream}}},
        {"history_page", {{"workspace", workspace}, {"query", Json::object()}}},
        {"languages", {{"workspace", workspace}}},
        {"checkout_architecture", {{"workspace", workspace}}},
        {"checkout_architecture_code", {{"workspace", workspace}}},
        {"checkout_architecture_inside", {{"workspace", workspace}, {"module", "cargo:."}}},
        {"checkout_architecture_file", {{"workspace", workspace}, {"path", "README.md"}}},
        {"file_text", {{"workspace", workspace}, {"blob", blob}}},
        {"file_hunks", {{"workspace", workspace}, {"old", blob}, {"new", blob}, {"fromLine", 0}, {"length", 10}}},
        {"file_change", {{"workspace", workspace}, {"old", blob}, {"new", blob}, {"from", 0}}},
        {"file_bytes", {{"workspace", workspace}, {"blob", blob}, {"offset", 0}, {"length", 10}}},
        {"disk_file", {{"workspace", workspace}, {"path", "README.md"}}},
        {"save_edits",
         {{"workspace", workspace}, {"writes", Json::array({{{"path", "new.txt"}, {"version", ""}, {"text", "x"}}})}}},
        {"uses_outside", {{"workspace", workspace}, {"name", "edited"}, {"except", Json::array()}}},
        {"start_stream",
         {{"workspace", workspace}, {"title", "t"}, {"start", "new-branch"}, {"branch", "taken-over"}, {"from", "main"}}},
        {"new_branch_problem", {{"workspace", workspace}, {"branch", "x"}}},
        {"new_stream_from", {{"stream", stream}, {"workspace", workspace}}},
        {"move_stream", {{"stream", stream}, {"workspace", workspace}}},
        {"git_change",
         {{"workspace", workspace}, {"change", {{"kind", "discard"}, {"root", workspace}, {"paths", {"README.md"}}}}}},
        {"git_commit", {{"workspace", workspace}, {"message", "m"}, {"paths", nullptr}}},
        {"git_commit_repos",
         {{"workspace", workspace},
          {"message", "m"},
          {"branch", nullptr},
          {"selections", Json::array({{{"submodule", ""}, {"paths", {"README.md"}}}})}}},
        {"git_amend", {{"workspace", workspace}, {"plan", Json::object()}}},
        {"git_undo_amend", {{"workspace", workspace}, {"amended", head}, {"was", head}}},
        {"git_squash", {{"workspace", workspace}, {"message", "m"}, {"target", "main"}}},
        {"git_action", {{"workspace", workspace}, {"action", "create"}, {"branch", "made-here"}, {"from", "main"}}},
        {"git_rebase", {{"workspace", workspace}, {"onto", "main"}}},
        {"git_update_submodules", {{"workspace", workspace}, {"paths", Json::array()}}},
        {"git_push_repos", {{"workspace", workspace}, {"stream", stream}}},
    };
    for (const auto& [command, arguments] : calls) {
      EXPECT_EQ(call(command, arguments),
                std::unexpected(workspace + " is not a checkout of a project this program knows; open it first"))
          << command;
      // Compared after each command and not once per round, so the failure names the command that
      // wrote something.
      EXPECT_EQ(contents_of(stranger), before) << command;
    }
  }
  // Only the stream made at the top is left, so start_stream and new_stream_from left none behind
  // in any of the three rounds.
  EXPECT_EQ(answer("list_streams", Json::object()).size(), 1u);
  // A folder of the open checkout is the checkout.
  fs::create_directories(repo_ / "src");
  EXPECT_EQ(answer("workspace_status", {{"workspace", (repo_ / "src").string()}})["workspace"], repo_.string());
}

TEST_F(CommandsProjects, StartProjectOpensACheckoutAsItIsOrRefusesARelativePath) {
  Json started = answer("start_project", {{"path", repo_.string()}, {"create", false}});
  EXPECT_EQ(keys_of(started), (std::vector<std::string>{"project", "leftOut"}));
  EXPECT_EQ(started["project"]["id"], key());
  EXPECT_EQ(started["leftOut"], Json::array());
  // Empty porcelain output shows that opening an existing checkout left it with no changed or
  // untracked file for git to report.
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
  // `create` is true here, so the refusal has to come before the folder is made. The check after
  // it looks under the current folder, where a relative path would have ended up.
  EXPECT_EQ(call("start_project", {{"path", "work/app"}, {"create", true}}),
            std::unexpected(std::string("work/app is not a full path")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "work" / "app"));
}

TEST_F(CommandsProjects, SetProjectsDirStoresTheFolderTrimmed) {
  EXPECT_EQ(answer("set_projects_dir", {{"dir", "  /srv/code \n"}}), Json(nullptr));
  // Read back through the engine, which shows the stored value itself: the spaces and the newline
  // around the path are gone.
  EXPECT_EQ(*qv_client_core::track::projects_dir(*engine_->lock()), fs::path("/srv/code"));
}

TEST_F(CommandsProjects, GettingAStreamsProjectTellsTheWindowEachLineAndAdoptsTheClone) {
  auto emitter = std::make_shared<quorvell::testing::RecordingEmitter>();
  // The new state shares the fixture's engine, hub and data folder and changes only the sink, so
  // what the fixture makes stays visible to the commands while the window's events can be read
  // back.
  dispatcher_.set_state(std::make_shared<AppState>(AppState{.data_folder = data_.path(),
                                                            .engine = engine_,
                                                            .hub = hub_,
                                                            .sink = std::make_shared<WindowSink>(emitter)}));
  // The branch has to exist before the bare clone is made, since a clone copies only what is there
  // at that moment.
  git(repo_, {"branch", "feature"});
  const fs::path origin = world_.home.path() / "origin.git";
  git(world_.home.path(), {"clone", "-q", "--bare", repo_.string(), origin.string()});
  const std::string stream = new_stream();
  {
    // The metadata is edited directly so that the stream points at `origin.git` and its `feature`
    // branch. The block ends the lock before the commands below are sent.
    auto engine = engine_->lock();
    auto meta = *engine->meta(stream);
    meta.remote = origin.string();
    meta.branch = "feature";
    ASSERT_TRUE(engine->write_meta(stream, meta, 2000));
  }
  // fs::canonical fails on a path that does not exist, so `code` is appended after the call.
  const fs::path projects = fs::canonical(world_.home.path()) / "code";
  answer("set_projects_dir", {{"dir", projects.string()}});

  Json source = answer("project_source", {{"stream", stream}});
  EXPECT_EQ(keys_of(source),
            (std::vector<std::string>{"name", "remote", "suggested", "projectsDir", "branch", "hasCheckout"}));
  // The name is the last part of the remote without its ending: `origin.git` gives `origin`, and
  // the suggested folder is that name under the projects folder.
  EXPECT_EQ(source["name"], "origin");
  EXPECT_EQ(source["suggested"], (projects / "origin").string());
  EXPECT_EQ(source["hasCheckout"], true) << "the stream was started in the repository";
  Json place = answer("checkout_place", {{"project", key()}});
  EXPECT_EQ(keys_of(place), (std::vector<std::string>{"suggested", "projectsDir", "remote"}));
  // For a project the suggestion uses the project's own name, `work`, so it differs from the one
  // made above for the stream's remote.
  EXPECT_EQ(place["suggested"], (projects / "work").string());

  const fs::path dest = projects / "origin";
  Json arguments = {{"stream", stream}, {"url", origin.string()}, {"dest", dest.string()}, {"submodules", true}};
  // The call is refused before it reports any progress, so the recorder is still empty afterwards.
  EXPECT_FALSE(call("get_project", arguments)) << "checkoutBranch is required";
  EXPECT_TRUE(emitter->events.empty());
  arguments["checkoutBranch"] = true;
  EXPECT_EQ(answer("get_project", arguments), Json({{"root", dest.string()}, {"branch", "feature"}}));
  // Only the first and last lines are pinned. What comes between them is left open, as long as
  // there is at least one event.
  auto events = emitter->wait_for(3);
  ASSERT_GE(events.size(), 3u);
  // Builds an event as the recorder keeps it: its name, a space and the JSON payload. ordered_json
  // keeps `stream` ahead of `line`, which matters because the texts are compared whole.
  auto line = [&](const std::string& text) {
    return "checkout-progress " + nlohmann::ordered_json({{"stream", stream}, {"line", text}}).dump();
  };
  EXPECT_EQ(events.front(), line("Cloning " + origin.string()));
  EXPECT_EQ(events.back(), line("Fetching the stream's changes"));
  EXPECT_EQ(git(dest, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature");
  // The new clone has the same root commit and so joins the existing project, and it stands first
  // because it was used last.
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                          {key(), {dest.string(), repo_.string()}}}));

  EXPECT_EQ(answer("use_checkout", {{"stream", stream}, {"path", repo_.string()}}), Json(repo_.string()));
  // The path is valid here, so the refusal can only be about the stream.
  EXPECT_EQ(call("use_checkout", {{"stream", "nope"}, {"path", repo_.string()}}),
            std::unexpected(std::string("unknown stream nope")));
}

}  // namespace
}  // namespace quorvell::commands
