// The Git page's changes carried out on real checkouts: each kind's whole
// reply and its undo, the rewrites recorded on exactly the streams that made
// the replaced commits, discards that come back whole, and what is refused
// before it changes anything.

#include "qv_client_core/track/git_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_client_core/history/identity.hpp"
#include "qv_client_core/track/submodule_rebase.hpp"
#include "qv_client_core/track/git_actions.hpp"
#include "qv_client_core/track/git_commits.hpp"
#include "qv_model/payload.hpp"
#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using track::workspace::GitChange;
using track::workspace::GitDone;
using Json = nlohmann::ordered_json;
using qv_testing::read_file;

// Every test here works on the checkout `repo_` with its own branch `topic`, and sends changes as
// the JSON a page would send. `ok` and `refused` both go through `run`: the first wants a reply
// and the second a refusal, and each adds a test failure when it gets the other.
class GitChanges : public TrackFixture {
 protected:
  // Opening the workspace is what makes `repo_` a checkout the program knows. A checkout that was
  // never opened is refused with "open it first", as a later test shows, so without this step no
  // change here would reach git.
  void SetUp() override {
    TrackFixture::SetUp();
    git(repo_, {"switch", "-q", "-c", "topic"});
    ASSERT_TRUE(shared_->lock()->open_workspace(repo_.string(), ++now_));
  }

  // The change is dumped to text and parsed back by `GitChange::from_text`, so a test covers the
  // parsing as well as the git work. Both failures come back as one plain string: a parse error
  // such as an unknown kind, or the text of the error that `git_change` gives.
  std::expected<GitDone, std::string> run(const Json& change, const fs::path& workspace) {
    auto read = GitChange::from_text(change.dump());
    if (!read) return std::unexpected(read.error());
    // The clock moves the shared `now_` on at each call, so every time it hands out is later than
    // the one before, the time used for opening the workspace included.
    track::git::Run run{.now = [this] { return ++now_; }};
    auto done = track::workspace::git_change(*shared_, workspace.string(), *read, run);
    if (!done) return std::unexpected(done.error().text());
    return *done;
  }
  std::expected<GitDone, std::string> run(const Json& change) { return run(change, repo_); }
  // The whole reply of a change that must go through, as JSON.
  Json ok(const Json& change) {
    // `ADD_FAILURE` is used because an `ASSERT` cannot return from a function that gives a value.
    // The test therefore runs on with a null reply, which equals no reply built by `reply`; tests
    // that look inside the answer often assert its shape first.
    auto done = run(change);
    if (!done) {
      ADD_FAILURE() << change.dump() << ": " << done.error();
      return nullptr;
    }
    return track::workspace::to_json(*done);
  }
  // The text of a refusal, for comparing word for word. A change that goes through gives an empty
  // string as well as a failure, and the errors expected in this file are all non-empty, so the
  // caller's comparison fails too.
  std::string refused(const Json& change) {
    auto done = run(change);
    if (done) {
      ADD_FAILURE() << change.dump() << " went through";
      return {};
    }
    return done.error();
  }
  // The defaults describe a change that ended cleanly in this checkout: no conflicts, no stash
  // commit to restore, no root and no commit made on another branch. The order of the keys
  // matters, because `ordered_json` compares objects as sequences; a reply with the same values in
  // another order would not be equal.
  static Json reply(const Json& head, const Json& was, bool keeps = false, std::vector<std::string> conflicts = {},
                    const Json& restore = nullptr, const Json& root = nullptr, const Json& made = nullptr) {
    return {{"head", head}, {"was", was}, {"keepsFiles", keeps}, {"conflicts", conflicts},
            {"restore", restore}, {"root", root}, {"made", made}};
  }
  std::string head() { return git(repo_, {"rev-parse", "HEAD"}); }
  // The submodule "lib" from an origin of one commit, committed at the top level; the origin's path.
  fs::path add_lib() {
    const fs::path origin = fs::canonical(world_.home.path()) / "lib-origin";
    fs::create_directories(origin);
    git(origin, {"init", "-q", "-b", "main"});
    commit(origin, "l.txt", "l\n", "lib");
    // Git refuses by default to clone a submodule over the local file protocol, so it is allowed
    // for this one command. The setting is not written to any configuration.
    git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "lib"});
    git(repo_, {"commit", "-q", "-m", "with lib"});
    return origin;
  }
  // The branch "target" takes a newer lib from lib's origin and becomes
  // origin/main, where the stream lands; "work" is checked out again, lib on
  // its main. Gives lib's newer commit.
  std::string target_takes_newer_lib(const fs::path& origin) {
    // `git switch` at the top level leaves lib's checkout where it is, so lib has to be moved by
    // hand on both switches. It is detached at the new commit while `target` records it, then put
    // back on `main`, where the stream's own lib work is. Without the last step lib would not
    // match the pointer `work` records.
    const fs::path lib = repo_ / "lib";
    const std::string theirs = commit(origin, "theirs.txt", "theirs\n", "lib theirs");
    git(lib, {"fetch", "-q", "origin"});
    git(repo_, {"switch", "-q", "target"});
    git(lib, {"checkout", "-q", "--detach", theirs});
    git(repo_, {"commit", "-qam", "lib theirs"});
    git(repo_, {"push", "-q", "origin", "target:main"});
    git(repo_, {"fetch", "-q", "origin"});
    git(repo_, {"switch", "-q", "work"});
    git(lib, {"switch", "-q", "main"});
    return theirs;
  }
  // The full object id a revision names now. Callers keep ids taken before a change, since names
  // such as `HEAD~1` mean another commit afterwards.
  std::string rev(const std::string& revision) { return git(repo_, {"rev-parse", revision}); }
  // The branch, the index and the work tree as they stand.
  std::string state() {
    // A snapshot for showing that a refused change did nothing. `ls-files -s` gives the blob id of
    // each index entry, `diff` the unstaged edits, and `-uall` lists untracked files one by one
    // instead of by folder. Of an untracked file only the name is in it, not the contents.
    return git(repo_, {"rev-parse", "HEAD"}) + "\n" + git(repo_, {"ls-files", "-s"}) + "\n" +
           git(repo_, {"status", "--porcelain", "-uall"}) + "\n" + git(repo_, {"diff"});
  }
  // The stream records the commit as the watcher would, with its identity.
  void made_by(const std::string& stream, const std::string& sha) {
    // The identity is computed from the commit itself and stored with the event. It is what lets
    // the stream be found again after the commit has been replayed under a new id.
    auto found = history::identity::identities(*qv_git::Repo::open(repo_), {sha});
    ASSERT_TRUE(found && found->contains(sha));
    auto recorded = shared_->lock()->record(
        stream, qv_model::CommitObserved{.sha = sha, .subject = "s", .relation = "created", .identity = found->at(sha)},
        TxnId::new_(), ++now_);
    ASSERT_TRUE(recorded) << recorded.error().text();
  }
  // One line for each rewrite event of the stream, in the order the records come. Several replaced
  // commits are joined by commas, so a fold of A and B into C reads "squash A,B -> C" followed by
  // the subject.
  std::vector<std::string> rewrites(const std::string& stream) {
    std::vector<std::string> found;
    for (const auto& rewrite : records<qv_model::Rewrite>(stream)) {
      std::string old;
      for (const auto& id : rewrite.old) old += (old.empty() ? "" : ",") + id;
      found.push_back(rewrite.cause + " " + old + " -> " + rewrite.new_ + " " + rewrite.subject);
    }
    return found;
  }
};

TEST_F(GitChanges, ChangesThatMayStopAnswerTheirConflictsAndWhereHeadStands) {
  // `base` is kept so that `side` and `feature` can branch off before a.txt was added. That makes
  // a.txt a file both sides add, and the merge and the rebase below stop on it.
  const std::string base = head();
  const std::string one = commit("a.txt", "one\n", "add a");
  const std::string two = commit("a.txt", "two\n", "change a");

  // Reverting the commit that added a.txt meets the later change to it.
  EXPECT_EQ(ok({{"kind", "revert"}, {"commit", one}}), reply(two, two, false, {"a.txt"}));
  // A revert that stops is left in progress with its conflict in the index. It has to be aborted
  // here, or the next revert would start in the middle of this one.
  git(repo_, {"revert", "--abort"});
  Json reverted = ok({{"kind", "revert"}, {"commit", two}});
  EXPECT_EQ(reverted, reply(head(), two));
  EXPECT_EQ(read_file(repo_ / "a.txt"), "one\n");
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", reverted}}), reply(two, head()));
  EXPECT_EQ(head(), two);

  git(repo_, {"switch", "-q", "-c", "side", base});
  const std::string b = commit("b.txt", "b\n", "add b");
  const std::string clash = commit("a.txt", "theirs\n", "their a");
  git(repo_, {"switch", "-q", "topic"});
  Json merged = ok({{"kind", "merge"}, {"branch", "side"}});
  EXPECT_EQ(merged, reply(head(), two, false, {"a.txt"})) << "both added a.txt";
  EXPECT_EQ(head(), two);
  // Finishing is refused while a path is still unmerged. Once `take-side` has settled a.txt the
  // same request goes through, and its reply still has `two` as head: no merge commit has been
  // made at that point, so the merge can be aborted afterwards.
  EXPECT_EQ(refused({{"kind", "finish-conflicts"}}), "git: conflicts are left in a.txt");
  const std::string before_side = state();
  EXPECT_EQ(refused({{"kind", "take-side"}, {"path", "b.txt"}, {"mine", true}}), "git: b.txt is not in conflict");
  EXPECT_EQ(state(), before_side) << "nothing written";
  EXPECT_EQ(ok({{"kind", "take-side"}, {"path", "a.txt"}, {"mine", false}}), reply(two, two));
  EXPECT_EQ(read_file(repo_ / "a.txt"), "theirs\n");
  EXPECT_EQ(ok({{"kind", "finish-conflicts"}}), reply(two, two));
  git(repo_, {"merge", "--abort"});

  // Two commits taken in the order given, then one the branch already has.
  Json picked = ok({{"kind", "cherry-pick"}, {"commits", {b, clash}}});
  EXPECT_EQ(picked["conflicts"], Json({"a.txt"}));
  // The first pick, b, applied cleanly and is a commit of its own already when the second one
  // stops. Skipping then gives up only the pick in conflict and keeps this one, so head does not
  // move and the work tree ends clean.
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%s"}), "add b");
  EXPECT_EQ(ok({{"kind", "skip"}}), reply(head(), head()));
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
  const std::string picked_head = head();
  // Two different reasons for having nothing to pick. The branch does not contain b itself but a
  // copy of it, so picking it again would change nothing; `two` is in the branch's own history and
  // is named in the refusal.
  EXPECT_EQ(refused({{"kind", "cherry-pick"}, {"commits", {b}}}), "git: the branch has these changes already");
  EXPECT_EQ(refused({{"kind", "cherry-pick"}, {"commits", {two}}}), "git: the branch has " + two + " already");
  EXPECT_EQ(head(), picked_head);
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "") << "nothing half done";

  // A rebase that stops stands where it stopped.
  Json rebased = ok({{"kind", "rebase"}, {"onto", "side"}});
  EXPECT_EQ(rebased["conflicts"], Json({"a.txt"}));
  // `was` is the tip the branch had before the rebase began, not a step in between, so the reply
  // tells where the branch stood even though HEAD is now detached in the middle of the work.
  EXPECT_EQ(rebased["was"], picked_head);
  EXPECT_EQ(rebased["head"], rev("side")) << "the first commit of the branch stopped on the target";
  git(repo_, {"rebase", "--abort"});

  const std::string pure = head();
  EXPECT_EQ(ok({{"kind", "merge"}, {"branch", "main"}}), reply(pure, pure)) << "already up to date";
  git(repo_, {"switch", "-q", "-c", "feature", base});
  commit("c.txt", "c\n", "add c");
  git(repo_, {"switch", "-q", "topic"});
  Json clean = ok({{"kind", "merge"}, {"branch", "feature"}});
  EXPECT_EQ(clean, reply(head(), pure));
  // `feature` only adds c.txt, so nothing clashes, but both sides have commits of their own and
  // the merge needs a real merge commit. Its first parent is the old tip of `topic` and its second
  // the branch merged in.
  EXPECT_EQ(rev("HEAD^1"), pure);
  EXPECT_EQ(rev("HEAD^2"), rev("feature"));
}

// "mine" is the checked-out branch's own work: during a rebase that is the
// branch being rebased, which git calls "theirs".
TEST_F(GitChanges, TakingMySideKeepsTheBranchsOwnWorkInAMergeAndInARebase) {
  struct Case {
    std::string kind;
    bool mine;
    std::string kept;
  };
  // The same `mine` must keep the same text under both kinds, though git numbers the sides the
  // other way round. In a merge the branch's own a.txt is "ours" (stage 2); in a rebase HEAD is on
  // `side`, so the branch's commit being replayed is "theirs" (stage 3). For `mine` the file has
  // to read "topic" in both cases.
  const std::vector<Case> cases = {
      {"merge", true, "topic\n"},
      {"merge", false, "side\n"},
      {"rebase", true, "topic\n"},
      {"rebase", false, "side\n"},
  };
  // Both branches add a.txt from the same starting commit with different contents, so the merge
  // and the rebase each stop on exactly this path.
  git(repo_, {"switch", "-q", "-c", "side"});
  commit("a.txt", "side\n", "side's a");
  git(repo_, {"switch", "-q", "topic"});
  const std::string own = commit("a.txt", "topic\n", "topic's a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + (c.mine ? " mine" : " the other side"));
    const Json change = c.kind == "merge" ? Json{{"kind", "merge"}, {"branch", "side"}} : Json{{"kind", "rebase"}, {"onto", "side"}};
    ASSERT_EQ(ok(change)["conflicts"], Json({"a.txt"}));
    // Where HEAD stands depends on the kind: still on `own` in a merge, on the tip of `side` in a
    // rebase that stopped at its first commit. It is read after the stop, and settling a path must
    // not move it.
    const std::string stopped = head();
    EXPECT_EQ(ok({{"kind", "take-side"}, {"path", "a.txt"}, {"mine", c.mine}}), reply(stopped, stopped));
    EXPECT_EQ(read_file(repo_ / "a.txt"), c.kept);
    EXPECT_EQ(git(repo_, {"diff", "--name-only", "--diff-filter=U"}), "") << "the path is resolved";
    // The kind is also the name of the git command, so one line aborts either one. The branch must
    // be back at `own` before the next case, which starts from the same clash.
    git(repo_, {c.kind, "--abort"});
    ASSERT_EQ(head(), own);
  }
}

TEST_F(GitChanges, DropCopyStashAndTheirUndo) {
  const std::string one = commit("a.txt", "a\n", "add a");
  const std::string two = commit("b.txt", "b\n", "add b");
  const std::string three = commit("c.txt", "c\n", "add c");
  // The edit is to a file the dropped commit does not touch. It has to survive both the drop,
  // which replays `three` on top of `one`, and the undo, which puts the old tip back.
  write_file(repo_ / "a.txt", "edited\n");

  Json dropped = ok({{"kind", "drop"}, {"commit", two}});
  EXPECT_EQ(dropped, reply(head(), three));
  EXPECT_FALSE(fs::exists(repo_ / "b.txt"));
  EXPECT_EQ(read_file(repo_ / "a.txt"), "edited\n") << "uncommitted changes stay";
  // The reply of a change is handed back unaltered as the undo's `done`: its `was` is where to go
  // and its `head` is where the branch must still be. The undo's own reply has the two the other
  // way round.
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", dropped}}), reply(three, dropped["head"]));
  EXPECT_EQ(head(), three);
  EXPECT_EQ(read_file(repo_ / "b.txt"), "b\n");
  EXPECT_EQ(read_file(repo_ / "a.txt"), "edited\n");

  // A copy made on another branch leaves the checkout where it is.
  Json copied = ok({{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "picked"}, {"from", "main"}});
  // `head` and `was` are both `three`, since the checkout did not move; the new commit is found
  // only in `made`. It is a copy of `two` with `main` as its parent, without the commit that adds
  // a.txt.
  EXPECT_EQ(copied, reply(three, three, false, {}, nullptr, nullptr, rev("picked")));
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%s", "picked"}), "add b");
  EXPECT_EQ(rev("picked^"), rev("main"));
  // With `from` the branch is to be created, so a name in use is refused. Without it the branch
  // must exist already, which is why `nowhere` is refused below. A name like "-f" could be read by
  // git as an option and is turned down as a name.
  EXPECT_EQ(refused({{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "picked"}, {"from", "main"}}),
            "git: a branch picked exists already");
  EXPECT_EQ(refused({{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "nowhere"}}),
            "git: there is no branch nowhere");
  EXPECT_EQ(refused({{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "-f"}, {"from", "main"}}),
            "git: -f is no branch name");

  // Set aside, brought back kept, then for good, then dropped.
  write_file(repo_ / "new file.txt", "new\n");
  // Null paths mean everything, untracked files included: the status is empty afterwards although
  // "new file.txt" was never added.
  EXPECT_EQ(ok({{"kind", "stash"}, {"paths", nullptr}}), reply(three, three));
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
  // Stashes are named by commit id and not by their place in the list, because `stash@{0}` means
  // another stash as soon as one is pushed or dropped.
  const std::string id = rev("refs/stash");
  EXPECT_EQ(ok({{"kind", "unstash"}, {"id", id}, {"keep", true}}), reply(three, three));
  EXPECT_EQ(read_file(repo_ / "new file.txt"), "new\n");
  EXPECT_EQ(rev("refs/stash"), id);
  // Bringing the stash back with `keep` left its changes in the files. They are cleared by hand,
  // because git will not apply a stash over an untracked file that is already there or over edits
  // to the same file.
  git(repo_, {"checkout", "--", "a.txt"});
  fs::remove(repo_ / "new file.txt");
  // b.txt has no changes, so there is nothing to stash. That counts as success, and the stash made
  // before is still found by its id on the next line.
  EXPECT_EQ(ok({{"kind", "stash"}, {"paths", {"b.txt"}}}), reply(three, three)) << "nothing to set aside";
  EXPECT_EQ(ok({{"kind", "unstash"}, {"id", id}, {"keep", false}}), reply(three, three));
  EXPECT_EQ(git(repo_, {"stash", "list"}), "");
  EXPECT_EQ(refused({{"kind", "drop-stash"}, {"id", id}}), "git: that stash is gone");
  EXPECT_EQ(refused({{"kind", "unstash"}, {"id", id}, {"keep", true}}), "git: that stash is gone");
  git(repo_, {"stash", "push", "-q", "-u"});
  EXPECT_EQ(ok({{"kind", "drop-stash"}, {"id", rev("refs/stash")}}), reply(three, three));
  EXPECT_EQ(git(repo_, {"stash", "list"}), "");
  (void)one;
}

TEST_F(GitChanges, RewordAndFoldAreRecordedOnceOnEachStreamThatMadeTheReplacedCommits) {
  const std::string a = stream_on("topic-a");
  const std::string b = shared_->lock()->create_stream(  // a second stream working on the same branch
      "B", repo_.string(), ++now_)->id;
  std::vector<std::string> c;
  // Each commit adds a file of its own, so replaying them can never conflict. Stream a made
  // commits 1 to 3 and stream b commits 4 and 5; the one on top belongs to neither.
  for (int i = 1; i <= 5; ++i) c.push_back(commit("f" + std::to_string(i) + ".txt", "x\n", "commit " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) made_by(a, c[i]);
  for (int i = 3; i < 5; ++i) made_by(b, c[i]);
  const std::string nobody = commit("g.txt", "g\n", "by nobody");
  write_file(repo_ / "f1.txt", "edited\n");

  // The message has a Windows line end after its first line. The commit keeps it exactly as given,
  // while the subject recorded on the stream stops before the carriage return.
  Json reworded = ok({{"kind", "reword"}, {"commit", c[1]}, {"message", "second, reworded\r\n\nbody"}});
  ASSERT_TRUE(reworded.is_object());
  EXPECT_EQ(reworded, reply(head(), nobody, true));
  // Six commits lie on the branch: 1 to 5 and the one by nobody. With the last at `HEAD`, commit 5
  // is `HEAD~1`, 4 is `HEAD~2`, 3 is `HEAD~3` and the reworded second is `HEAD~4`.
  const std::string second = rev("HEAD~4");
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%B", second}), "second, reworded\r\n\nbody") << "the message as given";
  EXPECT_EQ(rewrites(a), (std::vector<std::string>{"amend " + c[1] + " -> " + second + " second, reworded"}));
  // Commits 4 and 5 got new ids too, but only as replays. The reword records the commit it
  // replaced and not those that moved along with it, so stream b gets nothing.
  EXPECT_EQ(rewrites(b), std::vector<std::string>{});
  EXPECT_EQ(read_file(repo_ / "f1.txt"), "edited\n");

  // The third and fourth were replayed: found again by their authorship.
  const std::string third = rev("HEAD~3");
  const std::string fourth = rev("HEAD~2");
  // A fold joins the commit to its parent and keeps the parent's message, so the result reads
  // "commit 3". The branch is one commit shorter then: `HEAD~2`, which was the fourth, is now the
  // joined commit. Stream a made the third and b the fourth, so the same squash goes on both, once
  // each.
  Json folded = ok({{"kind", "fold"}, {"commit", fourth}});
  EXPECT_EQ(folded, reply(head(), reworded["head"], true));
  const std::string made = rev("HEAD~2");
  EXPECT_EQ(git(repo_, {"log", "-1", "--format=%s", made}), "commit 3");
  const std::string squash = "squash " + third + "," + fourth + " -> " + made + " commit 3";
  EXPECT_EQ(rewrites(a), (std::vector<std::string>{"amend " + c[1] + " -> " + second + " second, reworded", squash}));
  EXPECT_EQ(rewrites(b), (std::vector<std::string>{squash}));

  // Of a commit no stream made nothing is recorded; undoing keeps the files.
  const std::size_t events = event_count(a) + event_count(b);
  const std::string before = head();
  Json alone = ok({{"kind", "reword"}, {"commit", before}, {"message", "by nobody, reworded"}});
  EXPECT_EQ(event_count(a) + event_count(b), events);
  // The reword's reply has `keepsFiles` set, so this undo moves the branch without touching the
  // files, and the uncommitted edit of f1.txt is still there as an unstaged change.
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", alone}}), reply(before, alone["head"]));
  EXPECT_EQ(head(), before);
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), " M f1.txt");
  EXPECT_EQ(event_count(a) + event_count(b), events) << "an undo records nothing";
}

TEST_F(GitChanges, ADiscardKeepsEveryChangeInItsStashCommitAndItsUndoBringsThemBack) {
  // Names that are easily mangled on the way to git: a space, a quote and a line break, which git
  // escapes in its ordinary listings, and a leading dash, which could be taken for an option.
  const std::vector<std::string> odd = {"with space.txt", "quote\"d.txt", "line\nbreak.txt", "-leading.txt"};
  for (const auto& name : odd) write_file(repo_ / name, "old\n");
  git(repo_, {"add", "-A"});
  git(repo_, {"commit", "-q", "-m", "odd names"});
  const std::string top = head();
  for (const auto& name : odd) write_file(repo_ / name, "changed\n");
  write_file(repo_ / "brand new.txt", "new\n");
  write_file(repo_ / "README.md", "kept\n");

  std::vector<std::string> chosen = odd;
  chosen.push_back("brand new.txt");
  Json discarded = ok({{"kind", "discard"}, {"root", repo_.string()}, {"paths", chosen}});
  ASSERT_TRUE(discarded.is_object());
  // `restore` holds the id of the stash commit with the discarded changes. As that commit is not
  // on the stash list, the id in this reply is what the undo needs to find it again.
  ASSERT_TRUE(discarded["restore"].is_string());
  EXPECT_EQ(discarded, reply(top, top, false, {}, discarded["restore"], repo_.string()));
  for (const auto& name : odd) EXPECT_EQ(read_file(repo_ / name), "old\n") << name;
  EXPECT_FALSE(fs::exists(repo_ / "brand new.txt"));
  EXPECT_EQ(read_file(repo_ / "README.md"), "kept\n") << "only the chosen paths";
  EXPECT_EQ(git(repo_, {"stash", "list"}), "") << "the stash commit is off the list";

  // The untracked file comes back along with the tracked ones, so the stash commit must have held
  // both. Head and was are equal because a discard and its undo leave the branch alone.
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", discarded}}), reply(top, top));
  for (const auto& name : odd) EXPECT_EQ(read_file(repo_ / name), "changed\n") << name;
  EXPECT_EQ(read_file(repo_ / "brand new.txt"), "new\n");

  // A name the window shows with a replaced byte is never matched to the file it stands for.
  write_file(repo_ / "bad\xff.txt", "raw\n");
  // The three bytes are the UTF-8 form of U+FFFD, the replacement character that stands in for a
  // byte that is no valid text. The raw name could not be sent at all, since dumping invalid UTF-8
  // to JSON throws by default.
  const std::string shown = "bad\xef\xbf\xbd.txt";
  // README.md is a fine path by itself. Listing it beside the unreadable name shows that one bad
  // path refuses the whole stash and not just its own part.
  for (const Json& change : {Json{{"kind", "discard"}, {"root", repo_.string()}, {"paths", {shown}}},
                             Json{{"kind", "stash"}, {"paths", {"README.md", shown}}}}) {
    EXPECT_EQ(refused(change), "git: " + shown + " names no file here: its name holds bytes that cannot be shown");
  }
  EXPECT_EQ(read_file(repo_ / "bad\xff.txt"), "raw\n");
  EXPECT_EQ(read_file(repo_ / "brand new.txt"), "new\n");
  fs::remove(repo_ / "bad\xff.txt");

  // Without a root the undo works in the checkout, whichever of its folders the page names.
  Json again = ok({{"kind", "discard"}, {"root", repo_.string()}, {"paths", {"brand new.txt"}}});
  again.erase("root");
  fs::create_directories(repo_ / "deeper");
  auto undone = run({{"kind", "undo"}, {"done", again}}, repo_ / "deeper");
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(read_file(repo_ / "brand new.txt"), "new\n");

  // Nothing to keep: no stash commit, the root still answered.
  git(repo_, {"checkout", "--", "."});
  // README.md matches the index again after the checkout above, so no stash commit is made and
  // `restore` is null.
  EXPECT_EQ(ok({{"kind", "discard"}, {"root", repo_.string()}, {"paths", {"README.md"}}}),
            reply(top, top, false, {}, nullptr, repo_.string()));
}

// A path that is not one of the checkout's files is refused before anything is
// set aside: the stash list, the refs, the index and the files stay as they
// were, the edit that a discard would have taken along included.
TEST_F(GitChanges, APathThatIsNotOneOfTheCheckoutsFilesIsRefusedAndNothingIsSetAside) {
  const fs::path home = fs::canonical(world_.home.path());
  write_file(home / "outside" / "secret.txt", "secret\n");
  qv_testing::one_commit_repo(home / "other", {{"a.txt", "other\n"}});
  // `link` is committed, so git itself tracks it, while `linkrepo` below stays untracked and leads
  // to another repository. The files behind both lie outside the checkout and could be reached by
  // a path that looks like one inside.
  fs::create_directory_symlink(home / "outside", repo_ / "link");
  git(repo_, {"add", "link"});
  git(repo_, {"commit", "-q", "-m", "link"});
  fs::create_directory_symlink(home / "other", repo_ / "linkrepo");
  write_file(repo_ / "README.md", "edited\n");
  write_file(home / "outside" / "secret.txt", "secret, edited\n");
  // `state` says nothing about stashes or other refs. Adding the list and every ref with its id
  // also catches a stash that was made before the refusal and then left behind.
  auto everything = [&] {
    return state() + "\n" + git(repo_, {"stash", "list"}) + "\n" +
           git(repo_, {"for-each-ref", "--format=%(refname) %(objectname)"});
  };
  const std::string before = everything();

  const std::string link_rule = "; only files of this checkout are discarded or set aside";
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // Several lists hold README.md, which really is edited, so a check that ran only while paths
  // were being set aside would already have taken that edit. "*" is a literal name and not a
  // pattern, and "./README.md" is refused although it leads to a file here: a path has to be
  // written plainly, relative to the root.
  const std::vector<Case> cases = {
      {{"--", "-f"}, "git: -- names no file here"},
      {{"*"}, "git: * names no file here"},
      {{"README.md/../../outside/secret.txt"}, "git: README.md/../../outside/secret.txt is no path inside this checkout"},
      {{"README.md", "/etc/passwd"}, "git: /etc/passwd is no path inside this checkout"},
      {{"README.md", "./README.md"}, "git: ./README.md is no path inside this checkout"},
      {{"link/secret.txt"}, "git: link/secret.txt goes through the symbolic link link" + link_rule},
      {{"linkrepo/a.txt", "README.md"}, "git: linkrepo/a.txt goes through the symbolic link linkrepo" + link_rule},
      {{"link"}, "git: link is a symbolic link to a folder" + link_rule},
  };
  for (const auto& [paths, error] : cases) {
    const Json listed = paths;
    for (const Json& change : {Json{{"kind", "discard"}, {"root", repo_.string()}, {"paths", listed}},
                               Json{{"kind", "stash"}, {"paths", listed}}}) {
      EXPECT_EQ(refused(change), error) << change.dump();
      EXPECT_EQ(everything(), before) << change.dump();
    }
  }
  EXPECT_EQ(read_file(home / "outside" / "secret.txt"), "secret, edited\n");

  // A link to a file is a file to git: it is discarded, and comes back.
  fs::create_symlink("README.md", repo_ / "to-readme");
  Json discarded = ok({{"kind", "discard"}, {"root", repo_.string()}, {"paths", {"to-readme"}}});
  ASSERT_TRUE(discarded["restore"].is_string()) << discarded.dump();
  // `symlink_status` looks at the link itself. Plain `fs::exists` on the path would follow it and
  // answer for README.md instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo_ / "to-readme")));
  ok({{"kind", "undo"}, {"done", discarded}});
  EXPECT_EQ(fs::read_symlink(repo_ / "to-readme"), "README.md");
}

TEST_F(GitChanges, ARootOutsideTheCheckoutAndItsSubmodulesIsRefusedAndNothingRuns) {
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path lib = add_lib();
  const std::string top = head();
  // The submodule and the origin outside both have a changed l.txt, so a discard that ran under
  // the wrong root would show up in one of these two files.
  write_file(repo_ / "lib" / "l.txt", "changed in lib\n");
  write_file(lib / "l.txt", "outside\n");
  fs::create_directories(repo_ / "plain");
  // The two links lead opposite ways. `out-link` lies inside the checkout but leads to the origin
  // outside and is refused; `in-link` lies outside but leads to the submodule and is accepted.
  fs::create_symlink(lib, repo_ / "out-link");
  fs::create_symlink(repo_ / "lib", home / "in-link");

  struct Case {
    std::string root;
    std::string named;  // as the refusal names it
  };
  std::vector<Case> cases = {{"", "the root is empty, so it"}};
  // These are an outside repository, a plain folder of the checkout, a link leading out, a path
  // that does not exist, a parent folder, and "lib" as a relative path. The last one names the
  // submodule and is refused all the same, so a root has to be given in full.
  for (const fs::path& root : {lib, repo_ / "plain", repo_ / "out-link", repo_ / "lib" / "missing", home, fs::path("lib")}) {
    cases.push_back({root.string(), root.string()});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(refused({{"kind", "discard"}, {"root", c.root}, {"paths", {"l.txt"}}}),
              "git: " + c.named + " is neither this checkout nor one of its submodules");
  }
  EXPECT_EQ(read_file(lib / "l.txt"), "outside\n");
  EXPECT_EQ(read_file(repo_ / "lib" / "l.txt"), "changed in lib\n");

  // A link into the checkout is compared where it leads; head and was are the checkout's.
  Json discarded = ok({{"kind", "discard"}, {"root", (home / "in-link").string()}, {"paths", {"l.txt"}}});
  ASSERT_TRUE(discarded["restore"].is_string());
  EXPECT_EQ(discarded, reply(top, top, false, {}, discarded["restore"], (home / "in-link").string()));
  EXPECT_EQ(read_file(repo_ / "lib" / "l.txt"), "l\n");
  // The undo checks the root in `done` by the same rule as the discard. Otherwise an altered reply
  // could have the stash commit applied in a repository outside the checkout.
  Json outside = discarded;
  outside["root"] = lib.string();
  EXPECT_EQ(refused({{"kind", "undo"}, {"done", outside}}),
            "git: " + lib.string() + " is neither this checkout nor one of its submodules");
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", discarded}}), reply(top, top));
  EXPECT_EQ(read_file(repo_ / "lib" / "l.txt"), "changed in lib\n");
}

TEST_F(GitChanges, AnUndoGoesOnlyFromWhereTheChangeLeftHeadToWhereThisCheckoutHasBeen) {
  const std::string one = commit("a.txt", "a\n", "add a");
  const std::string two = commit("b.txt", "b\n", "add b");
  git(repo_, {"switch", "-q", "-c", "elsewhere", "main"});
  const std::string foreign = commit("z.txt", "z\n", "never here");
  git(repo_, {"switch", "-q", "topic"});
  // The commit z was made in this very checkout, so HEAD's reflog would still count it as a place
  // the checkout has been. Expiring the reflogs and deleting the branch leaves only the bare
  // object. It also means the ancestor at the end is accepted without any help from the reflog.
  git(repo_, {"reflog", "expire", "--expire=now", "--all"});
  git(repo_, {"branch", "-D", "elsewhere"});
  const std::string before = state();
  struct Case {
    Json done;
    std::string error;
  };
  // Forty zeros have the form of an object id, so they pass the check that stops "--index", and
  // the failure comes from git itself when it is asked to apply them.
  const std::string zero(40, '0');
  // Without `was` or `restore` there is nothing to do. `head` must be the current tip, and `was` a
  // commit this checkout has been at, whether or not `keepsFiles` is set. "HEAD~1" does name a
  // permitted commit here but is refused, because only full ids are taken.
  const std::vector<Case> cases = {
      {Json::object(), "git: there is nothing to undo"},
      {{{"head", two}}, "git: there is nothing to undo"},
      {{{"head", one}, {"was", one}}, "git: the branch has moved on since"},
      {{{"head", two}, {"was", foreign}}, "git: the branch can go back only to a commit it has been at"},
      {{{"head", two}, {"was", foreign}, {"keepsFiles", true}}, "git: the branch can go back only to a commit it has been at"},
      {{{"head", two}, {"was", "HEAD~1"}}, "git: HEAD~1 is not a git object id"},
      {{{"head", "--hard"}, {"was", one}}, "git: --hard is not a git object id"},
      {{{"restore", "--index"}}, "git: --index is not a git object id"},
      {{{"restore", zero}}, "git: git stash apply --quiet " + zero + " failed"},
  };
  for (const auto& [done, error] : cases) {
    const std::string got = refused({{"kind", "undo"}, {"done", done}});
    // Only the start is compared, since git's own words may follow after "failed".
    EXPECT_TRUE(got.starts_with(error)) << got;
    EXPECT_EQ(state(), before) << done.dump();
  }
  // An ancestor of head is always a place to go back to.
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", {{"head", two}, {"was", one}, {"keepsFiles", true}}}}), reply(one, two));
  // Going back from `two` to `one` takes b.txt out of the index as well, so the file is left
  // behind as untracked and not as staged.
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "?? b.txt") << "the undone change left in the files, unstaged";
}

// The upstream keeps what was pushed, so an undo may not take it back: a pushed
// commit, and a pushed rewrite of one, are refused with the reason, whatever a
// stale page still offers, and nothing changes. Going back from a pull only
// leaves the branch behind what it can pull again, and still works.
TEST_F(GitChanges, AnUndoOfWhatTheUpstreamHoldsIsRefusedWhileAPullStillGoesBack) {
  const std::string base = head();
  const std::string made = commit("a.txt", "a\n", "add a");
  git(repo_, {"push", "-q", "-u", "origin", "topic"});
  // The refusal names the commit by the first seven characters of its id; everything else in the
  // text is fixed for this upstream.
  const auto refusal = [](const std::string& commit) {
    return "git: " + commit.substr(0, 7) +
           " is on origin/topic already, so it stays there: taking it back here would leave the branch behind "
           "origin/topic. Make a new commit that reverses it instead.";
  };
  std::string before = state();
  EXPECT_EQ(refused({{"kind", "undo"}, {"done", {{"head", made}, {"was", base}, {"keepsFiles", true}}}}), refusal(made));
  EXPECT_EQ(state(), before);

  // The amended commit replaces the first one upstream too, by a forced push. Going back would
  // bring `made` in again, which origin/topic no longer holds. `undo_amend` is a second way to the
  // same undo, and has to refuse it in the same words.
  git(repo_, {"commit", "-q", "--amend", "-m", "add a, reworded"});
  const std::string amended = head();
  git(repo_, {"push", "-q", "--force", "origin", "topic"});
  before = state();
  track::git::Run run{.now = [this] { return ++now_; }};
  auto undone = track::git::undo_amend(*shared_, repo_.string(), amended, made, run);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().text(), refusal(amended));
  EXPECT_EQ(refused({{"kind", "undo"}, {"done", {{"head", amended}, {"was", made}}}}), refusal(amended));
  EXPECT_EQ(state(), before);

  // This commit is made in the other checkout and arrives here by a fast-forward. As before,
  // origin/topic holds the current head, but the undo goes through this time, because the commit
  // was not made here.
  git(theirs_, {"fetch", "-q", "origin"});
  git(theirs_, {"switch", "-q", "topic"});
  const std::string pulled = commit(theirs_, "b.txt", "b\n", "add b");
  git(theirs_, {"push", "-q", "origin", "topic"});
  git(repo_, {"fetch", "-q", "origin"});
  git(repo_, {"merge", "-q", "--ff-only", "origin/topic"});
  EXPECT_EQ(ok({{"kind", "undo"}, {"done", {{"head", pulled}, {"was", amended}}}}), reply(amended, pulled));
  EXPECT_EQ(git(repo_, {"status", "--porcelain", "-uall"}), "");
}

TEST_F(GitChanges, BadIdsAndMessagesAreRefusedBeforeAnyGitRuns) {
  const std::string one = commit("a.txt", "a\n", "add a");
  commit("b.txt", "b\n", "add b");
  const std::string before = state();
  // Each id must be written out in full: names, options, `stash@{0}` and a 12-character prefix are
  // all refused. The cherry-pick has a valid id first, so the list is checked as a whole before
  // anything is picked. The message with a NUL is built with its length, 8, because the string
  // would otherwise end after "with".
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"kind", "revert"}, {"commit", "HEAD"}}, "git: HEAD is not a git object id"},
      {{{"kind", "drop"}, {"commit", "--all"}}, "git: --all is not a git object id"},
      {{{"kind", "cherry-pick"}, {"commits", {one, "main"}}}, "git: main is not a git object id"},
      {{{"kind", "fold"}, {"commit", one.substr(0, 12)}}, "git: " + one.substr(0, 12) + " is not a git object id"},
      {{{"kind", "reword"}, {"commit", one}, {"message", std::string("with\0nul", 8)}},
       "git: a commit message cannot hold a NUL byte"},
      {{{"kind", "drop-stash"}, {"id", "stash@{0}"}}, "git: stash@{0} is not a git object id"},
      {{{"kind", "merge"}, {"branch", "--no-ff"}}, "git: the ref name \"--no-ff\" begins with \"-\""},
      {{{"kind", "rebase"}, {"onto", "-i"}}, "git: the ref name \"-i\" begins with \"-\""},
  };
  for (const auto& [change, error] : cases) {
    EXPECT_EQ(refused(change), error) << change.dump();
    EXPECT_EQ(state(), before) << change.dump();
  }
  // An unknown kind fails in parsing, so there is no "git: " in front, and kinds are matched with
  // their case. Only the first 28 characters are compared, which leaves out the rest of the
  // parser's message.
  EXPECT_EQ(refused({{"kind", "Revert"}, {"commit", one}}).substr(0, 28), "unknown variant `Revert`, ex");

  // A repository no stream or project names is not this program's to change.
  const fs::path stranger = fs::canonical(world_.home.path()) / "theirs";
  const std::string theirs_head = git(stranger, {"rev-parse", "HEAD"});
  auto done = run({{"kind", "revert"}, {"commit", theirs_head}}, stranger);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), stranger.string() + " is not a checkout of a project this program knows; open it first");
  EXPECT_EQ(git(stranger, {"rev-parse", "HEAD"}), theirs_head);
}

// git that fails after the new history is written leaves the branch, the index
// and the work tree as they were: here the ref update is refused by a hook.
TEST_F(GitChanges, AReworkThatFailsHalfWayLeavesTheCheckoutAsItWas) {
  commit("a.txt", "a\n", "add a");
  const std::string two = commit("b.txt", "b\n", "add b");
  const std::string three = commit("c.txt", "c\n", "add c");
  // One unstaged edit, one staged file and one untracked file, so that each kind of uncommitted
  // work is in the snapshot that has to come out the same.
  write_file(repo_ / "a.txt", "edited\n");
  write_file(repo_ / "staged.txt", "staged\n");
  git(repo_, {"add", "staged.txt"});
  write_file(repo_ / "untracked.txt", "u\n");
  const fs::path hook = repo_ / ".git" / "hooks" / "reference-transaction";
  // Git runs this hook with the phase as its argument and the ref updates on standard input; a
  // non-zero exit in "prepared" aborts the update. Only updates of `topic` or HEAD are turned
  // down, so git can still write other refs on the way, and the failure comes when the branch is
  // to be moved.
  write_file(hook, "#!/bin/sh\n[ \"$1\" = prepared ] && grep -q -e ' refs/heads/topic$' -e ' HEAD$' && exit 1\nexit 0\n");
  // Git ignores a hook that is not executable, and the changes below would then go through.
  fs::permissions(hook, fs::perms::owner_all);
  const std::string before = state();
  for (const Json& change : {Json{{"kind", "drop"}, {"commit", two}}, Json{{"kind", "fold"}, {"commit", three}},
                             Json{{"kind", "reword"}, {"commit", two}, {"message", "b again"}}}) {
    EXPECT_NE(refused(change).find("aborted by hook"), std::string::npos) << change.dump();
    EXPECT_EQ(state(), before) << change.dump();
  }
}

TEST_F(GitChanges, SubmodulesInStepFollowTheChangeAndOthersStayWhereTheyAre) {
  const fs::path home = fs::canonical(world_.home.path());
  std::map<std::string, std::vector<std::string>> sub;  // name -> its commits
  for (const std::string name : {"lib", "kept"}) {
    const fs::path origin = home / (name + "-origin");
    fs::create_directories(origin);
    git(origin, {"init", "-q", "-b", "main"});
    // The two commits are made in the order written, since the elements of a braced list are
    // evaluated from left to right. Index 0 is therefore the older commit and index 1 the newer.
    sub[name] = {commit(origin, "s.txt", "1\n", name + " 1"), commit(origin, "s.txt", "2\n", name + " 2")};
    git(origin, {"checkout", "-q", "--detach", sub[name][0]});
    git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), name});
    git(repo_ / name, {"checkout", "-q", "--detach", sub[name][0]});
  }
  git(repo_, {"add", "-A"});
  git(repo_, {"commit", "-q", "-m", "with submodules"});
  const std::string before = head();
  for (const std::string name : {"lib", "kept"}) git(repo_ / name, {"checkout", "-q", "--detach", sub[name][1]});
  git(repo_, {"add", "-A"});
  git(repo_, {"commit", "-q", "-m", "move both"});
  const std::string moved = head();
  // This edit to a tracked file is the one difference between the two submodules. Both checkouts
  // are at the commit the top level records, but only lib is clean.
  write_file(repo_ / "kept" / "s.txt", "local work\n");

  // The revert takes both recorded pointers from the second commit back to the first. lib's
  // checkout goes along; kept stays at its second commit, because moving it would put the local
  // edit at risk.
  Json reverted = ok({{"kind", "revert"}, {"commit", moved}});
  EXPECT_EQ(reverted, reply(head(), moved));
  EXPECT_EQ(git(repo_ / "lib", {"rev-parse", "HEAD"}), sub["lib"][0]) << "lib followed";
  EXPECT_EQ(git(repo_ / "kept", {"rev-parse", "HEAD"}), sub["kept"][1]) << "kept has tracked changes";
  EXPECT_EQ(read_file(repo_ / "kept" / "s.txt"), "local work\n");
  (void)before;
}

}  // namespace
}  // namespace qv_client_core::testing

namespace qv_client_core::testing {
namespace {

TEST_F(GitChanges, TheWatcherRecordsOnlyTheReplayedCommitsAfterARewordItDidNotSee) {
  const std::string a = stream_on("topic-a");
  const std::string one = commit("a.txt", "a\n", "add a");
  const std::string two = commit("b.txt", "b\n", "add b");
  // The watcher has to see both commits before the reword. Only then does the stream hold them as
  // created, which the later rewrite events refer to.
  look_now();
  ASSERT_EQ(commit_events(a), (std::vector<std::string>{"created " + one, "created " + two}));

  ok({{"kind", "reword"}, {"commit", one}, {"message", "add a, reworded"}});
  const std::string first = rev("HEAD~1");
  const std::string second = head();
  // The amend is recorded by the change itself, before the watcher looks again. The replay of
  // `two` is not recorded yet.
  EXPECT_EQ(commit_events(a), (std::vector<std::string>{"created " + one, "created " + two,
                                                        "amend " + one + " -> " + first}));
  // Two looks add just one event between them, the rebase of `two`. The amend is already on the
  // stream and is not recorded a second time.
  look_now();
  look_now();
  EXPECT_EQ(commit_events(a), (std::vector<std::string>{"created " + one, "created " + two,
                                                        "amend " + one + " -> " + first,
                                                        "rebase " + two + " -> " + second}));
}

}  // namespace
}  // namespace qv_client_core::testing

namespace qv_client_core::testing {
namespace {

TEST_F(GitChanges, ARebaseLeavesSubmodulesThatWereInStepInStepWithTheRebasedBranch) {
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path origin = home / "lib-origin";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "-b", "main"});
  const std::string first = commit(origin, "l.txt", "1\n", "lib 1");
  const std::string second = commit(origin, "l.txt", "2\n", "lib 2");
  git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "lib"});
  git(repo_ / "lib", {"checkout", "-q", "--detach", first});
  git(repo_, {"add", "-A"});
  git(repo_, {"commit", "-q", "-m", "lib at 1"});
  git(repo_, {"switch", "-q", "-c", "moved"});
  git(repo_ / "lib", {"checkout", "-q", "--detach", second});
  git(repo_, {"commit", "-qam", "lib at 2"});
  git(repo_, {"switch", "-q", "topic"});
  // Switching branches at the top level left lib at its second commit. It is put back to the
  // first, which `topic` records, because lib has to be in step before the rebase if it is to
  // follow it.
  git(repo_ / "lib", {"checkout", "-q", "--detach", first});
  const std::string own = commit("own.txt", "own\n", "own work");

  Json rebased = ok({{"kind", "rebase"}, {"onto", "moved"}});
  EXPECT_EQ(rebased, reply(head(), own));
  EXPECT_EQ(rev("HEAD~1"), rev("moved"));
  EXPECT_EQ(git(repo_ / "lib", {"rev-parse", "HEAD"}), second) << "lib follows the pointer the branch now records";
  // An empty status also means that lib's checkout equals the recorded pointer; a submodule left
  // at `first` would be listed as modified.
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace qv_client_core::testing

namespace qv_client_core::testing {
namespace {

TEST_F(GitChanges, AnUndoPutsASubmoduleTheChangeMovedBackOnItsBranch) {
  const fs::path origin = add_lib();
  const fs::path lib = repo_ / "lib";
  git(repo_, {"branch", "target"});
  // The branch's work in lib, on lib's own branch, and the pointer to it.
  const std::string mine = commit(lib, "mine.txt", "mine\n", "lib work");
  git(repo_, {"commit", "-qam", "take the lib work"});
  // The target records a newer lib.
  const std::string theirs = commit(origin, "theirs.txt", "theirs\n", "lib theirs");
  git(lib, {"fetch", "-q", "origin"});
  // Switching at the top level does not touch lib, so lib is moved by hand each time: detached at
  // the newer commit for `target` to record, then back on its `main`, which still ends in `mine`.
  git(repo_, {"switch", "-q", "target"});
  git(lib, {"checkout", "-q", "--detach", theirs});
  git(repo_, {"commit", "-qam", "lib theirs"});
  git(repo_, {"switch", "-q", "topic"});
  git(lib, {"switch", "-q", "main"});
  const std::string was = head();
  // This rebase replays lib's commit on top of `theirs` as well as the top-level commit, so lib's
  // `main` moves too. It is called directly and gives no reply of the usual form, which is why
  // `done` is put together by hand from the two heads below.
  auto rebased = track::submodules::rebase_with_submodules(*qv_git::Repo::open(repo_), "target");
  ASSERT_TRUE(rebased && rebased->empty());
  ASSERT_EQ(git(lib, {"rev-parse", "HEAD~1"}), theirs);

  ok({{"kind", "undo"}, {"done", reply(head(), was)}});
  EXPECT_EQ(head(), was);
  // Having the right commit checked out is not enough. lib must be on `main` again and `main` must
  // be back at `mine`; a detached HEAD at the same commit would leave the status clean as well,
  // but the branch would be lost from the checkout.
  EXPECT_EQ(git(lib, {"branch", "--show-current"}), "main");
  EXPECT_EQ(git(lib, {"rev-parse", "HEAD"}), mine);
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace qv_client_core::testing

namespace qv_client_core::testing {
namespace {

// The replay rewrites the pointer the branch's commit records, so its patch is
// another: recorded by the rebase as a rebase, never by the watcher as an amend.
TEST_F(GitChanges, ARebaseThatRewritesSubmodulePointersRecordsItsCommitsAsRebased) {
  const std::string stream = stream_on("work");
  const fs::path origin = add_lib();
  const fs::path lib = repo_ / "lib";
  git(repo_, {"branch", "target"});
  commit(lib, "mine.txt", "mine\n", "lib work");
  git(repo_, {"commit", "-qam", "take the lib work"});
  const std::string taken = head();
  target_takes_newer_lib(origin);
  // The watcher catches up before the rebase, so that whatever is added to the stream afterwards
  // comes from the rebase or from the looks that follow it.
  look_now();
  const std::vector<std::string> before = commit_events(stream);
  ASSERT_EQ(before.back(), "created " + taken);

  track::git::Run run{.now = [] { return std::uint64_t{900'000}; }};
  auto rebased = track::git::rebase_recorded(*shared_, repo_.string(), "origin/main", run);
  ASSERT_TRUE(rebased) << rebased.error().text();
  EXPECT_TRUE(rebased->empty());
  EXPECT_TRUE(run.git_ran);
  ASSERT_EQ(rev("HEAD~1"), rev("origin/main"));
  std::vector<std::string> after = before;
  // Exactly one event is added. The commit that brought lib in is on `target` as well, so only
  // "take the lib work" is replayed.
  after.push_back("rebase " + taken + " -> " + head());
  EXPECT_EQ(commit_events(stream), after);
  look_now();
  look_now();
  EXPECT_EQ(commit_events(stream), after) << "the watcher records nothing more";
}

// lib's commit is rebased in lib's checkout, where the watcher never looks:
// the rebase records it on the stream that made it, and it stays out of the
// stream's commits on its branch.
TEST_F(GitChanges, ARebaseWithSubmodulesRecordsTheSubmodulesRebasedCommitsOnTheirStreams) {
  const std::string stream = stream_on("work");
  const fs::path origin = add_lib();
  const fs::path lib = repo_ / "lib";
  git(repo_, {"branch", "target"});
  write_file(lib / "mine.txt", "mine\n");
  track::git::Run committing{.now = [] { return std::uint64_t{800'000}; }};
  // The parts are listed with the submodule first and the top level second: lib's new commit must
  // exist before the pointer to it can be committed. Both commits are recorded on the stream,
  // lib's included.
  auto made = track::git::commit_repos(*shared_, repo_.string(), "lib work", std::nullopt,
                                {{.submodule = "lib", .paths = {"mine.txt"}}, {.submodule = "", .paths = {"lib"}}},
                                stream, committing);
  ASSERT_TRUE(made) << made.error().text();
  const std::string mine = git(lib, {"rev-parse", "HEAD"});
  const std::string taken = head();
  const std::string theirs = target_takes_newer_lib(origin);
  look_now();
  const std::vector<std::string> before = commit_events(stream);
  ASSERT_EQ(std::ranges::count(before, "created " + mine), 1);

  track::git::Run run{.now = [] { return std::uint64_t{900'000}; }};
  auto rebased = track::git::rebase_recorded(*shared_, repo_.string(), "origin/main", run);
  ASSERT_TRUE(rebased) << rebased.error().text();
  EXPECT_TRUE(rebased->empty());
  const std::string moved = git(lib, {"rev-parse", "HEAD"});
  ASSERT_EQ(git(lib, {"rev-parse", "HEAD~1"}), theirs);
  std::vector<std::string> after = before;
  // lib's commit comes first in the events, because it has to be rebased before the top-level
  // commit can record its new id.
  after.push_back("rebase " + mine + " -> " + moved);
  after.push_back("rebase " + taken + " -> " + head());
  EXPECT_EQ(commit_events(stream), after);
  // The live commits are those on the stream's own branch. The top-level commit counts there under
  // its new id, while lib's commit belongs to another repository's history.
  const std::vector<std::string> live = commits(stream).live;
  EXPECT_EQ(std::ranges::count(live, head()), 1);
  EXPECT_EQ(std::ranges::count(live, moved), 0) << "lib's commit is not on the stream's branch";
  look_now();
  look_now();
  EXPECT_EQ(commit_events(stream), after) << "the watcher records nothing more";
}

TEST_F(GitChanges, ARebaseRefusedBeforeItRunsReadsAsTheRebaseSaysIt) {
  const std::string stream = stream_on("work");
  // README.md is tracked, so this is an uncommitted change the rebase will not run over. It is
  // refused up front, the text comes back without a "git: " in front, and no event reaches the
  // stream.
  write_file(repo_ / "README.md", "changed\n");
  track::git::Run run{.now = [] { return std::uint64_t{900'000}; }};
  auto rebased = track::git::rebase_recorded(*shared_, repo_.string(), "main", run);
  ASSERT_FALSE(rebased);
  EXPECT_EQ(rebased.error().text(), "commit the uncommitted changes first");
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv_client_core::testing
