// Two people sign in to one team server from their own windows: each footer
// goes online, and the token a sign-in got stays inside the program.

#include <gtest/gtest.h>

#include <string>

#include "qv_testing/team_server.hpp"
#include "team_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using TeamSignIn = testing::TeamWindows;

TEST_F(TeamSignIn, BothSignInAndTheirFootersGoOnline) {
  qv_testing::TeamServer server;
  const auto& admin = server.options().admin;
  const qv_testing::TeamServer::Person teammate{"bo@example.test", "bo", "Bo Teammate", "bo-password-1"};
  ASSERT_EQ(server.sign_up(teammate, server.options().invite).status, 200);

  struct Person {
    testing::ComputerSetup setup;
    std::string login, password;
  };
  const Person people[] = {
      {{.name = "ada", .git_name = "Ada Lovelace", .git_email = "ada@example.test", .user = "ada-local",
        .hostname = "ada-laptop"},
       admin.handle, admin.password},
      // A login in capitals names the same account.
      {{.name = "bo", .git_name = "Bo Teammate", .git_email = "bo@example.test", .user = "bo-local", .hostname = "bo-desktop"},
       "BO", teammate.password},
  };
  for (const Person& person : people) {
    SCOPED_TRACE(person.setup.name);
    testing::Computer& computer = add_computer(person.setup);
    testing::Page page = computer.page();
    // Before a sign-in the footer tells nothing, and nothing goes to the server.
    EXPECT_EQ(page.call("sync_status"), (nlohmann::json{{"ok", {{"state", "local"}}}}));

    nlohmann::json answer =
        page.call("sign_in", {{"url", server.url() + "/"}, {"login", person.login}, {"password", person.password}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["account"]["handle"], person.setup.name);
    EXPECT_EQ(answer["ok"]["offline"], false);

    // The page read afresh shows the account, online once the sync service's pass went through.
    computer.session().command("POST", "/refresh", nlohmann::json::object());
    page.find("footer .status-text", person.setup.name + " · online", "has", 20s);
    nlohmann::json status = page.call("sync_status");
    EXPECT_EQ(status, (nlohmann::json{{"ok", {{"state", "online"}, {"server", server.url()}, {"streams", 0}}}}))
        << "the address is kept without its trailing /";
    page.save_screenshot("sync-signed-in-" + person.setup.name + ".png");

    // The token went nowhere the program shows or passes on.
    const std::string token = server.token_of(person.setup.name);
    testing::expect_token_kept(computer, token);
    for (const char* command : {"sync_status", "current_account"}) {
      EXPECT_EQ(page.call(command).dump().find(token), std::string::npos) << command;
    }
  }
}

}  // namespace
}  // namespace quorvell
