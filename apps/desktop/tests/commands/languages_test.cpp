// The Languages dialog's commands: the checkout's languages with the pack
// installed for each, and the install refused while this build holds no
// publisher's key.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"

namespace quorvell::commands {
namespace {

using qv_testing::write_file;
using testing::CommandsFixture;

class CommandsLanguages : public CommandsFixture {};

TEST_F(CommandsLanguages, LanguagesCarryTheInstalledPackAndTheInstallNeedsThePublishersKey) {
  write_file(data_.path() / "packs" / "python" / "pack.toml", "language = \"Python\"\nversion = \"0.3\"\ngrammar = \"g\"\n");
  Json views = answer("languages", {{"workspace", repo_.string()}});
  ASSERT_EQ(views.size(), 7u);
  EXPECT_EQ(views[4]["name"], "Python");
  EXPECT_EQ(views[4]["pack"], "0.3");
  EXPECT_EQ(views[0]["pack"], nullptr);
  EXPECT_EQ(views[0].front(), "Rust") << "the keys in the page's order";

  // The array form of an offer is read as well; both fail before any download.
  for (const Json& offer : {Json{{"language", "Go"}, {"version", "1"}, {"file", "go.tar.gz"}, {"size", 1}},
                            Json::array({"Go", "1", "go.tar.gz", 1})}) {
    EXPECT_EQ(call("install_language_pack", {{"offer", offer}}),
              Reply(std::unexpected(
                  std::string("the team server refused: this build of the app has no publisher's key to check a language pack with"))));
  }
  EXPECT_FALSE(call("install_language_pack", {{"offer", {{"language", "Go"}}}}));
  EXPECT_FALSE(call("languages", {{"workspace", (data_.path() / "nowhere").string()}}));
}

}  // namespace
}  // namespace quorvell::commands
