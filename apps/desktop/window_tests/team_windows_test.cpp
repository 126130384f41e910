// Two people's computers side by side: each program runs apart from the
// other, in its own window on its own display, with its own data folder,
// and keeps nothing of a team server before anyone signs in.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "team_windows.hpp"

namespace quorvell {
namespace {

using testing::TeamWindows;

TEST_F(TeamWindows, TwoProgramsStartApart) {
  testing::Computer& ada = add_computer({.name = "ada", .git_name = "Ada Lovelace", .git_email = "ada@example.test",
                                         .user = "ada-local", .hostname = "ada-laptop"});
  testing::Computer& bo = add_computer({.name = "bo", .git_name = "Bo Teammate", .git_email = "bo@example.test",
                                        .user = "bo-local", .hostname = "bo-desktop"});

  std::vector<std::string> displays;
  for (testing::Computer* computer : {&ada, &bo}) {
    SCOPED_TRACE(computer->setup().name);
    // Each window answers its own driver: it opens its own clone and runs a command of the page.
    testing::Page page = computer->page();
    page.type("Path to a git checkout", computer->work().string());
    computer->session().click(page.button("Open"));
    page.find(".checkout-picker .git-summary", "", "any");
    EXPECT_EQ(page.call("list_streams"), (nlohmann::json{{"ok", nlohmann::json::array()}}));

    // The program took this computer's surroundings from its driver.
    auto program = computer->program();
    ASSERT_TRUE(program);
    auto environment = testing::environment_of(*program);
    EXPECT_EQ(environment["HOME"], computer->home().string());
    EXPECT_EQ(environment["QUORVELL_DATA_DIR"], computer->data().string());
    EXPECT_EQ(environment["USER"], computer->setup().user);
    ASSERT_FALSE(environment["DISPLAY"].empty());
    for (const char* stream : {"1", "2"}) {
      EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*program) + "/fd/" + stream), computer->output_log())
          << "what the program prints is kept with the computer";
    }
    displays.push_back(environment["DISPLAY"]);

    // The program made its data folder and its store there itself.
    EXPECT_TRUE(std::filesystem::exists(computer->data() / "quorvell.sqlite3"));
    for (const std::string& key : testing::stored_setting_keys(computer->data())) {
      for (const char* team : {"server_url", "server_token", "account", "account_verifier", "account_signed_out"}) {
        EXPECT_NE(key, team) << "a team setting before any sign-in";
      }
    }

    // Its git went through the wrapper, and only in its own clone.
    auto calls = computer->git_calls();
    EXPECT_FALSE(calls.empty()) << "no git process went through the wrapper";
    testing::Computer* other = computer == &ada ? &bo : &ada;
    for (const auto& args : calls) {
      for (const std::string& arg : args) EXPECT_EQ(arg.find(other->home().string()), std::string::npos) << arg;
    }
  }
  EXPECT_NE(displays[0], displays[1]) << "both programs on one display";
}

}  // namespace
}  // namespace quorvell
