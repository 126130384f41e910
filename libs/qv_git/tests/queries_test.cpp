/*
 * Runs Repo's queries and ref changes against real repositories on disk and compares the answers
 * with what git itself says or with values written out here. A test builds a state with git,
 * commit_files and write_file, opens a Repo on it, unwraps successes with ok and looks at the
 * kind, args or text of failures. Several tests walk a table whose steps change one shared
 * repository, so the order of their cases matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::testing {
namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Lets an optional id be compared with the text git prints; no id stays no text, so "not found" is
// compared the same way.
std::optional<std::string> text_of(const std::optional<Oid>& id) {
  if (!id) return std::nullopt;
  return id->text();
}

Oid oid(const std::string& text) { return ok(Oid::parse(text)); }

class QueriesTest : public RepoFixture {
 protected:
  // Asks git directly, so the expected ids do not come from the Repo under test.
  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }
};

TEST_F(QueriesTest, RepositoryWithoutCommits) {
  Repo repo = open();
  EXPECT_EQ(ok(repo.head()), std::nullopt);
  EXPECT_EQ(ok(repo.resolve_commit("HEAD")), std::nullopt);
  EXPECT_EQ(ok(repo.branch()), "main");
  // Without a commit there is no root id to build the key from, so the key is the folder's path
  // behind "path:".
  EXPECT_EQ(ok(repo.identity()), (repo::RepoIdentity{.key = "path:" + repo.root().string(), .name = "work"}));
  // A tree without entries has the same id in every SHA-1 repository, so it can be written out
  // here and needs no commit.
  EXPECT_EQ(ok(repo.empty_tree()).text(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_TRUE(ok(repo.tracked_files()).empty());
}

TEST_F(QueriesTest, ResolveNamesObjectsAndNeverReadsOptions) {
  commit_files({{"a.txt", "a\n"}});
  // An annotated tag is an object of its own. "v1" therefore resolves to the tag's id, and to the
  // commit's id only when a commit is asked for.
  git(root_, {"tag", "-a", "-m", "annotated", "v1"});
  Repo repo = open();
  const std::string commit = rev("HEAD"), tree = rev("HEAD^{tree}"), tag = rev("v1");

  struct Case {
    // Some cases borrow the characters of the strings above, which must outlive the table.
    const char* revision;
    bool commit_only;
    std::optional<std::string> expected;
  };
  // A tree asked for as a commit is "not found" rather than an error, and so are names that look
  // like options.
  const Case cases[] = {
      {"HEAD", false, commit},
      {"main", false, commit},
      {commit.c_str(), false, commit},
      {"v1", false, tag},
      {"v1", true, commit},
      {"HEAD^{tree}", false, tree},
      {tree.c_str(), true, std::nullopt},
      {"nope", false, std::nullopt},
      {"nope", true, std::nullopt},
      {"-h", false, std::nullopt},
      {"--all", false, std::nullopt},
      {"--git-dir", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.revision << (c.commit_only ? " as a commit" : ""));
    auto found = c.commit_only ? repo.resolve_commit(c.revision) : repo.resolve(c.revision);
    EXPECT_EQ(text_of(ok(std::move(found))), c.expected);
  }
  EXPECT_EQ(text_of(ok(repo.head())), commit);
}

TEST_F(QueriesTest, TreesOfRevisionsAndTheEmptyTree) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  EXPECT_EQ(ok(repo.tree_of("HEAD")).text(), rev("HEAD^{tree}"));
  EXPECT_EQ(ok(repo.tree_of(rev("HEAD"))).text(), rev("HEAD^{tree}"));

  auto missing = repo.tree_of("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), GitError::Kind::Failed);
  // The args show the revision with its "^{tree}" suffix, behind the flag that ends the options.
  EXPECT_EQ(missing.error().args(), "rev-parse --verify --end-of-options nope^{tree}");

  EXPECT_EQ(ok(repo.empty_tree()).text(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

TEST_F(QueriesTest, Sha256RepositoriesUseLongIds) {
  // The ids here have 64 hex digits where SHA-1 has 40, so code that assumes the shorter length
  // would fail in this repository.
  fs::path root = dir_.path() / "sha256";
  fs::create_directories(root);
  git(root, {"init", "-q", "--object-format=sha256", "-b", "main"});
  write_file(root / "a.txt", "a\n");
  git(root, {"add", "a.txt"});
  git(root, {"commit", "-q", "-m", "first"});
  Repo repo = ok(Repo::open(root));

  EXPECT_EQ(ok(repo.empty_tree()).text(), "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321");
  Oid head = *ok(repo.head());
  EXPECT_EQ(head.text().size(), 64u);
  // Without an old id the expected value is all zeros of the repository's id length.
  ok(repo.update_ref("refs/qv/long", head, std::nullopt));
  EXPECT_EQ(text_of(ok(repo.resolve("refs/qv/long"))), head.text());
  // The same create a second time must fail, because the ref now exists.
  EXPECT_FALSE(repo.update_ref("refs/qv/long", head, std::nullopt));
}

TEST_F(QueriesTest, FailuresOfGitNameTheRevisionOnly) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  // The folder goes away after the opening, so the failures below come from the queries and not
  // from open.
  fs::remove_all(root_);

  auto head = repo.head();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind(), GitError::Kind::Failed);
  // Unlike tree_of's error, which lists the flags too, head and resolve report just "rev-parse"
  // and the revision that was asked for.
  EXPECT_EQ(head.error().args(), "rev-parse HEAD");
  EXPECT_EQ(head.error().code(), 128);
  EXPECT_TRUE(head.error().text().starts_with("git rev-parse HEAD failed (Some(128)): fatal: ")) << head.error().text();

  auto resolved = repo.resolve("-x");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().args(), "rev-parse -x");

  // Any non-zero exit of the branch lookup means "no branch".
  EXPECT_EQ(ok(repo.branch()), std::nullopt);
  // The same broken repository gives "no branch" above but an error here: identity passes on the
  // failed lookup of HEAD.
  auto identity = repo.identity();
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().args(), "rev-parse HEAD");
  EXPECT_FALSE(repo.delete_ref("refs/qv/any"));
}

TEST_F(QueriesTest, WithoutGitTheGitRunsFailToStartAndEmptyAsksRunNothing) {
  commit_files({{"a.txt", "a\n"}});
  // Files at rest let the configuration read on opening be kept, as it is
  // when the machine is slow; without git, no read may lean on it.
  at_rest(root_);
  // Git reads the user's configuration from HOME, so those files have to be at rest as well.
  at_rest(std::getenv("HOME"));
  // Opened while git can still be found, so that the failures below belong to the queries.
  Repo repo = open();
  NoGitOnPath no_git;

  struct Case {
    const char* name;
    std::optional<GitError> error;
  };
  // The queries return different value types; this reduces each result to its error, and to
  // nothing if it succeeded, which the loop then reports.
  auto error_of = [](auto result) -> std::optional<GitError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The queries run while the table is built, so all five are done before the first check.
  const Case cases[] = {
      {"resolve", error_of(repo.resolve("HEAD"))},
      {"branch", error_of(repo.branch())},
      {"identity", error_of(repo.identity())},
      {"empty_tree", error_of(repo.empty_tree())},
      {"worktree_blobs", error_of(repo.worktree_blobs({"a.txt"}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->kind(), GitError::Kind::Spawn);
    EXPECT_TRUE(c.error->text().starts_with("cannot run git: ")) << c.error->text();
  }

  // Nothing to ask git: these must succeed without starting it.
  EXPECT_EQ(ok(repo.worktree_blob("missing")), std::nullopt);
  // Two paths asked, two empty entries back: the answer keeps the length of the question even if
  // no file exists.
  EXPECT_EQ(ok(repo.worktree_blobs({"missing", "dir/missing"})), (std::vector<std::optional<Oid>>(2)));
  EXPECT_TRUE(ok(repo.worktree_blobs({})).empty());
  EXPECT_TRUE(ok(repo.changed_lines("HEAD", "HEAD", {})).empty());
  ok(repo.restore_from("HEAD", {}));
}

TEST_F(QueriesTest, BranchFollowsHead) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  EXPECT_EQ(ok(repo.branch()), "main");
  // The slash belongs to the branch name, which must come back whole and not cut to its last part.
  git(root_, {"checkout", "-q", "-b", "team/feature"});
  EXPECT_EQ(ok(repo.branch()), "team/feature");
  git(root_, {"checkout", "-q", "--detach"});
  EXPECT_EQ(ok(repo.branch()), std::nullopt);
}

TEST_F(QueriesTest, UpstreamIsTheBranchsOwnAndNoneWhereItHasNoneOrItIsGone) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> steps;
    std::optional<std::string> want;
  };
  // The steps add up. The second case makes "base" and sets it as main's upstream; the third
  // deletes "base" but leaves main's setting behind, so an upstream is configured that no longer
  // exists; the fourth leaves the branch altogether.
  const Case cases[] = {
      {"no upstream", {}, std::nullopt},
      {"a local upstream", {{"branch", "-q", "base"}, {"branch", "-q", "--set-upstream-to=base"}}, "base"},
      {"an upstream whose branch was deleted", {{"branch", "-q", "-D", "base"}}, std::nullopt},
      {"detached", {{"checkout", "-q", "--detach"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    for (const auto& step : c.steps) git(root_, step);
    EXPECT_EQ(ok(repo.upstream()), c.want) << c.name;
  }
}

TEST_F(QueriesTest, HeadAndBranchReadTogetherAsEachAlone) {
  Repo repo = open();
  struct Case {
    const char* state;
    std::function<void()> make;
    bool has_head;
    std::optional<std::string> branch;
  };
  // Each state is built on the one before: the file named HEAD, for example, is still there in the
  // later cases. That file and the tag named HEAD check that neither is mistaken for the real
  // HEAD.
  const Case cases[] = {
      {"unborn", [] {}, false, "main"},
      {"on a branch", [&] { commit_files({{"a.txt", "a\n"}}); }, true, "main"},
      {"on a branch with a slash", [&] { git(root_, {"checkout", "-q", "-b", "team/feature"}); }, true, "team/feature"},
      {"beside a file named HEAD", [&] { write_file(root_ / "HEAD", "a file\n"); }, true, "team/feature"},
      {"beside a tag of the same name",
       [&] {
         git(root_, {"checkout", "-q", "main"});
         // From here "main" could mean the tag or the branch, so the short name that is still
         // unambiguous is "heads/main". The next case keeps it, as the tag stays.
         git(root_, {"tag", "main"});
       },
       true, "heads/main"},
      {"beside a tag named HEAD", [&] { git(root_, {"tag", "HEAD"}); }, true, "heads/main"},
      {"detached", [&] { git(root_, {"checkout", "-q", "--detach"}); }, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    c.make();
    auto both = ok(repo.head_and_branch());
    EXPECT_EQ(both.first.has_value(), c.has_head);
    // Both parts are also compared with the separate queries in the same state, so the combined
    // read cannot drift from them unnoticed.
    EXPECT_EQ(text_of(both.first), text_of(ok(repo.head())));
    EXPECT_EQ(both.second, c.branch);
    EXPECT_EQ(both.second, ok(repo.branch()));
  }
}

TEST_F(QueriesTest, DefaultTargetIsTheRemotesHeadElseMainElseMaster) {
  EXPECT_EQ(ok(open().default_target()), std::nullopt) << "nothing is committed yet";
  commit_files({{"a.txt", "a\n"}});
  EXPECT_EQ(ok(open().default_target()), "main");
  // The rename takes "main" away, so the next choice, "master", is reached.
  git(root_, {"branch", "-q", "-m", "master"});
  EXPECT_EQ(ok(open().default_target()), "master");
  // A remote that was only added has never been fetched from, so there is no record of its default
  // branch and the local one still wins.
  git(root_, {"remote", "add", "origin", (dir_.path() / "nowhere").string()});
  EXPECT_EQ(ok(open().default_target()), "master") << "git knows no default branch of that remote";

  fs::path clone = dir_.path() / "clone";
  git(dir_.path(), {"clone", "-q", root_.string(), clone.string()});
  git(clone, {"switch", "-q", "-c", "feature"});
  // Cloning records the source's current branch as the remote's head. That record comes before the
  // clone's own local "master", and the branch checked out there, "feature", plays no part.
  EXPECT_EQ(ok(ok(Repo::open(clone)).default_target()), "origin/master");
}

TEST_F(QueriesTest, SwitchMakesTheBranchAtItsStartOrGoesToOneThatExists) {
  commit_files({{"a.txt", "1\n"}});
  const std::string first = rev("HEAD");
  commit_files({{"a.txt", "2\n"}});
  Repo repo = open();
  // The start is the older commit, so a.txt must go back from "2" to "1": the work tree moves
  // along with HEAD.
  EXPECT_EQ(ok(repo.switch_("feature", first)), "Switched to a new branch 'feature'");
  EXPECT_EQ(ok(repo.branch()), "feature");
  EXPECT_EQ(rev("HEAD"), first);
  EXPECT_EQ(read_file(root_ / "a.txt"), "1\n");
  EXPECT_EQ(ok(repo.switch_("main", std::nullopt)), "Switched to branch 'main'");
  EXPECT_EQ(ok(repo.branch()), "main");

  // With a start given the branch is to be made, and "feature" exists already, so git refuses.
  auto again = repo.switch_("feature", "main");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), GitError::Kind::Failed);
  struct Case {
    std::string branch;
    std::optional<std::string> start;
  };
  // Either argument may look like an option. The refusal has the kind Message, not the Failed of a
  // git run that went wrong, and the check after the loop shows that HEAD did not move.
  const std::vector<Case> option_like = {{"-f", std::nullopt}, {"topic", "--detach"}, {"--orphan", "main"}};
  for (const Case& c : option_like) {
    auto refused = repo.switch_(c.branch, c.start);
    ASSERT_FALSE(refused) << c.branch;
    EXPECT_EQ(refused.error().kind(), GitError::Kind::Message) << c.branch;
  }
  EXPECT_EQ(ok(repo.branch()), "main");
}

TEST_F(QueriesTest, ARemoteBranchIsFoundOnlyByItsExactNameAndSwitchedToTracked) {
  commit_files({{"a.txt", "1\n"}});
  // The remote's branches, as a fetch leaves them.
  git(root_, {"remote", "add", "origin", (root_ / "nowhere.git").string()});
  // Written straight into the ref store, so no remote has to be reached; the address above leads
  // nowhere.
  git(root_, {"update-ref", "refs/remotes/origin/feature", "HEAD"});
  git(root_, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git(root_, {"update-ref", "refs/remotes/origin/topic/deep", "HEAD"});
  Repo repo = open();
  struct Case {
    std::string branch;
    // When found, tells whether a local branch has the same name: true for "main", which the
    // commit above was made on.
    std::optional<bool> namesake;  // none: not found
  };
  const Case cases[] = {
      {"feature", false}, {"main", true}, {"topic/deep", false},
      // Patterns to git, which match more than the name itself.
      {"topic", std::nullopt}, {"fea*", std::nullopt}, {"feat", std::nullopt}, {"absent", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = ok(repo.remote_branch("origin", c.branch));
    // Ends the test if just one side has a value, so the dereference of c.namesake below is
    // reached only when it holds one.
    ASSERT_EQ(found.has_value(), c.namesake.has_value()) << c.branch;
    if (found) {
      EXPECT_EQ(found->tracking, "origin/" + c.branch);
      EXPECT_EQ(found->local_namesake, *c.namesake) << c.branch;
    }
  }
  for (const char* option_like : {"--orphan", "-f"}) {
    auto refused = repo.remote_branch("origin", option_like);
    ASSERT_FALSE(refused) << option_like;
    EXPECT_EQ(refused.error().kind(), GitError::Kind::Message);
  }

  // "feature" has no local namesake, so the switch makes a local branch that tracks the remote's.
  // "main" exists already, and the second switch goes to it.
  ok(repo.switch_to(*ok(repo.remote_branch("origin", "feature"))));
  EXPECT_EQ(ok(repo.branch()), "feature");
  EXPECT_EQ(git(root_, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
  ok(repo.switch_to(*ok(repo.remote_branch("origin", "main"))));
  EXPECT_EQ(ok(repo.branch()), "main");
}

TEST_F(QueriesTest, IdentityIsNamedAfterTheFolderWhateverItsOrigin) {
  commit_files({{"a.txt", "a\n"}});
  Repo repo = open();
  // With a single commit, HEAD is also the root commit that the key is built from.
  const std::string key = "git:" + rev("HEAD");

  // Several of these would suggest another name, such as "tool" or "origin", and some end in
  // slashes or doubled suffixes. The name must stay "work", the folder's, and the url must come
  // back exactly as it was set.
  const std::optional<std::string> urls[] = {
      std::nullopt,
      "git@host.example:team/tool.git",
      "host.example:tool.git",
      "https://host.example/team/tool/",
      "https://host.example/team/tool.git//",
      "/srv/tool.git.git",
      "/srv/origin.git",
      ".git",
      "https://host.example/team/",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url.value_or("no origin"));
    if (url) git(root_, {"remote", "add", "origin", *url});
    EXPECT_EQ(ok(repo.identity()), (repo::RepoIdentity{.key = key, .name = "work", .url = url}));
    // Git refuses to add a remote that exists, so each turn removes its own before the next one
    // adds another.
    if (url) git(root_, {"remote", "remove", "origin"});
  }
}

TEST_F(QueriesTest, IdentityKeyIsSharedByClonesAndUsesTheSmallestRoot) {
  commit_files({{"a.txt", "a\n"}});
  fs::path bare = dir_.path() / "shared.git";
  git(dir_.path(), {"clone", "-q", "--bare", root_.string(), bare.string()});
  fs::path clone = dir_.path() / "clone";
  // Cloned from the bare copy, so the url expected below is that copy's path, while the root
  // commit, and with it the key, is still the original's.
  git(dir_.path(), {"clone", "-q", bare.string(), clone.string()});

  auto original = ok(open().identity());
  auto cloned = ok(ok(Repo::open(clone)).identity());
  EXPECT_EQ(cloned.key, original.key);
  EXPECT_EQ(cloned.name, "clone");
  EXPECT_EQ(cloned.url, bare.string());

  // A second, unrelated history merged in: the key takes the smaller root id.
  const std::string first_root = rev("HEAD");
  git(root_, {"checkout", "-q", "--orphan", "other"});
  // An orphan branch starts with the old index and files in place; clearing them leaves b.txt
  // alone in the second root commit.
  git(root_, {"rm", "-q", "-rf", "."});
  commit_files({{"b.txt", "b\n"}}, "other root");
  const std::string second_root = rev("HEAD");
  git(root_, {"checkout", "-q", "main"});
  git(root_, {"merge", "-q", "--allow-unrelated-histories", "-m", "join", "other"});
  // Which root is smaller depends on the ids of this run, so the expected key is worked out rather
  // than written down. Ids of equal length compare correctly as text.
  EXPECT_EQ(ok(open().identity()).key, "git:" + std::min(first_root, second_root));
}

TEST_F(QueriesTest, WorktreeBlobsMatchWhatGitWouldStore) {
  // The attribute makes git store LF for a CRLF file, which a plain hash of the bytes would miss.
  commit_files({{".gitattributes", "*.txt text\n"}, {"a.txt", "a\n"}});
  write_file(root_ / "crlf.txt", "one\r\ntwo\r\n");
  write_file(root_ / "dir/b c.txt", "spaced\n");
  // Differs from the committed version, so an answer taken from HEAD instead of the work tree
  // would be wrong.
  write_file(root_ / "a.txt", "changed\n");
  git(root_, {"add", "-A"});
  // ":path" names the blob in the index, which is what git stored after its conversions. The files
  // must therefore be added before this is asked.
  auto staged = [&](const std::string& path) { return git(root_, {"rev-parse", ":" + path}); };
  Repo repo = open();

  for (const std::string path : {"a.txt", "crlf.txt", "dir/b c.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(text_of(ok(repo.worktree_blob(path))), staged(path));
  }
  EXPECT_EQ(ok(repo.worktree_blob("missing.txt")), std::nullopt);

  // Unsorted on purpose of the check, with a missing file in the middle and one path twice: answer
  // i must belong to path i, and a gap must not shift those after it.
  auto blobs = ok(repo.worktree_blobs({"crlf.txt", "missing.txt", "dir/b c.txt", "a.txt", "crlf.txt"}));
  ASSERT_EQ(blobs.size(), 5u);
  EXPECT_EQ(text_of(blobs[0]), staged("crlf.txt"));
  EXPECT_EQ(blobs[1], std::nullopt);
  EXPECT_EQ(text_of(blobs[2]), staged("dir/b c.txt"));
  EXPECT_EQ(text_of(blobs[3]), staged("a.txt"));
  EXPECT_EQ(blobs[4], blobs[0]);

  // A link is kept as the text it points to, also when nothing is there; names
  // that git's path list would read as quoted or as two lines keep their own blob.
  fs::create_symlink("a.txt", root_ / "link");
  fs::create_symlink("nowhere", root_ / "broken");
  write_file(root_ / "\"quoted\".txt", "quote\n");
  write_file(root_ / "two\nlines.txt", "feed\n");
  git(root_, {"add", "-A"});
  // The plain a.txt comes last, so a name read as two lines would show up as a wrong answer there
  // too.
  auto odd = ok(repo.worktree_blobs({"link", "broken", "\"quoted\".txt", "two\nlines.txt", "a.txt"}));
  ASSERT_EQ(odd.size(), 5u);
  EXPECT_EQ(text_of(odd[0]), staged("link"));
  EXPECT_EQ(text_of(odd[1]), staged("broken"));
  EXPECT_EQ(text_of(odd[2]), staged("\"quoted\".txt"));
  EXPECT_EQ(text_of(odd[3]), staged("two\nlines.txt"));
  EXPECT_EQ(text_of(odd[4]), staged("a.txt"));

  // A missing path gives an empty entry, but a folder exists and has no blob, so the whole call
  // fails, even though a.txt could have been answered.
  auto folder = repo.worktree_blobs({"a.txt", "dir"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), GitError::Kind::Failed);
  EXPECT_EQ(folder.error().args(), "hash-object --stdin-paths");
  EXPECT_FALSE(repo.worktree_blob("dir"));
}

TEST_F(QueriesTest, ChangedLinesOfTheNewerSide) {
  const std::string six = "1\n2\n3\n4\n5\n6\n";
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  commit_files({{"removed.txt", six},
                {"top.txt", six},
                {"one.txt", six},
                {"several.txt", ten},
                {"gone.txt", six},
                {"same.txt", six},
                {"unasked.txt", six},
                {"tab\there.txt", six}});
  const std::string before = rev("HEAD");
  fs::remove(root_ / "gone.txt");
  commit_files({{"removed.txt", "1\n2\n3\n4\n6\n"},
                {"top.txt", "2\n3\n4\n5\n6\n"},
                {"one.txt", "1\n2\nthree\n4\n5\n6\n"},
                {"several.txt", "1\nTWO\n3\n4\n5\n6\nseven\neight\nnew\n9\n10\n"},
                {"added.txt", "x\ny\nz\n"},
                {"unasked.txt", "changed\n"},
                {"tab\there.txt", "changed\n"}});
  // Neither the user's prefix setting nor a non-ASCII name may hide a file.
  git(root_, {"config", "diff.noprefix", "true"});
  commit_files({{"caf\xc3\xa9.txt", "x\n"}});
  // The commit with the non-ASCII name is now on top, so HEAD~1 is the one holding the edits above
  // it.
  const std::string after_names = rev("HEAD~1");
  Repo repo = open();
  auto named = ok(repo.changed_lines(after_names, "HEAD", {"caf\xc3\xa9.txt"}));
  EXPECT_EQ(named, (repo::ChangedLines{{"caf\xc3\xa9.txt", Ranges{{1, 1}}}}));

  auto changed = ok(repo.changed_lines(before, after_names,
                                       {"removed.txt", "top.txt", "one.txt", "several.txt", "added.txt", "gone.txt",
                                        "same.txt", "tab\there.txt", "missing.txt"}));
  const repo::ChangedLines expected = {
      {"added.txt", Ranges{{1, 3}}},       // +1,3
      {"one.txt", Ranges{{3, 3}}},         // +3
      {"removed.txt", Ranges{{4, 4}}},     // +4,0
      {"several.txt", Ranges{{2, 2}, {7, 9}}},
      {"top.txt", Ranges{{1, 1}}},         // +0,0
  };
  EXPECT_EQ(changed, expected);
}

TEST_F(QueriesTest, RevisionsThatLookLikeOptionsStayRevisions) {
  commit_files({{"a.txt", "a\n"}});
  commit_files({{"a.txt", "b\n"}});
  Repo repo = open();
  const fs::path written = dir_.path() / "written";
  // To git's diff and log this is an option that writes their output to a file. Were it read as
  // one, the file would exist at the end of the test.
  const std::string option = "--output=" + written.string();

  auto diff = repo.changed_lines(option, "HEAD", {"a.txt"});
  ASSERT_FALSE(diff);
  EXPECT_EQ(diff.error().kind(), GitError::Kind::Failed);
  auto log = repo.log_oneline(std::nullopt, option, 5);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().kind(), GitError::Kind::Failed);
  EXPECT_FALSE(fs::exists(written));
}

TEST_F(QueriesTest, TrackedFilesAreTheIndex) {
  commit_files({{"b.txt", "b\n"}, {"dir/a c.txt", "a\n"}, {"line\nbreak.txt", "n\n"}, {"\xc3\xa9.txt", "e\n"}});
  write_file(root_ / "staged.txt", "s\n");
  git(root_, {"add", "staged.txt"});
  write_file(root_ / "untracked.txt", "u\n");
  // The index is ordered by bytes, which puts the non-ASCII name last. A staged file counts before
  // it is committed, an untracked one does not, and names with a newline or non-ASCII bytes come
  // back raw rather than quoted.
  EXPECT_EQ(ok(open().tracked_files()),
            (std::vector<std::string>{"b.txt", "dir/a c.txt", "line\nbreak.txt", "staged.txt", "\xc3\xa9.txt"}));
}

TEST_F(QueriesTest, RestoreTouchesOnlyTheNamedWorkTreeFiles) {
  commit_files({{"a*b.txt", "old\n"}, {"axb.txt", "old\n"}});
  const std::string first = rev("HEAD");
  commit_files({{"a*b.txt", "second\n"}, {"axb.txt", "second\n"}});
  Repo repo = open();
  write_file(root_ / "a*b.txt", "new\n");
  write_file(root_ / "axb.txt", "new\n");
  // Staging "new" gives axb.txt an index entry that differs from both commits, so a restore that
  // also wrote the index would be noticed below.
  git(root_, {"add", "axb.txt"});

  // "*" is part of the name, not a pattern that would also match axb.txt.
  ok(repo.restore_from("HEAD", {"a*b.txt"}));
  EXPECT_EQ(read_file(root_ / "a*b.txt"), "second\n");
  EXPECT_EQ(read_file(root_ / "axb.txt"), "new\n");

  ok(repo.restore_from(first, {"axb.txt"}));
  EXPECT_EQ(read_file(root_ / "axb.txt"), "old\n");
  // The file went back to "old" but the index still holds "new". The helper's output comes without
  // the final newline.
  EXPECT_EQ(git(root_, {"show", ":axb.txt"}), "new");

  auto missing = repo.restore_from("HEAD", {"missing.txt"});
  ASSERT_FALSE(missing);
  // The ":(literal)" prefix is what makes git take the path as a plain name.
  EXPECT_EQ(missing.error().args(), "restore --source=HEAD --worktree -- :(literal)missing.txt");
}

TEST_F(QueriesTest, OneLineLog) {
  commit_files({{"a.txt", "1\n"}}, "first");
  const std::string first = rev("HEAD");
  commit_files({{"a.txt", "2\n"}}, "second");
  commit_files({{"a.txt", "3\n"}}, "third subject");
  Repo repo = open();
  // The expected lines are made by git itself, since the length of a short id is git's choice.
  auto line = [&](const char* revision) { return git(root_, {"log", "-1", "--format=%h %s", revision}); };

  struct Case {
    std::optional<std::string> lower;
    std::uint64_t count;
    std::vector<std::string> expected;
  };
  // The lower end is left out of the answer: from "first", two of the three commits remain, and
  // from HEAD to HEAD none. A count of 0 means no lines, not "no limit".
  const Case cases[] = {
      {std::nullopt, 10, {line("HEAD"), line("HEAD~1"), line("HEAD~2")}},
      {std::nullopt, 2, {line("HEAD"), line("HEAD~1")}},
      {first, 10, {line("HEAD"), line("HEAD~1")}},
      {"HEAD", 10, {}},
      {std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lower.value_or("no lower") << " n=" << c.count);
    // The view borrows the text held in the table, which outlives the call.
    auto lower = c.lower ? std::optional<std::string_view>(*c.lower) : std::nullopt;
    EXPECT_EQ(ok(repo.log_oneline(lower, "HEAD", c.count)), c.expected);
  }

  // Even with a count of 0 the revision is looked up, so an unknown one is an error and not an
  // empty list.
  auto bad = repo.log_oneline("nope", "HEAD", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().args(), "log --no-color --format=%h %s -n 0 --end-of-options nope..HEAD --");
}

TEST_F(QueriesTest, UpdateRefComparesAndSwaps) {
  commit_files({{"a.txt", "1\n"}});
  const Oid first = oid(rev("HEAD"));
  commit_files({{"a.txt", "2\n"}});
  const Oid second = oid(rev("HEAD"));
  Repo repo = open();
  auto at = [&](const std::string& name) { return text_of(ok(repo.resolve(name))); };

  using Update = std::function<Result<void>(const std::string&, const Oid&, const std::optional<Oid>&)>;
  // The same checks run over both ways of updating, so the two must agree on each outcome.
  struct Way {
    std::string name;
    Update update;
  };
  const Way ways[] = {
      {"at once", [&](const std::string& ref, const Oid& to, const std::optional<Oid>& from) {
         return repo.update_ref(ref, to, from);
       }},
      {"started first", [&](const std::string& ref, const Oid& to, const std::optional<Oid>& from) -> Result<void> {
         auto started = repo.start_ref_update(ref);
         if (!started) return std::unexpected(started.error());
         // The started update is moved into its one set; a further change needs a new start.
         return std::move(*started).set(to, from);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each way gets a ref of its own, because the first one leaves its ref in place and the create
    // of the second must find none.
    const std::string ref = "refs/qv/" + std::string(way.name == "at once" ? "a" : "b");
    ok(way.update(ref, first, std::nullopt));
    EXPECT_EQ(at(ref), first.text());

    // An existing ref refuses a create, and a wrong expected id leaves it where it was.
    auto exists = way.update(ref, second, std::nullopt);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().kind(), GitError::Kind::Failed);
    // The ref stands at the first id while the second is expected, so nothing may be written.
    EXPECT_FALSE(way.update(ref, second, second));
    EXPECT_EQ(at(ref), first.text());

    ok(way.update(ref, second, first));
    EXPECT_EQ(at(ref), second.text());

    // A symbolic ref is replaced itself; the branch it pointed to stays.
    const std::string sym = ref + "-sym";
    git(root_, {"symbolic-ref", sym, "refs/heads/main"});
    // Read through the symbolic ref, the old value is main's, which is why the second id is the
    // one to expect.
    ok(way.update(sym, first, second));
    // Read as a file, because resolving would follow a symbolic ref and could not tell a link from
    // an id.
    EXPECT_EQ(read_file(root_ / ".git" / sym), first.text() + "\n");
    EXPECT_EQ(at("main"), second.text());
  }

  // The started git judges the ref as it is when the ids come, not as it was when it started.
  auto stale = ok(repo.start_ref_update("refs/qv/b"));
  // The loop left this ref at the second id. It moves to the first between start and set, so the
  // set that expects the second must fail.
  git(root_, {"update-ref", "refs/qv/b", first.text()});
  auto moved = std::move(stale).set(second, second);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), GitError::Kind::Failed);
  EXPECT_EQ(at("refs/qv/b"), first.text());

  // One dropped unset leaves the ref alone.
  { auto dropped = ok(repo.start_ref_update("refs/qv/b")); }
  { auto dropped = ok(repo.start_ref_update("refs/qv/never")); }
  EXPECT_EQ(at("refs/qv/b"), first.text());
  EXPECT_EQ(ok(repo.resolve("refs/qv/never")), std::nullopt);
}

TEST_F(QueriesTest, DeleteRefLooksBeforeItDeletes) {
  commit_files({{"a.txt", "1\n"}});
  Repo repo = open();
  git(root_, {"update-ref", "refs/qv/kept", "HEAD"});
  git(root_, {"update-ref", "refs/qv/locked", "HEAD"});
  // A held lock makes any "update-ref -d" fail, so success proves only the lookup ran.
  write_file(root_ / ".git/refs/qv/gone.lock", "");
  // This ref does exist, so its deletion gets past the lookup and runs into the lock; it shows
  // that a held lock really stops a delete.
  write_file(root_ / ".git/refs/qv/locked.lock", "");

  ok(repo.delete_ref("refs/qv/kept"));
  EXPECT_EQ(ok(repo.resolve("refs/qv/kept")), std::nullopt);
  ok(repo.delete_ref("refs/qv/gone"));
  auto locked = repo.delete_ref("refs/qv/locked");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().args(), "update-ref -d refs/qv/locked");
}

TEST_F(QueriesTest, RefNamesThatLookLikeOptionsAreRefused) {
  commit_files({{"a.txt", "1\n"}});
  Repo repo = open();
  const Oid head = *ok(repo.head());
  // A lone "-" counts as well: the leading character decides, not whether git knows such an
  // option.
  for (const char* name : {"-d", "--stdin", "-"}) {
    SCOPED_TRACE(name);
    auto update = repo.update_ref(name, head, std::nullopt);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().kind(), GitError::Kind::Message);
    EXPECT_EQ(update.error().text(), std::string("the ref name \"") + name + "\" begins with \"-\"");
    auto started = repo.start_ref_update(name);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), GitError::Kind::Message);
    auto remove = repo.delete_ref(name);
    ASSERT_FALSE(remove);
    EXPECT_EQ(remove.error().kind(), GitError::Kind::Message);
  }
  // After the refusals the repository still answers, and the branch is where it was.
  EXPECT_EQ(text_of(ok(repo.resolve("main"))), head.text());
}

}  // namespace
}  // namespace qv_git::testing
