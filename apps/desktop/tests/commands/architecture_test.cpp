// The architecture commands as the page calls them: the read-ahead and the
// progress, the refusals of the shell and of the range, and the checkout's
// head in its edge cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/architecture/prefill.hpp"

namespace quorvell::commands {
namespace {

using testing::CommandsFixture;
namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

class CommandsArchitecture : public CommandsFixture {};

TEST_F(CommandsArchitecture, AReadAheadWithoutAStreamIdIsRefusedByTheShell) {
  const std::string why = "invalid args `stream` for command `prefill_architecture`: ";
  struct Case {
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), why + "command prefill_architecture missing required key stream"},
      {{{"stream", 7}}, why + "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("prefill_architecture", c.arguments), Reply(std::unexpected(c.error))) << c.arguments.dump();
  }
}

TEST_F(CommandsArchitecture, AnUnknownStreamAnswersNullAndNothingIsRead) {
  EXPECT_EQ(answer("prefill_architecture", {{"stream", "no-such-stream"}}), nullptr);
  qv_client_core::architecture::read_ahead().wait_until_idle();
  EXPECT_EQ(answer("architecture_progress", Json::object()), nullptr);
}

TEST_F(CommandsArchitecture, ArgumentsOfTheWrongShapeAreRefusedByTheShell) {
  const std::string stream = new_stream();
  struct Case {
    const char* command;
    Json arguments;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"stream_architecture_inside", {{"stream", stream}}, "invalid args `module` for command `stream_architecture_inside`"},
      {"stream_architecture_file", {{"stream", stream}, {"path", "a"}, {"before", "yes"}},
       "invalid args `before` for command `stream_architecture_file`"},
      {"stream_architecture_file", {{"stream", stream}, {"before", true}},
       "invalid args `path` for command `stream_architecture_file`"},
      {"stream_architecture", {{"stream", stream}, {"turn", 3}}, "invalid args `turn` for command `stream_architecture`"},
      {"checkout_architecture", Json::object(), "invalid args `workspace` for command `checkout_architecture`"},
      {"checkout_architecture_inside", {{"workspace", repo_.string()}},
       "invalid args `module` for command `checkout_architecture_inside`"},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.command, c.arguments);
    ASSERT_FALSE(reply) << c.command << " " << c.arguments.dump();
    EXPECT_TRUE(reply.error().starts_with(c.starts)) << reply.error();
  }
}

TEST_F(CommandsArchitecture, TheStreamSideAnswersWithTheRangesOwnRefusals) {
  const std::string stream = new_stream();
  for (const char* command : {"stream_architecture", "stream_architecture_code", "stream_architecture_inside",
                              "stream_architecture_file"}) {
    Json unknown = {{"stream", "no-such-stream"}, {"module", "cargo:."}, {"path", "a"}, {"before", false}};
    EXPECT_EQ(call(command, unknown), Reply(std::unexpected(std::string("unknown stream no-such-stream")))) << command;
    // Nothing is committed on the stream yet; null and absent arguments, and
    // a turn the review's scope drops, read as none.
    Json since = {{"stream", stream}, {"scope", "since-review"}, {"turn", "a-turn-the-scope-drops"},
                  {"module", "cargo:."}, {"path", "a"}, {"before", false}};
    Reply got = call(command, since);
    EXPECT_EQ(got, Reply(std::unexpected(std::string("the branch has no commits of its own yet"))))
        << command << ": " << (got ? *got : got.error());
  }
}

TEST_F(CommandsArchitecture, TheCheckoutSideReadsTheHeadOfWhatTheFolderHolds) {
  const fs::path fresh = world_.home.path() / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  answer("open_workspace", {{"path", fresh.string()}});
  answer("open_workspace", {{"path", repo_.string()}});
  const Json empty_view = {{"modules", Json::array()}, {"edges", Json::array()}, {"findings", Json::array()},
                           {"summary",
                            {{"before", {{"modules", 0}, {"edges", 0}, {"cycles", 0}}},
                             {"after", {{"modules", 0}, {"edges", 0}, {"cycles", 0}}},
                             {"modulesAdded", 0},
                             {"modulesRemoved", 0},
                             {"modulesChanged", 0},
                             {"edgesAdded", 0},
                             {"edgesRemoved", 0},
                             {"newFindings", 0}}},
                           {"repositories", Json::array()}};
  EXPECT_EQ(answer("checkout_architecture", {{"workspace", fresh.string()}}), empty_view);
  EXPECT_EQ(answer("checkout_architecture_inside", {{"workspace", fresh.string()}, {"module", "cargo:."}}), empty_view);
  // Without indirect uses and hot spots, their keys are left out.
  EXPECT_EQ(answer("checkout_architecture_code", {{"workspace", fresh.string()}}).dump(),
            R"({"modules":[],"findings":[],"undeclared":[],"typesBefore":0,"typesAfter":0,"newFindings":0})");
  EXPECT_EQ(answer("checkout_architecture_file", {{"workspace", fresh.string()}, {"path", "README.md"}}), nullptr);

  // A detached head reads like any other; the file's text comes at the head.
  git(repo_, {"checkout", "-q", "--detach", "HEAD"});
  EXPECT_EQ(answer("checkout_architecture_file", {{"workspace", repo_.string()}, {"path", "README.md"}}),
            qv_testing::read_file(repo_ / "README.md"));
  EXPECT_EQ(answer("checkout_architecture_file", {{"workspace", repo_.string()}, {"path", "../README.md"}}), nullptr);

  // A bare repository, a file and a folder that holds no repository are no checkouts of a project.
  const fs::path bare = world_.home.path() / "bare.git";
  git(world_.home.path(), {"init", "-q", "--bare", bare.string()});
  write_file(world_.home.path() / "a-file", "text\n");
  for (const fs::path& folder : {bare, world_.home.path() / "a-file", world_.home.path() / "nowhere"}) {
    for (const char* command : {"checkout_architecture", "checkout_architecture_code"}) {
      EXPECT_EQ(call(command, {{"workspace", folder.string()}}),
                std::unexpected(folder.string() + " is not a checkout of a project this program knows; open it first"))
          << command;
    }
  }
}

}  // namespace
}  // namespace quorvell::commands
