/*
 * Exercises stream creation and chat posting through a real engine whose store file sits in the
 * fixture's temporary folder. The tests call the engine, then compare the view or error it returns
 * with what reached the stream's log or the store. Folders are made for real and git is run as a
 * program, so git must be installed for the checkout test to pass.
 */
#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "qv_git/process.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using testing::EngineFixture;

// Switches off the system configuration and points HOME at the parent folder, so the settings of
// the machine running the tests can't change what git does.
void git(const std::filesystem::path& folder, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git"};
  // The folder option has to precede the subcommand: {"init", "-q"} becomes git -C <folder> init
  // -q.
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("HOME", folder.parent_path().string());
  auto run = qv_git::process::run(command);
  // A failed assertion returns from this helper only; the calling test carries on.
  ASSERT_TRUE(run && run->status.success());
}

class CreateTest : public EngineFixture {};

TEST_F(CreateTest, NewStreamsStartWithTheirMeta) {
  struct Case {
    std::string title;
    std::string stored;
  };
  // A blank title is accepted and stored as an empty one, not refused.
  const Case cases[] = {{"  Fix the parser \t", "Fix the parser"}, {"", ""}, {"   ", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto made = engine().create_stream(c.title, "   ", 7000);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->title, c.stored);
    EXPECT_EQ(made->repo, std::nullopt);
    EXPECT_EQ(made->project, std::nullopt);
    EXPECT_EQ(made->event_count, 1u);
    const StreamLog& log = **engine().log(made->id);
    const Event& first = *log.first();
    EXPECT_EQ(first.header().kind, KnownKind::stream_meta);
    EXPECT_EQ(first.header().device_seq, 1u);
    EXPECT_FALSE(first.header().prev);
    auto meta = meta_event(log, false);
    ASSERT_TRUE(meta);
    // Comparing the whole record also shows that owner, repo and remote were left unset.
    EXPECT_EQ(*meta, (StreamMeta{.title = c.stored}));
  }
  EXPECT_TRUE(engine().store().projects()->empty()) << "a blank folder records no workspace";
}

TEST_F(CreateTest, StreamsMadeInOneMillisecondAreDistinct) {
  auto a = engine().create_stream("a", std::nullopt, 5);
  auto b = engine().create_stream("b", std::nullopt, 5);
  ASSERT_TRUE(a && b);
  // Both streams get the same clock value, 5, so the id can't rest on the time alone.
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(engine().logs().size(), 2u);
}

TEST_F(CreateTest, TheSignedInAccountOwnsNewStreams) {
  // Rebuilds the engine with an account, since SetUp started it without one.
  start("ada", "acct-7");
  auto made = engine().create_stream("mine", std::nullopt, 1);
  ASSERT_TRUE(made);
  EXPECT_EQ(meta_event(**engine().log(made->id), true)->owner, "acct-7");
  EXPECT_TRUE(made->own);
}

TEST_F(CreateTest, AStreamInACheckoutKnowsItsProject) {
  std::filesystem::path work = folder_.path() / "work";
  std::filesystem::create_directories(work);
  git(work, {"init", "-q"});
  git(work, {"remote", "add", "origin", "git@example.test:team/tool.git"});
  auto made = engine().create_stream("in a checkout", "  " + work.string() + "  ", 9000);
  ASSERT_TRUE(made) << made.error().text();
  // Compared in canonical form because the temporary folder may lie behind a symbolic link.
  EXPECT_EQ(made->repo, std::filesystem::canonical(work).string());
  // The project is keyed by the path even though the checkout has a remote; the remote is kept in
  // the meta.
  EXPECT_EQ(made->project, "path:" + std::filesystem::canonical(work).string());
  auto meta = meta_event(**engine().log(made->id), true);
  EXPECT_EQ(meta->remote, "git@example.test:team/tool.git");
  auto projects = engine().store().projects();
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ(projects->front().name, "work");
  EXPECT_EQ(projects->front().workspaces.front().path, std::filesystem::canonical(work).string());
}

TEST_F(CreateTest, AFolderOutsideGitIsRefused) {
  std::filesystem::path plain = folder_.path() / "plain";
  std::filesystem::create_directories(plain);
  auto made = engine().create_stream("x", plain.string(), 1);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), EngineError::Kind::NotAWorktree);
  // Only the start is compared, as whatever follows it may vary.
  EXPECT_TRUE(made.error().text().starts_with(plain.string() + " is not a git worktree: git rev-parse --show-toplevel failed"))
      << made.error().text();
  EXPECT_TRUE(engine().logs().empty());
}

TEST_F(CreateTest, ChatMessagesAreTrimmedAndNeverEmpty) {
  std::string id = new_stream();
  auto posted = engine().post_chat(id, "  hello there \n", 2000);
  ASSERT_TRUE(posted) << posted.error().text();
  auto chat = qv_log::decoded<Chat>(**engine().log(id), *(*engine().log(id))->last());
  ASSERT_TRUE(chat);
  EXPECT_EQ(*chat, (Chat{.body = "hello there"}));
  // The blank body is reported even for a stream that doesn't exist, so the body is checked before
  // the stream is looked up.
  for (std::string stream : {id, std::string("no-such-stream")}) {
    auto empty = engine().post_chat(stream, " \t\n ", 2001);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "message is empty");
  }
  EXPECT_EQ(engine().post_chat("nope", "hi", 1).error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core
