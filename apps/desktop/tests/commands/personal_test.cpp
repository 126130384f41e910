// The author's own policy folder through the page's commands: its view with
// the page's keys, null where there is none, and its removal.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "qv_client_core/review/personal.hpp"

namespace quorvell::commands {
namespace {

namespace fs = std::filesystem;
using qv_testing::write_file;
using testing::CommandsFixture;

// Exercises the personal policy commands against a folder whose path the engine itself works out.
// SetUp runs first: it makes a stream, puts the engine's personal root inside the test's data
// folder and keeps the path it gets for the stream's project, so that the tests write and look for
// files in the same place as the commands.
class CommandsPersonal : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    stream_ = new_stream();
    auto engine = engine_->lock();
    engine->set_personal_root(data_.path() / "projects");
    auto meta = engine->meta(stream_);
    ASSERT_TRUE(meta && meta->project);
    folder_ = *qv_client_core::review::personal::personal_dir(*engine, *meta->project);
  }

  std::string stream_;
  fs::path folder_;
};

TEST_F(CommandsPersonal, TheViewCarriesThePagesKeysAndRemovalTakesTheFolder) {
  write_file(folder_ / "policy.toml", "");
  write_file(folder_ / "skills" / "lint" / "SKILL.md", "lint");
  // Compared as the exact reply text, so a moved key or a changed space fails here as well as a
  // wrong value.
  EXPECT_EQ(call("personal_policy", {{"stream", stream_}}),
            Reply(R"({"folder":")" + folder_.string() + R"(","exists":true,"skills":["lint"],"ignored":false})"));
  EXPECT_EQ(answer("remove_personal_policy", {{"stream", stream_}}), nullptr);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(answer("remove_personal_policy", {{"stream", stream_}}), nullptr) << "a folder already gone";
  EXPECT_EQ(answer("personal_policy", {{"stream", stream_}})["exists"], false);
}

TEST_F(CommandsPersonal, AStreamWithoutAFolderIsNullAndAnUnknownOneRefused) {
  Json loose = answer("create_stream", {{"title", "Loose"}});
  ASSERT_TRUE(loose.is_object());
  // Null is not the same answer as `exists` false above: there the stream has a folder path with
  // nothing on disk, here it has no folder to name.
  EXPECT_EQ(answer("personal_policy", {{"stream", loose["id"]}}), nullptr);
  for (const char* name : {"personal_policy", "remove_personal_policy"}) {
    EXPECT_EQ(call(name, {{"stream", "nobody"}}), Reply(std::unexpected(std::string("unknown stream nobody")))) << name;
  }
}

}  // namespace
}  // namespace quorvell::commands
