// Commits, amends and squashes made from the Git page on real repositories
// cloned from local bare origins, with submodules nested two deep: what git
// ends up holding, what the streams record, and every refusal's text.

#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/git_commits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using git_ops = std::vector<std::string>;

// Local submodules are cloned over the file transport, which git allows only when asked.
std::vector<std::string> files_allowed(std::vector<std::string> args) {
  // The pair goes in front because `-c` belongs to git itself and must come before the subcommand:
  // {"submodule", "add"} becomes {"-c", "protocol.file.allow=always", "submodule", "add"}. Git
  // hands such settings on to the processes it starts, so the clone inside a submodule command
  // sees it too. `args` is a copy, so the caller's list stays as it was.
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return args;
}

class GitCommits : public TrackFixture {
 protected:
  void SetUp() override {
    TrackFixture::SetUp();
    // Opening the workspace makes repo_ a checkout the engine knows; without it the commit calls
    // would answer with the "open it first" refusal. A fatal failure here also keeps the test's
    // body from running.
    ASSERT_TRUE(shared_->lock()->open_workspace(repo_.string(), 4000));
  }
  // Replaces run_ and returns it, so a `git_ran` left by an earlier call cannot leak into the next
  // expectation. The reference is to the one member: a second call overwrites what the first one's
  // holder still reads. The clock steps now_ by one at each reading, so no two readings are equal.
  track::git::Run& fresh() {
    run_ = track::git::Run{.now = [this] { return ++now_; }};
    return run_;
  }
  std::string head(const fs::path& folder) { return git(folder, {"rev-parse", "HEAD"}); }
  std::string head() { return head(repo_); }
  // `--ignore-submodules=none` overrides any setting that hides submodule changes, so an empty
  // result also means that the submodules hold no changed or untracked file and sit at the
  // recorded commits.
  std::string status(const fs::path& folder) { return git(folder, {"status", "--porcelain", "--ignore-submodules=none"}); }
  std::string files_of(const fs::path& folder, const std::string& commit) {
    // `--root` makes a commit without a parent list its files instead of nothing, and
    // `--no-commit-id` drops the hash line. A moved submodule pointer is listed as one path, such
    // as "lib".
    return git(folder, {"diff-tree", "--no-commit-id", "-r", "--name-only", "--root", commit});
  }
  // A bare origin of its own with one commit of `file`.
  fs::path origin(const std::string& name, const std::string& file) {
    // Canonical because the temporary folder may itself lie behind a symlink. Only the existing
    // home is resolved; the new part is appended, since `fs::canonical` fails on a path that is
    // not there yet.
    const fs::path work = fs::canonical(world_.home.path()) / ("src-" + name);
    fs::create_directories(work);
    git(work, {"init", "-q", "-b", "main"});
    write_file(work / file, name + "\n");
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", name});
    const fs::path bare = fs::canonical(world_.home.path()) / (name + ".git");
    // Bare, so that nested() can push to its main; git by default refuses a push to the branch a
    // non-bare repository has checked out.
    git(world_.home.path(), {"clone", "-q", "--bare", work.string(), bare.string()});
    return bare;
  }
  // lib at "lib" and inner at "lib/inner", both on a detached HEAD as an update leaves them.
  void nested() {
    // The order matters from the inside out: inner must be a submodule of lib, committed and
    // pushed to lib's origin, before repo_ clones that origin. Added later, lib/inner would be
    // missing from the lib commit that repo_ records.
    const fs::path inner = origin("inner", "inner.txt");
    const fs::path lib_bare = origin("lib", "lib.txt");
    const fs::path lib_work = fs::canonical(world_.home.path()) / "lib-work";
    git(world_.home.path(), {"clone", "-q", lib_bare.string(), lib_work.string()});
    git(lib_work, files_allowed({"submodule", "add", "-q", inner.string(), "inner"}));
    git(lib_work, {"commit", "-q", "-m", "add inner"});
    git(lib_work, {"push", "-q", "origin", "main"});
    git(repo_, files_allowed({"submodule", "add", "-q", lib_bare.string(), "lib"}));
    // `submodule add` clones lib without its own submodules; the recursive update is what fills
    // lib/inner.
    git(repo_, files_allowed({"submodule", "update", "-q", "--init", "--recursive"}));
    // No `git add` is needed: `submodule add` has already staged both .gitmodules and the pointer.
    git(repo_, {"commit", "-q", "-m", "add lib"});
    // Streams' branches start from the origin's main, which then holds lib.
    git(repo_, {"push", "-q", "origin", "main"});
  }
  fs::path lib() { return repo_ / "lib"; }
  fs::path inner() { return repo_ / "lib" / "inner"; }

  // A member rather than a temporary, so that tests can still read `git_ran` after the call has
  // returned.
  track::git::Run run_;
};

// A submodule's new pointer goes to its nearest selected ancestor, or to the top level, keyed "".
// With a and a/b selected, a commits "y" and then "b", and the top commits "a". With a/b alone,
// the top itself commits "a/b". Pointers come after the files chosen for the same repository.
TEST(CommitOrder, SubmodulesDeepestFirstEachPointerGivenToItsParent) {
  using Paths = std::map<std::string, std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<track::git::RepoPaths> selections;
    Paths paths;
    // Submodules in the order they are to be committed. The top level is left out, even when it
    // has paths of its own.
    std::vector<std::string> submodules;
  };
  const Case cases[] = {
      {"lib/inner with lib",
       {{"lib/inner", {"i.txt"}}, {"lib", {"l.txt"}}},
       {{"", {"lib"}}, {"lib", {"l.txt", "inner"}}, {"lib/inner", {"i.txt"}}},
       {"lib/inner", "lib"}},
      {"a/b without a", {{"a/b", {"x"}}, {"", {"top.txt"}}}, {{"", {"top.txt", "a/b"}}, {"a/b", {"x"}}}, {"a/b"}},
      {"a, a/b and the top", {{"a", {"y"}}, {"a/b", {"x"}}}, {{"", {"a"}}, {"a", {"y", "b"}}, {"a/b", {"x"}}}, {"a/b", "a"}},
      {"/lib/ and lib merged", {{"/lib/", {"one"}}, {"lib", {"two"}}}, {{"", {"lib"}}, {"lib", {"one", "two"}}}, {"lib"}},
      {"selections with empty path lists", {{"lib", {}}, {"", {"f"}}, {"other", {}}}, {{"", {"f"}}}, {}},
      {"equal depths by key", {{"b", {"x"}}, {"a", {"y"}}}, {{"", {"a", "b"}}, {"a", {"y"}}, {"b", {"x"}}}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outer slashes are trimmed before keys are compared, which is why "/lib/" and "lib" end as
    // one entry holding "one" and "two". A selection without paths vanishes and adds no pointer to
    // its parent.
    auto order = track::git::commit_order(c.selections);
    ASSERT_TRUE(order) << order.error().text();
    EXPECT_EQ(order->paths, c.paths);
    EXPECT_EQ(order->submodules, c.submodules);
  }
  // Dropping the empty selections leaves nothing here, and that is an error rather than an empty
  // order. In the table "lib" is just as empty, but "f" at the top level keeps the order valid.
  auto none = track::git::commit_order({{"lib", {}}, {"", {}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "git: choose at least one file to commit");
}

TEST_F(GitCommits, CommitsTheChosenFilesAndRecordsTheCommitOnTheStream) {
  const std::string stream = stream_on("feature");
  for (const char* file : {"a.txt", "b.txt", "c.txt"}) write_file(repo_ / file, std::string(file) + "\n");
  // A name that starts with a dash would be read as an option if it reached git where options are
  // still accepted.
  write_file(repo_ / "-n me.txt", "dash\n");
  // The message has leading blanks, a Windows line end and a body. The subject recorded below is
  // the first line without blanks or carriage return: "Two files".
  auto made = track::git::commit_paths(*shared_, repo_.string(), "  Two files\r\n\nand a body\n", git_ops{"a.txt", "-n me.txt"},
                                stream, fresh());
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(run_.git_ran);
  EXPECT_EQ(*made, head());
  EXPECT_EQ(files_of(repo_, *made), "-n me.txt\na.txt");
  // The files not chosen are still untracked, so the commit neither took them in nor left them
  // staged.
  EXPECT_EQ(status(repo_), "?? b.txt\n?? c.txt");
  auto observed = records<qv_model::CommitObserved>(stream);
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0].sha, *made);
  EXPECT_EQ(observed[0].subject, "Two files");
  EXPECT_EQ(observed[0].branch, std::optional<std::string>("feature"));
  EXPECT_EQ(observed[0].relation, "created");
  // Empty for a commit of the checkout itself; a commit in a submodule carries that submodule's
  // key here.
  EXPECT_EQ(observed[0].submodule, std::nullopt);
  ASSERT_TRUE(observed[0].identity);
  EXPECT_EQ(observed[0].identity->author, "author@example.test");
  // The watcher looks afterwards and records nothing more.
  look_now();
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + *made});

  // Without paths every change goes in; without a stream nothing is recorded.
  auto all = track::git::commit_paths(*shared_, repo_.string(), "the rest", std::nullopt, std::nullopt, fresh());
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(files_of(repo_, *all), "b.txt\nc.txt");
  EXPECT_EQ(status(repo_), "");
  // Still the one record from the first commit, because the second call named no stream.
  EXPECT_EQ(records<qv_model::CommitObserved>(stream).size(), 1u);
}

TEST_F(GitCommits, RefusalsBeforeAnyGitWorkChangeNothing) {
  const std::string stream = stream_on("feature");
  write_file(repo_ / "a.txt", "a\n");
  const fs::path stranger = fs::canonical(world_.home.path()) / "stranger";
  // A real clone of the same origin, so the refusal can come only from its never having been
  // opened, not from a broken repository.
  git(world_.home.path(), {"clone", "-q", origin_.string(), stranger.string()});
  write_file(stranger / "a.txt", "a\n");
  const std::string before = head();
  struct Case {
    const char* name;
    std::string workspace;
    std::string message;
    // No value means every change, while an empty list means that nothing was chosen; the second
    // case is refused.
    std::optional<git_ops> paths;
    std::optional<std::string> stream;
    std::string error;
  };
  const Case cases[] = {
      {"a blank message", repo_.string(), " \n\t ", std::nullopt, stream, "message is empty"},
      {"no file chosen", repo_.string(), "x", git_ops{}, stream, "git: choose at least one file to commit"},
      {"an unknown stream", repo_.string(), "x", std::nullopt, "no-such-stream", "unknown stream no-such-stream"},
      {"a checkout nobody opened", stranger.string(), "x", std::nullopt, std::nullopt,
       stranger.string() + " is not a checkout of a project this program knows; open it first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = track::git::commit_paths(*shared_, c.workspace, c.message, c.paths, c.stream, fresh());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), c.error);
    // Each case starts from a fresh run, so a false flag shows that this very call was refused
    // before it got to git's work.
    EXPECT_FALSE(run_.git_ran);
  }
  EXPECT_EQ(head(), before);
  EXPECT_EQ(head(stranger), git(stranger, {"rev-parse", "origin/main"}));
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{});

  // A path outside the repository reaches git as a literal path, which git refuses.
  auto outside = track::git::commit_paths(*shared_, repo_.string(), "x", git_ops{"../outside.txt"}, stream, fresh());
  ASSERT_FALSE(outside);
  // Only the prefix is compared, because the rest is git's own wording and may differ between its
  // versions.
  EXPECT_TRUE(outside.error().text().starts_with("git: ")) << outside.error().text();
  EXPECT_EQ(head(), before);
}

// The page's branch name is judged as the Git tab's new-branch field judges
// it, whether or not a submodule is on no branch: nothing is committed, no
// branch is made and HEAD stays.
TEST_F(GitCommits, ABranchNameGitWouldNotTakeAsABranchsIsRefusedBeforeAnyCommit) {
  const std::string stream = stream_on("feature");
  write_file(repo_ / "a.txt", "a\n");
  // HEAD, every ref with its commit, and the status in one string. A branch that was created but
  // not checked out, a moved ref or a file left staged would each change it, which comparing HEAD
  // alone would miss.
  auto state = [&] {
    return head() + "\n" + git(repo_, {"for-each-ref", "--format=%(refname) %(objectname)"}) + "\n" + status(repo_);
  };
  const std::string before = state();
  struct Case {
    std::string branch;
    std::string error;
  };
  // The name is trimmed before it is judged, so " --force " fails for its dash and not for its
  // spaces, while "two words" fails for the space inside. "@{-1}" is git's way to write the branch
  // checked out before, so it could name a different branch than the text suggests.
  const std::vector<Case> cases = {
      {"-f", "git: A branch name cannot start with “-”."},
      {" --force ", "git: A branch name cannot start with “-”."},
      {"a..b", "git: A branch name cannot hold “..”."},
      {"HEAD", "git: “HEAD” is git's own name, not a branch's."},
      {"two words", "git: A branch name cannot hold spaces."},
      {"@{-1}", "git: A branch name cannot hold “@{”."},
  };
  for (const auto& [branch, error] : cases) {
    // The selection holds no submodule, so the name would not even be used, and it is refused all
    // the same.
    auto made = track::git::commit_repos(*shared_, repo_.string(), "Mine", branch, {{"", {"a.txt"}}}, stream, fresh());
    ASSERT_FALSE(made) << branch;
    EXPECT_EQ(made.error().text(), error);
    EXPECT_FALSE(run_.git_ran) << branch;
    EXPECT_EQ(state(), before) << branch;
  }
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{});
}

TEST_F(GitCommits, CommitsSubmodulesFirstPuttingDetachedOnesOnTheNamedBranch) {
  nested();
  const std::string stream = stream_on("feature");
  write_file(inner() / "inner.txt", "inner 2\n");
  write_file(lib() / "lib.txt", "lib 2\n");
  write_file(repo_ / "top.txt", "top\n");
  // Makes sure that lib is on no branch, so the refusal below has to name it together with
  // lib/inner.
  git(lib(), {"checkout", "-q", "--detach"});
  const std::string before = head();
  const std::vector<track::git::RepoPaths> selections = {{"lib/inner/", {"inner.txt"}}, {"lib", {"lib.txt"}}, {"", {"top.txt"}}};

  // A missing name and one of blanks count as the same: no name given.
  for (const std::optional<std::string>& no_name : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    auto refused = track::git::commit_repos(*shared_, repo_.string(), "Both", no_name, selections, stream, fresh());
    ASSERT_FALSE(refused);
    // The submodules are listed in commit order, deepest first, although nothing is committed.
    EXPECT_EQ(refused.error().text(), "git: name a branch for the submodules on no branch: lib/inner, lib");

    EXPECT_FALSE(run_.git_ran);
  }
  EXPECT_EQ(head(), before);

  // The name is trimmed to "fix". It applies to the submodules on no branch; the top level is
  // already on "feature" and stays there, as the third view shows.
  auto made = track::git::commit_repos(*shared_, repo_.string(), "Both\r\nbody", " fix ", selections, stream, fresh());
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_EQ(made->size(), 3u);
  // Results come in commit order with the key cleaned, so the selection "lib/inner/" is answered
  // as "lib/inner". The top level comes last, under the empty key.
  EXPECT_EQ((*made)[0], (track::git::RepoCommitView{"lib/inner", head(inner()), "fix"}));
  EXPECT_EQ((*made)[1], (track::git::RepoCommitView{"lib", head(lib()), "fix"}));
  EXPECT_EQ((*made)[2], (track::git::RepoCommitView{"", head(), "feature"}));
  EXPECT_EQ(files_of(lib(), head(lib())), "inner\nlib.txt") << "lib takes inner's new pointer";
  EXPECT_EQ(files_of(repo_, head()), "lib\ntop.txt");
  // 160000 is the mode git gives a submodule pointer in a tree. The next check sees that the
  // pointer names lib's new commit and not the one before it.
  EXPECT_EQ(git(repo_, {"ls-tree", "HEAD", "lib"}).substr(0, 6), "160000");
  EXPECT_NE(git(repo_, {"ls-tree", "HEAD", "lib"}).find(head(lib())), std::string::npos);
  // With submodules counted in, a clean status shows that both pointers match what is checked out,
  // at lib and at lib/inner.
  EXPECT_EQ(status(repo_), "");
  auto observed = records<qv_model::CommitObserved>(stream);
  ASSERT_EQ(observed.size(), 3u);
  EXPECT_EQ(observed[0].submodule, std::optional<std::string>("lib/inner"));
  EXPECT_EQ(observed[1].submodule, std::optional<std::string>("lib"));
  EXPECT_EQ(observed[2].submodule, std::nullopt);
  for (const auto& seen : observed) EXPECT_EQ(seen.subject, "Both");
  look_now();
  EXPECT_EQ(commit_events(stream).size(), 3u) << "the watcher drops none of them: " << ::testing::PrintToString(commit_events(stream));
}

TEST_F(GitCommits, ADetachedSubmoduleWhoseBranchNameIsTakenElsewhereStopsEverything) {
  nested();
  const std::string stream = stream_on("feature");
  // Leaves lib with a branch "fix" one commit ahead of its detached HEAD. Putting lib on "fix"
  // would then mean either moving that branch or changing lib's commit.
  write_file(lib() / "other.txt", "other\n");
  git(lib(), {"add", "-A"});
  git(lib(), {"commit", "-q", "-m", "elsewhere"});
  git(lib(), {"branch", "fix"});
  git(lib(), {"checkout", "-q", "--detach", "HEAD^"});
  write_file(inner() / "inner.txt", "inner 2\n");
  write_file(lib() / "lib.txt", "lib 2\n");
  const std::string inner_before = head(inner());
  const std::string lib_before = head(lib());
  const std::string before = head();

  // lib/inner has no branch "fix" and comes first in the order, so it would be committed if names
  // were checked one submodule at a time. The checks below hold that all are judged before the
  // first commit.
  auto refused = track::git::commit_repos(*shared_, repo_.string(), "m", "fix",
                                   {{"lib/inner", {"inner.txt"}}, {"lib", {"lib.txt"}}}, stream, fresh());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "git: lib already has a branch fix somewhere else; name another branch");
  EXPECT_EQ(head(inner()), inner_before) << "not even the deeper submodule was committed";
  EXPECT_EQ(head(lib()), lib_before);
  EXPECT_EQ(head(), before);
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{});

  // A branch of that name at the submodule's own commit is taken.
  git(lib(), {"branch", "-f", "fix", "HEAD"});
  auto made = track::git::commit_repos(*shared_, repo_.string(), "m", "fix", {{"lib", {"lib.txt"}}}, stream, fresh());
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(git(lib(), {"branch", "--show-current"}), "fix");
}

TEST_F(GitCommits, SubmoduleKeysOutsideTheCheckoutsOwnSubmodulesAreRefused) {
  nested();
  write_file(lib() / "lib.txt", "lib 2\n");
  // The link leads to a real submodule, so a check that merely followed the path would accept it.
  // Excluding "link" keeps it from counting as an untracked file of the checkout.
  fs::create_directory_symlink(lib(), repo_ / "link");
  write_file(repo_ / ".git/info/exclude", "link\n");
  const std::string before = head();
  const std::string lib_before = head(lib());
  // Each key misses in its own way: climbing out, a detour through "..", a symlink, a name that is
  // not there, a doubled inner slash, a plain file, and a path below a real submodule. Slashes at
  // the ends are forgiven elsewhere, as in "lib/inner/", but the inside of a key must match
  // exactly.
  for (const std::string key : {"../stranger", "lib/../lib", "link", "nothing", "lib//inner", "README.md", "lib/inner/x"}) {
    auto refused = track::git::commit_repos(*shared_, repo_.string(), "m", "fix", {{key, {"lib.txt"}}}, std::nullopt, fresh());
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().text(), "git: " + key + " is not a submodule of this checkout");
    EXPECT_FALSE(run_.git_ran);
  }
  EXPECT_EQ(head(), before);
  EXPECT_EQ(head(lib()), lib_before);
}

class Amends : public GitCommits {
 protected:
  // On "feature", a commit of a.txt and c.txt made for the stream.
  std::string prepare() {
    stream_ = stream_on("feature");
    write_file(repo_ / "a.txt", "a\n");
    write_file(repo_ / "c.txt", "c\n");
    auto made = track::git::commit_paths(*shared_, repo_.string(), "Two", git_ops{"a.txt", "c.txt"}, stream_, fresh());
    // Throws because a gtest ASSERT works only in a function returning void, and this one returns
    // the commit's id. The exception still fails the test that called it.
    if (!made) throw std::runtime_error(made.error().text());
    return *made;
  }
  std::string stream_;
};

TEST_F(Amends, TakesOneOutAddsOneRewordsAndUndoesIt) {
  const std::string first = prepare();
  write_file(repo_ / "b.txt", "b\n");
  // The commit held a.txt and c.txt. Taking out the first and adding b.txt leaves b.txt and c.txt;
  // c.txt is named nowhere in the plan and stays as it was.
  auto done = track::git::amend_with(*shared_, repo_.string(),
                              {.message = "Reworded", .add = git_ops{"b.txt"}, .take_out = {"a.txt"}}, fresh());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->was, first);
  EXPECT_EQ(done->sha, head());
  EXPECT_EQ(files_of(repo_, head()), "b.txt\nc.txt");
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%s"}), "Reworded");
  // The parent commit has no a.txt, so once it is out of this commit the file counts as untracked
  // again.
  EXPECT_EQ(status(repo_), "?? a.txt") << "the file taken out stays in the work tree";
  EXPECT_EQ(commit_events(stream_), (std::vector<std::string>{"created " + first, "amend " + first + " -> " + done->sha}));

  // The order is the amended commit first, then the one to go back to. The undo is recorded as a
  // rewrite too, with the two ids swapped and the old subject "Two" back in place.
  ASSERT_TRUE(track::git::undo_amend(*shared_, repo_.string(), done->sha, done->was, fresh()));
  EXPECT_EQ(head(), first);
  // Undoing moves the branch back without deleting the file that the amend had added.
  EXPECT_EQ(qv_testing::read_file(repo_ / "b.txt"), "b\n");
  auto rewrites = records<qv_model::Rewrite>(stream_);
  ASSERT_EQ(rewrites.size(), 2u);
  EXPECT_EQ(rewrites[1].old, std::vector<std::string>{done->sha});
  EXPECT_EQ(rewrites[1].new_, first);
  EXPECT_EQ(rewrites[1].subject, "Two");
  EXPECT_EQ(rewrites[1].cause, "amend");
  look_now();
  EXPECT_EQ(records<qv_model::Rewrite>(stream_).size(), 2u) << "the watcher records none of it again";
}

TEST_F(Amends, PlansAndTheirRefusals) {
  const std::string first = prepare();
  // "takeOut" without "add": everything is staged in, "takeOut" is not used.
  write_file(repo_ / "d.txt", "d\n");
  auto all = track::git::amend_with(*shared_, repo_.string(), {.take_out = {"a.txt"}}, fresh());
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(files_of(repo_, head()), "a.txt\nc.txt\nd.txt");
  // A plan without a message keeps the commit's own.
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%s"}), "Two");

  // Taking out every change of the commit leaves nothing: refused.
  git(repo_, {"reset", "-q", "--hard", "origin/main"});
  write_file(repo_ / "only.txt", "only\n");
  ASSERT_TRUE(track::git::commit_paths(*shared_, repo_.string(), "Only", git_ops{"only.txt"}, stream_, fresh()));
  const std::string only = head();
  // `add` is present but empty, which is not the same as leaving it out: here `take_out` is used,
  // whereas in the first plan, without `add`, it was not.
  auto empty = track::git::amend_with(*shared_, repo_.string(), {.add = git_ops{}, .take_out = {"only.txt"}}, fresh());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "git: the commit would have no change left in it");
  EXPECT_EQ(head(), only);

  // An undo once the branch moved on, or to a commit the checkout never was at.
  write_file(repo_ / "later.txt", "later\n");
  ASSERT_TRUE(track::git::commit_paths(*shared_, repo_.string(), "Later", std::nullopt, std::nullopt, fresh()));
  const std::string later = head();
  // `commit-tree` writes a commit object without moving any branch, so this id exists in the
  // repository but the checkout was never at it. That separates the refusal from one for an
  // unknown id.
  const std::string stranger = git(repo_, {"commit-tree", "-m", "stranger", "HEAD^{tree}"});
  struct Case {
    std::string amended;
    std::string was;
    std::string error;
  };
  // "HEAD~1" would resolve to `only`, a commit the branch has been at, but an expression is not
  // accepted in place of an id. "--hard" must not reach git as an option.
  const Case cases[] = {
      {only, first, "git: the branch has moved on since"},
      {later, stranger, "git: the branch can go back only to a commit it has been at"},
      {later, "HEAD~1", "git: HEAD~1 is not a commit id"},
      {"--hard", first, "git: --hard is not a commit id"},
  };
  for (const Case& c : cases) {
    auto undone = track::git::undo_amend(*shared_, repo_.string(), c.amended, c.was, fresh());
    ASSERT_FALSE(undone) << c.error;
    EXPECT_EQ(undone.error().text(), c.error);
    EXPECT_EQ(head(), later);
  }

  // Nothing to amend on a branch without commits.
  git(repo_, {"switch", "-q", "--orphan", "empty"});
  auto none = track::git::amend_with(*shared_, repo_.string(), {}, fresh());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "git: there is no commit to amend");
}

TEST_F(GitCommits, SquashRecordsOneRewriteOnEachStreamBehindTheCommits) {
  const std::string first = stream_on("feature");
  std::string second;
  {
    auto made = shared_->lock()->create_stream("Second", repo_.string(), 6000);
    ASSERT_TRUE(made) << made.error().text();
    second = made->id;
  }
  // Oldest first. The commits go to the first stream, the second and the first again, so the
  // squash below replaces commits that belong to both.
  std::vector<std::string> ids;
  for (const auto& [file, stream] : std::vector<std::pair<std::string, std::string>>{
           {"one.txt", first}, {"two.txt", second}, {"three.txt", first}}) {
    write_file(repo_ / file, file + "\n");
    auto made = track::git::commit_paths(*shared_, repo_.string(), file, git_ops{file}, stream, fresh());
    ASSERT_TRUE(made) << made.error().text();
    ids.push_back(*made);
  }
  const std::string tree = git(repo_, {"rev-parse", "HEAD^{tree}"});
  auto squashed = track::git::squash(*shared_, repo_.string(), "origin/main", "  Squashed into one\r\n\nall three ", fresh());
  ASSERT_TRUE(squashed) << squashed.error().text();
  EXPECT_EQ(*squashed, head());
  // The new commit sits directly on the common base and holds the same tree as before: squashing
  // changes the history and not the files.
  EXPECT_EQ(git(repo_, {"rev-parse", "HEAD^"}), git(repo_, {"rev-parse", "origin/main"}));
  EXPECT_EQ(git(repo_, {"rev-parse", "HEAD^{tree}"}), tree);
  // Both streams get the full list of replaced commits, including those the other stream made. The
  // look that follows must not add a second rewrite.
  const std::string rewrite = "squash " + ids[0] + "," + ids[1] + "," + ids[2] + " -> " + *squashed;
  look_now();
  for (const std::string& stream : {first, second}) {
    auto events = commit_events(stream);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), rewrite) << stream;
    EXPECT_EQ(std::ranges::count_if(events, [](const std::string& e) { return e.starts_with("squash"); }), 1);
    EXPECT_EQ(records<qv_model::Rewrite>(stream).back().subject, "Squashed into one");
  }

  struct Case {
    const char* name;
    // Runs just before its case, and what it does stays for the cases after it. The one that
    // stages a file is therefore last, and the one that makes "lonely" switches back to "feature".
    std::function<void()> prepare;
    std::string target;
    std::string message;
    std::string error;
  };
  const Case cases[] = {
      {"a blank message", [] {}, "origin/main", "  ", "message is empty"},
      {"one own commit", [] {}, "origin/main", "x", "git: there is nothing to squash: the branch has fewer than two commits"},
      {"unrelated history",
       [&] {
         git(repo_, {"switch", "-q", "--orphan", "lonely"});
         write_file(repo_ / "l.txt", "l\n");
         git(repo_, {"add", "l.txt"});
         git(repo_, {"commit", "-q", "-m", "lonely"});
         git(repo_, {"switch", "-q", "feature"});
       },
       "lonely", "x", "git: no common history with lonely"},
      {"staged changes",
       [&] {
         write_file(repo_ / "staged.txt", "s\n");
         git(repo_, {"add", "staged.txt"});
       },
       "origin/main", "x", "git: unstage or commit the staged changes first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const std::string before = head();
    auto refused = track::git::squash(*shared_, repo_.string(), c.target, c.message, fresh());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.error);
    EXPECT_EQ(head(), before);
  }
}

// A hook or a signing program that waits on a pipe the test holds: meanwhile
// the engine answers and records for others, the watcher passes the checkout
// by, and the commit is recorded once when let go.
class WaitingCommit : public GitCommits {
 protected:
  void fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
  // The script's first word reaches the test; it then waits for the test's word.
  std::string waiting_script(const std::string& then) {
    // Opening a pipe blocks until the other end is opened as well. The script therefore stops at
    // its `echo` until the test reads, then at its `read` until the test writes, and no sleep is
    // needed on either side.
    const fs::path home = fs::canonical(world_.home.path());
    started_ = home / "started";
    release_ = home / "release";
    fifo(started_);
    fifo(release_);
    return "#!/bin/sh\necho started > '" + started_.string() + "'\nread word < '" + release_.string() + "'\n" + then;
  }
  void wait_until_started() {
    // Opening the pipe already waits here until the script has started. Reading the word then
    // confirms that it got that far.
    std::ifstream in(started_);
    std::string word;
    in >> word;
    ASSERT_EQ(word, "started");
  }
  // The temporary stream closes at the end of the statement, which sends the line. The newline
  // matters: `read` reports failure when input ends without one, and for the hook, which has
  // nothing after it, that would be the exit status and refuse the commit.
  void release() { std::ofstream(release_) << "go\n"; }
  fs::path started_;
  fs::path release_;
  // Commits while the hook or the signer waits, and checks what goes on meanwhile.
  void commit_while_waiting() {
    const std::string stream = stream_on("feature");
    auto other = shared_->lock()->create_stream("Elsewhere", std::nullopt, 6000);
    ASSERT_TRUE(other) << other.error().text();
    write_file(repo_ / "a.txt", "a\n");

    // Begins as an error, so only a commit that really succeeded can pass the check after the
    // join. The thread writes it and this function reads it after joining, so the two never touch
    // it at once.
    EngineResult<std::string> made = std::unexpected(EngineError::nothing_to_undo());
    // Not fresh(), because this clock is read on the other thread: it returns a constant and
    // shares nothing with the fixture.
    track::git::Run run{.now = [] { return std::uint64_t{900'000}; }};
    // The thread borrows local variables, so it must be joined before the function returns. The
    // checks up to the join are EXPECTs for that reason: an ASSERT would return early, and
    // destroying a thread that was not joined ends the whole program.
    std::thread committing([&] { made = track::git::commit_paths(*shared_, repo_.string(), "Waits", git_ops{"a.txt"}, stream, run); });
    wait_until_started();
    EXPECT_TRUE(track::checkout_locks().held(repo_));
    EXPECT_FALSE(shared_->lock()->streams().empty()) << "the engine answers";
    EXPECT_TRUE(shared_->lock()->post_chat(other->id, "meanwhile", 7000)) << "others record";
    // The watcher looks while the checkout is held, and must return without waiting for the commit
    // or recording anything.
    look_now();
    EXPECT_EQ(commit_events(stream), std::vector<std::string>{}) << "nothing is committed yet";
    release();
    committing.join();
    ASSERT_TRUE(made) << made.error().text();
    // Checked before the watcher looks again, so this record comes from the commit call itself.
    // The second look must then find nothing to add.
    EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + *made});
    look_now();
    EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + *made}) << "recorded once";
    EXPECT_FALSE(track::checkout_locks().held(repo_));
  }
};

// A squash or a fold records its rewrite on these streams one after the
// other: in ascending id order, whichever made the newest commit.
TEST_F(GitCommits, TheStreamsARewriteReplacesComeInAscendingIdOrder) {
  const std::string first = stream_on("feature");
  auto made = shared_->lock()->create_stream("Second", repo_.string(), 6000);
  ASSERT_TRUE(made) << made.error().text();
  // `std::minmax` returns references here. That is sound because both ids are named objects that
  // live to the end of the test; a temporary would be gone by the next line.
  const auto [low, high] = std::minmax(first, made->id);
  // Newest first, and the newest commit belongs to the higher id alone. Collecting streams in the
  // order met would give high, low; the answer must be low, high, with the higher id listed once
  // although it appears twice.
  const std::vector<history::CommitView> views{{.sha = "newer", .streams = {{.id = high}}},
                                               {.sha = "older", .streams = {{.id = low}, {.id = high}}}};
  auto repo = qv_git::Repo::open(repo_);
  ASSERT_TRUE(repo);
  auto streams = track::git::rewritten_streams(*shared_, *repo, views);
  ASSERT_TRUE(streams) << streams.error().text();
  EXPECT_EQ(*streams, (std::vector<std::string>{low, high}));
}

TEST_F(GitCommits, ASquashOfABranchStackedOnAnotherLeavesTheOtherBranchsStreamAsItWas) {
  // First's branch keeps its two commits; Second's branch, made from it, adds a third and is squashed.
  const std::string first = stream_on("feature");
  std::vector<std::string> ids;
  for (const std::string file : {"one.txt", "two.txt"}) {
    write_file(repo_ / file, file + "\n");
    auto made = track::git::commit_paths(*shared_, repo_.string(), file, git_ops{file}, first, fresh());
    ASSERT_TRUE(made) << made.error().text();
    ids.push_back(*made);
  }
  // The new branch starts from "feature", so it contains both of the first stream's commits, and a
  // squash down to origin/main takes in all three.
  auto stacked = track::create_stream_on(*shared_->lock(), repo_.string(), "stacked",
                                         {engine::track::StreamStart::NewBranch{"stacked", "feature"}}, 6000);
  ASSERT_TRUE(stacked) << stacked.error().text();
  const std::string second = stacked->id;
  write_file(repo_ / "three.txt", "three\n");
  auto third = track::git::commit_paths(*shared_, repo_.string(), "three", git_ops{"three.txt"}, second, fresh());
  ASSERT_TRUE(third) << third.error().text();
  look_now();
  const std::vector<std::string> before = commit_events(first);

  auto squashed = track::git::squash(*shared_, repo_.string(), "origin/main", "All three", fresh());
  ASSERT_TRUE(squashed) << squashed.error().text();
  // Two looks, so that a rewrite recorded late on the first stream would show up as well.
  look_now();
  look_now();
  EXPECT_EQ(commit_events(first), before);
  // The first stream's own branch still holds its two commits, so they stay live even though the
  // squash replaced them on the stacked branch.
  EXPECT_EQ(commits(first).live, ids);
  const std::vector<std::string> events = commit_events(second);
  ASSERT_FALSE(events.empty());
  // The rewrite names all three commits, also the two that were recorded on the first stream.
  EXPECT_EQ(events.back(), "squash " + ids[0] + "," + ids[1] + "," + *third + " -> " + *squashed);
  EXPECT_EQ(std::ranges::count_if(events, [](const std::string& e) { return e.starts_with("squash"); }), 1);
}

TEST_F(WaitingCommit, APreCommitHookThatWaitsHoldsUpOnlyItsOwnCheckout) {
  const fs::path hook = repo_ / ".git/hooks/pre-commit";
  write_file(hook, waiting_script(""));
  // Git skips a hook that is not executable; the commit would then go through without ever
  // waiting.
  fs::permissions(hook, fs::perms::owner_all);
  commit_while_waiting();
}

TEST_F(WaitingCommit, ASigningProgramThatWaitsHoldsUpOnlyItsOwnCheckout) {
  const fs::path signer = fs::canonical(world_.home.path()) / "signer";
  // Stands in for gpg. It reads the commit's text to the end, reports SIG_CREATED on standard
  // error, where git looks for that line, and prints a signature block. Without the status line
  // git would take the signing as failed.
  write_file(signer, waiting_script("cat > /dev/null\nprintf '\\n[GNUPG:] SIG_CREATED D 1 8 00 1 F\\n' >&2\n"
                                    "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nc2ln\\n-----END PGP SIGNATURE-----\\n'\n"));
  fs::permissions(signer, fs::perms::owner_all);
  git(repo_, {"config", "commit.gpgsign", "true"});
  git(repo_, {"config", "gpg.program", signer.string()});
  commit_while_waiting();
  // The signature sits in the commit object's header, so finding it shows that git ran this
  // program and accepted what it printed.
  EXPECT_NE(git(repo_, {"cat-file", "commit", "HEAD"}).find("gpgsig -----BEGIN PGP SIGNATURE-----"), std::string::npos);
}

TEST(GitCommitForms, TheWindowsFormsOfASelectionAndAPlan) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* name;
    Json value;
    std::string read;  // the value read back as JSON, or the error
  };
  // Reads a value and writes it back in a fixed key order, so both the object and the array form
  // can be compared as one text. An error is returned in the same string.
  auto selection = [](const Json& value) -> std::string {
    auto read = track::git::RepoPaths::from_json(value);
    if (!read) return read.error();
    return Json{{"submodule", read->submodule}, {"paths", read->paths}}.dump();
  };
  // Reading keeps the key as given, slashes included; "/lib/" is cleaned later, when the commit
  // order is made. In the array form the submodule comes first and the paths second.
  const Case selections[] = {
      {"object", Json::parse(R"({"paths":["a"],"submodule":"/lib/"})"), R"({"submodule":"/lib/","paths":["a"]})"},
      {"array", Json::parse(R"(["lib",["a","b"]])"), R"({"submodule":"lib","paths":["a","b"]})"},
      {"no paths", Json::parse(R"({"submodule":"lib"})"), "missing field `paths`"},
      {"no submodule", Json::parse(R"({"paths":[]})"), "missing field `submodule`"},
      {"one element", Json::parse(R"(["lib"])"), "invalid length 1, expected struct RepoPaths with 2 elements"},
      {"a path that is no text", Json::parse(R"(["lib",[1]])"), "invalid type: integer `1`, expected a string"},
      {"a text", Json("lib"), "invalid type: string \"lib\", expected struct RepoPaths"},
  };
  for (const Case& c : selections) EXPECT_EQ(selection(c.value), c.read) << c.name;

  auto plan = [](const Json& value) -> std::string {
    auto read = track::git::AmendPlan::from_json(value);
    if (!read) return read.error();
    return Json{{"message", read->message ? Json(*read->message) : Json(nullptr)},
                {"add", read->add ? Json(*read->add) : Json(nullptr)},
                {"takeOut", read->take_out}}
        .dump();
  };
  // The array form is positional: message, add, takeOut. The last may be missing, but one element
  // alone is refused, while an object may leave out any key. Null is accepted for message and add,
  // where it means not given, but not for takeOut.
  const Case plans[] = {
      {"empty object", Json::object(), R"({"message":null,"add":null,"takeOut":[]})"},
      {"every key, and one ignored", Json::parse(R"({"message":"m","add":["a"],"takeOut":["b"],"other":1})"),
       R"({"message":"m","add":["a"],"takeOut":["b"]})"},
      {"array of two", Json::parse(R"([null,["a"]])"), R"({"message":null,"add":["a"],"takeOut":[]})"},
      {"array of three", Json::parse(R"(["m",null,["b"]])"), R"({"message":"m","add":null,"takeOut":["b"]})"},
      {"array of one", Json::parse(R"(["m"])"), "invalid length 1, expected struct AmendPlan with 3 elements"},
      {"add as a text", Json::parse(R"({"add":"a"})"), "invalid type: string \"a\", expected a sequence"},
      {"takeOut as null", Json::parse(R"({"takeOut":null})"), "invalid type: null, expected a sequence"},
      {"message as a number", Json::parse(R"({"message":3})"), "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : plans) EXPECT_EQ(plan(c.value), c.read) << c.name;
}

TEST_F(GitCommits, PathsOfEveryShapeAreCommittedExactlyAndAReplacedByteMatchesNothing) {
  // Each name breaks a different shortcut: splitting at blanks or line ends, shell or git quoting,
  // reading a dash as an option, assuming UTF-8, and matching patterns. Read as a pattern, "*.txt"
  // would also take in left.txt.
  const std::vector<std::string> names = {"with space.txt", "quote\"d'.txt", "line\nbreak.txt", "-leading.txt",
                                          "\xff raw.txt", "*.txt"};
  for (const std::string& name : names) write_file(repo_ / name, "x\n");
  write_file(repo_ / "left.txt", "left out\n");
  const std::string before = head();
  // The window shows the raw byte replaced; that name is no file's.
  auto replaced = track::git::commit_paths(*shared_, repo_.string(), "m", git_ops{"\xef\xbf\xbd raw.txt"}, std::nullopt, fresh());
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().text().starts_with("git: ")) << replaced.error().text();
  EXPECT_EQ(head(), before);
  EXPECT_EQ(git(repo_, {"diff", "--cached", "--name-only"}), "") << "nothing was staged";

  auto made = track::git::commit_paths(*shared_, repo_.string(), "Every shape", names, std::nullopt, fresh());
  ASSERT_TRUE(made) << made.error().text();
  // `-z` ends each name with a zero byte and leaves it unquoted. Without it git would quote and
  // escape the odd names, and they could not be compared byte for byte.
  std::string listed = git(repo_, {"diff-tree", "--no-commit-id", "-r", "--name-only", "-z", "HEAD"});
  std::vector<std::string> committed;
  for (std::size_t at = 0; at < listed.size();) {
    std::size_t end = listed.find('\0', at);
    // The last name counts even when no zero byte follows it.
    if (end == std::string::npos) end = listed.size();
    committed.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> expected = names;
  std::ranges::sort(expected);
  std::ranges::sort(committed);
  EXPECT_EQ(committed, expected) << "\"*.txt\" is a name, not a pattern";
  EXPECT_EQ(status(repo_), "?? left.txt");

  // A path that is no longer changed is git's refusal, and nothing is committed.
  auto unchanged = track::git::commit_paths(*shared_, repo_.string(), "again", git_ops{"with space.txt"}, std::nullopt, fresh());
  ASSERT_FALSE(unchanged);
  EXPECT_TRUE(unchanged.error().text().starts_with("git: ")) << unchanged.error().text();
  EXPECT_EQ(head(), *made);
}

TEST_F(GitCommits, ATopLevelHookThatRefusesKeepsAndRecordsTheSubmoduleCommitMadeBefore) {
  nested();
  const std::string stream = stream_on("feature");
  // The hook lies in the top level's own git folder. lib keeps its hooks in its own, so its commit
  // goes through and the refusal comes only at the last step.
  const fs::path hook = repo_ / ".git/hooks/pre-commit";
  write_file(hook, "#!/bin/sh\necho 'tests fail' >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  write_file(lib() / "lib.txt", "lib 2\n");
  write_file(repo_ / "top.txt", "top\n");
  const std::string before = head();
  auto failed = track::git::commit_repos(*shared_, repo_.string(), "m", "fix", {{"lib", {"lib.txt"}}, {"", {"top.txt"}}},
                                  stream, fresh());
  ASSERT_FALSE(failed);
  // What the hook wrote to standard error reaches the caller inside the error text.
  EXPECT_NE(failed.error().text().find("tests fail"), std::string::npos) << failed.error().text();
  // True although the call failed: by then lib has a new commit, unlike the refusals that come
  // before any git work.
  EXPECT_TRUE(run_.git_ran);
  EXPECT_EQ(head(), before);
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + head(lib())}) << "lib's commit stays, recorded";
}

}  // namespace
}  // namespace qv_client_core::testing
