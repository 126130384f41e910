/*
 * Replays the commits of a range onto another commit and checks the result against what git itself
 * would give. Most tests build the same shape: a base, a stream branch with the commits to replay,
 * and a main that has moved on since. The base id has to be noted before either side commits. A
 * replay ends in Done, with pairs of old and new ids and the new tip, in Conflict, with the commit
 * it stopped at, or in an error. For submodules, the pairs from a replay inside the submodule
 * become the PointerPlan for the replay of the outer repository. The last tests cover the helpers
 * that write trees and commits and push branches.
 */
#include <gtest/gtest.h>

#include <variant>

#include "qv_git/replay.hpp"
#include "rework/rework_fixture.hpp"

namespace qv_git::testing {
namespace {

using replay::Conflict;
using replay::Done;
using replay::PointerPlan;
using replay::Plans;

class ReplayTest : public ReworkFixture {
 protected:
  // Turns a conflict into an exception that carries the commit's id, so tests that expect a full
  // replay can use its commits directly.
  Done done(Result<replay::Replayed> replayed) {
    auto value = ok(std::move(replayed));
    if (auto* conflict = std::get_if<Conflict>(&value)) {
      throw std::runtime_error("conflict at " + conflict->stopped_at);
    }
    return std::get<Done>(value);
  }
  std::string show(const std::string& format, const std::string& commit) {
    // Raw dates print as seconds and an offset, so the output does not depend on the date settings
    // of the machine.
    return git(root_, {"show", "-s", "--date=raw", "--format=" + format, commit});
  }
  std::string file(const std::string& commit, const std::string& path) {
    return git(root_, {"show", commit + ":" + path});
  }
  std::string link(const std::string& commit, const std::string& path) {
    // For a submodule path this gives the commit id stored in the tree, and that commit need not
    // exist in the outer repository.
    return git(root_, {"rev-parse", commit + ":" + path});
  }
};

TEST(PointerPlanTest, ChoosesTheTableThenTheFallbackThenThePointer) {
  struct Case {
    PointerPlan plan;
    std::string pointer;
    std::string expected;
  };
  // A hit in the table wins over the fallback: "a" gives "A", not "F". Ids are matched whole, so
  // "a " misses the entry for "a" and comes back unchanged.
  const std::vector<Case> cases = {
      {{.rewritten = {{"a", "A"}}, .fallback = "F"}, "a", "A"},
      {{.rewritten = {{"a", "A"}}, .fallback = "F"}, "b", "F"},
      {{.rewritten = {{"a", "A"}}, .fallback = std::nullopt}, "b", "b"},
      {{.rewritten = {{"a", "A"}}, .fallback = std::nullopt}, "a ", "a "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.plan.for_commit(c.pointer), c.expected) << c.pointer;
}

// Five commits of a stream, two of them moving the submodule "lib", replayed
// onto a target that moved on, after the submodule's own commits were replayed
// onto its moved target: every pointer names the submodule's new commits.
TEST_F(ReplayTest, AStreamWithSubmodulePointersLandsOnAMovedTarget) {
  fs::path lib = make_origin("lib", {{"lib.txt", "lib\n"}});
  commit_files({{"readme.txt", "readme\n"}}, "readme");
  add_submodule(root_, lib, "lib");
  const std::string base = rev("HEAD");
  const fs::path sub = root_ / "lib";
  // Both the stream and the target of the submodule start here, so it is also the base of the
  // submodule's own replay.
  const std::string sub_base = git(sub, {"rev-parse", "HEAD"});

  git(root_, {"switch", "-q", "-c", "stream"});
  // This step leaves lib alone, so its replayed commit should carry the target's pointer and not
  // the old one.
  const std::string s1 = commit({{"a.txt", "one\n"}}, "first");
  git(sub, {"switch", "-q", "-c", "stream"});
  const std::string l1 = commit_in(sub, {{"lib.txt", "lib\nstream one\n"}}, "lib one");
  git(root_, {"add", "lib"});
  git(root_, {"commit", "-q", "-m", "move lib"});
  commit({{"a.txt", "one\ntwo\n"}}, "third");
  const std::string l2 = commit_in(sub, {{"lib.txt", "lib\nstream one\nstream two\n"}}, "lib two");
  git(root_, {"add", "lib"});
  git(root_, {"commit", "-q", "-m", "move lib again"});
  const std::string s5 = commit({{"b.txt", "five\n"}}, "fifth");

  // The submodule's target branches off before l1 and l2, so those two have to be replayed to sit
  // on top of l0.
  git(sub, {"switch", "-q", "-c", "target", sub_base});
  const std::string l0 = commit_in(sub, {{"other.txt", "target\n"}}, "lib target");
  // Without recursing, the switch leaves the submodule's checkout as it is, so the next line puts
  // it at l0 by hand before lib is staged.
  git(root_, {"switch", "-q", "--no-recurse-submodules", "main"});
  git(sub, {"checkout", "-q", l0});
  git(root_, {"add", "lib"});
  commit({{"target.txt", "moved on\n"}}, "target");
  const std::string target = rev("HEAD");

  Repo in_lib = ok(Repo::open(sub));
  // The submodule goes first, because the outer replay needs the new ids it yields. Replaying
  // sub_base..l2 onto l0 gives one pair for l1 and one for l2.
  Done lib_replayed = done(replay::replay_commits(in_lib, sub_base, l2, l0));
  ASSERT_EQ(lib_replayed.commits.size(), 2u);
  EXPECT_EQ(lib_replayed.commits[0].first, l1);
  PointerPlan plan;
  // No fallback is set, so a pointer outside the table would be kept as it is.
  for (const auto& [old_id, new_id] : lib_replayed.commits) plan.rewritten[old_id] = new_id;
  const std::string l1_new = lib_replayed.commits[0].second;
  const std::string l2_new = lib_replayed.commits[1].second;
  EXPECT_EQ(git(sub, {"show", l2_new + ":lib.txt"}), "lib\nstream one\nstream two");
  EXPECT_EQ(git(sub, {"show", l2_new + ":other.txt"}), "target");

  Repo repo = open();
  // Taken just before the replay and compared just after, so that a change the replay makes to the
  // repository's visible state shows up.
  auto before = untouched();
  Done replayed = done(replay::replay_commits_with_pointers(repo, base, s5, "main", {{"lib", plan}}));
  EXPECT_EQ(untouched(), before) << "a replay writes objects only";
  ASSERT_EQ(replayed.commits.size(), 5u);
  EXPECT_EQ(replayed.commits.front().first, s1);
  EXPECT_EQ(replayed.tip.text(), replayed.commits.back().second);
  // Commit by commit: the first does not touch lib and keeps l0 from the target, the second moves
  // it to l1 and gets l1_new, the third keeps that, the fourth moves it to l2 and gets l2_new, and
  // the fifth keeps that.
  const std::vector<std::string> expected_links = {l0, l1_new, l1_new, l2_new, l2_new};
  std::string parent = target;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string& made = replayed.commits[i].second;
    SCOPED_TRACE(i);
    EXPECT_EQ(link(made, "lib"), expected_links[i]);
    // The parent starts as the target and then follows the commits made, which proves one unbroken
    // line in the order of the source.
    EXPECT_EQ(show("%P", made), parent);
    EXPECT_EQ(file(made, "target.txt"), "moved on");
    parent = made;
  }
  EXPECT_EQ(file(replayed.tip.text(), "a.txt"), "one\ntwo");
  EXPECT_EQ(file(replayed.tip.text(), "b.txt"), "five");
}

// The merge of each step has the source commit's parent as its base, so the
// result is what git's own rebase gives, commit by commit.
TEST_F(ReplayTest, EachStepEqualsWhatARebaseGives) {
  commit_files({{"a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n"}, {"b.txt", "b\n"}}, "base");
  const std::string base = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "stream"});
  commit({{"a.txt", "1\n2\n3\n4\n5\n6\n7\n8 stream\n"}}, "end of a");
  commit({{"a.txt", "1\n2\n3\n4\n5\n6\n7 stream\n8 stream\n"}}, "near the end");
  // Main edits b.txt under its old name, so the replay has to follow the rename and carry main's
  // line into c.txt.
  git(root_, {"mv", "b.txt", "c.txt"});
  git(root_, {"commit", "-q", "-m", "rename b"});
  const std::string head = rev("HEAD");
  git(root_, {"switch", "-q", "main"});
  commit({{"a.txt", "1 main\n2\n3\n4\n5\n6\n7\n8\n"}, {"b.txt", "b\nmain\n"}}, "main moved");

  Done replayed = done(replay::replay_commits(open(), base, head, "main"));

  // The rebase runs in a clone, since in root_ it would move the stream branch and the work tree.
  fs::path clone = dir_.path() / "clone";
  git(dir_.path(), {"clone", "-q", root_.string(), clone.string()});
  git(clone, {"switch", "-q", "stream"});
  git(clone, {"rebase", "-q", "origin/main"});
  const std::vector<std::string> rebased = [&] {
    std::vector<std::string> ids;
    // rev-list gives the newest commit first. Reversed, the ids line up by index with the replayed
    // commits.
    std::stringstream lines(git(clone, {"rev-list", "--reverse", "origin/main..HEAD"}));
    for (std::string line; std::getline(lines, line);) ids.push_back(line);
    return ids;
  }();
  ASSERT_EQ(rebased.size(), replayed.commits.size());
  for (std::size_t i = 0; i < rebased.size(); ++i) {
    // Trees are compared and not commits, because a commit id also covers the committer and the
    // time, which can differ between the two runs. Equal tree ids mean equal names, modes and
    // contents.
    EXPECT_EQ(rev(replayed.commits[i].second + "^{tree}"), git(clone, {"rev-parse", rebased[i] + "^{tree}"})) << i;
  }
}

// Where the two sides touch different paths the replay merges the trees itself;
// where they touch the same path, git's merge does. Either way every replayed
// tree is the one git's rebase gives.
TEST_F(ReplayTest, TreesMergedHereOrByGitEqualWhatARebaseGives) {
  struct Case {
    const char* name;
    std::string stream;  // shell steps on the stream, from the base
    std::string target;  // shell steps on the target, from the base
  };
  const std::string lines = "printf '1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n'";
  // In the case of the emptied folder, neither side removes all of pair: one deletes x.txt, the
  // other y.txt. Only the merged result is empty, and git trees hold no empty folders, so pair has
  // to vanish from its parent. The submodule cases write an entry of mode 160000 straight into the
  // index with the repository's own HEAD as its id, which needs no real submodule.
  const std::vector<Case> cases = {
      {"other files", "echo s > b.txt && git commit -qam s1 && echo s > new.txt && git add . && git commit -qm s2",
       "echo t > dir/c.txt && git commit -qam t"},
      {"one folder, other files", "echo s > dir/new.txt && git add . && git commit -qm s",
       "echo t > dir/c.txt && git commit -qam t"},
      {"one file, other lines (git merges)", lines + " | sed 's/8/8 s/' > a.txt && git commit -qam s",
       lines + " | sed 's/1/1 t/' > a.txt && git commit -qam t"},
      {"a mode change", "chmod +x run.sh && git commit -qam s",
       "echo t > b.txt && git commit -qam t"},
      {"a mode change of a file the target edits (git merges)",
       "chmod +x run.sh && git commit -qam s", "echo 'echo t' > run.sh && git commit -qam t"},
      {"deletes", "git rm -q dir/d.txt && git commit -qm s1 && git rm -q -r deep && git commit -qm s2",
       "echo t > dir/c.txt && git commit -qam t"},
      {"a folder both sides empty between them", "git rm -q pair/x.txt && git commit -qm s",
       "git rm -q pair/y.txt && git commit -qm t"},
      {"a rename", "git mv b.txt renamed.txt && git commit -qm s", "echo t > dir/c.txt && git commit -qam t"},
      {"a rename of a file the target edits (git merges)", "git mv b.txt renamed.txt && git commit -qm s",
       "echo 'b t' > b.txt && git commit -qam t"},
      {"a file becomes a folder", "git rm -q b.txt && mkdir b.txt && echo s > b.txt/in.txt && git add . && "
                                  "git commit -qm s",
       "echo t > dir/c.txt && git commit -qam t"},
      {"the stream moves a submodule pointer",
       "git update-index --cacheinfo 160000,$(git rev-parse HEAD),lib && git commit -qm s",
       "echo t > b.txt && git commit -qam t"},
      {"the target moves a submodule pointer", "echo s > b.txt && git commit -qam s",
       "git update-index --cacheinfo 160000,$(git rev-parse HEAD),lib && git commit -qm t"},
      {"deep folders on both sides", "echo s > deep/er/s.txt && git add . && git commit -qm s",
       "echo t > deep/er/est/t.txt && git add . && git commit -qm t"},
  };
  // Runs a script in root_ and shows its error output on failure. The lambda returns nothing, as
  // ASSERT_TRUE requires of the function it is used in.
  auto sh = [&](const std::string& script) {
    process::Command command{.program = "sh", .args = {"-c", script}, .cwd = root_.string()};
    auto run = process::run(command);
    ASSERT_TRUE(run && run->status.success()) << script << ": " << (run ? repo::lossy(run->err) : "");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    commit_files({{"a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n"},
                  {"b.txt", "b\n"},
                  {"run.sh", "echo run\n"},
                  {"dir/c.txt", "c\n"},
                  {"dir/d.txt", "d\n"},
                  {"pair/x.txt", "x\n"},
                  {"pair/y.txt", "y\n"},
                  {"deep/er/est/e.txt", "e\n"}},
                 "base");
    // The entry goes into the index by hand, and --add is needed because lib is not tracked yet.
    // Every case thus starts from a tree that holds a submodule pointer, which both ways of
    // merging have to carry along.
    git(root_, {"update-index", "--add", "--cacheinfo", "160000," + rev("HEAD") + ",lib"});
    git(root_, {"commit", "-q", "-m", "a submodule"});
    // An empty folder is a submodule not checked out, which "commit -a" leaves alone.
    fs::create_directories(root_ / "lib");
    const std::string base = rev("HEAD");
    git(root_, {"switch", "-q", "-c", "stream"});
    sh(c.stream);
    const std::string head = rev("HEAD");
    git(root_, {"switch", "-q", "main"});
    sh(c.target);

    auto found = ok(replay::replay_commits(open(), base, head, "main"));
    // The message is built only when the check fails. With a Done, std::get<Conflict> would throw.
    ASSERT_TRUE(std::holds_alternative<Done>(found)) << "stopped at " << std::get<Conflict>(found).stopped_at;
    const Done& replayed = std::get<Done>(found);

    fs::path clone = dir_.path() / "clone";
    // git clone refuses a folder that has files in it, so the clone of the case before has to go
    // first.
    fs::remove_all(clone);
    git(dir_.path(), {"clone", "-q", "--no-recurse-submodules", root_.string(), clone.string()});
    // A new clone has a local branch only for the one it checks out, so stream is made from
    // origin/stream.
    git(clone, {"switch", "-q", "--no-recurse-submodules", "-c", "stream", "origin/stream"});
    git(clone, {"rebase", "-q", "origin/main"});
    std::vector<std::string> rebased;
    std::stringstream listed(git(clone, {"rev-list", "--reverse", "origin/main..HEAD"}));
    for (std::string line; std::getline(listed, line);) rebased.push_back(line);
    ASSERT_EQ(rebased.size(), replayed.commits.size());
    for (std::size_t i = 0; i < rebased.size(); ++i) {
      // With -r and -t the listing has every file and every folder with its mode and id. It is as
      // strict as comparing tree ids, but a failure shows which path differs.
      EXPECT_EQ(git(root_, {"ls-tree", "-r", "-t", replayed.commits[i].second}),
                git(clone, {"ls-tree", "-r", "-t", rebased[i]}))
          << i;
    }
  }
}

// Changes to the same lines stop the replay at the commit that makes them.
TEST_F(ReplayTest, ChangesToTheSameLinesStopAtTheirCommit) {
  commit_files({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, "base");
  const std::string base = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "stream"});
  // This commit replays without a clash, so the stop has to name the second commit of the range
  // and not simply the first.
  commit({{"b.txt", "b stream\n"}}, "apart");
  const std::string clash = commit({{"a.txt", "a stream\n"}}, "clash");
  git(root_, {"switch", "-q", "main"});
  commit({{"a.txt", "a main\n"}}, "main moved");
  auto found = ok(replay::replay_commits(open(), base, clash, "main"));
  // The result is the conflict alone: the commit replayed before it is not reported.
  EXPECT_EQ(found, replay::Replayed(Conflict{.stopped_at = clash, .paths = {"a.txt"}}));
}

TEST_F(ReplayTest, AReplayedCommitKeepsItsAuthorDateAndMessageBytes) {
  commit_files({{"a.txt", "a\n"}}, "base");
  const std::string base = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "stream"});
  // Staged and committed step by step, because this commit needs its own author, date and message
  // clean-up, all different from the usual ones.
  write_file(root_ / "b.txt", "b\n");
  git(root_, {"add", "b.txt"});
  // A message without a final line feed, whose bytes a replay must not change.
  git(root_, {"-c", "user.name=Someone Else", "-c", "user.email=else@example.test", "commit", "-q",
              "--cleanup=verbatim", "--date=1500000000 +0200", "-m", "subject\n\n  body kept  "});
  const std::string source = rev("HEAD");
  git(root_, {"switch", "-q", "main"});
  const std::string target = commit({{"c.txt", "c\n"}}, "main moved");

  Done replayed = done(replay::replay_commits(open(), base, source, "main"));
  const std::string made = replayed.tip.text();
  EXPECT_EQ(show("%an|%ae|%ad", made), "Someone Else|else@example.test|1500000000 +0200");
  // The author comes from the source commit, while the committer is the identity the replay runs
  // under.
  EXPECT_EQ(show("%cn|%ce", made), "Test Author|author@example.test");
  EXPECT_EQ(show("%P", made), target);
  auto raw = [&](const std::string& id) {
    std::string object = git(root_, {"cat-file", "commit", id});
    // The first empty line ends the headers, so this cuts off the parent and committer lines,
    // which are bound to differ, and leaves the message.
    return object.substr(object.find("\n\n"));
  };
  EXPECT_EQ(raw(made), raw(source));
}

// Only commit-tree names a configured encoding (or signs), so such commits are made by it.
TEST_F(ReplayTest, ACommitEncodingIsNamedAsCommitTreeNamesIt) {
  commit_files({{"a.txt", "a\n"}}, "base");
  const std::string base = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "stream"});
  const std::string source = commit({{"b.txt", "b\n"}}, "stream");
  git(root_, {"switch", "-q", "main"});
  commit({{"c.txt", "c\n"}}, "main moved");
  // Set only after the source commit was made, so an encoding header in the result can come from
  // the replay alone.
  git(root_, {"config", "i18n.commitEncoding", "ISO-8859-1"});
  Done replayed = done(replay::replay_commits(open(), base, source, "main"));
  const std::string object = git(root_, {"cat-file", "commit", replayed.tip.text()});
  // The line feeds on both sides make this match a whole header line.
  EXPECT_NE(object.find("\nencoding ISO-8859-1\n"), std::string::npos) << object;
}

TEST_F(ReplayTest, OutcomesOfRangesThatDoNotReplayCleanly) {
  // The first commit of both sides. It is excluded from root..clash, so that range holds the one
  // commit clash.
  const std::string root = commit({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, "base");
  git(root_, {"switch", "-q", "-c", "stream"});
  const std::string clash = commit({{"a.txt", "stream\n"}, {"b.txt", "stream\n"}}, "clash");
  // Branches off beside the stream and then merges it. Both sides have a commit of their own, so
  // git cannot fast-forward and makes a real merge commit.
  git(root_, {"switch", "-q", "-c", "merged", root});
  commit({{"m.txt", "m\n"}}, "beside");
  git(root_, {"merge", "-q", "--no-edit", "stream"});
  const std::string merged = rev("HEAD");
  git(root_, {"switch", "-q", "main"});
  const std::string target = commit({{"a.txt", "main\n"}, {"b.txt", "main\n"}}, "main moved");
  Repo repo = open();

  struct Case {
    const char* name;
    std::string base, head;
    Plans plans;
    // None here means the call is expected to fail with the text in error.
    std::optional<replay::Replayed> expected;
    std::string error;
  };
  // The empty range starts and ends at clash and still succeeds with the target as its tip, since
  // no step is merged. A plan for a.txt, which is a plain file, does not hide its clash: both
  // paths are still listed.
  const std::vector<Case> cases = {
      {"an empty range", clash, clash, {}, Done{.tip = ok(Oid::parse(target)), .commits = {}}, ""},
      {"a text clash", root, clash, {}, Conflict{.stopped_at = clash, .paths = {"a.txt", "b.txt"}}, ""},
      {"a clash a plan covers in part", root, clash, {{"a.txt", PointerPlan{}}},
       Conflict{.stopped_at = clash, .paths = {"a.txt", "b.txt"}}, ""},
      {"a merge in the range", root, merged, {}, std::nullopt,
       "git replay failed (None): " + root + ".." + merged + " has merge commits; the queue lands linear history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = untouched();
    auto found = replay::replay_commits_with_pointers(repo, c.base, c.head, "main", c.plans);
    // Checked before the outcome, so it holds for conflicts and errors as well as for replays that
    // finish.
    EXPECT_EQ(untouched(), before);
    if (c.expected) {
      ASSERT_TRUE(found) << found.error().text();
      EXPECT_EQ(*found, *c.expected);
    } else {
      EXPECT_EQ(failure_text(found), c.error);
    }
  }
}

TEST_F(ReplayTest, ATagToReplayOntoIsItsCommitAndANameOfNothingFails) {
  const std::string base = commit({{"a.txt", "a\n"}}, "base");
  git(root_, {"switch", "-q", "-c", "stream"});
  const std::string head = commit({{"b.txt", "b\n"}}, "stream");
  git(root_, {"switch", "-q", "main"});
  const std::string target = commit({{"c.txt", "c\n"}}, "main moved");
  // An annotated tag is an object with its own id, which cannot be a commit's parent, so the
  // replay has to follow it to the commit it marks.
  git(root_, {"tag", "-a", "-m", "a tag", "v1"});

  Done onto_tag = done(replay::replay_commits(open(), base, head, "v1"));
  ASSERT_EQ(onto_tag.commits.size(), 1u);
  // The parent is the commit behind the tag and not the tag object.
  EXPECT_EQ(rev(onto_tag.tip.text() + "^"), target);
  EXPECT_EQ(failure_text(replay::replay_commits(open(), base, head, "nosuch")),
            "git cat-file failed (None): no commit nosuch^{commit}");
}

TEST_F(ReplayTest, AFirstCommitCannotBeReplayed) {
  fs::path other = dir_.path() / "other";
  repo_with(other, {{"x.txt", "x\n"}});
  commit({{"a.txt", "a\n"}}, "base");
  // Brings in a commit from a repository with its own history, so "lone" has no parent and shares
  // nothing with main.
  git(root_, {"fetch", "-q", other.string(), "main:lone"});
  auto found = replay::replay_commits(open(), "main", "lone", "main");
  // Each step is merged with the source commit's parent as its base. Here there is none, which
  // counts as an error and not as a Conflict.
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().text().starts_with("git merge-tree failed")) << found.error().text();
}

TEST_F(ReplayTest, LinksAreWrittenIntoATreeAsSubmoduleEntries) {
  const std::string pointer = commit({{"a.txt", "a\n"}}, "base");
  // The tree has no deps folder yet, so it has to be made along with the entry. The id is this
  // repository's own commit, as only the id is written.
  auto tree = ok(replay::tree_with_gitlinks(open(), rev("HEAD^{tree}"), {{"deps/lib", pointer}}));
  EXPECT_EQ(git(root_, {"ls-tree", "-r", tree.text()}),
            "100644 blob " + rev("HEAD:a.txt") + "\ta.txt\n160000 commit " + pointer + "\tdeps/lib");
  EXPECT_EQ(git(root_, {"status", "--porcelain"}), "") << "the user's index is not used";
}

TEST_F(ReplayTest, RecommittingWithAMessageStoresItTrimmedWithOneLineFeed) {
  const std::string source = commit({{"a.txt", "a\n"}}, "old message");
  auto made = ok(replay::recommit_with(open(), source, ok(Oid::parse(rev("HEAD^{tree}"))), std::nullopt,
                                       std::string("new message \n\n")));
  const std::string object = git(root_, {"cat-file", "commit", made.text()});
  // The match starts at the line feed that ends the last header, hence two line feeds before the
  // text. The git() helper drops the final line feed of its output, so the stored one is not seen
  // here.
  EXPECT_EQ(object.substr(object.find("\n\n")), "\n\nnew message");
  EXPECT_EQ(git(root_, {"show", "-s", "--format=%P", made.text()}), "");
}

TEST_F(ReplayTest, CandidateBranchesArePushedAndDeleted) {
  fs::path remote = dir_.path() / "remote.git";
  // A bare repository has no work tree, so git does not refuse pushes to a branch for being
  // checked out.
  git(dir_.path(), {"init", "-q", "--bare", remote.string()});
  const std::string head = commit({{"a.txt", "a\n"}}, "base");
  git(root_, {"remote", "add", "queue", remote.string()});
  Repo repo = open();
  ok(replay::push_branch(repo, "queue", head, "candidate"));
  EXPECT_EQ(git(remote, {"rev-parse", "candidate"}), head);
  const std::string later = commit({{"a.txt", "b\n"}}, "next");
  ok(replay::push_branch(repo, "queue", later, "candidate"));
  // head is the parent of later, so this push moves the branch backwards, which git rejects unless
  // it is forced.
  ok(replay::push_branch(repo, "queue", head, "candidate"));
  EXPECT_EQ(git(remote, {"rev-parse", "candidate"}), head) << "a candidate is pushed by force";
  ok(replay::delete_remote_branch(repo, "queue", "candidate"));
  // Nothing but the candidate was ever pushed, so no ref at all may be left.
  EXPECT_EQ(git(remote, {"for-each-ref"}), "");
  EXPECT_TRUE(replay::delete_remote_branch(repo, "queue", "candidate")) << "a branch that is gone counts as deleted";
  // Only a missing branch is forgiven. A remote that is not configured is still an error.
  auto nowhere = replay::delete_remote_branch(repo, "nowhere", "candidate");
  EXPECT_FALSE(nowhere);
}

}  // namespace
}  // namespace qv_git::testing
