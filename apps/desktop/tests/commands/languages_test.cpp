// The Languages dialog's commands: the checkout's languages with the pack
// installed for each, the packs offered only where the setting names a pack
// service, and the install refused while this build holds no publisher's key.

#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/scoped_env.hpp"

namespace quorvell::commands {
namespace {

using qv_testing::write_file;
using testing::OpenedCheckoutFixture;

class CommandsLanguages : public OpenedCheckoutFixture {
 protected:
  qv_testing::HttpServer server_;
  qv_testing::ScopedEnv env_;
};

TEST_F(CommandsLanguages, LanguagesCarryTheInstalledPackAndTheInstallNeedsThePublishersKey) {
  write_file(data_.path() / "packs" / "python" / "pack.toml", "language = \"Python\"\nversion = \"0.3\"\ngrammar = \"g\"\n");
  Json views = answer("languages", {{"workspace", repo_.string()}});
  ASSERT_EQ(views.size(), 7u);
  EXPECT_EQ(views[4]["name"], "Python");
  EXPECT_EQ(views[4]["pack"], "0.3");
  EXPECT_EQ(views[0]["pack"], nullptr);
  EXPECT_EQ(views[0].front(), "Rust") << "the keys in the page's order";

  env_.set("QUORVELL_PACKS_URL", server_.url("/packs/"));
  server_.set("/packs/index.json", {200, R"({"packs":[{"language":"Go","version":"1","file":"go.tar.gz","size":2048}]})"});
  EXPECT_EQ(answer("language_packs", Json::object()),
            Json::parse(R"([{"language":"Go","version":"1","file":"go.tar.gz","size":2048}])"));

  // The array form of an offer is read as well; both fail before any download.
  for (const Json& offer : {Json{{"language", "Go"}, {"version", "1"}, {"file", "go.tar.gz"}, {"size", 1}},
                            Json::array({"Go", "1", "go.tar.gz", 1})}) {
    EXPECT_EQ(call("install_language_pack", {{"offer", offer}}),
              Reply(std::unexpected(
                  std::string("the team server refused: this build of the app has no publisher's key to check a language pack with"))));
  }
  EXPECT_FALSE(call("install_language_pack", {{"offer", {{"language", "Go"}}}}));
  EXPECT_FALSE(call("languages", {{"workspace", (data_.path() / "nowhere").string()}}));
  EXPECT_EQ(server_.hits("/packs/go.tar.gz.sig"), 0);
}

TEST_F(CommandsLanguages, WithoutThePacksSettingNothingIsOfferedAndNoHostIsAsked) {
  for (std::optional<std::string> unset : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    env_.set("QUORVELL_PACKS_URL", unset).set("DRIFTLANE_PACKS_URL", std::nullopt);
    EXPECT_EQ(answer("language_packs", Json::object()), Json::array());
    EXPECT_EQ(call("install_language_pack", {{"offer", {{"language", "Go"}, {"version", "1"}, {"file", "go.tar.gz"}, {"size", 1}}}}),
              Reply(std::unexpected(std::string("go.tar.gz: no language packs are published yet"))));
  }
}

}  // namespace
}  // namespace quorvell::commands
