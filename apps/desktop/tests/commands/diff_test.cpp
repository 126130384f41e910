// The diff viewer's commands: a stream's diff without build output, a
// checkout's uncommitted work, and the reads of one file's versions.

#include <gtest/gtest.h>

#include <functional>

#include "commands/commands_fixture.hpp"
#include "commands/diff.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
using qv_testing::git;
using qv_testing::write_file;
namespace fs = std::filesystem;
using Kind = qv_client_core::history::diff::DiffScope::Kind;

// Builds streams whose changes are known exactly and reads them back through the diff, step and
// commit commands. Most turns here are not run by an agent: the helpers write files, take
// snapshots around them and record the events straight into the engine's log. What the log says
// about who wrote a file is therefore up to the test. The last test goes further and brings in a
// teammate's stream sealed outside the engine.
class CommandsDiff : public CommandsFixture {
 protected:
  // Takes a real snapshot of the repository's current files and gives its commit. The diffs
  // compare such snapshots, so it matters when this is called.
  std::string snapshot() {
    auto repo = qv_git::Repo::open(repo_);
    auto head = repo->head();
    auto taken = repo->snapshot(qv_git::SnapshotOptions{}, *head, "turn");
    if (!taken) throw std::runtime_error(taken.error().text());
    return taken->commit.text();
  }
  // Writes an event into the log without going through a command, each in a transaction of its
  // own. A failure throws, so no test goes on with half a history.
  template <class R>
  void record(const std::string& stream, const R& body) {
    auto recorded = engine_->lock()->record(stream, body, qv_model::TxnId::new_(), qv_client_core::now_ms());
    if (!recorded) throw std::runtime_error(recorded.error().text());
  }
  // A turn in which the agent writes `made` and a build writes `built`.
  void turn(const std::string& stream, const std::string& id, const std::vector<std::string>& made,
            const std::vector<std::string>& built) {
    // The first snapshot must come before any file is written, or the turn's own files would count
    // as there already.
    record(stream, qv_model::TurnStart{.turn_id = id, .agent = "agent", .snapshot_before = snapshot(),
                                       .head = git(repo_, {"rev-parse", "HEAD"})});
    // Only files the agent makes get a FileChange. Built files are written just the same but leave
    // no record, and that is the one difference between the two lists.
    for (const std::string& path : made) {
      write_file(repo_ / path, "made\n");
      record(stream, qv_model::FileChange{.turn_id = id, .path = path, .op = "A", .source = "agent"});
    }
    for (const std::string& path : built) write_file(repo_ / path, "built\n");
    record(stream, qv_model::TurnEnd{.turn_id = id, .snapshot_after = snapshot()});
  }
  // Stores the content as a git object and gives its id. The input lies outside the repository, so
  // the working tree gains no file, and it can be overwritten once the object is stored.
  std::string blob(const std::string& content) {
    write_file(world_.home.path() / "blob-input", content);
    return git(repo_, {"hash-object", "-w", (world_.home.path() / "blob-input").string()});
  }
  std::vector<std::string> paths(const Json& view) {
    std::vector<std::string> out;
    for (const Json& file : view["files"]) out.push_back(file["path"]);
    return out;
  }
};

TEST_F(CommandsDiff, TheScopeArgumentsBecomeOneScope) {
  struct Case {
    std::optional<std::string> turn;
    std::optional<std::string> scope;
    Kind kind;
  };
  // Branch and since-review win over a turn; otherwise a turn wins over the scope's word. Without
  // a turn, an unknown word falls back to the whole stream, and so does Branch with a capital.
  const std::vector<Case> cases = {
      {"t1", "branch", Kind::Branch},          {"t1", "since-review", Kind::SinceReview},
      {std::nullopt, "Branch", Kind::Stream},  {std::nullopt, "turns", Kind::Stream},
      {"t1", "stream", Kind::Turn},            {"t1", std::nullopt, Kind::Turn},
      {std::nullopt, std::nullopt, Kind::Stream},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope_of(c.turn, c.scope).kind, c.kind) << c.turn.value_or("-") << " " << c.scope.value_or("-");
  }
}

TEST_F(CommandsDiff, AStreamsDiffLeavesOutNewFilesInsideSubmodulesThatNoStreamMade) {
  fs::path lib = world_.home.path() / "lib";
  fs::create_directories(lib);
  git(lib, {"init", "-q", "-b", "main"});
  write_file(lib / "lib.txt", "lib\n");
  git(lib, {"add", "-A"});
  git(lib, {"commit", "-q", "-m", "lib"});
  // Git refuses by default to clone a submodule from a local path, so the file protocol is allowed
  // for this one command.
  git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
  git(repo_, {"commit", "-q", "-m", "add lib"});
  std::string stream = new_stream();
  // One made and one built file land inside the submodule, and one of each beside it. Only
  // lib/out.o is both inside and unrecorded, so it alone is left out below, while top.o stays.
  turn(stream, "t1", {"lib/made.txt", "top.txt"}, {"lib/out.o", "top.o"});

  // The stream has a single turn, so the whole stream and that turn must give the same view.
  for (const Json& arguments : {Json{{"stream", stream}}, Json{{"stream", stream}, {"turn", "t1"}}}) {
    Json view = answer("stream_diff", arguments);
    EXPECT_EQ(paths(view), (std::vector<std::string>{"lib/made.txt", "top.o", "top.txt"})) << arguments.dump();
    ASSERT_EQ(view["submodules"].size(), 1u);
    EXPECT_EQ(view["submodules"][0]["uncommitted"], 1);
  }
  // A checkout's diff does not ask who made a file, so lib/out.o is listed here and there are four
  // paths instead of three.
  Json checkout = answer("workspace_diff", {{"workspace", repo_.string()}});
  EXPECT_EQ(paths(checkout), (std::vector<std::string>{"lib/made.txt", "lib/out.o", "top.o", "top.txt"}));

  auto refused = call("stream_diff", {{"stream", stream}, {"scope", "since-review"}});
  EXPECT_EQ(refused, std::unexpected(std::string("the branch has no commits of its own yet")));
}

TEST_F(CommandsDiff, AVersionIsReadFromTheWorkspaceOrTheStreamsCheckout) {
  std::string stream = new_stream();
  const std::string ten = blob("0123456789");
  const std::string twelve = blob("0123456789ab");
  EXPECT_EQ(answer("file_text", {{"stream", stream}, {"blob", ten}}), "0123456789");
  // A stream that does not exist does no harm when a workspace is given. Without one, the same
  // kind of id is refused at the end of this test.
  EXPECT_EQ(answer("file_text", {{"workspace", repo_.string()}, {"stream", "unknown"}, {"blob", ten}}), "0123456789")
      << "the workspace decides";
  // The old text is the first ten characters of the new one, so what they share ends at 10 and the
  // new text ends at 12. Two equal versions answer null.
  EXPECT_EQ(answer("file_change", {{"workspace", repo_.string()}, {"old", ten}, {"new", twelve}, {"from", 0}}),
            Json::array({10, 12}));
  EXPECT_EQ(answer("file_change", {{"workspace", repo_.string()}, {"old", ten}, {"new", ten}, {"from", 0}}), nullptr);
  // No old version is given, so the text is compared with nothing and the hunk starts from -0,0.
  Json hunks = answer("file_hunks", {{"stream", stream}, {"new", twelve}, {"fromLine", 0}, {"length", 100}});
  ASSERT_TRUE(hunks.is_array());
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_TRUE(hunks[0].get<std::string>().starts_with("@@ -0,0 +1 @@"));
  EXPECT_EQ(hunks[1], true);

  for (const char* command : {"file_text", "file_hunks", "file_change"}) {
    // The arguments hold what each of the three commands needs but neither a workspace nor a
    // stream, so only the missing checkout can be refused.
    Json arguments = {{"blob", ten}, {"old", ten}, {"new", ten}, {"from", 0}, {"fromLine", 0}, {"length", 1}};
    EXPECT_EQ(call(command, arguments), std::unexpected(std::string("there is no checkout to read the file from")))
        << command;
  }
  EXPECT_EQ(call("file_text", {{"stream", "nope"}, {"blob", ten}}), std::unexpected(std::string("unknown stream nope")));
}

TEST_F(CommandsDiff, StepsAreTheTurnsAndCommitsTheBranchsCommitsOnceAHeadIsRecorded) {
  // Taken before any work, so that later the range from here to the head holds exactly one commit.
  std::string base = git(repo_, {"rev-parse", "HEAD"});
  std::string stream = new_stream();
  // The turns leave a.txt and b.txt uncommitted, and the single commit further down takes both.
  turn(stream, "t1", {"a.txt"}, {});
  turn(stream, "t2", {"b.txt"}, {});
  Json steps = answer("stream_steps", {{"stream", stream}});
  ASSERT_EQ(steps.size(), 2u) << steps.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : steps[0].items()) keys.push_back(key);
  // The keys are compared in the order they are sent, so adding or moving a field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "kind", "turn", "event", "atMs", "by", "prompt", "undone", "diff",
                                            "fates"}));
  EXPECT_EQ(steps[0]["key"], "t1");
  EXPECT_EQ(steps[0]["fates"], Json::array()) << "without a recorded head only later steps give fates";
  EXPECT_EQ(answer("stream_commits", {{"stream", stream}}), Json::array()) << "no head recorded yet";

  git(repo_, {"add", "-A"});
  git(repo_, {"commit", "-q", "-m", "the work"});
  // This event makes the commits known to the stream: it names the head and base with their trees,
  // and the one commit between them is listed.
  record(stream, qv_model::BranchHead{.branch = "main", .target = "main", .head = git(repo_, {"rev-parse", "HEAD"}),
                                      .base = base, .head_tree = git(repo_, {"rev-parse", "HEAD^{tree}"}),
                                      .base_tree = git(repo_, {"rev-parse", base + "^{tree}"}), .fingerprint = "f"});
  Json commits = answer("stream_commits", {{"stream", stream}});
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["kind"], "commit");
  EXPECT_EQ(commits[0]["prompt"], "the work");
  // Both files are still in the head as the commit left them, so each lands and no later step is
  // named.
  EXPECT_EQ(commits[0]["fates"], Json::parse(R"([{"path":"a.txt","state":"lands","later":null},
                                                 {"path":"b.txt","state":"lands","later":null}])"));
  EXPECT_EQ(call("stream_steps", {{"stream", "no-such"}}), std::unexpected(std::string("unknown stream no-such")));
}

TEST_F(CommandsDiff, ATeammatesStreamIsFetchedFromTheTeamServerBeforeItIsRead) {
  // A teammate's stream of this project, as it comes through the team server.
  qv_log::StreamLog log(qv_model::StreamId::new_());
  // The project key is read from this repository, so the teammate's stream belongs to the same
  // project as the checkout opened later.
  const qv_model::StreamMeta meta{.title = "Ada's work",
                                  .project = qv_client_core::engine::project::inspect(repo_.string())->identity.key};
  // Sealed with another device and author, the event reaches the engine as one from outside and
  // not as its own.
  auto sealed = log.seal_next(qv_model::DeviceId::new_(), *qv_model::to_payload(meta), qv_model::KnownKind::stream_meta,
                              "ada", qv_model::TxnId::new_(), 1000);
  ASSERT_TRUE(sealed);
  const std::string teammate = log.stream().to_string();
  {
    // The block gives the engine's lock back before the commands run, since they need the engine
    // too.
    auto locked = engine_->lock();
    ASSERT_TRUE(qv_client_core::sync::follow(*locked, teammate));
    ASSERT_TRUE(qv_client_core::sync::ingest_remote(*locked, teammate, {{sealed->first, sealed->second}}));
  }
  auto set = [&](const char* key, std::optional<std::string> value) {
    ASSERT_TRUE(engine_->lock()->store().set_setting(key, value));
  };

  struct Case {
    const char* what;
    std::function<void()> before;
    std::string error;  // how each of the three commands begins its answer
  };
  // The cases build on each other and must keep their order. The server settings of the second
  // stay for the third, which adds a checkout by making a stream; the fourth signs out with all of
  // that still in place.
  const std::vector<Case> cases = {
      {"no team server", [] {}, "the team server is not set up"},
      {"no checkout of its project",
       [&] {
         // Nothing listens on port 1 of this computer.
         set("server_url", "http://127.0.0.1:1/");
         set("server_token", "secret-token");
       },
       "open a checkout of this stream's project to see its changes"},
      {"the server's copy cannot be fetched", [&] { new_stream(); }, "the team server refused: snapshot mirror: git fetch failed"},
      {"signed out", [&] { set("account_signed_out", "1"); }, "the team server is not set up"},
  };
  for (const Case& c : cases) {
    // The change is made once for a case, and then all three commands must answer alike.
    c.before();
    for (const char* command : {"stream_diff", "stream_steps", "stream_commits"}) {
      Reply reply = call(command, {{"stream", teammate}});
      ASSERT_FALSE(reply) << c.what << ": " << command;
      // Only the start is compared, because what git adds about a failed fetch can differ between
      // computers.
      EXPECT_TRUE(reply.error().text().starts_with(c.error)) << c.what << ": " << command << ": " << reply.error().text();
      // The token kept in the settings must not show up in any refusal, including the one that
      // passes on git's failure.
      EXPECT_EQ(reply.error().text().find("secret-token"), std::string::npos) << reply.error().text();
    }
  }
}

}  // namespace
}  // namespace quorvell::commands
