// The Git tab's commit, amend and squash commands over a real checkout with a
// submodule from a local bare origin: their replies, their refusals word for
// word, which of them wake the branch watcher, and a hook that takes its time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "commands/commands_fixture.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "recording_emitter.hpp"
#include "window_sink.hpp"

namespace quorvell::commands {
namespace {

using namespace std::chrono_literals;
using qv_testing::git;
using qv_testing::write_file;
using testing::CommandsFixture;
namespace fs = std::filesystem;

// Runs the commit, amend, undo and squash commands on a topic branch that starts at main. Commands
// run through the dispatcher with a sink holding the sending end of a wake channel, so woken() can
// tell whether the last call stirred the watcher. What a stream recorded is read back from its log
// by observed(), and head() gives the commit a reply should name. The tests share these helpers
// for replies, refusals, a busy agent and a commit held up inside a hook.
class CommandsGitCommits : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    auto [waker, receiver] = qv_client_core::engine::wake::channel();
    window_->watch.set(std::move(waker));
    watch_.emplace(std::move(receiver));
    dispatcher_.set_state(std::make_shared<AppState>(
        AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = window_}));
    // The commits go on topic so that main stays where it was and can serve as the target of a
    // squash.
    git(repo_, {"switch", "-q", "-c", "topic"});
    answer("open_workspace", {{"path", repo_.string()}});
  }
  // Whether the watcher was woken since the last ask.
  bool woken() {
    bool was = watch_->wait_for(0ms) == qv_client_core::engine::wake::WakeReceiver::Wait::woken;
    // Clears what is queued, so a call made only for this effect keeps the wakes of a preparation
    // out of the next check.
    watch_->drain();
    return was;
  }
  // The error text of a call, or what it answered instead.
  static std::string error_of(const Reply& reply) { return reply ? "(answered " + *reply + ")" : reply.error().text(); }
  std::string head(const fs::path& folder) { return git(folder, {"rev-parse", "HEAD"}); }
  std::string head() { return head(repo_); }
  Json with_workspace(Json arguments) {
    arguments["workspace"] = repo_.string();
    return arguments;
  }
  // The submodule "lib" from a bare origin of its own, on a detached HEAD.
  void add_lib() {
    // Makes the submodule in three steps: a source repository with one commit, a bare clone of it
    // as the origin, and the clone that submodule add places in the checkout.
    const fs::path home = fs::canonical(world_.home.path());
    const fs::path work = home / "lib-src";
    fs::create_directories(work);
    git(work, {"init", "-q", "-b", "main"});
    write_file(work / "lib.txt", "lib\n");
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "lib"});
    git(home, {"clone", "-q", "--bare", work.string(), (home / "lib.git").string()});
    // Git by default refuses the file transport when it clones a submodule, so it is allowed for
    // this one command.
    git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", (home / "lib.git").string(), "lib"});
    git(repo_, {"commit", "-q", "-m", "add lib"});
    // Submodule add leaves lib on a branch; detaching it makes the refusal for submodules on no
    // branch reachable.
    git(repo_ / "lib", {"checkout", "-q", "--detach"});
  }
  std::vector<qv_model::CommitObserved> observed(const std::string& stream) {
    // The lock lasts for this function only, and the decoded bodies are copied out, so the result
    // stays valid when another command changes the log. Entries that do not decode are passed
    // over.
    auto engine = engine_->lock();
    const qv_log::StreamLog& log = **engine->log(stream);
    std::vector<qv_model::CommitObserved> found;
    for (const auto* event : log.ordered_of(qv_model::KnownKind::commit_observed)) {
      if (auto body = qv_log::decoded<qv_model::CommitObserved>(log, *event)) found.push_back(*body);
    }
    return found;
  }

  std::shared_ptr<quorvell::testing::RecordingEmitter> emitter_ = std::make_shared<quorvell::testing::RecordingEmitter>();
  // Members are initialised in the order they are declared, so emitter_ must stand above window_,
  // which is built from it.
  std::shared_ptr<WindowSink> window_ = std::make_shared<WindowSink>(emitter_);
  std::optional<qv_client_core::engine::wake::WakeReceiver> watch_;
};

TEST_F(CommandsGitCommits, EachCommandsReplyAndWhetherItWakesTheWatcher) {
  const std::string stream = new_stream();
  // All four files start out untracked, so each commit below shows that it takes the chosen paths
  // and leaves the others.
  for (const char* file : {"a.txt", "b.txt", "c.txt", "d.txt"}) write_file(repo_ / file, std::string(file) + "\n");

  // The first line ends in CRLF, yet the recorded subject is "Add a" without the carriage return.
  Json made = answer("git_commit", with_workspace({{"message", "Add a\r\n\nwith a body"}, {"paths", {"a.txt"}},
                                                   {"stream", stream}}));
  EXPECT_EQ(made, Json(head()));
  EXPECT_TRUE(woken());
  ASSERT_EQ(observed(stream).size(), 1u);
  EXPECT_EQ(observed(stream)[0].subject, "Add a");

  // One selection is an object, the other an array of submodule and paths. Both "" and "/" mean
  // the top level, so the two are joined into a single commit and the reply has one entry.
  Json repos = answer("git_commit_repos", with_workspace({{"message", "Add b and c"},
                                                          {"branch", nullptr},
                                                          {"selections", Json::array({{{"submodule", ""}, {"paths", {"b.txt"}}},
                                                                                      Json::array({"/", {"c.txt"}})})}}));
  EXPECT_EQ(repos, Json::parse(R"([{"submodule":"","sha":")" + head() + R"(","branch":"topic"}])"));
  EXPECT_TRUE(woken());

  // Taken before the amend, since the reply must name the commit that was replaced.
  const std::string before = head();
  Json amended = answer("git_amend", with_workspace({{"plan", {{"message", "Add b, c and d"}, {"add", {"d.txt"}}}}}));
  EXPECT_EQ(amended, Json::parse(R"({"sha":")" + head() + R"(","was":")" + before + R"("})"));
  EXPECT_TRUE(woken());
  // The array form of a plan, its "takeOut" left out.
  Json again = answer("git_amend", with_workspace({{"plan", Json::array({"Add b, c and d again", Json::array()})}}));
  // The second amend starts from the result of the first, so its "was" is the first one's "sha".
  EXPECT_EQ(again["was"], amended["sha"]);
  EXPECT_TRUE(woken());

  // Undo takes both ids: the commit the branch should be at now and the one to go back to. It
  // reverses just the second amend, so the branch returns to the first amended commit.
  EXPECT_EQ(answer("git_undo_amend", with_workspace({{"amended", again["sha"]}, {"was", again["was"]}})), Json(nullptr));
  EXPECT_EQ(head(), amended["sha"]);
  EXPECT_TRUE(woken());

  // At this point topic has two commits of its own, "Add a" and the amended one, which is the
  // fewest a squash accepts; one is left afterwards.
  Json squashed = answer("git_squash", with_workspace({{"message", "All of it"}, {"target", "main"}}));
  EXPECT_EQ(squashed, Json(head()));
  EXPECT_EQ(git(repo_, {"rev-list", "--count", "main..HEAD"}), "1");
  EXPECT_FALSE(woken()) << "a squash leaves the watcher to its own pace";
}

TEST_F(CommandsGitCommits, EveryRefusalWordForWordAndOnlyGitWorkWakesTheWatcher) {
  const std::string stream = new_stream();
  add_lib();
  write_file(repo_ / "lib" / "lib.txt", "lib 2\n");
  write_file(repo_ / "a.txt", "a\n");
  const Json lib_selection = Json::array({{{"submodule", "lib"}, {"paths", {"lib.txt"}}}});
  // Filled in while the cases run, by the preparation for "moved on since". The argument objects
  // are built before that, so the loop adds these two values just ahead of the call.
  std::string amended;
  std::string was;
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string command;
    Json arguments;
    std::string error;
    bool wakes;
  };
  // The order matters, as the cases share one checkout and each starts from what the earlier ones
  // left. Refusals found while checking the request or the branch wake nothing; the two marked
  // true come once the amend or its undo is under way.
  const std::vector<Case> cases = {
      {"blank message", [] {}, "git_commit", {{"message", " \n "}}, "message is empty", false},
      {"no file chosen", [] {}, "git_commit", {{"message", "m"}, {"paths", Json::array()}},
       "git: choose at least one file to commit", false},
      {"unknown stream", [] {}, "git_commit", {{"message", "m"}, {"stream", "nope"}}, "unknown stream nope", false},
      {"submodule on no branch", [] {}, "git_commit_repos", {{"message", "m"}, {"selections", lib_selection}},
       "git: name a branch for the submodules on no branch: lib", false},
      {"branch elsewhere in the submodule",
       [&] {
         // Leaves fix one commit ahead of the detached HEAD: the branch is moved to the new commit
         // and HEAD then goes back to its parent. A branch of that name therefore exists at
         // another commit than the one to build on.
         git(repo_ / "lib", {"branch", "fix", "HEAD"});
         git(repo_ / "lib", {"commit", "-q", "--allow-empty", "-m", "moved"});
         git(repo_ / "lib", {"branch", "-f", "fix", "HEAD"});
         git(repo_ / "lib", {"checkout", "-q", "--detach", "HEAD^"});
       },
       "git_commit_repos", {{"message", "m"}, {"branch", "fix"}, {"selections", lib_selection}},
       "git: lib already has a branch fix somewhere else; name another branch", false},
      {"only change taken out",
       [&] {
         // The commit holds this one file and nothing else, so taking it out would leave it empty.
         write_file(repo_ / "only.txt", "only\n");
         git(repo_, {"add", "only.txt"});
         git(repo_, {"commit", "-q", "-m", "only"});
       },
       "git_amend", {{"plan", {{"add", Json::array()}, {"takeOut", {"only.txt"}}}}},
       "git: the commit would have no change left in it", true},
      {"moved on since",
       [&] {
         // Amends for real to get a valid pair of ids, then adds a commit on top. The amended
         // commit is no longer the tip, so undoing it would lose the newer one.
         auto done = call("git_amend", with_workspace({{"plan", {{"message", "only, reworded"}}}}));
         ASSERT_TRUE(done) << done.error().text();
         amended = Json::parse(*done)["sha"];
         was = Json::parse(*done)["was"];
         git(repo_, {"commit", "-q", "--allow-empty", "-m", "on top"});
         woken();
       },
       "git_undo_amend", {}, "git: the branch has moved on since", true},
      {"one own commit to squash",
       [&] {
         // Resetting to main drops all that the earlier cases committed, so the branch has exactly
         // one commit of its own.
         git(repo_, {"reset", "-q", "--hard", "main"});
         git(repo_, {"commit", "-q", "--allow-empty", "-m", "one"});
       },
       "git_squash", {{"message", "m"}, {"target", "main"}},
       "git: there is nothing to squash: the branch has fewer than two commits", false},
      {"no common history",
       [&] {
         // An orphan branch starts without a parent, so lonely and topic share no ancestor. The
         // switch back matters because the squash works on the current branch.
         git(repo_, {"switch", "-q", "--orphan", "lonely"});
         git(repo_, {"commit", "-q", "--allow-empty", "-m", "lonely"});
         git(repo_, {"switch", "-q", "topic"});
       },
       "git_squash", {{"message", "m"}, {"target", "lonely"}}, "git: no common history with lonely", false},
      {"staged changes",
       [&] {
         // The branch still has a single commit of its own, which was refused for that reason two
         // cases earlier; getting the text about staged changes here shows that they are checked
         // first.
         write_file(repo_ / "staged.txt", "staged\n");
         git(repo_, {"add", "staged.txt"});
       }, "git_squash", {{"message", "m"}, {"target", "main"}},
       "git: unstage or commit the staged changes first", false},
      {"no commit to amend", [&] { git(repo_, {"switch", "-q", "--orphan", "empty"}); }, "git_amend", {{"plan", Json::object()}},
       "git: there is no commit to amend", false},
      {"a plan that does not read", [] {}, "git_amend", {{"plan", {{"add", "a.txt"}}}},
       "invalid args `plan` for command `git_amend`: invalid type: string \"a.txt\", expected a sequence", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // The preparation may have woken the watcher itself, so its wakes are cleared before the call
    // under test.
    woken();
    Json arguments = with_workspace(c.arguments);
    if (c.command == "git_undo_amend") arguments.update({{"amended", amended}, {"was", was}});
    // The plain commit cases get a real stream unless they name one, so the empty log checked
    // after the loop means something: a refused commit must record nothing.
    if (c.command == "git_commit" && !arguments.contains("stream")) arguments["stream"] = stream;
    EXPECT_EQ(error_of(call(c.command, arguments)), c.error);
    EXPECT_EQ(woken(), c.wakes);
  }
  EXPECT_EQ(observed(stream).size(), 0u);
}

TEST_F(CommandsGitCommits, TheStreamsAgentAtWorkStopsItsCommitsOnly) {
  const std::string stream = new_stream();
  write_file(repo_ / "a.txt", "a\n");
  ASSERT_EQ(call("prompt_agent", {{"stream", stream}, {"prompt", "wait"}, {"attachments", Json::array()}}), Reply("null"));
  // The first words of the agent must have arrived before the commits are tried, or the stream
  // might not count as busy yet.
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) { return std::ranges::count(lines, "agent-delta 0 message waiting") > 0; }));
  const std::string busy = "the agent is working on this stream; commit when the turn has finished";
  const std::string before = head();
  // No paths are given, yet the answer is about the agent, so the busy stream is what the caller
  // hears of.
  EXPECT_EQ(error_of(call("git_commit", with_workspace({{"message", "m"}, {"stream", stream}}))), busy);
  EXPECT_EQ(error_of(call("git_commit_repos",
                          with_workspace({{"message", "m"}, {"stream", stream},
                                          {"selections", Json::array({{{"submodule", ""}, {"paths", {"a.txt"}}}})}}))),
            busy);
  EXPECT_EQ(head(), before);
  EXPECT_FALSE(woken());
  // Without the stream the same commit goes ahead, recorded nowhere.
  Json made = answer("git_commit", with_workspace({{"message", "m"}, {"paths", {"a.txt"}}}));
  EXPECT_EQ(made, Json(head()));
  EXPECT_NE(head(), before);
  // The answer "steered" means the text joined a turn still running, so the agent was at work
  // during the commit just made without the stream.
  ASSERT_EQ(call("follow_up", {{"stream", stream}, {"text", "go on"}, {"attachments", Json::array()}}), Reply("\"steered\""));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(observed(stream).size(), 0u);
}

TEST_F(CommandsGitCommits, AWaitingHookHoldsUpNeitherTheStreamListNorAnotherStreamsTurn) {
  const std::string stream = new_stream();
  const std::string other = new_stream();
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path started = home / "started";
  const fs::path release = home / "release";
  // Opening a named pipe blocks until the other end is opened too. That puts the hook and the test
  // in step without sleeping: the hook cannot pass its echo before the test reads, nor finish
  // before the test writes.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const fs::path hook = repo_ / ".git/hooks/pre-commit";
  write_file(hook, "#!/bin/sh\necho started > '" + started.string() + "'\nread word < '" + release.string() + "'\n");
  // Git runs a hook only if the file is executable.
  fs::permissions(hook, fs::perms::owner_all);
  write_file(repo_ / "a.txt", "a\n");

  // Written by the thread and read here only after the join, so it needs no lock. The text shows
  // up if the call never assigned an answer.
  Reply made = std::unexpected(std::string("not yet"));
  std::thread committing(
      [&] { made = call("git_commit", with_workspace({{"message", "Hooked"}, {"paths", {"a.txt"}}, {"stream", stream}})); });
  {
    // The open returns once the hook has opened its end to write, so from here the commit is known
    // to be waiting inside git.
    std::ifstream in(started);
    std::string word;
    in >> word;
    ASSERT_EQ(word, "started");
  }
  // If the commit held the engine's lock while git runs, this call and the other stream's turn
  // would hang, because the hook is released only further down.
  Json streams = answer("list_streams", Json::object());
  EXPECT_EQ(streams.size(), 2u);
  ASSERT_EQ(call("prompt_agent", {{"stream", other}, {"prompt", "hello"}, {"attachments", Json::array()}}), Reply("null"));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  EXPECT_EQ(sink_->outcomes().front().stream, other);
  // The commit does not exist yet, so nothing may be recorded for it.
  EXPECT_EQ(observed(stream).size(), 0u);

  // The temporary stream is closed at the end of the statement, which flushes the line the hook is
  // reading.
  std::ofstream(release) << "go\n";
  committing.join();
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(Json::parse(*made), Json(head()));
  // The entry is there as soon as the command has answered and names the new HEAD, before anything
  // else has looked at the checkout.
  ASSERT_EQ(observed(stream).size(), 1u);
  EXPECT_EQ(observed(stream)[0].sha, head());
  // The watcher's own look afterwards adds nothing.
  EXPECT_TRUE(call("workspace_state", with_workspace(Json::object())));
  EXPECT_EQ(observed(stream).size(), 1u);
}

}  // namespace
}  // namespace quorvell::commands
