#include "qv_git/submodules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../src/lines.hpp"
#include "qv_testing/scoped_env.hpp"
#include "qv_git/rework.hpp"
#include "transfer_fixture.hpp"

namespace qv_git::tree {
void PrintTo(const TreeLink& link, std::ostream* out) { *out << "{" << link.path << " " << link.commit.text() << "}"; }
}  // namespace qv_git::tree

namespace qv_git {
void PrintTo(const Oid& id, std::ostream* out) { *out << id.text(); }
}  // namespace qv_git

namespace qv_git::testing {
namespace {

using qv_testing::ScopedEnv;
using tree::TreeLink;

// One setting for every git run of the scope, the way a user's configuration would hold it.
void config_for_scope(ScopedEnv& env, const std::string& key, const std::string& value) {
  env.set("GIT_CONFIG_COUNT", "1").set("GIT_CONFIG_KEY_0", key).set("GIT_CONFIG_VALUE_0", value);
}

// Local submodule URLs are refused by git unless the set-up allows them; the product never does.
std::string git_allowing_files(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git(folder, std::move(args));
}

Oid id_of(const fs::path& folder, const std::string& revision) {
  return ok(Oid::parse(git(folder, {"rev-parse", revision})));
}

class SubmoduleTest : public RepoFixture {
 protected:
  // A repository of its own beside the superproject, with one commit.
  fs::path make_lib(const std::string& name) {
    fs::path lib = dir_.path() / name;
    fs::create_directories(lib);
    git(lib, {"init", "-q", "-b", "main"});
    commit_in(lib, {{"lib.txt", name + "\n"}}, name);
    return lib;
  }
  void add_submodule(const fs::path& lib, const std::string& path) {
    git_allowing_files(root_, {"submodule", "add", "-q", lib.string(), path});
  }
  // A new commit inside the submodule checkout at `path`, staged in the superproject.
  Oid move_submodule(const std::string& path, const std::string& content) {
    commit_in(root_ / path, {{"lib.txt", content}}, content);
    git(root_, {"add", path});
    return id_of(root_ / path, "HEAD");
  }
  Oid rev(const std::string& revision) { return id_of(root_, revision); }
};

constexpr const char* kNaive = "libs/na\xc3\xafve";

TEST_F(SubmoduleTest, PointersOfTheIndexAndOfACommitEachTellTheirOwn) {
  commit_files({{"a.txt", "a\n"}}, "base");
  fs::path lib = make_lib("lib");
  const Oid first = id_of(lib, "HEAD");
  add_submodule(lib, "libs/one");
  add_submodule(lib, kNaive);
  git(root_, {"commit", "-q", "-m", "links"});
  Repo repo = open();
  EXPECT_EQ(ok(repo.gitlinks()), (std::vector<TreeLink>{{kNaive, first}, {"libs/one", first}}));

  const Oid second = move_submodule("libs/one", "second\n");
  EXPECT_EQ(ok(repo.gitlink("libs/one")), second);
  EXPECT_EQ(ok(repo.gitlinks()), (std::vector<TreeLink>{{kNaive, first}, {"libs/one", second}}));
  EXPECT_EQ(ok(repo.gitlink_at("HEAD", "libs/one")), first);
  EXPECT_EQ(ok(repo.gitlink_at("HEAD~1", "libs/one")), std::nullopt);

  for (const char* commit : {"no-such", "--output=x", "HEAD:libs"}) {
    SCOPED_TRACE(commit);
    EXPECT_EQ(ok(repo.gitlink_at(commit, "libs/one")), std::nullopt) << "names nothing, which is no error";
  }
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(SubmoduleTest, AConflictedPointerIsNoPointerUntilResolved) {
  commit_files({{"a.txt", "a\n"}}, "base");
  add_submodule(make_lib("lib"), "libs/one");
  add_submodule(make_lib("other"), "libs/two");
  git(root_, {"commit", "-q", "-m", "links"});
  const Oid two = rev("HEAD:libs/two");
  git(root_, {"switch", "-q", "-c", "side"});
  const Oid theirs = move_submodule("libs/one", "side\n");
  git(root_, {"commit", "-q", "-m", "side"});
  git(root_, {"switch", "-q", "main"});
  git(root_, {"-C", "libs/one", "checkout", "-q", "--detach", "HEAD~1"});
  move_submodule("libs/one", "main\n");
  git(root_, {"commit", "-q", "-m", "main"});
  EXPECT_FALSE(git_may_fail(root_, {"merge", "side"}).status.success());
  ASSERT_NE(git(root_, {"ls-files", "-u", "--", "libs/one"}), "") << "the pointer is in conflict";

  Repo repo = open();
  EXPECT_EQ(ok(repo.gitlink("libs/one")), std::nullopt);
  EXPECT_EQ(ok(repo.gitlinks()), (std::vector<TreeLink>{{"libs/two", two}}));

  git(root_, {"update-index", "--cacheinfo", "160000," + theirs.text() + ",libs/one"});
  EXPECT_EQ(ok(repo.gitlink("libs/one")), theirs);
  EXPECT_EQ(ok(repo.gitlinks()), (std::vector<TreeLink>{{"libs/one", theirs}, {"libs/two", two}}));
}

TEST_F(SubmoduleTest, MovedPointersAreTheAddedAndMovedOnesWhateverIsIgnored) {
  commit_files({{"a.txt", "a\n"}}, "base");
  fs::path lib = make_lib("lib");
  add_submodule(lib, "libs/one");
  add_submodule(lib, "libs/old");
  // Ignored submodules are what a plain diff leaves out.
  for (const char* name : {"libs/one", "libs/old", kNaive}) {
    git(root_, {"config", "-f", ".gitmodules", std::string("submodule.") + name + ".ignore", "all"});
  }
  git(root_, {"add", ".gitmodules"});
  git(root_, {"commit", "-q", "-m", "two links"});
  const Oid before = rev("HEAD");
  const Oid first = rev("HEAD:libs/one");
  const Oid moved = move_submodule("libs/one", "moved\n");
  git(root_, {"rm", "-q", "libs/old"});
  add_submodule(lib, kNaive);
  git(root_, {"commit", "-q", "-m", "moved, removed, added"});
  const Oid after = rev("HEAD");
  Repo repo = open();

  struct Case {
    const char* name;
    Oid from, to;
    std::vector<TreeLink> links;
  };
  const Case cases[] = {
      {"forward", before, after, {{kNaive, first}, {"libs/one", moved}}},
      {"back", after, before, {{"libs/old", first}, {"libs/one", first}}},
      {"nothing moved", after, after, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.moved_gitlinks(c.from.text(), c.to.text())), c.links);
  }
}

class RebaseRangeTest : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    commit_files({{"a.txt", "base\n"}, {"b.txt", "base\n"}}, "base");
    base_ = rev("HEAD");
    commit_files({{"a.txt", "main\n"}}, "main");
  }
  // A branch from the base with one commit per file.
  void branch_with(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    git(root_, {"switch", "-q", "-c", name, base_});
    for (const auto& file : files) commit_files({file}, file.first);
  }
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
  std::string base_;
};

TEST_F(RebaseRangeTest, MovesOnlyTheCommitsAfterUpstreamOntoOnto) {
  branch_with("feature", {{"c.txt", "skipped\n"}, {"d.txt", "taken\n"}});
  Repo repo = open();
  EXPECT_EQ(ok(repo.rebase_range(rev("HEAD~1"), "main")), std::vector<std::string>());
  EXPECT_EQ(rev("HEAD~1"), rev("main"));
  EXPECT_EQ(read_file(root_ / "d.txt"), "taken\n");
  EXPECT_FALSE(fs::exists(root_ / "c.txt")) << "upstream's own commit stays behind";
}

TEST_F(RebaseRangeTest, AConflictGivesItsFileAndLeavesNoRebase) {
  branch_with("feature", {{"a.txt", "feature\n"}, {"c.txt", "c\n"}});
  const std::string head = rev("HEAD");
  Repo repo = open();
  EXPECT_EQ(ok(repo.rebase_range(base_, "main")), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ok(repo.operation()), std::nullopt);
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_EQ(git(root_, {"branch", "--show-current"}), "feature");
}

TEST_F(RebaseRangeTest, ARebaseThatCannotStartIsAnErrorAndTouchesNothing) {
  branch_with("feature", {{"a.txt", "feature\n"}});
  Repo repo = open();
  write_file(root_ / "a.txt", "unsaved\n");
  EXPECT_EQ(failure_text(repo.rebase_range(base_, "main")),
            "git rebase --onto failed (Some(1)): error: cannot rebase: You have unstaged changes.\n"
            "error: Please commit or stash them.");
  EXPECT_EQ(read_file(root_ / "a.txt"), "unsaved\n");
  git(root_, {"checkout", "-q", "--", "a.txt"});

  EXPECT_TRUE(failure_text(repo.rebase_range("--exec=touch pwned", "main")).starts_with("git rebase --onto failed"));
  EXPECT_FALSE(fs::exists(root_ / "pwned"));

  // A merge the author stopped is theirs to finish, conflicts and all.
  EXPECT_FALSE(git_may_fail(root_, {"merge", "main"}).status.success());
  auto refused = repo.rebase_range(base_, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().args(), "rebase --onto");
  EXPECT_EQ(ok(repo.operation()), "merge");
  EXPECT_EQ(ok(repo.conflicts()).size(), 1u);
}

// A work repository whose "main" was pushed to origin at `pushed_`, with two
// commits of its own on top, the second a merge of a side branch.
class SubmoduleStepsTest : public TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    pushed_ = rev(root_, "HEAD");
    commit_in(root_, {{"local.txt", "local\n"}}, "local");
    local_ = rev(root_, "HEAD");
    git(root_, {"branch", "at-local"});
    git(root_, {"switch", "-q", "-c", "side"});
    commit_in(root_, {{"side.txt", "side\n"}}, "side");
    side_ = rev(root_, "HEAD");
    git(root_, {"switch", "-q", "main"});
    git(root_, {"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    merged_ = rev(root_, "HEAD");
  }
  std::string pushed_, local_, side_, merged_;
};

TEST_F(SubmoduleStepsTest, QuestionsAboutCommitsAndBranches) {
  Repo repo = open();
  struct Remote {
    std::string commit;
    bool on_a_remote;
  };
  const Remote remotes[] = {{pushed_, true}, {local_, false}, {"no-such", false}, {"--help", false}};
  for (const Remote& c : remotes) EXPECT_EQ(repo.on_a_remote(c.commit), c.on_a_remote) << c.commit;

  struct Branches {
    std::string commit;
    std::vector<std::string> names;
  };
  const Branches branches[] = {
      {local_, {"at-local"}}, {side_, {"side"}}, {merged_, {"main"}}, {pushed_, {}},
  };
  for (const Branches& c : branches) EXPECT_EQ(ok(repo.branches_at(c.commit)), c.names) << c.commit;

  struct Range {
    std::string range;
    std::vector<std::string> commits;
    bool merges;
  };
  const Range ranges[] = {
      {pushed_ + ".." + local_, {local_}, false},
      {local_ + "..HEAD", {side_, merged_}, true},
      {local_ + ".." + side_, {side_}, false},
      {"HEAD..HEAD", {}, false},
  };
  for (const Range& c : ranges) {
    SCOPED_TRACE(c.range);
    EXPECT_EQ(ok(repo.rev_list(c.range)), c.commits) << "oldest first";
    EXPECT_EQ(ok(repo.has_merges(c.range)), c.merges);
  }
}

TEST_F(SubmoduleStepsTest, FastForwardCheckoutAndResetMoveHead) {
  Repo repo = open();
  git(root_, {"switch", "-q", "at-local"});
  ok(repo.fast_forward_to(merged_));
  EXPECT_EQ(rev(root_, "HEAD"), merged_);
  EXPECT_EQ(git(root_, {"branch", "--show-current"}), "at-local");

  ok(repo.checkout_detached(local_));
  EXPECT_EQ(rev(root_, "HEAD"), local_);
  EXPECT_EQ(ok(repo.branch()), std::nullopt);

  // A file named like the commit does not make it ambiguous.
  git(root_, {"switch", "-q", "main"});
  write_file(root_ / "side", "named like the branch\n");
  write_file(root_ / "a.txt", "unsaved\n");
  ok(repo.reset_hard("side"));
  EXPECT_EQ(rev(root_, "HEAD"), side_);
  EXPECT_EQ(read_file(root_ / "a.txt"), "base\n");
}

TEST_F(SubmoduleStepsTest, FailuresPassUpAndTheLenientStepsStayLenient) {
  Repo repo = open();
  git(root_, {"switch", "-q", "-c", "apart", pushed_});
  commit_in(root_, {{"apart.txt", "apart\n"}}, "apart");
  const std::string apart = rev(root_, "HEAD");
  git(root_, {"switch", "-q", "side"});
  const std::string unknown =
      " failed (Some(128)): fatal: ambiguous argument 'nope': unknown revision or path not in the working tree.\n"
      "Use '--' to separate paths from revisions, like this:\n'git <command> [<revision>...] -- [<file>...]'";
  std::vector<FailureCase> cases = {
      {"a fast-forward that cannot be one", failure(repo.fast_forward_to(apart)),
       "git merge --ff-only --end-of-options " + apart + " failed (Some(128)): fatal: Not possible to fast-forward, aborting."},
      {"a checkout of nothing", failure(repo.checkout_detached("nope")),
       "git checkout -q --detach nope failed (Some(128)): fatal: git checkout: --detach does not take a path argument 'nope'"},
      {"an option-like checkout", failure(repo.checkout_detached("--orphan=x")),
       "the ref name \"--orphan=x\" begins with \"-\""},
      {"an option-like reset", failure(repo.reset_hard("--merge")), "the ref name \"--merge\" begins with \"-\""},
      {"a reset to nothing", failure(repo.reset_hard("nope")),
       "git reset -q --hard nope -- failed (Some(128)): fatal: Failed to resolve 'nope' as a valid revision."},
      {"branches at nothing", failure(repo.branches_at("nope")),
       "git for-each-ref --format=%(refname:short) --points-at=nope refs/heads failed (Some(129)): error: malformed object "
       "name 'nope'"},
      {"a range of nothing", failure(repo.rev_list("nope")), "git rev-list --reverse --end-of-options nope" + unknown},
      {"merges of nothing", failure(repo.has_merges("nope")),
       "git rev-list --merges --max-count=1 --end-of-options nope" + unknown},
      {"pointers moved from nothing", failure(repo.moved_gitlinks("nope", "HEAD")),
       "git diff --raw -z --no-renames --no-abbrev --ignore-submodules=none --end-of-options nope HEAD" + unknown},
      {"markers of nothing", failure(repo.leftover_conflict_markers("nope", "HEAD")), std::nullopt},
  };
  EXPECT_EQ(rev(root_, "HEAD"), side_) << "nothing moved";
  {
    NoGitOnPath without;
    const std::string no_git = "cannot run git: No such file or directory (os error 2)";
    std::vector<FailureCase> more = {
        {"a pointer of a commit without git", failure(repo.gitlink_at("HEAD", "x")), no_git},
        {"markers without git", failure(repo.leftover_conflict_markers("main", "HEAD")), no_git},
        {"tracked changes without git", failure(repo.has_tracked_changes()), no_git},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    EXPECT_FALSE(repo.on_a_remote(pushed_));
  }
  expect_failures(cases);
}

TEST_F(SubmoduleTest, TrackedChangesLeaveOutUntrackedFilesAndDirtySubmodules) {
  commit_files({{"a.txt", "a\n"}}, "base");
  add_submodule(make_lib("lib"), "libs/one");
  git(root_, {"commit", "-q", "-m", "link"});
  const fs::path sub = root_ / "libs/one";
  struct Case {
    const char* name;
    std::function<void()> change;
    bool tracked;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, false},
      {"only untracked files", [&] { write_file(root_ / "new.txt", "n\n"); }, false},
      {"a submodule's own edits", [&] {
         write_file(sub / "lib.txt", "edited\n");
         write_file(sub / "new.txt", "n\n");
       }, false},
      {"an edited file", [&] { write_file(root_ / "a.txt", "edited\n"); }, true},
      {"a staged file", [&] {
         write_file(root_ / "a.txt", "staged\n");
         git(root_, {"add", "a.txt"});
       }, true},
      {"a submodule at another commit", [&] { commit_in(sub, {{"lib.txt", "moved\n"}}, "moved"); }, true},
  };
  Repo repo = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    git(root_, {"reset", "-q", "--hard"});
    git(root_, {"clean", "-qfd"});
    git(sub, {"reset", "-q", "--hard", "main"});
    git(sub, {"clean", "-qfd"});
    git_allowing_files(root_, {"submodule", "update", "-q"});
    c.change();
    EXPECT_EQ(ok(repo.has_tracked_changes()), c.tracked);
  }
}

TEST_F(SubmoduleTest, LeftoverMarkersNameEachFileOnce) {
  commit_files({{"a.txt", "a\n"}}, "base");
  const std::string marked = "<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\n";
  git(root_, {"switch", "-q", "-c", "resolution"});
  commit_files({{"twice.txt", marked + "between\n" + marked},
                {"dir/a:b.txt", marked},
                {"clean.txt", "resolved\n"},
                {"spaces.txt", "trailing \n"}},
               "resolved badly");
  Repo repo = open();
  struct Case {
    const char* name;
    std::string base, head;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"the resolution", "main", "resolution", {"dir/a:b.txt", "twice.txt"}},
      {"changes of head only", "resolution", "main", {}},
      {"a base that names nothing", "no-such", "resolution", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(repo.leftover_conflict_markers(c.base, c.head)), c.paths);
  }
}

TEST(ProgressLinesTest, EachRedrawIsALineAndBlankOnesAreDropped) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"redraws", {"Receiving objects:  33%\rReceiving objects:  66%\rReceiving objects: 100%, done.\n"},
       {"Receiving objects:  33%", "Receiving objects:  66%", "Receiving objects: 100%, done."}},
      {"blank and white-space lines", {"\n\n \t \r\n  one  \r\r\n\t\n"}, {"one"}},
      {"a line across pieces", {"Cloning in", "to 'x'...", "\nremote: done\r"}, {"Cloning into 'x'...", "remote: done"}},
      {"an end in a piece of its own", {"a", "\r", "\n", "b", "\n"}, {"a", "b"}},
      {"a character across pieces", {"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},
      {"bytes that are not UTF-8", {"bad \xff\n"}, {"bad \xef\xbf\xbd"}},
      {"a last line never ended", {"done\npartial"}, {"done"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo::ProgressLines splitter;
    std::vector<std::string> lines;
    for (const auto& piece : c.pieces) splitter.feed(piece, [&](std::string line) { lines.push_back(std::move(line)); });
    EXPECT_EQ(lines, c.lines);
  }
}

class CloneTest : public ::testing::Test {
 protected:
  fs::path make_repo(const std::string& name, const std::string& file) {
    fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    commit_in(folder, {{file, name + " one\n"}}, "one");
    commit_in(folder, {{file, name + " two\n"}}, "two");
    return folder;
  }
  std::string file_url(const fs::path& folder) { return "file://" + folder.string(); }
  Result<Repo> clone(const std::string& address, const fs::path& into, bool recurse) {
    lines_.clear();
    return clone_repo(address, into, recurse, [this](const std::string& line) { lines_.push_back(line); });
  }

  TempDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(CloneTest, ClonesSubmodulesTwoLevelsDeepOnlyWhenAsked) {
  fs::path leaf = make_repo("leaf", "leaf.txt");
  fs::path middle = make_repo("middle", "middle.txt");
  git_allowing_files(middle, {"submodule", "add", "-q", file_url(leaf), "deep/leaf"});
  git(middle, {"commit", "-q", "-m", "leaf"});
  fs::path top = make_repo("top", "top.txt");
  git_allowing_files(top, {"submodule", "add", "-q", file_url(middle), "libs/middle"});
  git(top, {"commit", "-q", "-m", "middle"});
  // Local submodules are the test's own; the product leaves the user's protocol settings as they are.
  ScopedEnv files;
  config_for_scope(files, "protocol.file.allow", "always");

  const fs::path with = dir_.path() / "with";
  Repo cloned = ok(clone(top.string(), with, true));
  EXPECT_EQ(cloned.root(), with);
  EXPECT_EQ(read_file(with / "libs/middle/deep/leaf/leaf.txt"), "leaf two\n");
  EXPECT_EQ(git(with / "libs/middle", {"rev-parse", "--is-shallow-repository"}), "true");
  EXPECT_EQ(git(with, {"rev-parse", "--is-shallow-repository"}), "false");
  EXPECT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.front(), "Cloning into '" + with.string() + "'...");
  for (const auto& line : lines_) EXPECT_FALSE(line.empty());

  const fs::path without = dir_.path() / "without";
  ok(clone(top.string(), without, false));
  EXPECT_EQ(read_file(without / "top.txt"), "top two\n");
  EXPECT_TRUE(fs::is_empty(without / "libs/middle")) << "no submodule cloned";
}

TEST_F(CloneTest, ProgramRunningTransportsAreRefusedWhateverTheUserAllows) {
  // With this setting, git alone would run the program of an "ext::" address.
  ScopedEnv allowing;
  config_for_scope(allowing, "protocol.allow", "always");
  const fs::path marker = dir_.path() / "ran";
  struct Case {
    const char* name;
    std::string address;
    std::string text;
  };
  const Case cases[] = {
      {"ext", "ext::sh -c touch% " + marker.string(), "fatal: transport 'ext' not allowed"},
      {"fd", "fd::3", "fatal: transport 'fd' not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path into = dir_.path() / c.name;
    auto cloned = clone(c.address, into, true);
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().text(), "git clone failed (Some(128)): Cloning into '" + into.string() + "'...\n" + c.text);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST_F(CloneTest, AFailedCloneIsNamedByItsLastLinesAndOpensNothing) {
  fs::path source = make_repo("source", "a.txt");
  const fs::path taken = dir_.path() / "taken";
  write_file(taken / "mine.txt", "mine\n");
  struct Case {
    const char* name;
    std::string address;
    fs::path into;
    std::string text;
  };
  const Case cases[] = {
      {"a folder git refuses", source.string(), taken,
       "git clone failed (Some(128)): fatal: destination path '" + taken.string() +
           "' already exists and is not an empty directory."},
      {"a source that does not exist", (dir_.path() / "nothing").string(), dir_.path() / "new",
       "git clone failed (Some(128)): fatal: repository '" + (dir_.path() / "nothing").string() + "' does not exist"},
      {"an option-like address", "--upload-pack=touch " + (dir_.path() / "ran").string(), dir_.path() / "option",
       "git clone failed (Some(128)): fatal: repository '--upload-pack=touch " + (dir_.path() / "ran").string() +
           "' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cloned = clone(c.address, c.into, false);
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().kind(), GitError::Kind::Failed);
    EXPECT_EQ(cloned.error().args(), "clone");
    EXPECT_EQ(cloned.error().text(), c.text);
  }
  EXPECT_EQ(read_file(taken / "mine.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(taken / ".git"));
  EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
}

TEST_F(CloneTest, AUrlsSecretReachesNoLineAndNoError) {
  // A submodule whose address holds a password, on a port where nothing listens.
  const std::string secret_url = "https://user:s3cret@127.0.0.1:1/lib.git";
  fs::path top = make_repo("top", "a.txt");
  git(top, {"update-index", "--add", "--cacheinfo", "160000," + git(top, {"rev-parse", "HEAD"}) + ",lib"});
  write_file(top / ".gitmodules", "[submodule \"lib\"]\n\tpath = lib\n\turl = " + secret_url + "\n");
  git(top, {"add", ".gitmodules"});
  git(top, {"commit", "-q", "-m", "lib"});
  ScopedEnv direct;
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) direct.set(proxy, std::nullopt);

  auto cloned = clone(top.string(), dir_.path() / "clone", true);
  ASSERT_FALSE(cloned);
  bool named = false;
  for (const auto& line : lines_) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    named = named || line.find("https://127.0.0.1:1/lib.git") != std::string::npos;
  }
  EXPECT_TRUE(named) << "the address is still shown, without its user information";
  // git says more than four lines here; the error keeps the last four.
  ASSERT_GT(lines_.size(), 5u);
  std::string last_four;
  for (std::size_t i = lines_.size() - 4; i < lines_.size(); ++i) last_four += (last_four.empty() ? "" : "\n") + lines_[i];
  EXPECT_EQ(cloned.error().text(), "git clone failed (Some(1)): " + last_four);
}

}  // namespace
}  // namespace qv_git::testing
