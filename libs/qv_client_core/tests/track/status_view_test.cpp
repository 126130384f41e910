// A checkout's whole git state as the Git page reads it, over real
// repositories with local bare origins and nested submodules, and the records
// it is answered with as JSON.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv_client_core/track/checkout_status.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::track::workspace {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using qv_testing::git;
using qv_testing::write_file;

// Local submodule URLs need the file protocol, which only the tests allow.
const std::vector<std::string> kAllowFile = {"-c", "protocol.file.allow=always"};

std::vector<std::string> with_file_protocol(std::vector<std::string> args) {
  args.insert(args.begin(), kAllowFile.begin(), kAllowFile.end());
  return args;
}

class StatusViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<qv_model::Locked<Engine>>(
        "engine lock", Engine(qv_testing::open_store(data_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  }

  fs::path home() const { return fs::canonical(world_.home.path()); }

  // A repository "name" with one committed file, and its bare origin beside it.
  fs::path origin_of(const std::string& name, const std::string& file) {
    fs::path source = home() / ("src-" + name);
    fs::create_directories(source);
    git(source, {"init", "-q", "-b", "main"});
    write_file(source / file, "one\ntwo\n");
    git(source, {"add", "-A"});
    git(source, {"commit", "-q", "-m", "start " + name});
    fs::path bare = home() / (name + ".git");
    git(home(), {"clone", "-q", "--bare", source.string(), bare.string()});
    return bare;
  }

  // The checkout with its bare origin, pushed, and "lib" holding "inner".
  void with_submodules() {
    fs::path inner = origin_of("inner", "b.txt");
    fs::path lib = origin_of("lib", "a.txt");
    fs::path lib_work = home() / "lib-work";
    git(home(), {"clone", "-q", lib.string(), lib_work.string()});
    git(lib_work, with_file_protocol({"submodule", "add", "-q", inner.string(), "inner"}));
    git(lib_work, {"commit", "-q", "-m", "inner"});
    git(lib_work, {"push", "-q", "origin", "main"});
    git(repo(), with_file_protocol({"submodule", "add", "-q", lib.string(), "lib"}));
    git(repo(), with_file_protocol({"submodule", "update", "-q", "--init", "--recursive"}));
    git(repo(), {"commit", "-q", "-m", "lib"});
    fs::path origin = home() / "top.git";
    git(home(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git(repo(), {"remote", "add", "origin", origin.string()});
    git(repo(), {"push", "-q", "-u", "origin", "main"});
    git(repo(), {"fetch", "-q", "origin"});
  }

  StatusView status(const MadeFiles& made = std::nullopt) {
    auto read = status_with(repo(), made);
    EXPECT_TRUE(read) << read.error().text();
    return read ? *read : StatusView{};
  }
  static const StatusFileView* entry(const std::vector<StatusFileView>& files, const std::string& path) {
    for (const StatusFileView& file : files) {
      if (file.path == path) return &file;
    }
    return nullptr;
  }
  static std::vector<std::string> paths(const std::vector<StatusFileView>& files) {
    std::vector<std::string> out;
    for (const StatusFileView& file : files) out.push_back(file.path);
    return out;
  }

  const fs::path& repo() const { return world_.repo; }

  qv_testing::GitWorld world_;  // "work" with README.md
  qv_testing::TempDir data_;
  SharedEngine engine_;
};

TEST(GitPageRecords, EveryKeyIsWrittenInItsOrderWithNullWhereAbsent) {
  struct Case {
    std::string name;
    Json got;
    std::string want;
  };
  CommitView commit{.sha = "c1", .short_ = "c1", .subject = "s", .author = "A", .time_ms = 5, .committed_ms = 0};
  const std::vector<Case> cases = {
      {"a plain file", to_json(StatusFileView{.path = "a.txt", .staged = 'M'}),
       R"({"path":"a.txt","origPath":null,"staged":"M","unstaged":".","submodule":null,"children":[],)"
       R"("branch":null,"sync":null,"untracking":false,"additions":null,"deletions":null})"},
      {"a submodule whose only change is a moved commit",
       to_json(StatusFileView{.path = "lib", .unstaged = 'M', .submodule = std::vector<std::string>{"commit"},
                              .branch = "main",
                              .sync = SubmoduleSyncView{"behind", "r", "c"},
                              .additions = 0, .deletions = 0}),
       R"({"path":"lib","origPath":null,"staged":".","unstaged":"M","submodule":["commit"],"children":[],)"
       R"("branch":"main","sync":{"relation":"behind","recorded":"r","checked":"c"},"untracking":false,)"
       R"("additions":0,"deletions":0})"},
      {"an empty status",
       to_json(StatusView{.workspace = "/w"}),
       R"({"workspace":"/w","branch":null,"head":null,"upstream":null,"ahead":0,"behind":0,"files":[],)"
       R"("branches":[],"remote":null,"fetchedMs":null,"target":null,"targetAhead":0,"targetBehind":0,)"
       R"("operation":null,"operationInfo":null,"conflicts":[],"stashes":[],"rewrittenHere":false})"},
      {"a branch", to_json(qv_git::ops::BranchInfo{.name = "main", .upstream = "origin/main", .current = true}),
       R"({"name":"main","current":true,"remote":false,"upstream":"origin/main"})"},
      {"a remote", to_json(RemoteView{"origin", "https://host/x.git"}), R"({"name":"origin","url":"https://host/x.git"})"},
      {"a stash", to_json(StashView{.id = "s1", .time_ms = 7000, .message = "parked"}),
       R"({"id":"s1","branch":null,"timeMs":7000,"message":"parked"})"},
      {"a conflict", to_json(ConflictView{"a.txt", "UU", 2, false}),
       R"({"path":"a.txt","state":"UU","conflicts":2,"resolved":false})"},
      {"a merge", to_json(OperationView{.kind = "merge", .branch = "main", .other = "topic"}),
       R"({"kind":"merge","branch":"main","other":"topic","commit":null,"step":0,"steps":0,"pending":[],"start":null})"},
      {"a rebase",
       to_json(OperationView{.kind = "rebase", .commit = CommitRef{"c2", "two"}, .step = 2, .steps = 3,
                             .pending = {CommitRef{"c3", "three"}}, .start = "c0"}),
       R"({"kind":"rebase","branch":null,"other":null,"commit":{"sha":"c2","subject":"two"},"step":2,"steps":3,)"
       R"("pending":[{"sha":"c3","subject":"three"}],"start":"c0"})"},
      {"a pick", to_json(PickView{.commit = commit, .conflicts = {"a.txt"}}),
       R"({"commit":{"sha":"c1","short":"c1","subject":"s","author":"A","timeMs":5,"committedMs":0,"streams":[]},)"
       R"("conflicts":["a.txt"]})"},
      {"branch commits without target", to_json(BranchCommitsView{}),
       R"({"target":null,"commits":[],"onRemote":[]})"},
      {"another branch", to_json(OtherBranchView{.branch = "topic"}),
       R"({"branch":"topic","commits":[],"more":false,"mergeConflicts":[]})"},
      {"a commit's file", to_json(CommitFileView{"a.txt", "M", 3, 1}),
       R"({"path":"a.txt","op":"M","additions":3,"deletions":1})"},
      {"the last commit",
       to_json(LastCommitView{.sha = "c1", .message = "m", .files = {CommitFileView{"b", "A", 1, 0}}}),
       R"({"sha":"c1","message":"m","files":[{"path":"b","op":"A","additions":1,"deletions":0}],"pushed":false})"},
      {"a submodule's branch", to_json(SubmoduleBranchView{.path = "lib"}),
       R"({"path":"lib","branch":null,"ahead":0,"pushed":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.dump(), c.want) << c.name;
}

TEST_F(StatusViewTest, AWholeCheckoutWithNestedSubmodulesStashesAndFilesTakenOutOfGit) {
  with_submodules();
  write_file(repo() / "README.md", "parked\n");
  git(repo(), {"stash", "push", "-q", "-m", "parked"});
  write_file(repo() / ".gitignore", "secret.env\n");
  write_file(repo() / "secret.env", "x\n");
  write_file(repo() / "kept.txt", "x\n");
  git(repo(), {"add", "-f", "secret.env", "kept.txt", ".gitignore"});
  git(repo(), {"commit", "-q", "-m", "files"});
  git(repo(), {"rm", "-q", "--cached", "secret.env", "kept.txt"});
  write_file(repo() / "README.md", "hello\nmore\nlines\n");
  write_file(repo() / "lib" / "a.txt", "one\n");
  write_file(repo() / "lib" / "inner" / "b.txt", "one\ntwo\nthree\n");
  write_file(repo() / "lib" / "inner" / "new.txt", "n\n");
  write_file(repo() / "lib" / "secret.env", "hidden by the top's rules\n");
  git(repo(), {"remote", "set-url", "origin", "https://someone:s3cr3t-token@git.example.test/top.git"});

  StatusView view = status();
  EXPECT_EQ(view.workspace, repo().string());
  EXPECT_EQ(view.branch, "main");
  EXPECT_EQ(view.upstream, "origin/main");
  EXPECT_EQ(view.ahead, 1u);
  EXPECT_EQ(view.target, "origin/main");
  EXPECT_EQ(view.target_ahead, 1u);
  EXPECT_EQ(view.target_behind, 0u);
  ASSERT_TRUE(view.remote);
  EXPECT_EQ(view.remote->url, "https://git.example.test/top.git");
  EXPECT_EQ(to_json(view).dump().find("s3cr3t"), std::string::npos) << "no token reaches the window";
  EXPECT_TRUE(view.fetched_ms);
  EXPECT_FALSE(view.operation);
  EXPECT_TRUE(view.conflicts.empty());
  ASSERT_EQ(view.stashes.size(), 1u);
  EXPECT_EQ(view.stashes[0].message, "parked");
  EXPECT_EQ(view.stashes[0].branch, "main");
  EXPECT_FALSE(view.rewritten_here);

  const StatusFileView* readme = entry(view.files, "README.md");
  ASSERT_TRUE(readme);
  EXPECT_EQ(readme->additions, 2u);
  EXPECT_EQ(readme->deletions, 0u);
  const StatusFileView* secret = entry(view.files, "secret.env");
  ASSERT_TRUE(secret) << "an ignored file being taken out of git";
  EXPECT_EQ(std::string({secret->staged, secret->unstaged}), "D.");
  EXPECT_TRUE(secret->untracking);
  const StatusFileView* kept = entry(view.files, "kept.txt");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string({kept->staged, kept->unstaged}), "D?") << "one entry for the deletion and the new file";
  EXPECT_FALSE(kept->untracking);
  EXPECT_EQ(std::ranges::count(paths(view.files), "kept.txt"), 1);

  const StatusFileView* lib = entry(view.files, "lib");
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->submodule, (std::vector<std::string>{"modified", "untracked"}))
      << "its untracked word stays for the one shown inside inner";
  EXPECT_EQ(lib->sync, std::nullopt);
  EXPECT_EQ(lib->additions, std::nullopt);
  EXPECT_EQ(paths(lib->children), (std::vector<std::string>{"a.txt", "inner"}))
      << "the top's ignore rules hide lib/secret.env";
  const StatusFileView* inner = entry(lib->children, "inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->submodule, (std::vector<std::string>{"modified", "untracked"}));
  EXPECT_EQ(paths(inner->children), (std::vector<std::string>{"b.txt", "new.txt"}));
  EXPECT_EQ(entry(inner->children, "b.txt")->additions, 1u);
  EXPECT_EQ(entry(inner->children, "new.txt")->additions, std::nullopt);
}

TEST_F(StatusViewTest, StreamsMadeFilesAreTheOnlyUntrackedOnesShownInsideSubmodules) {
  with_submodules();
  write_file(repo() / "lib" / "made.txt", "m\n");
  write_file(repo() / "lib" / "stray.txt", "s\n");
  write_file(repo() / "lib" / "all" / "one.txt", "1\n");
  write_file(repo() / "lib" / "all" / "two.txt", "2\n");
  write_file(repo() / "lib" / "some" / "one.txt", "1\n");
  write_file(repo() / "lib" / "some" / "two.txt", "2\n");
  write_file(repo() / "lib" / "none" / "one.txt", "1\n");
  write_file(repo() / "lib" / "inner" / "stray.txt", "s\n");
  write_file(repo() / "top.txt", "t\n");

  struct Case {
    std::string name;
    MadeFiles made;
    std::vector<std::string> top;
    std::vector<std::string> lib;
  };
  const std::vector<Case> cases = {
      {"without a map nothing is filtered", std::nullopt, {"lib", "top.txt"},
       {"inner", "all/", "made.txt", "none/", "some/", "stray.txt"}},
      {"with one: a folder all made stays whole, one partly made is split, the rest goes, and a submodule "
       "left with nothing disappears",
       std::set<std::string>{"lib/made.txt", "lib/all/one.txt", "lib/all/two.txt", "lib/some/two.txt"},
       {"lib", "top.txt"}, {"all/", "made.txt", "some/two.txt"}},
  };
  for (const Case& c : cases) {
    StatusView view = status(c.made);
    EXPECT_EQ(paths(view.files), c.top) << c.name;
    const StatusFileView* lib = entry(view.files, "lib");
    ASSERT_TRUE(lib) << c.name;
    EXPECT_EQ(paths(lib->children), c.lib) << c.name;
  }
}

TEST_F(StatusViewTest, SubmodulesStuckOffTheirRecordedCommitSayHow) {
  with_submodules();
  fs::path lib = repo() / "lib";
  const std::string recorded = git(lib, {"rev-parse", "HEAD"});
  write_file(lib / "c.txt", "c\n");
  git(lib, {"add", "c.txt"});
  git(lib, {"commit", "-q", "-m", "ahead"});
  const std::string ahead = git(lib, {"rev-parse", "HEAD"});

  StatusView view = status();
  const StatusFileView* entry_lib = entry(view.files, "lib");
  ASSERT_TRUE(entry_lib);
  EXPECT_EQ(entry_lib->submodule, (std::vector<std::string>{"commit"}));
  EXPECT_TRUE(entry_lib->children.empty()) << "only a moved commit";
  EXPECT_EQ(entry_lib->sync, (SubmoduleSyncView{"ahead", recorded, ahead}));

  write_file(lib / "stray.txt", "no stream made it\n");
  StatusView filtered = status(std::set<std::string>{});
  const StatusFileView* kept = entry(filtered.files, "lib");
  ASSERT_TRUE(kept) << "its moved commit keeps it listed";
  EXPECT_EQ(kept->submodule, (std::vector<std::string>{"commit"})) << "no untracked file is shown";
  EXPECT_TRUE(kept->children.empty());
  std::filesystem::remove(lib / "stray.txt");

  git(repo(), {"add", "lib"});
  git(lib, {"checkout", "-q", "--detach", "HEAD~1"});
  EXPECT_EQ(entry(status().files, "lib")->sync, (SubmoduleSyncView{"behind", ahead, recorded}));
}

TEST_F(StatusViewTest, ARepositoryWithoutCommitsAndADetachedHead) {
  fs::path fresh = home() / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  write_file(fresh / "a.txt", "a\n");
  write_file(fresh / "b\xff.txt", "b\n");
  auto empty = status_with(fresh, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->head, std::nullopt);
  EXPECT_EQ(empty->target, std::nullopt);
  EXPECT_EQ(empty->target_ahead, 0u);
  ASSERT_EQ(paths(empty->files), (std::vector<std::string>{"a.txt", "b\xEF\xBF\xBD.txt"}))
      << "bytes that are not UTF-8 are replaced";
  EXPECT_EQ(empty->files[0].additions, std::nullopt);
  EXPECT_NO_THROW((void)to_json(*empty).dump());

  git(repo(), {"switch", "-q", "--detach"});
  StatusView detached = status();
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_TRUE(detached.head);
  for (const auto& branch : detached.branches) EXPECT_FALSE(branch.current) << branch.name;
}

TEST_F(StatusViewTest, AMergeStoppedOnConflictsShowsItsOperationAndEachConflict) {
  write_file(repo() / "a.txt", "base\n");
  git(repo(), {"add", "a.txt"});
  git(repo(), {"commit", "-q", "-m", "base"});
  git(repo(), {"switch", "-q", "-c", "topic"});
  write_file(repo() / "a.txt", "theirs\n");
  git(repo(), {"commit", "-q", "-am", "theirs"});
  git(repo(), {"switch", "-q", "main"});
  write_file(repo() / "a.txt", "ours\n");
  git(repo(), {"commit", "-q", "-am", "ours"});
  qv_git::process::Command merge{.program = "git", .args = {"-C", repo().string(), "merge", "-q", "topic"}};
  ASSERT_TRUE(qv_git::process::run(merge));

  StatusView view = status();
  EXPECT_EQ(view.operation, "merge");
  ASSERT_TRUE(view.operation_info);
  EXPECT_EQ(view.operation_info->other, "topic");
  EXPECT_EQ(view.operation_info->steps, 0u);
  EXPECT_TRUE(view.operation_info->pending.empty());
  EXPECT_EQ(view.conflicts, (std::vector<ConflictView>{{"a.txt", "UU", 1, false}}));
}

TEST_F(StatusViewTest, ARebaseStoppedHalfWayShowsItsStepTheCommitBeingAppliedAndThoseThatWait) {
  write_file(repo() / "a.txt", "base\n");
  git(repo(), {"add", "a.txt"});
  git(repo(), {"commit", "-q", "-m", "base"});
  git(repo(), {"switch", "-q", "-c", "topic"});
  std::vector<std::string> ids;
  for (const auto& [file, subject] : std::vector<std::pair<std::string, std::string>>{
           {"b.txt", "first"}, {"a.txt", "second"}, {"c.txt", "third"}}) {
    write_file(repo() / file, subject + "\n");
    git(repo(), {"add", file});
    git(repo(), {"commit", "-q", "-m", subject});
    ids.push_back(git(repo(), {"rev-parse", "HEAD"}));
  }
  git(repo(), {"switch", "-q", "main"});
  write_file(repo() / "a.txt", "moved on\n");
  git(repo(), {"commit", "-q", "-am", "moved on"});
  git(repo(), {"switch", "-q", "topic"});
  qv_git::process::Command rebase{.program = "git", .args = {"-C", repo().string(), "rebase", "-q", "main"}};
  ASSERT_TRUE(qv_git::process::run(rebase));

  StatusView view = status();
  EXPECT_EQ(view.operation, "rebase");
  ASSERT_TRUE(view.operation_info);
  const OperationView& info = *view.operation_info;
  EXPECT_EQ(info.branch, "topic");
  EXPECT_EQ(info.other, "main");
  EXPECT_EQ(info.commit, (CommitRef{ids[1], "second"}));
  EXPECT_EQ(info.step, 2u);
  EXPECT_EQ(info.steps, 3u);
  EXPECT_EQ(info.pending, (std::vector<CommitRef>{{ids[2], "third"}}));
  EXPECT_EQ(info.start, ids[2]);
  EXPECT_EQ(view.conflicts, (std::vector<ConflictView>{{"a.txt", "UU", 1, false}}));
}

TEST_F(StatusViewTest, RewrittenHereOnlyWhenThisCheckoutRewroteWhatItPushed) {
  fs::path origin = home() / "top.git";
  git(home(), {"init", "-q", "--bare", "-b", "main", origin.string()});
  git(repo(), {"remote", "add", "origin", origin.string()});
  write_file(repo() / "a.txt", "a\n");
  git(repo(), {"add", "a.txt"});
  git(repo(), {"commit", "-q", "-m", "pushed"});
  git(repo(), {"push", "-q", "-u", "origin", "main"});
  git(repo(), {"commit", "-q", "--amend", "-m", "amended"});
  StatusView amended = status();
  EXPECT_EQ(amended.ahead, 1u);
  EXPECT_EQ(amended.behind, 1u);
  EXPECT_TRUE(amended.rewritten_here);

  // Someone else force-pushes: this checkout never had that commit as its head.
  fs::path other = home() / "other";
  git(home(), {"clone", "-q", origin.string(), other.string()});
  git(other, {"commit", "-q", "--amend", "-m", "theirs"});
  git(other, {"push", "-q", "-f", "origin", "main"});
  git(repo(), {"reset", "-q", "--hard", "HEAD~1"});
  write_file(repo() / "b.txt", "b\n");
  git(repo(), {"add", "b.txt"});
  git(repo(), {"commit", "-q", "-m", "mine"});
  git(repo(), {"fetch", "-q", "origin"});
  StatusView elsewhere = status();
  EXPECT_GT(elsewhere.ahead, 0u);
  EXPECT_GT(elsewhere.behind, 0u);
  EXPECT_FALSE(elsewhere.rewritten_here);
}

TEST_F(StatusViewTest, TheCheckoutIsReadFromAnyFolderInsideItAndNotOutsideOne) {
  fs::create_directories(repo() / "src");
  auto inside = checkout_status(engine_, (repo() / "src").string());
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(inside->workspace, repo().string());

  fs::path outside = home() / "plain";
  fs::create_directories(outside);
  auto refused = checkout_status(engine_, outside.string());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("not a git repository"), std::string::npos) << refused.error().text();

  fs::path bare = home() / "bare.git";
  git(home(), {"init", "-q", "--bare", bare.string()});
  auto no_work_tree = checkout_status(engine_, bare.string());
  ASSERT_FALSE(no_work_tree);
  EXPECT_NE(no_work_tree.error().text().find("work tree"), std::string::npos) << no_work_tree.error().text();
}

TEST_F(StatusViewTest, NestingStopsAtTheFourthLevelWhichKeepsItsUntrackedWord) {
  // Five repositories each holding the next as "s"; the deepest is five levels down.
  fs::path below = origin_of("r5", "f.txt");
  for (int level = 4; level >= 1; --level) {
    const std::string name = "r" + std::to_string(level);
    fs::path bare = origin_of(name, "f.txt");
    fs::path work = home() / (name + "-work");
    git(home(), {"clone", "-q", bare.string(), work.string()});
    git(work, with_file_protocol({"submodule", "add", "-q", below.string(), "s"}));
    git(work, {"commit", "-q", "-m", "s"});
    git(work, {"push", "-q", "origin", "main"});
    below = bare;
  }
  git(repo(), with_file_protocol({"submodule", "add", "-q", below.string(), "s"}));
  git(repo(), with_file_protocol({"submodule", "update", "-q", "--init", "--recursive"}));
  git(repo(), {"commit", "-q", "-m", "s"});
  write_file(repo() / "s" / "s" / "s" / "s" / "s" / "new.txt", "n\n");

  StatusView view = status();
  const std::vector<StatusFileView>* level = &view.files;
  for (int depth = 0; depth < 4; ++depth) {
    ASSERT_EQ(paths(*level), (std::vector<std::string>{"s"})) << depth;
    EXPECT_EQ((*level)[0].submodule, (std::vector<std::string>{"untracked"})) << depth;
    level = &(*level)[0].children;
  }
  ASSERT_EQ(paths(*level), (std::vector<std::string>{"s"}));
  EXPECT_EQ((*level)[0].submodule, (std::vector<std::string>{"untracked"}));
  EXPECT_TRUE((*level)[0].children.empty()) << "the fourth level is not read inside";
}

TEST_F(StatusViewTest, ASubmoduleIsReadOnlyInAFolderThatHoldsItsOwnRepository) {
  write_file(repo() / "README.md", "changed\n");
  auto parent = qv_git::Repo::open(repo());
  ASSERT_TRUE(parent) << parent.error().text();
  const qv_git::ops::StatusFile entry{.path = "lib", .x = '.', .y = 'M',
                                      .submodule = std::vector<std::string>{"modified"}};
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}},
      {"empty, so git would find the checkout around it", [](const fs::path& lib) { fs::create_directories(lib); }},
      {"a link back to the checkout", [this](const fs::path& lib) { fs::create_directory_symlink(repo(), lib); }},
      {"a folder under a link out of the checkout",
       [this](const fs::path& lib) {
         fs::path elsewhere = home() / "elsewhere";
         fs::create_directories(elsewhere);
         git(elsewhere, {"init", "-q", "-b", "main"});
         write_file(elsewhere / "lib" / "x.txt", "x\n");
         fs::create_directory_symlink(elsewhere / "lib", lib);
       }},
  };
  for (const Case& c : cases) {
    fs::path lib = repo() / "lib";
    fs::remove_all(lib);
    c.make(lib);
    Found found = submodule_of(*parent, entry, {}, std::nullopt);
    EXPECT_TRUE(found.children.empty()) << c.name;
    EXPECT_EQ(found.branch, std::nullopt) << c.name;
    EXPECT_FALSE(found.hidden) << c.name;
    fs::remove_all(lib);
  }
}

}  // namespace
}  // namespace qv_client_core::track::workspace
