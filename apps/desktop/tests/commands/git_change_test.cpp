// The command that carries out a Git page change: its reply, the rewrites it
// records, what it refuses before git runs, and when it wakes the watcher.

#include <gtest/gtest.h>

#include "../recording_emitter.hpp"
#include "commands/commands_fixture.hpp"
#include "qv_client_core/history/identity.hpp"
#include "qv_model/payload.hpp"

namespace quorvell::commands {
namespace {

using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;
using testing::CommandsFixture;

// Sends Git page changes through git_change and checks the reply, the state of the repository, the
// stream's log and the branch watcher. The commit() helper builds a history of small commits,
// change() sends one change with or without a stream, and woken() reports and clears the wakes.
// What fails while the arguments are read, or because the project is unknown or the agent busy,
// must leave the watcher alone; a refusal from the change itself wakes it.
class CommandsGitChange : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    auto sink = std::make_shared<WindowSink>(std::make_shared<quorvell::testing::RecordingEmitter>());
    auto [waker, receiver] = qv_client_core::engine::wake::channel();
    // The waker goes into the sink before the sink is moved into the state, as the local pointer
    // is empty after that.
    sink->watch.set(std::move(waker));
    woken_.emplace(std::move(receiver));
    dispatcher_.set_state(std::make_shared<AppState>(
        AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = std::move(sink)}));
    // The checkout is opened through the command itself, which makes its project known. It must
    // not leave a wake behind, since some tests expect none at their first look.
    answer("open_workspace", {{"path", repo_.string()}});
  }
  // Stages and commits the one file, whose text is the message and a newline, and returns the full
  // id. Commits made for different files do not overlap, so one can be reworded or dropped beneath
  // another without a conflict.
  std::string commit(const std::string& file, const std::string& message) {
    write_file(repo_ / file, message + "\n");
    git(repo_, {"add", file});
    git(repo_, {"commit", "-q", "-m", message});
    return git(repo_, {"rev-parse", "HEAD"});
  }
  // Without a stream the key is still sent, as null, which the command takes as no stream.
  Reply change(const Json& change, const Json& stream = nullptr) {
    return call("git_change", {{"workspace", repo_.string()}, {"change", change}, {"stream", stream}});
  }
  // Whether the branch watcher was woken since the last asking.
  bool woken() {
    // Does not block: a zero wait reports what is already queued, and the drain then clears it for
    // the next question.
    bool any =
        woken_->wait_for(std::chrono::milliseconds(0)) == qv_client_core::engine::wake::WakeReceiver::Wait::woken;
    woken_->drain();
    return any;
  }

  std::optional<qv_client_core::engine::wake::WakeReceiver> woken_;
};

TEST_F(CommandsGitChange, AnswersTheReplyRecordsTheRewriteAndWakesTheWatcher) {
  const std::string stream = new_stream();
  const std::string one = commit("a.txt", "one");
  const std::string two = commit("b.txt", "two");
  // The stream must know the commit before it is rewritten, so its identity is computed and a
  // CommitObserved event recorded by hand. The assertion on contains comes first because at()
  // would throw for a missing key.
  auto found = qv_client_core::history::identity::identities(*qv_git::Repo::open(repo_), {one});
  ASSERT_TRUE(found && found->contains(one));
  ASSERT_TRUE(engine_->lock()->record(
      stream, qv_model::CommitObserved{.sha = one, .subject = "one", .relation = "created", .identity = found->at(one)},
      qv_model::TxnId::new_(), 5000));

  // The commit to reword lies below the tip, so both commits get new ids: "was" is the old tip,
  // two, and the reworded commit is found at HEAD~1.
  Reply reply = change({{"kind", "reword"}, {"commit", one}, {"message", "one, better"}});
  ASSERT_TRUE(reply) << reply.error().text();
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  const std::string reworded = git(repo_, {"rev-parse", "HEAD~1"});
  // The text is compared as it stands, so the order of the keys and the nulls for what does not
  // apply are part of the reply.
  EXPECT_EQ(*reply, R"({"head":")" + head + R"(","was":")" + two +
                        R"(","keepsFiles":true,"conflicts":[],"restore":null,"root":null,"made":null})");
  EXPECT_TRUE(woken());
  // The lock is held to the end of the test because log refers to data inside the engine; no
  // command may be called after this line.
  auto locked = engine_->lock();
  const auto& log = **locked->log(stream);
  auto rewrites = log.ordered_of(qv_model::KnownKind::rewrite);
  // The second commit was rewritten as well, but the stream had observed only the first, so there
  // is a single entry.
  ASSERT_EQ(rewrites.size(), 1u);
  auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *rewrites.front());
  ASSERT_TRUE(rewrite);
  EXPECT_EQ(rewrite->old, std::vector<std::string>{one});
  EXPECT_EQ(rewrite->new_, reworded);
  EXPECT_EQ(rewrite->subject, "one, better");
  // A reword is recorded under the cause "amend", not under the name of the change.
  EXPECT_EQ(rewrite->cause, "amend");
}

TEST_F(CommandsGitChange, WhatIsRefusedBeforeGitWakesNothingAndAGitFailureWakesTheWatcher) {
  const std::string one = commit("a.txt", "one");
  struct Case {
    Json change;
    std::string error;
  };
  // Kinds are matched by exact case. In the array form the first element names the kind and is not
  // counted: three elements leave two, the commit and the branch, where three are wanted. HEAD
  // reads as a string but is no object id, and is refused without a wake although its text begins
  // with "git:".
  const std::vector<Case> before_git = {
      {{{"kind", "Revert"}, {"commit", one}},
       "invalid args `change` for command `git_change`: unknown variant `Revert`, expected one of `revert`, "
       "`cherry-pick`, `merge`, `rebase`, `drop`, `reword`, `fold`, `copy-to-branch`, `discard`, `stash`, "
       "`unstash`, `drop-stash`, `take-side`, `skip`, `finish-conflicts`, `undo`"},
      {{{"kind", "copy-to-branch"}, {"commit", one}},
       "invalid args `change` for command `git_change`: missing field `branch`"},
      {Json::array({"copy-to-branch", one, "side"}),
       "invalid args `change` for command `git_change`: invalid length 2, expected struct variant "
       "GitChange::CopyToBranch with 3 elements"},
      {{{"kind", "revert"}, {"commit", "HEAD"}}, "git: HEAD is not a git object id"},
  };
  const std::filesystem::path stranger = std::filesystem::canonical(world_.home.path()) / "stranger";
  // A clone holds the same commit, so the refusal can come only from the project not being known.
  git(world_.home.path(), {"clone", "-q", repo_.string(), stranger.string()});
  EXPECT_EQ(call("git_change", {{"workspace", stranger.string()}, {"change", {{"kind", "revert"}, {"commit", one}}}}),
            std::unexpected(stranger.string() + " is not a checkout of a project this program knows; open it first"));
  EXPECT_FALSE(woken());
  for (const auto& [bad, error] : before_git) {
    EXPECT_EQ(change(bad), std::unexpected(error)) << bad.dump();
    EXPECT_FALSE(woken()) << bad.dump();
  }
  // The text as the page sent it: a key given twice inside the change is
  // refused with the reader's message, not read as the last of the two.
  const std::string workspace = Json(repo_.string()).dump();
  struct Sent {
    std::string change;
    std::string error;
  };
  // A Json object cannot hold a key twice, so these are written as text and given to the
  // dispatcher directly. The second case repeats a key one level deeper, inside "done".
  const std::vector<Sent> twice = {
      {R"({"kind":"reword","commit":")" + one + R"(","message":"m","commit":")" + one + R"("})",
       "invalid args `change` for command `git_change`: duplicate field `commit`"},
      {R"({"kind":"undo","done":{"head":")" + one + R"(","was":")" + one + R"(","was":")" + one + R"("}})",
       "invalid args `change` for command `git_change`: duplicate field `was`"},
  };
  for (const auto& [text, error] : twice) {
    const std::string arguments = R"({"workspace":)" + workspace + R"(,"change":)" + text + "}";
    EXPECT_EQ(dispatcher_.call({.name = "git_change", .arguments = arguments}), std::unexpected(error)) << arguments;
    EXPECT_FALSE(woken()) << arguments;
  }
  // An empty "done" reads without error, so this refusal comes from the undo itself and the
  // watcher is woken.
  EXPECT_EQ(change({{"kind", "undo"}, {"done", Json::object()}}),
            std::unexpected(std::string("git: there is nothing to undo")));
  EXPECT_TRUE(woken());
  // The undo applies only while the branch is at the given head; forty a's are not the current
  // tip, so the branch counts as moved.
  EXPECT_EQ(change({{"kind", "undo"}, {"done", {{"head", std::string(40, 'a')}, {"was", one}}}}),
            std::unexpected(std::string("git: the branch has moved on since")));
  EXPECT_TRUE(woken());
  EXPECT_EQ(git(repo_, {"rev-parse", "HEAD"}), one);
}

TEST_F(CommandsGitChange, ACopyToABranchThatIsTakenOrMissingIsRefusedWithTheBranchNamed) {
  const std::string one = commit("a.txt", "one");
  const std::string two = commit("b.txt", "two");
  git(repo_, {"branch", "taken", one});
  struct Case {
    Json change;
    std::string error;
  };
  // A "from" asks for a new branch starting at that commit, so a name already in use is refused.
  // Without it, or with null, the branch has to exist already.
  const std::vector<Case> cases = {
      {{{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "taken"}, {"from", one}},
       "git: a branch taken exists already"},
      {{{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "nowhere"}}, "git: there is no branch nowhere"},
      {{{"kind", "copy-to-branch"}, {"commit", two}, {"branch", "nowhere"}, {"from", nullptr}},
       "git: there is no branch nowhere"},
  };
  for (const auto& [bad, error] : cases) {
    EXPECT_EQ(change(bad), std::unexpected(error)) << bad.dump();
    EXPECT_TRUE(woken()) << bad.dump();
  }
  // The refusals changed no ref: taken is still at the first commit, HEAD at the second, and
  // nowhere was not created.
  EXPECT_EQ(git(repo_, {"rev-parse", "taken"}), one);
  EXPECT_EQ(git(repo_, {"rev-parse", "HEAD"}), two);
  EXPECT_EQ(git(repo_, {"branch", "--list", "nowhere"}), "");
}

TEST_F(CommandsGitChange, AStreamWhoseAgentWorksIsRefusedAndWithoutTheStreamTheChangeGoesAhead) {
  const std::string stream = new_stream();
  const std::string one = commit("a.txt", "one");
  commit("b.txt", "two");
  // The scripted agent waits on a permission request until the turn is stopped.
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "ask"}, {"attachments", Json::array()}}),
            Reply("null"));
  // The turn must have reached its permission request before the change is sent; otherwise the
  // stream might not be busy yet.
  ASSERT_TRUE(sink_->wait_for_permissions(1));
  const Json drop = {{"kind", "drop"}, {"commit", one}};
  // Naming the busy stream stops the change before git runs, which the missing wake and the file
  // still in place confirm.
  EXPECT_EQ(change(drop, stream),
            std::unexpected(std::string("the agent is working on this stream; wait until the turn has finished")));
  EXPECT_FALSE(woken());
  EXPECT_TRUE(std::filesystem::exists(repo_ / "a.txt"));

  // The very same change without the stream is not checked against the agent. Dropping the commit
  // also takes its file out of the working tree.
  Reply dropped = change(drop);
  ASSERT_TRUE(dropped) << dropped.error().text();
  EXPECT_FALSE(std::filesystem::exists(repo_ / "a.txt"));
  EXPECT_TRUE(woken());
  EXPECT_EQ(call("cancel_turn", {{"stream", stream}}), Reply("null"));
  // The cancelled turn has to report its outcome before the test ends, so that no turn is running
  // while the fixture is taken down.
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
}

}  // namespace
}  // namespace quorvell::commands
